#pragma once

// Collects the Qt messages logged while it exists (from any thread), then restores the handler.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class MessageCapture
{
public:
    MessageCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    QList<QtMsgType> types() const
    {
        QMutexLocker lock(&m_mutex);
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
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        MessageCapture *self = current();
        if (!self)
            return;
        QMutexLocker lock(&self->m_mutex);
        self->m_messages << text;
        self->m_types << type;
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_messages;
    QList<QtMsgType> m_types;
};
