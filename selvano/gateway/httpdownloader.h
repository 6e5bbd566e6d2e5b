#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryFile>

#include <memory>

#include <QNetworkReply>

// Fetches one URL by HTTP into a temporary file and, when it has all arrived, copies it over
// `destination`. One download at a time. A failure (network or HTTP error, time-out, a temporary
// file that cannot be written, a destination that cannot be replaced) is reported by
// downloadError and never followed by finished.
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
    bool isRunning() const { return m_reply != nullptr; }

    int transferTimeout() const { return m_transferTimeoutMs; }
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }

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
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    void fail(const QString &message);
    void releaseReply();

    QString m_method = QStringLiteral("get");      // "get" or "post", any case
    QString m_url;                                  // what to fetch
    QString m_reqData;                              // the body of a "post"
    QString m_destination;                          // where the finished file is copied; empty: none
    QPointer<QNetworkReply> m_reply;                // the download under way, null when idle
    std::unique_ptr<QNetworkAccessManager> m_network;  // owns the connections
    std::unique_ptr<QTemporaryFile> m_tmpFile;      // what arrived; removed at the next start
    int m_transferTimeoutMs = kTransferTimeoutMs;   // no byte for this long ends the download
};
