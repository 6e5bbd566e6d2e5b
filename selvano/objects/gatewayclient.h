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

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <map>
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
// Each peer (host and port) has a network access manager of its own, and so a network thread of
// its own: Qt 5.15's network thread reads a response header byte by byte for as long as bytes
// wait, so one peer sending a header without end holds that thread, and would hold every other
// peer's requests behind it. Whatever ends a request whose header had not ended (transfer
// time-out, deadline, cancel, the client's destruction), its peer's connections are shut under the
// network thread (peerconnections.h), which then lets go: the peer cannot keep a connection read,
// nor the next request of that peer waiting. A peer's manager goes after a quiet minute.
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
    // A POST of body, with the same bounds and callback as get().
    bool post(QNetworkRequest networkRequest, const QByteArray &body, Callback done);
    // Abandons every request under way; their callbacks are not called.
    void cancelAll();
    int pendingCount() const { return m_pending.size(); }
    // Peers with a network access manager of their own at the moment.
    int peerCount() const { return int(m_peers.size()); }

    int transferTimeout() const { return m_transferTimeoutMs; }
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    int deadline() const { return m_deadlineMs; }
    void setDeadline(int ms) { m_deadlineMs = ms; }
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

    // A peer's manager is let go once it has had no request for this long.
    static constexpr int kPeerQuietMs = 60000;

private:
    struct Request;
    struct Peer;
    bool send(QNetworkRequest networkRequest, const QByteArray *postBody, Callback done);
    void finish(Request *request, GatewayReply::Outcome outcome);
    // Abandons a request that the client ends before Qt did: shuts its peer's connections when its
    // header had not ended, and lets its peer know it is done.
    void release(Request *request);
    // The request's reply goes, and its peer counts it done (a quiet peer's manager goes later).
    void letGo(Request *request);
    // Shuts down this process's connections to the URL's host and port (see peerconnections.h).
    static void closeConnectionsTo(const QUrl &url);
    Peer &peerFor(const QUrl &url);
    void letQuietPeersGo();

    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;  // inactivity bound per request
    int m_deadlineMs = kDefaultDeadlineMs;                // overall bound per request
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;         // body size bound per request
    QSet<Request *> m_pending;                            // requests under way, owned here
    std::map<QString, std::unique_ptr<Peer>> m_peers;     // by "host:port", made at its first request
    QTimer m_quietPeers;                                  // lets quiet peers' managers go
};
