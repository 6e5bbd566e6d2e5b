// The connection's core: construction, its states, failure and reset of a session, the timer and
// handler plumbing the other parts use, the callback invokers and the caller's operations (any
// thread; they post their work to the I/O thread). The session itself: connection_open.cpp (opening,
// control timers, handshake, keep-alive, closing), connection_send.cpp (queueing and writing frames),
// connection_acks.cpp (ACKs, request deadlines, ending held messages), connection_recv.cpp
// (reading and reassembly).
#include "connection_parts.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace mc {

namespace {

// How long a waiting caller goes without looking at its context.
const int WAIT_STEP_MS = 8000;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------------------------------

Connection::Connection(const boost::shared_ptr<Context>& ctx, const mc_conn_cb& cb, const ConnectionAttr& attr)
    : ConnectionAttr(attr), Counted<Connection, &deletePtr<Connection>>(1), ctxRaw_(ctx.get()), ctx_(ctx), cb_(cb)
{
    if (static_cast<unsigned>(localMaxFrameSize_) > MAX_FRAME_SIZE) localMaxFrameSize_ = MAX_FRAME_SIZE;
    reset();
    MC_LOG_TRACE(
        "Created connection:\n\tMaximum sender slots: %u\n\tMaximum receiver slots: %u\n\tMaximum message size: "
        "%u\n\tMaximum frame size: %u\n\tFrame timeout: %u\n\tControl timeout: %u\n\tRequest timeout: "
        "%u\n\tConnection timeout: %u\n\tLingering timeout: %d\n\tPing interval: %u",
        maxSendSlots_, maxRecvSlots_, maxRecvMsgSize_, localMaxFrameSize_, frameTimeout_, ctrlTimeout_, reqTimeout_,
        connTimeout_, lingerTimeout_, pingInterval_);
}

Connection::~Connection()
{
    if (state_ != MC_CONN_STATE_CLOSED) MC_LOG_ERROR("Inconsistent state of connection object");
    shutdown_ = true;
    reset();
    MC_LOG_TRACE("Destroyed connection");
}

// ---------------------------------------------------------------------------------------------------
// States, failure and reset
// ---------------------------------------------------------------------------------------------------

void Connection::setState(mc_conn_state newState)
{
    if (newState == state_) return;
    mc_conn_state oldState = state_;
    state_ = newState;
    setHandoff(newState == MC_CONN_STATE_OPEN && !shutdown_);
    switch (newState) {
    case MC_CONN_STATE_CLOSED: MC_LOG_INFO("Connection is closed"); break;
    case MC_CONN_STATE_OPENING: MC_LOG_INFO("Opening connection: %s (port %u)", host_.c_str(), port_); break;
    case MC_CONN_STATE_OPEN: MC_LOG_INFO("Connection is open"); break;
    case MC_CONN_STATE_CLOSING: MC_LOG_INFO("Closing connection"); break;
    }
    if (newState == MC_CONN_STATE_CLOSED) {
        reset();
        if (boost::shared_ptr<Context> ctx = ctx_.lock()) ctx->unregisterConnection(this);
    }
    notifyConnState(newState, oldState);
    stateCond_.notify_all();
}

void Connection::fail(mc_conn_error code)
{
    if (state_ == MC_CONN_STATE_CLOSED) return;
    if (code == MC_CONN_ERROR_ABORTED) MC_LOG_WARN("Connection was aborted by client");
    notifyConnError(code);
    setState(MC_CONN_STATE_CLOSING);
    cancelMessages();
    setState(MC_CONN_STATE_CLOSED);
}

void Connection::reset()
{
    endpoints_.clear();
    nextEndpoint_ = 0;
    host_.clear();
    address_.clear();
    port_ = 0;
    byeReason_ = 0;
    helloPending_ = helloSent_ = helloReceived_ = false;
    byePending_ = byeSent_ = byeReceived_ = false;
    pingPending_ = pingSent_ = pongPending_ = false;
    sendPosted_ = lingering_ = false;
    readFrameType_ = writeFrameType_ = 0;
    readHeaderSize_ = readPayloadSize_ = readSlotIndex_ = writePayloadSize_ = 0;
    writeHeaderSize_ = 0;
    writeSize_ = writeDone_ = 0;
    writePayload_ = nullptr;
    reading_ = writing_ = writingData_ = false;
    decoding_ = writeDeferred_ = false;
    readStep_ = READ_PREFIX;
    readPayloadLeft_ = readDirect_ = 0;
    readPos_ = readEnd_ = 0;
    maxFrameSize_ = 256;
    serverMaxMsgSize_ = 0;
    sendTimerPending_ = recvTimerPending_ = reqTimerPending_ = ackTimerPending_ = false;
    writeDue_ = pingDue_ = recvDue_ = openDue_ = closeDue_ = NEVER;

    // Destroying the I/O objects closes the socket and cancels every wait; the completions that are
    // still under way find a new generation and do nothing. A read or write still outstanding keeps
    // its message alive through its handler.
    sock_.reset();
    resolv_.reset();
    connTimer_.reset();
    reqTimer_.reset();
    ackTimer_.reset();
    pongTimer_.reset();
    sendTimer_.reset();
    recvTimer_.reset();

    sendFree_.clear();
    sendSent_.clear();
    sendDeadlines_.clear();
    sendActive_.clear();
    recvAck_.clear();
    // A message whose frame was still being written when the session ended is let go with its slot.
    for (SendSlot& slot : sendSlots_)
        if (slot.msg) letGo(*slot.msg);
    std::vector<SendSlot>().swap(sendSlots_);
    std::vector<RecvSlot>().swap(recvSlots_);
    activeSendSlotCount_ = activeRecvSlotCount_ = 0;

    setHandoff(false);
    if (!sendQueue_.empty() || !reqById_.empty() || !reqByTime_.empty()) {
        MC_LOG_ERROR("Incosistent state of connection object");
        reqById_.clear();
        while (!reqByTime_.empty()) {
            Message& item = *reqByTime_.begin();
            reqByTime_.erase(reqByTime_.begin());
            letGo(item);
            adoptLinked(item);
        }
        while (!sendQueue_.empty()) {
            Message& item = sendQueue_.front();
            sendQueue_.pop_front();
            letGo(item);
            adoptLinked(item);
        }
    }

    nextReqId_ = randomUint32();
    ++generation_;
}

void Connection::createIoObjects()
{
    boost::shared_ptr<Context> ctx = ctx_.lock();
    MC_ASSERT(ctx);
    boost::asio::io_context& io = ctx->service();
    reqTimer_.reset(new SteadyTimer(io));
    ackTimer_.reset(new SteadyTimer(io));
    sendTimer_.reset(new SteadyTimer(io));
    recvTimer_.reset(new SteadyTimer(io));
    if (pingInterval_ > 0) pongTimer_.reset(new SteadyTimer(io));
    sock_.reset(new boost::asio::ip::tcp::socket(io));
}

bool Connection::handleSocketError(const boost::system::error_code& ec)
{
    if (!ec) return false;
    if (isLocalCancel(ec)) return true;
    mc_conn_error code = toConnError(ec);
    if (code == MC_CONN_ERROR_CLOSED) {
        if (byeReceived_) {
            proceedClose(true);
        } else {
            MC_LOG_ERROR("Server has unexpectedly closed connection");
            fail(MC_CONN_ERROR_CLOSED);
        }
    } else {
        MC_LOG_ERROR("Socket error: %s", ec.message().c_str());
        fail(code);
    }
    return true;
}

bool Connection::handleTimerError(const boost::system::error_code& ec, const SteadyTimer* timer)
{
    if (!ec) {
        // An expiry that was already queued when the timer was set anew (or stopped) belongs to the
        // earlier wait: the timer's current expiry still lies ahead.
        return timer == nullptr || timer->expiry() > Clock::now();
    }
    if (isLocalCancel(ec)) return true;
    MC_LOG_ERROR("Timer error: %s", ec.message().c_str());
    fail(MC_CONN_ERROR_UNSPECIFIED);
    return true;
}

mc_conn_error Connection::toConnError(const boost::system::error_code& ec)
{
    namespace error = boost::asio::error;
    if (ec == error::broken_pipe || ec == error::connection_reset || ec == error::eof) return MC_CONN_ERROR_CLOSED;
    if (ec == error::network_down || ec == error::network_unreachable || ec == error::network_reset)
        return MC_CONN_ERROR_NETWORK;
    if (ec == error::timed_out) return MC_CONN_ERROR_TIMEOUT;
    if (ec == error::connection_refused) return MC_CONN_ERROR_REFUSED;
    if (ec == error::host_unreachable) return MC_CONN_ERROR_HOST_NOT_FOUND;
    return MC_CONN_ERROR_UNSPECIFIED;
}

Connection::Clock::time_point Connection::deadlineAt(long long nowMs, int ms)
{
    long long t = nowMs + ms;
    t = ((t + 249) / 250) * 250;
    return Clock::time_point(std::chrono::milliseconds(t));
}

Connection::Clock::time_point Connection::deadlineAfter(int ms)
{
    return deadlineAt(steadyMs(), ms);
}

void Connection::arm(SteadyTimer* timer, int ms, TimerFn fn)
{
    timer->expires_after(std::chrono::milliseconds(ms));
    timer->async_wait(TimerHandler{boost::intrusive_ptr<Connection>(this), fn, generation_});
}

void Connection::disarm(SteadyTimer* timer)
{
    // Cancels the wait and moves the expiry out of reach, so that an expiry already queued is
    // recognised as stale by its handler.
    if (timer) timer->expires_at(Clock::time_point::max());
}

void Connection::wantAt(SteadyTimer* timer, bool& pending, Clock::time_point due, TimerFn fn)
{
    // A wait that ends no later than the due time is left alone: its handler looks at the logical
    // deadlines and waits again when it comes too early.
    if (!timer || due == NEVER) return;
    if (pending && timer->expiry() <= due) return;
    timer->expires_at(due);
    timer->async_wait(TimerHandler{boost::intrusive_ptr<Connection>(this), fn, generation_});
    pending = true;
}

bool Connection::timerFired(const boost::system::error_code& ec, SteadyTimer* timer, bool& pending)
{
    if (handleTimerError(ec, timer)) return false;
    pending = false;
    return true;
}

void Connection::post(void (Connection::*fn)(uint))
{
    boost::shared_ptr<Context> ctx = ctx_.lock();
    if (!ctx) return;
    boost::asio::post(ctx->service(), PostedHandler{boost::intrusive_ptr<Connection>(this), fn, generation_});
}

bool Connection::isIoThread() const
{
    return Context::isIoThreadOf(ctxRaw_);
}


// ---------------------------------------------------------------------------------------------------
// Callback invokers
// ---------------------------------------------------------------------------------------------------

#define MC_INVOKE(member, ...) \
    do { \
        try { \
            cb_.member(__VA_ARGS__); \
        } catch (const std::exception& e) { \
            MC_LOG_ERROR("%s(): Unhandled exception: %s", #member, e.what()); \
        } \
    } while (0)

void Connection::notifyConnState(mc_conn_state newState, mc_conn_state oldState)
{
    if (cb_.conn_state) MC_INVOKE(conn_state, this, newState, oldState);
}

void Connection::notifyConnError(mc_conn_error error)
{
    if (cb_.conn_error) MC_INVOKE(conn_error, this, error);
}

void Connection::notifyMsgError(mc_msg_error error, mc_msg_id id)
{
    if (cb_.msg_error) MC_INVOKE(msg_error, this, error, id);
}

void Connection::notifyMsgSent(mc_msg_id id)
{
    if (cb_.msg_sent) MC_INVOKE(msg_sent, this, id);
}

void Connection::notifyRespRecv(mc_msg* msg, int msgType, int result, mc_msg_id id)
{
    if (cb_.resp_recv)
        MC_INVOKE(resp_recv, this, msg, msgType, result, id);
    else
        mc_msg_destroy(msg);
}

void Connection::notifyPostRecv(mc_msg* msg, int msgType)
{
    if (cb_.post_recv)
        MC_INVOKE(post_recv, this, msg, msgType);
    else
        mc_msg_destroy(msg);
}

#undef MC_INVOKE

// ---------------------------------------------------------------------------------------------------
// The caller's operations
// ---------------------------------------------------------------------------------------------------

void Connection::open(const char* host, int port)
{
    // The connection's lock comes before the context's locks (also inside a callback, where it is
    // already held).
    Lock lock(mutex_);
    ContextGuard guard;
    apiCall("void mc::Connection::open(const char*, int)", [&] {
        MC_CHECK_ARG(host);
        if (port < 1 || port > 65535) {
            MC_LOG_ERROR("Unable to open connection: invalid port %d", port);
            MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
        }
        if (state_ != MC_CONN_STATE_CLOSED) {
            MC_LOG_ERROR("Unable to open connection: already in active state");
            MC_THROW_RESULT(MC_RESULT_INVALID_STATE);
        }
        guard.reset(ctx_);
        if (!guard || shutdown_) {
            MC_LOG_ERROR("Unable to open connection: context is not initialized");
            MC_THROW_RESULT(MC_RESULT_FAILURE);
        }
        guard.get()->registerConnection(boost::intrusive_ptr<Connection>(this));
        host_ = host;
        port_ = port;
        boost::asio::post(guard.get()->service(),
                          PostedHandler{boost::intrusive_ptr<Connection>(this), &Connection::doOpen, generation_});
        guard.release();
        setState(MC_CONN_STATE_OPENING);
    });
}

void Connection::close()
{
    Lock lock(mutex_);
    apiCall("void mc::Connection::close()", [&] {
        if ((state_ != MC_CONN_STATE_OPENING && state_ != MC_CONN_STATE_OPEN) || shutdown_) return;
        post(&Connection::doClose);
        setState(MC_CONN_STATE_CLOSING);
    });
}

void Connection::abort()
{
    Lock lock(mutex_);
    apiCall("void mc::Connection::abort()", [&] {
        if (state_ == MC_CONN_STATE_CLOSED || shutdown_) return;
        post(&Connection::doAbort);
        setState(MC_CONN_STATE_CLOSING);
    });
}

mc_conn_state Connection::state() const
{
    Lock lock(mutex_);
    return state_;
}

void Connection::shutdown()
{
    Lock lock(mutex_);
    if (state_ == MC_CONN_STATE_CLOSED) {
        shutdown_ = true;
        return;
    }
    bool ioThread = isIoThread();
    // Inside a callback on the I/O thread the session can only end once the callback has returned:
    // the abort is started and the caller returns at once; the remaining callbacks of the session
    // still run afterwards.
    if (ioThread) MC_LOG_ERROR("Connection is being destroyed within callback");
    startShutdown("Shutting down connection");
    if (ioThread) return;
    boost::intrusive_ptr<Connection> self(this);
    while (state_ != MC_CONN_STATE_CLOSED) stateCond_.wait(lock);
}

void Connection::shutdownForContext()
{
    Lock lock(mutex_);
    if (state_ == MC_CONN_STATE_CLOSED) {
        shutdown_ = true;
        return;
    }
    startShutdown("Shutting down connection (context destruction)");
}

void Connection::startShutdown(const char* trace)
{
    if (!shutdown_) {
        MC_LOG_TRACE("%s", trace);
        post(&Connection::doAbort);
        shutdown_ = true;
    }
    setState(MC_CONN_STATE_CLOSING);
}

mc_ctx* Connection::ctxHandle() const
{
    boost::shared_ptr<Context> ctx = ctx_.lock();
    return ctx ? ctx->handle() : nullptr;
}

void Connection::getInfo(ConnectionInfo* info) const
{
    Lock lock(mutex_);
    apiCall("void mc::Connection::getInfo(mc::ConnectionInfo*) const", [&] {
        MC_CHECK_ARG(info);
        if (state_ != MC_CONN_STATE_OPEN) {
            MC_LOG_ERROR("Unable to get session info: connection is not open");
            MC_THROW_RESULT(MC_RESULT_INVALID_STATE);
        }
        *info = ConnectionInfo(host_, address_, static_cast<int>(serverMaxMsgSize_), port_);
    });
}

namespace {

// Waits on a connection's condition in steps. The context's use guard is taken under the connection's
// lock (the connection's lock comes before the context's locks) and never held while waiting.
template <typename Done>
void waitInSteps(boost::recursive_mutex& mutex, boost::condition_variable_any& cond,
                 const boost::weak_ptr<Context>& weakCtx, int timeout, const char* what, Done&& done,
                 const bool* shutdown, bool reachableAfterShutdown)
{
    boost::unique_lock<boost::recursive_mutex> lock(mutex);
    if (done()) return;
    const bool limited = timeout > 0;
    const long long deadline = limited ? steadyMs() + timeout : 0;
    {
        // Inside a callback only the I/O thread could bring the wanted change about.
        boost::shared_ptr<Context> ctx = weakCtx.lock();
        if (ctx && ctx->isIoThread()) {
            MC_LOG_ERROR("Unable to %s: operation is not permitted within callback", what);
            MC_THROW_RESULT(MC_RESULT_FAILURE);
        }
    }
    ContextGuard guard(weakCtx);
    if (!guard) {
        MC_LOG_ERROR("Unable to %s: context is not initialized", what);
        MC_THROW_RESULT(MC_RESULT_FAILURE);
    }
    for (;;) {
        guard.release();
        if (done()) return;
        if (shutdown && *shutdown && !reachableAfterShutdown) {
            MC_LOG_ERROR("Unable to %s: expected state is unreachable", what);
            MC_THROW_RESULT(MC_RESULT_FAILURE);
        }
        long long now = steadyMs();
        long long step = now + WAIT_STEP_MS;
        if (limited && deadline < step) step = deadline;
        bool timedOut = cond.wait_for(lock, boost::chrono::milliseconds(std::max(0LL, step - now))) ==
                        boost::cv_status::timeout;
        if (done()) return;
        if (timedOut && limited && steadyMs() >= deadline) MC_THROW_RESULT(MC_RESULT_TIMEOUT);
        guard.reset(weakCtx);
        if (!guard) {
            MC_LOG_ERROR("Unable to %s: context is not initialized", what);
            MC_THROW_RESULT(MC_RESULT_FAILURE);
        }
    }
}

}  // namespace

void Connection::waitState(mc_conn_state wanted, int timeout) const
{
    boost::intrusive_ptr<Connection> self(const_cast<Connection*>(this));
    apiCall("void mc::Connection::waitState(mc_conn_state, int) const", [&] {
        waitInSteps(mutex_, stateCond_, ctx_, timeout, "wait for state", [&] { return state_ == wanted; },
                    &shutdown_, wanted == MC_CONN_STATE_CLOSED);
    });
}

bool Connection::isDrained(int flags) const
{
    return sendQueue_.empty() && activeSendSlotCount_ == 0 &&
           ((flags & MC_FLUSH_NO_RESPONSES) != 0 || reqById_.empty()) && handoffEmpty();
}

void Connection::flush(int flags, int timeout) const
{
    boost::intrusive_ptr<Connection> self(const_cast<Connection*>(this));
    apiCall("void mc::Connection::flush(int, int) const", [&] {
        waitInSteps(mutex_, drainCond_, ctx_, timeout, "flush connection", [&] { return isDrained(flags); },
                    nullptr, true);
    });
}

}  // namespace mc
