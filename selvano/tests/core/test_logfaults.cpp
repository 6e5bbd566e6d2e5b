// The log under hostile conditions: a burst of messages past the size bound, a file that cannot be
// written, passwords in logged URLs, the file's mode.
#include "filemode.h"
#include "namedpipe.h"
#include "programlog.h"
#include "streamcapture.h"

#include "core/messagehandler.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The log's size bound: 10 MiB.
constexpr qint64 kBound = 10485760;

class LogFaults : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_log.install()); }
    void TearDown() override { m_log.uninstall(); }

    static QByteArray read(const QString &path) { return ProgramLog::read(path); }

    ProgramLog m_log;
    const QString m_path = m_log.path();
};

} // namespace

// A burst of warnings (one gateway answer with thousands of bad entries) crosses the bound: the
// history up to it, start line included, stays whole beside the new file.
TEST_F(LogFaults, BurstPastTheBoundKeepsThePreviousFileIntact)
{
    qInfo("Starting application");
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        const QByteArray filler(1000, 'x');
        while (f.size() < kBound - 5000)
            f.write(filler + '\n');
    }
    const QByteArray history = read(m_path);
    for (int i = 0; i < 500; ++i)
        qWarning("Stream list from http://gw:8080/streams: stream S%d has no usable zmq_port (-1)", i);

    const QByteArray previous = read(m_path + ".1");
    ASSERT_TRUE(previous.startsWith(history)) << "the history is kept whole";
    EXPECT_TRUE(previous.startsWith("Info: Starting application\n"));
    EXPECT_GT(previous.size(), kBound);
    EXPECT_LE(previous.size(), kBound + 200) << "the bound holds to one line";

    // Every warning of the burst is in one of the two files, in order, none twice.
    const QByteArray current = read(m_path);
    const QByteArray burst = previous.mid(history.size()) + current;
    QByteArray expected;
    for (int i = 0; i < 500; ++i)
        expected += "Warning: Stream list from http://gw:8080/streams: stream S" + QByteArray::number(i)
            + " has no usable zmq_port (-1)\n";
    EXPECT_EQ(burst, expected);
    EXPECT_FALSE(current.isEmpty());
}

TEST_F(LogFaults, AFileOverTheBoundAtStartIsKeptAsThePreviousOne)
{
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kBound + 4096, 'h'));
    }
    QFile::remove(m_path + ".1");
    {
        QFile older(m_path + ".1");
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older history\n");
    }
    qInfo("Starting application");
    EXPECT_EQ(read(m_path), QByteArray("Info: Starting application\n"));
    EXPECT_EQ(read(m_path + ".1"), QByteArray(kBound + 4096, 'h')) << "one previous file is kept";
}

// What the log holds names hosts and users: a new file, and the file that starts after the bound,
// are readable by their owner only, whatever the process's umask lets through.
TEST_F(LogFaults, NewFilesAreReadableByTheOwnerOnly)
{
    const mode_t oldMask = ::umask(0);
    qInfo("first line");
    const int created = fileModeOf(m_path);
    {
        QFile f(m_path);
        ASSERT_TRUE(f.resize(kBound + 1));
    }
    qInfo("after the bound");
    ::umask(oldMask);
    EXPECT_EQ(created, 0600);
    EXPECT_EQ(fileModeOf(m_path), 0600);
    EXPECT_EQ(fileModeOf(m_path + ".1"), 0600);
}

// A log that cannot be written is told on standard error once, not once per message; once it can
// be written again a new outage is told again.
TEST_F(LogFaults, UnwritableFileIsToldOnStandardErrorOnce)
{
    const struct {
        const char *name;
        QString path;
    } cases[] = {
        {"missing directory", m_log.filePath(QStringLiteral("missing/logs.txt"))},
        {"a directory in its place", m_log.filePath(QStringLiteral("taken"))},
        // Opening it to write would wait for a reader, in every thread that logs.
        {"a named pipe in its place", m_log.filePath(QStringLiteral("pipe"))},
    };
    ASSERT_TRUE(QDir(m_log.folder()).mkdir(QStringLiteral("taken")));
    NamedPipe pipe(m_log.filePath(QStringLiteral("pipe")), NamedPipe::Writer, 5000);
    ASSERT_TRUE(pipe.made());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setLogFilePath(c.path);
        StreamCapture err(STDERR_FILENO);
        StreamCapture out(STDOUT_FILENO);
        for (int i = 0; i < 3; ++i)
            qWarning("message %d", i);
        setLogFilePath(m_path);
        qWarning("written again");
        setLogFilePath(c.path);
        qWarning("lost again");
        const QByteArray told = err.text();
        EXPECT_EQ(told.count("cannot be written"), 2) << told.constData();
        EXPECT_TRUE(told.startsWith("The log file " + QFile::encodeName(c.path) + " cannot be written ("))
            << told.constData();
        EXPECT_EQ(out.text().toStdString(),
                  "Warning: message 0\nWarning: message 1\nWarning: message 2\n"
                  "Warning: written again\nWarning: lost again\n")
            << "the console keeps every message";
    }
    EXPECT_FALSE(pipe.released()) << "the log was written into the pipe";
}

// Passwords of URLs that anything logs (a stream URL, GStreamer's error texts) reach neither the
// file nor the console.
TEST_F(LogFaults, UrlPasswordsNeverReachFileOrConsole)
{
    StreamCapture out(STDOUT_FILENO);
    qInfo() << "Use rtspsrc:" << QStringLiteral("rtsp://operator:S3cret@cam1.site/live");
    qWarning("Producer Error: Could not open resource: http://viewer:S3cret@gw:8080/video?next=rtsp://a:S3cret@b/");
    const QByteArray file = read(m_path);
    const QByteArray console = out.text();
    for (const QByteArray &text : {file, console}) {
        EXPECT_FALSE(text.contains("S3cret")) << text.constData();
        EXPECT_TRUE(text.contains("Info: Use rtspsrc: \"rtsp://operator:***@cam1.site/live\"\n")) << text.constData();
        EXPECT_TRUE(text.contains("http://viewer:***@gw:8080/video?next=rtsp://a:***@b/")) << text.constData();
    }
}
