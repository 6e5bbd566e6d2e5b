// A scripted event server for tests: a real TCP listener on 127.0.0.1 (ephemeral port) that speaks
// the transport's frame protocol with our own frame codec.
//
// Two ways to use it:
//  - EsListener + EsSession: the test plays the server's side step by step with blocking calls
//    (read the client's frames, answer or withhold HELLO, send bad frames, PING, BYE, go silent,
//    close the socket). Every byte and frame the client writes is recorded.
//  - EsServer: a server on its own threads that does the handshake for every connection,
//    acknowledges every message, answers requests by message type (or through a handler) and
//    pushes POSTs to the connected clients.
// No Qt; usable by the tests of both libraries.
#ifndef SELVANO_TESTS_SUPPORT_ES_PEER_H
#define SELVANO_TESTS_SUPPORT_ES_PEER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

using Bytes = std::vector<std::uint8_t>;

// Frame types of the wire protocol.
enum FrameType : int {
    HELLO = 0, BYE = 1, PING = 2, PONG = 3, ACK = 4, REQ = 5, RESP = 6, POST = 7, DATA = 8,
};

// What a server announces in its HELLO.
struct Hello {
    std::uint32_t maxFrameSize = 16384;
    std::uint32_t maxRecvMsgSize = 0;
    std::uint32_t sendSlots = 4;
    std::uint32_t recvSlots = 4;
};

// One frame as the client wrote it, with its decoded header fields.
struct Frame {
    int type = -1;
    std::uint32_t size = 0;     // from the prefix
    Bytes bytes;                // the whole frame as it was on the wire
    Bytes payload;              // data frames: the bytes after the header
    // HELLO
    Hello hello;
    bool helloValid = false;    // version 1 and checksum correct
    // BYE
    std::uint32_t reason = 0;
    // ACK
    std::uint32_t status = 0;
    // REQ, POST, DATA, ACK
    std::uint32_t slotIndex = 0;
    std::uint32_t msgSize = 0;
    std::int32_t msgType = 0;
    std::uint32_t reqId = 0;
};

// Encoders of server frames (whole frames, prefix included).
Bytes helloFrame(const Hello& hello);
Bytes byeFrame(std::uint32_t reason);
Bytes pingFrame();
Bytes pongFrame();
Bytes ackFrame(std::uint32_t slotIndex, std::uint32_t status);
// A RESP or POST message cut into frames of at most frameSize bytes (RESP/POST first, then DATA).
Bytes respFrames(std::uint32_t slotIndex, std::uint32_t reqId, std::int32_t msgType, std::int32_t result,
                 const Bytes& data, std::uint32_t frameSize = 16384);
Bytes postFrames(std::uint32_t slotIndex, std::int32_t msgType, const Bytes& data, std::uint32_t frameSize = 16384);
// A single frame with an explicit header (no checks): for malformed frames.
Bytes rawFrame(int type, std::uint32_t frameSize, const std::vector<std::uint32_t>& fields, const Bytes& payload = {});
std::string hex(const Bytes& bytes);

// One accepted connection, driven by the test with blocking calls. Timeouts in milliseconds.
class EsSession {
public:
    explicit EsSession(int fd);
    ~EsSession();
    EsSession(const EsSession&) = delete;
    EsSession& operator=(const EsSession&) = delete;

    // Reads the next frame the client writes; false on timeout or when the stream ended.
    bool readFrame(Frame& frame, int timeoutMs = 5000);
    // Reads frames until one of the type arrives (the others are recorded and skipped).
    bool readFrameOfType(int type, Frame& frame, int timeoutMs = 5000);
    // True once the client has closed the stream (everything it wrote until then is recorded).
    bool waitClosed(int timeoutMs = 5000);
    // True when nothing arrives within the time (the stream stays open).
    bool expectSilence(int ms);

    // Reads the client's HELLO and answers it; false when no valid HELLO came.
    bool handshake(const Hello& hello = Hello(), int timeoutMs = 5000);

    void send(const Bytes& bytes);
    void sendHello(const Hello& hello = Hello()) { send(helloFrame(hello)); }
    void sendBye(std::uint32_t reason) { send(byeFrame(reason)); }
    void sendPing() { send(pingFrame()); }
    void sendPong() { send(pongFrame()); }
    void sendAck(std::uint32_t slotIndex, std::uint32_t status = 0) { send(ackFrame(slotIndex, status)); }
    void sendResp(std::uint32_t slotIndex, std::uint32_t reqId, std::int32_t msgType, std::int32_t result,
                  const Bytes& data, std::uint32_t frameSize = 16384)
    {
        send(respFrames(slotIndex, reqId, msgType, result, data, frameSize));
    }
    void sendPost(std::uint32_t slotIndex, std::int32_t msgType, const Bytes& data, std::uint32_t frameSize = 16384)
    {
        send(postFrames(slotIndex, msgType, data, frameSize));
    }
    // Closes the socket (the client sees the end of the stream, or a reset with linger 0).
    void close(bool reset = false);
    // Shrinks the socket's receive buffer, so that a client writing faster than this side reads
    // soon finds its socket full.
    void setReceiveBuffer(int bytes);

    // Every byte the client wrote so far, and the frames decoded from them.
    const Bytes& received() const { return received_; }
    const std::vector<Frame>& frames() const { return frames_; }

private:
    friend class EsServer;
    bool fill(std::size_t n, int timeoutMs);

    int fd_;
    Bytes buf_;           // read but not yet taken into a frame
    Bytes received_;
    std::vector<Frame> frames_;
    bool eof_ = false;
};

// A listening socket on 127.0.0.1 with an ephemeral port.
class EsListener {
public:
    // Listens on `port`, or on an ephemeral port when it is 0.
    explicit EsListener(int backlog = 16, std::uint16_t port = 0);
    ~EsListener();
    EsListener(const EsListener&) = delete;
    EsListener& operator=(const EsListener&) = delete;

    std::uint16_t port() const { return port_; }
    // The next connection, or null when none arrives in time.
    std::unique_ptr<EsSession> accept(int timeoutMs = 5000);
    void close();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback port that refuses connections: bound but never listening, and held for the object's
// lifetime so that no other socket can take the port meanwhile.
class EsRefusingPort {
public:
    EsRefusingPort();
    ~EsRefusingPort();
    EsRefusingPort(const EsRefusingPort&) = delete;
    EsRefusingPort& operator=(const EsRefusingPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A server on its own threads: handshakes, ACKs and answers every connection.
class EsServer {
public:
    struct Request {
        std::int32_t msgType = 0;
        std::uint32_t reqId = 0;
        Bytes data;
        std::uint64_t connection = 0;  // which connection sent it: 1 for the first accepted, and so on
    };
    struct Reply {
        std::int32_t msgType = 0;
        std::int32_t result = 0;
        Bytes data;
    };
    // Decides the answer to a request: true to answer with the reply, false to leave it unanswered.
    using Handler = std::function<bool(const Request& request, Reply& reply)>;

    // Listens on `port` of 127.0.0.1, or on an ephemeral port when it is 0.
    explicit EsServer(const Hello& hello = Hello(), std::uint16_t port = 0);
    ~EsServer();
    EsServer(const EsServer&) = delete;
    EsServer& operator=(const EsServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }

    // Answers requests of the type with the given response (checked after the handler).
    void answer(std::int32_t reqType, std::int32_t respType, const Bytes& data, std::int32_t result = 0);
    // Answers every request not otherwise answered with its own type and payload.
    void setEcho(bool echo);
    // A handler consulted first for every request.
    void setHandler(Handler handler);
    // ACK status for messages of a type (default 0).
    void setAckStatus(std::int32_t msgType, std::uint32_t status);
    // Delay before each answer.
    void setReplyDelay(int ms);
    // Whether requests() and posts() keep what was received (on by default); off, only the
    // waits below count it (for long runs), and a post's bytes are passed over, not assembled.
    void setRecording(bool record);

    // Pushes a POST to every connected client.
    void push(std::int32_t msgType, const Bytes& data);
    // Sends BYE with the reason to every connected client.
    void sayBye(std::uint32_t reason);
    // Closes every client's connection (the clients see the end of the stream). May be called
    // from a handler.
    void dropConnections();

    // Waits until at least n connections have completed the handshake (in total, since start).
    bool waitHandshakes(int n, int timeoutMs = 5000);
    int connectedCount() const;
    // Requests and posts received so far, in order of completion.
    std::vector<Request> requests() const;
    std::vector<Request> posts() const;
    // Waits until at least n requests (or posts) have been received.
    bool waitRequests(std::size_t n, int timeoutMs = 5000);
    bool waitPosts(std::size_t n, int timeoutMs = 5000);

private:
    struct Conn;
    void acceptLoop();
    void serve(const std::shared_ptr<Conn>& conn);
    bool decide(Request& request, Reply& reply);
    // Queues a message behind `before` (an ACK) in the connection's gathered output; `flush` writes
    // that output at once (callers outside the connection's own thread, which writes it before
    // each read that might wait).
    void sendMessage(const std::shared_ptr<Conn>& conn, int type, std::uint32_t reqId, std::int32_t msgType,
                     std::int32_t result, Bytes data, const Bytes* before = nullptr, bool flush = false);
    // Adds the waiting messages, in order, to the output while sender slots are free; the
    // connection's write lock is held.
    void sendWaiting(Conn& conn);
    // Writes the gathered output (flushLocked: with the write lock held).
    void flush(Conn& conn);
    void flushLocked(Conn& conn);

    Hello hello_;
    EsListener listener_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::map<std::int32_t, Reply> answers_;
    std::map<std::int32_t, std::uint32_t> ackStatus_;
    Handler handler_;
    bool echo_ = false;
    int replyDelayMs_ = 0;
    bool recording_ = true;
    std::size_t requestCount_ = 0;  // received so far, recorded or not
    std::size_t postCount_ = 0;
    int handshakes_ = 0;
    std::uint64_t connections_ = 0;  // accepted so far; numbers the connections
    std::vector<Request> requests_;
    std::vector<Request> posts_;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

}  // namespace fakes

#endif  // SELVANO_TESTS_SUPPORT_ES_PEER_H
