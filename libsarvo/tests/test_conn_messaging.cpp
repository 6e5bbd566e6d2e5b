// Connections: requests, posts, acknowledgements, deadlines, receiving and flushing, against a
// scripted server on 127.0.0.1.
#include "conn_fixture.h"

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <string>

namespace sarvotest {
namespace {

using fakes::Frame;
using fakes::Hello;
using ::testing::ElementsAre;

using Messaging = ConnTest;

// Drives the message paths of an mc_conn against a scripted fake server on 127.0.0.1. Each test
// builds a connection from a Recorder with makeConn, then either opens it or only connects it so
// that the handshake can be played later. It then plays the server side frame by frame and checks
// two things: the exact frames the client writes, and the events the Recorder collects from the
// library's callbacks. Callbacks run on a thread other than the test's, and a Recorder hook runs
// inside them. Tests that set a hook capturing locals therefore destroy the connection while those
// locals still live.
std::string hexOf(const Bytes& b, std::size_t from, std::size_t n)
{
    // Copies the n bytes starting at offset from into a new Bytes and renders them with
    // fakes::hex; nothing checks bounds, so from + n must lie within b.
    return fakes::hex(Bytes(b.begin() + from, b.begin() + from + n));
}

// Renders a 32-bit value as eight zero-padded lowercase hex digits, the same shape as one word of
// fakes::hex output, so it can be spliced into an expected header string.
std::string word(std::uint32_t v)
{
    // Eight digits plus the NUL that snprintf always writes.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

TEST_F(Messaging, RequestAndResponseExchangeWithExactFrames)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);

    const Bytes payload = pattern(100);
    mc_msg* msg = message(payload);
    // Message type 7 comes back in the fourth header word below, and 0x1234 is the caller's id
    // that MSG_SENT and RESP report later.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, msg, 7, 0x1234, 0));

    Frame req;
    ASSERT_TRUE(s->readFrame(req, WAIT_MS));
    ASSERT_EQ(fakes::REQ, req.type);
    // A 20-byte request header plus the 100-byte payload gives 120, which fits in one frame at the
    // default frame size.
    ASSERT_EQ(120u, req.bytes.size());
    // Word by word: 0x78 = 120 matches the frame size asserted above, 0x64 = 100 the message size,
    // and 7 the message type. The fifth word is the request id the client chose; it is read back
    // from the parsed frame because its value is not fixed.
    EXPECT_EQ("50000078 00000000 00000064 00000007 " + word(req.reqId), hexOf(req.bytes, 0, 20));
    EXPECT_EQ(payload, Bytes(req.bytes.begin() + 20, req.bytes.end()));

    // Acknowledges slot 0 with status 0; MSG_SENT is only reported after this ACK.
    s->sendAck(0, 0);
    ASSERT_TRUE(rec.waitCount(Event::MSG_SENT, 1));
    EXPECT_EQ(0x1234, rec.eventsOf(Event::MSG_SENT)[0].id);
    // The caller kept its reference: the data is gone once the message is on the wire.
    EXPECT_EQ(0, mc_msg_get_size(msg));
    EXPECT_EQ(nullptr, mc_msg_get_data(msg));
    mc_msg_destroy(msg);

    const Bytes answer = pattern(30, 5);
    // The response arrives on the server's slot 2 and is bound by req.reqId; its type 8 and the
    // value -3 surface as the event's a and b fields.
    s->sendResp(2, req.reqId, 8, -3, answer);
    ASSERT_TRUE(rec.waitCount(Event::RESP, 1));
    Event resp = rec.eventsOf(Event::RESP)[0];
    EXPECT_EQ(8, resp.a);
    EXPECT_EQ(-3, resp.b);
    EXPECT_EQ(0x1234, resp.id);
    EXPECT_EQ(answer, resp.data);
    // The response callback ran on a thread other than the test's.
    EXPECT_NE(std::this_thread::get_id(), resp.thread);

    Frame ack;
    ASSERT_TRUE(s->readFrame(ack, WAIT_MS));
    // The client acknowledges the response on the slot it came in on: the second word is slot 2,
    // the third is status 0, and 0xc = 12 is the size of the three-word frame.
    EXPECT_EQ("4000000c 00000002 00000000", fakes::hex(ack.bytes));
    // With the request answered and acknowledged there is nothing left to wait for, so the flush
    // returns OK.
    EXPECT_EQ(MC_RESULT_OK, mc_conn_flush(conn, 0, WAIT_MS));
    EXPECT_TRUE(rec.eventsOf(Event::MSG_ERROR).empty());
}

TEST_F(Messaging, RequestIdsFollowQueueingOrderAndEmptyRequestsWork)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    // A null message sends an empty request: a 20-byte header with message size 0.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 1, 0));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 2, 0));
    Frame a, b;
    ASSERT_TRUE(s->readFrame(a, WAIT_MS));
    ASSERT_TRUE(s->readFrame(b, WAIT_MS));
    EXPECT_EQ(20u, a.size);
    EXPECT_EQ(0u, a.msgSize);
    // Request ids are consecutive in queueing order, and the slots are taken in order: 0, then 1.
    EXPECT_EQ(a.reqId + 1, b.reqId);
    EXPECT_EQ(0u, a.slotIndex);
    EXPECT_EQ(1u, b.slotIndex);
    s->sendAck(0);
    s->sendAck(1);
    // An empty response completes at its header.
    s->sendResp(0, b.reqId, 3, 0, {});
    // Answering b first shows that RESP events follow arrival order, not queueing order: id 2
    // comes before id 1.
    s->sendResp(1, a.reqId, 3, 0, {});
    ASSERT_TRUE(rec.waitCount(Event::RESP, 2));
    auto resp = rec.eventsOf(Event::RESP);
    EXPECT_EQ(2, resp[0].id);
    EXPECT_EQ(1, resp[1].id);
    EXPECT_TRUE(resp[0].data.empty());
}

TEST_F(Messaging, FragmentationAtTheFrameSizeBoundary)
{
    // The first frame carries a 20-byte REQ header, leaving 16384 - 20 = 16364 payload bytes; each
    // DATA frame has an 8-byte header, leaving 16376. So 16365 bytes need a full first frame plus
    // a DATA frame of 8 + 1 = 9 bytes.
    struct Case {
        std::size_t size;
        std::vector<std::uint32_t> frames;
    };
    const Case cases[] = {
        {16364, {16384}},
        {16365, {16384, 9}},
        {16364 + 16376, {16384, 16384}},
        {16364 + 16376 + 1, {16384, 16384, 9}},
    };
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Seeding the pattern with the size gives each case different bytes, so a frame taken from
        // an earlier case would show.
        const Bytes data = pattern(c.size, static_cast<unsigned>(c.size));
        mc_msg* m = message(data);
        // id is incremented once per case, so after each case's ACK the MSG_SENT count equals id.
        ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, m, 9, ++id, 0));
        // The caller's handle is dropped right after queueing; the bytes still have to reach the
        // wire, which the loop below checks.
        mc_msg_destroy(m);
        Bytes got;
        std::vector<std::uint32_t> sizes;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            Frame f;
            ASSERT_TRUE(s->readFrame(f, WAIT_MS));
            EXPECT_EQ(i == 0 ? fakes::REQ : fakes::DATA, f.type);
            sizes.push_back(f.size);
            got.insert(got.end(), f.payload.begin(), f.payload.end());
            if (i > 0) {
                // Bytes 4 to 7 of a DATA frame hold its slot index, the same field the ACK frames
                // carry; it stays 0 because each case's request takes slot 0 again.
                EXPECT_EQ("00000000", hexOf(f.bytes, 4, 4));
            }
        }
        EXPECT_EQ(c.frames, sizes);
        EXPECT_EQ(data, got);
        // Acknowledging slot 0 frees it, and waiting for the MSG_SENT keeps the next case from
        // starting before the slot is free.
        s->sendAck(0);
        ASSERT_TRUE(rec.waitCount(Event::MSG_SENT, static_cast<std::size_t>(id)));
    }
}

// Two sender slots, three messages of three frames each: the slots take turns frame by frame.
TEST_F(Messaging, BusySlotsTakeTurnsAndQueuedMessagesTakeTheFirstFreedSlot)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    Hello h;
    // A frame size of 256 makes a 588-byte message need three frames.
    h.maxFrameSize = 256;
    // The server's two receive slots are the client's two sender slots.
    h.recvSlots = 2;
    // Queued while opening, so that all three wait when the handshake completes.
    auto s = connect(conn);
    ASSERT_TRUE(s);
    // 240 = 256 - 16 for the POST header and 248 = 256 - 8 for a DATA header; the last DATA frame
    // carries the remaining 100 bytes in a 108-byte frame.
    const std::size_t size = 240 + 248 + 100;  // POST, DATA, DATA
    for (int i = 1; i <= 3; ++i) {
        mc_msg* m = message(pattern(size, i));
        // Posts get message types 41 to 43 and ids 1 to 3.
        ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, m, 40 + i, i));
        mc_msg_destroy(m);
    }
    ASSERT_TRUE(s->handshake(h, WAIT_MS));
    std::vector<std::pair<int, std::uint32_t>> order;  // (type, slot)
    for (int i = 0; i < 6; ++i) {
        Frame f;
        ASSERT_TRUE(s->readFrame(f, WAIT_MS));
        order.emplace_back(f.type, f.slotIndex);
    }
    using P = std::pair<int, std::uint32_t>;
    // Messages 1 and 2 alternate frame by frame in slots 0 and 1, while message 3 waits because no
    // slot is free.
    EXPECT_THAT(order, ElementsAre(P(fakes::POST, 0), P(fakes::POST, 1), P(fakes::DATA, 0), P(fakes::DATA, 1),
                                   P(fakes::DATA, 0), P(fakes::DATA, 1)));
    // Message 3 must not start while both slots await their ACKs.
    EXPECT_TRUE(s->expectSilence(100));
    // Acknowledging slot 1, which holds id 2, frees that slot: message 3 (type 43) takes it, and
    // MSG_SENT reports id 2.
    s->sendAck(1);
    Frame c;
    ASSERT_TRUE(s->readFrame(c, WAIT_MS));
    EXPECT_EQ(fakes::POST, c.type);
    EXPECT_EQ(1u, c.slotIndex);
    EXPECT_EQ(43, c.msgType);
    ASSERT_TRUE(rec.waitCount(Event::MSG_SENT, 1));
    EXPECT_EQ(2, rec.eventsOf(Event::MSG_SENT)[0].id);
}

TEST_F(Messaging, EveryAckStatus)
{
    struct Case {
        std::uint32_t status;
        const char* name;
    };
    // Status 7 is none of the named statuses and is logged as plain "rejected".
    const Case cases[] = {{100, "rejected"}, {200, "unsupported operation"}, {300, "not found"}, {7, "rejected"}};
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, ++id, 0));
        Frame f;
        ASSERT_TRUE(s->readFrame(f, WAIT_MS));
        // A non-zero ACK status on the request's own slot is a rejection.
        s->sendAck(f.slotIndex, c.status);
        ASSERT_TRUE(rec.waitCount(Event::MSG_ERROR, static_cast<std::size_t>(id)));
        Event e = rec.eventsOf(Event::MSG_ERROR).back();
        // Every status maps to the same message error; only the log text tells the statuses apart.
        EXPECT_EQ(MC_MSG_ERROR_REJECTED, e.a);
        EXPECT_EQ(id, e.id);
        char text[128];
        // The id is printed with %x; ids 1 to 4 read the same in hex and decimal.
        std::snprintf(text, sizeof text, "Message was rejected by server, ID: 0x%x (%s)", id, c.name);
        EXPECT_TRUE(LogCapture::contains(text, MC_LOG_LEVEL_ERROR)) << text;
    }
    // The rejected requests wait for nothing: everything is drained, and the slot is free again.
    EXPECT_EQ(MC_RESULT_OK, mc_conn_flush(conn, 0, WAIT_MS));
    // A post with a new id shows that the slot is usable again; it is the only MSG_SENT, because
    // the rejected requests never produced one.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, nullptr, 1, 99));
    Frame f;
    ASSERT_TRUE(s->readFrame(f, WAIT_MS));
    s->sendAck(f.slotIndex, 0);
    ASSERT_TRUE(rec.waitCount(Event::MSG_SENT, 1));
    EXPECT_TRUE(rec.eventsOf(Event::CONN_ERROR).empty());
}

// A message's ACK is due within the control time-out of its own write: sent at once after the
// handshake, and sent long after it (when the handshake's own deadline has long passed).
TEST_F(Messaging, MissingAckFailsTheConnection)
{
    const int ctrlTimeout = 1000;
    // 0 ms sends the request right after the handshake; 3000 ms sends it long after the
    // handshake's own control deadline would have run out.
    for (int afterHandshakeMs : {0, 3 * ctrlTimeout}) {
        SCOPED_TRACE("request sent " + std::to_string(afterHandshakeMs) + " ms after the handshake");
        // The capture is reinstalled for each iteration, before the connection is made.
        LogCapture::install();
        Recorder& rec = recorder();
        mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_CTRL_TIMEOUT, ctrlTimeout}});
        auto s = open(conn, rec);
        ASSERT_TRUE(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(afterHandshakeMs));
        ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 5, 0));
        Frame req;
        ASSERT_TRUE(s->readFrame(req, WAIT_MS));
        // Timestamped once the frame has been read, so the real write was at most this early; the
        // 50 ms slack below allows for that.
        const auto written = std::chrono::steady_clock::now();
        ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
        EXPECT_GE(std::chrono::steady_clock::now() - written, std::chrono::milliseconds(ctrlTimeout - 50));
        EXPECT_TRUE(LogCapture::contains("Message acknowledgement has timed out", MC_LOG_LEVEL_ERROR));
        EXPECT_EQ(MC_CONN_ERROR_TIMEOUT, rec.eventsOf(Event::CONN_ERROR).at(0).a);
        auto errors = rec.eventsOf(Event::MSG_ERROR);
        ASSERT_EQ(1u, errors.size());
        // The written but unacknowledged request ends as ABORTED, not CANCELLED; the connection
        // error comes from the ACK time-out.
        EXPECT_EQ(MC_MSG_ERROR_ABORTED, errors[0].a);
        EXPECT_EQ(5, errors[0].id);
        // Each iteration destroys its connection before the next one builds another.
        destroy(conn);
    }
}

TEST_F(Messaging, RequestTimesOutAndALateResponseIsUnbound)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    // 200 is the request's time-out in milliseconds: the MSG_ERROR TIMEOUT below follows even
    // though the ACK arrives.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 11, 200));
    Frame req;
    ASSERT_TRUE(s->readFrame(req, WAIT_MS));
    s->sendAck(req.slotIndex);
    ASSERT_TRUE(rec.waitCount(Event::MSG_ERROR, 1));
    Event e = rec.eventsOf(Event::MSG_ERROR)[0];
    EXPECT_EQ(MC_MSG_ERROR_TIMEOUT, e.a);
    EXPECT_EQ(11, e.id);
    // 0xb is id 11 in hex.
    EXPECT_TRUE(LogCapture::contains("Request message has timed out, ID: 0xb", MC_LOG_LEVEL_ERROR));
    // A request that times out ends on its own; the connection stays open.
    EXPECT_EQ(MC_CONN_STATE_OPEN, mc_conn_get_state(conn));

    // The response now finds no request to bind to.
    s->sendResp(0, req.reqId, 2, 0, pattern(10));
    Frame ack;
    ASSERT_TRUE(s->readFrame(ack, WAIT_MS));
    // The client still acknowledges the unbound response on slot 0, with status 0x12c = 300, the
    // same status ResponseBeforeTheAckIsUnbound reads from ack.status.
    EXPECT_EQ("4000000c 00000000 0000012c", fakes::hex(ack.bytes));
    EXPECT_TRUE(LogCapture::contains("Received unbound response message:", MC_LOG_LEVEL_WARN));
    EXPECT_TRUE(rec.eventsOf(Event::RESP).empty());
}

TEST_F(Messaging, ResponseBeforeTheAckIsUnbound)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 11, 300));
    Frame req;
    ASSERT_TRUE(s->readFrame(req, WAIT_MS));
    // Before the ACK the request is not yet awaiting a response, so this response is refused with
    // status 300 and does not complete the request.
    s->sendResp(0, req.reqId, 2, 0, {});
    Frame ack;
    ASSERT_TRUE(s->readFrame(ack, WAIT_MS));
    EXPECT_EQ(300u, ack.status);
    s->sendAck(req.slotIndex);
    // The later ACK still reports MSG_SENT once, and the request then runs into its 300 ms
    // time-out, since its response was already spent.
    ASSERT_TRUE(rec.waitCount(Event::MSG_ERROR, 1));
    EXPECT_EQ(MC_MSG_ERROR_TIMEOUT, rec.eventsOf(Event::MSG_ERROR)[0].a);
    EXPECT_EQ(1u, rec.eventsOf(Event::MSG_SENT).size());
}

TEST_F(Messaging, MultiFramePostsAreAssembledPerSlot)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    const Bytes big = pattern(40000, 3);
    // Frames for slot 0 and message type 12; the sizes follow from 40000 = 16368 + 16376 + 7256.
    Bytes frames = fakes::postFrames(0, 12, big);
    // POST 16 + 16368, DATA 8 + 16376, DATA 8 + 7256
    ASSERT_EQ(16384u + 16384u + 7264u, frames.size());
    // The low 16 bits give the frame sizes 0x4000 = 16384 and 0x1c60 = 7264; the leading digit
    // tells the POST word from the DATA words.
    EXPECT_EQ("70004000", hexOf(frames, 0, 4));
    EXPECT_EQ("80004000", hexOf(frames, 16384, 4));
    EXPECT_EQ("80001c60", hexOf(frames, 32768, 4));
    s->send(frames);
    ASSERT_TRUE(rec.waitCount(Event::POST, 1));
    Frame ack;
    ASSERT_TRUE(s->readFrame(ack, WAIT_MS));
    // A single ACK for slot 0 with status 0 follows the last frame, not each frame.
    EXPECT_EQ("4000000c 00000000 00000000", fakes::hex(ack.bytes));
    EXPECT_EQ(big, rec.eventsOf(Event::POST)[0].data);
    EXPECT_EQ(12, rec.eventsOf(Event::POST)[0].a);

    // Two messages in slots 0 and 1 with interleaved frames: delivered in the order they complete.
    const Bytes a = pattern(20000, 4), b = pattern(17000, 5);
    // a (20000 bytes) is a full POST frame plus a DATA frame with 3632 bytes of payload; b (17000
    // bytes) is a full POST plus a DATA frame with 632. Cutting each at 16384 separates the POST
    // from its one DATA frame.
    Bytes fa = fakes::postFrames(0, 21, a), fb = fakes::postFrames(1, 22, b);
    Bytes mixed;
    mixed.insert(mixed.end(), fa.begin(), fa.begin() + 16384);   // A: POST
    mixed.insert(mixed.end(), fb.begin(), fb.begin() + 16384);   // B: POST
    mixed.insert(mixed.end(), fb.begin() + 16384, fb.end());     // B: DATA (complete)
    mixed.insert(mixed.end(), fa.begin() + 16384, fa.end());     // A: DATA (complete)
    s->send(mixed);
    // Three posts in all, counting the 40000-byte one above.
    ASSERT_TRUE(rec.waitCount(Event::POST, 3));
    auto posts = rec.eventsOf(Event::POST);
    EXPECT_EQ(22, posts[1].a);
    EXPECT_EQ(b, posts[1].data);
    EXPECT_EQ(21, posts[2].a);
    EXPECT_EQ(a, posts[2].data);
    Frame ack1, ack2;
    ASSERT_TRUE(s->readFrame(ack1, WAIT_MS));
    ASSERT_TRUE(s->readFrame(ack2, WAIT_MS));
    // ACKs follow completion order too: slot 1 (b) first, then slot 0.
    EXPECT_EQ(1u, ack1.slotIndex);
    EXPECT_EQ(0u, ack2.slotIndex);
}

// A caller's buffer lent to a message: records when it comes back and then scribbles over it, so
// that bytes read from it after the release would show on the wire.
struct LentBuffer {
    // Holds its own copy of the bytes; that copy is the memory lent to the library.
    explicit LentBuffer(const Bytes& bytes) : data(bytes) {}

    // The release callback given to mc_msg_create_external. hint is the LentBuffer, and the mutex
    // guards it because the library may call from its own thread. Only a pointer equal to this
    // buffer's memory triggers the 0xee overwrite, but every pointer handed back is recorded and
    // wakes the waiters.
    static void release(char* data, void* hint)
    {
        auto* self = static_cast<LentBuffer*>(hint);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (data == self->chars()) std::fill(self->data.begin(), self->data.end(), 0xee);
        self->releases.push_back(data);
        self->cond.notify_all();
    }
    char* chars() { return reinterpret_cast<char*>(data.data()); }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return releases.size();
    }
    // Waits up to WAIT_MS for at least n releases; false on time-out.
    bool waitReleased(std::size_t n = 1)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [&] { return releases.size() >= n; });
    }
    // Lends this buffer to a new message on ctx, with this object as the hint. The LentBuffer must
    // therefore outlive every reference to the message. If creation fails, the EXPECT records it
    // and the returned msg stays null.
    mc_msg* message(mc_ctx* ctx)
    {
        mc_msg* msg = nullptr;
        EXPECT_EQ(MC_RESULT_OK,
                  mc_msg_create_external(ctx, &msg, chars(), static_cast<int>(data.size()), &LentBuffer::release, this));
        return msg;
    }

    Bytes data;
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<char*> releases;  // the pointers handed back, in order
};

// The caller's bytes go out as they are, and the buffer comes back exactly once, as soon as the
// message's last frame is written: before the server's ACK, while the caller still holds the message.
TEST_F(Messaging, LentBufferGoesOutAsItIsAndComesBackOnceItsLastFrameIsWritten)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    struct Case {
        bool request;
        std::size_t size;
        std::size_t frames;
    };
    // One small frame (its payload travels beside the header), and three frames (REQ/POST, DATA, DATA).
    const Case cases[] = {{false, 100, 1}, {false, 40000, 3}, {true, 200, 1}, {true, 40000, 3}};
    mc_msg_id id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request ? "request of " : "post of ") + std::to_string(c.size) + " B");
        const Bytes sent = pattern(c.size, static_cast<unsigned>(c.size));
        // Lives only for one iteration, so its release must happen inside that iteration.
        LentBuffer lent(sent);
        mc_msg* msg = lent.message(ctx);
        // The message's data is the lent memory itself, not a copy.
        EXPECT_EQ(lent.chars(), mc_msg_get_data(msg));
        ++id;
        // Counting MSG_SENT before queueing lets the check after the release prove that no ACK has
        // been reported yet.
        const std::size_t acked = rec.eventsOf(Event::MSG_SENT).size();
        if (c.request)
            ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, msg, 41, id, 0));
        else
            ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, msg, 42, id));

        Bytes payload;
        Frame first;
        for (std::size_t i = 0; i < c.frames; ++i) {
            Frame f;
            ASSERT_TRUE(s->readFrame(f, WAIT_MS));
            ASSERT_EQ(i == 0 ? (c.request ? fakes::REQ : fakes::POST) : fakes::DATA, f.type);
            if (i == 0) first = f;
            payload.insert(payload.end(), f.payload.begin(), f.payload.end());
        }
        EXPECT_EQ(sent, payload);
        // The buffer comes back once the last frame is written, before any ACK has been sent.
        ASSERT_TRUE(lent.waitReleased());
        EXPECT_EQ(acked, rec.eventsOf(Event::MSG_SENT).size());
        // After the release the message reports no data, though the caller still holds it.
        EXPECT_EQ(0, mc_msg_get_size(msg));
        EXPECT_EQ(nullptr, mc_msg_get_data(msg));

        s->sendAck(first.slotIndex);
        ASSERT_TRUE(rec.waitCount(Event::MSG_SENT, acked + 1));
        if (c.request) {
            // A request also needs its response to end; the client's ACK of that response is
            // awaited, skipping any other frame.
            s->sendResp(0, first.reqId, 41, 0, {});
            Frame ack;
            ASSERT_TRUE(s->readFrameOfType(fakes::ACK, ack, WAIT_MS));
        }
        mc_msg_destroy(msg);
        EXPECT_EQ(MC_RESULT_OK, mc_conn_flush(conn, 0, WAIT_MS));
        std::lock_guard<std::mutex> lock(lent.mutex);
        // After the caller's destroy and a flush, exactly one release has happened, and it was of
        // this buffer's own pointer.
        EXPECT_THAT(lent.releases, ElementsAre(lent.chars()));
    }
    EXPECT_TRUE(rec.eventsOf(Event::MSG_ERROR).empty());
}

// Messages that end unsent hand their buffers back once their last reference goes: the connection's
// when the caller let go of its own, else the caller's.
TEST_F(Messaging, LentBufferOfAMessageEndingUnsentComesBackWithItsLastReference)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    // Without a handshake both messages stay queued.
    auto s = connect(conn);  // opening: the messages wait for the handshake
    ASSERT_TRUE(s);
    LentBuffer kept(pattern(40000, 1)), dropped(pattern(40000, 2));
    mc_msg* keptMsg = kept.message(ctx);
    mc_msg* droppedMsg = dropped.message(ctx);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, keptMsg, 1, 1));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, droppedMsg, 1, 2, 0));
    // After this the connection holds the only reference to the request, yet nothing has been
    // released so far.
    mc_msg_destroy(droppedMsg);
    EXPECT_EQ(0u, dropped.count());
    // Aborting while still opening ends both queued messages.
    mc_conn_abort(conn);
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    ASSERT_EQ(2u, rec.eventsOf(Event::MSG_ERROR).size());
    // Neither message was written, so both end CANCELLED.
    for (auto& e : rec.eventsOf(Event::MSG_ERROR)) EXPECT_EQ(MC_MSG_ERROR_CANCELLED, e.a);
    // The dropped message's buffer comes back when the connection lets go of it.
    ASSERT_TRUE(dropped.waitReleased());
    EXPECT_EQ(0u, kept.count());
    // The kept message still holds its 40000 bytes while the caller has it.
    EXPECT_EQ(40000, mc_msg_get_size(keptMsg));
    mc_msg_destroy(keptMsg);
    // The caller's destroy is what releases the kept buffer.
    EXPECT_EQ(1u, kept.count());
    EXPECT_EQ(1u, dropped.count());
}

TEST_F(Messaging, TooLargeMessagesAreRefused)
{
    // Announced by the server beyond our limit, or beyond what a message size can hold.
    struct Case {
        int limit;
        std::uint32_t size;
        const char* text;
    };
    const Case cases[] = {
        {1000, 1001, "Too large message (1001 bytes)"},
        {0, 2147483648u, "Too large message (2147483648 bytes)"},
        {0, 4294967295u, "Too large message (4294967295 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        LogCapture::install();
        Recorder& rec = recorder();
        // The connection's own limit on incoming message size, set per case.
        mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_MAX_MSG_SIZE, c.limit}});
        auto s = open(conn, rec);
        ASSERT_TRUE(s);
        // A bare 16-byte POST header announcing c.size; the connection refuses it from the header
        // alone.
        s->send(fakes::rawFrame(fakes::POST, 16, {0, c.size, 1}));
        ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
        EXPECT_EQ(MC_CONN_ERROR_PROTOCOL, rec.eventsOf(Event::CONN_ERROR).at(0).a);
        EXPECT_TRUE(LogCapture::contains(std::string("Protocol error: ") + c.text, MC_LOG_LEVEL_ERROR));
        EXPECT_TRUE(rec.eventsOf(Event::POST).empty());
        destroy(conn);
    }
    // A limit lets a message of exactly that size through.
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_MAX_MSG_SIZE, 1000}});
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    // A message of exactly the 1000-byte limit is delivered.
    s->sendPost(0, 1, pattern(1000));
    ASSERT_TRUE(rec.waitCount(Event::POST, 1));
}

// The process's virtual memory in bytes (the VmSize line of /proc/self/status).
long long virtualMemory()
{
    // The VmSize line holds a count in kB, so it is multiplied by 1024. std::stoll skips the
    // leading whitespace and stops at " kB". -1 means the line was not found, which the caller's
    // ASSERT_GT rejects.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 7, "VmSize:") == 0) return std::stoll(line.substr(7)) * 1024;
    return -1;
}

// Without a size limit a server may announce the largest message there is; what it makes the
// connection allocate must follow the data that has arrived, not the announcement.
TEST_F(Messaging, AnAnnouncedHugeMessageAllocatesOnlyForTheDataThatArrived)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    const long long before = virtualMemory();
    ASSERT_GT(before, 0);
    // 2^31 - 1, the largest int and so not refused by the header check.
    const std::uint32_t announced = 2147483647u;
    // The POST frame of a message of 2^31-1 bytes and two DATA frames of it.
    Bytes header = fakes::rawFrame(fakes::POST, 16384, {0, announced, 1}, pattern(16384 - 16));
    s->send(header);
    s->send(fakes::rawFrame(fakes::DATA, 16384, {0}, pattern(16384 - 8, 3)));
    s->send(fakes::rawFrame(fakes::DATA, 16384, {0}, pattern(16384 - 8, 5)));
    // Frames are taken in order: the PONG says the three frames before the PING have been read.
    s->sendPing();
    Frame pong;
    ASSERT_TRUE(s->readFrameOfType(fakes::PONG, pong, WAIT_MS));
    const long long grown = virtualMemory() - before;
    // The growth must stay under 256 MiB, far below the 2 GiB announced.
    EXPECT_LT(grown, 256LL << 20) << "grown by " << grown << " bytes";
    EXPECT_EQ(MC_CONN_STATE_OPEN, mc_conn_get_state(conn));
    EXPECT_TRUE(rec.eventsOf(Event::POST).empty());
    EXPECT_TRUE(rec.eventsOf(Event::CONN_ERROR).empty());
}

TEST_F(Messaging, MessagesOverTheServersLimitAreRejectedBeforeSending)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    Hello h;
    // The server announces in HELLO that it accepts messages of at most 100 bytes.
    h.maxRecvMsgSize = 100;
    auto s = open(conn, rec, h);
    ASSERT_TRUE(s);
    mc_msg* big = message(pattern(101));
    mc_msg* fits = message(pattern(100));
    // Both calls succeed; the refusal of the oversized one arrives later as a MSG_ERROR.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, big, 1, 1));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, fits, 1, 2));
    mc_msg_destroy(big);
    mc_msg_destroy(fits);
    Frame f;
    ASSERT_TRUE(s->readFrame(f, WAIT_MS));
    // The only frame on the wire is the 100-byte message; the 101-byte one never leaves the
    // client.
    EXPECT_EQ(100u, f.msgSize);
    ASSERT_TRUE(rec.waitCount(Event::MSG_ERROR, 1));
    EXPECT_EQ(MC_MSG_ERROR_REJECTED, rec.eventsOf(Event::MSG_ERROR)[0].a);
    EXPECT_EQ(1, rec.eventsOf(Event::MSG_ERROR)[0].id);
    // 0x1 is the oversized message's id.
    EXPECT_TRUE(LogCapture::contains("Message exceeds maximum allowed size, ID: 0x1", MC_LOG_LEVEL_ERROR));
}

// One malformed-input case: name labels the trace, play scripts the server, and text is what must
// follow "Protocol error: " in the error log.
struct BadFrame {
    const char* name;
    std::function<void(fakes::EsSession&)> play;
    const char* text;
};

TEST_F(Messaging, ReceivedFrameViolationsAreProtocolErrors)
{
    using fakes::rawFrame;
    std::vector<BadFrame> cases = {
        {"request from server", [](fakes::EsSession& s) { s.send(rawFrame(fakes::REQ, 20, {0, 0, 1, 1})); },
         "Unexpected frame (REQ)"},
        {"slot index", [](fakes::EsSession& s) { s.sendPost(4, 1, Bytes(3)); }, "Invalid slot index"},
        {"data slot index", [](fakes::EsSession& s) { s.send(rawFrame(fakes::DATA, 9, {9}, Bytes(1))); },
         "Invalid slot index"},
        {"data without message", [](fakes::EsSession& s) { s.send(rawFrame(fakes::DATA, 9, {0}, Bytes(1))); },
         "Unexpected frame (DATA)"},
        {"slot in use",
         [](fakes::EsSession& s) {
             // A full first frame of a 20000-byte message leaves slot 0 waiting for DATA; a new
             // POST on the same slot then collides with it.
             s.send(rawFrame(fakes::POST, 16 + 16368, {0, 20000, 1}, Bytes(16368)));
             s.sendPost(0, 1, Bytes(3));
         },
         "Slot is already in use"},
        {"short first frame", [](fakes::EsSession& s) { s.send(rawFrame(fakes::POST, 16 + 100, {0, 20000, 1},
                                                                          Bytes(100))); },
         "Invalid payload size"},
        {"too much in last frame",
         [](fakes::EsSession& s) { s.send(rawFrame(fakes::POST, 16 + 11, {0, 10, 1}, Bytes(11))); },
         "Invalid payload size"},
        {"too little in last frame",
         [](fakes::EsSession& s) { s.send(rawFrame(fakes::POST, 16 + 9, {0, 10, 1}, Bytes(9))); },
         "Invalid payload size"},
        {"frame over the negotiated size",
         [](fakes::EsSession& s) { s.send(rawFrame(fakes::POST, 16385, {0, 20000, 1}, Bytes(16369))); },
         "Too large frame"},
        {"ack of a free slot", [](fakes::EsSession& s) { s.sendAck(0); }, "Unexpected frame (ACK)"},
        {"ack with payload", [](fakes::EsSession& s) { s.send(rawFrame(fakes::ACK, 13, {0, 0}, Bytes(1))); },
         "Unexpected payload data"},
        {"type 13", [](fakes::EsSession& s) { s.send(rawFrame(13, 4, {})); },
         "Unsupported frame type (13)"},
    };
    // Each case gets a fresh log capture and connection, and each must close with a protocol
    // error.
    for (const BadFrame& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::install();
        Recorder& rec = recorder();
        mc_conn* conn = makeConn(rec);
        auto s = open(conn, rec);
        ASSERT_TRUE(s);
        c.play(*s);
        ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
        EXPECT_EQ(MC_CONN_ERROR_PROTOCOL, rec.eventsOf(Event::CONN_ERROR).at(0).a);
        EXPECT_TRUE(LogCapture::contains(std::string("Protocol error: ") + c.text, MC_LOG_LEVEL_ERROR));
        destroy(conn);
    }
}

TEST_F(Messaging, SlotTakesANewMessageOnceItsAckIsWritten)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    s->sendPost(0, 1, pattern(10));
    Frame ack;
    // The ACK for slot 0 must have been written before the second post reuses that slot.
    ASSERT_TRUE(s->readFrame(ack, WAIT_MS));
    s->sendPost(0, 2, pattern(20));
    ASSERT_TRUE(rec.waitCount(Event::POST, 2));
    EXPECT_EQ(MC_CONN_STATE_OPEN, mc_conn_get_state(conn));
}

TEST_F(Messaging, StalledIncomingMessageTimesOutButAnIdleServerDoesNot)
{
    Recorder& rec = recorder();
    // Incoming frames of a message must arrive within 300 ms of each other.
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_FRAME_TIMEOUT, 300}});
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    // 500 ms without frames exceeds the frame time-out, yet the connection stays open, since no
    // incoming message is incomplete.
    EXPECT_TRUE(s->expectSilence(500));
    EXPECT_EQ(MC_CONN_STATE_OPEN, mc_conn_get_state(conn));
    // The first frame of a two-frame message, then nothing.
    s->send(fakes::rawFrame(fakes::POST, 16384, {0, 20000, 1}, Bytes(16368)));
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    EXPECT_EQ(MC_CONN_ERROR_TIMEOUT, rec.eventsOf(Event::CONN_ERROR).at(0).a);
    EXPECT_TRUE(LogCapture::contains("Receiving operation has has timed out", MC_LOG_LEVEL_ERROR));
}

// Messages in every state when the session ends: each ends exactly once, with its error.
TEST_F(Messaging, AbortEndsEveryHeldMessageOnce)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    Hello h;
    // The server's single receive slot leaves the client one sender slot, so later messages must
    // queue.
    h.recvSlots = 1;  // one sender slot
    auto s = open(conn, rec, h);
    ASSERT_TRUE(s);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 1, 0));  // acknowledged, awaiting response
    Frame f;
    ASSERT_TRUE(s->readFrame(f, WAIT_MS));
    s->sendAck(0);
    ASSERT_TRUE(rec.waitCount(Event::MSG_SENT, 1));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 2, 0));  // written, awaiting ACK
    ASSERT_TRUE(s->readFrame(f, WAIT_MS));
    // With the only slot awaiting an ACK, this post stays queued.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, nullptr, 1, 3));  // queued: no free slot
    mc_conn_abort(conn);
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
    std::map<mc_msg_id, std::vector<int>> outcome;
    for (auto& e : rec.eventsOf(Event::MSG_ERROR)) outcome[e.id].push_back(e.a);
    // Both written requests end ABORTED, whether or not they had been acknowledged; the one that
    // never left the queue ends CANCELLED.
    EXPECT_THAT(outcome[1], ElementsAre(MC_MSG_ERROR_ABORTED));
    EXPECT_THAT(outcome[2], ElementsAre(MC_MSG_ERROR_ABORTED));
    EXPECT_THAT(outcome[3], ElementsAre(MC_MSG_ERROR_CANCELLED));
    EXPECT_EQ(3u, rec.eventsOf(Event::MSG_ERROR).size());
    // msg_error comes after conn_error and CLOSING, before CLOSED.
    auto ev = rec.events();
    EXPECT_EQ(Event::STATE, ev.back().kind);
    EXPECT_EQ(MC_CONN_STATE_CLOSED, ev.back().a);
    // The last event is the CLOSED state change, with a message error just before it.
    EXPECT_EQ(Event::MSG_ERROR, ev[ev.size() - 2].kind);
}

TEST_F(Messaging, LingerDecidesWhenTheByeGoesOut)
{
    // -1: the BYE waits for the response; 0: at once, the request aborted; 300: after the linger time.
    for (int linger : {-1, 0, 300}) {
        SCOPED_TRACE(linger);
        LogCapture::install();
        Recorder& rec = recorder();
        // The linger time-out in milliseconds, set per iteration.
        mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_LINGER_TIMEOUT, linger}});
        auto s = open(conn, rec);
        ASSERT_TRUE(s);
        ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 1, 0));
        Frame req;
        ASSERT_TRUE(s->readFrame(req, WAIT_MS));
        s->sendAck(0);
        ASSERT_TRUE(rec.waitCount(Event::MSG_SENT, 1));
        mc_conn_close(conn);
        // After close, new messages are refused with INVALID_STATE.
        EXPECT_EQ(MC_RESULT_INVALID_STATE, mc_conn_req(conn, nullptr, 1, 2, 0));
        Frame bye;
        if (linger == -1) {
            // With -1 the client stays silent while the acknowledged request still awaits its
            // response.
            EXPECT_TRUE(s->expectSilence(300));
            s->sendResp(0, req.reqId, 1, 0, {});
            ASSERT_TRUE(s->readFrameOfType(fakes::BYE, bye, WAIT_MS));
            ASSERT_TRUE(rec.waitCount(Event::RESP, 1));
            EXPECT_TRUE(rec.eventsOf(Event::MSG_ERROR).empty());
        } else {
            ASSERT_TRUE(s->readFrameOfType(fakes::BYE, bye, WAIT_MS));
            ASSERT_TRUE(rec.waitCount(Event::MSG_ERROR, 1));
            EXPECT_EQ(MC_MSG_ERROR_ABORTED, rec.eventsOf(Event::MSG_ERROR)[0].a);
            if (linger > 0) {
                EXPECT_TRUE(LogCapture::contains("Waiting until pending messages are processed"));
            }
        }
        // The BYE is an 8-byte frame: its size word, then a zero word.
        EXPECT_EQ("10000008 00000000", fakes::hex(bye.bytes));
        // The fixture plays the server's side of the shutdown.
        ASSERT_NO_FATAL_FAILURE(answerClientBye(*s, rec));
        destroy(conn);
    }
}

// A lingering close whose last held message is rejected while the slots are filled sends its BYE
// from inside the scheduler: exactly one BYE goes out, and nothing after it.
TEST_F(Messaging, LingerEndingInsideSlotFillingSendsOneBye)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_LINGER_TIMEOUT, -1}});
    Hello h;
    h.recvSlots = 1;
    h.maxRecvMsgSize = 100;
    auto s = open(conn, rec, h);
    ASSERT_TRUE(s);
    // Takes the single sender slot and awaits its ACK.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, nullptr, 1, 1));  // takes the only slot
    Frame post;
    ASSERT_TRUE(s->readFrame(post, WAIT_MS));
    mc_msg* big = message(pattern(101));
    // Queued behind the full slot; it exceeds the server's 100-byte limit.
    ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, big, 1, 2));  // waits, too large for the server
    mc_msg_destroy(big);
    mc_conn_close(conn);
    EXPECT_TRUE(s->expectSilence(100));
    // The ACK frees the slot, and the scheduler then rejects the oversized post. No held message
    // is left, so the lingering close ends and the BYE is written.
    s->sendAck(0);
    Frame bye;
    ASSERT_TRUE(s->readFrame(bye, WAIT_MS));
    EXPECT_EQ("10000008 00000000", fakes::hex(bye.bytes));
    // Nothing follows the BYE, so no second one is sent.
    EXPECT_TRUE(s->expectSilence(200));
    ASSERT_TRUE(rec.waitCount(Event::MSG_ERROR, 1));
    EXPECT_EQ(MC_MSG_ERROR_REJECTED, rec.eventsOf(Event::MSG_ERROR)[0].a);
    // Only the first post reached the server and was acknowledged.
    EXPECT_EQ(1u, rec.eventsOf(Event::MSG_SENT).size());
    ASSERT_NO_FATAL_FAILURE(answerClientBye(*s, rec));
}

TEST_F(Messaging, CloseWhileOpeningCancelsQueuedMessagesThenSaysBye)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = connect(conn);
    ASSERT_TRUE(s);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 1, 0));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, nullptr, 1, 2));
    mc_conn_close(conn);
    // Closing before the handshake cancels both queued messages at once.
    ASSERT_TRUE(rec.waitCount(Event::MSG_ERROR, 2));
    for (auto& e : rec.eventsOf(Event::MSG_ERROR)) EXPECT_EQ(MC_MSG_ERROR_CANCELLED, e.a);
    // After the handshake the first frame is the BYE: none of the cancelled messages is written.
    ASSERT_TRUE(s->handshake(Hello(), WAIT_MS));
    Frame bye;
    ASSERT_TRUE(s->readFrame(bye, WAIT_MS));
    EXPECT_EQ("10000008 00000000", fakes::hex(bye.bytes));
    ASSERT_NO_FATAL_FAILURE(answerClientBye(*s, rec));
}

TEST_F(Messaging, MessagesQueuedWhileOpeningGoOutAfterTheHandshake)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = connect(conn);
    ASSERT_TRUE(s);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, nullptr, 31, 1));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 32, 2, 0));
    ASSERT_TRUE(s->handshake(Hello(), WAIT_MS));
    Frame a, b;
    ASSERT_TRUE(s->readFrame(a, WAIT_MS));
    ASSERT_TRUE(s->readFrame(b, WAIT_MS));
    // The post and the request go out in the order they were queued.
    EXPECT_EQ(31, a.msgType);
    EXPECT_EQ(32, b.msgType);
}

// On the I/O thread a message queued while a read's frames are handled (here inside the OPEN callback
// that the server's HELLO brings) joins the one gathered write made once they are all handled: its
// queueing line comes first, its frame's line after the callback has returned.
TEST_F(Messaging, QueueingInsideACallbackJoinsTheWriteAfterTheReadIsHandled)
{
    Recorder& rec = recorder();
    // Stays -1 until the OPEN callback returns.
    std::atomic<int> returned{-1};  // the number of log lines when the callback returned
    rec.hook = [&](mc_conn* c, const Event& e) {
        if (e.kind == Event::STATE && e.a == MC_CONN_STATE_OPEN) {
            // Queued from inside the OPEN callback.
            mc_conn_post(c, nullptr, 41, 7);
            // The number of log lines at the moment the callback returns.
            returned = static_cast<int>(LogCapture::all().size());
        }
    };
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    Frame f;
    ASSERT_TRUE(s->readFrame(f, WAIT_MS));
    EXPECT_EQ(41, f.msgType);
    // The send may be logged after the frame has been read, so the line is waited for before the
    // log is scanned.
    ASSERT_TRUE(LogCapture::waitFor("Sending data frame (POST):\n\tMessage size: 0\n\tMessage type: 41", MC_LOG_LEVEL_TRACE));
    int sending = -1, enqueued = -1;
    auto lines = LogCapture::all();
    // Finds the first line that starts with each message; find(...) == 0 matches only at the start
    // of the line.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (sending < 0 && lines[i].second.find("Sending data frame (POST):\n\tMessage size: 0\n\tMessage type: 41") == 0)
            sending = static_cast<int>(i);
        if (enqueued < 0 && lines[i].second.find("Enqueued post message for sending:\n\tMessage type: 41") == 0)
            enqueued = static_cast<int>(i);
    }
    ASSERT_GE(enqueued, 0);
    // The enqueue is logged inside the callback, and the write only at or after its return.
    EXPECT_LT(enqueued, returned.load());
    EXPECT_GE(sending, returned.load());
    // The hook captures returned by reference.
    destroy(conn);  // while the hook lives
}

TEST_F(Messaging, FlushWaitsForAcksAndResponses)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 1, 0));
    Frame req;
    ASSERT_TRUE(s->readFrame(req, WAIT_MS));
    // MC_FLUSH_NO_RESPONSES waits only for ACKs; without one, the 50 ms flush times out.
    EXPECT_EQ(MC_RESULT_TIMEOUT, mc_conn_flush(conn, MC_FLUSH_NO_RESPONSES, 50));
    s->sendAck(0);
    // Once the ACK is in, the ACK-only flush succeeds.
    EXPECT_EQ(MC_RESULT_OK, mc_conn_flush(conn, MC_FLUSH_NO_RESPONSES, WAIT_MS));
    // Flags 0 also wait for the response, which is still outstanding.
    EXPECT_EQ(MC_RESULT_TIMEOUT, mc_conn_flush(conn, 0, 50));
    // The response comes while the flush below is blocked.
    const pid_t waiter = threadId();
    std::atomic<bool> waiterBlocked{false};
    std::thread answer([&] {
        // Holds the response back until the test thread is seen blocked in the flush below.
        waiterBlocked = waitUntilBlocked(waiter, true);
        s->sendResp(0, req.reqId, 1, 0, {});
    });
    EXPECT_EQ(MC_RESULT_OK, mc_conn_flush(conn, 0, WAIT_MS));
    answer.join();
    // Proves that the flush was blocked when the response arrived, rather than merely returning OK
    // later.
    EXPECT_TRUE(waiterBlocked.load());
}

TEST_F(Messaging, MessageStillHeldIsRefused)
{
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    mc_msg* msg = message(pattern(10));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, msg, 1, 1, 0));
    // The same message handle is refused while it is queued or in a slot.
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_req(conn, msg, 1, 2, 0));  // queued or in a slot
    Frame req;
    ASSERT_TRUE(s->readFrame(req, WAIT_MS));
    // It is still refused once written, while it awaits its ACK.
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_post(conn, msg, 1, 3));  // awaiting its ACK
    std::atomic<int> againInsideMsgSent{-1};
    rec.hook = [&](mc_conn* c, const Event& e) {
        // Inside the MSG_SENT callback the message is still held, since its response is still
        // awaited.
        if (e.kind == Event::MSG_SENT) againInsideMsgSent = mc_conn_req(c, msg, 1, 6, 0);
    };
    s->sendAck(0);
    ASSERT_TRUE(rec.waitCount(Event::MSG_SENT, 1));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, againInsideMsgSent.load());  // acknowledged, its response awaited
    // The hook is cleared so that later events do not touch msg.
    rec.hook = nullptr;
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_req(conn, msg, 1, 4, 0));  // awaiting its response
    s->sendResp(0, req.reqId, 1, 0, {});
    ASSERT_TRUE(rec.waitCount(Event::RESP, 1));
    // Released: it may go again (now empty).
    EXPECT_EQ(MC_RESULT_OK, mc_conn_post(conn, msg, 1, 5));
    Frame post;
    ASSERT_TRUE(s->readFrameOfType(fakes::POST, post, WAIT_MS));
    // The first send emptied the message, so the post carries size 0.
    EXPECT_EQ(0u, post.msgSize);
    mc_msg_destroy(msg);
    // The post was never acknowledged, so the request's MSG_SENT is the only one.
    EXPECT_EQ(1u, rec.eventsOf(Event::MSG_SENT).size());
}

// While the I/O thread holds the connection (here inside a callback) a caller queueing small
// messages does not wait for it; the messages keep their order, also before a larger one queued
// afterwards, and one still held is refused as before.
TEST_F(Messaging, SmallMessagesQueuedWhileTheIoThreadIsBusyKeepTheirOrder)
{
    std::promise<void> busy;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> releasedInTime{false};
    Recorder& rec = recorder();
    // The hook holds the I/O thread inside the post callback until release is set, for up to
    // WAIT_MS.
    rec.hook = [&](mc_conn*, const Event& e) {
        if (e.kind != Event::POST) return;
        busy.set_value();
        releasedInTime = released.wait_for(std::chrono::milliseconds(WAIT_MS)) == std::future_status::ready;
    };
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    // This empty post brings the I/O thread into the blocking hook.
    s->sendPost(0, 9, {});
    ASSERT_EQ(std::future_status::ready, busy.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)));

    mc_msg* a = message(pattern(10, 1));
    mc_msg* b = message(pattern(20, 2));
    mc_msg* c = message(pattern(40000, 3));  // more than a frame
    EXPECT_EQ(MC_RESULT_OK, mc_conn_post(conn, a, 1, 1));
    // A handle already queued is refused for both post and request, and each refusal is logged
    // with its own id.
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_post(conn, a, 1, 2));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_req(conn, a, 1, 3, 0));
    EXPECT_EQ(MC_RESULT_OK, mc_conn_req(conn, b, 2, 4, 0));
    // a and b are queued while the I/O thread is blocked; c is queued after it has been released.
    release.set_value();
    EXPECT_EQ(MC_RESULT_OK, mc_conn_post(conn, c, 3, 5));
    EXPECT_TRUE(LogCapture::contains("Unable to send message: message is already queued, ID: 0x2", MC_LOG_LEVEL_ERROR));
    EXPECT_TRUE(LogCapture::contains("Unable to send message: message is already queued, ID: 0x3", MC_LOG_LEVEL_ERROR));

    std::vector<Frame> first;
    Frame f;
    // Skips any other frames, such as the ACK of the server's post.
    while (first.size() < 3 && s->readFrame(f, WAIT_MS))
        if (f.type == fakes::POST || f.type == fakes::REQ) first.push_back(f);
    ASSERT_EQ(3u, first.size());
    EXPECT_EQ(fakes::POST, first[0].type);
    EXPECT_EQ(1, first[0].msgType);
    EXPECT_EQ(pattern(10, 1), first[0].payload);
    EXPECT_EQ(fakes::REQ, first[1].type);
    EXPECT_EQ(2, first[1].msgType);
    EXPECT_EQ(pattern(20, 2), first[1].payload);
    EXPECT_EQ(fakes::POST, first[2].type);
    EXPECT_EQ(40000u, first[2].msgSize);
    // The hook saw the release in time, so the queueing calls above returned while the I/O thread
    // was busy.
    EXPECT_TRUE(releasedInTime.load());
    mc_msg_destroy(a);
    mc_msg_destroy(b);
    mc_msg_destroy(c);
    // The hook captures busy and released by reference.
    destroy(conn);  // while the hook's variables live
}

TEST_F(Messaging, SmallFramesAmongLargeOnesOutrunningTheServerArriveExactly)
{
    // More than the sockets hold while the server reads slowly: the gathered writes are taken only
    // in part, and the rest of a frame cut anywhere (header, a payload copied beside its header, or
    // one written from its message) must follow it.
    const int count = 4096;
    Recorder& rec = recorder();
    // Nothing is acknowledged, and the writes wait for the slow reader: no timeout may end it first.
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_MAX_SEND_SLOTS, count},
                                   {MC_CONN_ATTR_CTRL_TIMEOUT, 120000},
                                   {MC_CONN_ATTR_FRAME_TIMEOUT, 120000}});
    Hello hello;
    // The server offers as many receive slots as there are messages, so each message gets its own
    // slot.
    hello.recvSlots = count;
    auto s = open(conn, rec, hello);
    ASSERT_TRUE(s);
    // A small receive buffer keeps the sockets from taking the whole output at once.
    s->setReceiveBuffer(65536);
    // Every 8th message is 40000 bytes (three frames); the others 0 to 299 bytes.
    auto sizeOf = [](int i) { return i % 8 == 7 ? std::size_t(40000) : static_cast<std::size_t>(i % 300); };
    for (int i = 0; i < count; ++i) {
        mc_msg* m = message(pattern(sizeOf(i), static_cast<unsigned>(i)));
        ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, m, i, i));
        mc_msg_destroy(m);
    }
    // Each message has its own slot (its index); the frames of a large one come in turns with the
    // others, and each message is put together from its slot's frames.
    std::map<std::uint32_t, Bytes> assembled;
    std::map<std::uint32_t, std::int32_t> types;
    std::size_t complete = 0;
    while (complete < static_cast<std::size_t>(count)) {
        Frame f;
        ASSERT_TRUE(s->readFrame(f, WAIT_MS)) << complete << " messages complete";
        ASSERT_TRUE(f.type == fakes::POST || f.type == fakes::DATA);
        if (f.type == fakes::POST) types[f.slotIndex] = f.msgType;
        Bytes& data = assembled[f.slotIndex];
        data.insert(data.end(), f.payload.begin(), f.payload.end());
        const int i = static_cast<int>(f.slotIndex);
        // A zero-byte message completes with its POST frame, since 0 equals its size.
        if (data.size() == sizeOf(i)) ++complete;
    }
    for (int i = 0; i < count; ++i) {
        // The slot index equals the message index because slots are taken in queueing order.
        ASSERT_EQ(i, types[static_cast<std::uint32_t>(i)]);
        ASSERT_EQ(pattern(sizeOf(i), static_cast<unsigned>(i)), assembled[static_cast<std::uint32_t>(i)]) << "message " << i;
    }
}

TEST_F(Messaging, NullReceiveCallbacksReleaseTheMessages)
{
    Recorder& rec = recorder();
    // With no receive callbacks, the response and post below are still acknowledged and released.
    rec.cb.resp_recv = nullptr;
    rec.cb.post_recv = nullptr;
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, 1, 0));
    Frame req;
    ASSERT_TRUE(s->readFrame(req, WAIT_MS));
    s->sendAck(0);
    s->sendResp(0, req.reqId, 1, 0, pattern(50));
    s->sendPost(1, 1, pattern(60));
    Frame a1, a2;
    ASSERT_TRUE(s->readFrame(a1, WAIT_MS));
    ASSERT_TRUE(s->readFrame(a2, WAIT_MS));
    // Both are acknowledged with status 0 even though no callback consumed them.
    EXPECT_EQ(0u, a1.status);
    EXPECT_EQ(0u, a2.status);
    EXPECT_EQ(MC_RESULT_OK, mc_conn_flush(conn, 0, WAIT_MS));
}

TEST_F(Messaging, CallbackExceptionsAreLoggedAndTheConnectionGoesOn)
{
    Recorder& rec = recorder();
    rec.hook = [](mc_conn*, const Event& e) {
        // The throw escapes from inside the post_recv callback.
        if (e.kind == Event::POST) throw std::runtime_error("boom");
    };
    mc_conn* conn = makeConn(rec);
    auto s = open(conn, rec);
    ASSERT_TRUE(s);
    s->sendPost(0, 1, pattern(5));
    Frame ack;
    ASSERT_TRUE(s->readFrame(ack, WAIT_MS));
    // The exception is logged with the callback's name and its text, and the connection stays
    // open.
    EXPECT_TRUE(LogCapture::contains("post_recv(): Unhandled exception: boom", MC_LOG_LEVEL_ERROR));
    EXPECT_EQ(MC_CONN_STATE_OPEN, mc_conn_get_state(conn));
}

// Callbacks on the I/O thread queue new requests: a rejected message's msg_error, msg_sent and
// resp_recv each start the next one while the scheduler is between frames.
TEST_F(Messaging, CallbacksQueueNewMessagesOnTheIoThread)
{
    fakes::EsServer server([] {
        Hello h;
        // Requests over 1000 bytes are rejected before sending, which also triggers the hook.
        h.maxRecvMsgSize = 1000;
        h.recvSlots = 2;
        return h;
    }());
    // The server echoes each request back as a response.
    server.setEcho(true);
    Recorder& rec = recorder();
    const int rounds = 200;
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    rec.hook = [&](mc_conn* c, const Event& e) {
        // Stops chaining once rounds requests have been started.
        if (started.load() >= rounds) return;
        if (e.kind == Event::RESP || (e.kind == Event::MSG_ERROR && e.a == MC_MSG_ERROR_REJECTED)) {
            int n = ++started;
            // Every third one is too large for the server: rejected without reaching the wire.
            mc_msg* m = nullptr;
            // Every third request is 2000 bytes, over the server's 1000-byte limit.
            mc_msg_create(ctx, &m, n % 3 == 0 ? 2000 : 10);
            if (mc_conn_req(c, m, 5, n, 0) != MC_RESULT_OK) ++refused;
            mc_msg_destroy(m);
            // Every fifth round also queues a post; its id above 100000 cannot collide with the
            // request ids.
            if (n % 5 == 0 && mc_conn_post(c, nullptr, 6, 100000 + n) != MC_RESULT_OK) ++refused;
        }
    };
    mc_conn* conn = makeConn(rec);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", server.port()));
    ASSERT_TRUE(rec.waitState(MC_CONN_STATE_OPEN));
    // Two chains.
    for (int i = 0; i < 2; ++i) {
        mc_msg* m = message(pattern(10));
        // Ids -1 and -2 start two chains and stay distinct from the chained ids 1 to rounds.
        ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, m, 5, -1 - i, 0));
        mc_msg_destroy(m);
    }
    ASSERT_TRUE(rec.waitFor([&](const std::vector<Event>&) { return started.load() >= rounds; }));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_flush(conn, 0, WAIT_MS));
    // No queueing call made from inside a callback was refused.
    EXPECT_EQ(0, refused.load());
    EXPECT_TRUE(rec.eventsOf(Event::CONN_ERROR).empty());
    // Every request ended once: a response or a rejection.
    std::map<mc_msg_id, int> ends;
    for (auto& e : rec.events())
        if (e.kind == Event::RESP || e.kind == Event::MSG_ERROR) ++ends[e.id];
    for (auto& e : ends) EXPECT_EQ(1, e.second) << e.first;
    // The chained requests plus the two starters; posts end through MSG_SENT and are not counted.
    EXPECT_EQ(static_cast<std::size_t>(rounds + 2), ends.size());
    destroy(conn);  // while the hook's variables live
}

// Keep-alive and the frame timeout share one timer that is set anew all the time while requests flow;
// no expiry of an earlier setting may end the session.
TEST_F(Messaging, KeepAliveAndTrafficTogether)
{
    fakes::EsServer server;
    server.setEcho(true);
    Recorder& rec = recorder();
    // A 20 ms ping interval, a 500 ms frame time-out and a 2000 ms control time-out.
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_PING_INTERVAL, 20}, {MC_CONN_ATTR_FRAME_TIMEOUT, 500},
                                   {MC_CONN_ATTR_CTRL_TIMEOUT, 2000}});
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", server.port()));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_wait_state(conn, MC_CONN_STATE_OPEN, WAIT_MS));
    // 600 ms runs past the 500 ms frame time-out, so a stale timer setting would end the session.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    int n = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, nullptr, 1, ++n, 0));
        ASSERT_TRUE(rec.waitCount(Event::RESP, static_cast<std::size_t>(n)));
        // A 25 ms pause, longer than the ping interval, lets a PING go out between requests.
        if (n % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));  // idle: a PING
    }
    EXPECT_EQ(MC_CONN_STATE_OPEN, mc_conn_get_state(conn));
    EXPECT_TRUE(rec.eventsOf(Event::CONN_ERROR).empty());
    EXPECT_TRUE(LogCapture::contains("Sending control frame (PING)"));
}

// Many threads send through one connection while the server echoes and pushes.
TEST_F(Messaging, ConcurrentSendersAgainstAnEchoServer)
{
    fakes::EsServer server;
    server.setEcho(true);
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec);
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", server.port()));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_wait_state(conn, MC_CONN_STATE_OPEN, WAIT_MS));
    const int threads = 4, perThread = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // With at most 49 requests per thread, id ranges over 0 to 3049, so id % 20000 is
                // id itself and id / 1000 recovers t.
                int id = t * 1000 + i;
                mc_msg* m = message(pattern(static_cast<std::size_t>(id % 20000), id));
                EXPECT_EQ(MC_RESULT_OK, mc_conn_req(conn, m, 100 + t, id, 0));
                mc_msg_destroy(m);
            }
        });
    // The server pushes a post while the senders run.
    server.push(77, pattern(30000, 9));
    for (auto& t : senders) t.join();
    ASSERT_TRUE(rec.waitCount(Event::RESP, threads * perThread));
    ASSERT_TRUE(rec.waitCount(Event::POST, 1));
    for (auto& e : rec.eventsOf(Event::RESP)) {
        // The echoed response carries the request's message type, 100 + t.
        EXPECT_EQ(100 + e.id / 1000, e.a);
        EXPECT_EQ(pattern(static_cast<std::size_t>(e.id % 20000), static_cast<unsigned>(e.id)), e.data);
    }
    EXPECT_EQ(pattern(30000, 9), rec.eventsOf(Event::POST)[0].data);
    EXPECT_EQ(MC_RESULT_OK, mc_conn_flush(conn, 0, WAIT_MS));
    // The server saw each of the 4 * 50 = 200 requests.
    EXPECT_EQ(static_cast<std::size_t>(threads * perThread), server.requests().size());
}

// With recording off (the benchmark's server) posts are only counted, their bytes passed over;
// frames of posts and requests interleaved across slots still leave every request echoed exactly.
TEST_F(Messaging, UnrecordingServerPassesOverPostsAndStillEchoesRequests)
{
    fakes::Hello hello;
    // Eight slots each way on both sides let posts and requests share the slots.
    hello.sendSlots = 8;
    hello.recvSlots = 8;
    fakes::EsServer server(hello);
    server.setEcho(true);
    server.setRecording(false);
    Recorder& rec = recorder();
    mc_conn* conn = makeConn(rec, {{MC_CONN_ATTR_MAX_SEND_SLOTS, 8}, {MC_CONN_ATTR_MAX_RECV_SLOTS, 8}});
    ASSERT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", server.port()));
    ASSERT_EQ(MC_RESULT_OK, mc_conn_wait_state(conn, MC_CONN_STATE_OPEN, WAIT_MS));
    const int rounds = 40;
    for (int i = 0; i < rounds; ++i) {
        // Each post of about 40000 bytes needs three frames and each request of about 30000 bytes
        // two, so their frames interleave across slots.
        mc_msg* post = message(pattern(40000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
        ASSERT_EQ(MC_RESULT_OK, mc_conn_post(conn, post, 5, 1000 + i));
        mc_msg_destroy(post);
        mc_msg* req = message(pattern(30000 + static_cast<std::size_t>(i), static_cast<unsigned>(i + 100)));
        ASSERT_EQ(MC_RESULT_OK, mc_conn_req(conn, req, 6, i, 0));
        mc_msg_destroy(req);
    }
    // The server counts the posts even though it does not record their bytes.
    ASSERT_TRUE(server.waitPosts(rounds, WAIT_MS));
    ASSERT_TRUE(rec.waitCount(Event::RESP, rounds));
    for (auto& e : rec.eventsOf(Event::RESP))
        EXPECT_EQ(pattern(30000 + static_cast<std::size_t>(e.id), static_cast<unsigned>(e.id + 100)), e.data);
    EXPECT_EQ(MC_RESULT_OK, mc_conn_flush(conn, 0, WAIT_MS));
    // With recording off, no post content is kept.
    EXPECT_TRUE(server.posts().empty());
    EXPECT_TRUE(rec.eventsOf(Event::MSG_ERROR).empty());
}

}  // namespace
}  // namespace sarvotest
