// Opening a session and ending it in order, on the I/O thread: connecting (each address in turn), the
// control timers, the HELLO handshake, keep-alive (PING and PONG) and the closing handshake (BYE).
#include "connection_parts.h"

#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mc {

namespace {

// The handler texts of the diagnostic lines of the timer waits. The ACK, frame and receive timers
// carry control timeouts; the frame timer carries the ping interval while nothing is written.
const char* const CONTROL_TIMEOUT_SIGNATURE =
    "void mc::Connection::onControlTimeout(const boost::system::error_code&, mc::Connection::Timer, mc::uint)";
// Chosen by onSendTimer instead of the control text when nothing is being written, so a failure
// inside a ping wait is reported under the ping handler's name.
const char* const PING_TIMEOUT_SIGNATURE = "void mc::Connection::onPingTimeout(const boost::system::error_code&, mc::uint)";

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Posted handlers and the road to a connected socket
// ---------------------------------------------------------------------------------------------------

void Connection::doOpen(uint gen)
{
    // Every posted handler takes the lock and then drops out if the generation has moved on, so
    // work queued for an earlier session never touches the current one.
    Lock lock(mutex_);
    if (gen != generation_) return;
    runHandler("void mc::Connection::doOpen(mc::uint)", [&] {
        // A close requested before this open ran finds the state CLOSING here and closes at once,
        // cancelling what is held, instead of connecting first.
        if (state_ == MC_CONN_STATE_OPENING)
            startConnect();
        else if (state_ == MC_CONN_STATE_CLOSING)
            proceedClose(true);
    });
}

// A graceful close: proceedClose(false) may wait for held messages or run the BYE handshake; a
// connection that is already closed ignores it.
void Connection::doClose(uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || state_ == MC_CONN_STATE_CLOSED) return;
    runHandler("void mc::Connection::doClose(mc::uint)", [&] { proceedClose(false); });
}

// An abort skips both handshakes and fails the session with MC_CONN_ERROR_ABORTED.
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
    // With a connect timeout of zero or less there is no connect timer, so the attempt lasts as
    // long as the socket layer lets it.
    if (connTimeout_ > 0) {
        connTimer_.reset(new SteadyTimer(ctx->service()));
        arm(connTimer_.get(), connTimeout_, &Connection::onConnectTimeout);
    }
    boost::system::error_code ec;
    boost::asio::ip::address addr = boost::asio::ip::make_address(host_, ec);
    if (ec) {
        MC_LOG_TRACE("Resolving host name: %s", host_.c_str());
        resolv_.reset(new boost::asio::ip::tcp::resolver(ctx->service()));
        // numeric_service makes the resolver take the port string as a number and not look it up
        // as a service name.
        resolv_->async_resolve(host_, std::to_string(port_), boost::asio::ip::tcp::resolver::numeric_service,
                               ResolveHandler{boost::intrusive_ptr<Connection>(this), generation_});
    } else {
        MC_LOG_TRACE("Connecting");
        endpoints_.assign(1, boost::asio::ip::tcp::endpoint(addr, static_cast<unsigned short>(port_)));
        nextEndpoint_ = 0;
        connectNext();
    }
}

// Each call uses up one address, because nextEndpoint_ is advanced before the attempt; onConnected
// calls it again after a failure, which walks through the list in resolver order.
void Connection::connectNext()
{
    // The socket is opened close-on-exec here (the socket layer would open it without), so that a
    // program started by the caller's process never inherits the connection.
    ConnectHandler handler{boost::intrusive_ptr<Connection>(this), generation_};
    // Without an address left the attempt ends as a connect over an empty list of addresses does.
    boost::system::error_code ec = boost::asio::error::not_found;
    if (nextEndpoint_ < endpoints_.size()) {
        const boost::asio::ip::tcp::endpoint& endpoint = endpoints_[nextEndpoint_++];
        // Closes the socket left by the previous attempt; the error code from this close is
        // overwritten below.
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
    // Posting makes onConnected run as its own handler, not nested inside the caller; with no
    // address left the error is not_found, and onConnected turns it into a connection error.
    boost::asio::post(ctx->service(), [handler, ec]() mutable { handler(ec); });
}

void Connection::onResolved(const boost::system::error_code& ec,
                            boost::asio::ip::tcp::resolver::results_type results, uint gen)
{
    Lock lock(mutex_);
    // operation_aborted means the wait was cancelled locally, so there is nothing to report.
    if (gen != generation_ || isLocalCancel(ec)) return;
    runHandler(
        "void mc::Connection::onResolved(const boost::system::error_code&, "
        "boost::asio::ip::basic_resolver<boost::asio::ip::tcp>::iterator, mc::uint)",
        [&] {
            resolv_.reset();
            // Every resolve error, whatever its cause, is reported as HOST_NOT_FOUND.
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

// With two addresses and the first refused, nextEndpoint_ is 1 < 2, so the second is tried; if
// that fails too, nextEndpoint_ is 2 and the session fails with the second attempt's error.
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
        // Freeing the connect timer stops the connect deadline; from here on the opening handshake
        // is timed by the ACK timer once onHelloSent sets openDue_.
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
        // address_ is set from the peer that actually answered, which can be any of the resolved
        // addresses.
        boost::asio::ip::tcp::endpoint remote = sock_->remote_endpoint(ignored);
        address_ = remote.address().to_string();
        MC_LOG_TRACE("Connected: %s (port %u)", address_.c_str(), port_);
        MC_LOG_TRACE("Initiate opening handshake");
        // The HELLO is only flagged here; writeNextFrame puts it on the wire, while reading starts
        // at the same time so the server's answer can be taken in.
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
    // Only the connect and keep-alive timeouts have timers of their own; any other kind gives
    // null.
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
    // Indexed by the Timer value, so these entries must stay in the order of that enumeration.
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

// One ACK timer serves three deadlines, picked by phase: the closing handshake, the opening
// handshake once the HELLO has been written, or else the earliest send-slot deadline; NEVER when
// nothing is awaited.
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
    // The timer may have been armed for an earlier deadline that has since moved, so the deadline
    // is taken again; a later one re-arms the timer, NEVER ends the wait, and the branch taken
    // below names the same phase that ackDue picked.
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

// The frame timer does double duty: it holds the write deadline while a frame is being written and
// the ping interval otherwise.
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
        // A receive deadline that has moved later re-arms the timer instead of failing.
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
    // Set before decoding, so a malformed answer still counts as the server's HELLO and a second
    // HELLO is rejected as unexpected.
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
    // The frame size is the smallest of the three limits: a server offering 65536 against a local
    // 16384 gives 16384, unless MAX_FRAME_SIZE is smaller still.
    maxFrameSize_ = std::min<uint>(std::min<uint>(maxFrame, static_cast<uint>(localMaxFrameSize_)), MAX_FRAME_SIZE);
    // The slot counts cross over: the client's sender slots are capped by the server's receiver
    // slots and the other way round, so 8 local sender slots against 4 server receiver slots give
    // 4.
    uint sendCount = std::min<uint>(static_cast<uint>(maxSendSlots_), recvSlots);
    uint recvCount = std::min<uint>(static_cast<uint>(maxRecvSlots_), sendSlots);
    if (sendCount == 0 || recvCount == 0) protocolError("Invalid number of sender or receiver slots");
    serverMaxMsgSize_ = maxMsg;
    openDue_ = NEVER;  // the opening handshake is complete

    // A fresh vector replaces any earlier one; slot i carries index i, the number by which an ACK
    // names its slot, and every sender slot starts in the free set, which links these elements in
    // place.
    std::vector<SendSlot>(sendCount).swap(sendSlots_);
    for (uint i = 0; i < sendCount; ++i) {
        sendSlots_[i].index = i;
        sendFree_.insert(sendSlots_[i]);
    }
    std::vector<RecvSlot>(recvCount).swap(recvSlots_);
    for (uint i = 0; i < recvCount; ++i) recvSlots_[i].index = i;
    activeRecvSlotCount_ = 0;

    // A close requested during the handshake was held back in CLOSING; it goes on now that the
    // server's settings are known.
    if (state_ == MC_CONN_STATE_OPENING)
        setState(MC_CONN_STATE_OPEN);
    else if (state_ == MC_CONN_STATE_CLOSING)
        proceedClose(false);
    // Starts whatever was queued while the handshake was pending.
    writeNextFrame();
}

void Connection::handleBye()
{
    uint reason = 0;
    codec_.decodeBye(&reason);
    MC_LOG_TRACE("Received control frame (BYE):\n\tReason code: %u", reason);
    byeReceived_ = true;
    // A BYE the client did not start is the server ending the session: its reason is kept and
    // reported as a rejection. A BYE after the client's own is the server's answer.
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
    // Only one server PING may await its PONG; a second one before the PONG is written breaks the
    // protocol.
    if (pongPending_) protocolError("Unexpected frame (PING)");
    pongPending_ = true;
    writeNextFrame();
}

void Connection::handlePong()
{
    MC_LOG_TRACE("Received control frame (PONG)");
    if (!pingSent_) protocolError("Unexpected frame (PONG)");
    // The PONG answers the client's PING, so the keep-alive deadline is stopped and the next ping
    // interval may send a new PING.
    disarm(pongTimer_.get());
    pingSent_ = false;
    writeNextFrame();
}

void Connection::onHelloSent()
{
    helloPending_ = false;
    helloSent_ = true;
    // The opening deadline starts once the HELLO has been written, not when it was queued.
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
    // Without a keep-alive timer a PING is sent but its PONG has no deadline.
    if (pongTimer_) arm(pongTimer_.get(), ctrlTimeout_, &Connection::onPongTimeout);
}

void Connection::onPongSent()
{
    pongPending_ = false;
}

void Connection::onLingerTimeout(const boost::system::error_code& ec, uint gen)
{
    Lock lock(mutex_);
    // The linger wait shares connTimer_ with the connect attempt, which has been freed by the time
    // the session is open.
    if (gen != generation_ || handleTimerError(ec, connTimer_.get())) return;
    runHandler("void mc::Connection::onLingerTimeout(const boost::system::error_code&, mc::uint)", [&] {
        // Once everything held has been cancelled, holdsMessages is false, so the second
        // proceedClose skips the linger branch and goes on to the BYE even though lingering_ is
        // still set.
        cancelMessages();
        proceedClose(false);
    });
}

bool Connection::holdsMessages() const
{
    return !sendQueue_.empty() || !reqById_.empty() || activeSendSlotCount_ != 0;
}

// Three ways out: an immediate close cancels everything and closes the socket; a close before any
// handshake frame from the server only cancels the messages; otherwise the session may linger and
// then runs the BYE handshake.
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
    // A lingerTimeout_ of zero closes without waiting; a negative one waits with no timer;
    // lingering_ keeps repeated calls from arming the wait twice. A BYE from the server ends the
    // wait at once.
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
    // A BYE already queued or written means the closing handshake is under way, so a repeated call
    // stops here.
    if (byePending_ || byeSent_) return;
    cancelMessages();
    // A closing handshake the client starts carries reason 0; when answering the server's BYE, the
    // reason it sent is kept.
    if (!byeReceived_) {
        MC_LOG_TRACE("Initiate closing handshake");
        byeReason_ = 0;
    }
    byePending_ = true;
    writeNextFrame();
}

}  // namespace mc
