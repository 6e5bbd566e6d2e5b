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

    // lifecycle, failure and the handler plumbing (connection.cpp)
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
    bool isDrained(int flags) const;
    // The session's frame and deadline timers are set lazily: each handler checks the logical
    // deadline it serves and waits again when it fired early.
    void wantAt(SteadyTimer* timer, bool& pending, Clock::time_point due, TimerFn fn);
    bool timerFired(const boost::system::error_code& ec, SteadyTimer* timer, bool& pending);

    // callback invokers (connection.cpp)
    void notifyConnState(mc_conn_state newState, mc_conn_state oldState);
    void notifyConnError(mc_conn_error error);
    void notifyMsgError(mc_msg_error error, mc_msg_id id);
    void notifyMsgSent(mc_msg_id id);
    void notifyRespRecv(mc_msg* msg, int msgType, int result, mc_msg_id id);
    void notifyPostRecv(mc_msg* msg, int msgType);

    // opening (connection_open.cpp)
    void doOpen(uint gen);
    void doClose(uint gen);
    void doAbort(uint gen);
    void startConnect();
    void connectNext();
    void onResolved(const boost::system::error_code& ec, boost::asio::ip::tcp::resolver::results_type results, uint gen);
    void onConnected(const boost::system::error_code& ec, uint gen);

    // control timers (connection_open.cpp)
    void onConnectTimeout(const boost::system::error_code& ec, uint gen);
    void onPongTimeout(const boost::system::error_code& ec, uint gen);
    bool inClosingHandshake() const;
    Clock::time_point ackDue() const;
    Clock::time_point sendDue() const;
    void onAckTimer(const boost::system::error_code& ec, uint gen);
    void onSendTimer(const boost::system::error_code& ec, uint gen);
    void onRecvTimer(const boost::system::error_code& ec, uint gen);
    void onControlTimeout(const boost::system::error_code& ec, Timer timer, uint gen);
    void timedOut(Timer timer);
    SteadyTimer* timerOf(Timer timer) const;
    void armAckTimer();

    // handshake, keep-alive, closing (connection_open.cpp)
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

    // sending (connection_send.cpp)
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
    void drained();
    void drainedResumeClose();

    // acknowledgements, request deadlines, ending held messages (connection_acks.cpp)
    void handleAck();
    void armRequestTimer();
    void onRequestTimeout(const boost::system::error_code& ec, uint gen);
    void cancelMessages();

    // receiving (connection_recv.cpp)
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

    // The state members, in the order that keeps what callers touch without the lock (the hand-off, the
    // lock itself, the context) apart from what the I/O thread writes at every frame. mutex_ guards
    // every member but the hand-off's.
    boost::scoped_ptr<boost::asio::ip::tcp::socket> sock_;      // the session's stream (opened close-on-exec)
    boost::scoped_ptr<boost::asio::ip::tcp::resolver> resolv_;  // while the host name is resolved
    boost::scoped_ptr<SteadyTimer> connTimer_;                  // the connect time-out, later the linger time
    boost::scoped_ptr<SteadyTimer> reqTimer_;                   // the earliest response deadline
    boost::scoped_ptr<SteadyTimer> ackTimer_;                   // the HELLO, BYE and ACK deadlines (ackDue)
    boost::scoped_ptr<SteadyTimer> pongTimer_;                  // the PONG deadline (only with a ping interval)
    boost::scoped_ptr<SteadyTimer> sendTimer_;                  // the frame time-out of a write, or the ping interval
    boost::scoped_ptr<SteadyTimer> recvTimer_;                  // the receive deadline (recvDue_)
    std::vector<boost::asio::ip::tcp::endpoint> endpoints_;  // the addresses to connect to, in turn
    std::size_t nextEndpoint_ = 0;                           // the next of them to try
    std::string host_;                                       // as given to open
    std::string address_;                                    // the connected peer's address
    mc_conn_state state_ = MC_CONN_STATE_CLOSED;             // the state the callbacks were told
    uint byeReason_ = 0;                                     // the reason our BYE carries
    std::atomic<uint> nextReqId_{0};          // the next request id; also taken by callers that hand messages over
    uint activeSendSlotCount_ = 0;            // slots with a message in transmission or awaiting its ACK
    uint activeRecvSlotCount_ = 0;            // slots with a message being assembled
    uint maxFrameSize_ = 256;                 // the negotiated largest frame (256 until the server's HELLO)
    uint serverMaxMsgSize_ = 0;               // the server's largest message (0: no limit)
    uint generation_ = 0;                     // the session's number: completions of an earlier one do nothing
    int port_ = 0;                            // as given to open
    bool helloPending_ = false;               // our HELLO is due
    bool helloSent_ = false;                  // our HELLO is written
    bool helloReceived_ = false;              // the server's HELLO came: the session is open
    bool byePending_ = false;                 // our BYE is due
    bool byeSent_ = false;                    // our BYE is written: nothing more is written
    bool byeReceived_ = false;                // the server's BYE came: nothing more may arrive
    bool pingPending_ = false;                // our PING is due
    bool pingSent_ = false;                   // our PING is written and awaits its PONG
    bool pongPending_ = false;                // a PONG to the server's PING is due
    bool sendPosted_ = false;                 // a doSend is posted to the I/O thread
    bool lingering_ = false;                  // a close waits for the held messages to end
    bool shutdown_ = false;                   // being destroyed (or its context): no new session
    FrameCodec codec_;                        // encodes the frame being written, decodes the frame being read
    int readFrameType_ = 0;                   // the type of the frame being read
    int writeFrameType_ = 0;                  // the type of the frame being written
    uint readHeaderSize_ = 0;                 // its header size
    uint readPayloadSize_ = 0;                // its payload size
    uint readSlotIndex_ = 0;                  // the receiver slot its payload goes to
    uint writePayloadSize_ = 0;               // its payload size
    uint writeHeaderSize_ = 0;                // its header size (the header is in the codec's write buffer)
    const char* writePayload_ = nullptr;      // its payload
    std::size_t writeSize_ = 0;               // the whole frame being written
    std::size_t writeDone_ = 0;               // of which the socket took this much at once
    std::vector<OutFrame> batch_;             // the frames of the gathered write being put together
    std::vector<std::uint8_t> batchHeaders_;  // their headers and small payloads
    std::vector<iovec> writeIov_;             // the gather list of the write
    std::vector<Turn> turns_;                 // the busy slots' next frames while a batch is put together
    ReadStep readStep_ = READ_PREFIX;         // the part of the frame being read
    uint readPayloadLeft_ = 0;                // bytes of its payload still to come
    uint readDirect_ = 0;                     // the outstanding read goes straight into the message, this many bytes
    std::size_t readPos_ = 0;                 // readBuf_[readPos_, readEnd_) is read but not yet decoded
    std::size_t readEnd_ = 0;                 // the end of what is read
    std::vector<std::uint8_t> readBuf_;       // what is read ahead of decoding
    bool reading_ = false;                    // a read is under way
    bool decoding_ = false;                   // the frames of one read are being handled: writes wait for the end
    bool writeDeferred_ = false;              // ... and one of them made a frame due
    std::size_t batchHeaderEnd_ = 0;          // batchHeaders_[0, batchHeaderEnd_) is in use
    bool writing_ = false;                    // a frame is being written (only one at a time)
    bool writingData_ = false;                // ... and it is a data frame of sendActive_'s first slot
    bool sendTimerPending_ = false;           // sendTimer_ has a wait under way
    bool recvTimerPending_ = false;           // recvTimer_ has a wait under way
    bool reqTimerPending_ = false;            // reqTimer_ has a wait under way
    bool ackTimerPending_ = false;  // ackTimer_ has a wait under way
    Clock::time_point writeDue_;    // the frame being written must be out by then
    Clock::time_point writeClock_;  // when the frames now marked written left (read once per write)
    Clock::time_point pingDue_;     // a PING is due then when nothing is written meanwhile
    Clock::time_point recvDue_;     // the frame or message being read must be in by then
    Clock::time_point openDue_;     // the server's HELLO must be in by then
    Clock::time_point closeDue_;    // the server must have closed the stream by then
    MessageList sendQueue_;         // taken from callers, waiting for a sender slot (the links own references)
    MessagesById reqById_;          // acknowledged requests awaiting their response (the links own references)
    MessagesByTime reqByTime_;      // the same by response deadline
    SlotsByIndex sendFree_;         // slots without a message
    SlotsByIndex sendSent_;         // slots whose message is written and awaits its ACK
    SlotsByTime sendDeadlines_;     // the same by ACK deadline (ackDue)
    SlotList sendActive_;           // slots with a message in transmission, taking turns
    AckList recvAck_;               // slots whose message is complete and whose ACK is due
    std::vector<SendSlot> sendSlots_;  // the negotiated sender slots
    std::vector<RecvSlot> recvSlots_;  // the negotiated receiver slots
    mutable std::mutex handoffMutex_;  // guards the hand-off below; taken after mutex_, never before
    std::vector<Message*> handoff_;    // handed over, in order; each holds the connection's reference
    std::vector<Message*> handoffTaken_;  // the batch being moved to the send queue (keeps its capacity)
    uint handoffMaxSize_ = 0;             // the largest message that may be handed over
    bool handoffOpen_ = false;            // messages may be handed over (open, not shutting down)
    bool handoffPosted_ = false;          // the I/O thread has been woken for what was handed over
    const Context* ctxRaw_ = nullptr;     // only compared with the running thread's context
    mutable boost::recursive_mutex mutex_;  // taken by every operation and handler, before the context's locks
    mutable boost::condition_variable_any stateCond_;  // signalled at every state change (waitState, shutdown)
    mutable boost::condition_variable_any drainCond_;  // signalled when held messages end (flush)
    boost::weak_ptr<Context> ctx_;                     // the context whose I/O thread runs the session
    mc_conn_cb cb_;                                    // the caller's callbacks
    void* userData_ = nullptr;                         // the caller's pointer (mc_conn_set_data)
};

} // namespace mc

#endif  // SARVO_CLIENT_CONNECTION_H
