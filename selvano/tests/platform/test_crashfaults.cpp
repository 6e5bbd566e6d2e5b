// The crash handler where the dump cannot be written, and the dump's file mode.
#include "platform/crashhandler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root writes into any folder: the child that must meet a folder it cannot write becomes an
// ordinary user first.
void becomeOrdinaryUser()
{
    if (::geteuid() != 0)
        return;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        std::_Exit(3);
}

} // namespace

TEST(CrashDumpFaults, NoDumpWrittenIsSaidInsteadOfAPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString readOnly = dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("read-only")));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(readOnly).constData(), 0555);

    const QString piped = dir.filePath(QStringLiteral("piped"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("piped")));

    const struct {
        const char *name;
        QString dumpDir;
        const char *reason;
        bool pipes;  // named pipes wait under the dump's names
    } cases[] = {
        {"missing folder", dir.filePath(QStringLiteral("missing")), "(no such directory)", false},
        {"folder without write permission", readOnly, "(permission denied)", false},
        {"named pipes under the dump's name", piped, "(something of that name is already there)", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = "No crash dump could be written: " + c.dumpDir.toStdString() + "/crash-";
        EXPECT_EXIT(
            {
                installCrashHandler(c.dumpDir);
                if (c.pipes) {
                    // Under the names of this second and the next ones; opening one to write would
                    // wait for a reader for ever, so the alarm ends the child instead.
                    const long now = long(::time(nullptr));
                    for (long t = now; t < now + 30; ++t) {
                        const QString name = QStringLiteral("%1/crash-%2-%3.txt").arg(c.dumpDir).arg(::getpid()).arg(t);
                        if (::mkfifo(QFile::encodeName(name).constData(), 0600) != 0)
                            std::_Exit(4);
                    }
                    ::alarm(20);
                } else {
                    becomeOrdinaryUser();
                }
                std::abort();
            },
            ::testing::KilledBySignal(SIGABRT),
            ::testing::AllOf(::testing::HasSubstr("Selvano crashed: signal 6 (SIGABRT)"),
                             ::testing::HasSubstr(prefix), ::testing::HasSubstr(c.reason),
                             ::testing::Not(::testing::HasSubstr("Crash dump: "))));
        EXPECT_TRUE(QDir(c.dumpDir).entryList({QStringLiteral("crash-*")}, QDir::Files).isEmpty());
    }
}

TEST(CrashDumpFaults, DumpIsReadableByTheOwnerOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EXIT(
        {
            ::umask(0);
            installCrashHandler(dir.path());
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), ::testing::HasSubstr("Crash dump: " + dir.path().toStdString()));
    const QStringList dumps = QDir(dir.path()).entryList({QStringLiteral("crash-*.txt")}, QDir::Files);
    ASSERT_EQ(dumps.size(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(dumps.first())).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
