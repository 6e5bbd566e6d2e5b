// The exported interface, driven through the shared library as a program uses it.
#include <sarvo/sarvo.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Log lines received through the process-wide callback.
struct LogCapture {
    // Serialises callback and take, since lines can be appended by whatever thread the library
    // logs from while the test thread reads them.
    static std::mutex mutex;
    // Each entry holds the raw level as an int and a copy of the text; the expected lines show 0
    // for lines the console prints as TRACE and 1 for INFO.
    static std::vector<std::pair<int, std::string>> lines;

    // Stores a copy of the text rather than the pointer, so a line stays readable after the
    // library's call returns.
    static void callback(mc_log_level level, const char* text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(static_cast<int>(level), text);
    }
    // Swapping with an empty vector returns the lines and clears them in one step, so each call
    // yields only the lines logged since the previous take.
    static std::vector<std::pair<int, std::string>> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::pair<int, std::string>> out;
        out.swap(lines);
        return out;
    }
};
// Each static data member declared in the struct needs this one definition.
std::mutex LogCapture::mutex;
std::vector<std::pair<int, std::string>> LogCapture::lines;

// Restores the process-wide log settings after each test.
class SarvoApi : public ::testing::Test {
protected:
    // Clears the callback first so no line can arrive after the leftovers are discarded, then
    // restores the TRACE level that LogLevelFiltersLines changes; the null callback left behind
    // keeps later tests silent unless they set their own.
    void TearDown() override
    {
        mc_log_set_callback(nullptr);
        LogCapture::take();
        mc_log_set_level(MC_LOG_LEVEL_TRACE);
    }
};

// On Linux each thread of the process has a directory under /proc/self/task named by its thread
// id.
bool taskExists(long tid)
{
    return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// Counts the entries of /proc/self/task other than "." and "..", one per thread; gives 0 if the
// directory can't be opened.
int countTasks()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// Threads of this process once the count has reached the expected one, or after a generous bound:
// a joined thread may stay listed for a moment while the kernel finishes its exit.
int threadCount(int expected = -1)
{
    // A first thread is started and joined before counting, so that helper threads that runtimes
    // (ThreadSanitizer's among them) start with the first thread are there already.
    static const bool settled = [] {
        // The thread writes its id into tid; the join makes that write visible before tid is read
        // below.
        long tid = 0;
        std::thread([&tid] { tid = static_cast<long>(syscall(SYS_gettid)); }).join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits, at most 10 seconds, until the joined thread's task entry is gone, so a lingering
        // entry doesn't inflate the first count.
        while (taskExists(tid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // As the initialiser of a function-local static, this setup runs once, on the first call.
        return true;
    }();
    (void)settled;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int count = countTasks();
    // With expected left at -1 the first count is returned at once; otherwise it polls every
    // millisecond, e.g. with before = 5 and expected 6 it rereads until the context's thread
    // appears or 10 seconds pass, then returns whatever it last counted.
    while (expected >= 0 && count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = countTasks();
    }
    return count;
}

// The process starts with the default sink and no call can bring it back once replaced: this test
// comes first so that it also holds when the whole program runs in one process.
TEST(SarvoApiDefaultSink, LinesGoToTheConsoleUntilACallbackIsSet)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A null attribute set gives the defaults, which the creation line prints as 0 message pool
    // objects and 0 buffer pool size.
    mc_ctx* ctx = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, nullptr));
    mc_ctx_destroy(ctx);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The console sink writes to stdout only, each line as its level name, a colon and the text,
    // with the text's own newlines and tabs kept.
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_THAT(out, HasSubstr("TRACE: Created context:\n\tMessage pool objects: 0\n\tBuffer pool size: 0\n"));
    EXPECT_THAT(out, HasSubstr("INFO: Initializing context\n"));
    EXPECT_THAT(out, HasSubstr("TRACE: Destroyed context\n"));
}

TEST(SarvoLibrary, ExportsExactlyTheInterfaceFunctions)
{
    // nm -D --defined-only lists the dynamic symbols the library file itself defines;
    // SARVO_LIBRARY_FILE is the path of the shared library, given by the build.
    const std::string command = std::string("nm -D --defined-only '") + SARVO_LIBRARY_FILE + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe) << command;
    std::set<std::string> exported;
    char line[512];
    // Each line normally reads address, type letter, name.
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string address, type, name;
        in >> address >> type >> name;
        if (name.empty()) name = type;  // symbols without an address column
        exported.insert(name);
    }
    // pclose gives nm's exit status, so a nonzero value means nm failed and the set may be
    // incomplete.
    ASSERT_EQ(0, pclose(pipe)) << command;

    const std::set<std::string> expected = {
        "mc_log_set_callback", "mc_log_set_level",     "mc_ctx_create",        "mc_ctx_destroy",
        "mc_ctx_attr_create",  "mc_ctx_attr_destroy",  "mc_ctx_attr_set_int",  "mc_ctx_attr_get_int",
        "mc_conn_attr_create", "mc_conn_attr_destroy", "mc_conn_attr_set_int", "mc_conn_attr_get_int",
        "mc_conn_create",      "mc_conn_destroy",      "mc_conn_set_data",     "mc_conn_get_data",
        "mc_conn_get_ctx",     "mc_conn_open",         "mc_conn_close",        "mc_conn_abort",
        "mc_conn_get_state",   "mc_conn_wait_state",   "mc_conn_info_create",  "mc_conn_info_destroy",
        "mc_conn_info_get_int", "mc_conn_info_get_str", "mc_conn_req",         "mc_conn_post",
        "mc_conn_flush",       "mc_msg_create",        "mc_msg_destroy",       "mc_msg_get_ctx",
        "mc_msg_set_size",     "mc_msg_get_size",      "mc_msg_get_data",      "mc_msg_create_external",
    };
    // A name listed twice would shrink the set without notice; the count pins it to 36 distinct
    // names.
    ASSERT_EQ(36u, expected.size());
    // Set equality fails on a missing interface function and equally on any extra exported symbol.
    EXPECT_EQ(expected, exported);
}

// Each call gets a null handle: result-returning functions give MC_RESULT_INVALID_ARG, integer
// getters -1, pointer getters nullptr, state CLOSED, size 0, and void functions simply return.
TEST_F(SarvoApi, NullHandlesGiveTheFailureValueSilently)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    // Every level is let through, and a null callback drops log lines anyway, so the empty
    // captures at the end show that null handles print nothing to either stream directly.
    mc_log_set_callback(nullptr);
    mc_log_set_level(MC_LOG_LEVEL_TRACE);

    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_ctx_create(nullptr, nullptr));
    mc_ctx_destroy(nullptr);
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_ctx_attr_create(nullptr));
    mc_ctx_attr_destroy(nullptr);
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_ctx_attr_set_int(nullptr, MC_CTX_ATTR_MSG_POOL_OBJECTS, 1));
    EXPECT_EQ(-1, mc_ctx_attr_get_int(nullptr, MC_CTX_ATTR_MSG_POOL_OBJECTS));

    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_attr_create(nullptr));
    mc_conn_attr_destroy(nullptr);
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_attr_set_int(nullptr, MC_CONN_ATTR_REQ_TIMEOUT, 1));
    EXPECT_EQ(-1, mc_conn_attr_get_int(nullptr, MC_CONN_ATTR_REQ_TIMEOUT));

    mc_conn_cb cb = {};
    mc_conn* conn = nullptr;
    // conn is still null afterwards, so a failed create hands the caller no handle.
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_create(nullptr, &conn, &cb, nullptr));
    EXPECT_EQ(nullptr, conn);
    mc_conn_destroy(nullptr);
    // Setting data on a null handle does nothing, and the getter then gives nullptr.
    mc_conn_set_data(nullptr, &cb);
    EXPECT_EQ(nullptr, mc_conn_get_data(nullptr));
    EXPECT_EQ(nullptr, mc_conn_get_ctx(nullptr));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_open(nullptr, "localhost", 1));
    mc_conn_close(nullptr);
    mc_conn_abort(nullptr);
    EXPECT_EQ(MC_CONN_STATE_CLOSED, mc_conn_get_state(nullptr));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_wait_state(nullptr, MC_CONN_STATE_OPEN, 10));
    mc_conn_info* info = nullptr;
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_info_create(nullptr, &info));
    EXPECT_EQ(nullptr, info);
    mc_conn_info_destroy(nullptr);
    EXPECT_EQ(-1, mc_conn_info_get_int(nullptr, MC_CONN_INFO_PORT));
    EXPECT_EQ(nullptr, mc_conn_info_get_str(nullptr, MC_CONN_INFO_HOST));
    // Null connection and null message together; only the return value is checked.
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_req(nullptr, nullptr, 1, 1, 0));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_post(nullptr, nullptr, 1, 1));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_flush(nullptr, 0, 10));

    mc_msg* msg = nullptr;
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_msg_create(nullptr, &msg, 10));
    EXPECT_EQ(nullptr, msg);
    mc_msg_destroy(nullptr);
    EXPECT_EQ(nullptr, mc_msg_get_ctx(nullptr));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_msg_set_size(nullptr, 10));
    EXPECT_EQ(0, mc_msg_get_size(nullptr));
    EXPECT_EQ(nullptr, mc_msg_get_data(nullptr));

    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

TEST_F(SarvoApi, NullOutPointersAreRefusedOnLiveHandles)
{
    // Unlike the null-handle test the context here is live, so the refusal has to come from the
    // null out-pointer or the null callback table alone.
    mc_log_set_callback(nullptr);
    mc_ctx* ctx = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, nullptr));
    ::testing::internal::CaptureStderr();
    mc_conn_cb cb = {};
    // Stderr is captured only around these calls, so any diagnostic they print fails the test,
    // while context creation and destruction stay outside.
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_msg_create(ctx, nullptr, 1));
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_create(ctx, nullptr, &cb, nullptr));
    mc_conn* conn = nullptr;
    // A null callback table is refused like a null out-pointer, and conn stays null.
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_create(ctx, &conn, nullptr, nullptr));
    EXPECT_EQ(nullptr, conn);
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    mc_ctx_destroy(ctx);
}

TEST_F(SarvoApi, ConnectionAttributeRules)
{
    mc_conn_attr* attr = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_conn_attr_create(&attr));

    struct Default {
        mc_conn_attr_tag tag;
        int value;
    };
    // Read before any set, these are the values a new attribute set holds.
    const Default defaults[] = {
        {MC_CONN_ATTR_CONN_TIMEOUT, 0},     {MC_CONN_ATTR_LINGER_TIMEOUT, -1}, {MC_CONN_ATTR_REQ_TIMEOUT, 30000},
        {MC_CONN_ATTR_PING_INTERVAL, 30000}, {MC_CONN_ATTR_MAX_RECV_SLOTS, 4}, {MC_CONN_ATTR_MAX_SEND_SLOTS, 4},
        {MC_CONN_ATTR_MAX_MSG_SIZE, 0},     {MC_CONN_ATTR_MAX_FRAME_SIZE, 16384}, {MC_CONN_ATTR_FRAME_TIMEOUT, 45000},
        {MC_CONN_ATTR_CTRL_TIMEOUT, 20000},
    };
    // Streaming the tag labels a failing row with its numeric tag.
    for (const Default& d : defaults) EXPECT_EQ(d.value, mc_conn_attr_get_int(attr, d.tag)) << d.tag;

    struct Case {
        mc_conn_attr_tag tag;
        int value;
        mc_result result;
        int stored;
    };
    // The rows run in order on one attribute set, so a refused row's stored value is whatever the
    // tag held before: REQ_TIMEOUT 0 keeps the default 30000 and only the next row sets 1;
    // MAX_SEND_SLOTS -2 keeps 4 before 16 is accepted. Floors and ceilings clamp instead of
    // refusing, e.g. MAX_FRAME_SIZE 100 is stored as 256 and INT_MAX as 268435455.
    const Case cases[] = {
        // Stored as at least their floor.
        {MC_CONN_ATTR_CONN_TIMEOUT, -3, MC_RESULT_OK, 0},
        {MC_CONN_ATTR_CONN_TIMEOUT, 1500, MC_RESULT_OK, 1500},
        {MC_CONN_ATTR_LINGER_TIMEOUT, -5, MC_RESULT_OK, -1},
        {MC_CONN_ATTR_LINGER_TIMEOUT, 0, MC_RESULT_OK, 0},
        {MC_CONN_ATTR_PING_INTERVAL, -1, MC_RESULT_OK, 0},
        {MC_CONN_ATTR_MAX_MSG_SIZE, -1, MC_RESULT_OK, 0},
        {MC_CONN_ATTR_MAX_FRAME_SIZE, 100, MC_RESULT_OK, 256},
        {MC_CONN_ATTR_MAX_FRAME_SIZE, 65536, MC_RESULT_OK, 65536},
        // The frame prefix holds at most 2^28 - 1.
        {MC_CONN_ATTR_MAX_FRAME_SIZE, 268435456, MC_RESULT_OK, 268435455},
        {MC_CONN_ATTR_MAX_FRAME_SIZE, INT_MAX, MC_RESULT_OK, 268435455},
        // Must be positive: refused values keep the previous one.
        {MC_CONN_ATTR_REQ_TIMEOUT, 0, MC_RESULT_INVALID_ARG, 30000},
        {MC_CONN_ATTR_REQ_TIMEOUT, 1, MC_RESULT_OK, 1},
        {MC_CONN_ATTR_FRAME_TIMEOUT, -1, MC_RESULT_INVALID_ARG, 45000},
        {MC_CONN_ATTR_CTRL_TIMEOUT, 0, MC_RESULT_INVALID_ARG, 20000},
        {MC_CONN_ATTR_MAX_RECV_SLOTS, 0, MC_RESULT_INVALID_ARG, 4},
        {MC_CONN_ATTR_MAX_SEND_SLOTS, -2, MC_RESULT_INVALID_ARG, 4},
        {MC_CONN_ATTR_MAX_SEND_SLOTS, 16, MC_RESULT_OK, 16},
    };
    for (const Case& c : cases) {
        // Names the tag and value in any failure from this row.
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << " value " << c.value);
        EXPECT_EQ(c.result, mc_conn_attr_set_int(attr, c.tag, c.value));
        EXPECT_EQ(c.stored, mc_conn_attr_get_int(attr, c.tag));
    }

    // 1100 is outside the listed tags: set refuses it and get answers -1, the same as for a null
    // handle.
    const mc_conn_attr_tag unlisted = static_cast<mc_conn_attr_tag>(1100);
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_conn_attr_set_int(attr, unlisted, 1));
    EXPECT_EQ(-1, mc_conn_attr_get_int(attr, unlisted));
    mc_conn_attr_destroy(attr);
}

TEST_F(SarvoApi, ContextAttributeRules)
{
    mc_ctx_attr* attr = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_attr_create(&attr));
    // Both context attributes start at 0; a negative pool count is clamped to 0 and accepted, not
    // refused.
    EXPECT_EQ(0, mc_ctx_attr_get_int(attr, MC_CTX_ATTR_MSG_POOL_OBJECTS));
    EXPECT_EQ(0, mc_ctx_attr_get_int(attr, MC_CTX_ATTR_BUFFER_POOL_SIZE));
    EXPECT_EQ(MC_RESULT_OK, mc_ctx_attr_set_int(attr, MC_CTX_ATTR_MSG_POOL_OBJECTS, -7));
    EXPECT_EQ(0, mc_ctx_attr_get_int(attr, MC_CTX_ATTR_MSG_POOL_OBJECTS));
    EXPECT_EQ(MC_RESULT_OK, mc_ctx_attr_set_int(attr, MC_CTX_ATTR_BUFFER_POOL_SIZE, 7));
    EXPECT_EQ(7, mc_ctx_attr_get_int(attr, MC_CTX_ATTR_BUFFER_POOL_SIZE));
    // 300 is not a context attribute tag, so it is refused and reads back as -1.
    const mc_ctx_attr_tag unlisted = static_cast<mc_ctx_attr_tag>(300);
    EXPECT_EQ(MC_RESULT_INVALID_ARG, mc_ctx_attr_set_int(attr, unlisted, 1));
    EXPECT_EQ(-1, mc_ctx_attr_get_int(attr, unlisted));
    mc_ctx_attr_destroy(attr);
}

TEST_F(SarvoApi, ContextReportsItsAttributesAndRunsItsThreadUntilDestroyed)
{
    mc_log_set_callback(&LogCapture::callback);
    mc_ctx_attr* attr = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_attr_create(&attr));
    mc_ctx_attr_set_int(attr, MC_CTX_ATTR_MSG_POOL_OBJECTS, 5);
    mc_ctx_attr_set_int(attr, MC_CTX_ATTR_BUFFER_POOL_SIZE, 7);

    // No context exists yet, so the baseline is taken without waiting.
    const int before = threadCount();
    mc_ctx* ctx = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, attr));
    mc_ctx_attr_destroy(attr);  // copied at creation
    ASSERT_NE(nullptr, ctx);
    // Exactly one thread is added per context; the polling in threadCount allows for it appearing,
    // and later vanishing, a moment after the call returns.
    EXPECT_EQ(before + 1, threadCount(before + 1));

    mc_ctx_destroy(ctx);
    EXPECT_EQ(before, threadCount(before));

    // The callback gets the bare text, without the level prefix or trailing newline the console
    // adds, and ElementsAre pins both the order and that no other line was logged: three creation
    // lines, then their mirror on destruction.
    EXPECT_THAT(LogCapture::take(),
                ElementsAre(std::make_pair(0, std::string("Created context:\n\tMessage pool objects: 5\n\tBuffer pool size: 7")),
                            std::make_pair(1, std::string("Initializing context")),
                            std::make_pair(0, std::string("Starting IO thread")),
                            std::make_pair(1, std::string("Uninitializing context")),
                            std::make_pair(0, std::string("Stopping IO thread")),
                            std::make_pair(0, std::string("Destroyed context"))));
}

// Three contexts give three threads; destroying the middle one drops the count by exactly one, so
// each destroy stops only its own context's thread.
TEST_F(SarvoApi, SeveralContextsEachRunTheirOwnThread)
{
    mc_log_set_callback(nullptr);
    const int before = threadCount();
    mc_ctx* ctx[3] = {};
    for (mc_ctx*& c : ctx) ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&c, nullptr));
    EXPECT_EQ(before + 3, threadCount(before + 3));
    mc_ctx_destroy(ctx[1]);
    EXPECT_EQ(before + 2, threadCount(before + 2));
    mc_ctx_destroy(ctx[0]);
    mc_ctx_destroy(ctx[2]);
    EXPECT_EQ(before, threadCount(before));
}

TEST_F(SarvoApi, MessageSizesAndBuffers)
{
    mc_log_set_callback(nullptr);
    mc_ctx* ctx = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, nullptr));

    mc_msg* msg = nullptr;
    // Size 0 allocates nothing: data is nullptr until a positive size is set.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_create(ctx, &msg, 0));
    EXPECT_EQ(0, mc_msg_get_size(msg));
    EXPECT_EQ(nullptr, mc_msg_get_data(msg));
    // A message reports the context it was created from.
    EXPECT_EQ(ctx, mc_msg_get_ctx(msg));

    ASSERT_EQ(MC_RESULT_OK, mc_msg_set_size(msg, 10));
    EXPECT_EQ(10, mc_msg_get_size(msg));
    char* data = mc_msg_get_data(msg);
    ASSERT_NE(nullptr, data);
    for (int i = 0; i < 10; ++i) data[i] = static_cast<char>('a' + i);

    // Shrinking keeps the buffer and its bytes.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_set_size(msg, 4));
    EXPECT_EQ(4, mc_msg_get_size(msg));
    EXPECT_EQ(data, mc_msg_get_data(msg));
    // A negative size is stored as 0, but the buffer stays.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_set_size(msg, -3));
    EXPECT_EQ(0, mc_msg_get_size(msg));
    EXPECT_EQ(data, mc_msg_get_data(msg));
    // Regrowing within the capacity already held brings back the bytes written before shrinking.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_set_size(msg, 10));
    EXPECT_EQ(std::string("abcdefghij"), std::string(mc_msg_get_data(msg), 10));

    // Growing keeps the bytes already there.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_set_size(msg, 100000));
    EXPECT_EQ(100000, mc_msg_get_size(msg));
    EXPECT_EQ(std::string("abcdefghij"), std::string(mc_msg_get_data(msg), 10));
    mc_msg_destroy(msg);

    mc_msg* empty = nullptr;
    // A negative initial size is treated like 0: no buffer.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_create(ctx, &empty, -5));
    EXPECT_EQ(0, mc_msg_get_size(empty));
    EXPECT_EQ(nullptr, mc_msg_get_data(empty));
    mc_msg_destroy(empty);

    mc_ctx_destroy(ctx);
}

// What a release function was called with, in order.
struct Releases {
    // The data pointer and hint of each release call, in call order.
    std::vector<std::pair<char*, void*>> calls;

    // The hint is the Releases object itself, so recording it too checks that the library passes
    // the hint back unchanged.
    static void record(char* data, void* hint) { static_cast<Releases*>(hint)->calls.emplace_back(data, hint); }
    std::vector<std::pair<char*, void*>> take()
    {
        std::vector<std::pair<char*, void*>> out;
        out.swap(calls);
        return out;
    }
};

TEST_F(SarvoApi, ExternalMessageRefusesBadArgumentsAndLeavesTheBufferToTheCaller)
{
    mc_log_set_callback(nullptr);
    mc_ctx* ctx = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, nullptr));
    // Eight bytes, the text plus its terminator, matching size 8 in the rows.
    char buffer[8] = "payload";
    Releases released;
    struct Case {
        const char* what;
        mc_ctx* ctx;
        bool out;
        char* data;
        int size;
    };
    // Each row breaks exactly one argument while the others are valid.
    const Case cases[] = {
        {"no context", nullptr, true, buffer, 8},
        {"no out-pointer", ctx, false, buffer, 8},
        {"negative size", ctx, true, buffer, -1},
        {"no data for a positive size", ctx, true, nullptr, 8},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mc_msg* msg = nullptr;
        // A refused create must not call the release function, so the buffer stays the caller's;
        // the empty take confirms this after every row.
        EXPECT_EQ(MC_RESULT_INVALID_ARG,
                  mc_msg_create_external(c.ctx, c.out ? &msg : nullptr, c.data, c.size, &Releases::record, &released));
        EXPECT_EQ(nullptr, msg);
        EXPECT_TRUE(released.take().empty());
    }
    // Refusals print nothing to stderr.
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    mc_ctx_destroy(ctx);
}

TEST_F(SarvoApi, ExternalMessageUsesTheCallersBufferAndReleasesItOnce)
{
    mc_log_set_callback(nullptr);
    mc_ctx_attr* attr = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_attr_create(&attr));
    // Kept objects: a released external message's object serves the next message.
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_attr_set_int(attr, MC_CTX_ATTR_MSG_POOL_OBJECTS, 4));
    mc_ctx* ctx = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, attr));
    mc_ctx_attr_destroy(attr);
    Releases released;
    std::string bytes(300, 'x');
    // The bytes cycle through 'a' to 'z', so a copy of the wrong length or from the wrong place
    // shows up.
    for (int i = 0; i < 300; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);

    // Destroyed unsent: the last reference hands the buffer back.
    mc_msg* msg = nullptr;
    // Create does not copy: data points into bytes and the size is the one given.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_create_external(ctx, &msg, &bytes[0], 300, &Releases::record, &released));
    EXPECT_EQ(&bytes[0], mc_msg_get_data(msg));
    EXPECT_EQ(300, mc_msg_get_size(msg));
    EXPECT_EQ(ctx, mc_msg_get_ctx(msg));
    EXPECT_TRUE(released.calls.empty());
    mc_msg_destroy(msg);
    // One release, with exactly the buffer's start and the hint.
    EXPECT_THAT(released.take(), ElementsAre(std::make_pair(&bytes[0], static_cast<void*>(&released))));

    // Shrinking keeps the buffer; growing beyond it moves the bytes to one of the library's own and
    // hands the caller's back at that moment, not again later.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_create_external(ctx, &msg, &bytes[0], 300, &Releases::record, &released));
    // Sizes up to the 300 bytes the caller supplied stay in that buffer.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_set_size(msg, 20));
    EXPECT_EQ(&bytes[0], mc_msg_get_data(msg));
    ASSERT_EQ(MC_RESULT_OK, mc_msg_set_size(msg, 300));
    EXPECT_EQ(&bytes[0], mc_msg_get_data(msg));
    EXPECT_TRUE(released.calls.empty());
    // 5000 exceeds the caller's 300 bytes, so the message switches to its own buffer and releases
    // the caller's during this call.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_set_size(msg, 5000));
    EXPECT_EQ(1u, released.take().size());
    ASSERT_NE(&bytes[0], mc_msg_get_data(msg));
    // All 300 bytes are carried over, since the size was 300 when it grew.
    EXPECT_EQ(bytes, std::string(mc_msg_get_data(msg), 300));
    mc_msg_destroy(msg);
    // The caller's buffer was already released, so destroy calls release no more.
    EXPECT_TRUE(released.calls.empty());

    // The kept object comes back as a plain message with a buffer of its own.
    mc_msg* plain = nullptr;
    // With a pool of 4 objects, the object just freed can serve this create; it must not still
    // point at the caller's buffer.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_create(ctx, &plain, 300));
    EXPECT_NE(&bytes[0], mc_msg_get_data(plain));
    // Filling the plain message with 'z' and then finding 'a' at bytes[0] shows the write went to
    // the library's buffer.
    std::fill(mc_msg_get_data(plain), mc_msg_get_data(plain) + 300, 'z');
    mc_msg_destroy(plain);
    EXPECT_TRUE(released.calls.empty());
    EXPECT_EQ('a', bytes[0]);

    // Size 0: no buffer, released before the call returns.
    mc_msg* empty = nullptr;
    // A size of 0 keeps nothing of the caller's, so the buffer is released inside create and the
    // message has no data.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_create_external(ctx, &empty, &bytes[0], 0, &Releases::record, &released));
    EXPECT_EQ(1u, released.take().size());
    EXPECT_EQ(0, mc_msg_get_size(empty));
    EXPECT_EQ(nullptr, mc_msg_get_data(empty));
    mc_msg_destroy(empty);
    EXPECT_TRUE(released.calls.empty());

    // Without a release function the buffer is simply no longer used.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_create_external(ctx, &msg, &bytes[0], 300, nullptr, nullptr));
    mc_msg_destroy(msg);

    // A message outliving its context still hands the buffer back.
    ASSERT_EQ(MC_RESULT_OK, mc_msg_create_external(ctx, &msg, &bytes[0], 300, &Releases::record, &released));
    // Destroying the context neither releases the buffer nor ends the message; only destroying the
    // message does.
    mc_ctx_destroy(ctx);
    EXPECT_TRUE(released.calls.empty());
    EXPECT_EQ(nullptr, mc_msg_get_ctx(msg));
    mc_msg_destroy(msg);
    EXPECT_EQ(1u, released.take().size());
}

TEST_F(SarvoApi, MessageOutlivesItsContext)
{
    mc_log_set_callback(nullptr);
    mc_ctx* ctx = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, nullptr));
    mc_msg* msg = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_msg_create(ctx, &msg, 16));
    // The message is destroyed after its context.
    mc_ctx_destroy(ctx);

    EXPECT_EQ(nullptr, mc_msg_get_ctx(msg));
    EXPECT_EQ(16, mc_msg_get_size(msg));
    // Resizing still works with no context behind the message.
    EXPECT_EQ(MC_RESULT_OK, mc_msg_set_size(msg, 32));
    mc_msg_destroy(msg);  // deleted directly; the sanitizer builds check that nothing leaks
}

TEST_F(SarvoApi, LogLevelFiltersLines)
{
    mc_log_set_callback(&LogCapture::callback);
    struct Case {
        int level;
        std::vector<int> levels;  // levels of the lines of one context's life that pass
    };
    // Each expected list follows the six lines of one context's life, levels 0, 1, 0, 1, 0, 0: -1
    // behaves like 0 and passes all of them, 1 passes only the two level-1 lines, 3 and 4 pass
    // none.
    const Case cases[] = {
        {-1, {0, 1, 0, 1, 0, 0}}, {0, {0, 1, 0, 1, 0, 0}}, {1, {1, 1}}, {3, {}}, {4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Casting the plain int lets the table include -1.
        mc_log_set_level(static_cast<mc_log_level>(c.level));
        mc_ctx* ctx = nullptr;
        // A fresh context per case, created and destroyed, produces the same six lines each time.
        ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, nullptr));
        mc_ctx_destroy(ctx);
        std::vector<int> levels;
        for (const auto& line : LogCapture::take()) levels.push_back(line.first);
        EXPECT_EQ(c.levels, levels);
    }
}

TEST_F(SarvoApi, NullCallbackSilencesLogging)
{
    // With a null callback there is no sink at all: nothing on stdout or stderr, unlike the
    // default sink in the first test.
    mc_log_set_callback(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    mc_ctx* ctx = nullptr;
    ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, nullptr));
    mc_ctx_destroy(ctx);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

}  // namespace
