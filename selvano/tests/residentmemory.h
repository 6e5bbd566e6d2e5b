#pragma once

// The test process's resident memory, for tests that bound what a hostile peer can make it hold.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTimer>

#include "procfile.h"

#include <algorithm>

#include <unistd.h>

// In bytes; 0 when it cannot be read.
inline qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// The highest resident memory of the process while the watch lives, sampled every 10 ms on the
// calling thread's event loop, against its level when the watch began.
class ResidentPeak
{
public:
    ResidentPeak()
        : m_statm("/proc/self/statm")
        , m_start(sample())
        , m_peak(m_start)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_peak = std::max(m_peak, sample()); });
        m_timer.start();
    }
    ResidentPeak(const ResidentPeak &) = delete;
    ResidentPeak &operator=(const ResidentPeak &) = delete;

    // The peak so far over the level at the start, in bytes.
    qint64 growthBytes() const { return std::max(m_peak, sample()) - m_start; }

private:
    // The resident pages (the figure after the whole size), in bytes.
    qint64 sample() const { return m_statm.secondNumber() * ::sysconf(_SC_PAGESIZE); }

    const ProcFile m_statm;  // the process's memory figures
    const qint64 m_start;    // resident bytes when the watch began
    qint64 m_peak;           // the highest resident bytes sampled
    QTimer m_timer;          // samples while the watch lives
};
