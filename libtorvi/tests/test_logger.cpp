/*
 * Checks a logger that hands each message at or above its minimum level to a stored callback. Most
 * tests build the logger over a lambda that appends to a local vector, so each assertion reads
 * back exactly what the callback received. Copies and loggers rebuilt from impl() share one level.
 * An empty callback or an empty handle swallows calls, and the constructor taking only a level
 * writes to the console.
 */
#include <dravik/es/logger.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using dravik::es::Logger;
using dravik::es::LogLevel;

namespace {

struct Line {
    std::string text;
    LogLevel level;
};

// The lambda holds lines by reference, so the vector must outlive the returned logger and every
// copy of it.
Logger recordingLogger(std::vector<Line>& lines, LogLevel minimum)
{
    return Logger([&lines](std::string const& text, LogLevel level) { lines.push_back({text, level}); }, minimum);
}

} // namespace

TEST(Logger, FiltersByMinimumLevel)
{
    struct Case {
        LogLevel minimum;
        LogLevel line;
        bool passes;
    };
    Case const cases[] = {
        {LogLevel::Warning, LogLevel::Warning, true},
        {LogLevel::Warning, LogLevel::Info, false},
        {LogLevel::Warning, LogLevel::Error, true},
        {LogLevel::Trace, LogLevel::Trace, true},
        {LogLevel::Error, LogLevel::Warning, false},
        // A level outside the four passes unchanged when it is above the minimum.
        {LogLevel::Info, static_cast<LogLevel>(7), true},
        {LogLevel::Info, static_cast<LogLevel>(-1), false},
    };
    for (auto const& c : cases) {
        std::vector<Line> lines;
        Logger logger = recordingLogger(lines, c.minimum);
        logger.logMessage("line", c.line);
        // The streamed minimum and line levels identify the failing case, because every case
        // shares this one assertion.
        ASSERT_EQ(lines.size(), c.passes ? 1u : 0u) << static_cast<int>(c.minimum) << " " << static_cast<int>(c.line);
        if (c.passes) {
            EXPECT_EQ(lines[0].text, "line");
            EXPECT_EQ(lines[0].level, c.line);
        }
    }
}

TEST(Logger, CopiesShareTheLevel)
{
    std::vector<Line> lines;
    Logger first = recordingLogger(lines, LogLevel::Trace);
    Logger copy = first;
    Logger fromImpl(first.impl());
    // Setting the level through the copy is seen by the other two handles. The Warning line below
    // is therefore dropped, and only the Error line from fromImpl reaches the shared callback.
    copy.setLevel(LogLevel::Error);
    EXPECT_EQ(first.level(), LogLevel::Error);
    EXPECT_EQ(fromImpl.level(), LogLevel::Error);
    first.logMessage("warning", LogLevel::Warning);
    fromImpl.logMessage("error", LogLevel::Error);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "error");
}

TEST(Logger, EmptyFunctionAndEmptyHandleDoNothing)
{
    Logger silent(dravik::es::LogFunction(), LogLevel::Trace);
    silent.logMessage("nothing", LogLevel::Error);

    // A handle with no impl reports Trace as its level, ignores setLevel and logs nothing.
    Logger none{std::shared_ptr<dravik::es::LoggerImpl>()};
    none.logMessage("nothing", LogLevel::Error);
    none.setLevel(LogLevel::Error);
    EXPECT_EQ(none.level(), LogLevel::Trace);
    EXPECT_FALSE(none.impl());
}

TEST(Logger, ConsoleWritesByLevel)
{
    Logger console(LogLevel::Trace);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    console.logMessage("info line", LogLevel::Info);
    console.logMessage("warning line", LogLevel::Warning);
    console.logMessage("error line", LogLevel::Error);
    // Level 7 gets past the Trace minimum yet appears on neither stream, so the console writes
    // only the levels it recognises.
    console.logMessage("odd line", static_cast<LogLevel>(7));
    std::string const out = testing::internal::GetCapturedStdout();
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "info line\n");
    EXPECT_EQ(err, "WARNING: warning line\nERROR: error line\n");
}
