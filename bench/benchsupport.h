// What the benchmark programs share: CPU time of this process and of a child, resident memory,
// running the event loop for a while, and a message handler that keeps the figures readable.
#pragma once

#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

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

// Only critical messages reach the terminal: the program's parts log every state change.
inline void quietMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
}

}  // namespace bench
