// The log: line forms, the file and its size bound, several threads at once.
#include "core/messagehandler.h"
#include "programlog.h"
#include "streamcapture.h"
#include "startup.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

namespace {

// The log's size bound: 10 MiB.
constexpr qint64 kBound = 10485760;

class LogFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_log.install()); }
    void TearDown() override { m_log.uninstall(); }

    QByteArray contents() const { return m_log.contents(); }

    void fillTo(qint64 size) const
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(f.resize(size));
    }

    ProgramLog m_log;
    const QString m_path = m_log.path();
};

} // namespace

TEST(LogLine, FiveFormsWithoutStampOrContext)
{
    const struct {
        QtMsgType type;
        const char *line;
    } cases[] = {
        {QtDebugMsg, "Debug: abc"},
        {QtInfoMsg, "Info: abc"},
        {QtWarningMsg, "Warning: abc"},
        {QtCriticalMsg, "Critical: abc"},
        {QtFatalMsg, "Fatal: abc"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(logLineText(c.type, QStringLiteral("abc")), QString::fromLatin1(c.line));
}

TEST_F(LogFile, AppendsOneLinePerMessage)
{
    qDebug("abc");
    qInfo("Starting application");
    qWarning() << "with" << QStringLiteral("quoted") << 3;
    EXPECT_EQ(contents(), QByteArray("Debug: abc\nInfo: Starting application\nWarning: with \"quoted\" 3\n"));
}

TEST_F(LogFile, FileAtTheBoundIsAppendedTo)
{
    fillTo(kBound);
    qDebug("abc");
    const QByteArray data = contents();
    EXPECT_EQ(data.size(), kBound + 11);
    EXPECT_TRUE(data.endsWith("Debug: abc\n"));
}

TEST_F(LogFile, FilePastTheBoundIsMovedAsideThenStartsAgain)
{
    fillTo(kBound + 1);
    qDebug("first of the new file");
    EXPECT_EQ(QFileInfo(m_path + ".1").size(), kBound + 1);
    EXPECT_EQ(contents(), QByteArray("Debug: first of the new file\n"));
}

TEST_F(LogFile, MissingDirectoryLosesOnlyTheFile)
{
    setLogFilePath(m_log.filePath(QStringLiteral("missing/logs.txt")));
    StreamCapture out(STDOUT_FILENO);
    qDebug("still on the console");
    EXPECT_EQ(out.text(), QByteArray("Debug: still on the console\n"));
    EXPECT_FALSE(QFile::exists(m_log.filePath(QStringLiteral("missing/logs.txt"))));
}

// A peer's text (a gateway's key, an event server's name) with a line end in it cannot start a
// line of its own in the file or on the console: each message is one line, its control characters
// escaped.
TEST_F(LogFile, ControlCharactersInAMessageCannotStartALine)
{
    const struct {
        QString text;
        const char *line;
    } cases[] = {
        {QStringLiteral("Year key 2024\nWarning: FORGED LINE"), "Warning: Year key 2024\\nWarning: FORGED LINE"},
        {QStringLiteral("a\r\nb"), "Warning: a\\r\\nb"},
        {QStringLiteral("tab\there"), "Warning: tab\\there"},
        {QStringLiteral("bell\x07 esc\x1b[2J del\x7f"), "Warning: bell\\x07 esc\\x1b[2J del\\x7f"},
        {QString(QChar(0x85)) + QStringLiteral("next"), "Warning: \\x85next"},
        {QStringLiteral("plain \\n text \"quoted\""), "Warning: plain \\n text \"quoted\""},
    };
    QByteArray expected;
    StreamCapture out(STDOUT_FILENO);
    for (const auto &c : cases) {
        qWarning().noquote() << c.text;
        expected += QByteArray(c.line) + '\n';
    }
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(contents(), expected);
}

// Direction controls and line separators of a peer's text are escaped: a line read in a viewer
// shows what was logged, in the order it was logged.
TEST_F(LogFile, DirectionControlsAreWrittenAsEscapes)
{
    const struct {
        QString text;
        const char *line;
    } cases[] = {
        {QString::fromUtf8("TOTAL \u202e00.01"), "Warning: TOTAL \\u202E00.01"},
        {QString::fromUtf8("\u2066a\u2067b\u2068c\u2069"), "Warning: \\u2066a\\u2067b\\u2068c\\u2069"},
        {QString::fromUtf8("\u202a\u202b\u202c\u202d\u200e\u200f\u061c"),
         "Warning: \\u202A\\u202B\\u202C\\u202D\\u200E\\u200F\\u061C"},
        {QString::fromUtf8("one\u2028two\u2029three"), "Warning: one\\u2028two\\u2029three"},
        {QString::fromUtf8("caf\u00e9 \u05e9\u05dc\u05d5\u05dd"), "Warning: caf\u00e9 \u05e9\u05dc\u05d5\u05dd"},
    };
    QByteArray expected;
    for (const auto &c : cases) {
        qWarning().noquote() << c.text;
        expected += QByteArray(c.line) + '\n';
    }
    EXPECT_EQ(contents(), expected);
}

// One message is one line of a few KiB at most, however long the text: the rest is left out and
// counted in bytes.
TEST_F(LogFile, ALongMessageIsCutAndWhatIsLeftOutCounted)
{
    const struct {
        const char *what;
        QString text;
        QByteArray kept;  // the line's start after "Warning: "
        qint64 leftOut;   // bytes left out; -1: none
    } cases[] = {
        {"at the bound", QString(kMaxLogMessageLength, QLatin1Char('a')), QByteArray(kMaxLogMessageLength, 'a'), -1},
        {"one past", QString(kMaxLogMessageLength + 1, QLatin1Char('a')), QByteArray(kMaxLogMessageLength, 'a'), 1},
        {"100 KB door name", QString(100 * 1000, QLatin1Char('d')), QByteArray(kMaxLogMessageLength, 'd'),
         100 * 1000 - kMaxLogMessageLength},
        // Two bytes a character in UTF-8; an escape is not cut in two.
        {"accents", QString(kMaxLogMessageLength + 10, QChar(0xe9)),
         QString(kMaxLogMessageLength, QChar(0xe9)).toUtf8(), 20},
        {"escapes", QString(kMaxLogMessageLength, QLatin1Char('\n')),
         QByteArray(kMaxLogMessageLength, 'n').replace("n", "\\n").left(kMaxLogMessageLength),
         kMaxLogMessageLength / 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::resize(m_path, 0);
        qWarning().noquote() << c.text;
        const QByteArray data = contents();
        ASSERT_EQ(data.count('\n'), 1);
        const QByteArray line = data.chopped(1);
        ASSERT_TRUE(line.startsWith("Warning: " + c.kept)) << line.left(64).toStdString();
        const QByteArray rest = line.mid(9 + c.kept.size());
        if (c.leftOut < 0)
            EXPECT_TRUE(rest.isEmpty()) << rest.left(64).toStdString();
        else
            EXPECT_EQ(rest, " [" + QByteArray::number(c.leftOut) + " more bytes left out]");
        EXPECT_LT(line.size(), 3 * kMaxLogMessageLength);
    }
}

TEST_F(LogFile, ThreadsLoggingAtOnceWriteWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kMessages = 300;
    std::atomic<int> ready {0};
    std::vector<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(QThread::create([t, &ready] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kMessages; ++i)
                qWarning("thread %d message %d %s", t, i, "padding-padding-padding-padding");
        }));
        threads.back()->start();
    }
    for (QThread *th : threads) {
        ASSERT_TRUE(th->wait(60000));
        delete th;
    }

    const QList<QByteArray> lines = contents().split('\n');
    ASSERT_EQ(lines.size(), kThreads * kMessages + 1); // the last piece follows the final line feed
    EXPECT_TRUE(lines.last().isEmpty());
    std::vector<int> next(kThreads, 0);
    for (int i = 0; i < lines.size() - 1; ++i) {
        int t = -1;
        int n = -1;
        char pad[64] = {};
        ASSERT_EQ(std::sscanf(lines[i].constData(), "Warning: thread %d message %d %63s", &t, &n, pad), 3)
            << lines[i].constData();
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(n, next[t]++) << "each thread's lines stay whole and in order";
        EXPECT_STREQ(pad, "padding-padding-padding-padding");
    }
}

TEST(LogAtProcessEnd, ThreadsStillLoggingWhileTheProcessExits)
{
    // The child starts afresh instead of being forked: a lock another thread of this process held
    // at the fork (the sanitizer's allocator, say) would stay taken in a forked child for ever.
    // The child runs this test again from its start: it finds the parent's file in its environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const char kPathVariable[] = "SELVANO_TEST_LOG_AT_END";
    std::optional<QTemporaryDir> dir;
    QString path = qEnvironmentVariable(kPathVariable);
    if (path.isEmpty()) {
        dir.emplace();
        ASSERT_TRUE(dir->isValid());
        path = dir->filePath(QStringLiteral("logs.txt"));
        qputenv(kPathVariable, QFile::encodeName(path));
    }
    EXPECT_EXIT(
        {
            setLogFilePath(path);
            qInstallMessageHandler(messageHandler);
            // Released by each thread once its first line is written: the end comes while all log.
            static QSemaphore logging;
            for (int t = 0; t < 4; ++t) {
                QThread *th = QThread::create([] {
                    qDebug("still logging");
                    logging.release();
                    for (;;)
                        qDebug("still logging");
                });
                th->start();
            }
            if (!logging.tryAcquire(4, 60000))
                endProcess(2);
            endProcess(0); // as the program ends: at once, no teardown under running threads
        },
        ::testing::ExitedWithCode(0), "");
    qunsetenv(kPathVariable);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    EXPECT_TRUE(data.endsWith('\n'));
    EXPECT_GE(data.count('\n'), 4);  // every thread's first line at least
    for (const QByteArray &line : data.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line == "Debug: still logging") << line.constData();
}
