// What the benchmark programs share: their command-line numbers, CPU time of this process, of its
// threads and of a child, resident memory, the load average, running the event loop for a while or
// until something holds, the generated test video, gst-launch-1.0 as the yardstick, and a message
// handler that keeps the figures readable.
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
#include <cstdlib>
#include <dirent.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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

// The fields of a /proc stat file: the command name (a process's or a thread's) and the user and
// system CPU seconds so far; false when it cannot be read.
inline bool readStat(const std::string &path, std::string *name, double *cpuSeconds)
{
    std::ifstream stat(path);
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: the fields start after its last ')'.
    const auto open = content.find('(');
    const auto close = content.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    *name = content.substr(open + 1, close - open - 1);
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    *cpuSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    return true;
}

// User and system CPU seconds of another process so far; 0 when it cannot be read.
inline double cpuSecondsOfProcess(qint64 pid)
{
    std::string name;
    double seconds = 0.0;
    return readStat("/proc/" + std::to_string(pid) + "/stat", &name, &seconds) ? seconds : 0.0;
}

// One thread of this process: its name and its CPU seconds so far.
struct ThreadCpu {
    std::string name;
    double seconds = 0.0;
};

// This process's threads by id, as /proc/self/task shows them now.
inline std::map<int, ThreadCpu> cpuOfThreads()
{
    std::map<int, ThreadCpu> threads;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (dirent *entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        ThreadCpu thread;
        if (tid > 0 &&
            readStat(std::string("/proc/self/task/") + entry->d_name + "/stat", &thread.name, &thread.seconds))
            threads[tid] = thread;
    }
    closedir(tasks);
    return threads;
}

// The CPU seconds each thread spent from `before` to `after` (a thread started meanwhile from 0; one
// that ended meanwhile is not in `after` and counts nothing), summed by whether isTheirs(name).
inline void splitCpu(const std::map<int, ThreadCpu> &before, const std::map<int, ThreadCpu> &after,
                     const std::function<bool(const std::string &)> &isTheirs, double *ours, double *theirs)
{
    *ours = 0.0;
    *theirs = 0.0;
    for (const auto &[tid, thread] : after) {
        const auto was = before.find(tid);
        const double spent = thread.seconds - (was != before.end() ? was->second.seconds : 0.0);
        (isTheirs(thread.name) ? *theirs : *ours) += spent;
    }
}

// The load average over the last minute, five and fifteen minutes, as /proc/loadavg says.
inline std::string loadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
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

// Resident memory of another process in MiB; 0 when it cannot be read.
inline double residentMiBOfProcess(qint64 pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident * sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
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

// What a program spent over measureMs once warmupMs have passed: CPU seconds (-1 when it does
// not start) and its resident memory at the end, in MiB.
struct ProgramUsage {
    double cpuSeconds = -1.0;
    double residentMiB = 0.0;
};

inline ProgramUsage usageOfProgram(const QString &program, const QStringList &args, int warmupMs, int measureMs)
{
    ProgramUsage usage;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, args);
    if (!child.waitForStarted(10000))
        return usage;
    QThread::msleep(warmupMs);
    const double before = cpuSecondsOfProcess(child.processId());
    QThread::msleep(measureMs);
    usage.cpuSeconds = cpuSecondsOfProcess(child.processId()) - before;
    usage.residentMiB = residentMiBOfProcess(child.processId());
    child.kill();
    child.waitForFinished(10000);
    return usage;
}

// What gst-launch-1.0 spends over measureMs (after warmupMs) running n copies of the pipeline
// `chain` side by side.
inline ProgramUsage gstLaunchUsage(int n, const QString &chain, int warmupMs, int measureMs)
{
    QStringList args{QStringLiteral("-q")};
    for (int i = 0; i < n; ++i)
        args += chain.split(QLatin1Char(' '));
    return usageOfProgram(QStringLiteral("gst-launch-1.0"), args, warmupMs, measureMs);
}

// "met" or "NOT met", for the targets' columns.
inline const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

// The size of one 1080p RGBA picture in MiB, as the streams' frames hold it.
constexpr double kFrameMiB = 1920.0 * 1080.0 * 4.0 / (1024.0 * 1024.0);

// Only critical messages reach the terminal: the program's parts log every state change.
inline void quietMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
}

// Starts the fake event server program with these arguments and reads the port
// of the line it prints when ready; 0, with the reason on the terminal, when it
// did not start within two minutes.
inline int startFakeEventServer(QProcess &server, const QString &program,
                                const QStringList &arguments) {
  server.setProgram(program);
  server.setArguments(arguments);
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start();
  QByteArray line;
  QElapsedTimer waited;
  waited.start();
  while (!line.contains('\n') && waited.elapsed() < 120000 &&
         server.state() != QProcess::NotRunning) {
    server.waitForReadyRead(1000);
    line += server.readAllStandardOutput();
  }
  const int at = line.indexOf("127.0.0.1:");
  if (at < 0) {
    std::fprintf(stderr, "the fake event server did not start\n");
    return 0;
  }
  return line.mid(at + 10).trimmed().toInt();
}

}  // namespace bench
