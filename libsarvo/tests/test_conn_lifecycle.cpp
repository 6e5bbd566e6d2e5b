// Connections: states, opening, the HELLO handshake, keep-alive, closing and the lifecycle functions,
// against a scripted server on 127.0.0.1.
#include "conn_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <set>

namespace sarvotest {
namespace {

using fakes::Frame;
using fakes::Hello;
using ::testing::ElementsAre;
using ::testing::Pair;

// Short aliases for the state constants, so that the expected (new state, old state) pairs read
// compactly in the assertions below.
const int CLOSED = MC_CONN_STATE_CLOSED;
const int OPENING = MC_CONN_STATE_OPENING;
const int OPEN = MC_CONN_STATE_OPEN;
const int CLOSING = MC_CONN_STATE_CLOSING;

using Lifecycle = ConnTest;

// A refused connect still goes through the full state cycle. OPENING is reported on the caller's
// thread from mc_conn_open; the refusal and the later transitions come from one other thread, the
// I/O thread.
TEST_F(Lifecycle, RefusedConnectReportsRefusedThenClosesOnTheIoThread)
{
    fakes::EsRefusingPort refusing;
    const int port = refusing.port();
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", port));
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));

    auto ev = rec.events();
    // Exactly four events: the OPENING state, the REFUSED error, then the CLOSING and CLOSED
    // states.
    ASSERT_EQ(4u, ev.size());
    EXPECT_EQ(Event::STATE, ev[0].kind);
    EXPECT_EQ(OPENING, ev[0].a);
    EXPECT_EQ(std::this_thread::get_id(), ev[0].thread);
    EXPECT_EQ(Event::CONN_ERROR, ev[1].kind);
    EXPECT_EQ(MC_CONN_ERROR_REFUSED, ev[1].a);
    // Each pair is (new state, old state). Even a connection that never opened passes through
    // CLOSING on its way back to CLOSED.
    EXPECT_THAT(rec.states(), ElementsAre(Pair(OPENING, CLOSED), Pair(CLOSING, OPENING), Pair(CLOSED, CLOSING)));
    // Index 0 is skipped because OPENING is the one event delivered on the calling thread. Every
    // later event must share the thread of the error event.
    for (std::size_t i = 1; i < ev.size(); ++i) {
        EXPECT_NE(std::this_thread::get_id(), ev[i].thread);
        EXPECT_EQ(ev[1].thread, ev[i].thread);
    }
    EXPECT_TRUE(LogCapture::contains("Unable to connect: ", MC_LOG_LEVEL_ERROR));
    EXPECT_EQ(MC_CONN_STATE_CLOSED, mc_conn_get_state(conn));
}

TEST_F(Lifecycle, OpenThenAbortClosesWithoutError)
{
    // An abort that comes before the I/O thread has taken up the opening ends the session without
    // any connection error. Left to chance, the I/O thread often starts connecting first, and the
    // abort then rightly reports MC_CONN_ERROR_ABORTED. So another connection's OPEN callback holds
    // the I/O thread while this connection is opened and aborted.
    IoThreadHold* hold = holdIoThread();
    // Without the hold the abort could race the I/O thread's connect. The test's exact three-event
    // expectation would then fail intermittently.
    ASSERT_TRUE(hold);

    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", listener.port()));
    // The abort comes from the caller's thread while the I/O thread is still blocked. So CLOSING
    // is reported here, synchronously, as event 1.
    mc_conn_abort(conn);
    // Letting the I/O thread go only now guarantees it finds the connection already aborted. It
    // then only has to finish it with CLOSED.
    hold->release.set_value();
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    auto ev = rec.events();
    // Three events and no CONN_ERROR: an abort that beats the I/O thread is not treated as an
    // aborted session.
    ASSERT_EQ(3u, ev.size());
    EXPECT_THAT(rec.states(), ElementsAre(Pair(OPENING, CLOSED), Pair(CLOSING, OPENING), Pair(CLOSED, CLOSING)));
    EXPECT_EQ(std::this_thread::get_id(), ev[0].thread);
    EXPECT_EQ(std::this_thread::get_id(), ev[1].thread);
    EXPECT_NE(std::this_thread::get_id(), ev[2].thread);
    EXPECT_TRUE(rec.eventsOf(Event::CONN_ERROR).empty());
    EXPECT_FALSE(LogCapture::contains("Connection was aborted by client"));
}

TEST_F(Lifecycle, AbortOfAnOpenConnectionReportsAborted)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    mc_conn_abort(conn);
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    auto errors = rec.eventsOf(Event::CONN_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(MC_CONN_ERROR_ABORTED, errors[0].a);
    EXPECT_TRUE(LogCapture::contains("Connection was aborted by client", MC_LOG_LEVEL_WARN));
    // Unlike an abort during opening, aborting an open connection goes OPEN -> CLOSING -> CLOSED
    // and reports MC_CONN_ERROR_ABORTED once, with a warning in the log.
    EXPECT_THAT(rec.states(), ElementsAre(Pair(OPENING, CLOSED), Pair(OPEN, OPENING), Pair(CLOSING, OPEN),
                                          Pair(CLOSED, CLOSING)));
    // The server side must see its socket closed, so the abort really tears down the stream.
    EXPECT_TRUE(s->waitClosed(WAIT_MS));
}

TEST_F(Lifecycle, HandshakeWithDefaultsSendsTheExactHelloAndOpens)
{
    Recorder& rec = recorder();
    mc_conn_attr* attr = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_conn_attr_create(&attr));
    mc_conn* conn = nullptr;
    // The attribute object is destroyed right after creation. The connection must therefore not
    // depend on it after mc_conn_create returns.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_create(ctx, &conn, &rec.cb, attr));
    mc_conn_attr_destroy(attr);
    mc_conn_set_data(conn, &rec);

    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", listener.port()));
    auto s = listener.accept(WAIT_MS);
    ASSERT_TRUE(s);
    Frame hello;
    ASSERT_TRUE(s->readFrame(hello, WAIT_MS));
    // The client's HELLO with default attributes is compared byte for byte. Any change to the
    // defaults or the frame layout shows up here.
    EXPECT_EQ("0000001c 00000001 00004000 00000000 00000004 00000004 3b27c5e6", fakes::hex(hello.bytes));
    Hello server;
    // Only the server's maximum receive message size is changed from the fake's defaults, so its
    // effect can be traced to MC_CONN_INFO_MAX_MSG_SIZE below.
    server.maxRecvMsgSize = 5000;
    s->sendHello(server);
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_OPEN));
    // The OPEN transition that completes the handshake is reported from the I/O thread, not from
    // the caller.
    EXPECT_NE(std::this_thread::get_id(), rec.events().back().thread);

    mc_conn_info* info = nullptr;
    // mc_conn_info_create succeeds only once the connection is open (see WaitStateAndInfoRules).
    // Here it gives a snapshot of the host as passed, the resolved address, the port and the
    // negotiated limits.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_info_create(conn, &info));
    EXPECT_STREQ("127.0.0.1", mc_conn_info_get_str(info, MC_CONN_INFO_HOST));
    EXPECT_STREQ("127.0.0.1", mc_conn_info_get_str(info, MC_CONN_INFO_ADDRESS));
    EXPECT_EQ(listener.port(), mc_conn_info_get_int(info, MC_CONN_INFO_PORT));
    EXPECT_EQ(5000, mc_conn_info_get_int(info, MC_CONN_INFO_MAX_MSG_SIZE));
    mc_conn_info_destroy(info);
    // The negotiated settings are logged as one multi-line message. The frame size and slot counts
    // shown are the client's defaults, which this server's HELLO leaves in place.
    EXPECT_TRUE(LogCapture::contains("Server settings:\n\tMaximum message size: 5000\n\tMaximum frame size: "
                                     "16384\n\tSender slots: 4\n\tReceiver slots: 4"));

    // Destroying an open connection closes its socket, which the server side observes.
    mc_conn_destroy(conn);
    EXPECT_TRUE(s->waitClosed(WAIT_MS));
}

TEST_F(Lifecycle, HostNameIsResolvedBeforeConnecting)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    // A name rather than a numeric address must go through resolution first, and both steps are
    // logged.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "localhost", listener.port()));
    auto s = listener.accept(WAIT_MS);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->handshake(Hello(), WAIT_MS));
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_OPEN));
    EXPECT_TRUE(LogCapture::contains("Resolving host name: localhost"));
    EXPECT_TRUE(LogCapture::contains("Resolved address: "));
}

// The descriptors this process has open.
std::set<int> openDescriptors()
{
    // An empty set is returned if /proc is not available, so the caller then sees no new
    // descriptors.
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    // Skips the "." and ".." entries. Every other entry name is a descriptor number.
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
    // The directory stream holds its own descriptor while it is being read, and it must not count
    // as one of the process's.
    fds.erase(dirfd(dir));
    closedir(dir);
    return fds;
}

std::string describeDescriptor(int fd)
{
    char target[256] = {};
    // One byte of the buffer is kept back, and the length readlink returns is used rather than a
    // terminator, since readlink does not terminate the string.
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    // A failed or empty readlink shows "?" so the failure message still names the descriptor.
    return std::to_string(fd) + " -> " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?");
}

// Whatever a context and its connections open (the I/O thread's descriptors, the socket of every
// address tried, the resolver's) is closed on exec: a program the caller starts holds none of it.
TEST_F(Lifecycle, EveryDescriptorOfAContextAndItsConnectionsIsClosedOnExec)
{
    // Descriptors already open before the context exists (gtest's, the fixture's) are excluded
    // from the check.
    const std::set<int> before = openDescriptors();
    mc_ctx* own = nullptr;
    // A separate context is created so that its I/O thread's descriptors appear only after the
    // snapshot above.
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&own, nullptr));
    std::vector<std::unique_ptr<fakes::EsSession>> sessions;
    std::vector<mc_conn*> conns;
    // The destructor runs even when an ASSERT returns early from the test, so connections and the
    // context are always released. Connections are destroyed before the context that owns them.
    struct Cleanup {
        std::vector<mc_conn*>& conns;
        mc_ctx* ctx;
        ~Cleanup()
        {
            for (mc_conn* conn : conns) mc_conn_destroy(conn);
            mc_ctx_destroy(ctx);
        }
    } cleanup{conns, own};
    // An address, and a name that is resolved first.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Recorder& rec = recorder();
        mc_conn* conn = nullptr;
        ASSERT_EQ(MC_RESULT_OK, mc_conn_create(own, &conn, &rec.cb, nullptr));
        mc_conn_set_data(conn, &rec);
        conns.push_back(conn);
        ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, host, listener.port()));
        // The sessions are kept alive so the client sockets stay connected while descriptors are
        // inspected.
        sessions.push_back(listener.accept(WAIT_MS));
        ASSERT_TRUE(sessions.back());
        ASSERT_TRUE(sessions.back()->handshake(Hello(), WAIT_MS));
        ASSERT_TRUE(rec.waitState(MC_CONN_STATE_OPEN));
    }

    int clientSockets = 0;
    for (int fd : openDescriptors()) {
        // Only descriptors created since the snapshot are checked. That includes any the fake
        // server's accepted sockets use.
        if (before.count(fd)) continue;
        // F_GETFD returning -1 (a descriptor closed between listing and check) also fails the
        // expectation.
        const int flags = fcntl(fd, F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0) << describeDescriptor(fd) << " is inherited by exec";
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // A descriptor whose peer is the listener's port is a client socket of one of the two
        // connections. Accepted server-side sockets have the listener's port as their local end,
        // not their peer.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == listener.port())
            ++clientSockets;
    }
    // Exactly one client socket per connection: no extra sockets from other addresses tried are
    // left open.
    EXPECT_EQ(2, clientSockets);
}

// The negotiated frame size and slot counts show in how a message is cut and which slots it uses.
TEST_F(Lifecycle, NegotiatesFrameSizeAndSlotsWithTheServer)
{
    // The server's advertised frame size and slot counts, and what the client should end up using.
    struct Case {
        std::uint32_t serverFrame, serverSend, serverRecv;
        std::uint32_t frame, sendSlots;
    };
    // From these rows the frame size is the smaller of the server's and 16384, and the send slots
    // the smaller of the server's receiver slots and 4. For example, the second row (1000000, 8,
    // 2) gives 16384 and 2.
    const Case cases[] = {
        {256, 4, 4, 256, 4},
        {1000000, 8, 2, 16384, 2},
        {4294967295u, 4294967295u, 4294967295u, 16384, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverFrame);
        Recorder& rec = recorder();
        mc_conn* conn = makeConn(rec);
        Hello h;
        h.maxFrameSize = c.serverFrame;
        h.sendSlots = c.serverSend;
        h.recvSlots = c.serverRecv;
        auto s = open(conn, rec, h);
        ASSERT_TRUE(s);
        // One post larger than a frame per possible slot, plus one more than there are slots.
        const std::size_t size = 20000;
        // Five posts of 20000 bytes each. Each is longer than any case's frame size, so it must be
        // split across frames, and five exceeds the slot count of every case.
        for (int i = 0; i < 5; ++i) {
            mc_msg* m = message(pattern(size, i));
            ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, m, 7, i));
            mc_msg_destroy(m);
        }
        // Read every frame until each slot in use has finished its message (no ACKs yet).
        std::map<std::uint32_t, std::size_t> bytesBySlot;
        std::size_t total = 0;
        // With no ACKs the client can only fill its send slots. For 2 slots that is 2 * 20000 =
        // 40000 bytes before it must stop.
        const std::size_t expectedTotal = std::min<std::size_t>(5, c.sendSlots) * size;
        while (total < expectedTotal) {
            Frame f;
            ASSERT_TRUE(s->readFrame(f, WAIT_MS));
            ASSERT_TRUE(f.type == fakes::POST || f.type == fakes::DATA) << f.type;
            // No frame, header included, may exceed the negotiated size.
            EXPECT_LE(f.size, c.frame);
            bytesBySlot[f.slotIndex] += f.payload.size();
            total += f.payload.size();
        }
        // Each send slot is used exactly once, with slot indexes below the slot count.
        EXPECT_EQ(c.sendSlots, bytesBySlot.size());
        for (auto& b : bytesBySlot) {
            EXPECT_LT(b.first, c.sendSlots);
            // Each used slot carries one whole message, so its payload bytes add up to the post
            // size.
            EXPECT_EQ(size, b.second);
        }
        // Every frame but a message's last is exactly the frame size.
        EXPECT_EQ(c.frame, s->frames()[1].size);
        // Further posts wait for free slots, so nothing more arrives until an ACK is sent.
        EXPECT_TRUE(s->expectSilence(100));
        destroy(conn);
    }
}

// One bad server behaviour: a trace name, the frames the fake server plays after reading the
// client's HELLO, and the text expected after "Protocol error: " in the log.
struct Violation {
    const char* name;
    std::function<void(fakes::EsSession&)> play;
    const char* text;
};

// Each bad server frame ends the session with its protocol error, logged with its text.
TEST_F(Lifecycle, HandshakeViolationsAreProtocolErrors)
{
    // A HELLO frame of the normal 28-byte size whose fields are given raw, so values the Hello
    // helper would not produce can be sent.
    auto helloWith = [](std::vector<std::uint32_t> fields) { return fakes::rawFrame(fakes::HELLO, 28, fields); };
    Hello tiny;
    tiny.maxFrameSize = 255;
    Hello noRecv;
    noRecv.recvSlots = 0;
    Hello noSend;
    noSend.sendSlots = 0;
    std::vector<Violation> cases = {
        {"ping before hello", [](fakes::EsSession& s) { s.sendPing(); }, "Unexpected frame (PING)"},
        {"ack before hello", [](fakes::EsSession& s) { s.sendAck(0); }, "Unexpected frame (ACK)"},
        {"post before hello", [](fakes::EsSession& s) { s.sendPost(0, 1, Bytes(3)); }, "Unexpected frame (POST)"},
        {"type 12", [](fakes::EsSession& s) { s.send(fakes::rawFrame(12, 4, {})); },
         "Unsupported frame type (12)"},
        {"frame over 256 before hello",
         [](fakes::EsSession& s) { s.send(fakes::rawFrame(fakes::BYE, 257, {0}, Bytes(249))); },
         "Too large frame"},
        {"short frame", [](fakes::EsSession& s) { s.send(fakes::rawFrame(fakes::HELLO, 20, {1, 2, 3, 4})); },
         "Invalid frame size"},
        {"hello with payload",
         [](fakes::EsSession& s) {
             // The HELLO is rebuilt with a declared size of 32. It keeps the original bytes after
             // the first word and appends four zero bytes, so everything but the size and the
             // extra payload is valid.
             Bytes h = fakes::helloFrame(Hello());
             Bytes f = fakes::rawFrame(fakes::HELLO, 32, {});
             f.insert(f.end(), h.begin() + 4, h.end());
             f.insert(f.end(), {0, 0, 0, 0});
             s.send(f);
         },
         "Unexpected payload data"},
        {"version 2", [&](fakes::EsSession& s) { s.send(helloWith({2, 16384, 0, 4, 4, 0})); },
         "Invalid handshake response"},
        {"bad checksum",
         [](fakes::EsSession& s) {
             Bytes h = fakes::helloFrame(Hello());
             // Flipping the lowest bit of the last byte of the 28-byte HELLO corrupts its checksum
             // while leaving the rest intact.
             h[27] ^= 1;
             s.send(h);
         },
         "Invalid handshake response"},
        {"frame size 255", [&](fakes::EsSession& s) { s.sendHello(tiny); },
         "Server doesn't accept minimal required frame size"},
        {"no receiver slots", [&](fakes::EsSession& s) { s.sendHello(noRecv); },
         "Invalid number of sender or receiver slots"},
        {"no sender slots", [&](fakes::EsSession& s) { s.sendHello(noSend); },
         "Invalid number of sender or receiver slots"},
        {"second hello",
         [](fakes::EsSession& s) {
             // The first HELLO opens the connection. The second is a protocol error, because HELLO
             // is valid only during the opening handshake.
             s.sendHello();
             s.sendHello();
         },
         "Unexpected frame (HELLO)"},
        {"pong without ping",
         [](fakes::EsSession& s) {
             s.sendHello();
             s.sendPong();
         },
         "Unexpected frame (PONG)"},
        {"data after bye",
         [](fakes::EsSession& s) {
             // After the server's BYE any further frame, here a PING, violates the closing
             // handshake.
             s.sendHello();
             s.sendBye(0);
             s.sendPing();
         },
         "Received data after closing handshake"},
    };
    for (const Violation& v : cases) {
        SCOPED_TRACE(v.name);
        // The log capture is installed anew for each case, so the expected text must come from
        // this case and not from an earlier one.
        LogCapture::install();
        Recorder& rec = recorder();
        mc_conn* conn = makeConn(rec);
        // connect only accepts the socket without answering, which leaves the connection waiting
        // for the server's HELLO.
        auto s = connect(conn);
        ASSERT_TRUE(s);
        Frame hello;
        ASSERT_TRUE(s->readFrame(hello, WAIT_MS));
        v.play(*s);
        ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
        auto errors = rec.eventsOf(Event::CONN_ERROR);
        ASSERT_FALSE(errors.empty());
        // The last error is checked, since a case can report more than one.
        EXPECT_EQ(MC_CONN_ERROR_PROTOCOL, errors.back().a);
        EXPECT_TRUE(LogCapture::contains(std::string("Protocol error: ") + v.text, MC_LOG_LEVEL_ERROR));
        EXPECT_TRUE(s->waitClosed(WAIT_MS));
        destroy(conn);
    }
}

TEST_F(Lifecycle, OpeningHandshakeTimesOutWhenTheServerWithholdsHello)
{
    Recorder& rec = recorder();
    // Without a HELLO from the server, the control timeout of 300 ms bounds the opening handshake.
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_CTRL_TIMEOUT, 300}});
    auto s = connect(conn);
    ASSERT_TRUE(s);
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    ASSERT_EQ(1u, rec.eventsOf(Event::CONN_ERROR).size());
    EXPECT_EQ(MC_CONN_ERROR_TIMEOUT, rec.eventsOf(Event::CONN_ERROR)[0].a);
    EXPECT_TRUE(LogCapture::contains("Opening handshake has timed out", MC_LOG_LEVEL_ERROR));
}

// A listener whose accept queue is full lets new connection attempts hang.
TEST_F(Lifecycle, ConnectionAttemptTimesOut)
{
    // The constructor argument is taken to be the listen backlog, so the four non-blocking
    // connects below can fill the accept queue. Further attempts then hang rather than being
    // refused.
    fakes::EsListener full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(full.port());
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    Recorder& rec = recorder();
    // The connect timeout is shorter than the control timeout, so a hanging attempt should end by
    // the 300 ms timer.
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_CONN_TIMEOUT, 300}, {MC_CONN_ATTR_CTRL_TIMEOUT, 1000}});
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", full.port()));
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    // The fillers are closed only after the connection has ended, so the queue stays full
    // throughout the attempt.
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(1u, rec.eventsOf(Event::CONN_ERROR).size());
    EXPECT_EQ(MC_CONN_ERROR_TIMEOUT, rec.eventsOf(Event::CONN_ERROR)[0].a);
    // Either the attempt hung (our timer) or the handshake found no server.
    EXPECT_TRUE(LogCapture::contains("Connection attempt has timed out", MC_LOG_LEVEL_ERROR) ||
                LogCapture::contains("Opening handshake has timed out", MC_LOG_LEVEL_ERROR));
}

TEST_F(Lifecycle, ClientCloseSendsByeAndClosesWhenTheServerEndsTheStream)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    mc_conn_close(conn);
    // mc_conn_close moves to CLOSING synchronously, before the BYE reaches the server.
    EXPECT_EQ(MC_CONN_STATE_CLOSING, mc_conn_get_state(conn));
    Frame bye;
    ASSERT_TRUE(s->readFrame(bye, WAIT_MS));
    // A client-initiated close sends a BYE with the same bytes as the answer to a server shutdown
    // BYE (reason 0 in ServerByeIsReportedAndAnsweredWithItsReason).
    EXPECT_EQ("10000008 00000000", fakes::hex(bye.bytes));
    ASSERT_NO_FATAL_FAILURE(answerClientBye(*s, rec));
    EXPECT_THAT(rec.states(), ElementsAre(Pair(OPENING, CLOSED), Pair(OPEN, OPENING), Pair(CLOSING, OPEN),
                                          Pair(CLOSED, CLOSING)));
    auto ev = rec.eventsOf(Event::STATE);
    // CLOSING is reported on the caller's thread; CLOSED arrives later from the I/O thread.
    EXPECT_EQ(std::this_thread::get_id(), ev[2].thread);
    EXPECT_NE(std::this_thread::get_id(), ev[3].thread);
    EXPECT_TRUE(LogCapture::contains("Initiate closing handshake"));
    // Closing again does nothing.
    mc_conn_close(conn);
    mc_conn_abort(conn);
    EXPECT_EQ(4u, rec.states().size());
}

TEST_F(Lifecycle, ClosingHandshakeTimesOutWhenTheServerKeepsTheStream)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_CTRL_TIMEOUT, 1000}});
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    mc_conn_close(conn);
    Frame bye;
    ASSERT_TRUE(s->readFrame(bye, WAIT_MS));
    // The server answers the BYE but never closes its end. The 1000 ms control timeout must then
    // end the session with MC_CONN_ERROR_TIMEOUT.
    s->sendBye(0);  // answered, but the stream stays open
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    ASSERT_EQ(1u, rec.eventsOf(Event::CONN_ERROR).size());
    EXPECT_EQ(MC_CONN_ERROR_TIMEOUT, rec.eventsOf(Event::CONN_ERROR)[0].a);
    EXPECT_TRUE(LogCapture::contains("Closing handshake has timed out", MC_LOG_LEVEL_ERROR));
}

TEST_F(Lifecycle, ServerByeIsReportedAndAnsweredWithItsReason)
{
    struct Case {
        std::uint32_t reason;
        const char* name;
        const char* answer;
    };
    // Each server reason is logged by name and echoed in the client's answering BYE. An unknown
    // reason such as 7 is logged as rejected and answered with the same frame as reason 100.
    const Case cases[] = {
        {0, "shutdown", "10000008 00000000"},
        {100, "rejected", "10000008 00000064"},
        {200, "authentication error", "10000008 000000c8"},
        {7, "rejected", "10000008 00000064"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        LogCapture::install();
        Recorder& rec = recorder();
        mc_conn* conn = makeConn(rec);
        auto s = open(conn, rec);
        ASSERT_TRUE(s);
        s->sendBye(c.reason);
        Frame answer;
        ASSERT_TRUE(s->readFrame(answer, WAIT_MS));
        EXPECT_EQ(c.answer, fakes::hex(answer.bytes));
        // The server closes after reading the answer. This completes the closing handshake, so
        // only the REJECTED error is reported and no timeout follows.
        s->close();
        ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
        auto errors = rec.eventsOf(Event::CONN_ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(MC_CONN_ERROR_REJECTED, errors[0].a);
        EXPECT_TRUE(LogCapture::contains(std::string("Server is about to close connection (") + c.name + ")",
                                         MC_LOG_LEVEL_ERROR));
        // conn_error comes before CLOSING, everything on the I/O thread.
        auto ev = rec.events();
        // OPENING, OPEN, the error, CLOSING and CLOSED, in that order.
        ASSERT_EQ(5u, ev.size());
        EXPECT_EQ(Event::CONN_ERROR, ev[2].kind);
        EXPECT_EQ(CLOSING, ev[3].a);
        EXPECT_EQ(CLOSED, ev[4].a);
        // Index 0 is skipped because OPENING is reported on the caller's thread during
        // mc_conn_open.
        for (std::size_t i = 1; i < ev.size(); ++i) EXPECT_NE(std::this_thread::get_id(), ev[i].thread);
        destroy(conn);
    }
}

// A BYE in place of the server's HELLO cannot be answered; the connection must still end.
TEST_F(Lifecycle, ByeBeforeHelloEndsWithinTheControlTimeout)
{
    // With the server closing, the BYE is the only error. With the stream kept open, the control
    // timeout must still end the connection.
    for (bool serverCloses : {true, false}) {
        SCOPED_TRACE(serverCloses);
        LogCapture::install();
        Recorder& rec = recorder();
        mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_CTRL_TIMEOUT, 1000}});
        auto s = connect(conn);
        ASSERT_TRUE(s);
        Frame hello;
        ASSERT_TRUE(s->readFrame(hello, WAIT_MS));
        // A BYE arriving instead of a HELLO is still reported as REJECTED, as for an open
        // connection.
        s->sendBye(200);
        if (serverCloses) s->close();
        ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
        auto errors = rec.eventsOf(Event::CONN_ERROR);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(MC_CONN_ERROR_REJECTED, errors[0].a);
        if (serverCloses) {
            EXPECT_EQ(1u, errors.size());
        } else {
            // The REJECTED error is followed by a TIMEOUT from the closing handshake that the
            // server never finishes.
            ASSERT_EQ(2u, errors.size());
            EXPECT_EQ(MC_CONN_ERROR_TIMEOUT, errors[1].a);
            EXPECT_TRUE(LogCapture::contains("Closing handshake has timed out", MC_LOG_LEVEL_ERROR));
            EXPECT_TRUE(s->waitClosed(WAIT_MS));
            // Nothing but the HELLO was ever written.
            EXPECT_EQ(28u, s->received().size());
        }
        destroy(conn);
    }
}

TEST_F(Lifecycle, ServerClosingTheStreamUnexpectedlyIsReported)
{
    // Both an orderly close and one with the reset flag passed to close must be reported as
    // MC_CONN_ERROR_CLOSED.
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        LogCapture::install();
        Recorder& rec = recorder();
        mc_conn* conn = makeConn(rec);
        auto s = open(conn, rec);
        ASSERT_TRUE(s);
        s->close(reset);
        ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
        auto errors = rec.eventsOf(Event::CONN_ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(MC_CONN_ERROR_CLOSED, errors[0].a);
        EXPECT_TRUE(LogCapture::contains("Server has unexpectedly closed connection", MC_LOG_LEVEL_ERROR));
        destroy(conn);
    }
}

TEST_F(Lifecycle, KeepAliveSendsPingWhenIdleAndAnswersTheServersPing)
{
    Recorder& rec = recorder();
    // A 150 ms ping interval makes the idle pings come within the test's waits.
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_PING_INTERVAL, 150}});
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    // Two pings in a row, each answered with a PONG. This shows a PONG resets the keep-alive
    // without ending the connection.
    for (int i = 0; i < 2; ++i) {
        Frame ping;
        ASSERT_TRUE(s->readFrame(ping, WAIT_MS));
        EXPECT_EQ("20000004", fakes::hex(ping.bytes));
        s->sendPong();
    }
    s->sendPing();
    Frame pong;
    // readFrameOfType skips frames of other types, such as a client PING that may be sent in the
    // meantime.
    ASSERT_TRUE(s->readFrameOfType(fakes::PONG, pong, WAIT_MS));
    EXPECT_EQ("30000004", fakes::hex(pong.bytes));
    EXPECT_EQ(MC_CONN_STATE_OPEN, mc_conn_get_state(conn));
    EXPECT_TRUE(rec.eventsOf(Event::CONN_ERROR).empty());
}

TEST_F(Lifecycle, KeepAliveTimesOutWithoutPong)
{
    Recorder& rec = recorder();
    // The PING after 100 ms idle goes unanswered, and the 1000 ms control timeout then ends the
    // connection.
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_PING_INTERVAL, 100}, {MC_CONN_ATTR_CTRL_TIMEOUT, 1000}});
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    Frame ping;
    ASSERT_TRUE(s->readFrame(ping, WAIT_MS));
    EXPECT_EQ(fakes::PING, ping.type);
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    ASSERT_EQ(1u, rec.eventsOf(Event::CONN_ERROR).size());
    EXPECT_EQ(MC_CONN_ERROR_TIMEOUT, rec.eventsOf(Event::CONN_ERROR)[0].a);
    EXPECT_TRUE(LogCapture::contains("Keep-alive notification has timed out", MC_LOG_LEVEL_ERROR));
}

TEST_F(Lifecycle, NoPingWithIntervalZero)
{
    Recorder& rec = recorder();
    // An interval of 0 turns keep-alive off. Nothing is sent during 400 ms of idle time.
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_PING_INTERVAL, 0}});
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->expectSilence(400));
}

TEST_F(Lifecycle, ContextDestroyedWithOpenConnectionsAbortsThem)
{
    Recorder& r1 = recorder();
    Recorder& r2 = recorder();
    mc_conn* c1 = makeConn(r1);
    mc_conn* c2 = makeConn(r2);
    auto s1 = open(c1, r1);
    auto s2 = open(c2, r2);
    ASSERT_TRUE(s1 && s2);
    // When mc_ctx_destroy returns, both connections have already reached CLOSED. This means the
    // destroy waits for its connections.
    mc_ctx_destroy(ctx);
    // Cleared so the fixture does not destroy the context a second time.
    ctx = nullptr;
    for (Recorder* r : {&r1, &r2}) {
        EXPECT_EQ(MC_CONN_STATE_CLOSED, r->states().back().first);
        auto errors = r->eventsOf(Event::CONN_ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(MC_CONN_ERROR_ABORTED, errors[0].a);
        // CLOSING on the destroying thread, the rest on the I/O thread.
        auto states = r->eventsOf(Event::STATE);
        // The third state event is CLOSING, raised by mc_ctx_destroy on this thread; CLOSED comes
        // from the I/O thread.
        EXPECT_EQ(CLOSING, states[2].a);
        EXPECT_EQ(std::this_thread::get_id(), states[2].thread);
        EXPECT_NE(std::this_thread::get_id(), states[3].thread);
    }
    EXPECT_TRUE(LogCapture::contains("Shutting down 2 active connection(s)", MC_LOG_LEVEL_WARN));
    // The connection handles outlive their context but are detached from it. Opening again fails
    // instead of using the destroyed context.
    EXPECT_EQ(nullptr, mc_conn_get_ctx(c1));
    EXPECT_EQ(MC_RESULT_FAILURE, mc_conn_open(c1, "127.0.0.1", listener.port()));
    EXPECT_TRUE(LogCapture::contains("Unable to open connection: context is not initialized"));
}

TEST_F(Lifecycle, OpenRefusesBadArgumentsAndStates)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    // A null host or a port outside 1 to 65535 is refused before any state change. No events are
    // emitted, and the state stays CLOSED.
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_open(conn, nullptr, listener.port()));
    for (int port : {0, -1, 65536, 70000}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_open(conn, "127.0.0.1", port));
        EXPECT_EQ(MC_CONN_STATE_CLOSED, mc_conn_get_state(conn));
    }
    EXPECT_TRUE(rec.events().empty());
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    // Opening a connection that is already open is refused with its own result and logged.
    EXPECT_EQ(MC_RESULT_INVALID_STATE, mc_conn_open(conn, "127.0.0.1", listener.port()));
    EXPECT_TRUE(LogCapture::contains("Unable to open connection: already in active state", MC_LOG_LEVEL_ERROR));
}

TEST_F(Lifecycle, ReopensAfterClosingWithAFreshSession)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s1 = open(conn, rec);
    ASSERT_TRUE(s1);
    // After an abort, the same handle can be opened again with a new socket and handshake.
    mc_conn_abort(conn);
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    auto s2 = open(conn, rec);
    ASSERT_TRUE(s2);
    // The first session's socket is gone; the new one works.
    EXPECT_TRUE(s1->waitClosed(WAIT_MS));
    // A PING on the new session is answered, showing it works independently of the first.
    s2->sendPing();
    Frame pong;
    ASSERT_TRUE(s2->readFrame(pong, WAIT_MS));
    EXPECT_EQ(fakes::PONG, pong.type);
}

// The CLOSED callback already sees a fresh session and may open again at once.
TEST_F(Lifecycle, ReopensFromTheClosedCallback)
{
    Recorder& rec = recorder();
    const int port = listener.port();
    std::atomic<int> reopened{0};
    rec.hook = [&](mc_conn* c, const Event& e) {
        // fetch_add makes only the first CLOSED reopen. The CLOSED from the final destroy
        // increments the counter to 2 without opening again.
        if (e.kind == Event::STATE && e.a == MC_CONN_STATE_CLOSED && reopened.fetch_add(1) == 0) {
            EXPECT_EQ(MC_RESULT_OK, mc_conn_open(c, "127.0.0.1", port));
        }
    };
    mc_conn* conn = makeConn(rec);
    auto s1 = open(conn, rec);
    ASSERT_TRUE(s1);
    // An unexpected close by the server leads to CLOSED. The hook then calls mc_conn_open from
    // inside the callback, which must succeed.
    s1->close();  // unexpected end: CLOSED, then the callback opens again
    auto s2 = listener.accept(WAIT_MS);
    ASSERT_TRUE(s2);
    ASSERT_TRUE(s2->handshake(Hello(), WAIT_MS));
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_OPEN));
    EXPECT_EQ(MC_CONN_STATE_OPEN, mc_conn_get_state(conn));
    EXPECT_EQ(1, reopened.load());
    // Destroyed here because the hook refers to locals of this test. The destroy's CLOSED must run
    // the hook while they still exist.
    destroy(conn);  // while the hook's variables live
    EXPECT_EQ(2, reopened.load());
}

// A callback on the I/O thread opens another connection while a caller's thread opens the connection
// whose callback runs (and waits for its lock): neither waits for the other.
TEST_F(Lifecycle, OpeningInsideACallbackWhileAnotherThreadOpens)
{
    Recorder& other = recorder();
    mc_conn* second = makeConn(other);
    Recorder& rec = recorder();
    const int port = listener.port();
    std::promise<void> inCallback;
    std::promise<void> callerStarted;
    std::shared_future<void> started = callerStarted.get_future().share();
    std::atomic<int> openedInside{-1};
    std::atomic<pid_t> callerThread{0};
    std::atomic<bool> callerBlocked{false};
    rec.hook = [&](mc_conn*, const Event& e) {
        // Only the OPEN of the first connection triggers the hook; other events pass through.
        if (e.kind != Event::STATE || e.a != MC_CONN_STATE_OPEN) return;
        inCallback.set_value();
        // Waits for the caller thread to exist before checking whether it is blocked.
        started.wait_for(std::chrono::milliseconds(WAIT_MS));
        // Only once the caller's open waits for the connection's lock, which this callback holds.
        callerBlocked = waitUntilBlocked(callerThread, false);
        // The I/O thread opens a different connection from inside a callback while another thread
        // waits on this connection's lock. This must not deadlock.
        openedInside = mc_conn_open(second, "127.0.0.1", port);
    };
    mc_conn* conn = makeConn(rec);
    auto s = connect(conn);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->handshake(Hello(), WAIT_MS));
    ASSERT_EQ(std::future_status::ready, inCallback.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)));
    auto caller = std::async(std::launch::async, [&] {
        // The thread records its id so the callback can watch its scheduling state.
        callerThread = threadId();
        callerStarted.set_value();
        return mc_conn_open(conn, "127.0.0.1", port);
    });
    ASSERT_EQ(std::future_status::ready, caller.wait_for(std::chrono::milliseconds(WAIT_MS)));
    // The caller's open waits for the callback, then finds the connection already open.
    EXPECT_EQ(MC_RESULT_INVALID_STATE, caller.get());
    EXPECT_TRUE(callerBlocked.load());
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_OPEN));
    EXPECT_EQ(MC_RESULT_OK, openedInside.load());
    EXPECT_NE(MC_CONN_STATE_CLOSED, mc_conn_get_state(second));
    destroy(conn);  // while the hook's variables live
}

TEST_F(Lifecycle, WaitStateAndInfoRules)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    // The current state: at once.
    EXPECT_EQ(MC_RESULT_OK, mc_conn_wait_state(conn, MC_CONN_STATE_CLOSED, 0));
    // A non-null marker value shows that a failed mc_conn_info_create leaves the out pointer
    // untouched.
    mc_conn_info* info = reinterpret_cast<mc_conn_info*>(0x1);
    EXPECT_EQ(MC_RESULT_INVALID_STATE, mc_conn_info_create(conn, &info));
    EXPECT_EQ(reinterpret_cast<mc_conn_info*>(0x1), info);
    EXPECT_TRUE(LogCapture::contains("Unable to get session info: connection is not open"));

    // Inside a callback on the I/O thread: another state is refused, the current one is fine.
    std::vector<mc_result> inside;
    rec.hook = [&](mc_conn* c, const Event& e) {
        if (e.kind == Event::STATE && e.a == MC_CONN_STATE_OPEN) {
            // From inside a callback, waiting for a state other than the current one fails at
            // once, as it could not be reached while the I/O thread is busy here. Waiting for the
            // current state and a flush with nothing held both return OK.
            inside.push_back(mc_conn_wait_state(c, MC_CONN_STATE_CLOSED, 100));
            inside.push_back(mc_conn_wait_state(c, MC_CONN_STATE_OPEN, 100));
            inside.push_back(mc_conn_flush(c, 0, 100));
        }
    };
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", listener.port()));
    auto s = listener.accept(WAIT_MS);
    ASSERT_TRUE(s);
    // Not open within 50 ms: the server has not answered.
    EXPECT_EQ(MC_RESULT_TIMEOUT, mc_conn_wait_state(conn, MC_CONN_STATE_OPEN, 50));
    ASSERT_TRUE(s->handshake(Hello(), WAIT_MS));
    EXPECT_EQ(MC_RESULT_OK, mc_conn_wait_state(conn, MC_CONN_STATE_OPEN, WAIT_MS));
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_OPEN));
    // Nothing held: flush returns at once, on any thread.
    EXPECT_EQ(MC_RESULT_OK, mc_conn_flush(conn, 0, 10));
    EXPECT_THAT(inside, ElementsAre(MC_RESULT_FAILURE, MC_RESULT_OK, MC_RESULT_OK));
    EXPECT_TRUE(LogCapture::contains("Unable to wait for state: operation is not permitted within callback"));
    // The hook is cleared so later events do not push into the vector.
    rec.hook = nullptr;

    // A waiter for CLOSED is released when another thread aborts (once the waiter is blocked).
    const pid_t waiter = threadId();
    std::atomic<bool> waiterBlocked{false};
    std::thread aborter([&] {
        // The abort comes only once this thread is blocked in mc_conn_wait_state, so the wake-up
        // path is exercised rather than an immediate return.
        waiterBlocked = waitUntilBlocked(waiter, true);
        mc_conn_abort(conn);
    });
    EXPECT_EQ(MC_RESULT_OK, mc_conn_wait_state(conn, MC_CONN_STATE_CLOSED, WAIT_MS));
    aborter.join();
    EXPECT_TRUE(waiterBlocked.load());
}

TEST_F(Lifecycle, DestroyWhileOpeningAndWaitingForAnUnreachableState)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    // Only the socket is accepted. With no HELLO the connection stays OPENING.
    auto s = connect(conn);
    ASSERT_TRUE(s);
    // Another connection's OPEN callback holds the I/O thread, so the destroyed connection cannot
    // reach CLOSED (and its handle cannot go) before the waiter below has returned, whichever of the
    // two threads comes first.
    IoThreadHold* hold = holdIoThread();
    ASSERT_TRUE(hold);

    // Destroy aborts and waits for CLOSED on another thread, while this thread waits for OPEN on
    // the same handle.
    std::thread destroyer([&] { destroy(conn); });  // aborts and waits for CLOSED
    // The abort makes OPEN unreachable. The waiter therefore fails instead of running to WAIT_MS.
    const mc_result waited = mc_conn_wait_state(conn, MC_CONN_STATE_OPEN, WAIT_MS);
    // The I/O thread is released only after the waiter has returned, so the handle is still valid
    // during the wait.
    hold->release.set_value();
    destroyer.join();
    EXPECT_EQ(MC_RESULT_FAILURE, waited);
    EXPECT_TRUE(LogCapture::contains("Unable to wait for state: expected state is unreachable"));
    EXPECT_EQ(MC_CONN_STATE_CLOSED, rec.states().back().first);
    EXPECT_EQ(MC_CONN_ERROR_ABORTED, rec.eventsOf(Event::CONN_ERROR).at(0).a);
}

// Destroying a connection inside its own callback cannot wait for CLOSED: the abort is started,
// the handle's reference goes, and the session's last callbacks still arrive.
TEST_F(Lifecycle, DestroyInsideACallbackAbortsWithoutWaiting)
{
    Recorder& rec = recorder();
    rec.hook = [](mc_conn* c, const Event& e) {
        // The connection destroys itself in its own OPEN callback. This cannot wait for CLOSED, so
        // it logs an error and aborts.
        if (e.kind == Event::STATE && e.a == MC_CONN_STATE_OPEN) mc_conn_destroy(c);
    };
    mc_conn* conn = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_conn_create(ctx, &conn, &rec.cb, nullptr));
    mc_conn_set_data(conn, &rec);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", listener.port()));
    auto s = listener.accept(WAIT_MS);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->handshake(Hello(), WAIT_MS));
    // CLOSED still arrives through the recorder after the destroy inside the callback.
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    EXPECT_TRUE(LogCapture::contains("Connection is being destroyed within callback", MC_LOG_LEVEL_ERROR));
    EXPECT_EQ(MC_CONN_ERROR_ABORTED, rec.eventsOf(Event::CONN_ERROR).at(0).a);
    EXPECT_TRUE(s->waitClosed(WAIT_MS));
}

TEST_F(Lifecycle, NullHandlesAreRefusedQuietly)
{
    ::testing::internal::CaptureStderr();
    mc_conn* out = nullptr;
    Recorder& rec = recorder();
    // Each required argument of mc_conn_create is nulled in turn: the context, the out pointer and
    // the callbacks.
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_create(nullptr, &out, &rec.cb, nullptr));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_create(ctx, nullptr, &rec.cb, nullptr));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_create(ctx, &out, nullptr, nullptr));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_open(nullptr, "127.0.0.1", 1));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_wait_state(nullptr, MC_CONN_STATE_OPEN, 1));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_info_create(nullptr, nullptr));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_req(nullptr, nullptr, 1, 1, 1));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_post(nullptr, nullptr, 1, 1));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_flush(nullptr, 0, 1));
    // The getters return neutral values for a null handle: CLOSED, null pointers and -1.
    EXPECT_EQ(MC_CONN_STATE_CLOSED, mc_conn_get_state(nullptr));
    EXPECT_EQ(nullptr, mc_conn_get_data(nullptr));
    EXPECT_EQ(nullptr, mc_conn_get_ctx(nullptr));
    EXPECT_EQ(-1, mc_conn_info_get_int(nullptr, MC_CONN_INFO_PORT));
    EXPECT_EQ(nullptr, mc_conn_info_get_str(nullptr, MC_CONN_INFO_HOST));
    // The void functions simply return on null without crashing or logging.
    mc_conn_destroy(nullptr);
    mc_conn_set_data(nullptr, nullptr);
    mc_conn_close(nullptr);
    mc_conn_abort(nullptr);
    mc_conn_info_destroy(nullptr);
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    // A refused mc_conn_create leaves the out pointer null.
    EXPECT_EQ(nullptr, out);
}

}  // namespace
}  // namespace sarvotest
