// What the benchmark programs share: their command-line numbers, CPU time of this process and of a
// child, resident memory, running the event loop for a while or until something holds, the
// generated test video, gst-launch-1.0 as the yardstick, and a message handler that keeps the
// figures readable.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

// The number after `name` on the command line (at least `least`), or `fallback` when it is not given.
inline int intOption(const QStringList &args, const QString &name, int fallback, int least)
{
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return std::max(least, args[i + 1].toInt());
    return fallback;
}

// The comma-separated numbers after `name` on the command line, or `fallback` when it is not given.
inline QList<int> listOption(const QStringList &args, const QString &name, const QList<int> &fallback)
{
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != name)
            continue;
        QList<int> values;
        for (const QString &n : args[i + 1].split(QLatin1Char(',')))
            values << n.toInt();
        return values;
    }
    return fallback;
}

// User and system CPU seconds of this process, all threads.
inline double cpuSecondsOfSelf()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system CPU seconds of another process so far; 0 when it cannot be read.
inline double cpuSecondsOfProcess(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: the fields start after its last ')'.
    const auto close = content.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

inline long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

inline double residentMiB()
{
    return double(residentBytes()) / (1024.0 * 1024.0);
}

// Runs the calling thread's event loop for ms, sleeping while idle.
inline void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop in steps of stepMs while `holds` is true, for timeoutMs at most; whether it
// stopped holding.
inline bool runEventLoopWhile(const std::function<bool()> &holds, int timeoutMs, int stepMs)
{
    QElapsedTimer clock;
    clock.start();
    while (holds() && clock.elapsed() < timeoutMs)
        runEventLoopFor(stepMs);
    return !holds();
}

// Writes `seconds` of 1080p25 H.264 in MPEG-TS (4 Mbit/s, a key frame every 2 s) to path with
// ffmpeg, saying so first; false, with the reason on stderr, when ffmpeg fails.
inline bool makeTestVideo(const QString &path, int seconds)
{
    std::printf("Generating %d s of 1080p25 H.264 (MPEG-TS, 4 Mbit/s) ...\n", seconds);
    std::fflush(stdout);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(seconds), "-c:v", "libx264",
                  "-preset", "veryfast", "-b:v", "4M", "-g", "50", "-pix_fmt", "yuv420p", path});
    if (!ffmpeg.waitForFinished(1800000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return false;
    }
    return true;
}

// CPU seconds a program spends over measureMs once warmupMs have passed; -1 when it does not start.
inline double cpuOfProgram(const QString &program, const QStringList &args, int warmupMs, int measureMs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, args);
    if (!child.waitForStarted(10000))
        return -1.0;
    QThread::msleep(warmupMs);
    const double before = cpuSecondsOfProcess(child.processId());
    QThread::msleep(measureMs);
    const double after = cpuSecondsOfProcess(child.processId());
    child.kill();
    child.waitForFinished(10000);
    return after - before;
}

// CPU seconds gst-launch-1.0 spends over measureMs (after warmupMs) running n copies of the
// pipeline `chain` side by side; -1 when it does not start.
inline double gstLaunchCpu(int n, const QString &chain, int warmupMs, int measureMs)
{
    QStringList args{QStringLiteral("-q")};
    for (int i = 0; i < n; ++i)
        args += chain.split(QLatin1Char(' '));
    return cpuOfProgram(QStringLiteral("gst-launch-1.0"), args, warmupMs, measureMs);
}

// Only critical messages reach the terminal: the program's parts log every state change.
inline void quietMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
}

}  // namespace bench
