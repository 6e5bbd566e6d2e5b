#pragma once

// Counts the pictures a pipeline announces, on the test's (GUI) thread. Pictures are announced on a
// GStreamer streaming thread: a QSignalSpy would be written there while the test reads it, and
// could be written after the test has destroyed it. The count goes through a queued connection to a
// receiver of the GUI thread instead, which ends with the counter.

#include "video/producer.h"

#include <QObject>

class FrameCounter
{
public:
    explicit FrameCounter(Producer *producer)
    {
        QObject::connect(producer, &Producer::newFrameArrived, &m_receiver, [this] { ++m_count; },
                         Qt::QueuedConnection);
    }
    FrameCounter(const FrameCounter &) = delete;
    FrameCounter &operator=(const FrameCounter &) = delete;

    int count() const { return m_count; }

private:
    int m_count = 0;     // pictures delivered to the GUI thread so far
    QObject m_receiver;  // the connection's GUI-thread end; it goes first, with its queued calls
};
