// The pieces behind the handles: logging, the result frame of exported functions, reference counting,
// contexts with their I/O thread and use guard, messages and the per-thread random source.
#include "client.h"
#include "common.h"
#include "context.h"
#include "message.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Exercises the library's internals directly: the console log sink and level filter, the frames
// that turn exceptions from exported functions into results and debug lines, intrusive reference
// counting, contexts with their I/O thread and use guard, messages with their pools and request
// sets, and the per-thread random generator. Log output is collected in Captured's static vector,
// so a test that installs Captured::callback must clear it and put the default sink back
// afterwards. Context tests fill an mc_ctx record whose p is a Context built with a pointer to
// that same record, and call init before use. Messages from getMessage carry one reference, which
// is dropped with intrusive_ptr_release.
struct Captured {
    static std::vector<std::pair<int, std::string>> lines;
    static void callback(mc_log_level level, const char* text) { lines.emplace_back(static_cast<int>(level), text); }
};
std::vector<std::pair<int, std::string>> Captured::lines;

class SarvoLogging : public ::testing::Test {
protected:
    // Clearing here keeps lines left by an earlier test out of this test's checks.
    void SetUp() override { Captured::lines.clear(); }
    // The log callback and level are global settings, so they are reset to the console sink and
    // the most verbose level, or they would leak into later tests.
    void TearDown() override
    {
        mc::setLogCallback(&mc::logDefault);
        mc::setLogLevel(MC_LOG_LEVEL_TRACE);
        Captured::lines.clear();
    }
};

TEST_F(SarvoLogging, DefaultSinkWritesLevelNameAndTextToTheConsole)
{
    // Expected stdout and stderr text for one level; an empty string means nothing may reach that
    // stream.
    struct Case {
        int level;
        const char* out;
        const char* err;
    };
    // Trace and info go to stdout, while warn and error go to stderr; values outside the enum, 7
    // and -1, print an empty level name and go to stdout.
    const Case cases[] = {
        {MC_LOG_LEVEL_TRACE, "TRACE: text\n", ""},
        {MC_LOG_LEVEL_INFO, "INFO: text\n", ""},
        {MC_LOG_LEVEL_WARN, "", "WARN: text\n"},
        {MC_LOG_LEVEL_ERROR, "", "ERROR: text\n"},
        {7, ": text\n", ""},
        {-1, ": text\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The cast lets out-of-range integers reach the sink as levels.
        mc::logDefault(static_cast<mc_log_level>(c.level), "text");
        EXPECT_EQ(c.out, ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.err, ::testing::internal::GetCapturedStderr());
    }
}

// A 1500-character text arrives cut to its first 1023 characters, while exactly 1023 characters
// pass whole, so 1023 is the longest text delivered unchanged.
TEST_F(SarvoLogging, LongLinesAreCutAfter1023Characters)
{
    mc::setLogCallback(&Captured::callback);
    const std::string longText(1500, 'x');
    mc::log(MC_LOG_LEVEL_INFO, "%s", longText.c_str());
    const std::string exact(1023, 'y');
    mc::log(MC_LOG_LEVEL_WARN, "%s", exact.c_str());
    // msgIdArg(-1) under MC_MSG_ID_FMT prints all 64 bits set, as 0xffffffffffffffff.
    mc::log(MC_LOG_LEVEL_ERROR, "%d %s " MC_MSG_ID_FMT, 42, "id", mc::msgIdArg(-1));
    ASSERT_EQ(3u, Captured::lines.size());
    EXPECT_EQ(std::string(1023, 'x'), Captured::lines[0].second);
    EXPECT_EQ(exact, Captured::lines[1].second);
    EXPECT_EQ(MC_LOG_LEVEL_ERROR, Captured::lines[2].first);
    EXPECT_EQ("42 id 0xffffffffffffffff", Captured::lines[2].second);
}

// With the level at ERROR, MC_LOG_WARN does not evaluate its arguments: after both calls evaluated
// is 1, and the only delivered line is "1", from the error call.
TEST_F(SarvoLogging, FilteredLinesAreNeitherFormattedNorDelivered)
{
    mc::setLogCallback(&Captured::callback);
    int evaluated = 0;
    auto argument = [&evaluated] { return ++evaluated; };
    mc::setLogLevel(MC_LOG_LEVEL_ERROR);
    MC_LOG_WARN("%d", argument());
    MC_LOG_ERROR("%d", argument());
    EXPECT_EQ(1, evaluated);
    ASSERT_EQ(1u, Captured::lines.size());
    EXPECT_EQ("1", Captured::lines[0].second);

    mc::setLogLevel(MC_LOG_LEVEL_TRACE);
    // A null callback drops lines outright instead of falling back to the console, as both
    // captured streams stay empty.
    mc::setLogCallback(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    MC_LOG_ERROR("%s", "dropped");
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

// One thread logs errors without pause while this thread flips the callback and level 2000 times;
// the test passes if nothing crashes and at least one line is delivered.
TEST_F(SarvoLogging, CallbackAndLevelMayChangeWhileOtherThreadsLog)
{
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    // Static because Sink::count is a plain function pointer and cannot capture; it points at the
    // local counter for the duration of the test.
    static std::atomic<int>* counter = nullptr;
    counter = &delivered;
    struct Sink {
        static void count(mc_log_level, const char*) { counter->fetch_add(1); }
    };
    boost::thread logger([&stop] {
        while (!stop.load()) MC_LOG_ERROR("line");
    });
    for (int i = 0; i < 2000; ++i) {
        // Odd iterations install the counter and even ones null; every third iteration sets ERROR,
        // which error lines still pass.
        mc::setLogCallback(i % 2 ? &Sink::count : nullptr);
        mc::setLogLevel(i % 3 ? MC_LOG_LEVEL_TRACE : MC_LOG_LEVEL_ERROR);
    }
    // This callback stays installed, so the wait below ends once the logger thread delivers a
    // line.
    mc::setLogCallback(&Sink::count);
    while (delivered.load() == 0) boost::this_thread::yield();
    stop = true;
    logger.join();
}

// ---------------------------------------------------------------------------------------------------

TEST(SarvoResultFrame, FailuresBecomeResultsAndDiagnosticLines)
{
    // The signature text that the frame puts at the start of each debug line.
    const char* sig = "mc_result mc_test(int)";
    struct Case {
        std::function<void()> body;
        mc_result result;
        std::string line;  // start of the standard-error text; empty: nothing written
    };
    // Results carried by MC_THROW_RESULT and MC_CHECK_ARG come back with nothing written;
    // bad_alloc maps to NO_MEMORY and other exceptions to FAILURE, each with a line "DEBUG:
    // signature: type: what()". For mc::Error only the prefix is checked, since the rest carries
    // the throw details.
    const std::vector<Case> cases = {
        {[] {}, MC_RESULT_OK, ""},
        {[] { MC_THROW_RESULT(MC_RESULT_INVALID_STATE); }, MC_RESULT_INVALID_STATE, ""},
        {[] { MC_CHECK_ARG(false); }, MC_RESULT_INVALID_ARG, ""},
        {[] { throw std::bad_alloc(); }, MC_RESULT_NO_MEMORY, "DEBUG: mc_result mc_test(int): std::bad_alloc: std::bad_alloc\n"},
        {[] { throw std::runtime_error("boom"); }, MC_RESULT_FAILURE, "DEBUG: mc_result mc_test(int): std::exception: boom\n"},
        {[] { BOOST_THROW_EXCEPTION(mc::Error() << "bad " << 7 << ' ' << true); }, MC_RESULT_FAILURE,
         "DEBUG: mc_result mc_test(int): mc::Error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, mc::apiResult(sig, c.body));
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.line.empty())
            EXPECT_EQ("", err);
        else
            EXPECT_THAT(err, StartsWith(c.line));
    }
}

// BOOST_THROW_EXCEPTION records where it was thrown, so the line names this source file as well as
// the streamed text and the type.
TEST(SarvoResultFrame, ErrorLineCarriesTheDiagnosticText)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MC_RESULT_FAILURE, mc::apiResult("void f()", [] { BOOST_THROW_EXCEPTION(mc::Error() << "bad " << 7); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("test_internal.cpp"));  // throw location
    EXPECT_THAT(err, HasSubstr("bad 7"));
    EXPECT_THAT(err, HasSubstr("mc::Error"));
}

// apiValue returns the given failure value (-1, nullptr) when the body throws and the body's own
// value otherwise, while apiVoid swallows the failure. Only the bad_alloc case writes, so the
// captured stderr is exactly that one line.
TEST(SarvoResultFrame, OtherReturnTypesGiveTheirFailureValue)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, mc::apiValue("int f()", -1, []() -> int { MC_THROW_RESULT(MC_RESULT_INVALID_ARG); }));
    EXPECT_EQ(5, mc::apiValue("int f()", -1, [] { return 5; }));
    EXPECT_EQ(nullptr, mc::apiValue("char* f()", static_cast<char*>(nullptr), []() -> char* { throw std::bad_alloc(); }));
    bool ran = false;
    mc::apiVoid("void f()", [&ran] {
        ran = true;
        MC_THROW_RESULT(MC_RESULT_FAILURE);
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ("DEBUG: char* f(): std::bad_alloc: std::bad_alloc\n", ::testing::internal::GetCapturedStderr());
}

// inner mimics an operation run inside an exported function: the body's exception is caught and
// rethrowAsResult is called with the operation's signature. A result exception passes through as
// that result without output; other exceptions become FAILURE with a line naming the operation's
// signature rather than "outer".
TEST(SarvoResultFrame, OperationFailuresBecomeFailureResults)
{
    auto inner = [](std::function<void()> body) {
        return mc::apiResult("outer", [&] {
            try {
                body();
            } catch (const std::exception&) {
                mc::rethrowAsResult("void mc::Op::run()");
            }
        });
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MC_RESULT_TIMEOUT, inner([] { MC_THROW_RESULT(MC_RESULT_TIMEOUT); }));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MC_RESULT_FAILURE, inner([] { throw mc::Error() << "protocol"; }));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("DEBUG: void mc::Op::run(): mc::Error: "));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MC_RESULT_FAILURE, inner([] {
                  throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::io_error));
              }));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("DEBUG: void mc::Op::run(): boost::system::system_error: "));
}

// An Error with no parts reports "mc::Error exception"; streamed parts are joined with no
// separator, bools as words and numbers in default stream form ("false", "-3", "4", "0.5"), and no
// result is attached, so result() is null.
TEST(SarvoErrorText, BuiltByStreamingParts)
{
    EXPECT_STREQ("mc::Error exception", mc::Error().what());
    mc::Error e;
    e << std::string("a") << "b" << 'c' << false << -3 << 4u << 0.5;
    EXPECT_STREQ("abcfalse-340.5", e.what());
    EXPECT_EQ(nullptr, e.result());
}

// ---------------------------------------------------------------------------------------------------

struct Probe : mc::Counted<Probe, &mc::deletePtr<Probe>> {
    // The count starts at 1, which is the creator's reference.
    explicit Probe(bool* gone) : Counted(1), gone_(gone) {}
    // Runs when the last reference is released, through deletePtr, and lets tests see the moment
    // of deletion.
    ~Probe() override { *gone_ = true; }
    // Points at a caller-owned flag that must outlive the probe.
    bool* gone_;
};

// Constructing an intrusive_ptr from the raw pointer adds a reference (1 to 2) and its destruction
// removes it; adoptRef takes over an existing reference without adding one, and detachRef empties
// the pointer without releasing, returning null for an empty pointer.
TEST(SarvoCounted, ReferenceOperationsKeepTheCount)
{
    bool gone = false;
    Probe* raw = new Probe(&gone);  // the creator's reference
    EXPECT_EQ(1, raw->refCount());
    {
        boost::intrusive_ptr<Probe> shared(raw);
        EXPECT_EQ(2, raw->refCount());
    }
    EXPECT_EQ(1, raw->refCount());

    boost::intrusive_ptr<Probe> adopted = mc::adoptRef(raw);  // takes over the creator's reference
    EXPECT_EQ(1, adopted->refCount());
    Probe* detached = mc::detachRef(adopted);  // hands it back to a raw pointer
    EXPECT_EQ(nullptr, adopted.get());
    EXPECT_EQ(1, detached->refCount());
    boost::intrusive_ptr<Probe> none;
    EXPECT_EQ(nullptr, mc::detachRef(none));

    // An add followed by dropRef leaves the count at 1, so the probe lives on; the final release
    // deletes it.
    intrusive_ptr_add_ref(detached);
    mc::dropRef(detached);
    EXPECT_EQ(1, detached->refCount());
    EXPECT_FALSE(gone);
    intrusive_ptr_release(detached);
    EXPECT_TRUE(gone);
}

// Each thread's reference is added before the thread starts, so releasing the creator's reference
// at the end of the setup cannot delete the probe while threads still use it; whichever release
// comes last, on any thread, deletes it once.
TEST(SarvoCounted, LastReleaseOnAnyThreadDisposesOnce)
{
    bool gone = false;
    Probe* raw = new Probe(&gone);
    std::vector<boost::thread> threads;
    for (int t = 0; t < 4; ++t) {
        intrusive_ptr_add_ref(raw);
        threads.emplace_back([raw] {
            for (int i = 0; i < 1000; ++i) boost::intrusive_ptr<Probe> copy(raw);
            intrusive_ptr_release(raw);
        });
    }
    intrusive_ptr_release(raw);
    for (auto& t : threads) t.join();
    EXPECT_TRUE(gone);
}

// ---------------------------------------------------------------------------------------------------

class SarvoContextTest : public ::testing::Test {
protected:
    // A null callback keeps context log lines out of the console; the context is given a pointer
    // back to record_ and started with init.
    void SetUp() override
    {
        mc::setLogCallback(nullptr);
        record_.p = boost::make_shared<mc::Context>(&record_, mc::ContextAttr());
        record_.p->init();
    }
    void TearDown() override { mc::setLogCallback(&mc::logDefault); }
    // The context keeps the address of this record, so the fixture object must not move while the
    // context lives.
    mc_ctx record_;
};

// Handlers are posted while a guard is held, and the guard is dropped before uninit. uninit
// returns true only after all 100 handlers ran, each counting itself only when isIoThread holds,
// so a count of 100 shows every one ran on the I/O thread.
TEST_F(SarvoContextTest, QueuedHandlersRunOnTheIoThreadBeforeItIsJoined)
{
    mc::Context& ctx = *record_.p;
    EXPECT_FALSE(ctx.isIoThread());
    std::atomic<int> onIoThread{0};
    const int count = 100;
    {
        mc::ContextGuard guard(record_.p);
        ASSERT_TRUE(guard);
        for (int i = 0; i < count; ++i)
            boost::asio::post(guard->service(), [&ctx, &onIoThread] {
                if (ctx.isIoThread()) ++onIoThread;
            });
    }
    EXPECT_TRUE(ctx.uninit());
    EXPECT_EQ(count, onIoThread.load());
    EXPECT_TRUE(ctx.uninit());  // a second call does nothing
}

// A guard made from a weak pointer holds the context while it runs, and release empties it. After
// uninit, both a new guard and enter() fail; after the context is destroyed the expired weak
// pointer gives an empty guard too.
TEST_F(SarvoContextTest, GuardIsEmptyOnceTheContextStopsOrGoes)
{
    boost::weak_ptr<mc::Context> weak = record_.p;
    mc::ContextGuard guard(weak);
    EXPECT_TRUE(guard);
    EXPECT_EQ(record_.p.get(), guard.get());
    guard.release();
    EXPECT_FALSE(guard);

    ASSERT_TRUE(record_.p->uninit());
    guard.reset(weak);
    EXPECT_FALSE(guard);
    EXPECT_FALSE(record_.p->enter());

    record_.p.reset();
    guard.reset(weak);
    EXPECT_FALSE(guard);
}

// uninit called from a handler on the I/O thread returns false and logs an error; the context
// keeps running, so a new guard is non-empty and uninit from this thread then succeeds.
TEST_F(SarvoContextTest, StoppingIsRefusedOnTheIoThread)
{
    mc::setLogCallback(&Captured::callback);
    Captured::lines.clear();
    mc::Context& ctx = *record_.p;
    std::atomic<int> result{-1};
    {
        mc::ContextGuard guard(record_.p);
        boost::asio::post(guard->service(), [&ctx, &result] { result = ctx.uninit() ? 1 : 0; });
    }
    while (result.load() < 0) boost::this_thread::yield();
    EXPECT_EQ(0, result.load());
    mc::ContextGuard guard(record_.p);
    EXPECT_TRUE(guard);  // still running
    guard.release();
    EXPECT_TRUE(ctx.uninit());
    ASSERT_FALSE(Captured::lines.empty());
    EXPECT_EQ(std::make_pair(static_cast<int>(MC_LOG_LEVEL_ERROR), std::string("Context is being destroyed within connection callback")),
              Captured::lines.front());
    Captured::lines.clear();
}

TEST_F(SarvoContextTest, MessagesComeWithOneReferenceAndTheRequestedSize)
{
    // A negative size gives an empty message with no buffer.
    mc::Message* msg = record_.p->getMessage(-4);
    EXPECT_EQ(1, msg->refCount());
    EXPECT_EQ(0, msg->size());
    EXPECT_EQ(0, msg->capacity());
    EXPECT_EQ(nullptr, msg->data());
    EXPECT_EQ(record_.p, msg->context().lock());

    // Growing sets the capacity to 10; shrinking to 4 keeps it at 10, and a negative size clamps
    // to 0 without freeing.
    msg->setSize(10);
    EXPECT_EQ(10, msg->capacity());
    msg->setSize(4);
    EXPECT_EQ(4, msg->size());
    EXPECT_EQ(10, msg->capacity());
    msg->setSize(-3);
    EXPECT_EQ(0, msg->size());
    EXPECT_EQ(10, msg->capacity());

    // Freeing the buffer once sent leaves an empty message.
    msg->setSize(8);
    // setCapacity(0) frees the buffer and also drops the size from 8 to 0.
    EXPECT_TRUE(msg->setCapacity(0));
    EXPECT_EQ(0, msg->size());
    EXPECT_EQ(0, msg->capacity());
    EXPECT_EQ(nullptr, msg->data());

    // Queue containers link messages without allocating.
    mc::MessageList queue;
    // The list links the message object itself, so front is the same address; the list is cleared
    // before the release so that no list still links an object that may be freed.
    queue.push_back(*msg);
    EXPECT_EQ(msg, &queue.front());
    queue.clear();
    intrusive_ptr_release(msg);
}

// A buffer that grows or shrinks across the size kept inside the message object keeps its bytes.
TEST_F(SarvoContextTest, ResizedBuffersKeepTheirBytes)
{
    // Bytes 1 to 100 are written so each step can check the leading bytes survived.
    mc::Message* msg = record_.p->getMessage(100);
    for (int i = 0; i < 100; ++i) msg->data()[i] = static_cast<char>(i + 1);
    // capacity asked for, then the size and the leading bytes that must be unchanged
    const struct {
        int capacity;
        int size;
    } steps[] = {{5000, 100}, {120, 100}, {128, 100}, {129, 100}, {60, 60}, {300, 60}, {0, 0}, {10, 0}};
    for (const auto& step : steps) {
        ASSERT_TRUE(msg->setCapacity(step.capacity));
        EXPECT_EQ(step.capacity, msg->capacity());
        ASSERT_EQ(step.size, msg->size()) << "capacity " << step.capacity;
        for (int i = 0; i < step.size; ++i)
            ASSERT_EQ(static_cast<char>(i + 1), msg->data()[i]) << "capacity " << step.capacity << ", byte " << i;
    }
    intrusive_ptr_release(msg);
}

// byId orders by reqId as unsigned values, so 0xfffffff0 sorts last, and insert_unique rejects a
// second reqId 7. byTime allows equal keys: deadlines 20, 10, 20, 5 for ids 0 to 3 give the order
// 3, 1, 0, 2, with 0 before 2 as it was inserted first.
TEST_F(SarvoContextTest, RequestSetsOrderByIdAndByDeadline)
{
    std::vector<mc::MessagePtr> msgs;
    const std::uint32_t ids[] = {7, 3, 0xfffffff0, 5};
    const int deadlines[] = {20, 10, 20, 5};
    mc::MessagesById byId;
    mc::MessagesByTime byTime;
    for (int i = 0; i < 4; ++i) {
        msgs.push_back(mc::adoptRef(record_.p->getMessage(0)));
        msgs.back()->reqId = ids[i];
        msgs.back()->id = i;
        msgs.back()->deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlines[i]));
        EXPECT_TRUE(byId.insert_unique(*msgs.back()).second);
        byTime.insert(*msgs.back());
    }
    mc::MessagePtr duplicate = mc::adoptRef(record_.p->getMessage(0));
    duplicate->reqId = 7;
    EXPECT_FALSE(byId.insert_unique(*duplicate).second);

    std::vector<std::uint32_t> idOrder;
    for (const mc::Message& m : byId) idOrder.push_back(m.reqId);
    EXPECT_EQ((std::vector<std::uint32_t>{3, 5, 7, 0xfffffff0}), idOrder);
    // find takes a bare id with the ById comparator, without building a message to search for.
    EXPECT_NE(byId.end(), byId.find(5u, mc::ById()));

    // Equal deadlines keep their order of insertion.
    std::vector<std::int64_t> timeOrder;
    for (const mc::Message& m : byTime) timeOrder.push_back(m.id);
    EXPECT_EQ((std::vector<std::int64_t>{3, 1, 0, 2}), timeOrder);
    // Both sets are emptied explicitly so that no message is still linked in a set once the
    // vector's references are dropped.
    byId.clear();
    byTime.clear();
}

// With pools configured, a released message object and its buffer serve the next message, within
// the configured limits; what a message shows (size, capacity, fields) is that of a new message.
TEST(SarvoMessage, PoolsKeepObjectsAndBuffersWithinTheirLimits)
{
    mc::setLogCallback(nullptr);
    mc::ContextAttr attr;
    // At most one released message object and 512 bytes of buffers are kept for reuse.
    attr.setInt(MC_CTX_ATTR_MSG_POOL_OBJECTS, 1);
    attr.setInt(MC_CTX_ATTR_BUFFER_POOL_SIZE, 512);
    mc_ctx record;
    record.p = boost::make_shared<mc::Context>(&record, attr);
    record.p->init();

    mc::Message* first = record.p->getMessage(100);
    char* firstData = first->data();
    first->id = 7;
    first->reqId = 9;
    first->held = true;
    intrusive_ptr_release(first);
    // The same object and buffer come back, but reset as if new: one reference, size and capacity
    // 70, id and reqId 0, held false, and the record as its context.
    mc::Message* again = record.p->getMessage(70);  // same buffer size class (128 bytes)
    EXPECT_EQ(first, again);
    EXPECT_EQ(firstData, again->data());
    EXPECT_EQ(1, again->refCount());
    EXPECT_EQ(70, again->size());
    EXPECT_EQ(70, again->capacity());
    EXPECT_EQ(0, again->id);
    EXPECT_EQ(0u, again->reqId);
    EXPECT_FALSE(again->held.load());
    EXPECT_EQ(&record, mc_msg_get_ctx(again));

    // One object is kept at most: of two released, the second is not.
    mc::Message* other = record.p->getMessage(0);
    intrusive_ptr_release(again);
    intrusive_ptr_release(other);
    mc::Message* a = record.p->getMessage(0);
    mc::Message* b = record.p->getMessage(0);
    EXPECT_TRUE(a == again || a == other);
    EXPECT_NE(a, b);

    // A buffer beyond the pool's size is never kept; one that fits is, once released.
    a->setSize(1000);
    char* big = a->data();
    a->setCapacity(0);
    b->setSize(1000);
    EXPECT_EQ(1000, b->capacity());
    b->setCapacity(0);
    // The 200-byte buffer is kept once freed, and b's 129-byte request reuses it, reporting
    // capacity 129 rather than the buffer's class size.
    a->setSize(200);  // 256-byte class
    char* mid = a->data();
    a->setCapacity(0);
    b->setSize(129);
    EXPECT_EQ(mid, b->data());
    EXPECT_EQ(129, b->capacity());
    (void)big;

    // Messages outlive their context: their pool goes with the last of them.
    record.p->detachHandle();
    EXPECT_EQ(nullptr, mc_msg_get_ctx(a));
    record.p.reset();
    EXPECT_TRUE(b->context().expired());
    intrusive_ptr_release(a);
    intrusive_ptr_release(b);
    mc::setLogCallback(&mc::logDefault);
}

// Messages made on one thread and released on another, as a caller's and the I/O thread's: the
// releasing thread keeps the objects in a cache of its own, which goes back to the pool in batches
// and when the thread ends; the pool's limit counts the cached objects too.
TEST(SarvoMessage, ObjectsReleasedOnAnotherThreadComeBackWithinTheLimit)
{
    mc::setLogCallback(nullptr);
    struct Case {
        int limit;
        std::size_t made;
        std::size_t kept;  // of the objects released
    };
    // Below one batch, across several batches, and more released than may be kept.
    const Case cases[] = {{512, 40, 40}, {512, 300, 300}, {100, 300, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        SCOPED_TRACE(c.made);
        mc::ContextAttr attr;
        attr.setInt(MC_CTX_ATTR_MSG_POOL_OBJECTS, c.limit);
        mc_ctx record;
        record.p = boost::make_shared<mc::Context>(&record, attr);
        record.p->init();
        std::vector<mc::Message*> made;
        for (std::size_t i = 0; i < c.made; ++i) made.push_back(record.p->getMessage(10));
        const std::set<mc::Message*> first(made.begin(), made.end());
        // Taken before the releases, because the messages cannot be touched once released.
        mc::MessagePool* pool = made.front()->pool();
        boost::thread releaser([&] {
            for (mc::Message* m : made) intrusive_ptr_release(m);
        });
        // After join the releasing thread has ended, so its cached objects are back in the pool
        // when keptObjects is read.
        releaser.join();
        EXPECT_EQ(c.kept, pool->keptObjects());
        made.clear();
        for (std::size_t i = 0; i < c.made; ++i) made.push_back(record.p->getMessage(10));
        // Making as many messages again takes every kept object, leaving none, and each one looks
        // new: one reference and size 10.
        EXPECT_EQ(0u, pool->keptObjects());
        std::size_t reused = 0;
        for (mc::Message* m : made) {
            reused += first.count(m);
            EXPECT_EQ(1, m->refCount());
            EXPECT_EQ(10, m->size());
        }
        // Where every object was kept, the same objects come back (none was freed and made again).
        if (c.kept == c.made) {
            EXPECT_EQ(c.made, reused);
        }
        for (mc::Message* m : made) intrusive_ptr_release(m);
        record.p.reset();
    }
    mc::setLogCallback(&mc::logDefault);
}

// Objects that a thread still keeps when the context stops are deleted when that thread ends or
// turns to another context (the sanitizer builds check that none is left).
TEST(SarvoMessage, ObjectsCachedByAThreadOutliveTheirContextUntilItLetsGo)
{
    mc::setLogCallback(nullptr);
    mc::ContextAttr attr;
    attr.setInt(MC_CTX_ATTR_MSG_POOL_OBJECTS, 64);
    // Pass 0 lets the holder thread end after the context is gone; pass 1 has it make and release
    // a message on a second context first.
    for (int turnToAnother = 0; turnToAnother < 2; ++turnToAnother) {
        SCOPED_TRACE(turnToAnother);
        mc_ctx record;
        record.p = boost::make_shared<mc::Context>(&record, attr);
        record.p->init();
        std::vector<mc::Message*> made;
        for (int i = 0; i < 20; ++i) made.push_back(record.p->getMessage(300));
        std::mutex m;
        std::condition_variable cv;
        // The mutex and condition variable make the steps run in order: the holder releases its
        // messages, the context is destroyed, then the holder goes on.
        int step = 0;  // 1: released; 2: the context is gone
        boost::thread holder([&] {
            for (mc::Message* msg : made) intrusive_ptr_release(msg);
            std::unique_lock<std::mutex> lock(m);
            step = 1;
            cv.notify_all();
            cv.wait(lock, [&] { return step == 2; });
            if (turnToAnother) {
                mc_ctx other;
                other.p = boost::make_shared<mc::Context>(&other, attr);
                other.p->init();
                // Releasing a message of the second context is the point where the holder turns to
                // another context.
                intrusive_ptr_release(other.p->getMessage(1));
            }
        });
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return step == 1; });
        }
        record.p.reset();  // the holder still keeps the 20 objects
        {
            std::lock_guard<std::mutex> lock(m);
            step = 2;
        }
        cv.notify_all();
        holder.join();
    }
    mc::setLogCallback(&mc::logDefault);
}

// A lone message outlives its context: the context is expired when the message is released, and
// the release deletes it.
TEST(SarvoMessage, OutlivingItsContextIsDeletedDirectly)
{
    mc::setLogCallback(nullptr);
    mc_ctx record;
    record.p = boost::make_shared<mc::Context>(&record, mc::ContextAttr());
    record.p->init();
    mc::Message* msg = record.p->getMessage(16);
    record.p.reset();
    EXPECT_TRUE(msg->context().expired());
    intrusive_ptr_release(msg);
    mc::setLogCallback(&mc::logDefault);
}

// ---------------------------------------------------------------------------------------------------

std::uint32_t nextMinstd(std::uint32_t x)
{
    // The product needs 64 bits, since x times 48271 can exceed 32 bits; for example 1 gives 48271
    // and 48271 gives 2330089441 mod 2147483647, that is 182605794.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * 48271u) % 2147483647u);
}

// Each draw equals the previous one times 48271 mod 2147483647 and lies in 1 to 2147483646; a
// second thread's draws follow their own chain, and this thread's next draw still follows its own
// last.
TEST(SarvoRandomSource, EachThreadFollowsItsOwnMinimalStandardSequence)
{
    std::uint32_t last = mc::randomUint32();
    for (int i = 0; i < 100; ++i) {
        const std::uint32_t next = mc::randomUint32();
        EXPECT_GE(next, 1u);
        EXPECT_LE(next, 2147483646u);
        EXPECT_EQ(nextMinstd(last), next);
        last = next;
    }
    std::vector<std::uint32_t> other;
    boost::thread t([&other] {
        for (int i = 0; i < 50; ++i) other.push_back(mc::randomUint32());
    });
    t.join();
    for (std::size_t i = 1; i < other.size(); ++i) EXPECT_EQ(nextMinstd(other[i - 1]), other[i]);
    // The other thread's draws did not advance this thread's generator.
    EXPECT_EQ(nextMinstd(last), mc::randomUint32());
}

}  // namespace
