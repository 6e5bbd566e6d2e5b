#pragma once

// Collects the Qt messages logged while it exists (from any thread), then restores the handler.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>

class MessageCapture
{
public:
    MessageCapture()
    {
        QMutexLocker lock(&guard());
        current() = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        // Other threads (pipelines, the worker, the transport) may be logging right now: once
        // this returns none of them may still be writing into this object.
        QMutexLocker lock(&guard());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList messages() const
    {
        QMutexLocker lock(&guard());
        return m_messages;
    }
    QList<QtMsgType> types() const
    {
        QMutexLocker lock(&guard());
        return m_types;
    }
    QStringList matching(const QString &needle) const
    {
        return messages().filter(needle);
    }

private:
    static MessageCapture *&current()
    {
        static MessageCapture *capture = nullptr;
        return capture;
    }
    // Guards current() and the capture's lists, so that a message cannot land in a capture
    // being destroyed.
    static QMutex &guard()
    {
        static QMutex mutex;
        return mutex;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        QMutexLocker lock(&guard());
        MessageCapture *self = current();
        // A fatal message ends the test: say why.
        if (type == QtFatalMsg)
            std::fprintf(stderr, "fatal: %s\n", qPrintable(text));
        if (!self)
            return;
        self->m_messages << text;
        self->m_types << type;
    }

    QtMessageHandler m_previous = nullptr;  // the handler given back when the capture ends
    QStringList m_messages;                 // the texts, in the order logged
    QList<QtMsgType> m_types;               // the type of each text
};
