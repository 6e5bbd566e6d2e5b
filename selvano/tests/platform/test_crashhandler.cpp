// The crash handler writes a text dump (signal and backtrace) and the process still dies of the signal.
#include "platform/crashhandler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

// Outside any anonymous namespace so that the backtrace can name it.
[[noreturn]] __attribute__((noinline)) void crashWithNullWrite()
{
    // volatile keeps the compiler from dropping the write through the null pointer. noinline gives
    // this function its own frame, so its name can appear in the dump's backtrace.
    volatile int *p = nullptr;
    *p = 42;
    // This is reached only if the write does not fault; it keeps the [[noreturn]] promise.
    std::abort();
}

namespace {

// Exactly one dump must exist. With none or several, the empty result makes every startsWith check
// fail.
QByteArray onlyDump(const QString &dir)
{
    const QStringList dumps = QDir(dir).entryList({QStringLiteral("crash-*.txt")}, QDir::Files);
    if (dumps.size() != 1)
        return {};
    QFile f(QDir(dir).filePath(dumps.first()));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

TEST(CrashHandler, SegmentationFaultLeavesATextDump)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The third argument is a regular expression matched against the child's output, so the
    // parentheses are escaped.
    EXPECT_EXIT(
        {
            installCrashHandler(dir.path());
            crashWithNullWrite();
        },
        ::testing::KilledBySignal(SIGSEGV), "Selvano crashed: signal 11 \\(SIGSEGV\\)");

    const QByteArray dump = onlyDump(dir.path());
    // The fault address is 0x0 because the write went through a null pointer.
    EXPECT_TRUE(dump.startsWith("Selvano crashed: signal 11 (SIGSEGV)\nFault address: 0x0\nBacktrace:\n"))
        << dump.constData();
    EXPECT_TRUE(dump.contains("crashWithNullWrite")) << dump.constData();
}

TEST(CrashHandler, AbortLeavesATextDump)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EXIT(
        {
            installCrashHandler(dir.path());
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "SIGABRT");
    EXPECT_TRUE(onlyDump(dir.path()).startsWith("Selvano crashed: signal 6 (SIGABRT)\nBacktrace:\n"));
}
