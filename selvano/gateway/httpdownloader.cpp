/*
 * Fetches one URL and delivers the body as a file. start sends a GET or POST through the gateway
 * client with onReply as its callback. onReply either turns a failed outcome into a logged cause
 * and a numeric error code, or opens a temporary file and passes the whole body to deliver.
 * deliver writes and closes the file, then copies it over the destination. isRunning follows the
 * client's pending count, so every ending path in onReply and deliver emits isRunningChanged.
 */
#include "gateway/httpdownloader.h"

#include "core/softassert.h"

#include <QDebug>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

HttpDownloader::HttpDownloader(QObject *parent)
    : QObject(parent)
{
    // The client starts with the member's default time-out; setTransferTimeout keeps the member
    // and the client in step.
    m_client.setTransferTimeout(m_transferTimeoutMs);
    m_client.setMaxBodyBytes(kMaxBodyBytes);
}

HttpDownloader::~HttpDownloader() = default;

void HttpDownloader::setMethod(const QString &method)
{
    if (m_method == method)
        return;
    m_method = method;
    emit methodChanged();
}

void HttpDownloader::setUrl(const QString &url)
{
    if (m_url == url)
        return;
    m_url = url;
    emit urlChanged();
}

void HttpDownloader::setReqData(const QString &data)
{
    if (m_reqData == data)
        return;
    m_reqData = data;
    emit reqDataChanged();
}

QString HttpDownloader::destination() const
{
    // With no destination, deliver keeps the temporary file, so its name stands for the result.
    if (m_destination.isEmpty() && m_tmpFile)
        return m_tmpFile->fileName();
    return m_destination;
}

void HttpDownloader::setDestination(const QString &destination)
{
    if (m_destination == destination)
        return;
    m_destination = destination;
    emit destinationChanged();
}

void HttpDownloader::start()
{
    SOFT_ASSERT(!isRunning());
    SOFT_ASSERT(!url().isEmpty());
    // Compared in lower case, so "GET" or "Post" are accepted too.
    const QString method = m_method.toLower();
    SOFT_ASSERT(method == QLatin1String("get") || method == QLatin1String("post"));
    // A second start replaces the download under way.
    m_client.cancelAll();
    // Dropping the previous temporary file deletes it, because auto-removal is on.
    m_tmpFile.reset();

    // fromUserInput turns host-like text such as "example.com/x" into an http URL.
    QNetworkRequest request(QUrl::fromUserInput(m_url));
    auto done = [this](const GatewayReply &reply) { onReply(reply); };
    bool sent = false;
    if (method == QLatin1String("get")) {
        sent = m_client.get(request, done);
    } else if (method == QLatin1String("post")) {
        SOFT_ASSERT(!m_reqData.isEmpty());
        sent = m_client.post(request, m_reqData.toUtf8(), done);
    } else {
        SHOULD_NOT_REACH();
        return;
    }
    // Nothing is pending here, so no isRunningChanged follows; the message carries the enum's
    // number, not its name.
    if (!sent) {
        qWarning() << "Download not started: not a valid address";
        emit downloadError(tr("Error: %1").arg(QNetworkReply::ProtocolUnknownError));
        return;
    }
    emit isRunningChanged();
}

void HttpDownloader::stop()
{
    SOFT_ASSERT(isRunning() == true);
    if (!isRunning())
        return;
    // The partial file is of no use to anyone: end the request and say so.
    m_client.cancelAll();
    m_tmpFile.reset();
    emit downloadError(tr("Error: %1").arg(QNetworkReply::OperationCanceledError));
    emit isRunningChanged();
}

void HttpDownloader::onReply(const GatewayReply &reply)
{
    if (reply.outcome != GatewayReply::Outcome::Ok) {
        QString why;
        // Ok cannot reach this switch because of the check above; it is listed only to cover every
        // outcome.
        switch (reply.outcome) {
        case GatewayReply::Outcome::TimedOut:
            why = QStringLiteral("nothing arrived within %1 ms").arg(m_transferTimeoutMs);
            break;
        case GatewayReply::Outcome::DeadlineExceeded:
            why = QStringLiteral("not complete within %1 ms").arg(deadline());
            break;
        case GatewayReply::Outcome::TooLarge:
            why = QStringLiteral("larger than %1 bytes").arg(maxBodyBytes());
            break;
        case GatewayReply::Outcome::Failed:
        case GatewayReply::Outcome::Ok:
            why = reply.errorText;
            break;
        }
        // RemoveUserInfo keeps any user name and password in the URL out of the log.
        qWarning().noquote() << QStringLiteral("Download of %1 failed: %2")
                                    .arg(QUrl::fromUserInput(m_url).toString(QUrl::RemoveUserInfo), why);
        // The code says what it was.
        const int code = reply.outcome == GatewayReply::Outcome::Failed     ? int(reply.error)
                         : reply.outcome == GatewayReply::Outcome::TooLarge ? int(QNetworkReply::UnknownContentError)
                                                                            : int(QNetworkReply::TimeoutError);
        emit downloadError(tr("Error: %1").arg(code));
        emit isRunningChanged();
        return;
    }
    // The file is made only on success, so a failed request leaves none behind.
    if (!openTemporaryFile()) {
        emit isRunningChanged();
        return;
    }
    // The body is bounded by the cap (16 MiB by default), and since it arrives whole it is
    // reported as both received and total.
    const int size = int(reply.body.size());  // within the cap
    emit process(size, size);
    deliver(reply.body);
}

bool HttpDownloader::openTemporaryFile()
{
    m_tmpFile = std::make_unique<QTemporaryFile>();
    m_tmpFile->setAutoRemove(true);
    if (m_tmpFile->open())
        return true;
    const QString reason = m_tmpFile->errorString();
    qWarning() << "No temporary file for the download:" << reason;
    m_tmpFile.reset();
    emit downloadError(tr("Error: %1").arg(reason));
    return false;
}

// Writes what is left of the body to the temporary file, closes it and copies it over the
// destination. Runs once the request has ended.
void HttpDownloader::deliver(const QByteArray &rest)
{
    // On a short write or a failed flush, the reset deletes the partial file.
    if (m_tmpFile->write(rest) != rest.size() || !m_tmpFile->flush()) {
        const QString reason = m_tmpFile->errorString();
        m_tmpFile.reset();
        emit downloadError(tr("Error: %1").arg(reason));
        emit isRunningChanged();
        return;
    }
    // Closing does not delete a QTemporaryFile; the file stays on disk until the object is
    // destroyed.
    m_tmpFile->close();
    qDebug() << "File: " << m_tmpFile->fileName();

    if (!m_destination.isEmpty()) {
        // QFile::copy never overwrites an existing file, so the old destination must go first.
        if (QFile::exists(m_destination) && !QFile::remove(m_destination)) {
            SHOULD_NOT_REACH();
            emit downloadError(tr("Unable to replace %1").arg(m_destination));
            emit isRunningChanged();
            return;
        }
        if (!QFile::copy(m_tmpFile->fileName(), m_destination)) {
            SHOULD_NOT_REACH();
            emit downloadError(tr("Unable to write %1").arg(m_destination));
            emit isRunningChanged();
            return;
        }
        // This deletes the temporary file; with no destination it is kept so that destination()
        // can still name it.
        m_tmpFile.reset();  // copied: of no further use
    }
    emit finished();
    emit isRunningChanged();
}
