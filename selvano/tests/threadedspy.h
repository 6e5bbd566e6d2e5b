#pragma once

// Records a signal that comes on another thread (a window's frames on the render thread, a
// pipeline's errors on a streaming thread). Not a QSignalSpy: a spy is the receiver of its
// connection, and Qt frees a receiver's functors at once when it is destroyed, under a call the
// other thread may be making. This record's connection has no receiver and is let go by its handle;
// Qt frees a disconnected functor only once no emission is running it.

#include "waituntil.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QVariant>

#include <memory>
#include <type_traits>

class ThreadedSpy {
public:
    template <typename Object, typename Sender, typename... Args>
    ThreadedSpy(Object *sender, void (Sender::*signal)(Args...))
        : m_connection(QObject::connect(sender, signal, [record = m_record](Args... args) {
            QMutexLocker lock(&record->mutex);
            record->calls << QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...};
        }))
    {
    }
    ~ThreadedSpy() { QObject::disconnect(m_connection); }
    ThreadedSpy(const ThreadedSpy &) = delete;
    ThreadedSpy &operator=(const ThreadedSpy &) = delete;

    // The emissions so far, each with its arguments.
    QList<QVariantList> calls() const
    {
        QMutexLocker lock(&m_record->mutex);
        return m_record->calls;
    }
    int count() const { return calls().size(); }
    // Runs this thread's events until one more emission has come; false after timeoutMs.
    bool waitForNext(int timeoutMs)
    {
        const int before = count();
        return fakes::waitUntil([&] { return count() > before; }, timeoutMs);
    }

private:
    struct Record {
        QMutex mutex;               // guards calls
        QList<QVariantList> calls;  // the emissions, in order
    };
    std::shared_ptr<Record> m_record = std::make_shared<Record>();  // shared with the functor
    QMetaObject::Connection m_connection;                           // let go when the record ends
};
