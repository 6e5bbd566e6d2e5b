#pragma once

// The longest time the calling thread (the GUI thread) kept its event loop from running while the
// watch ran: how much later than asked a short timer fired, less the time the thread only waited
// for a processor (the kernel's run-queue delay), so that a loaded machine is not taken for a
// thread that blocked or worked too long.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

class StallWatch
{
public:
    static constexpr int kTickMs = 10;

    StallWatch()
        : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_lastNs = m_clock.nsecsElapsed();
        m_lastWaitNs = runQueueWaitNs();
        m_timer.start();
    }

    ~StallWatch()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }

    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    // In milliseconds.
    qint64 longestMs() const { return m_longestNs / 1000000; }

private:
    // Nanoseconds this thread has waited on a run queue, 0 when the kernel does not say. Read
    // without allocating: under AddressSanitizer every freed block waits in its quarantine, and a
    // read every tick would look like a leak to a test that watches the memory.
    qint64 runQueueWaitNs() const
    {
        char text[128];
        const ssize_t size = m_schedstat < 0 ? -1 : ::pread(m_schedstat, text, sizeof text - 1, 0);
        if (size <= 0)
            return 0;
        text[size] = '\0';
        char *field = nullptr;
        std::strtoll(text, &field, 10);  // time on a processor; the run-queue wait follows
        return std::strtoll(field, nullptr, 10);
    }

    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 wait = runQueueWaitNs();
        const qint64 late = (now - m_lastNs) - qint64(kTickMs) * 1000000 - (wait - m_lastWaitNs);
        m_longestNs = std::max(m_longestNs, late);
        m_lastNs = now;
        m_lastWaitNs = wait;
    }

    const int m_schedstat;   // this thread's scheduler figures, opened on it; -1 when there are none
    QTimer m_timer;          // fires every tick while the watch lives
    QElapsedTimer m_clock;   // monotonic time since the watch began
    qint64 m_lastNs = 0;     // when the timer last fired
    qint64 m_lastWaitNs = 0; // run-queue wait at that moment
    qint64 m_longestNs = 0;  // the longest stall seen
};
