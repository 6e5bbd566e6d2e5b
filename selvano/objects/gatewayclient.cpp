#include "objects/gatewayclient.h"

#include "core/utils.h"
#include "objects/object.h"

#include <QDebug>
#include <QTimer>

#include <utility>

struct GatewayClient::Request {
    ~Request()
    {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    GatewayClient *client = nullptr;  // whose bounds apply
    CURL *easy = nullptr;             // the transfer, owned
    curl_slist *headers = nullptr;    // the request's headers, owned
    QByteArray postBody;              // what a POST sends; curl reads it from here
    QTimer idle;                      // the transfer time-out: from the request's sending, again at every byte of answer
    QTimer deadline;                  // the overall bound, from send() on, a wait for a connection included
    QUrl url;                         // as sent, for the messages
    qint64 headerBytes = 0;           // status lines, header and trailer lines taken so far
    Refusal refused = Refusal::None;  // why the client told curl to stop, if it did
    char curlError[CURL_ERROR_SIZE] = {};  // curl's words for a failure
    Callback done;
    GatewayReply result;
};

namespace {

// The request has its connection (made or taken from the cache) and is about to be sent: its
// transfer time-out runs from here, so a wait for one of the peer's connections to free up is not
// counted against it.
int onSent(void *request, char *, char *, int, int)
{
    static_cast<QTimer *>(request)->start();
    return CURL_PREREQFUNC_OK;
}

// Qt's code for a status that is no success, as the callers know them; a redirect, which is not
// followed, and any other status Qt has no code of its own for are "unknown content".
QNetworkReply::NetworkError errorOfStatus(long status)
{
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: return status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError;
    }
}

// Qt's code for a failure of the connection or of the answer's form.
QNetworkReply::NetworkError errorOfTransfer(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_CONNECT: return QNetworkReply::ConnectionRefusedError;
    case CURLE_COULDNT_RESOLVE_HOST: return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY: return QNetworkReply::ProxyNotFoundError;
    case CURLE_OPERATION_TIMEDOUT: return QNetworkReply::TimeoutError;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return QNetworkReply::ProtocolUnknownError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return QNetworkReply::SslHandshakeFailedError;
    default: return QNetworkReply::ProtocolFailure;  // a broken answer: a line too long, a bad chunk ...
    }
}

}  // namespace

GatewayClient::GatewayClient(QObject *parent)
    : QObject(parent)
    , m_session([this](CURL *easy, CURLcode result) { onFinished(easy, result); })
{
}

GatewayClient::~GatewayClient()
{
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
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    auto request = std::make_unique<Request>();
    request->client = this;
    request->url = url;
    request->done = std::move(done);
    request->easy = curl_easy_init();
    if (request->easy == nullptr)
        return false;
    CURL *easy = request->easy;

    for (const QByteArray &name : networkRequest.rawHeaderList())
        request->headers = curl_slist_append(request->headers, name + ": " + networkRequest.rawHeader(name));
    // The body as sent: a compressed body is never inflated, so the cap counts what arrives, and a
    // server that compresses anyway sends a body that fails to parse, its wire bytes under the cap.
    request->headers = curl_slist_append(request->headers, "Accept-Encoding: identity");
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (postBody != nullptr) {
        request->postBody = *postBody;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->postBody.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request->postBody.size()));
        request->headers = curl_slist_append(request->headers, "Expect:");  // the body goes at once
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // straight to the peer, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A transfer ended while its host name is still being looked up does not wait for the lookup.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->curlError);
    // An answer that says it is larger than the cap is refused before its body is read.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxBodyBytes));
    // The lookup and the connect are bounded as the wait for an answer is.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_transferTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onSent);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &request->idle);
    // Each whole line of the header or the trailer (curl hands over nothing less), counted: curl
    // keeps every one until the request ends, and bounds only the header section.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, +[](char *, size_t size, size_t count, void *self) -> size_t {
        auto *request = static_cast<Request *>(self);
        request->idle.start();
        request->headerBytes += qint64(size * count);
        if (request->headerBytes > kMaxHeaderBytes) {
            request->refused = Refusal::HeaderTooLong;
            return 0;  // any count but the one handed over stops the transfer
        }
        return size * count;
    });
    // The body is taken as it arrives, so that the cap is checked before it is held.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char *data, size_t size, size_t count, void *self) -> size_t {
        auto *request = static_cast<Request *>(self);
        request->idle.start();
        const qint64 bytes = qint64(size * count);
        QByteArray &body = request->result.body;
        const qint64 room = request->client->m_maxBodyBytes - body.size();
        if (bytes > room) {
            request->result.bytesReceived += room + 1;  // one byte past the cap tells
            request->refused = Refusal::BodyTooLarge;
            return CURL_WRITEFUNC_ERROR;
        }
        request->result.bytesReceived += bytes;
        body.append(data, int(bytes));
        return size_t(bytes);
    });

    request->idle.setSingleShot(true);
    request->idle.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
    request->idle.setInterval(m_transferTimeoutMs);
    connect(&request->idle, &QTimer::timeout, this, [this, easy] { abandon(easy, GatewayReply::Outcome::TimedOut); });
    request->deadline.setSingleShot(true);
    request->deadline.setTimerType(Qt::PreciseTimer);  // a coarse timer may end it early
    request->deadline.setInterval(m_deadlineMs);
    connect(&request->deadline, &QTimer::timeout, this, [this, easy] {
        qWarning().noquote() << QStringLiteral("Gateway request %1 did not complete within %2 ms; request abandoned")
                                    .arg(m_pending.at(easy)->url.toString(QUrl::RemoveUserInfo))
                                    .arg(m_deadlineMs);
        abandon(easy, GatewayReply::Outcome::DeadlineExceeded);
    });

    if (!m_session.add(easy))
        return false;
    request->deadline.start();
    m_pending.emplace(easy, std::move(request));
    return true;
}

std::unique_ptr<GatewayClient::Request> GatewayClient::take(CURL *easy)
{
    const auto it = m_pending.find(easy);
    if (it == m_pending.end())
        return nullptr;
    std::unique_ptr<Request> request = std::move(it->second);
    m_pending.erase(it);
    return request;
}

void GatewayClient::onFinished(CURL *easy, CURLcode result)
{
    std::unique_ptr<Request> request = take(easy);
    if (request == nullptr)
        return;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    request->result.httpStatus = int(status);
    const QString url = request->url.toString(QUrl::RemoveUserInfo);
    if (request->refused == Refusal::BodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        qWarning().noquote() << QStringLiteral("Gateway answer from %1 is larger than %2 bytes; request abandoned")
                                    .arg(url)
                                    .arg(m_maxBodyBytes);
        finish(std::move(request), GatewayReply::Outcome::TooLarge);
        return;
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        // Only the connect is timed by curl: no lookup or connection within the transfer time-out.
        finish(std::move(request), GatewayReply::Outcome::TimedOut);
        return;
    }
    GatewayReply &reply = request->result;
    if (request->refused == Refusal::HeaderTooLong) {
        reply.error = QNetworkReply::ProtocolFailure;
        reply.errorText = QStringLiteral("the answer's header and trailer are longer than %1 bytes").arg(kMaxHeaderBytes);
    } else if (result == CURLE_OUT_OF_MEMORY || qstrncmp(request->curlError, "Out of memory", 13) == 0) {
        // How curl words a line of the answer's header or trailer that passed its bound.
        reply.error = QNetworkReply::ProtocolFailure;
        reply.errorText = QStringLiteral("the answer has a line longer than the client takes");
    } else if (result != CURLE_OK) {
        reply.error = errorOfTransfer(result);
        reply.errorText = QString::fromUtf8(request->curlError[0] != '\0' ? request->curlError : curl_easy_strerror(result));
    } else if (status < 200 || status > 299) {
        // A redirect is not followed, and its body is not the answer either.
        reply.error = errorOfStatus(status);
        reply.errorText = QStringLiteral("the server replied with status %1").arg(status);
        qWarning().noquote() << QStringLiteral("Gateway answer from %1 has status %2; request failed").arg(url).arg(status);
    }
    finish(std::move(request), reply.error == QNetworkReply::NoError ? GatewayReply::Outcome::Ok
                                                                     : GatewayReply::Outcome::Failed);
}

void GatewayClient::abandon(CURL *easy, GatewayReply::Outcome outcome)
{
    std::unique_ptr<Request> request = take(easy);
    if (request == nullptr)
        return;
    // Out of the session before its end is told: a transfer cut short closes its connection, so
    // the peer's next request goes out on another.
    m_session.remove(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    request->result.httpStatus = int(status);
    finish(std::move(request), outcome);
}

void GatewayClient::finish(std::unique_ptr<Request> request, GatewayReply::Outcome outcome)
{
    request->idle.stop();
    request->deadline.stop();
    GatewayReply &reply = request->result;
    reply.outcome = outcome;
    if (outcome == GatewayReply::Outcome::TimedOut || outcome == GatewayReply::Outcome::TooLarge ||
        outcome == GatewayReply::Outcome::DeadlineExceeded)
        reply.error = QNetworkReply::OperationCanceledError;
    if (request->done)
        request->done(reply);
}

void GatewayClient::cancelAll()
{
    // Each transfer leaves the session before it is freed; no callback runs.
    const auto requests = std::exchange(m_pending, {});
    for (const auto &entry : requests)
        m_session.remove(entry.first);
}
