/*
 * Tests Context handles and settings, exact-size message creation, and how transport log lines
 * reach a logger. The transport's log function, ContextImpl::mcLogFunc, is process-wide and writes
 * to the logger of the most recently built context, which is why each sink is held by shared_ptr
 * and can outlive its context. The last test rebuilds contexts on two threads while a third keeps
 * logging through that function.
 */
#include "contextimpl.h"

#include <dravik/es/context.h>
#include <dravik/es/error.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace dravik::es;

namespace {

// Counts the lines a logger receives.
struct LineSink {
    // Guards lines: the logger may be called from the I/O thread or other threads while the test
    // reads.
    std::mutex mutex;
    std::vector<std::pair<std::string, LogLevel>> lines;


    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }

    bool contains(std::string const& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto const& line : lines)
            if (line.first.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// The process-wide log target outlives the context that set it, so the sink is shared with it.
std::shared_ptr<LineSink> newSink()
{
    return std::make_shared<LineSink>();
}

// A logger at Trace level, so nothing is filtered, that appends every line with its level to the
// sink; the lambda keeps the sink alive by holding a shared_ptr.
Logger loggerOf(std::shared_ptr<LineSink> const& sink)
{
    return Logger(
        [sink](std::string const& text, LogLevel level) {
            std::lock_guard<std::mutex> lock(sink->mutex);
            sink->lines.emplace_back(text, level);
        },
        LogLevel::Trace);
}

} // namespace

TEST(Context, HandlesAndSettings)
{
    Context empty;
    EXPECT_FALSE(empty.isValid());
    try {
        empty.settings();
        FAIL() << "no error";
    } catch (ContextError const& error) {
        EXPECT_EQ(error.code(), 4);
        EXPECT_STREQ(error.what(), "Context is not initialized");
    }
    EXPECT_THROW(empty.logger(), ContextError);

    auto sink = newSink();
    Context context(loggerOf(sink));
    EXPECT_TRUE(context.isValid());
    EXPECT_EQ(context.settings().protocolBufferPoolSize(), 0);
    // A Context built from another's implementation shares it rather than copying it.
    Context copy(context.impl());
    EXPECT_EQ(copy.impl(), context.impl());

    Context sized(ContextSettings().setProtocolBufferPoolSize(64), loggerOf(sink));
    EXPECT_EQ(sized.settings().protocolBufferPoolSize(), 64);
}

TEST(Context, MessagesOfExactSize)
{
    auto sink = newSink();
    Context context(loggerOf(sink));
    // A size of zero or below gives an empty message with no buffer at all.
    for (int size : {0, -5}) {
        Message message = context.impl()->createMessage(size);
        EXPECT_TRUE(message.isEmpty());
        EXPECT_EQ(message.get(), nullptr);
        EXPECT_EQ(message.data(), nullptr);
        EXPECT_EQ(message.size(), 0);
    }
    Message message = context.impl()->createMessage(10);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(message.size(), 10);
    ASSERT_NE(message.data(), nullptr);
    // Copying a Message shares its buffer rather than duplicating it.
    Message copy = message;
    EXPECT_EQ(copy.get(), message.get());
}

TEST(Context, TransportLinesReachTheLoggerOfTheLastContext)
{
    auto first = newSink();
    auto second = newSink();
    Context one(loggerOf(first));
    // Lines of the transport at the four levels, and one of an unknown level.
    ContextImpl::mcLogFunc(MC_LOG_LEVEL_WARN, "a warning");
    ContextImpl::mcLogFunc(static_cast<mc_log_level>(7), "odd");
    {
        std::lock_guard<std::mutex> lock(first->mutex);
        auto line = std::find_if(first->lines.begin(), first->lines.end(),
                                 [](auto const& l) { return l.first == "a warning"; });
        ASSERT_NE(line, first->lines.end());
        EXPECT_EQ(line->second, LogLevel::Warning);
    }
    // The line of the unknown level is dropped rather than passed on at some level.
    EXPECT_FALSE(first->contains("odd"));

    {
        Context two(loggerOf(second));
        std::size_t const before = first->size();
        EXPECT_TRUE(second->contains("Starting IO thread"));
        // The first context's lines go to the second logger too: here those of its end.
        one = Context();
        EXPECT_TRUE(second->contains("Stopping IO thread"));
        // first's line count does not grow while two exists, so the earlier logger no longer
        // receives lines.
        EXPECT_EQ(first->size(), before);
    }
    // The second context is gone; its logger stays the target.
    std::size_t const before = first->size();
    ContextImpl::mcLogFunc(MC_LOG_LEVEL_ERROR, "after");
    EXPECT_EQ(first->size(), before);
    EXPECT_TRUE(second->contains("after"));
}

TEST(Context, LevelSetThroughTheContextFiltersTransportLines)
{
    auto sink = newSink();
    Context context(loggerOf(sink));
    // setLevel on the context's logger also filters lines from the transport: INFO is dropped,
    // ERROR is kept.
    context.logger().setLevel(LogLevel::Error);
    std::size_t const before = sink->size();
    ContextImpl::mcLogFunc(MC_LOG_LEVEL_INFO, "info");
    EXPECT_EQ(sink->size(), before);
    ContextImpl::mcLogFunc(MC_LOG_LEVEL_ERROR, "error");
    EXPECT_EQ(sink->size(), before + 1);
}

TEST(Context, BuildingContextsWhileOthersLog)
{
    // Contexts replace the process-wide log target while other threads log through it.
    auto sink = newSink();
    Context base(loggerOf(sink));
    std::atomic<bool> stop{false};
    // Keeps calling the process-wide log function until stop is set, so each context build below
    // races with it.
    std::thread logging([&] {
        while (!stop)
            ContextImpl::mcLogFunc(MC_LOG_LEVEL_INFO, "busy");
    });
    std::vector<std::thread> builders;
    // Two threads each build and destroy five contexts, each with its own short-lived sink, while
    // the logging thread runs.
    for (int t = 0; t < 2; ++t) {
        builders.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto local = newSink();
                Context context(loggerOf(local));
            }
        });
    }
    for (auto& builder : builders)
        builder.join();
    stop = true;
    logging.join();
}
