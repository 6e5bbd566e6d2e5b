// The outside programs and downloads: the encoder's progress parser, a program run attached and
// detached (real processes), and downloads from a real HTTP server on loopback.
#include "fakegateway.h"
#include "messagecapture.h"

#include "gateway/ffmpegmatcher.h"
#include "gateway/httpdownloader.h"
#include "gateway/processcontroller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <signal.h>

namespace {

// Polls the condition, handling this thread's events for up to 20 ms between checks, so that
// signals, socket reads and timers of the objects under test can run. Returns false only when the
// deadline passes while the condition is still false. The condition is checked before the
// deadline, so one that already holds returns true even with a timeout of 0.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Without event processing the controllers and downloaders on this thread could not
        // progress, and a wait would only run out its time.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// One progress report as newMatch gives it: the frame count and the time, both as the text the
// encoder printed.
struct Match {
    QString frame;
    QString time;
    bool operator==(const Match &o) const { return frame == o.frame && time == o.time; }
};

// Reports are gathered only if newMatch is emitted from inside append, because the list is
// returned right after the last piece is fed.
QList<Match> feed(FFmpegMatcher &matcher, const QStringList &pieces)
{
    QList<Match> got;
    QObject::connect(&matcher, &FFmpegMatcher::newMatch, [&got](const QString &f, const QString &t) {
        got.append({f, t});
    });
    for (const QString &p : pieces)
        matcher.append(p);
    return got;
}

// A progress line ended by a carriage return, the way the encoder rewrites its status line in
// place; it reports frame "120" at "00:00:04.80".
const QString kLine120 = QStringLiteral("frame=  120 fps= 30 q=28.0 size=     256kB time=00:00:04.80 bitrate= 436.9kbits/s speed=1.2x\r");

} // namespace

// Each case feeds its pieces to a fresh matcher, then checks the reports in order and the text
// left buffered for the next append.
TEST(FFmpegMatcher, ProgressLines)
{
    struct Case {
        const char *name;
        QStringList pieces;
        QList<Match> expected;
        QString rest;
    };
    // Text with no line end is buffered up to 1000 characters: exactly 1000 stay, and the 1001st
    // empties the buffer.
    const QString banner1000(1000, QLatin1Char('b'));
    const Case cases[] = {
        {"one line in one call", {kLine120}, {{"120", "00:00:04.80"}}, QString()},
        {"line ended by a line feed", {QStringLiteral("frame=7 time=00:00:00.28 bitrate=N/A\n")}, {{"7", "00:00:00.28"}}, QString()},
        {"split over two calls", {kLine120.left(40), kLine120.mid(40)}, {{"120", "00:00:04.80"}}, QString()},
        {"1000 banner characters stay", {banner1000}, {}, banner1000},
        {"1001 banner characters go", {banner1000 + QLatin1Char('x')}, {}, QString()},
        {"banner before a line is consumed with it", {QStringLiteral("Input #0, mpegts\nStream mapping:\n") + kLine120},
         {{"120", "00:00:04.80"}}, QString()},
        {"partial line kept", {kLine120 + QStringLiteral("frame=  121 fps")}, {{"120", "00:00:04.80"}},
         QStringLiteral("frame=  121 fps")},
    };
    // A new matcher per case keeps one case's buffered tail out of the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FFmpegMatcher matcher;
        const QList<Match> got = feed(matcher, c.pieces);
        ASSERT_EQ(got.size(), c.expected.size());
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, c.expected[i].frame);
            EXPECT_EQ(got[i].time, c.expected[i].time);
        }
        // buffer() is the unconsumed tail: kLine120 followed by "frame=  121 fps" reports frame
        // 120 and keeps "frame=  121 fps".
        EXPECT_EQ(matcher.buffer(), c.rest);
    }
}

// A full disk: the encoder prints its write failure and may still end with code 0. Complaints
// about the input are routine with recorded streams and are no failure of the output.
TEST(FFmpegMatcher, WriteFailuresAreKeptDecodingComplaintsAreNot)
{
    // failure is the line the matcher is expected to keep, without its line end; empty when none.
    struct Case {
        const char *name;
        QStringList pieces;
        QString failure;
    };
    const QString trailer = QStringLiteral(
        "[mp4 @ 0x55d0] Error writing trailer of /x/out.mp4: No space left on device");
    // The split case is only recognized once the pieces are joined, and its "\r\n" is stripped;
    // the last case keeps no failure from a line that has not ended.
    const Case cases[] = {
        {"disk full at the trailer", {kLine120, trailer + "\n", "Conversion failed!\n"}, trailer},
        {"split over two pieces",
         {"av_interleaved_write_frame(): No space ", "left on device\r\n"},
         "av_interleaved_write_frame(): No space left on device"},
        {"quota",
         {"[out#0/mp4 @ 0x1] Error muxing a packet: Disk quota exceeded\n"},
         "[out#0/mp4 @ 0x1] Error muxing a packet: Disk quota exceeded"},
        {"decoding complaints only",
         {"[h264 @ 0x1] error while decoding MB 3 4, bytestream -5\n",
          "[mpegts @ 0x2] Packet corrupt (stream = 0, dts = 1)\n", kLine120},
         QString()},
        {"unfinished line", {"No space left on device"}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FFmpegMatcher matcher;
        QSignalSpy changed(&matcher, &FFmpegMatcher::failureChanged);
        for (const QString &p : c.pieces)
            matcher.append(p);
        EXPECT_EQ(matcher.failure(), c.failure);
        // failureChanged fires once. In the first case "Conversion failed!" comes after the
        // trailer and still counts as a write failure, yet the count stays 1 and the trailer stays
        // kept, so the first failure is not replaced.
        EXPECT_EQ(changed.count(), c.failure.isEmpty() ? 0 : 1);
        // clear() empties the failure so a reused matcher starts without one.
        matcher.clear();
        EXPECT_TRUE(matcher.failure().isEmpty());
    }
}

// Each text the encoder prints when its output cannot be written is a failure on its own, in a
// line that holds no other; the two that mean no room is left are said (and logged) as a full disk.
TEST(FFmpegMatcher, EachWriteFailureAloneIsKeptAndAFullDiskIsTold)
{
    struct Case {
        QString line;
        bool diskFull;
    };
    // Only the "No space left on device" and "Disk quota exceeded" lines set diskFull; each other
    // output error is a failure without it.
    const Case cases[] = {
        {"[out#0/mp4 @ 0x1] Error muxing a packet: No space left on device", true},
        {"[out#0/mp4 @ 0x1] Error muxing a packet: Disk quota exceeded", true},
        {"[out#0/mp4 @ 0x1] Error muxing a packet: File too large", false},
        {"[out#0/mp4 @ 0x1] Error muxing a packet: Read-only file system", false},
        {"[mp4 @ 0x1] Error writing trailer of /x/out.mp4: Input/output error", false},
        {"Error closing file /x/out.mp4: Input/output error", false},
        {"av_interleaved_write_frame(): Input/output error", false},
        {"Error opening output file /x/out.mp4.", false},
        {"Conversion failed!", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // isWriteFailure is static and judges one line with no matcher state.
        EXPECT_TRUE(FFmpegMatcher::isWriteFailure(c.line));
        MessageCapture log;
        FFmpegMatcher matcher;
        QSignalSpy changed(&matcher, &FFmpegMatcher::failureChanged);
        // Progress lines on both sides show the failure is picked out of mixed output and a later
        // progress line does not clear it.
        matcher.append(kLine120);
        matcher.append(c.line + "\n");
        matcher.append(kLine120);
        EXPECT_EQ(matcher.failure(), c.line);
        EXPECT_EQ(matcher.diskFull(), c.diskFull);
        EXPECT_EQ(changed.count(), 1);
        // The failure is logged exactly once, and the logged text says "disk is full" only for the
        // two no-room lines.
        const QStringList told = log.matching(c.line);
        ASSERT_EQ(told.size(), 1) << qPrintable(log.messages().join('\n'));
        EXPECT_EQ(told.first().contains("disk is full"), c.diskFull) << qPrintable(told.first());
        matcher.clear();
        EXPECT_FALSE(matcher.diskFull());
        EXPECT_TRUE(matcher.failure().isEmpty());
    }

    // A full disk told after another failure is still told.
    FFmpegMatcher matcher;
    // The first failure stays the kept line while the later no-space line still sets diskFull, so
    // the full-disk flag is tracked apart from the kept failure.
    matcher.append("Error closing file /x/out.mp4: Input/output error\nav_interleaved_write_frame(): No space left "
                   "on device\n");
    EXPECT_EQ(matcher.failure(), "Error closing file /x/out.mp4: Input/output error");
    EXPECT_TRUE(matcher.diskFull());
}

TEST(FFmpegMatcher, BannerThenTwelveLinesInOneCallReportsEveryFrameOnceInOrder)
{
    // Three banner lines ended by line feeds, then twelve progress lines ended by carriage
    // returns, all in a single append.
    QString text = QStringLiteral("ffmpeg version 5.1 Copyright\n  built with gcc\nInput #0, mpegts, from 'x':\n");
    // For i = 3 this builds "frame=30 ... size=3kB time=00:00:03.00": frames step by 10 and
    // seconds are padded to two digits.
    for (int i = 1; i <= 12; ++i)
        text += QStringLiteral("frame=%1 fps=25 q=-1.0 size=%2kB time=00:00:%3.00 bitrate=1.0kbits/s speed=1x\r")
                    .arg(i * 10)
                    .arg(i)
                    .arg(i, 2, 10, QLatin1Char('0'));
    FFmpegMatcher matcher;
    const QList<Match> got = feed(matcher, {text});
    ASSERT_EQ(got.size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(got[i].frame, QString::number((i + 1) * 10));
        EXPECT_EQ(got[i].time, QStringLiteral("00:00:%1.00").arg(i + 1, 2, 10, QLatin1Char('0')));
    }
    // Every line was consumed, banner included, so nothing remains.
    EXPECT_TRUE(matcher.buffer().isEmpty());

    // clear() also drops a partial line still waiting for its end.
    matcher.append(QStringLiteral("partial"));
    matcher.clear();
    EXPECT_TRUE(matcher.buffer().isEmpty());
}

namespace {
// Records the controller's signals in order.
struct ProcessRecorder {
    // events holds signal names in the order they came; stderrText holds each stderr chunk as
    // relayed.
    QStringList events;
    QStringList stderrText;
    // One connection per signal of the controller given; the text of failedToStart is not kept.
    explicit ProcessRecorder(ProcessController &pc)
    {
        QObject::connect(&pc, &ProcessController::started, [this] { events << "started"; });
        QObject::connect(&pc, &ProcessController::isRunningChanged, [this] { events << "isRunningChanged"; });
        QObject::connect(&pc, &ProcessController::finished, [this] { events << "finished"; });
        QObject::connect(&pc, &ProcessController::stopped, [this] { events << "stopped"; });
        QObject::connect(&pc, &ProcessController::failedToStart, [this](const QString &) { events << "failedToStart"; });
        QObject::connect(&pc, &ProcessController::receivedStderrData, [this](const QString &t) { stderrText << t; });
    }
    // True once any of the three ending signals has been seen.
    bool ended() const
    {
        return events.contains("finished") || events.contains("stopped") || events.contains("failedToStart");
    }
};
} // namespace

// A non-zero exit is reported as stopped, never finished; a program that cannot start gives
// failedToStart alone, with no isRunningChanged, and exit code -1.
TEST(ProcessController, AttachedRunsEndAsSuccessOnlyOnExitCodeZero)
{
    struct Case {
        const char *name;
        QString program;
        QStringList args;
        QStringList events;
        int exitCode;
    };
    // In both sequences the ending signal comes between the two isRunningChanged signals.
    const QStringList ok{"started", "isRunningChanged", "finished", "isRunningChanged"};
    const QStringList failed{"started", "isRunningChanged", "stopped", "isRunningChanged"};
    const Case cases[] = {
        {"clean exit", "true", {}, ok, 0},
        {"exit code 1", "false", {}, failed, 1},
        {"exit code 255, as the encoder after a terminate", "sh", {"-c", "exit 255"}, failed, 255},
        {"missing program", "selvano-no-such-program", {}, {"failedToStart"}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessController pc;
        ProcessRecorder rec(pc);
        pc.setProgram(c.program);
        pc.setArguments(c.args);
        pc.start();
        // Waits for an ending signal and for isRunning to be false, since the last
        // isRunningChanged follows finished or stopped.
        ASSERT_TRUE(waitUntil([&] { return rec.ended() && !pc.isRunning(); }));
        EXPECT_EQ(rec.events, c.events);
        EXPECT_EQ(pc.exitCode(), c.exitCode);
        EXPECT_FALSE(pc.isRunning());
    }
}

TEST(ProcessController, ArgumentsReachTheProgramAsTheyAreAndStderrIsRelayed)
{
    ProcessController pc;
    ProcessRecorder rec(pc);
    pc.setProgram("sh");
    // Shell words in an argument stay one argument: no shell sees the list.
    pc.setArguments({"-c", "printf '%s|' \"$@\" >&2", "sh", "a b", "$(touch /nonexistent)", "-x;y"});
    pc.start();
    ASSERT_TRUE(waitUntil([&] { return rec.ended(); }));
    // Stderr may come in several chunks, hence the join; "a b" whole and "$(touch /nonexistent)"
    // printed, not run, show that each argument arrived as one word.
    EXPECT_EQ(rec.stderrText.join(QString()), QStringLiteral("a b|$(touch /nonexistent)|-x;y|"));
    EXPECT_TRUE(rec.events.contains("finished"));
}

// Stopping a long sleep is a terminate: the run ends as stopped and never as finished.
TEST(ProcessController, StopTerminatesAndIsNoSuccess)
{
    ProcessController pc;
    ProcessRecorder rec(pc);
    pc.setProgram("sleep");
    pc.setArguments({"30"});
    pc.start();
    // Waiting for the start first makes stop act on a running process rather than on one still
    // starting.
    ASSERT_TRUE(waitUntil([&] { return pc.isRunning(); }));
    pc.stop();
    ASSERT_TRUE(waitUntil([&] { return rec.ended() && !pc.isRunning(); }));
    EXPECT_FALSE(rec.events.contains("finished"));
    EXPECT_TRUE(rec.events.contains("stopped"));
}

namespace {

// Whether the process runs (a zombie does not).
bool runs(qint64 pid)
{
    // Reads /proc/<pid>/stat; a pid of 0 or below is refused before any file is opened.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The process name in parentheses may itself hold spaces or parentheses, so the state is taken
    // two characters past the last ")": "123 (sh) S 1 ..." gives "S". Z (zombie) and X (dead)
    // count as not running.
    const QByteArray state = text.mid(text.lastIndexOf(')') + 2, 1);
    return state != "Z" && state != "X";
}

// Polls the file until it holds a positive number, which each script writes with "echo $$"; 0 when
// none comes within waitUntil's default 10 s.
qint64 pidWrittenTo(const QString &path)
{
    qint64 pid = 0;
    waitUntil([&] {
        QFile f(path);
        pid = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
        return pid > 0;
    });
    return pid;
}

// The kernel's start time of a running process (field 22 of its stat); 0 when there is none.
quint64 startTimeOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A zombie or a gone process gives 0, because runs is checked first.
    if (pid <= 0 || !runs(pid) || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Text past the last ")" starts at field 3 (the state), so index 19 of its split is field 22,
    // the start time in clock ticks since boot.
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(19).toULongLong();
}

// Kills the programs handed to it when it goes, on every way out of a test: a program that ignores
// the request to end, left behind, would hold the test runner's output open for ever. Each is
// known by its id and start time, so that a later process of the same id is left alone.
class KillOnExit {
public:
    KillOnExit() = default;
    KillOnExit(const KillOnExit &) = delete;
    KillOnExit &operator=(const KillOnExit &) = delete;
    // Kills only entries whose start time was known and still matches, so a new process that got
    // the same id is spared; SIGKILL cannot be trapped the way the scripts trap TERM.
    ~KillOnExit()
    {
        for (const auto &p : qAsConst(m_started)) {
            if (p.second != 0 && startTimeOf(p.first) == p.second)
                ::kill(pid_t(p.first), SIGKILL);
        }
    }

    // Records the start time at once and returns the id so the call can wrap pidWrittenTo; an id
    // of 0 gets start time 0 and is never killed.
    qint64 add(qint64 pid)
    {
        m_started.append({pid, startTimeOf(pid)});
        return pid;
    }

private:
    // The start time tells a program apart from a later process that reuses its id.
    QVector<QPair<qint64, quint64>> m_started;  // id and start time of each program
};

} // namespace

// A program that ignores the polite request (as the encoder does while blocked on a stalled
// network read) is killed after the grace period, attached or detached, and the attached run is
// reported as stopped.
TEST(ProcessController, StopKillsAProgramThatIgnoresTheRequest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KillOnExit leftOver;
    // trap '' TERM makes the shell ignore the terminate request; it writes its own id to the file
    // given as %1, then loops on short sleeps.
    const QString stubborn = "trap '' TERM; echo $$ > %1; while :; do sleep 0.05; done";
    ProcessController attached;
    ProcessRecorder rec(attached);
    attached.setProgram("sh");
    attached.setArguments({"-c", stubborn.arg(dir.filePath("attached"))});
    attached.start();
    ProcessController detached;
    detached.setDetached(true);
    detached.setProgram("sh");
    detached.setArguments({"-c", stubborn.arg(dir.filePath("detached"))});
    detached.start();
    // Ids are registered before any assertion, so an early return still leaves them to the
    // destructor.
    const qint64 a = leftOver.add(pidWrittenTo(dir.filePath("attached")));
    const qint64 d = leftOver.add(pidWrittenTo(dir.filePath("detached")));
    ASSERT_TRUE(runs(a) && runs(d));
    ASSERT_TRUE(waitUntil([&] { return attached.isRunning(); }));

    MessageCapture log;
    QElapsedTimer took;
    took.start();
    attached.stop();
    detached.stop();
    // Still there a moment later: the request was ignored.
    QThread::msleep(300);
    // Still running 300 ms after stop: TERM was ignored, and the kill waits for the grace period.
    EXPECT_TRUE(runs(d));
    // Up to 5 s for the attached run to report its end and the detached program to be gone.
    ASSERT_TRUE(waitUntil([&] { return rec.ended() && !attached.isRunning() && !runs(d); }, 5000))
        << rec.events.join(',').toStdString() << " detached runs: " << runs(d);
    // The whole stop takes at most the grace period plus 2 s of slack.
    EXPECT_LT(took.elapsed(), ProcessController::kStopGraceMs + 2000);
    EXPECT_TRUE(rec.events.contains("stopped"));
    EXPECT_FALSE(rec.events.contains("finished"));
    // The killed attached run reports exit code -1.
    EXPECT_EQ(attached.exitCode(), -1);
    // One "did not end when asked" message per controller, hence two.
    EXPECT_EQ(log.matching("did not end when asked").size(), 2) << qPrintable(log.messages().join('\n'));

    // A controller whose detached program already ended has nothing to stop.
    ProcessController done;
    // "true" ends well within the 200 ms below, so stop finds nothing running and is expected to
    // log a message naming isRunning().
    done.setDetached(true);
    done.setProgram("true");
    done.start();
    QThread::msleep(200);
    done.stop();
    EXPECT_FALSE(log.matching("isRunning()").isEmpty());
}

TEST(ProcessController, DetachedStartEmitsNothingAndRunsTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath("ran");
    ProcessController pc;
    ProcessRecorder rec(pc);
    pc.setDetached(true);
    pc.setProgram("touch");
    pc.setArguments({marker});
    pc.start();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }));
    // Lets any queued signal arrive before checking that none was emitted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec.events.isEmpty());
    EXPECT_FALSE(pc.isRunning());

    pc.setProgram("selvano-no-such-program");
    pc.start();
    // failedToStart comes synchronously from start, since it is checked with no event processing.
    EXPECT_EQ(rec.events, QStringList{"failedToStart"});
}

// The program's end takes every outside program with it: attached or detached, one that ignores
// the polite request is killed after the grace time, and the whole stays well within its bound.
TEST(ProcessController, TheProgramsEndEndsEveryProgramStillRunning)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ProcessController attached;
    attached.setProgram("sh");
    // exec replaces the shell with sleep under the same id, so the written id is the sleeping
    // program's.
    attached.setArguments({"-c", "echo $$ > " + dir.filePath("attached") + "; exec sleep 60"});
    attached.start();
    ProcessController detached;
    detached.setDetached(true);
    detached.setProgram("sh");
    detached.setArguments({"-c", "echo $$ > " + dir.filePath("detached") + "; exec sleep 60"});
    detached.start();
    ProcessController stubborn;
    stubborn.setDetached(true);
    stubborn.setProgram("sh");
    stubborn.setArguments({"-c", "trap '' TERM; echo $$ > " + dir.filePath("stubborn") + "; while :; do sleep 0.05; done"});
    stubborn.start();
    ProcessController done;
    done.setDetached(true);
    done.setProgram("true");
    // A detached program that has already ended must not slow the end of the others.
    done.start();

    KillOnExit leftOver;
    const qint64 a = leftOver.add(pidWrittenTo(dir.filePath("attached")));
    const qint64 d = leftOver.add(pidWrittenTo(dir.filePath("detached")));
    const qint64 s = leftOver.add(pidWrittenTo(dir.filePath("stubborn")));
    ASSERT_TRUE(runs(a) && runs(d) && runs(s));
    ASSERT_TRUE(waitUntil([&] { return attached.isRunning(); }));

    QElapsedTimer took;
    took.start();
    // A 500 ms grace: the stubborn one is killed after it, and the call returns within 1500 ms.
    ProcessController::endAllPrograms(500);
    EXPECT_LT(took.elapsed(), 1500);
    // Up to 2 s more for the processes to vanish.
    EXPECT_TRUE(waitUntil([&] { return !runs(a) && !runs(d) && !runs(s); }, 2000))
        << runs(a) << runs(d) << runs(s);

    // Nothing is left to end: a second call returns at once.
    took.restart();
    // With nothing left the second call must not wait out its grace.
    ProcessController::endAllPrograms(500);
    EXPECT_LT(took.elapsed(), 500) << "waited out its grace with nothing to end";
}

// The end of the program returns only once the programs it had to kill are gone: the program
// ends right after, and a player still taking its time to die would be left behind it. A killed
// program mostly lingers for a moment after the kill; the rounds make sure one does.
TEST(ProcessController, TheProgramsEndReturnsOnceTheKilledProgramsAreGone)
{
    const QString stubborn = "trap '' TERM; echo $$ > %1; while :; do sleep 0.05; done";
    // A killed program mostly lingers only briefly, so three rounds make it likelier that one
    // lingers when the check runs.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        KillOnExit leftOver;
        std::vector<std::unique_ptr<ProcessController>> controllers;
        QList<qint64> pids;
        for (int i = 0; i < 6; ++i) {
            auto pc = std::make_unique<ProcessController>();
            // Controllers 0 and 3 run attached; 1, 2, 4 and 5 run detached.
            pc->setDetached(i % 3 != 0);
            pc->setProgram("sh");
            pc->setArguments({"-c", stubborn.arg(dir.filePath(QString::number(i)))});
            pc->start();
            controllers.push_back(std::move(pc));
        }
        for (int i = 0; i < 6; ++i) {
            pids << leftOver.add(pidWrittenTo(dir.filePath(QString::number(i))));
            ASSERT_TRUE(runs(pids.last())) << i;
            // An attached program is known once its start has been told.
            ASSERT_TRUE(controllers[size_t(i)]->detached() ||
                        waitUntil([&] { return controllers[size_t(i)]->isRunning(); }));
        }

        MessageCapture log;
        // The check follows at once with no waiting, so every killed program must already be gone
        // when this returns.
        ProcessController::endAllPrograms(200);
        QStringList left;
        for (qint64 pid : qAsConst(pids)) {
            if (runs(pid))
                left << QString::number(pid);
        }
        EXPECT_TRUE(left.isEmpty()) << "still running: " << qPrintable(left.join(' '));
        // All six ignore TERM, so each is killed and logged once.
        EXPECT_EQ(log.matching("did not end when asked; killed").size(), 6) << qPrintable(log.messages().join('\n'));
    }
}

// Program, detached flag and working folder emit only on a change; arguments emit on every call,
// so the same list twice gives 2. setDetached(false) adds nothing, so false is the starting value.
TEST(ProcessController, SettersEmitOnChangeExceptArguments)
{
    ProcessController pc;
    QSignalSpy program(&pc, &ProcessController::programChanged);
    QSignalSpy args(&pc, &ProcessController::argumentsChanged);
    QSignalSpy detached(&pc, &ProcessController::detachedChanged);
    QSignalSpy dir(&pc, &ProcessController::workingDirChanged);
    pc.setProgram("mpv");
    pc.setProgram("mpv");
    pc.setArguments({"a"});
    pc.setArguments({"a"});
    pc.setDetached(false);
    pc.setDetached(true);
    pc.setWorkingDir("/tmp");
    pc.setWorkingDir("/tmp");
    EXPECT_EQ(program.count(), 1);
    EXPECT_EQ(args.count(), 2);
    EXPECT_EQ(detached.count(), 1);
    EXPECT_EQ(dir.count(), 1);
}

// Each test gets a freshly started fake gateway and an empty temporary folder.
class HttpDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(gateway.start()); }

    struct Run {
        QStringList events;
        QString error;
    };
    // Records the downloader's signals, starts it, and waits until it goes idle or reports an
    // error while not running; whatever was gathered by the 10 s default is returned.
    Run download(HttpDownloader &d)
    {
        Run run;
        QObject::connect(&d, &HttpDownloader::finished, [&run] { run.events << "finished"; });
        // isRunning is read at emission, so each change is recorded as "running" or "idle".
        QObject::connect(&d, &HttpDownloader::isRunningChanged, [&run, &d] {
            run.events << (d.isRunning() ? "running" : "idle");
        });
        QObject::connect(&d, &HttpDownloader::downloadError, [&run, &d](const QString &m) {
            // An error reported while still running is kept apart from one after the run ended;
            // the failure cases expect the latter.
            run.events << (d.isRunning() ? "error while running" : "error");
            run.error = m;
        });
        d.start();
        waitUntil([&] { return run.events.contains("idle") || run.events.contains("error"); });
        return run;
    }

    fakes::FakeGateway gateway;
    QTemporaryDir dir;
};

TEST_F(HttpDownloaderTest, DownloadIsCopiedToTheDestination)
{
    // 200000 bytes plus a header, more than one read brings, so the whole body must be gathered
    // and copied.
    const QByteArray body = "[Script Info]\nTitle: sub\n" + QByteArray(200000, 'x');
    gateway.setResponse("/sub", fakes::HttpResponse::text(body, "text/plain"));
    HttpDownloader d;
    d.setMethod("GET");
    // The query is sent unchanged: the gateway sees stream "S1".
    d.setUrl(gateway.url("/sub").toString() + "?stream=S1&min_from=1&min_to=2");
    d.setDestination(dir.filePath("sub.ass"));
    const Run run = download(d);
    // finished comes before the run goes idle.
    EXPECT_EQ(run.events, (QStringList{"running", "finished", "idle"}));
    QFile out(dir.filePath("sub.ass"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), body);
    ASSERT_EQ(gateway.requestsFor("/sub").size(), 1);
    EXPECT_EQ(gateway.requestsFor("/sub").first().queryItem("stream"), QStringLiteral("S1"));
}

TEST_F(HttpDownloaderTest, WithoutDestinationTheTemporaryFileIsTheResult)
{
    gateway.setResponse("/sub", fakes::HttpResponse::text("abc"));
    HttpDownloader d;
    d.setUrl(gateway.url("/sub").toString());
    const Run run = download(d);
    EXPECT_EQ(run.events, (QStringList{"running", "finished", "idle"}));
    // Without a destination set, destination() gives the temporary file the body was written to.
    QFile tmp(d.destination());
    ASSERT_FALSE(d.destination().isEmpty());
    ASSERT_TRUE(tmp.open(QIODevice::ReadOnly));
    EXPECT_EQ(tmp.readAll(), QByteArray("abc"));
}

TEST_F(HttpDownloaderTest, FailuresAreReportedAndNothingIsCopied)
{
    struct Case {
        const char *name;
        fakes::HttpResponse response;
        QString destination;  // relative to the test folder; "<ro>" for one that cannot be written
        QString error;        // empty: any text
    };
    // 203 is the value of QNetworkReply::ContentNotFoundError, which a 404 maps to.
    const Case cases[] = {
        {"404", fakes::HttpResponse::error(404), "out.ass", QStringLiteral("Error: 203")},
        {"hang-up", fakes::HttpResponse::hangUp(), "out.ass", QString()},
        {"destination cannot be written", fakes::HttpResponse::text("abc"), "missing/dir/out.ass", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gateway.setResponse("/sub", c.response);
        HttpDownloader d;
        d.setUrl(gateway.url("/sub").toString());
        d.setDestination(dir.filePath(c.destination));
        const Run run = download(d);
        EXPECT_FALSE(run.events.contains("finished"));
        EXPECT_TRUE(run.events.contains("error")) << run.events.join(',').toStdString();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(run.error, c.error);
        }
        EXPECT_FALSE(d.isRunning());
        // No failure leaves a file at the destination.
        EXPECT_FALSE(QFile::exists(dir.filePath(c.destination)));
    }
}

TEST_F(HttpDownloaderTest, SilentGatewayTimesOut)
{
    gateway.setResponse("/sub", fakes::HttpResponse::noAnswer());
    HttpDownloader d;
    // A server that never answers, with a 300 ms transfer timeout: the run must end with an error,
    // never finished, and be idle last.
    d.setTransferTimeout(300);
    d.setUrl(gateway.url("/sub").toString());
    const Run run = download(d);
    EXPECT_EQ(run.events.last(), QStringLiteral("idle"));
    EXPECT_TRUE(run.events.contains("error"));
    EXPECT_FALSE(run.events.contains("finished"));
}

namespace {
// Files of the temporary folder this process holds open (deleted ones included).
int openTemporaryFiles()
{
    // Counts this process's descriptors whose link target is under the temporary folder; a deleted
    // file's target keeps that path with " (deleted)" appended, so it still counts.
    int n = 0;
    const QString temp = QDir::tempPath() + QLatin1Char('/');
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        n += fd.symLinkTarget().startsWith(temp) ? 1 : 0;
    return n;
}
}  // namespace

// A hostile peer's subtitles: an endless body ends the download at the body cap, a drip at the
// overall deadline; nothing of it stays on disk or open.
TEST_F(HttpDownloaderTest, EndlessAndDrippingAnswersEndWithinTheBounds)
{
    struct Case {
        const char *name;
        fakes::HttpResponse response;
    };
    // The endless case sends 64 KiB pieces with no pause; the drip case sends one byte at a time,
    // with 100 as its second argument.
    const Case cases[] = {
        {"endless", fakes::HttpResponse::endless(QByteArray(64 * 1024, 'x'), 0, "text/plain")},
        {"drip", fakes::HttpResponse::endless("x", 100, "text/plain")},
    };
    const int openBefore = openTemporaryFiles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gateway.setResponse("/sub", c.response);
        auto d = std::make_unique<HttpDownloader>();
        // The endless body reaches the 4 MiB cap first; the drip reaches the 2 s deadline long
        // before it could reach the cap.
        d->setDeadline(2000);
        d->setMaxBodyBytes(4 * 1024 * 1024);
        d->setUrl(gateway.url("/sub").toString());
        d->setDestination(dir.filePath("sub.ass"));
        QElapsedTimer took;
        took.start();
        const Run run = download(*d);
        EXPECT_TRUE(run.events.contains("error")) << run.events.join(',').toStdString();
        EXPECT_FALSE(run.events.contains("finished"));
        // Deadline plus 3 s of slack for teardown and the check itself.
        EXPECT_LT(took.elapsed(), 2000 + 3000);
        EXPECT_FALSE(d->isRunning());
        EXPECT_FALSE(QFile::exists(dir.filePath("sub.ass")));
        // The temporary file of the failed download is not left open.
        EXPECT_EQ(openTemporaryFiles(), openBefore);
        // The downloader goes before the next case begins.
        d.reset();
    }
}

TEST_F(HttpDownloaderTest, MethodsInAnyCaseAndUnknownOnes)
{
    gateway.setResponse("/search", fakes::HttpResponse::json("[]"));
    {
        HttpDownloader d;
        // A method given in mixed case is sent upper-cased, with the request data as the body.
        d.setMethod("Post");
        d.setReqData(QStringLiteral("{\"a\":1}"));
        d.setUrl(gateway.url("/search").toString());
        const Run run = download(d);
        EXPECT_TRUE(run.events.contains("finished"));
        ASSERT_EQ(gateway.requestsFor("/search").size(), 1);
        EXPECT_EQ(gateway.requestsFor("/search").first().method, QByteArray("POST"));
        EXPECT_EQ(gateway.requestsFor("/search").first().body, QByteArray("{\"a\":1}"));
    }
    {
        MessageCapture log;
        HttpDownloader d;
        // An unknown method never starts: the downloader is not running, "Should not reach" is
        // logged, and after events are handled the gateway still holds only the one earlier
        // request.
        d.setMethod("put");
        d.setUrl(gateway.url("/search").toString());
        d.start();
        EXPECT_FALSE(d.isRunning());
        EXPECT_FALSE(log.matching("Should not reach").isEmpty());
        QCoreApplication::processEvents();
        EXPECT_EQ(gateway.requestsFor("/search").size(), 1);
    }
}
