#pragma once

// The longest time the calling thread (the GUI thread) kept its event loop from running while the
// watch ran: how much later than asked a short timer fired, less the time the thread only waited
// for a processor (the kernel's run-queue delay), so that a loaded machine is not taken for a
// thread that blocked or worked too long.

#include "procfile.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

class StallWatch
{
public:
    static constexpr int kTickMs = 10;

    StallWatch()
        : m_schedstat("/proc/thread-self/schedstat")
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_lastNs = m_clock.nsecsElapsed();
        m_lastWaitNs = runQueueWaitNs();
        m_timer.start();
    }

    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    // In milliseconds.
    qint64 longestMs() const { return m_longestNs / 1000000; }

private:
    // Nanoseconds this thread has waited on a run queue (the figure after its time on a
    // processor), 0 when the kernel does not say.
    qint64 runQueueWaitNs() const { return m_schedstat.secondNumber(); }

    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 wait = runQueueWaitNs();
        const qint64 late = (now - m_lastNs) - qint64(kTickMs) * 1000000 - (wait - m_lastWaitNs);
        m_longestNs = std::max(m_longestNs, late);
        m_lastNs = now;
        m_lastWaitNs = wait;
    }

    const ProcFile m_schedstat;  // this thread's scheduler figures, opened on it
    QTimer m_timer;          // fires every tick while the watch lives
    QElapsedTimer m_clock;   // monotonic time since the watch began
    qint64 m_lastNs = 0;     // when the timer last fired
    qint64 m_lastWaitNs = 0; // run-queue wait at that moment
    qint64 m_longestNs = 0;  // the longest stall seen
};
