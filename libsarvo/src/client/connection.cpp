#include "connection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/locks.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace mc {

namespace {

typedef boost::unique_lock<boost::recursive_mutex> Lock;

const int KIND_REQUEST = MessageItem::KIND_REQUEST;
const int KIND_POST = MessageItem::KIND_POST;
const int KIND_RESPONSE = MessageItem::KIND_RESPONSE;

const Connection::Clock::time_point NEVER = Connection::Clock::time_point::max();

// The handler texts of the diagnostic lines of the timer waits. The ACK, frame and receive timers
// carry control timeouts; the frame timer carries the ping interval while nothing is written.
const char* const CONTROL_TIMEOUT_SIGNATURE =
    "void mc::Connection::onControlTimeout(const boost::system::error_code&, mc::Connection::Timer, mc::uint)";
const char* const PING_TIMEOUT_SIGNATURE = "void mc::Connection::onPingTimeout(const boost::system::error_code&, mc::uint)";

// How long a waiting caller goes without looking at its context.
const int WAIT_STEP_MS = 8000;

// Takes over the reference that a container link owned.
inline MessagePtr adoptLinked(Message& msg)
{
    return MessagePtr(&msg, false);
}

// The connection's hold on a message ends (its outcome is reported, or it is dropped).
inline void letGo(Message& msg)
{
    msg.held.store(false, std::memory_order_release);
}

[[noreturn]] void protocolError(const std::string& text)
{
    throw Error() << text;
}

long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isLocalCancel(const boost::system::error_code& ec)
{
    return ec == boost::asio::error::operation_aborted;
}

// Passes API failures carrying a result through and turns other library and system errors
// into MC_RESULT_FAILURE after writing them to the standard error stream.
template <typename Fn>
auto apiCall(const char* signature, Fn&& fn) -> decltype(fn())
{
    try {
        return fn();
    } catch (const Error& e) {
        if (e.result()) throw;
        writeDiagnostic(signature, "mc::Error", boost::diagnostic_information(e));
        MC_THROW_RESULT(MC_RESULT_FAILURE);
    } catch (const boost::system::system_error& e) {
        writeDiagnostic(signature, "boost::system::system_error", e.what());
        MC_THROW_RESULT(MC_RESULT_FAILURE);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Completion handlers
// ---------------------------------------------------------------------------------------------------

struct Connection::IoHandler {
    boost::intrusive_ptr<Connection> conn;
    // Keeps the buffer of the message read into or written from alive until completion.
    MessagePtr hold;
    IoFn fn;
    uint gen;

    void operator()(const boost::system::error_code& ec, std::size_t n) { ((*conn).*fn)(ec, n, gen); }
};

struct Connection::TimerHandler {
    boost::intrusive_ptr<Connection> conn;
    TimerFn fn;
    uint gen;

    void operator()(const boost::system::error_code& ec) { ((*conn).*fn)(ec, gen); }
};

struct Connection::PostedHandler {
    boost::intrusive_ptr<Connection> conn;
    void (Connection::*fn)(uint);
    uint gen;

    void operator()() { ((*conn).*fn)(gen); }
};

struct Connection::WriteRestHandler {
    boost::intrusive_ptr<Connection> conn;
    MessagePtr hold;
    uint gen;

    void operator()()
    {
        Lock lock(conn->mutex_);
        if (gen != conn->generation_) return;
        conn->runHandler("void mc::Connection::continueWrite(const mc::MessagePtr&)", [&] { conn->continueWrite(hold); });
    }
};

struct Connection::WritableHandler {
    boost::intrusive_ptr<Connection> conn;
    // Keeps the buffer of the frame being written alive until it is out.
    MessagePtr hold;
    uint gen;

    void operator()(const boost::system::error_code& ec) { conn->onWritable(ec, gen, hold); }
};

struct Connection::DrainHandler {
    boost::intrusive_ptr<Connection> conn;

    void operator()() { conn->doDrain(); }
};

struct Connection::ResolveHandler {
    boost::intrusive_ptr<Connection> conn;
    uint gen;

    void operator()(const boost::system::error_code& ec, boost::asio::ip::tcp::resolver::results_type results)
    {
        conn->onResolved(ec, results, gen);
    }
};

struct Connection::ConnectHandler {
    boost::intrusive_ptr<Connection> conn;
    uint gen;

    void operator()(const boost::system::error_code& ec) { conn->onConnected(ec, gen); }
    void operator()(const boost::system::error_code& ec, const boost::asio::ip::tcp::endpoint&)
    {
        conn->onConnected(ec, gen);
    }
};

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

template <typename Fn>
void Connection::runHandler(const char* signature, Fn&& fn)
{
    try {
        fn();
        return;
    } catch (const Error& e) {
        writeDiagnostic(signature, "mc::Error", boost::diagnostic_information(e));
    } catch (const boost::system::system_error& e) {
        writeDiagnostic(signature, "boost::system::system_error", e.what());
    } catch (const std::exception& e) {
        writeDiagnostic(signature, "std::exception", e.what());
    }
    if (state_ != MC_CONN_STATE_CLOSED) fail(MC_CONN_ERROR_UNSPECIFIED);
}

template <typename Fn>
void Connection::runFrameHandler(const char* signature, Fn&& fn)
{
    uint gen = generation_;
    try {
        fn();
        return;
    } catch (const Error& e) {
        if (gen != generation_) return;
        const mc_result* result = e.result();
        if (!result) {
            MC_LOG_ERROR("Protocol error: %s", e.what());
            fail(MC_CONN_ERROR_PROTOCOL);
            return;
        }
        if (*result == MC_RESULT_NO_MEMORY) {
            MC_LOG_ERROR("Memory allocation error");
            fail(MC_CONN_ERROR_UNSPECIFIED);
            return;
        }
        writeDiagnostic(signature, "mc::Error", boost::diagnostic_information(e));
    } catch (const std::bad_alloc&) {
        if (gen != generation_) return;
        MC_LOG_ERROR("Memory allocation error");
        fail(MC_CONN_ERROR_UNSPECIFIED);
        return;
    } catch (const boost::system::system_error& e) {
        writeDiagnostic(signature, "boost::system::system_error", e.what());
    } catch (const std::exception& e) {
        writeDiagnostic(signature, "std::exception", e.what());
    }
    if (gen == generation_ && state_ != MC_CONN_STATE_CLOSED) fail(MC_CONN_ERROR_UNSPECIFIED);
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

// ---------------------------------------------------------------------------------------------------
// Posted handlers and the road to a connected socket
// ---------------------------------------------------------------------------------------------------

void Connection::doOpen(uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_) return;
    runHandler("void mc::Connection::doOpen(mc::uint)", [&] {
        if (state_ == MC_CONN_STATE_OPENING)
            startConnect();
        else if (state_ == MC_CONN_STATE_CLOSING)
            proceedClose(true);
    });
}

void Connection::doClose(uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || state_ == MC_CONN_STATE_CLOSED) return;
    runHandler("void mc::Connection::doClose(mc::uint)", [&] { proceedClose(false); });
}

void Connection::doAbort(uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_) return;
    runHandler("void mc::Connection::doAbort(mc::uint)", [&] { fail(MC_CONN_ERROR_ABORTED); });
}

void Connection::startConnect()
{
    createIoObjects();
    boost::shared_ptr<Context> ctx = ctx_.lock();
    MC_ASSERT(ctx);
    if (connTimeout_ > 0) {
        connTimer_.reset(new SteadyTimer(ctx->service()));
        arm(connTimer_.get(), connTimeout_, &Connection::onConnectTimeout);
    }
    boost::system::error_code ec;
    boost::asio::ip::address addr = boost::asio::ip::make_address(host_, ec);
    if (ec) {
        MC_LOG_TRACE("Resolving host name: %s", host_.c_str());
        resolv_.reset(new boost::asio::ip::tcp::resolver(ctx->service()));
        resolv_->async_resolve(host_, std::to_string(port_), boost::asio::ip::tcp::resolver::numeric_service,
                               ResolveHandler{boost::intrusive_ptr<Connection>(this), generation_});
    } else {
        MC_LOG_TRACE("Connecting");
        endpoints_.assign(1, boost::asio::ip::tcp::endpoint(addr, static_cast<unsigned short>(port_)));
        nextEndpoint_ = 0;
        connectNext();
    }
}

void Connection::connectNext()
{
    // The socket is opened close-on-exec here (the socket layer would open it without), so that a
    // program started by the caller's process never inherits the connection.
    ConnectHandler handler{boost::intrusive_ptr<Connection>(this), generation_};
    // Without an address left the attempt ends as a connect over an empty list of addresses does.
    boost::system::error_code ec = boost::asio::error::not_found;
    if (nextEndpoint_ < endpoints_.size()) {
        const boost::asio::ip::tcp::endpoint& endpoint = endpoints_[nextEndpoint_++];
        sock_->close(ec);
        const int fd = ::socket(endpoint.protocol().family(), endpoint.protocol().type() | SOCK_CLOEXEC,
                                endpoint.protocol().protocol());
        if (fd < 0) {
            ec = boost::system::error_code(errno, boost::asio::error::get_system_category());
        } else {
            sock_->assign(endpoint.protocol(), fd, ec);
            if (!ec) {
                sock_->async_connect(endpoint, std::move(handler));
                return;
            }
            ::close(fd);
        }
    }
    // A socket that cannot be opened ends this attempt as a failed connect would.
    boost::shared_ptr<Context> ctx = ctx_.lock();
    MC_ASSERT(ctx);
    boost::asio::post(ctx->service(), [handler, ec]() mutable { handler(ec); });
}

void Connection::onResolved(const boost::system::error_code& ec,
                            boost::asio::ip::tcp::resolver::results_type results, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || isLocalCancel(ec)) return;
    runHandler(
        "void mc::Connection::onResolved(const boost::system::error_code&, "
        "boost::asio::ip::basic_resolver<boost::asio::ip::tcp>::iterator, mc::uint)",
        [&] {
            resolv_.reset();
            if (ec) {
                MC_LOG_ERROR("Unable to resolve host name: %s", ec.message().c_str());
                fail(MC_CONN_ERROR_HOST_NOT_FOUND);
                return;
            }
            if (logEnabled(MC_LOG_LEVEL_TRACE)) {
                for (const auto& entry : results)
                    log(MC_LOG_LEVEL_TRACE, "Resolved address: %s",
                        entry.endpoint().address().to_string().c_str());
            }
            MC_LOG_TRACE("Connecting");
            endpoints_.clear();
            for (const auto& entry : results) endpoints_.push_back(entry.endpoint());
            nextEndpoint_ = 0;
            connectNext();
        });
}

void Connection::onConnected(const boost::system::error_code& ec, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || isLocalCancel(ec)) return;
    runHandler("void mc::Connection::onConnected(const boost::system::error_code&, mc::uint)", [&] {
        // Each address in turn, as long as one is left.
        if (ec && nextEndpoint_ < endpoints_.size()) {
            connectNext();
            return;
        }
        connTimer_.reset();
        endpoints_.clear();
        if (ec) {
            MC_LOG_ERROR("Unable to connect: %s", ec.message().c_str());
            fail(toConnError(ec));
            return;
        }
        boost::system::error_code ignored;
        // Frames go out as small writes; without this, a short exchange stalls on delayed ACKs.
        sock_->set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        // Frames are first offered to the socket directly; what it does not take goes asynchronously.
        sock_->non_blocking(true, ignored);
        boost::asio::ip::tcp::endpoint remote = sock_->remote_endpoint(ignored);
        address_ = remote.address().to_string();
        MC_LOG_TRACE("Connected: %s (port %u)", address_.c_str(), port_);
        MC_LOG_TRACE("Initiate opening handshake");
        helloPending_ = true;
        writeNextFrame();
        readPrefix();
    });
}

// ---------------------------------------------------------------------------------------------------
// Control timers
// ---------------------------------------------------------------------------------------------------

Connection::SteadyTimer* Connection::timerOf(Timer timer) const
{
    switch (timer) {
    case TIMER_CONNECT: return connTimer_.get();
    case TIMER_KEEPALIVE: return pongTimer_.get();
    default: break;
    }
    return nullptr;
}

void Connection::onControlTimeout(const boost::system::error_code& ec, Timer timer, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || handleTimerError(ec, timerOf(timer))) return;
    runHandler(CONTROL_TIMEOUT_SIGNATURE, [&] { timedOut(timer); });
}

void Connection::timedOut(Timer timer)
{
    static const char* const messages[] = {
        "Connection attempt has timed out",      "Opening handshake has timed out",
        "Closing handshake has timed out",       "Sending operation has has timed out",
        "Receiving operation has has timed out", "Message acknowledgement has timed out",
        "Keep-alive notification has timed out",
    };
    MC_LOG_ERROR("%s", messages[timer]);
    fail(MC_CONN_ERROR_TIMEOUT);
}

void Connection::onConnectTimeout(const boost::system::error_code& ec, uint gen)
{
    onControlTimeout(ec, TIMER_CONNECT, gen);
}
bool Connection::inClosingHandshake() const
{
    // After the client's BYE, or after the server's BYE came before its HELLO.
    return byeSent_ || (!helloReceived_ && byeReceived_);
}

Connection::Clock::time_point Connection::ackDue() const
{
    if (inClosingHandshake()) return closeDue_;
    if (!helloReceived_) return helloSent_ ? openDue_ : NEVER;
    return sendDeadlines_.empty() ? NEVER : sendDeadlines_.begin()->deadline;
}

void Connection::armAckTimer()
{
    wantAt(ackTimer_.get(), ackTimerPending_, ackDue(), &Connection::onAckTimer);
}

void Connection::onAckTimer(const boost::system::error_code& ec, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || !timerFired(ec, ackTimer_.get(), ackTimerPending_)) return;
    runHandler(CONTROL_TIMEOUT_SIGNATURE, [&] {
        Clock::time_point due = ackDue();
        if (due == NEVER) return;
        if (Clock::now() < due) {
            armAckTimer();
            return;
        }
        if (inClosingHandshake())
            timedOut(TIMER_CLOSE_HANDSHAKE);
        else if (!helloReceived_)
            timedOut(TIMER_OPEN_HANDSHAKE);
        else
            timedOut(TIMER_ACK);
    });
}

Connection::Clock::time_point Connection::sendDue() const
{
    return writing_ ? writeDue_ : pingDue_;
}

void Connection::onSendTimer(const boost::system::error_code& ec, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || !timerFired(ec, sendTimer_.get(), sendTimerPending_)) return;
    runHandler(writing_ ? CONTROL_TIMEOUT_SIGNATURE : PING_TIMEOUT_SIGNATURE, [&] {
        Clock::time_point due = sendDue();
        if (due == NEVER) return;
        if (Clock::now() < due) {
            wantAt(sendTimer_.get(), sendTimerPending_, due, &Connection::onSendTimer);
            return;
        }
        if (writing_) {
            timedOut(TIMER_SEND);
            return;
        }
        // The ping interval has passed without anything to write.
        pingDue_ = NEVER;
        if (byeSent_ || pingSent_) return;
        pingPending_ = true;
        writeNextFrame();
    });
}

void Connection::onRecvTimer(const boost::system::error_code& ec, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || !timerFired(ec, recvTimer_.get(), recvTimerPending_)) return;
    runHandler(CONTROL_TIMEOUT_SIGNATURE, [&] {
        if (recvDue_ == NEVER) return;
        if (Clock::now() < recvDue_) {
            wantAt(recvTimer_.get(), recvTimerPending_, recvDue_, &Connection::onRecvTimer);
            return;
        }
        timedOut(TIMER_RECV);
    });
}

void Connection::onPongTimeout(const boost::system::error_code& ec, uint gen)
{
    onControlTimeout(ec, TIMER_KEEPALIVE, gen);
}

// ---------------------------------------------------------------------------------------------------
// Handshake, keep-alive and closing
// ---------------------------------------------------------------------------------------------------

void Connection::handleHello()
{
    MC_LOG_TRACE("Received control frame (HELLO)");
    // The server answers the client's HELLO; its HELLO is taken only once the client's is written.
    if (!helloSent_ || helloReceived_) protocolError("Unexpected frame (HELLO)");
    helloReceived_ = true;
    MC_LOG_TRACE("Received response for an opening handshake");
    uint maxFrame = 0, maxMsg = 0, sendSlots = 0, recvSlots = 0;
    if (!codec_.decodeHello(&maxFrame, &maxMsg, &sendSlots, &recvSlots))
        protocolError("Invalid handshake response");
    MC_LOG_TRACE(
        "Server settings:\n\tMaximum message size: %u\n\tMaximum frame size: %u\n\tSender slots: %u\n\tReceiver "
        "slots: %u",
        maxMsg, maxFrame, sendSlots, recvSlots);
    if (maxFrame < 256) protocolError("Server doesn't accept minimal required frame size");
    maxFrameSize_ = std::min<uint>(std::min<uint>(maxFrame, static_cast<uint>(localMaxFrameSize_)), MAX_FRAME_SIZE);
    uint sendCount = std::min<uint>(static_cast<uint>(maxSendSlots_), recvSlots);
    uint recvCount = std::min<uint>(static_cast<uint>(maxRecvSlots_), sendSlots);
    if (sendCount == 0 || recvCount == 0) protocolError("Invalid number of sender or receiver slots");
    serverMaxMsgSize_ = maxMsg;
    openDue_ = NEVER;  // the opening handshake is complete

    std::vector<SendSlot>(sendCount).swap(sendSlots_);
    for (uint i = 0; i < sendCount; ++i) {
        sendSlots_[i].index = i;
        sendFree_.insert(sendSlots_[i]);
    }
    std::vector<RecvSlot>(recvCount).swap(recvSlots_);
    for (uint i = 0; i < recvCount; ++i) recvSlots_[i].index = i;
    activeRecvSlotCount_ = 0;

    if (state_ == MC_CONN_STATE_OPENING)
        setState(MC_CONN_STATE_OPEN);
    else if (state_ == MC_CONN_STATE_CLOSING)
        proceedClose(false);
    writeNextFrame();
}

void Connection::handleBye()
{
    uint reason = 0;
    codec_.decodeBye(&reason);
    MC_LOG_TRACE("Received control frame (BYE):\n\tReason code: %u", reason);
    byeReceived_ = true;
    if (!byeSent_) {
        byeReason_ = FrameCodec::normalizeByeReason(reason);
        MC_LOG_ERROR("Server is about to close connection (%s)", FrameCodec::byeReasonName(byeReason_));
        notifyConnError(MC_CONN_ERROR_REJECTED);
    }
    // Before the handshake no BYE can be answered; the server must close the stream within the
    // control timeout instead of leaving the connection closing for good.
    if (!helloReceived_) {
        closeDue_ = Clock::now() + std::chrono::milliseconds(ctrlTimeout_);
        armAckTimer();
    }
    proceedClose(false);
}

void Connection::handlePing()
{
    MC_LOG_TRACE("Received control frame (PING)");
    if (pongPending_) protocolError("Unexpected frame (PING)");
    pongPending_ = true;
    writeNextFrame();
}

void Connection::handlePong()
{
    MC_LOG_TRACE("Received control frame (PONG)");
    if (!pingSent_) protocolError("Unexpected frame (PONG)");
    disarm(pongTimer_.get());
    pingSent_ = false;
    writeNextFrame();
}

void Connection::onHelloSent()
{
    helloPending_ = false;
    helloSent_ = true;
    openDue_ = Clock::now() + std::chrono::milliseconds(ctrlTimeout_);
    armAckTimer();
}

void Connection::onByeSent()
{
    byePending_ = false;
    byeSent_ = true;
    pingDue_ = NEVER;  // no frame timeout and no ping any more
    closeDue_ = Clock::now() + std::chrono::milliseconds(ctrlTimeout_);
    armAckTimer();
}

void Connection::onPingSent()
{
    pingPending_ = false;
    pingSent_ = true;
    if (pongTimer_) arm(pongTimer_.get(), ctrlTimeout_, &Connection::onPongTimeout);
}

void Connection::onPongSent()
{
    pongPending_ = false;
}

void Connection::onLingerTimeout(const boost::system::error_code& ec, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || handleTimerError(ec, connTimer_.get())) return;
    runHandler("void mc::Connection::onLingerTimeout(const boost::system::error_code&, mc::uint)", [&] {
        cancelMessages();
        proceedClose(false);
    });
}

bool Connection::holdsMessages() const
{
    return !sendQueue_.empty() || !reqById_.empty() || activeSendSlotCount_ != 0;
}

void Connection::proceedClose(bool immediate)
{
    MC_ASSERT(state_ != MC_CONN_STATE_CLOSED);
    setState(MC_CONN_STATE_CLOSING);
    if (immediate) {
        cancelMessages();
        if (sock_) {
            boost::system::error_code ignored;
            sock_->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            sock_->close(ignored);
        }
        setState(MC_CONN_STATE_CLOSED);
        return;
    }
    if (!helloReceived_ && !byeReceived_) {
        cancelMessages();
        return;
    }
    if (!byeReceived_ && lingerTimeout_ != 0 && holdsMessages()) {
        if (lingering_) return;
        if (lingerTimeout_ > 0) {
            boost::shared_ptr<Context> ctx = ctx_.lock();
            MC_ASSERT(ctx);
            connTimer_.reset(new SteadyTimer(ctx->service()));
            arm(connTimer_.get(), lingerTimeout_, &Connection::onLingerTimeout);
        }
        MC_LOG_INFO("Waiting until pending messages are processed");
        lingering_ = true;
        return;
    }
    if (byePending_ || byeSent_) return;
    cancelMessages();
    if (!byeReceived_) {
        MC_LOG_TRACE("Initiate closing handshake");
        byeReason_ = 0;
    }
    byePending_ = true;
    writeNextFrame();
}

// ---------------------------------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------------------------------

void Connection::sendRequest(Message* msg, int msgType, mc_msg_id id, int timeout)
{
    enqueue(msg, msgType, id, KIND_REQUEST, timeout,
            "void mc::Connection::sendRequest(mc::Message*, int, mc_msg_id, int)");
}

void Connection::postMessage(Message* msg, int msgType, mc_msg_id id)
{
    enqueue(msg, msgType, id, KIND_POST, 0, "void mc::Connection::postMessage(mc::Message*, int, mc_msg_id)");
}

namespace {

// The trace line of a message taken for sending (handed over or queued).
void logEnqueued(int kind, int msgType, int size, uint reqId, mc_msg_id id)
{
    if (kind == MessageItem::KIND_REQUEST)
        MC_LOG_TRACE(
            "Enqueued request message for sending:\n\tMessage type: %d\n\tData size: %u\n\tRequest ID: "
            "%u\n\tID: " MC_MSG_ID_FMT,
            msgType, size, reqId, msgIdArg(id));
    else
        MC_LOG_TRACE("Enqueued post message for sending:\n\tMessage type: %d\n\tData size: %u\n\tID: " MC_MSG_ID_FMT,
                     msgType, size, msgIdArg(id));
}

}  // namespace

bool Connection::handOver(Message* msg, int msgType, mc_msg_id id, int kind, int timeout)
{
    std::unique_lock<std::mutex> lock(handoffMutex_);
    if (!handoffOpen_) return false;
    if (msg->held.exchange(true, std::memory_order_acq_rel)) {
        lock.unlock();
        MC_LOG_ERROR("Unable to send message: message is already queued, ID: " MC_MSG_ID_FMT, msgIdArg(id));
        MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
    }
    // Read only now: while the connection held the message, its I/O thread may have been changing it.
    const int size = msg->size();
    if (static_cast<uint>(size) > handoffMaxSize_) {
        msg->held.store(false, std::memory_order_release);
        return false;
    }
    // Not the connection's until it is handed over: no one else touches these fields meanwhile.
    intrusive_ptr_add_ref(msg);
    msg->msgType = msgType;
    msg->id = id;
    msg->kind = kind;
    if (kind == KIND_REQUEST) {
        msg->reqId = nextReqId_.fetch_add(1, std::memory_order_relaxed);
        msg->deadline = Clock::time_point(std::chrono::milliseconds(timeout >= 1 ? timeout : reqTimeout_));
    }
    const uint reqId = msg->reqId;
    handoff_.push_back(msg);
    // One wake-up of the I/O thread for all that is handed over until it takes them.
    const bool wake = !handoffPosted_;
    handoffPosted_ = true;
    lock.unlock();
    if (wake) {
        if (boost::shared_ptr<Context> ctx = ctx_.lock())
            boost::asio::post(ctx->service(), DrainHandler{boost::intrusive_ptr<Connection>(this)});
    }
    logEnqueued(kind, msgType, size, reqId, id);
    return true;
}

void Connection::setHandoff(bool open)
{
    {
        std::lock_guard<std::mutex> lock(handoffMutex_);
        handoffOpen_ = open;
        if (open) {
            // What fits in one frame of any kind, and what the server takes: such a message is
            // never refused for its size once it is queued.
            uint room = maxFrameSize_ - FrameCodec::headerSize(FrameCodec::FRAME_TYPE_REQ);
            handoffMaxSize_ = serverMaxMsgSize_ != 0 ? std::min(room, serverMaxMsgSize_) : room;
        }
    }
    // Once closed, what was handed over joins the send queue, where the session ends it.
    if (!open) drainHandoff();
}

void Connection::drainHandoff()
{
    {
        std::lock_guard<std::mutex> lock(handoffMutex_);
        if (handoff_.empty()) return;
        handoff_.swap(handoffTaken_);
        handoffPosted_ = false;
    }
    for (Message* m : handoffTaken_) sendQueue_.push_back(*m);  // the queue's link owns the reference
    handoffTaken_.clear();
}

bool Connection::handoffEmpty() const
{
    std::lock_guard<std::mutex> lock(handoffMutex_);
    return handoff_.empty();
}

void Connection::doDrain()
{
    Lock lock(mutex_);
    {
        std::lock_guard<std::mutex> hl(handoffMutex_);
        handoffPosted_ = false;
    }
    if (state_ == MC_CONN_STATE_CLOSED) return;
    runHandler("void mc::Connection::doDrain()", [&] {
        drainHandoff();
        if (helloReceived_) writeNextFrame();
    });
}

void Connection::enqueue(Message* msg, int msgType, mc_msg_id id, int kind, int timeout, const char* signature)
{
    // A small message from outside the I/O thread never waits for the lock: when the I/O thread
    // holds it, the message is handed over instead.
    Lock lock(mutex_, boost::try_to_lock);
    if (!lock.owns_lock()) {
        if (msg && !isIoThread()) {
            bool handed = false;
            apiCall(signature, [&] { handed = handOver(msg, msgType, id, kind, timeout); });
            if (handed) return;
        }
        lock.lock();
    }
    apiCall(signature, [&] {
        if (state_ != MC_CONN_STATE_OPENING && state_ != MC_CONN_STATE_OPEN) {
            MC_LOG_ERROR("Unable to send message: connection is not open");
            MC_THROW_RESULT(MC_RESULT_INVALID_STATE);
        }
        if (shutdown_) {
            MC_LOG_ERROR("Unable to send message: context is not initialized");
            MC_THROW_RESULT(MC_RESULT_FAILURE);
        }
        MessagePtr m;
        if (msg) {
            // A message the connection still holds would corrupt its queues.
            if (msg->held.exchange(true, std::memory_order_acq_rel)) {
                MC_LOG_ERROR("Unable to send message: message is already queued, ID: " MC_MSG_ID_FMT,
                             msgIdArg(id));
                MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
            }
            m.reset(msg);
        } else {
            boost::shared_ptr<Context> ctx = ctx_.lock();
            if (!ctx) {
                MC_LOG_ERROR("Unable to send message: context is not initialized");
                MC_THROW_RESULT(MC_RESULT_FAILURE);
            }
            m = MessagePtr(ctx->getMessage(0), false);
            m->held.store(true, std::memory_order_relaxed);
        }
        // Messages handed over before this one go first.
        drainHandoff();
        m->msgType = msgType;
        m->id = id;
        m->kind = kind;
        if (kind == KIND_REQUEST) {
            m->reqId = nextReqId_.fetch_add(1, std::memory_order_relaxed);
            m->deadline = Clock::time_point(std::chrono::milliseconds(timeout >= 1 ? timeout : reqTimeout_));
        }
        Message* raw = m.get();
        const int size = raw->size();
        const uint reqId = raw->reqId;
        sendQueue_.push_back(*raw);
        m.detach();  // the queue's link owns the reference now
        if (state_ == MC_CONN_STATE_OPEN) {
            if (isIoThread() || canWriteAtOnce()) {
                writeNextFrame();
            } else if (writing_) {
                // The completion of the write under way runs the scheduler on the I/O thread and
                // finds the message there: no need to wake that thread now.
            } else if (!sendPosted_) {
                post(&Connection::doSend);
                sendPosted_ = true;
            }
        }
        // Logged once the message is on its way (the scheduler may already have ended it: only the
        // values taken before are used).
        logEnqueued(kind, msgType, size, reqId, id);
    });
}

bool Connection::canWriteAtOnce() const
{
    // An idle connection writes a lone message on the caller's thread (what the socket does not take
    // at once goes on on the I/O thread). Only when nothing else is due and the message will go out
    // as it is, so that no callback can be made from here.
    if (writing_ || byePending_ || byeSent_ || pongPending_ || pingPending_ || !helloReceived_) return false;
    if (!recvAck_.empty() || !sendActive_.empty() || sendFree_.empty()) return false;
    if (sendQueue_.empty() || &sendQueue_.front() != &sendQueue_.back()) return false;
    const uint size = static_cast<uint>(sendQueue_.front().size());
    // While earlier messages await their ACKs the I/O thread is at work on this connection anyway: a
    // message of one frame waits for its next gathered write instead of a write of its own here.
    if (activeSendSlotCount_ != 0 && FrameCodec::headerSize(FrameCodec::FRAME_TYPE_REQ) + size <= maxFrameSize_)
        return false;
    return serverMaxMsgSize_ == 0 || size <= serverMaxMsgSize_;
}

void Connection::doSend(uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_) return;
    runHandler("void mc::Connection::doSend(mc::uint)", [&] {
        sendPosted_ = false;
        writeNextFrame();
    });
}

void Connection::drained()
{
    drainCond_.notify_all();
}

void Connection::drainedResumeClose()
{
    // A close that waited for the pending messages goes on.
    drained();
    if (lingering_ && state_ == MC_CONN_STATE_CLOSING) proceedClose(false);
}

void Connection::fillSenderSlots()
{
    while (!sendQueue_.empty() && !sendFree_.empty()) {
        Message& item = sendQueue_.front();
        sendQueue_.pop_front();
        MessagePtr m = adoptLinked(item);
        if (serverMaxMsgSize_ != 0 && static_cast<uint>(m->size()) > serverMaxMsgSize_) {
            MC_LOG_ERROR("Message exceeds maximum allowed size, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
            const mc_msg_id id = m->id;
            letGo(*m);
            notifyMsgError(MC_MSG_ERROR_REJECTED, id);
            m.reset();
            if (sendQueue_.empty()) {
                drained();
                if (lingering_) proceedClose(false);
            }
            continue;
        }
        SendSlot& slot = *sendFree_.begin();
        sendFree_.erase(sendFree_.begin());
        slot.msg = std::move(m);
        slot.offs = 0;
        sendActive_.push_back(slot);
        ++activeSendSlotCount_;
    }
}

namespace {

// The most frames offered to the socket in one gathered write (at most two buffers each, within
// the 1024 that one system call takes).
const std::size_t MAX_BATCH_FRAMES = 256;
// ... and about this many payload bytes at most: a write far beyond what the socket takes at once
// only holds the connection longer.
const std::size_t MAX_BATCH_BYTES = 512 * 1024;
// Payloads up to this size are copied beside their header, so that a run of small frames is one
// piece of the gather list: the kernel's cost per piece outweighs copying a few bytes.
const uint MAX_INLINE_PAYLOAD = 256;
// The side buffer of a batch: every frame's header, and the payload of a small one.
const std::size_t BATCH_SIDE_BYTES = MAX_BATCH_FRAMES * (FrameCodec::MAX_HEADER_SIZE + MAX_INLINE_PAYLOAD);

}  // namespace

void Connection::writeNextFrame()
{
    if (decoding_) {
        writeDeferred_ = true;
        return;
    }
    // The due frames, in the order in which the scheduler would pick them one by one, go out in one
    // gathered write. Every frame the socket takes at once is done here and now; the first one it
    // does not take completely is finished by an asynchronous write, whose completion comes back
    // here, and the frames after it are picked again then.
    const Clock::time_point now = Clock::now();
    writeClock_ = now;
    while (selectFrames()) {
        writeIov_.clear();
        for (const OutFrame& f : batch_) {
            std::uint8_t* h = &batchHeaders_[f.headerOffs];
            // What follows one another in the side buffer (control frames, small frames in a row) is one piece.
            const std::size_t side = f.headerSize + (f.inlined ? f.payloadSize : 0);
            if (!writeIov_.empty() && static_cast<std::uint8_t*>(writeIov_.back().iov_base) + writeIov_.back().iov_len == h)
                writeIov_.back().iov_len += side;
            else
                writeIov_.push_back(iovec{h, side});
            if (f.payloadSize > 0 && !f.inlined)
                writeIov_.push_back(iovec{const_cast<char*>(f.payload), f.payloadSize});
        }
        // An error shows when the rest of the frame is written (continueWrite).
        boost::system::error_code ec;
        std::size_t n = sendGathered(writeIov_.data(), writeIov_.size(), ec);
        std::size_t i = 0;
        for (; i < batch_.size() && n >= batch_[i].headerSize + batch_[i].payloadSize; ++i) {
            n -= batch_[i].headerSize + batch_[i].payloadSize;
            takeFrame(batch_[i]);
            frameWritten();
        }
        if (i < batch_.size()) {
            takeFrame(batch_[i]);
            finishWriteAsync(n);
            break;
        }
    }
    if (writing_) {
        writeDue_ = now + std::chrono::milliseconds(frameTimeout_);
        pingDue_ = NEVER;
    } else if (!helloReceived_ || pingSent_ || pingInterval_ == 0) {
        pingDue_ = NEVER;
    } else {
        pingDue_ = now + std::chrono::milliseconds(pingInterval_);
    }
    wantAt(sendTimer_.get(), sendTimerPending_, sendDue(), &Connection::onSendTimer);
}

bool Connection::selectFrames()
{
    batch_.clear();
    batchHeaderEnd_ = 0;
    if (writing_ || byeSent_) return false;
    writingData_ = false;
    if (batchHeaders_.size() != BATCH_SIDE_BYTES) {
        batchHeaders_.resize(BATCH_SIDE_BYTES);
        batch_.reserve(MAX_BATCH_FRAMES);
        writeIov_.reserve(2 * MAX_BATCH_FRAMES);
    }
    if (!helloReceived_) {
        if (!helloPending_) return false;
        codec_.encodeHello(static_cast<uint>(localMaxFrameSize_), static_cast<uint>(maxRecvMsgSize_),
                           static_cast<uint>(maxSendSlots_), static_cast<uint>(maxRecvSlots_));
        addControlFrame(FrameCodec::FRAME_TYPE_HELLO, nullptr);
        return true;
    }
    // Off the I/O thread only a lone message is written (canWriteAtOnce): nothing here can call back.
    // On it, what callers handed over meanwhile joins this write.
    if (isIoThread()) drainHandoff();
    if (!sendQueue_.empty()) fillSenderSlots();
    // Filling the slots may have called back into the scheduler (a msg_error callback that queues
    // a request, or a lingering close that now sends its BYE): never start a second write.
    if (writing_ || byeSent_) return false;
    if (byePending_) {
        // Nothing follows the BYE.
        codec_.encodeBye(byeReason_);
        addControlFrame(FrameCodec::FRAME_TYPE_BYE, nullptr);
        return true;
    }
    // Control frames first, then the data frames of the busy slots in turn, the PING last: the order
    // in which the frames would be picked one write at a time.
    if (pongPending_) addControlFrame(FrameCodec::FRAME_TYPE_PONG, nullptr);
    for (RecvSlot& slot : recvAck_) {
        if (batch_.size() == MAX_BATCH_FRAMES) return true;
        codec_.encodeAck(slot.status, slot.index);
        addControlFrame(FrameCodec::FRAME_TYPE_ACK, &slot);
    }
    turns_.clear();
    for (SendSlot& slot : sendActive_) turns_.push_back(Turn{&slot, slot.offs});
    std::size_t bytes = 0;
    for (std::size_t next = 0; next < turns_.size(); ++next) {
        if (batch_.size() == MAX_BATCH_FRAMES || bytes >= MAX_BATCH_BYTES) return true;
        Turn turn = turns_[next];
        uint sent = addDataFrame(*turn.slot, turn.offs);
        bytes += sent;
        if (turn.offs + sent < static_cast<uint>(turn.slot->msg->size()))
            turns_.push_back(Turn{turn.slot, turn.offs + sent});
    }
    if (pingPending_ && batch_.size() < MAX_BATCH_FRAMES) addControlFrame(FrameCodec::FRAME_TYPE_PING, nullptr);
    return !batch_.empty();
}

void Connection::addControlFrame(int type, RecvSlot* ackSlot)
{
    uint h = FrameCodec::headerSize(type);
    codec_.encodePrefix(h, type);
    addFrame(type, h).ackSlot = ackSlot;
}

uint Connection::addDataFrame(SendSlot& slot, uint offs)
{
    Message* m = slot.msg.get();
    int type;
    if (offs > 0)
        type = FrameCodec::FRAME_TYPE_DATA;
    else
        type = (m->kind & 1) ? FrameCodec::FRAME_TYPE_POST : FrameCodec::FRAME_TYPE_REQ;
    uint h = FrameCodec::headerSize(type);
    uint size = static_cast<uint>(m->size());
    uint payload = size - offs;
    if (h + payload > maxFrameSize_) payload = maxFrameSize_ - h;
    codec_.encodePrefix(h + payload, type);
    if (type == FrameCodec::FRAME_TYPE_REQ)
        codec_.encodeReq(size, m->msgType, m->reqId, slot.index);
    else if (type == FrameCodec::FRAME_TYPE_POST)
        codec_.encodePost(size, m->msgType, slot.index);
    else
        codec_.encodeData(slot.index);
    OutFrame& f = addFrame(type, h);
    // Header and payload leave in one gathered write, a large payload straight from the message buffer.
    f.payload = m->data() ? m->data() + offs : nullptr;
    f.payloadSize = payload;
    f.slot = &slot;
    if (payload > 0 && payload <= MAX_INLINE_PAYLOAD) {
        std::memcpy(&batchHeaders_[batchHeaderEnd_], f.payload, payload);
        batchHeaderEnd_ += payload;
        f.inlined = true;
    }
    return payload;
}

Connection::OutFrame& Connection::addFrame(int type, uint headerSize)
{
    // The header just encoded in the codec's write buffer gets its own place beside the batch.
    OutFrame f;
    f.type = type;
    f.headerOffs = batchHeaderEnd_;
    batchHeaderEnd_ += headerSize;
    f.headerSize = headerSize;
    std::memcpy(&batchHeaders_[f.headerOffs], codec_.writeBuffer(), headerSize);
    batch_.push_back(f);
    return batch_.back();
}

void Connection::takeFrame(const OutFrame& f)
{
    // The frame becomes the one being written: its header in the codec's write buffer, and its
    // trace line, now that it goes out.
    MC_ASSERT(!f.slot || &sendActive_.front() == f.slot);
    std::memcpy(codec_.writeBuffer(), &batchHeaders_[f.headerOffs], f.headerSize);
    writeFrameType_ = f.type;
    writeHeaderSize_ = f.headerSize;
    writePayload_ = f.payload;
    writePayloadSize_ = f.payloadSize;
    writeSize_ = f.headerSize + f.payloadSize;
    writingData_ = f.slot != nullptr;
    writing_ = true;
    if (!logEnabled(MC_LOG_LEVEL_TRACE)) return;
    switch (f.type) {
    case FrameCodec::FRAME_TYPE_HELLO:
        MC_LOG_TRACE(
            "Sending control frame (HELLO):\n\tMaximum message size: %u\n\tMaximum frame size: %u\n\tSender "
            "slots: %u\n\tReceiver slots: %u",
            maxRecvMsgSize_, localMaxFrameSize_, maxSendSlots_, maxRecvSlots_);
        break;
    case FrameCodec::FRAME_TYPE_BYE: MC_LOG_TRACE("Sending control frame (BYE):\n\tReason code: %u", byeReason_); break;
    case FrameCodec::FRAME_TYPE_PONG: MC_LOG_TRACE("Sending control frame (PONG)"); break;
    case FrameCodec::FRAME_TYPE_PING: MC_LOG_TRACE("Sending control frame (PING)"); break;
    case FrameCodec::FRAME_TYPE_ACK:
        MC_LOG_TRACE("Sending control frame (ACK):\n\tStatus code: %u\n\tSlot index: %u", f.ackSlot->status,
                     f.ackSlot->index);
        break;
    case FrameCodec::FRAME_TYPE_REQ: {
        const Message& m = *f.slot->msg;
        MC_LOG_TRACE(
            "Sending data frame (REQ):\n\tMessage size: %u\n\tMessage type: %d\n\tRequest ID: %u\n\tPayload size: "
            "%u\n\tSlot index: %u",
            m.size(), m.msgType, m.reqId, f.payloadSize, f.slot->index);
        break;
    }
    case FrameCodec::FRAME_TYPE_POST: {
        const Message& m = *f.slot->msg;
        MC_LOG_TRACE(
            "Sending data frame (POST):\n\tMessage size: %u\n\tMessage type: %d\n\tPayload size: %u\n\tSlot index: "
            "%u",
            m.size(), m.msgType, f.payloadSize, f.slot->index);
        break;
    }
    default:
        MC_LOG_TRACE("Sending data frame (DATA):\n\tPayload size: %u\n\tSlot index: %u", f.payloadSize,
                     f.slot->index);
        break;
    }
}

std::size_t Connection::sendGathered(const iovec* iov, std::size_t count, boost::system::error_code& ec)
{
    // Straight to the socket (non-blocking): one system call for the whole gather list, which
    // may be longer than what the socket wrappers pass on at once.
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = count;
    for (;;) {
        const ssize_t n = ::sendmsg(sock_->native_handle(), &msg, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            ec = boost::system::error_code(errno, boost::asio::error::get_system_category());
        return 0;
    }
}

void Connection::finishWriteAsync(std::size_t done)
{
    writeDone_ = done;
    MessagePtr hold = writingData_ ? sendActive_.front().msg : MessagePtr();
    if (isIoThread()) {
        // The socket took no more: the rest waits until it is writable again.
        sock_->async_wait(boost::asio::ip::tcp::socket::wait_write,
                          WritableHandler{boost::intrusive_ptr<Connection>(this), std::move(hold), generation_});
        return;
    }
    // Finished on the I/O thread, which reads the server's answers: it must know the frame is out
    // before it can meet the ACK of it.
    boost::shared_ptr<Context> ctx = ctx_.lock();
    MC_ASSERT(ctx);
    boost::asio::post(ctx->service(), WriteRestHandler{boost::intrusive_ptr<Connection>(this), std::move(hold),
                                                       generation_});
}

void Connection::continueWrite(const MessagePtr& hold)
{
    // The rest of the frame being written, written here on the I/O thread and marked written at
    // once, so that no read of the server's answer can come between.
    for (;;) {
        iovec iov[2];
        std::size_t count = 0;
        if (writeDone_ < writeHeaderSize_)
            iov[count++] = iovec{codec_.writeBuffer() + writeDone_, writeHeaderSize_ - writeDone_};
        const std::size_t payloadDone = writeDone_ > writeHeaderSize_ ? writeDone_ - writeHeaderSize_ : 0;
        if (payloadDone < writePayloadSize_)
            iov[count++] = iovec{const_cast<char*>(writePayload_) + payloadDone, writePayloadSize_ - payloadDone};
        boost::system::error_code ec;
        const std::size_t n = sendGathered(iov, count, ec);
        if (handleSocketError(ec)) return;
        if (n == 0) {
            sock_->async_wait(boost::asio::ip::tcp::socket::wait_write,
                              WritableHandler{boost::intrusive_ptr<Connection>(this), hold, generation_});
            return;
        }
        writeDone_ += n;
        if (writeDone_ == writeSize_) break;
    }
    writeClock_ = Clock::now();
    frameWritten();
    writeNextFrame();
}

void Connection::onWritable(const boost::system::error_code& ec, uint gen, const MessagePtr& hold)
{
    Lock lock(mutex_);
    if (gen != generation_ || handleSocketError(ec)) return;
    runHandler("void mc::Connection::continueWrite(const mc::MessagePtr&)", [&] { continueWrite(hold); });
}

void Connection::frameWritten()
{
    writing_ = false;
    if (!FrameCodec::isControlFrame(writeFrameType_)) {
        sendActive_.front().offs += writePayloadSize_;
        onDataFrameSent();
        return;
    }
    switch (writeFrameType_) {
    case FrameCodec::FRAME_TYPE_HELLO: onHelloSent(); break;
    case FrameCodec::FRAME_TYPE_BYE: onByeSent(); break;
    case FrameCodec::FRAME_TYPE_PING: onPingSent(); break;
    case FrameCodec::FRAME_TYPE_PONG: onPongSent(); break;
    case FrameCodec::FRAME_TYPE_ACK: onAckSent(); break;
    }
}

void Connection::onDataFrameSent()
{
    SendSlot& slot = sendActive_.front();
    sendActive_.pop_front();
    writingData_ = false;
    if (slot.offs == static_cast<uint>(slot.msg->size())) {
        sendSent_.insert(slot);
        if (slot.cancel) {
            letGo(*slot.msg);
            slot.msg.reset();
        } else {
            slot.deadline = deadlineAt(
                std::chrono::duration_cast<std::chrono::milliseconds>(writeClock_.time_since_epoch()).count(),
                ctrlTimeout_);
            sendDeadlines_.insert(slot);
            armAckTimer();
            slot.msg->setCapacity(0);  // the data is on the wire; the message waits for its ACK
        }
    } else if (slot.cancel) {
        letGo(*slot.msg);
        slot.msg.reset();
    } else {
        sendActive_.push_back(slot);
    }
}

void Connection::handleAck()
{
    uint status = 0, slotIndex = 0;
    codec_.decodeAck(&status, &slotIndex);
    MC_LOG_TRACE("Received control frame (ACK):\n\tStatus code: %u\n\tSlot index: %u", status, slotIndex);
    SlotsByIndex::iterator it = sendSent_.find(slotIndex, SlotIndexLess());
    if (it == sendSent_.end()) protocolError("Unexpected frame (ACK)");
    SendSlot& slot = *it;
    sendSent_.erase(it);
    if (slot.cancel) return;

    sendDeadlines_.erase(sendDeadlines_.iterator_to(slot));
    MessagePtr m = std::move(slot.msg);
    sendFree_.insert(slot);
    --activeSendSlotCount_;
    status = FrameCodec::normalizeAckStatus(status);
    if (status == FrameCodec::ACK_STATUS_OK) {
        const mc_msg_id id = m->id;
        MC_LOG_TRACE("Message has been sent to server, ID: " MC_MSG_ID_FMT, msgIdArg(id));
        // An acknowledged request waits for its response from here on; it is entered in the request
        // sets before msg_sent runs, so that the callback cannot send it again while it is held.
        bool duplicate = false;
        if ((m->kind & 1) == KIND_REQUEST) {
            int timeout = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(m->deadline.time_since_epoch()).count());
            m->deadline = deadlineAfter(timeout);
            if (reqById_.insert_unique(*m).second) {
                MessagesByTime::iterator at = reqByTime_.insert(*m);
                m.detach();  // the request sets own the reference now
                if (at == reqByTime_.begin()) armRequestTimer();
            } else {
                duplicate = true;  // only possible after 2^32 requests with one still unanswered
            }
        }
        if (m) letGo(*m);  // a post, or a request that could not wait for its response
        notifyMsgSent(id);
        if (duplicate) {
            MC_LOG_ERROR("Aborting message, ID: " MC_MSG_ID_FMT, msgIdArg(id));
            notifyMsgError(MC_MSG_ERROR_ABORTED, id);
        }
    } else {
        MC_LOG_ERROR("Message was rejected by server, ID: " MC_MSG_ID_FMT " (%s)", msgIdArg(m->id),
                     FrameCodec::ackStatusName(status));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_REJECTED, id);
    }
    if (activeSendSlotCount_ == 0) drainedResumeClose();
    writeNextFrame();
}

void Connection::armRequestTimer()
{
    wantAt(reqTimer_.get(), reqTimerPending_, reqByTime_.empty() ? NEVER : reqByTime_.begin()->deadline,
           &Connection::onRequestTimeout);
}

void Connection::onRequestTimeout(const boost::system::error_code& ec, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || !timerFired(ec, reqTimer_.get(), reqTimerPending_)) return;
    runHandler("void mc::Connection::onRequestTimeout(const boost::system::error_code&, mc::uint)", [&] {
        Clock::time_point now = Clock::now();
        while (!reqByTime_.empty() && reqByTime_.begin()->deadline <= now) {
            Message& item = *reqByTime_.begin();
            reqByTime_.erase(reqByTime_.begin());
            reqById_.erase(reqById_.iterator_to(item));
            MessagePtr m = adoptLinked(item);
            MC_LOG_ERROR("Request message has timed out, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
            const mc_msg_id id = m->id;
            letGo(*m);
            notifyMsgError(MC_MSG_ERROR_TIMEOUT, id);
            if (reqById_.empty()) drainedResumeClose();
            if (gen != generation_) return;
        }
        armRequestTimer();
    });
}

void Connection::cancelMessages()
{
    // 1. requests awaiting their response
    while (!reqById_.empty()) {
        Message& item = *reqById_.begin();
        reqById_.erase(reqById_.begin());
        reqByTime_.erase(reqByTime_.iterator_to(item));
        MessagePtr m = adoptLinked(item);
        MC_LOG_ERROR("Aborting message, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_ABORTED, id);
    }
    // 2. written messages awaiting their ACK
    for (SendSlot& slot : sendSent_) {
        if (slot.cancel) continue;
        slot.cancel = true;
        if (slot.timeHook.is_linked()) sendDeadlines_.erase(sendDeadlines_.iterator_to(slot));
        MessagePtr m = std::move(slot.msg);
        MC_LOG_ERROR("Aborting message, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_ABORTED, id);
    }
    // 3. queued messages (with those handed over)
    drainHandoff();
    while (!sendQueue_.empty()) {
        Message& item = sendQueue_.front();
        sendQueue_.pop_front();
        MessagePtr m = adoptLinked(item);
        MC_LOG_ERROR("Cancelling message, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_CANCELLED, id);
    }
    // 4. messages in transmission; the one whose frame is being written keeps its slot (and its
    // buffer) until the write completes
    for (SlotList::iterator it = sendActive_.begin(); it != sendActive_.end();) {
        SendSlot& slot = *it;
        if (it == sendActive_.begin() && writing_ && writingData_) {
            ++it;
            if (slot.cancel) continue;
            slot.cancel = true;
            mc_msg_id id = slot.msg->id;
            if (slot.offs + writePayloadSize_ == static_cast<uint>(slot.msg->size())) {
                MC_LOG_ERROR("Aborting message, ID: " MC_MSG_ID_FMT, msgIdArg(id));
                notifyMsgError(MC_MSG_ERROR_ABORTED, id);
            } else {
                MC_LOG_ERROR("Cancelling message, ID: " MC_MSG_ID_FMT, msgIdArg(id));
                notifyMsgError(MC_MSG_ERROR_CANCELLED, id);
            }
            continue;
        }
        it = sendActive_.erase(it);
        slot.cancel = true;
        MessagePtr m = std::move(slot.msg);
        MC_LOG_ERROR("Cancelling message, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_CANCELLED, id);
    }
    // 5. The deadline sets are empty now, so the two deadline timers wait for nothing (the ACK timer
    // keeps serving the handshakes before the server's HELLO and after the client's BYE).
    activeSendSlotCount_ = 0;
    drained();
}

// ---------------------------------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------------------------------

namespace {

// Bytes read ahead of the frame being decoded. Payload pieces at least DIRECT_READ_MIN long that
// are not in the buffer yet are read straight into their message; such a read also takes up to
// DIRECT_READ_TAIL bytes of what follows (the next headers) into the buffer.
const std::size_t READ_BUFFER_SIZE = 64 * 1024;
const uint DIRECT_READ_MIN = 1024;
const std::size_t DIRECT_READ_TAIL = 512;

}  // namespace

void Connection::frameBoundary()
{
    readStep_ = READ_PREFIX;
    // Between frames only a message in progress is timed.
    recvDue_ = activeRecvSlotCount_ == 0 ? NEVER : Clock::now() + std::chrono::milliseconds(frameTimeout_);
}

void Connection::readPrefix()
{
    frameBoundary();
    if (readBuf_.size() != READ_BUFFER_SIZE) std::vector<std::uint8_t>(READ_BUFFER_SIZE).swap(readBuf_);
    readPos_ = readEnd_ = 0;
    readMore();
}

void Connection::readMore()
{
    reading_ = true;
    readDirect_ = 0;
    if (readStep_ == READ_PAYLOAD && readPos_ == readEnd_ && readPayloadLeft_ >= DIRECT_READ_MIN) {
        // The rest of the payload goes straight into the message, the bytes after it into the buffer.
        RecvSlot& slot = recvSlots_[readSlotIndex_];
        readPos_ = readEnd_ = 0;
        readDirect_ = readPayloadLeft_;
        std::array<boost::asio::mutable_buffer, 2> buffers = {
            boost::asio::buffer(slot.msg->data() + slot.offs, readPayloadLeft_),
            boost::asio::buffer(readBuf_.data(), DIRECT_READ_TAIL)};
        sock_->async_read_some(buffers, IoHandler{boost::intrusive_ptr<Connection>(this), slot.msg,
                                                  &Connection::onRead, generation_});
    } else {
        // Keep the unread bytes and fill the rest of the buffer.
        if (readPos_ > 0) {
            std::memmove(readBuf_.data(), readBuf_.data() + readPos_, readEnd_ - readPos_);
            readEnd_ -= readPos_;
            readPos_ = 0;
        }
        sock_->async_read_some(boost::asio::buffer(readBuf_.data() + readEnd_, readBuf_.size() - readEnd_),
                               IoHandler{boost::intrusive_ptr<Connection>(this), nullptr, &Connection::onRead,
                                         generation_});
    }
    if (recvDue_ != NEVER) wantAt(recvTimer_.get(), recvTimerPending_, recvDue_, &Connection::onRecvTimer);
}

void Connection::onRead(const boost::system::error_code& ec, std::size_t n, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || handleSocketError(ec)) return;
    runFrameHandler("void mc::Connection::onRead(const boost::system::error_code&, size_t, mc::uint)", [&] {
        // The frames made due while this read's frames are handled (ACKs, and the data frames they
        // let go) leave together in one gathered write once all of them are handled.
        struct Batch {
            Connection& c;
            const uint gen;
            explicit Batch(Connection& conn) : c(conn), gen(conn.generation_) { c.decoding_ = true; }
            ~Batch()
            {
                if (gen == c.generation_) c.decoding_ = false;
            }
        } batch(*this);
        reading_ = false;
        if (readDirect_ > 0) {
            std::size_t direct = std::min<std::size_t>(n, readDirect_);
            recvSlots_[readSlotIndex_].offs += static_cast<uint>(direct);
            readPayloadLeft_ -= static_cast<uint>(direct);
            readEnd_ = n - direct;
        } else {
            readEnd_ += n;
        }
        decodeFrames();
        if (gen != generation_) return;
        decoding_ = false;
        if (writeDeferred_) {
            writeDeferred_ = false;
            writeNextFrame();
        }
    });
}

void Connection::decodeFrames()
{
    const uint gen = generation_;
    for (;;) {
        const std::size_t avail = readEnd_ - readPos_;
        const std::uint8_t* in = readBuf_.data() + readPos_;
        if (readStep_ == READ_PREFIX) {
            if (avail < FrameCodec::FRAME_PREFIX_SIZE) break;
            std::memcpy(codec_.readBuffer(), in, FrameCodec::FRAME_PREFIX_SIZE);
            readPos_ += FrameCodec::FRAME_PREFIX_SIZE;
            onPrefix();
        } else if (readStep_ == READ_HEADER) {
            const std::size_t need = readHeaderSize_ - FrameCodec::FRAME_PREFIX_SIZE;
            if (avail < need) break;
            std::memcpy(codec_.readBuffer() + FrameCodec::FRAME_PREFIX_SIZE, in, need);
            readPos_ += need;
            onHeader();
        } else {
            RecvSlot& slot = recvSlots_[readSlotIndex_];
            const uint take = static_cast<uint>(std::min<std::size_t>(avail, readPayloadLeft_));
            if (take > 0) {
                std::memcpy(slot.msg->data() + slot.offs, in, take);
                readPos_ += take;
                slot.offs += take;
                readPayloadLeft_ -= take;
            }
            if (readPayloadLeft_ > 0) break;
            completeReceive();
            if (gen == generation_) frameBoundary();
        }
        // A frame's handler may have ended the session.
        if (gen != generation_) return;
    }
    readMore();
}

void Connection::onPrefix()
{
    if (byeReceived_) protocolError("Received data after closing handshake");
    uint size = 0;
    int type = 0;
    codec_.decodePrefix(&size, &type);
    if (!FrameCodec::isValidFrameType(static_cast<unsigned>(type)))
        protocolError("Unsupported frame type (" + std::to_string(type) + ")");
    readFrameType_ = type;
    if (!helloReceived_ && type != FrameCodec::FRAME_TYPE_HELLO && type != FrameCodec::FRAME_TYPE_BYE)
        protocolError(std::string("Unexpected frame (") + FrameCodec::frameTypeName(readFrameType_) + ")");
    readHeaderSize_ = FrameCodec::headerSize(readFrameType_);
    if (size < readHeaderSize_) protocolError("Invalid frame size");
    if (size > maxFrameSize_) protocolError("Too large frame");
    readPayloadSize_ = size - readHeaderSize_;
    if (FrameCodec::isControlFrame(readFrameType_) && readPayloadSize_ != 0) protocolError("Unexpected payload data");
    if (type == FrameCodec::FRAME_TYPE_PING || type == FrameCodec::FRAME_TYPE_PONG) {
        uint gen = generation_;
        if (type == FrameCodec::FRAME_TYPE_PING)
            handlePing();
        else
            handlePong();
        if (gen == generation_) frameBoundary();
        return;
    }
    readStep_ = READ_HEADER;
    // A frame that has begun must be complete within the frame timeout.
    if (activeRecvSlotCount_ == 0) recvDue_ = Clock::now() + std::chrono::milliseconds(frameTimeout_);
}

void Connection::onHeader()
{
    const uint gen = generation_;
    switch (readFrameType_) {
    case FrameCodec::FRAME_TYPE_HELLO: handleHello(); break;
    case FrameCodec::FRAME_TYPE_BYE: handleBye(); break;
    case FrameCodec::FRAME_TYPE_ACK: handleAck(); break;
    case FrameCodec::FRAME_TYPE_REQ: protocolError("Unexpected frame (REQ)");
    case FrameCodec::FRAME_TYPE_RESP:
    case FrameCodec::FRAME_TYPE_POST:
    case FrameCodec::FRAME_TYPE_DATA:
        if (readFrameType_ == FrameCodec::FRAME_TYPE_RESP)
            handleResp();
        else if (readFrameType_ == FrameCodec::FRAME_TYPE_POST)
            handlePost();
        else
            handleData();
        startPayload();
        return;
    default: break;
    }
    if (gen == generation_) frameBoundary();
}

void Connection::startPayload()
{
    RecvSlot& slot = recvSlots_[readSlotIndex_];
    Message* m = slot.msg.get();
    uint room = maxFrameSize_ - readHeaderSize_;
    uint remaining = slot.size - slot.offs;
    if (readPayloadSize_ != std::min(room, remaining)) protocolError("Invalid payload size");
    // The buffer grows with the data that arrives (doubling, up to the announced size), so what a
    // peer can make the connection allocate stays within twice what it has sent plus one frame.
    const uint need = slot.offs + readPayloadSize_;
    if (need > static_cast<uint>(m->capacity())) {
        const uint doubled = std::min(slot.size, 2 * static_cast<uint>(m->capacity()));
        if (!m->setCapacity(static_cast<int>(std::max(need, doubled)))) MC_THROW_RESULT(MC_RESULT_NO_MEMORY);
    }
    // An empty payload completes at once (decodeFrames finds nothing left to take).
    readPayloadLeft_ = readPayloadSize_;
    readStep_ = READ_PAYLOAD;
}

void Connection::openRecvSlot(uint slotIndex, uint msgSize, int msgType, int kind, uint reqId, int result)
{
    if (slotIndex >= recvSlots_.size()) protocolError("Invalid slot index");
    // Message sizes are signed 32-bit values: a larger announcement can never be taken.
    if (msgSize > static_cast<uint>(INT_MAX) || (maxRecvMsgSize_ != 0 && msgSize > static_cast<uint>(maxRecvMsgSize_)))
        protocolError("Too large message (" + std::to_string(msgSize) + " bytes)");
    RecvSlot& slot = recvSlots_[slotIndex];
    if (!slot.avail) protocolError("Slot is already in use");
    boost::shared_ptr<Context> ctx = ctx_.lock();
    MC_ASSERT(ctx);
    // No buffer yet: it is allocated as the payload arrives (startPayload).
    MessagePtr m(ctx->getMessage(0), false);
    m->msgType = msgType;
    m->kind = kind;
    m->reqId = reqId;
    m->id = result;
    readSlotIndex_ = slotIndex;
    slot.msg = std::move(m);
    slot.offs = 0;
    slot.size = msgSize;
    slot.avail = false;
    ++activeRecvSlotCount_;
}

void Connection::handleResp()
{
    uint slotIndex = 0, msgSize = 0, reqId = 0;
    int msgType = 0, result = 0;
    codec_.decodeResp(&msgSize, &msgType, &reqId, &result, &slotIndex);
    MC_LOG_TRACE(
        "Received data frame (RESP):\n\tMessage size: %u\n\tMessage type: %d\n\tResult code: %d\n\tRequest ID: "
        "%u\n\tPayload size: %u\n\tSlot index: %u",
        msgSize, msgType, result, reqId, readPayloadSize_, slotIndex);
    openRecvSlot(slotIndex, msgSize, msgType, KIND_RESPONSE, reqId, result);
}

void Connection::handlePost()
{
    uint slotIndex = 0, msgSize = 0;
    int msgType = 0;
    codec_.decodePost(&msgSize, &msgType, &slotIndex);
    MC_LOG_TRACE(
        "Received data frame (POST):\n\tMessage size: %u\n\tMessage type: %d\n\tPayload size: %u\n\tSlot index: %u",
        msgSize, msgType, readPayloadSize_, slotIndex);
    openRecvSlot(slotIndex, msgSize, msgType, KIND_POST, 0, 0);
}

void Connection::handleData()
{
    uint slotIndex = 0;
    codec_.decodeData(&slotIndex);
    MC_LOG_TRACE("Received data frame (DATA):\n\tPayload size: %u\n\tSlot index: %u", readPayloadSize_, slotIndex);
    if (slotIndex >= recvSlots_.size()) protocolError("Invalid slot index");
    RecvSlot& slot = recvSlots_[slotIndex];
    if (!slot.msg || slot.offs >= slot.size) protocolError("Unexpected frame (DATA)");
    readSlotIndex_ = slotIndex;
}

void Connection::completeReceive()
{
    RecvSlot& slot = recvSlots_[readSlotIndex_];
    if (slot.offs < slot.size) return;
    slot.status = FrameCodec::ACK_STATUS_OK;
    MessagePtr m = std::move(slot.msg);
    m->setSize(static_cast<int>(slot.size));  // within the capacity, which has reached the size
    uint gen = generation_;
    if ((m->kind & 1) == KIND_RESPONSE) {
        int result = static_cast<int>(m->id);
        MessagesById::iterator it = reqById_.find(m->reqId, ById());
        if (it == reqById_.end()) {
            MC_LOG_WARN(
                "Received unbound response message:\n\tMessage type: %d\n\tResult code: %d\n\tData size: "
                "%u\n\tRequest ID: %u",
                m->msgType, result, m->size(), m->reqId);
            slot.status = FrameCodec::ACK_STATUS_NOT_FOUND;
            m.reset();
        } else {
            Message& req = *it;
            reqById_.erase(it);
            reqByTime_.erase(reqByTime_.iterator_to(req));
            MessagePtr r = adoptLinked(req);
            MC_LOG_TRACE(
                "Received response message:\n\tMessage type: %d\n\tResult code: %d\n\tData size: %u\n\tRequest ID: "
                "%u\n\tID: " MC_MSG_ID_FMT,
                m->msgType, result, m->size(), m->reqId, msgIdArg(r->id));
            int msgType = m->msgType;
            const mc_msg_id id = r->id;
            letGo(*r);
            notifyRespRecv(m.detach(), msgType, result, id);
            if (reqById_.empty()) drainedResumeClose();
        }
    } else {
        MC_LOG_TRACE("Received post message:\n\tMessage type: %d\n\tData size: %u", m->msgType, m->size());
        int msgType = m->msgType;
        notifyPostRecv(m.detach(), msgType);
    }
    if (gen != generation_) return;
    --activeRecvSlotCount_;
    recvAck_.push_back(slot);
    writeNextFrame();
}

void Connection::onAckSent()
{
    RecvSlot& slot = recvAck_.front();
    recvAck_.pop_front();
    slot.avail = true;
}

}  // namespace mc
