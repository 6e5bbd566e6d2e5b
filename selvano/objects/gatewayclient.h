#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class Object;

// What a gateway request came to.
struct GatewayReply {
    enum class Outcome {
        Ok,                // the whole body arrived with a success status
        Failed,            // a network or HTTP error (see `error`)
        TimedOut,          // nothing arrived for the transfer time-out
        DeadlineExceeded,  // the request as a whole took longer than the deadline
        TooLarge,          // the body grew beyond the size cap
    };
    Outcome outcome = Outcome::Failed;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;  // Qt's code for the failure
    int httpStatus = 0;       // 0 when no status line arrived
    QByteArray body;          // the whole body when Ok, else what arrived (at most the cap)
    qint64 bytesReceived = 0;  // body bytes read before the request ended
    QString errorText;         // Qt's words for a Failed request, empty otherwise
};

// The one HTTP client of the gateway services ("/streams", recordings, point-of-sale search,
// downloads, doors). It owns the network access manager, builds "http://host:port/path?query"
// with the host and port checked, and bounds every request three ways: a transfer time-out (no
// byte for that long), an overall deadline (a slow drip cannot keep a request alive) and a cap on
// the body size (an endless body cannot fill the memory), counted in bytes as sent: the body is
// asked for and taken uncompressed. A request over a bound is abandoned with a warning.
//
// Threads: lives on the thread that uses it (the GUI thread); callbacks run there.
class GatewayClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultTransferTimeoutMs = 30000;
    static constexpr int kDefaultDeadlineMs = 60000;
    // Far above any stream list or search answer the gateways send.
    static constexpr qint64 kDefaultMaxBodyBytes = 4 * 1024 * 1024;
    // The body bytes Qt's network thread may hold before the client has read them.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    using Callback = std::function<void(const GatewayReply &reply)>;

    explicit GatewayClient(QObject *parent = nullptr);
    ~GatewayClient() override;

    // "http://host:port/path?query". host must be a host name or address and port a decimal
    // number 1..65535; neither can change the path or the query. Returns an invalid QUrl, with the
    // reason in *error, when one is refused.
    static QUrl gatewayUrl(const QString &host, const QString &port, const QString &path,
                           const QUrlQuery &query = QUrlQuery(), QString *error = nullptr);
    // The same from a gateway object's "host" and "port" settings.
    static QUrl gatewayUrl(const Object &gateway, const QString &path, const QUrlQuery &query = QUrlQuery(),
                           QString *error = nullptr);
    // A query whose values reach the gateway exactly: '+' is sent encoded, as servers read a bare
    // one as a space.
    static QUrlQuery query(const QList<QPair<QString, QString>> &items);

    // Sends a GET; done runs once on this object's thread when it ends, unless cancelAll() or the
    // client's destruction comes first. False (done not called) when url is not valid.
    bool get(const QUrl &url, Callback done);
    // The same for a request that carries headers of its own; its transfer time-out is replaced.
    bool get(QNetworkRequest networkRequest, Callback done);
    // Abandons every request under way; their callbacks are not called.
    void cancelAll();
    int pendingCount() const { return m_pending.size(); }

    int transferTimeout() const { return m_transferTimeoutMs; }
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    int deadline() const { return m_deadlineMs; }
    void setDeadline(int ms) { m_deadlineMs = ms; }
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

private:
    struct Request;
    void finish(Request *request, GatewayReply::Outcome outcome);
    // Shuts down this process's connections to the URL's host and port (see peerconnections.h).
    void closeConnectionsTo(const QUrl &url);

    std::unique_ptr<QNetworkAccessManager> m_network;     // made at the first request
    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;  // inactivity bound per request
    int m_deadlineMs = kDefaultDeadlineMs;                // overall bound per request
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;         // body size bound per request
    QSet<Request *> m_pending;                            // requests under way, owned here
};
