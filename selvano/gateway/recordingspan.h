#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// A span of recorded minutes of one stream on one day, and what the outside programs are given
// for it: the gateway's video ("/chunks") and subtitle ("/sub") addresses, the player's and the
// encoder's argument lists. The recordings page and the point-of-sale search hand it a stream,
// the day's year, month and date texts and the first and last minute of the span.
//
// Times: min_from and min_to carry the local start of the first and of the last minute, as whole
// seconds since the Unix epoch (the base of the minute grid). A minute outside 0..1439 lies on a
// neighbouring day: -1 is 23:59 of the day before, 1440 is 00:00 of the day after, so that a span
// widened by a minute at a day's edge, or a hit crossing midnight, keeps from <= to.
//
// Every value is put into the addresses encoded; the programs get argument lists, never a shell
// line.
//
// Threads: GUI thread only.
class RecordingSpan : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString streamId READ streamId WRITE setStreamId NOTIFY streamIdChanged)
    Q_PROPERTY(QString year READ year WRITE setYear NOTIFY yearChanged)
    Q_PROPERTY(QString month READ month WRITE setMonth NOTIFY monthChanged)
    Q_PROPERTY(QString date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(int minStart READ minStart WRITE setMinStart NOTIFY minStartChanged)
    Q_PROPERTY(int minEnd READ minEnd WRITE setMinEnd NOTIFY minEndChanged)

public:
    // Minutes one day either side of the span's day are accepted.
    static constexpr int kMinMinute = -1440;
    static constexpr int kMaxMinute = 2 * 1440 - 1;

    explicit RecordingSpan(QObject *parent = nullptr);

    QString streamId() const { return m_streamId; }
    void setStreamId(const QString &id);
    QString year() const { return m_year; }
    void setYear(const QString &year);
    QString month() const { return m_month; }
    void setMonth(const QString &month);
    QString date() const { return m_date; }
    void setDate(const QString &date);
    int minStart() const { return m_minStart; }
    void setMinStart(int minute);
    int minEnd() const { return m_minEnd; }
    void setMinEnd(int minute);

    // The day of year, month and date texts (decimal, leading zeros allowed); invalid otherwise.
    static QDate dayOf(const QString &year, const QString &month, const QString &date);
    // Local start of the minute of the day (see Times above) in seconds since the epoch; -1 for an
    // invalid day or a minute out of range.
    static qint64 stampOf(const QDate &day, int minute);
    // base + path with stream, min_from and min_to, each value encoded. Invalid for a base that is
    // not an http URL.
    static QUrl spanUrl(const QString &baseUrl, const QString &path, const QString &serial, qint64 from, qint64 to);
    // The player's four arguments.
    static QStringList buildPreviewArguments(int padding, const QString &subtitleUrl, const QString &videoUrl);
    // The encoder's arguments: with a logo (18 items) or without (8). subtitleFile is a bare name in
    // the encoder's working directory; output an absolute path (outputPathFor).
    static QStringList buildExportArguments(const QString &videoUrl, const QString &logo, int padding,
                                            const QString &subtitleFile, const QString &output);
    // The typed or chosen file name as a path that no program can read as an option or resolve
    // against its own working directory: native separators turned, relative names (and so those
    // starting with "-") placed in the user's home folder, "." and ".." resolved. Empty for an
    // empty text.
    static QString outputPathFor(const QString &text);

public slots:
    // Whether the stream, the day and the span make addresses (from <= to); why not in *reason.
    bool isValid() const;
    QString invalidReason() const;
    qint64 fromStamp() const;
    qint64 toStamp() const;
    QString baseUrl() const;
    QString subtitleUrl() const;
    QString videoUrl() const;
    QStringList previewArguments(int padding) const;
    QStringList exportArguments(const QString &logo, int padding, const QString &subtitleFile,
                                const QString &output) const;
    QString outputPath(const QString &text) const { return outputPathFor(text); }

signals:
    void streamIdChanged();
    void yearChanged();
    void monthChanged();
    void dateChanged();
    void minStartChanged();
    void minEndChanged();

private:
    QString serial() const;
    QString urlFor(const QString &path) const;

    QString m_streamId;  // the stream object's id
    QString m_year;      // the day's texts, as the page hands them
    QString m_month;
    QString m_date;
    int m_minStart = -1;  // first minute of the span (see Times)
    int m_minEnd = -1;    // last minute of the span, included
};
