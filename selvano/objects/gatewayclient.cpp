#include "objects/gatewayclient.h"

#include "core/utils.h"
#include "objects/object.h"
#include "objects/peerconnections.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostInfo>
#include <QNetworkRequest>
#include <QTimer>

#include <utility>

struct GatewayClient::Request {
    QNetworkReply *reply = nullptr;  // owned; deleted later when the request ends
    QTimer deadline;                 // the overall bound
    QUrl url;                        // as sent, for the messages
    Peer *peer = nullptr;            // whose manager sent it
    Callback done;
    GatewayReply result;
};

struct GatewayClient::Peer {
    std::unique_ptr<QNetworkAccessManager> network;  // the peer's connections, on a network thread of their own
    int pending = 0;                                 // requests under way to the peer
    QElapsedTimer quiet;                             // since the last of them ended; invalid while one runs
};

GatewayClient::GatewayClient(QObject *parent)
    : QObject(parent)
{
    m_quietPeers.setInterval(kPeerQuietMs / 2);
    connect(&m_quietPeers, &QTimer::timeout, this, &GatewayClient::letQuietPeersGo);
}

GatewayClient::~GatewayClient()
{
    // Before the managers go: a manager's end waits for its network thread, which a header
    // without end would hold.
    cancelAll();
}

QUrl GatewayClient::gatewayUrl(const QString &host, const QString &port, const QString &path, const QUrlQuery &query,
                               QString *error)
{
    auto refuse = [error](const QString &reason) {
        if (error != nullptr)
            *error = reason;
        return QUrl();
    };
    // The port goes in as a number, never as text that could reach the path or the query.
    bool ok = false;
    const int portNumber = port.toInt(&ok, 10);
    if (!ok || portNumber <= 0 || portNumber > 65535 || port.trimmed() != port)
        return refuse(QStringLiteral("port setting \"%1\" is not a port number").arg(port));
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host, QUrl::StrictMode);
    url.setPort(portNumber);
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(query);
    if (!url.isValid() || url.host().isEmpty())
        return refuse(QStringLiteral("host setting \"%1\" is not a host name or address").arg(host));
    return url;
}

QUrl GatewayClient::gatewayUrl(const Object &gateway, const QString &path, const QUrlQuery &query, QString *error)
{
    return gatewayUrl(gateway.readSetting(Utils::gwSettingsHost()), gateway.readSetting(Utils::gwSettingsPort()),
                      path, query, error);
}

QUrlQuery GatewayClient::query(const QList<QPair<QString, QString>> &items)
{
    QUrlQuery q;
    for (const auto &item : items) {
        // QUrlQuery takes its input as partly encoded: '%' and '+' are written out here so that
        // they arrive as themselves.
        auto encoded = [](QString text) {
            text.replace(QLatin1Char('%'), QLatin1String("%25"));
            text.replace(QLatin1Char('+'), QLatin1String("%2B"));
            return text;
        };
        q.addQueryItem(encoded(item.first), encoded(item.second));
    }
    return q;
}

bool GatewayClient::get(const QUrl &url, Callback done)
{
    return get(QNetworkRequest(url), std::move(done));
}

bool GatewayClient::get(QNetworkRequest networkRequest, Callback done)
{
    return send(std::move(networkRequest), nullptr, std::move(done));
}

bool GatewayClient::post(QNetworkRequest networkRequest, const QByteArray &body, Callback done)
{
    return send(std::move(networkRequest), &body, std::move(done));
}

bool GatewayClient::send(QNetworkRequest networkRequest, const QByteArray *postBody, Callback done)
{
    const QUrl url = networkRequest.url();
    if (!url.isValid() || url.host().isEmpty())
        return false;
    networkRequest.setTransferTimeout(m_transferTimeoutMs);
    // The body as sent: Qt inflates a compressed body (which it asks for unless told otherwise) on
    // its own thread before the cap can see it, so a small answer could fill the memory. A server
    // that compresses anyway sends a body that fails to parse, its wire bytes under the cap.
    networkRequest.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    auto *request = new Request;
    request->url = url;
    request->done = std::move(done);
    request->peer = &peerFor(url);
    ++request->peer->pending;
    request->peer->quiet.invalidate();
    QNetworkAccessManager &network = *request->peer->network;
    request->reply = postBody != nullptr ? network.post(networkRequest, *postBody) : network.get(networkRequest);
    // What Qt holds for the body between two reads stays bounded as well.
    request->reply->setReadBufferSize(kReadBufferBytes);
    m_pending.insert(request);

    // The body is taken as it arrives, so that the cap is checked before it is held.
    connect(request->reply, &QNetworkReply::readyRead, this, [this, request] {
        QByteArray &body = request->result.body;
        const qint64 room = m_maxBodyBytes - body.size();
        // read(n) sizes its buffer to n first: ask for what is there (one byte past the cap tells).
        const QByteArray chunk = request->reply->read(qMin(room + 1, request->reply->bytesAvailable()));
        request->result.bytesReceived += chunk.size();
        if (chunk.size() > room) {
            qWarning().noquote() << QStringLiteral("Gateway answer from %1 is larger than %2 bytes; request abandoned")
                                        .arg(request->url.toString(QUrl::RemoveUserInfo))
                                        .arg(m_maxBodyBytes);
            finish(request, GatewayReply::Outcome::TooLarge);
            return;
        }
        body += chunk;
    });
    connect(request->reply, &QNetworkReply::finished, this, [this, request] {
        QNetworkReply *reply = request->reply;
        const QNetworkReply::NetworkError error = reply->error();
        // What the last readyRead left, within the cap.
        if (error == QNetworkReply::NoError && reply->bytesAvailable() > 0) {
            const qint64 room = m_maxBodyBytes - request->result.body.size();
            const QByteArray rest = reply->read(qMin(room + 1, reply->bytesAvailable()));
            request->result.bytesReceived += rest.size();
            if (rest.size() > room) {
                qWarning().noquote() << QStringLiteral("Gateway answer from %1 is larger than %2 bytes; request abandoned")
                                            .arg(request->url.toString(QUrl::RemoveUserInfo))
                                            .arg(m_maxBodyBytes);
                finish(request, GatewayReply::Outcome::TooLarge);
                return;
            }
            request->result.body += rest;
        }
        request->result.error = error;
        if (error != QNetworkReply::NoError)
            request->result.errorText = reply->errorString();
        // Only the transfer time-out cancels a request that this client has not ended itself.
        finish(request, error == QNetworkReply::NoError              ? GatewayReply::Outcome::Ok
                        : error == QNetworkReply::OperationCanceledError ? GatewayReply::Outcome::TimedOut
                                                                         : GatewayReply::Outcome::Failed);
    });

    request->deadline.setSingleShot(true);
    request->deadline.setTimerType(Qt::PreciseTimer);  // a coarse timer may end it early
    request->deadline.setInterval(m_deadlineMs);
    connect(&request->deadline, &QTimer::timeout, this, [this, request] {
        qWarning().noquote() << QStringLiteral("Gateway request %1 did not complete within %2 ms; request abandoned")
                                    .arg(request->url.toString(QUrl::RemoveUserInfo))
                                    .arg(m_deadlineMs);
        finish(request, GatewayReply::Outcome::DeadlineExceeded);
    });
    request->deadline.start();
    return true;
}

void GatewayClient::finish(Request *request, GatewayReply::Outcome outcome)
{
    if (!m_pending.remove(request))
        return;
    request->deadline.stop();
    request->result.outcome = outcome;
    request->result.httpStatus = request->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (outcome == GatewayReply::Outcome::TooLarge || outcome == GatewayReply::Outcome::DeadlineExceeded)
        request->result.error = QNetworkReply::OperationCanceledError;
    // Qt ends a request by itself only on its transfer time-out: the others are the client's own.
    // Either way a header still unfinished may be one that never ends.
    if (outcome != GatewayReply::Outcome::Ok && outcome != GatewayReply::Outcome::Failed)
        release(request);
    else
        disconnect(request->reply, nullptr, this, nullptr);
    letGo(request);
    // The request is gone from the client before its callback runs, which may send the next one.
    std::unique_ptr<Request> owned(request);
    if (owned->done)
        owned->done(owned->result);
}

void GatewayClient::release(Request *request)
{
    QNetworkReply *reply = request->reply;
    disconnect(reply, nullptr, this, nullptr);
    const bool headerEnded = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    reply->abort();
    // The abort reaches Qt's network thread only once it stops reading: the connection is shut
    // under it, and it reads the end at once. A header that ended is no longer read byte by byte.
    if (!headerEnded)
        closeConnectionsTo(request->url);
}

void GatewayClient::closeConnectionsTo(const QUrl &url)
{
    const quint16 port = quint16(url.port(80));
    const QHostAddress address(url.host());
    if (!address.isNull()) {
        shutDownConnectionsTo(address, port);
        return;
    }
    // A host name: the connections are to the addresses it stands for. The answer is taken even
    // when the client is gone by then: its manager's thread may still be held.
    QHostInfo::lookupHost(url.host(), QCoreApplication::instance(), [port](const QHostInfo &info) {
        for (const QHostAddress &resolved : info.addresses())
            shutDownConnectionsTo(resolved, port);
    });
}

GatewayClient::Peer &GatewayClient::peerFor(const QUrl &url)
{
    const QString key = QStringLiteral("%1:%2").arg(url.host()).arg(url.port(80));
    std::unique_ptr<Peer> &peer = m_peers[key];
    if (peer == nullptr) {
        peer = std::make_unique<Peer>();
        peer->network = std::make_unique<QNetworkAccessManager>();
    }
    return *peer;
}

void GatewayClient::letQuietPeersGo()
{
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        const Peer &peer = *it->second;
        if (peer.pending == 0 && peer.quiet.isValid() && peer.quiet.hasExpired(kPeerQuietMs))
            it = m_peers.erase(it);
        else
            ++it;
    }
    if (m_peers.empty())
        m_quietPeers.stop();
}

void GatewayClient::cancelAll()
{
    const QSet<Request *> requests = std::exchange(m_pending, {});
    for (Request *request : requests) {
        release(request);
        letGo(request);
        delete request;
    }
}

void GatewayClient::letGo(Request *request)
{
    request->reply->deleteLater();
    if (--request->peer->pending == 0)
        request->peer->quiet.start();
    if (!m_quietPeers.isActive())
        m_quietPeers.start();
}
