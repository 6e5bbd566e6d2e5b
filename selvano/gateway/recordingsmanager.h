#pragma once

#include "core/singleton.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class GatewayClient;
struct GatewayReply;

// One recorded chunk of the chosen day, as the gateway's "/day" answer describes it.
struct ChunkInfo {
    int id = 0;                  // "id"
    QString createdAt;           // "created_at" as sent
    QDateTime createdAtDate;     // createdAt parsed (ISO 8601), in the computer's local time
    qint64 timestampMin = 0;     // "timestamp_min"
    qint64 filesize = 0;         // "filesize"
    bool completed = false;      // "completed": the chunk is finished
    bool hasPos = false;         // "has_pos": point-of-sale text exists for it
};

// What is known of one followed stream's recordings.
struct RecordingInfo {
    QString baseUrl;                                       // "http://host:port" of the stream's gateway
    QStringList years;                                     // years with recordings, ascending
    QHash<QString, QStringList> monthsByYear;              // months of each year, ascending
    QHash<QPair<QString, QString>, QStringList> datesByYearMonth;  // days of each (year, month), ascending
    QMap<int, std::shared_ptr<ChunkInfo>> chunksByMinute;  // chosen day's chunks by start minute 0..1439
    QString year, month, date;                             // the chosen day; empty until set
};

class RecordingsManagerPriv;

// The recordings index of the streams that recordings views follow: the years, months and days
// with recordings ("/recordings") and the chosen day's chunks by minute ("/day"), refreshed on two
// timers while at least one stream is followed.
//
// Following is counted: every startFetchingRecordingsForStream needs its own
// stopFetchingRecordingsForStream, and the stream stays followed until the last one.
//
// Times: a chunk's minute is its start in the computer's local time, the base of the "/chunks"
// and "/sub" time stamps; a "created_at" with a zone ("Z" or an offset) is converted to it, one
// without a zone is taken as local time already.
//
// At most one request of each kind is under way per stream: a refresh while one is pending waits
// for it, so a gateway that does not answer does not gather requests. Requests are bounded in time
// by the gateway client. The operator's own request (fetchRecordingsNow, "Set") does not wait: it
// is sent at once, and the answer to the one it replaces is dropped.
//
// A day's answer is read on a pool thread and stored on the GUI thread; an answer equal to the one
// stored for that day is not read again, and one read runs at a time per stream (a refresh waits
// for it; an answer that arrives meanwhile is read next). Entries of an answer that are wrong are
// summed up in one log line per answer. Years, months and days that no calendar has are refused.
//
// The error signals carry the network code (QNetworkReply::NetworkError) as text; errorText()
// says it in words.
//
// Threads: GUI thread, but for the reading of a day's answer.
class RecordingsManager : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(RecordingsManager)

public:
    ~RecordingsManager() override;

    // For tests and tools: the refresh timers, the HTTP client, and the two refreshes at once.
    int statsRefreshInterval() const;
    int dayRefreshInterval() const;
    bool refreshTimersActive() const;
    int statsRefreshRemainingTime() const;
    GatewayClient &gatewayClient();
    // How many views follow the stream (0 when it is not followed).
    int followCount(const QString &id) const;

signals:
    void startFetchingStreamRecordings(QString idObj);
    void stopFetchingStreamRecordings(QString idObj);
    void statsFetchingStarted(QString idObj);
    void statsFetchingError(QString idObj, QString msg);
    void statsReceived(QString idObj);
    void recordingsFetchingStarted(QString idObj);
    void recordingsFetchingError(QString idObj, QString msg);
    void recordingsReceived(QString idObj);

public slots:
    void startFetchingRecordingsForStream(const QString &id);
    void stopFetchingRecordingsForStream(const QString &id);
    bool isFetchingRecordings(const QString &id);
    bool hasRecordingsForStreamId(const QString &id);
    void setRecordingsDate(const QString &id, const QString &year, const QString &month, const QString &date);
    QStringList years(const QString &id);
    QStringList monthsByYear(const QString &id, const QString &year);
    QStringList datesByYearMonth(const QString &id, const QString &year, const QString &month);
    const QMap<int, std::shared_ptr<ChunkInfo>> &chunksByMinute(const QString &id);
    QString baseUrlFor(const QString &id);
    void fetchStats(const QString &id);
    void fetchRecordings(const QString &id);
    // The operator asked: sent even while a request for the stream is under way.
    void fetchRecordingsNow(const QString &id);
    // What an error signal's code means, in words, with the code in brackets.
    QString errorText(const QString &code) const;

    // What the timers do: statistics / the chosen day of every followed stream.
    void refreshAllStats();
    void refreshAllDays();

private:
    RecordingsManager();

    void addStream(const QString &id);
    void removeStream(const QString &id);
    void sendDayRequest(const QString &id, bool replace);
    void onStatsReply(const QString &id, const GatewayReply &reply);
    void onDayReply(const QString &id, const QString &dayKey, const GatewayReply &reply);
    void parseStats(const QString &id, const QByteArray &data);
    void parseRecordings(const QString &id, const QString &day, const QByteArray &data);
    bool checkId(const QString &id) const;

    std::unique_ptr<RecordingsManagerPriv> m_p;  // the state; see the .cpp file
};
