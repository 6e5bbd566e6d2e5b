// One client connection to a server over one TCP stream, and the engine of the frame protocol on it.
#ifndef SARVO_CLIENT_CONNECTION_H
#define SARVO_CLIENT_CONNECTION_H

#include "common.h"
#include "context.h"
#include "message.h"
#include "protocol.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace mc {

class Connection : public mc_conn,
                   public ConnectionAttr,
                   public Counted<Connection, &deletePtr<Connection>>,
                   private boost::noncopyable {
public:
    enum Timer {
        TIMER_CONNECT = 0,
        TIMER_OPEN_HANDSHAKE = 1,
        TIMER_CLOSE_HANDSHAKE = 2,
        TIMER_SEND = 3,
        TIMER_RECV = 4,
        TIMER_ACK = 5,
        TIMER_KEEPALIVE = 6,
    };

    using Clock = std::chrono::steady_clock;
    using SteadyTimer = boost::asio::basic_waitable_timer<Clock>;

    Connection(const boost::shared_ptr<Context>& ctx, const mc_conn_cb& cb, const ConnectionAttr& attr);
    ~Connection() override;

    // The caller's operations; any thread.
    void open(const char* host, int port);
    void close();
    void abort();
    mc_conn_state state() const;
    void waitState(mc_conn_state state, int timeout) const;
    void getInfo(ConnectionInfo* info) const;
    void flush(int flags, int timeout) const;
    void shutdown();
    void shutdownForContext();
    mc_ctx* ctxHandle() const;

    void sendRequest(Message* msg, int msgType, mc_msg_id id, int timeout);
    void postMessage(Message* msg, int msgType, mc_msg_id id);

    void setUserData(void* data) { userData_ = data; }
    void* userData() const { return userData_; }

    // Rounds now + ms up to the 250 ms deadline grid.
    static Clock::time_point deadlineAfter(int ms);
    static Clock::time_point deadlineAt(long long nowMs, int ms);

    // A sender slot: one message in transmission or awaiting its ACK.
    struct SendSlot {
        boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>> activeHook;
        boost::intrusive_ptr<Message> msg;
        uint index = 0;
        uint offs = 0;
        boost::intrusive::set_member_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>> indexHook;
        boost::intrusive::set_member_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>> timeHook;
        Clock::time_point deadline;
        bool cancel = false;
    };

    // A receiver slot: one message being assembled or awaiting the ACK write.
    struct RecvSlot {
        boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>> ackHook;
        boost::intrusive_ptr<Message> msg;
        uint index = 0;
        uint offs = 0;
        uint size = 0;  // the announced message size; the buffer grows towards it as data arrives
        uint status = 0;
        bool avail = true;
    };

private:
    struct SlotIndexLess {
        bool operator()(const SendSlot& a, const SendSlot& b) const { return a.index < b.index; }
        bool operator()(uint a, const SendSlot& b) const { return a < b.index; }
        bool operator()(const SendSlot& a, uint b) const { return a.index < b; }
    };
    struct SlotTimeLess {
        bool operator()(const SendSlot& a, const SendSlot& b) const { return a.deadline < b.deadline; }
    };
    using SlotsByIndex = boost::intrusive::set<SendSlot,
        boost::intrusive::member_hook<SendSlot, decltype(SendSlot::indexHook), &SendSlot::indexHook>,
        boost::intrusive::compare<SlotIndexLess>, boost::intrusive::constant_time_size<false>>;
    using SlotsByTime = boost::intrusive::multiset<SendSlot,
        boost::intrusive::member_hook<SendSlot, decltype(SendSlot::timeHook), &SendSlot::timeHook>,
        boost::intrusive::compare<SlotTimeLess>, boost::intrusive::constant_time_size<false>>;
    using SlotList = boost::intrusive::list<SendSlot,
        boost::intrusive::member_hook<SendSlot, decltype(SendSlot::activeHook), &SendSlot::activeHook>,
        boost::intrusive::constant_time_size<false>>;
    using AckList = boost::intrusive::list<RecvSlot,
        boost::intrusive::member_hook<RecvSlot, decltype(RecvSlot::ackHook), &RecvSlot::ackHook>,
        boost::intrusive::constant_time_size<false>>;

    // Completion handlers carry the connection, the session's generation and, for reads and
    // writes into a message, a reference that keeps the message's buffer alive until the
    // operation has completed, whatever happens to the session meanwhile.
    struct IoHandler;
    struct TimerHandler;
    struct PostedHandler;
    struct WriteRestHandler;
    struct WritableHandler;
    struct ResolveHandler;
    struct ConnectHandler;

    using IoFn = void (Connection::*)(const boost::system::error_code&, std::size_t, uint);
    using TimerFn = void (Connection::*)(const boost::system::error_code&, uint);

    // lifecycle and failure
    void setState(mc_conn_state newState);
    void fail(mc_conn_error code);
    void reset();
    void startShutdown(const char* trace);
    void createIoObjects();
    bool handleSocketError(const boost::system::error_code& ec);
    bool handleTimerError(const boost::system::error_code& ec, const SteadyTimer* timer);
    static mc_conn_error toConnError(const boost::system::error_code& ec);
    void arm(SteadyTimer* timer, int ms, TimerFn fn);
    static void disarm(SteadyTimer* timer);
    template <typename Fn> void runHandler(const char* signature, Fn&& fn);
    void post(void (Connection::*fn)(uint));
    bool isIoThread() const;

    // callback invokers
    void notifyConnState(mc_conn_state newState, mc_conn_state oldState);
    void notifyConnError(mc_conn_error error);
    void notifyMsgError(mc_msg_error error, mc_msg_id id);
    void notifyMsgSent(mc_msg_id id);
    void notifyRespRecv(mc_msg* msg, int msgType, int result, mc_msg_id id);
    void notifyPostRecv(mc_msg* msg, int msgType);

    // opening
    void doOpen(uint gen);
    void doClose(uint gen);
    void doAbort(uint gen);
    void startConnect();
    void connectNext();
    void onResolved(const boost::system::error_code& ec, boost::asio::ip::tcp::resolver::results_type results, uint gen);
    void onConnected(const boost::system::error_code& ec, uint gen);

    // control timers
    void onConnectTimeout(const boost::system::error_code& ec, uint gen);
    void onPongTimeout(const boost::system::error_code& ec, uint gen);
    // The session's frame and deadline timers are set lazily: each handler checks the logical
    // deadline it serves and waits again when it fired early.
    void wantAt(SteadyTimer* timer, bool& pending, Clock::time_point due, TimerFn fn);
    bool timerFired(const boost::system::error_code& ec, SteadyTimer* timer, bool& pending);
    bool inClosingHandshake() const;
    Clock::time_point ackDue() const;
    Clock::time_point sendDue() const;
    void onAckTimer(const boost::system::error_code& ec, uint gen);
    void onSendTimer(const boost::system::error_code& ec, uint gen);
    void onRecvTimer(const boost::system::error_code& ec, uint gen);
    void onControlTimeout(const boost::system::error_code& ec, Timer timer, uint gen);
    void timedOut(Timer timer);
    SteadyTimer* timerOf(Timer timer) const;

    // handshake, keep-alive, closing
    void handleHello();
    void handleBye();
    void handlePing();
    void handlePong();
    void onHelloSent();
    void onByeSent();
    void onPingSent();
    void onPongSent();
    void onLingerTimeout(const boost::system::error_code& ec, uint gen);
    void proceedClose(bool immediate);
    bool holdsMessages() const;

    // sending
    // Callers hand messages of one frame over without the connection's lock; the I/O thread (or
    // the next caller that takes the lock) moves them to the send queue, in the order given.
    bool handOver(Message* msg, int msgType, mc_msg_id id, int kind, int timeout);
    void setHandoff(bool open);
    void drainHandoff();
    bool handoffEmpty() const;
    void doDrain();
    struct DrainHandler;
    void enqueue(Message* msg, int msgType, mc_msg_id id, int kind, int timeout, const char* signature);
    bool canWriteAtOnce() const;
    void doSend(uint gen);
    // One frame of a gathered write: its header in batchHeaders_, its payload in its message.
    struct OutFrame {
        int type = 0;
        std::size_t headerOffs = 0;
        uint headerSize = 0;
        const char* payload = nullptr;
        uint payloadSize = 0;
        SendSlot* slot = nullptr;    // data frames
        RecvSlot* ackSlot = nullptr; // ACK frames
        bool inlined = false;        // the payload is copied right after the header in batchHeaders_
    };
    // A busy sender slot's next frame while a gathered write is put together.
    struct Turn {
        SendSlot* slot;
        uint offs;
    };
    void writeNextFrame();
    bool selectFrames();
    void addControlFrame(int type, RecvSlot* ackSlot);
    uint addDataFrame(SendSlot& slot, uint offs);
    OutFrame& addFrame(int type, uint headerSize);
    void takeFrame(const OutFrame& f);
    std::size_t sendGathered(const iovec* iov, std::size_t count, boost::system::error_code& ec);
    void finishWriteAsync(std::size_t done);
    void continueWrite(const MessagePtr& hold);
    void frameWritten();
    void fillSenderSlots();
    void onWritable(const boost::system::error_code& ec, uint gen, const MessagePtr& hold);
    void onDataFrameSent();
    void handleAck();
    void armRequestTimer();
    void armAckTimer();
    void onRequestTimeout(const boost::system::error_code& ec, uint gen);
    void cancelMessages();
    void drained();
    void drainedResumeClose();
    bool isDrained(int flags) const;

    // receiving
    // Reading takes as much as the socket holds into a buffer and decodes every frame in it; long
    // payload pieces are read straight into their message.
    enum ReadStep { READ_PREFIX, READ_HEADER, READ_PAYLOAD };
    void readPrefix();
    void readMore();
    void onRead(const boost::system::error_code& ec, std::size_t n, uint gen);
    void decodeFrames();
    void frameBoundary();
    void onPrefix();
    void onHeader();
    void handleResp();
    void handlePost();
    void handleData();
    void openRecvSlot(uint slotIndex, uint msgSize, int msgType, int kind, uint reqId, int result);
    void startPayload();
    void completeReceive();
    void onAckSent();
    template <typename Fn> void runFrameHandler(const char* signature, Fn&& fn);

    boost::scoped_ptr<boost::asio::ip::tcp::socket> sock_;
    boost::scoped_ptr<boost::asio::ip::tcp::resolver> resolv_;
    boost::scoped_ptr<SteadyTimer> connTimer_;
    boost::scoped_ptr<SteadyTimer> reqTimer_;
    boost::scoped_ptr<SteadyTimer> ackTimer_;
    boost::scoped_ptr<SteadyTimer> pongTimer_;
    boost::scoped_ptr<SteadyTimer> sendTimer_;
    boost::scoped_ptr<SteadyTimer> recvTimer_;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints_;  // the addresses to connect to, in turn
    std::size_t nextEndpoint_ = 0;                           // the next of them to try
    std::string host_;
    std::string address_;
    mc_conn_state state_ = MC_CONN_STATE_CLOSED;
    uint byeReason_ = 0;
    std::atomic<uint> nextReqId_{0};  // also taken by callers that hand messages over
    uint activeSendSlotCount_ = 0;
    uint activeRecvSlotCount_ = 0;
    uint maxFrameSize_ = 256;
    uint serverMaxMsgSize_ = 0;
    uint generation_ = 0;
    int port_ = 0;
    bool helloPending_ = false;
    bool helloSent_ = false;
    bool helloReceived_ = false;
    bool byePending_ = false;
    bool byeSent_ = false;
    bool byeReceived_ = false;
    bool pingPending_ = false;
    bool pingSent_ = false;
    bool pongPending_ = false;
    bool sendPosted_ = false;
    bool lingering_ = false;
    bool shutdown_ = false;
    FrameCodec codec_;
    int readFrameType_ = 0;
    int writeFrameType_ = 0;
    uint readHeaderSize_ = 0;
    uint readPayloadSize_ = 0;
    uint readSlotIndex_ = 0;
    uint writePayloadSize_ = 0;
    uint writeHeaderSize_ = 0;
    const char* writePayload_ = nullptr;
    std::size_t writeSize_ = 0;  // the whole frame being written
    std::size_t writeDone_ = 0;  // of which the socket took this much at once
    std::vector<OutFrame> batch_;
    std::vector<std::uint8_t> batchHeaders_;
    std::vector<iovec> writeIov_;
    std::vector<Turn> turns_;
    ReadStep readStep_ = READ_PREFIX;
    uint readPayloadLeft_ = 0;  // bytes of the current frame's payload still to come
    uint readDirect_ = 0;       // the outstanding read goes straight into the message, this many bytes
    std::size_t readPos_ = 0;   // readBuf_[readPos_, readEnd_) is read but not yet decoded
    std::size_t readEnd_ = 0;
    std::vector<std::uint8_t> readBuf_;
    bool reading_ = false;
    bool decoding_ = false;       // the frames of one read are being handled: writes wait for the end
    bool writeDeferred_ = false;  // ... and one of them made a frame due
    std::size_t batchHeaderEnd_ = 0;  // batchHeaders_[0, batchHeaderEnd_) holds the batch's headers and small payloads
    bool writing_ = false;
    bool writingData_ = false;
    bool sendTimerPending_ = false;
    bool recvTimerPending_ = false;
    bool reqTimerPending_ = false;
    bool ackTimerPending_ = false;
    Clock::time_point writeDue_;  // the frame being written must be out by then
    Clock::time_point writeClock_;  // when the frames now marked written left (read once per write)
    Clock::time_point pingDue_;   // a PING is due then when nothing is written meanwhile
    Clock::time_point recvDue_;   // the frame or message being read must be in by then
    Clock::time_point openDue_;   // the server's HELLO must be in by then
    Clock::time_point closeDue_;  // the server must have closed the stream by then
    MessageList sendQueue_;
    MessagesById reqById_;
    MessagesByTime reqByTime_;
    SlotsByIndex sendFree_;
    SlotsByIndex sendSent_;
    SlotsByTime sendDeadlines_;
    SlotList sendActive_;
    AckList recvAck_;
    std::vector<SendSlot> sendSlots_;
    std::vector<RecvSlot> recvSlots_;
    mutable std::mutex handoffMutex_;  // guards the hand-off below; taken after mutex_, never before
    std::vector<Message*> handoff_;     // handed over, in order; each holds the connection's reference
    std::vector<Message*> handoffTaken_;  // the batch being moved to the send queue (keeps its capacity)
    uint handoffMaxSize_ = 0;           // the largest message that may be handed over
    bool handoffOpen_ = false;          // messages may be handed over (open, not shutting down)
    bool handoffPosted_ = false;        // the I/O thread has been woken for what was handed over
    const Context* ctxRaw_ = nullptr;   // only compared with the running thread's context
    mutable boost::recursive_mutex mutex_;
    mutable boost::condition_variable_any stateCond_;
    mutable boost::condition_variable_any drainCond_;
    boost::weak_ptr<Context> ctx_;
    mc_conn_cb cb_;
    void* userData_ = nullptr;
};

} // namespace mc

#endif  // SARVO_CLIENT_CONNECTION_H
