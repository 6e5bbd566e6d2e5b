#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "objects/curlsession.h"

#include <functional>
#include <memory>
#include <unordered_map>

class Object;

// What a gateway request came to.
struct GatewayReply {
    enum class Outcome {
        Ok,                // the whole body arrived with a success status
        Failed,            // a network or HTTP error (see `error`)
        TimedOut,          // nothing arrived for the transfer time-out (or no connection was made within it)
        DeadlineExceeded,  // the request as a whole took longer than the deadline
        TooLarge,          // the body grew beyond the size cap
    };
    Outcome outcome = Outcome::Failed;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;  // Qt's code for the failure
    int httpStatus = 0;       // 0 when no status line arrived
    QByteArray body;          // the whole body when Ok, else what arrived (at most the cap)
    qint64 bytesReceived = 0;  // body bytes read before the request ended
    QString errorText;         // what went wrong, in words, for a Failed request; empty otherwise
};

// The one HTTP client of the program: the gateway services ("/streams", recordings, point-of-sale
// search, downloads) and the door service. It builds "http://host:port/path?query" with the host
// and port checked, and bounds every request three ways: a transfer time-out (no byte of the
// answer for that long, counted from when the request has a connection and is sent: one that
// waits for one of the peer's connections to free up does not time out unsent; the lookup and
// the connect have the same bound), an overall deadline (a slow drip cannot keep a request alive;
// it counts the wait for a connection too) and a cap on the body size (an endless body cannot
// fill the memory), counted in bytes as sent: the body is asked for and taken uncompressed. A
// request over a bound is abandoned with a warning. Only a final status of 200-299 is a success:
// a redirect is not followed, and its body is not the answer.
//
// The requests run on a CurlSession of the client's own thread: every byte of an answer is read
// there, a bounded amount each time the event loop hands over its socket, and curl holds at most a
// bounded line of the answer's framing (the status line, a header, a chunk-size or a trailer line
// longer than its bound fails the request; a chunk extension is passed over, not held), and the
// header and trailer lines together are bounded (kMaxHeaderBytes). So whatever part of an answer
// a peer sends without end, it holds no thread, no memory and no other request, and whatever ends
// a request early (a bound, a cancel, the client's end) closes its connection at once and no
// other; a connection left whole and idle is kept for the peer's next request.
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
    // The answer's header and trailer lines together, far above what a gateway sends: curl keeps
    // each line until the request ends, and bounds only the header section (at 300 KB), so
    // endless trailer lines would fill the memory.
    static constexpr qint64 kMaxHeaderBytes = 128 * 1024;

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
    int pendingCount() const { return int(m_pending.size()); }

    int transferTimeout() const { return m_transferTimeoutMs; }
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    int deadline() const { return m_deadlineMs; }
    void setDeadline(int ms) { m_deadlineMs = ms; }
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

private:
    struct Request;
    // Why the client told curl to stop reading an answer.
    enum class Refusal {
        None,
        BodyTooLarge,   // the body passed the cap
        HeaderTooLong,  // the header and trailer lines passed kMaxHeaderBytes
    };
    bool send(QNetworkRequest networkRequest, const QByteArray *postBody, Callback done);
    // curl ended the request: done, failed, or refused by the body's cap.
    void onFinished(CURL *easy, CURLcode result);
    // The client ends a request before curl did (transfer time-out, deadline): its connection is
    // closed.
    void abandon(CURL *easy, GatewayReply::Outcome outcome);
    // The request leaves the client, then its callback runs (it may send the next one).
    void finish(std::unique_ptr<Request> request, GatewayReply::Outcome outcome);
    std::unique_ptr<Request> take(CURL *easy);

    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;  // inactivity bound per request
    int m_deadlineMs = kDefaultDeadlineMs;                // overall bound per request
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;         // body size bound per request
    std::unordered_map<CURL *, std::unique_ptr<Request>> m_pending;  // requests under way, by transfer
    CurlSession m_session;                                // runs the transfers on this thread
};
