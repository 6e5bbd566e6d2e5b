#pragma once

#include "objects/gatewayclient.h"

#include <QObject>
#include <QString>
#include <QTemporaryFile>

#include <memory>

// Fetches one URL by HTTP into a temporary file and, when it has all arrived, copies it over
// `destination`. One download at a time. A failure (network or HTTP error, time-out, a temporary
// file that cannot be written, a destination that cannot be replaced) is reported by
// downloadError and never followed by finished.
//
// A GET or a POST goes through the gateway client, with its bounds: a transfer time-out, an
// overall deadline and a cap on the body (a peer's endless answer ends the download instead of
// filling the memory or the disk); a failure is logged with its cause. The body is held until it
// is whole and only then written to the temporary file, which is closed at once; a failed or
// stopped download leaves no file open.
//
// Threads: GUI thread only.
class HttpDownloader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString method READ method WRITE setMethod NOTIFY methodChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString destination READ destination WRITE setDestination NOTIFY destinationChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    // Gateways answer within seconds; a silent one must not hold the export for ever.
    static constexpr int kTransferTimeoutMs = 30000;
    // Far above the subtitles of a day of receipts.
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

    explicit HttpDownloader(QObject *parent = nullptr);
    ~HttpDownloader() override;

    QString method() const { return m_method; }
    void setMethod(const QString &method);
    QString url() const { return m_url; }
    void setUrl(const QString &url);
    QString reqData() const { return m_reqData; }
    void setReqData(const QString &data);
    // The destination, or while it is empty the temporary file's name once a download started.
    QString destination() const;
    void setDestination(const QString &destination);
    bool isRunning() const { return m_client.pendingCount() > 0; }

    int transferTimeout() const { return m_transferTimeoutMs; }
    void setTransferTimeout(int ms)
    {
        m_transferTimeoutMs = ms;
        m_client.setTransferTimeout(ms);
    }
    // The request's overall deadline and body cap (the gateway client's bounds).
    int deadline() const { return m_client.deadline(); }
    void setDeadline(int ms) { m_client.setDeadline(ms); }
    qint64 maxBodyBytes() const { return m_client.maxBodyBytes(); }
    void setMaxBodyBytes(qint64 bytes) { m_client.setMaxBodyBytes(bytes); }

public slots:
    void start();
    void stop();

signals:
    void methodChanged();
    void urlChanged();
    void reqDataChanged();
    void destinationChanged();
    void isRunningChanged();
    void finished();
    void process(int bytesReceived, int bytesTotal);
    void downloadError(const QString &message);

private:
    void onReply(const GatewayReply &reply);
    void deliver(const QByteArray &rest);
    // A new temporary file, open; false, with the failure reported, when none can be made.
    bool openTemporaryFile();

    QString m_method = QStringLiteral("get");      // "get" or "post", any case
    QString m_url;                                  // what to fetch
    QString m_reqData;                              // the body of a "post"
    QString m_destination;                          // where the finished file is copied; empty: none
    GatewayClient m_client;                         // sends the request, with its bounds
    std::unique_ptr<QTemporaryFile> m_tmpFile;      // what arrived; removed at the next start
    int m_transferTimeoutMs = kTransferTimeoutMs;   // no byte for this long ends the download
};
