#pragma once

#include <QObject>
#include <QString>

// Reads the encoder's standard error and reports each progress line ("frame=  120 fps=... time=
// 00:00:04.80 bitrate=...", ended by a carriage return or a line feed) as its frame number and
// time position. Text that is not part of a progress line (the banner) is dropped as it is passed
// over; a buffer of more than 1000 characters without a progress line is emptied.
//
// Threads: GUI thread only.
class FFmpegMatcher : public QObject
{
    Q_OBJECT

public:
    explicit FFmpegMatcher(QObject *parent = nullptr);

    // The text not yet consumed.
    QString buffer() const { return m_buffer; }

public slots:
    void append(const QString &buf);
    void clear();

signals:
    void newMatch(const QString &frame, const QString &time);

private:
    QString m_buffer;  // standard-error text not yet consumed
};
