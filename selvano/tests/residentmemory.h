#pragma once

// The test process's resident memory, for tests that bound what a hostile peer can make it hold.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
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
// calling thread's event loop, against its level when the watch began. Read without allocating:
// under AddressSanitizer every freed block waits in its quarantine, and a read every tick would
// look like growth to the test that watches it.
class ResidentPeak
{
public:
    ResidentPeak()
        : m_statm(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC))
        , m_start(sample())
        , m_peak(m_start)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_peak = std::max(m_peak, sample()); });
        m_timer.start();
    }
    ~ResidentPeak()
    {
        if (m_statm >= 0)
            ::close(m_statm);
    }
    ResidentPeak(const ResidentPeak &) = delete;
    ResidentPeak &operator=(const ResidentPeak &) = delete;

    // The peak so far over the level at the start, in bytes.
    qint64 growthBytes() const { return std::max(m_peak, sample()) - m_start; }

private:
    qint64 sample() const
    {
        char text[128];
        const ssize_t size = m_statm < 0 ? -1 : ::pread(m_statm, text, sizeof text - 1, 0);
        if (size <= 0)
            return 0;
        text[size] = '\0';
        char *field = nullptr;
        std::strtoll(text, &field, 10);  // the whole size; the resident pages follow
        return std::strtoll(field, nullptr, 10) * ::sysconf(_SC_PAGESIZE);
    }

    const int m_statm;     // the process's memory figures; -1 when there are none
    const qint64 m_start;  // resident bytes when the watch began
    qint64 m_peak;         // the highest resident bytes sampled
    QTimer m_timer;        // samples while the watch lives
};
