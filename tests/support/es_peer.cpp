/*
 * A test-side peer and server for a framed binary protocol over loopback TCP, built on
 * mc::FrameCodec. The free functions encode single frames and split a message into a first RESP or
 * POST frame followed by DATA frames. EsSession wraps one accepted socket, buffers and logs every
 * byte and decodes frames against deadlines, so a test can play the server by hand. EsListener
 * accepts such sessions, and EsRefusingPort holds a bound port that never listens. EsServer
 * answers by itself: an accept thread starts one serving thread per connection, which does the
 * HELLO handshake, rebuilds REQ and POST messages per slot, ACKs them and answers requests.
 * Answers share a pool of sender slots agreed in the handshake and are written in batches before
 * each blocking read.
 */
#include "es_peer.h"

#include "protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace fakes {

namespace {

using Clock = std::chrono::steady_clock;

// The result is negative once the deadline has passed; callers treat 0 or less as out of time.
long long msLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Copies the first headerSize bytes the codec encoded into its write buffer.
Bytes header(mc::FrameCodec& codec, std::uint32_t headerSize)
{
    return Bytes(codec.writeBuffer(), codec.writeBuffer() + headerSize);
}

// Appends one data frame of a RESP or POST message; returns the bytes of the message it carried.
std::uint32_t appendDataFrame(Bytes& out, int type, std::uint32_t slotIndex, std::uint32_t reqId,
                              std::int32_t msgType, std::int32_t result, const Bytes& data, std::uint32_t offs,
                              std::uint32_t frameSize)
{
    mc::FrameCodec codec;
    // Only the frame at offset 0 uses the message's own type and carries its total size, type and
    // request id; every later frame is DATA, which carries only the slot.
    int t = offs == 0 ? type : DATA;
    std::uint32_t h = mc::FrameCodec::headerSize(t);
    // The payload is limited to what fits in the frame after its header. A message of 0 bytes
    // gives n = 0 and a frame that is just a header.
    std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(data.size()) - offs, frameSize - h);
    codec.encodePrefix(h + n, t);
    if (t == RESP)
        codec.encodeResp(static_cast<std::uint32_t>(data.size()), msgType, reqId, result, slotIndex);
    else if (t == POST)
        codec.encodePost(static_cast<std::uint32_t>(data.size()), msgType, slotIndex);
    else
        codec.encodeData(slotIndex);
    Bytes hdr = header(codec, h);
    out.insert(out.end(), hdr.begin(), hdr.end());
    out.insert(out.end(), data.begin() + offs, data.begin() + offs + n);
    return n;
}

Bytes messageFrames(int type, std::uint32_t slotIndex, std::uint32_t reqId, std::int32_t msgType,
                    std::int32_t result, const Bytes& data, std::uint32_t frameSize)
{
    Bytes out;
    std::uint32_t offs = 0;
    // do/while makes even an empty message produce exactly one frame; each pass advances offs by
    // the payload that frame carried.
    do {
        offs += appendDataFrame(out, type, slotIndex, reqId, msgType, result, data, offs, frameSize);
    } while (offs < data.size());
    return out;
}

void sendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the peer is gone; the test sees it on its side
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes a gather list completely (partial writes continue where they stopped).
bool writeAll(int fd, std::vector<iovec>& iov)
{
    std::size_t i = 0;
    while (i < iov.size()) {
        msghdr msg{};
        msg.msg_iov = &iov[i];
        // One sendmsg call takes at most IOV_MAX entries; the loop sends the rest on later passes.
        msg.msg_iovlen = std::min<std::size_t>(iov.size() - i, IOV_MAX);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        std::size_t left = static_cast<std::size_t>(n);
        // Skips the entries the kernel took completely, then moves the first partly sent entry
        // forward by the bytes already gone. This changes the caller's vector.
        while (i < iov.size() && left >= iov[i].iov_len) {
            left -= iov[i].iov_len;
            ++i;
        }
        if (left > 0) {
            iov[i].iov_base = static_cast<std::uint8_t*>(iov[i].iov_base) + left;
            iov[i].iov_len -= left;
        }
    }
    return true;
}

bool readExact(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        // A return of 0 is end of stream, so a connection closed in the middle of a read reports
        // failure.
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Buffered reads of one connection: frames are taken from large reads, not a syscall per piece.
class Reader {
public:
    // The buffer is 256 KiB. pos_ to end_ is the part received but not yet handed out.
    explicit Reader(int fd) : fd_(fd), buf_(256 * 1024) {}

    // Runs whenever everything read so far has been taken, before the next read from the socket.
    std::function<void()> beforeRead;

    bool read(void* data, std::size_t size)
    {
        auto* p = static_cast<std::uint8_t*>(data);
        while (size > 0) {
            // The buffer is refilled only when it is fully drained, and beforeRead always runs
            // first, so pending output is written before a read that might block.
            if (pos_ == end_) {
                if (beforeRead) beforeRead();
                // Large pieces go straight to their place once the buffer is drained.
                if (size >= buf_.size() / 2) return readExact(fd_, p, size);
                if (size >= kDirectRead) {
                    // A payload lands in place, and what follows it in the buffer, in one call.
                    iovec iov[2] = {{p, size}, {buf_.data(), buf_.size()}};
                    // readv fills the destination first and only then the buffer. If size is 10000
                    // and 12000 bytes arrive, the piece is complete and the 2000 bytes after it
                    // are buffered.
                    ssize_t n = ::readv(fd_, iov, 2);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return false;
                    const std::size_t got = static_cast<std::size_t>(n);
                    // A short read means the buffer was not touched, so pos_ == end_ still holds
                    // and the loop reads again for the remainder.
                    if (got < size) {
                        p += got;
                        size -= got;
                        continue;
                    }
                    pos_ = 0;
                    end_ = got - size;
                    return true;
                }
                ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                pos_ = 0;
                end_ = static_cast<std::size_t>(n);
            }
            std::size_t take = std::min(size, end_ - pos_);
            std::memcpy(p, buf_.data() + pos_, take);
            pos_ += take;
            p += take;
            size -= take;
        }
        return true;
    }

    // Passes over `size` bytes: what is buffered is dropped, the rest is read through the buffer.
    bool skip(std::size_t size)
    {
        while (size > 0) {
            if (pos_ == end_) {
                if (beforeRead) beforeRead();
                ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                pos_ = 0;
                end_ = static_cast<std::size_t>(n);
            }
            const std::size_t take = std::min(size, end_ - pos_);
            pos_ += take;
            size -= take;
        }
        return true;
    }

private:
    // Pieces from this size on are read straight into their place rather than copied from the buffer.
    static constexpr std::size_t kDirectRead = 4096;

    int fd_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

void setNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Decodes the header of a frame the client wrote (the codec's read buffer holds it).
void decodeHeader(mc::FrameCodec& codec, Frame& f)
{
    switch (f.type) {
    case HELLO:
        // The HELLO result is stored as helloValid so that handshake can reject a malformed
        // greeting.
        f.helloValid = codec.decodeHello(&f.hello.maxFrameSize, &f.hello.maxRecvMsgSize, &f.hello.sendSlots,
                                         &f.hello.recvSlots);
        break;
    case BYE: codec.decodeBye(&f.reason); break;
    case ACK: codec.decodeAck(&f.status, &f.slotIndex); break;
    case REQ: codec.decodeReq(&f.msgSize, &f.msgType, &f.reqId, &f.slotIndex); break;
    case POST: codec.decodePost(&f.msgSize, &f.msgType, &f.slotIndex); break;
    case DATA: codec.decodeData(&f.slotIndex); break;
    case RESP: {
        // Frame has nowhere to store the RESP result, so it is decoded into a local and dropped.
        std::int32_t result = 0;
        codec.decodeResp(&f.msgSize, &f.msgType, &f.reqId, &result, &f.slotIndex);
        break;
    }
    default: break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Frame encoders
// ---------------------------------------------------------------------------------------------------

Bytes helloFrame(const Hello& hello)
{
    mc::FrameCodec codec;
    // encodeHello returns the header size, which is also the whole frame length written into the
    // prefix.
    std::uint32_t h = codec.encodeHello(hello.maxFrameSize, hello.maxRecvMsgSize, hello.sendSlots, hello.recvSlots);
    codec.encodePrefix(h, HELLO);
    return header(codec, h);
}

Bytes byeFrame(std::uint32_t reason)
{
    mc::FrameCodec codec;
    std::uint32_t h = codec.encodeBye(reason);
    codec.encodePrefix(h, BYE);
    return header(codec, h);
}

Bytes pingFrame()
{
    mc::FrameCodec codec;
    // PING and PONG frames are just the 4-byte prefix, with no fields or payload.
    codec.encodePrefix(4, PING);
    return header(codec, 4);
}

Bytes pongFrame()
{
    mc::FrameCodec codec;
    codec.encodePrefix(4, PONG);
    return header(codec, 4);
}

Bytes ackFrame(std::uint32_t slotIndex, std::uint32_t status)
{
    mc::FrameCodec codec;
    std::uint32_t h = codec.encodeAck(status, slotIndex);
    codec.encodePrefix(h, ACK);
    return header(codec, h);
}

// Splits data into frames of at most frameSize bytes.
Bytes respFrames(std::uint32_t slotIndex, std::uint32_t reqId, std::int32_t msgType, std::int32_t result,
                 const Bytes& data, std::uint32_t frameSize)
{
    return messageFrames(RESP, slotIndex, reqId, msgType, result, data, frameSize);
}

Bytes postFrames(std::uint32_t slotIndex, std::int32_t msgType, const Bytes& data, std::uint32_t frameSize)
{
    return messageFrames(POST, slotIndex, 0, msgType, 0, data, frameSize);
}

Bytes rawFrame(int type, std::uint32_t frameSize, const std::vector<std::uint32_t>& fields, const Bytes& payload)
{
    Bytes out;
    auto put = [&out](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 24));
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    // The prefix is a big-endian word with the type in its top 4 bits and the size in the low 28,
    // so type 3 with size 12 gives 0x3000000C. Neither is checked, which lets a test send
    // malformed frames.
    put((frameSize & 0x0FFFFFFFu) | (static_cast<std::uint32_t>(type) << 28));
    for (std::uint32_t f : fields) put(f);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::string hex(const Bytes& bytes)
{
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Bytes are grouped in fours, one protocol word per group, for example "3000000c
        // 00000001".
        if (i > 0 && i % 4 == 0) s += ' ';
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        s += buf;
    }
    return s;
}

// ---------------------------------------------------------------------------------------------------
// EsSession
// ---------------------------------------------------------------------------------------------------

EsSession::EsSession(int fd) : fd_(fd)
{
    // The session's socket also sends its small frames at once.
    setNoDelay(fd_);
}

EsSession::~EsSession()
{
    close();
}

// A small receive buffer lets a test make the server's writes back up.
void EsSession::setReceiveBuffer(int bytes)
{
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Adds whatever arrives to both buf_, which frames are taken from, and received_, a log of every
// byte that is never cleared. It stops when buf_ holds n bytes. On a timeout or end of stream it
// returns false and keeps the partial data. End of stream sets eof_, and eof_ stays set.
bool EsSession::fill(std::size_t n, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buf_.size() < n) {
        if (eof_ || fd_ < 0) return false;
        auto left = msLeft(deadline);
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        std::uint8_t tmp[65536];
        ssize_t got = ::recv(fd_, tmp, sizeof tmp, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        buf_.insert(buf_.end(), tmp, tmp + got);
        received_.insert(received_.end(), tmp, tmp + got);
    }
    return true;
}

bool EsSession::readFrame(Frame& frame, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] { return static_cast<int>(std::max<long long>(0, msLeft(deadline))); };
    // The 4-byte prefix is copied out but left in buf_, so a timeout here consumes nothing.
    if (!fill(4, left())) return false;
    mc::FrameCodec codec;
    std::memcpy(codec.readBuffer(), buf_.data(), 4);
    std::uint32_t size = 0;
    int type = 0;
    codec.decodePrefix(&size, &type);
    // A declared size below 4 is raised to 4, so a corrupt prefix still uses up its own bytes and
    // the next call moves on.
    if (size < 4) size = 4;
    if (!fill(size, left())) return false;
    Frame f;
    f.type = type;
    f.size = size;
    f.bytes.assign(buf_.begin(), buf_.begin() + size);
    buf_.erase(buf_.begin(), buf_.begin() + size);
    // For an unknown type, only bytes is filled and the frame is still returned. A known type too
    // short for its header gets no fields decoded and whatever follows the truncated header as its
    // payload.
    if (mc::FrameCodec::isValidFrameType(static_cast<unsigned>(type))) {
        std::uint32_t h = std::min(mc::FrameCodec::headerSize(type), size);
        std::memcpy(codec.readBuffer(), f.bytes.data(), h);
        if (h == mc::FrameCodec::headerSize(type)) decodeHeader(codec, f);
        f.payload.assign(f.bytes.begin() + h, f.bytes.end());
    }
    // Every frame read is also kept in frames_, including those readFrameOfType passes over.
    frames_.push_back(f);
    frame = std::move(f);
    return true;
}

bool EsSession::readFrameOfType(int type, Frame& frame, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = msLeft(deadline);
        if (left <= 0) return false;
        // Frames of other types are consumed and dropped here. Every wait shares one deadline.
        if (!readFrame(frame, static_cast<int>(left))) return false;
        if (frame.type == type) return true;
    }
}

bool EsSession::waitClosed(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!eof_) {
        auto left = msLeft(deadline);
        if (left <= 0) return false;
        // Asks for one byte more than is buffered, so each pass reads any new data. Data that
        // arrives while waiting builds up in buf_.
        fill(buf_.size() + 1, static_cast<int>(left));
    }
    return true;
}

bool EsSession::expectSilence(int ms)
{
    // Bytes already buffered count as activity, so the check fails at once.
    if (!buf_.empty()) return false;  // already received, not yet read as a frame
    std::size_t before = received_.size();
    fill(buf_.size() + 1, ms);
    // True only when nothing at all arrived within ms and the peer has not closed.
    return received_.size() == before && !eof_;
}

bool EsSession::handshake(const Hello& hello, int timeoutMs)
{
    Frame f;
    // The peer must speak first. This side sends its HELLO only after a valid HELLO frame arrives.
    if (!readFrame(f, timeoutMs) || f.type != HELLO || !f.helloValid) return false;
    sendHello(hello);
    return true;
}

void EsSession::send(const Bytes& bytes)
{
    if (fd_ >= 0) sendAll(fd_, bytes.data(), bytes.size());
}

void EsSession::close(bool reset)
{
    if (fd_ < 0) return;
    if (reset) {
        // Lingering with a zero timeout makes close send a reset instead of a normal FIN.
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd_);
    fd_ = -1;
}

// ---------------------------------------------------------------------------------------------------
// EsListener
// ---------------------------------------------------------------------------------------------------

EsListener::EsListener(int backlog, std::uint16_t port)
{
    // Binds only to 127.0.0.1. Port 0 lets the system choose, and getsockname reads back the port
    // it chose.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

EsListener::~EsListener()
{
    close();
}

void EsListener::close()
{
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

std::unique_ptr<EsSession> EsListener::accept(int timeoutMs)
{
    if (fd_ < 0) return nullptr;
    // A negative timeout blocks in accept4 until a client arrives. Otherwise the call returns null
    // once the poll runs out of time.
    if (timeoutMs >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return nullptr;
    }
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<EsSession>(new EsSession(fd));
}

// ---------------------------------------------------------------------------------------------------
// EsRefusingPort
// ---------------------------------------------------------------------------------------------------

EsRefusingPort::EsRefusingPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The socket is bound but never listens, so the port stays reserved while connection attempts
    // to it are refused.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind failed");
    }
    port_ = ntohs(addr.sin_port);
}

EsRefusingPort::~EsRefusingPort()
{
    ::close(fd_);
}

// ---------------------------------------------------------------------------------------------------
// EsServer
// ---------------------------------------------------------------------------------------------------

struct EsServer::Conn {
    int fd = -1;
    std::uint64_t number = 0;  // 1 for the first accepted connection, and so on
    // Guards every field below, which the serving thread and the push, sayBye and drop calls all
    // touch.
    std::mutex writeMutex;
    std::uint32_t frameSize = 256;
    // Stays empty until the handshake has fixed the slot count. sendMessage, sayBye and
    // connectedCount take an empty list to mean the connection is not ready.
    std::vector<bool> slotBusy;  // the server's sender slots
    struct Out {
        int type;
        std::uint32_t reqId;
        std::int32_t msgType;
        std::int32_t result;
        Bytes data;
    };
    std::deque<Out> waiting;  // messages waiting for a free sender slot
    Bytes out;                // frames gathered for the next write
    bool closed = false;
};

EsServer::EsServer(const Hello& hello, std::uint16_t port) : hello_(hello), listener_(64, port)
{
    // The accept thread starts right away, so handlers and answers set after construction may come
    // after the first connection.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

EsServer::~EsServer()
{
    // The accept loop checks stop_ at most every 200 ms. Serving threads are joined only after
    // their sockets are shut down, because shutdown is what makes their blocking reads return.
    // Descriptors are closed only after the join, so no thread uses a number the system has handed
    // out again.
    stop_ = true;
    if (acceptThread_.joinable()) acceptThread_.join();
    listener_.close();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (auto& c : conns_) ::close(c->fd);
}

void EsServer::answer(std::int32_t reqType, std::int32_t respType, const Bytes& data, std::int32_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Registers a fixed reply by request type. decide consults it only when no handler answered,
    // and before echo.
    answers_[reqType] = Reply{respType, result, data};
}

void EsServer::setEcho(bool echo)
{
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = echo;
}

void EsServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void EsServer::setAckStatus(std::int32_t msgType, std::uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A nonzero status goes into the ACK and suppresses the response to requests of that type.
    ackStatus_[msgType] = status;
}

void EsServer::setRecording(bool record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Recording decides both whether requests and posts are stored, and whether post bodies are
    // read into memory at all.
    recording_ = record;
}

void EsServer::setReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replyDelayMs_ = ms;
}

int EsServer::connectedCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& c : conns_) {
        std::lock_guard<std::mutex> wl(c->writeMutex);
        // Counts connections that have finished the handshake and are not closed.
        if (!c->closed && !c->slotBusy.empty()) ++n;
    }
    return n;
}

bool EsServer::waitHandshakes(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return handshakes_ >= n; });
}

std::vector<EsServer::Request> EsServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<EsServer::Request> EsServer::posts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
}

bool EsServer::waitRequests(std::size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requestCount_ >= n; });
}

bool EsServer::waitPosts(std::size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return postCount_ >= n; });
}

void EsServer::push(std::int32_t msgType, const Bytes& data)
{
    // Works on a snapshot of the connection list, so mutex_ is not held while writing to sockets.
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        conns = conns_;
    }
    // Connections still in the handshake are skipped, and the POST goes out at once.
    for (auto& c : conns) sendMessage(c, POST, 0, msgType, 0, data, nullptr, true);
}

void EsServer::sayBye(std::uint32_t reason)
{
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        conns = conns_;
    }
    Bytes bye = byeFrame(reason);
    for (auto& c : conns) {
        std::lock_guard<std::mutex> wl(c->writeMutex);
        // The BYE is sent, but the connection stays open.
        if (c->closed || c->slotBusy.empty()) continue;
        c->out.insert(c->out.end(), bye.begin(), bye.end());
        flushLocked(*c);
    }
}

void EsServer::acceptLoop()
{
    while (!stop_) {
        std::unique_ptr<EsSession> s = listener_.accept(200);
        if (!s) continue;
        // Take the descriptor over from the session object.
        auto conn = std::make_shared<Conn>();
        // Duplicating the descriptor lets the session close its own copy without ending the
        // connection.
        conn->fd = ::dup(s->fd_);
        s->close();
        setNoDelay(conn->fd);
        std::lock_guard<std::mutex> lock(mutex_);
        // stop_ is checked again under mutex_ so the destructor cannot miss a connection accepted
        // while it was stopping.
        if (stop_) {
            ::close(conn->fd);
            break;
        }
        conn->number = ++connections_;
        conns_.push_back(conn);
        threads_.emplace_back([this, conn] { serve(conn); });
    }
}

bool EsServer::decide(Request& request, Reply& reply)
{
    // The handler is copied and called without mutex_ held. It may block and may call the server's
    // setters, which take that lock themselves.
    Handler handler;
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = handler_;
        delay = replyDelayMs_;
    }
    // The handler comes first, then the reply table, then echo. With none of them the request gets
    // only its ACK.
    bool answered = handler && handler(request, reply);
    if (!answered) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = answers_.find(request.msgType);
        if (it != answers_.end()) {
            reply = it->second;
            answered = true;
        } else if (echo_) {
            reply.msgType = request.msgType;
            reply.result = 0;
            reply.data = std::move(request.data);  // the request is not looked at after its answer
            answered = true;
        }
    }
    // The delay applies only when an answer will be sent, and it runs on the connection's serving
    // thread, holding up its later frames.
    if (answered && delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return answered;
}

namespace {

// Messages up to this size are copied into the connection's gathered output; larger ones leave at
// once, in one gather list after what was gathered before them, their payload in place.
const std::size_t GATHER_LIMIT = 16 * 1024;

// Adds one message as its first frame and DATA frames to the output, or writes it with the output.
void writeFrames(int fd, Bytes& out, std::uint32_t frameSize, std::uint32_t slot, int type, std::uint32_t reqId,
                 std::int32_t msgType, std::int32_t result, const Bytes& data)
{
    // At most 16 KiB is copied into the batch. Larger messages are written right away, after the
    // batch.
    if (data.size() <= GATHER_LIMIT) {
        std::uint32_t offs = 0;
        do {
            offs += appendDataFrame(out, type, slot, reqId, msgType, result, data, offs, frameSize);
        } while (offs < data.size());
        return;
    }
    std::uint32_t frames = 1;
    std::uint32_t first = frameSize - mc::FrameCodec::headerSize(type);
    if (data.size() > first)
        frames += static_cast<std::uint32_t>((data.size() - first + frameSize - 9) / (frameSize - 8));
    // Each frame's header gets its own MAX_HEADER_SIZE slot, which must stay alive until writeAll
    // returns because the gather list points into it.
    std::vector<std::uint8_t> headers(frames * mc::FrameCodec::MAX_HEADER_SIZE);
    std::vector<iovec> iov;
    iov.reserve(frames * 2 + 1);
    if (!out.empty()) iov.push_back(iovec{out.data(), out.size()});
    std::uint32_t offs = 0;
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    for (std::uint32_t i = 0; i < frames; ++i) {
        mc::FrameCodec codec;
        int t = i == 0 ? type : DATA;
        std::uint32_t h = mc::FrameCodec::headerSize(t);
        std::uint32_t n = std::min(size - offs, frameSize - h);
        codec.encodePrefix(h + n, t);
        if (t == RESP)
            codec.encodeResp(size, msgType, reqId, result, slot);
        else if (t == POST)
            codec.encodePost(size, msgType, slot);
        else
            codec.encodeData(slot);
        std::uint8_t* hp = headers.data() + i * mc::FrameCodec::MAX_HEADER_SIZE;
        std::memcpy(hp, codec.writeBuffer(), h);
        iov.push_back(iovec{hp, h});
        // Payload entries point into data itself; nothing is copied.
        if (n > 0) iov.push_back(iovec{const_cast<std::uint8_t*>(data.data()) + offs, n});
        offs += n;
    }
    // The batch is written at the head of the gather list, so earlier frames go out first, and
    // then it is cleared.
    writeAll(fd, iov);
    out.clear();
}

}  // namespace

void EsServer::sendMessage(const std::shared_ptr<Conn>& conn, int type, std::uint32_t reqId, std::int32_t msgType,
                           std::int32_t result, Bytes data, const Bytes* before, bool flush)
{
    std::lock_guard<std::mutex> wl(conn->writeMutex);
    // The message is dropped for a closed connection or one without slots.
    if (conn->closed || conn->slotBusy.empty()) return;
    // Any before bytes, which serve uses for the ACK, go into the batch ahead of the message so
    // the ACK reaches the client first.
    if (before) conn->out.insert(conn->out.end(), before->begin(), before->end());
    // Through the queue, so that messages leave in the order they were given.
    conn->waiting.push_back(Conn::Out{type, reqId, msgType, result, std::move(data)});
    sendWaiting(*conn);
    if (flush) flushLocked(*conn);
}

void EsServer::sendWaiting(Conn& conn)
{
    while (!conn.closed && !conn.waiting.empty()) {
        // Takes the lowest free slot and marks it busy until the client ACKs that slot. With no
        // slot free, messages wait until serve handles an ACK.
        auto free = std::find(conn.slotBusy.begin(), conn.slotBusy.end(), false);
        if (free == conn.slotBusy.end()) break;
        const Conn::Out out = std::move(conn.waiting.front());
        conn.waiting.pop_front();
        *free = true;
        std::uint32_t slot = static_cast<std::uint32_t>(free - conn.slotBusy.begin());
        writeFrames(conn.fd, conn.out, conn.frameSize, slot, out.type, out.reqId, out.msgType, out.result, out.data);
    }
}

void EsServer::flushLocked(Conn& conn)
{
    // The caller must hold writeMutex. On a closed connection the batch is thrown away, not
    // written.
    if (!conn.closed && !conn.out.empty()) sendAll(conn.fd, conn.out.data(), conn.out.size());
    conn.out.clear();
}

void EsServer::flush(Conn& conn)
{
    std::lock_guard<std::mutex> wl(conn.writeMutex);
    flushLocked(conn);
}

void EsServer::dropConnections()
{
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        conns = conns_;
    }
    for (auto& c : conns) {
        std::lock_guard<std::mutex> wl(c->writeMutex);
        if (c->closed) continue;
        // The serving thread's next read fails and it ends. The descriptor is closed only by the
        // destructor.
        c->closed = true;
        ::shutdown(c->fd, SHUT_RDWR);
    }
}


void EsServer::serve(const std::shared_ptr<Conn>& conn)
{
    struct Assembly {
        int type = 0;
        std::int32_t msgType = 0;
        std::uint32_t reqId = 0;
        Bytes data;
        std::uint32_t size = 0;  // the announced message size
        std::uint32_t offs = 0;
        bool active = false;
        // keep is false for a post while not recording; its payload is skipped and only counted.
        bool keep = true;  // its bytes are kept: a request (echoed), or a post while recording
    };
    // Keyed by the client's slot index, so messages sent on different slots can be rebuilt at the
    // same time.
    std::map<std::uint32_t, Assembly> slots;
    // Buffers of messages handled and not kept, for the next ones.
    std::vector<Bytes> spare;
    const std::size_t kSpareBuffers = 256;
    mc::FrameCodec codec;
    const int fd = conn->fd;
    Reader in(fd);
    // What the frames read so far call for leaves in one write, once the next read might wait.
    in.beforeRead = [&] { flush(*conn); };

    auto finish = [&] {
        std::lock_guard<std::mutex> wl(conn->writeMutex);
        conn->closed = true;
        ::shutdown(fd, SHUT_RDWR);
    };

    // Opening handshake.
    std::uint8_t* rb = codec.readBuffer();
    if (!in.read(rb, 4)) return finish();
    std::uint32_t size = 0;
    int type = 0;
    codec.decodePrefix(&size, &type);
    // The first frame must be a HELLO of exactly 28 bytes; anything else ends the connection
    // before any reply.
    if (type != HELLO || size != 28 || !in.read(rb + 4, 24)) return finish();
    Hello client;
    if (!codec.decodeHello(&client.maxFrameSize, &client.maxRecvMsgSize, &client.sendSlots, &client.recvSlots))
        return finish();
    {
        // The slots are set and the HELLO is written under writeMutex, so no message from another
        // thread can reach the client ahead of the HELLO.
        std::lock_guard<std::mutex> wl(conn->writeMutex);
        // Frames are limited to the smaller maximum of the two sides, and the server's slots to
        // the smaller of its sender slots and the client's receiver slots.
        conn->frameSize = std::min(hello_.maxFrameSize, client.maxFrameSize);
        conn->slotBusy.assign(std::min(hello_.sendSlots, client.recvSlots), false);
        Bytes h = helloFrame(hello_);
        sendAll(fd, h.data(), h.size());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++handshakes_;
    }
    cond_.notify_all();
    const std::uint32_t maxFrame = std::min(hello_.maxFrameSize, client.maxFrameSize);

    while (!stop_) {
        if (!in.read(rb, 4)) break;
        codec.decodePrefix(&size, &type);
        if (!mc::FrameCodec::isValidFrameType(static_cast<unsigned>(type))) break;
        std::uint32_t h = mc::FrameCodec::headerSize(type);
        // A frame larger than the agreed maximum, or shorter than its own header, ends the
        // connection.
        if (size < h || size > maxFrame) break;
        if (h > 4 && !in.read(rb + 4, h - 4)) break;
        std::uint32_t payload = size - h;
        if (type == PING) {
            std::lock_guard<std::mutex> wl(conn->writeMutex);
            Bytes p = pongFrame();
            // The PONG joins the batch and goes out with the next flush.
            conn->out.insert(conn->out.end(), p.begin(), p.end());
            continue;
        }
        if (type == BYE) {
            std::lock_guard<std::mutex> wl(conn->writeMutex);
            Bytes b = byeFrame(0);
            // A BYE from the client is answered with BYE reason 0, written at once, and the
            // connection ends.
            conn->out.insert(conn->out.end(), b.begin(), b.end());
            flushLocked(*conn);
            break;
        }
        if (type == ACK) {
            std::uint32_t status = 0, slot = 0;
            codec.decodeAck(&status, &slot);
            std::lock_guard<std::mutex> wl(conn->writeMutex);
            // An out-of-range slot is ignored. Freeing a slot lets the queued messages go out.
            if (slot < conn->slotBusy.size()) conn->slotBusy[slot] = false;
            sendWaiting(*conn);
            continue;
        }
        if (type != REQ && type != POST && type != DATA) continue;
        std::uint32_t slot = 0, msgSize = 0, reqId = 0;
        std::int32_t msgType = 0;
        if (type == REQ) codec.decodeReq(&msgSize, &msgType, &reqId, &slot);
        if (type == POST) codec.decodePost(&msgSize, &msgType, &slot);
        if (type == DATA) codec.decodeData(&slot);
        Assembly& a = slots[slot];
        if (type != DATA) {
            a.type = type;
            a.msgType = msgType;
            a.reqId = reqId;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                a.keep = type == REQ || recording_;
            }
            // A kept message reuses a spare buffer. resize zero-fills only bytes that grow past
            // its old size.
            if (a.keep && a.data.empty() && !spare.empty()) {
                a.data = std::move(spare.back());
                spare.pop_back();
            }
            a.data.resize(a.keep ? msgSize : 0);
            a.size = msgSize;
            a.offs = 0;
            a.active = true;
        }
        // A DATA frame for a slot with no message in progress, or a payload past the announced
        // size, ends the connection.
        if (!a.active || a.offs + payload > a.size) break;
        // A post nobody looks at is only counted, as the other transports' servers do.
        if (payload > 0 && !(a.keep ? in.read(a.data.data() + a.offs, payload) : in.skip(payload))) break;
        a.offs += payload;
        // A message announced as 0 bytes completes on its first frame.
        if (a.offs < a.size) continue;
        a.active = false;

        // Each request carries its connection's number, so tests can tell clients apart.
        Request request{a.msgType, a.reqId, std::move(a.data), conn->number};
        a.data = Bytes();
        std::uint32_t status = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = ackStatus_.find(request.msgType);
            if (it != ackStatus_.end()) status = it->second;
        }
        bool isRequest = a.type == REQ;
        int delay = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            delay = replyDelayMs_;
            // The counters grow for every message. requests_ and posts_ take a copy only while
            // recording.
            ++(isRequest ? requestCount_ : postCount_);
            if (recording_) (isRequest ? requests_ : posts_).push_back(request);
        }
        cond_.notify_all();
        const Bytes ack = ackFrame(slot, status);
        Reply reply;
        bool handled = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handled = static_cast<bool>(handler_);
        }
        // A handler may wait for what the client does with the answers before: they go out first.
        if (handled) flush(*conn);
        // Without a delay the answer goes out with the ACK.
        if (isRequest && status == 0 && delay == 0 && decide(request, reply)) {
            sendMessage(conn, RESP, request.reqId, reply.msgType, reply.result, std::move(reply.data), &ack);
            continue;
        }
        {
            std::lock_guard<std::mutex> wl(conn->writeMutex);
            conn->out.insert(conn->out.end(), ack.begin(), ack.end());
            // With a delay, the ACK goes out at once, and the response follows after decide has
            // slept.
            if (delay > 0) flushLocked(*conn);
        }
        if (isRequest && status == 0 && delay > 0 && decide(request, reply))
            sendMessage(conn, RESP, request.reqId, reply.msgType, reply.result, std::move(reply.data), nullptr, true);
        // The next message of the same size fills the same buffer (no fresh zero-filled one).
        if (!request.data.empty() && spare.size() < kSpareBuffers) spare.push_back(std::move(request.data));
    }
    // The connection is marked closed and shut down here; the destructor closes its descriptor.
    finish();
}

}  // namespace fakes
