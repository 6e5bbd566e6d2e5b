#pragma once

#include <QObject>
#include <QString>

// Reads the encoder's standard error and reports each progress line ("frame=  120 fps=... time=
// 00:00:04.80 bitrate=...", ended by a carriage return or a line feed) as its frame number and
// time position. Text that is not part of a progress line (the banner) is dropped as it is passed
// over; a buffer of more than 1000 characters without a progress line is emptied.
//
// It also watches every line for the encoder's write failures ("No space left on device", "Error
// writing trailer" ...): the encoder may print one and still end with code 0, leaving a file no
// player opens. The first such line is kept as `failure` until clear(); `diskFull` tells that a
// line said the disk (or the user's share of it) is full, which the operator is told in those
// words. Each is logged once.
//
// Threads: GUI thread only.
class FFmpegMatcher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(bool diskFull READ diskFull NOTIFY failureChanged)

public:
    explicit FFmpegMatcher(QObject *parent = nullptr);

    // The text not yet consumed.
    QString buffer() const { return m_buffer; }
    // The first write failure the encoder reported since the last clear(); empty if none.
    QString failure() const { return m_failure; }
    // Whether the encoder said since the last clear() that no room is left on the disk.
    bool diskFull() const { return m_diskFull; }
    // Whether a line of the encoder's output tells that the output could not be written.
    static bool isWriteFailure(const QString &line);

public slots:
    void append(const QString &buf);
    void clear();

signals:
    void newMatch(const QString &frame, const QString &time);
    void failureChanged();

private:
    void checkLines(const QString &text);

    QString m_buffer;   // standard-error text not yet consumed
    QString m_partial;  // the last, unfinished line, for the failure check
    QString m_failure;  // the first write failure reported, or empty
    bool m_diskFull = false;  // a line said the disk is full
};
