#include "gateway/httpdownloader.h"

#include "core/softassert.h"

#include <QDebug>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

HttpDownloader::HttpDownloader(QObject *parent)
    : QObject(parent)
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    m_client.setTransferTimeout(m_transferTimeoutMs);
    m_client.setMaxBodyBytes(kMaxBodyBytes);
}

HttpDownloader::~HttpDownloader()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply.data();
    }
}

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
    SOFT_ASSERT(m_reply == nullptr);
    SOFT_ASSERT(!isRunning());
    SOFT_ASSERT(!url().isEmpty());
    const QString method = m_method.toLower();
    SOFT_ASSERT(method == QLatin1String("get") || method == QLatin1String("post"));
    if (m_reply) {
        // A second start replaces the download under way.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_client.cancelAll();
    m_tmpFile.reset();

    if (method == QLatin1String("get")) {
        const QUrl url = QUrl::fromUserInput(m_url);
        if (!m_client.get(url, [this](const GatewayReply &reply) { onGetReply(reply); })) {
            qWarning() << "Download not started: not a valid address";
            emit downloadError(tr("Error: %1").arg(QNetworkReply::ProtocolUnknownError));
            return;
        }
        emit isRunningChanged();
        return;
    }

    // Open before sending, so that a file that cannot be written sends nothing at all.
    if (!openTemporaryFile())
        return;

    QNetworkRequest request(QUrl::fromUserInput(m_url));
    request.setTransferTimeout(m_transferTimeoutMs);
    if (method == QLatin1String("post")) {
        SOFT_ASSERT(!m_reqData.isEmpty());
        m_reply = m_network->post(request, m_reqData.toUtf8());
    } else {
        SHOULD_NOT_REACH();
        return;
    }
    SOFT_ASSERT_OR_RETURN_VOID(m_reply != nullptr);

    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpDownloader::onProgress);
    connect(m_reply, &QNetworkReply::finished, this, &HttpDownloader::onFinished);
    emit isRunningChanged();
}

void HttpDownloader::stop()
{
    SOFT_ASSERT(isRunning() == true);
    if (!isRunning())
        return;
    // The partial file is of no use to anyone: end the request and say so.
    m_client.cancelAll();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        releaseReply();
    }
    m_tmpFile.reset();
    emit downloadError(tr("Error: %1").arg(QNetworkReply::OperationCanceledError));
    emit isRunningChanged();
}

void HttpDownloader::onProgress(qint64 received, qint64 total)
{
    if (!m_reply || !m_tmpFile)
        return;
    const QByteArray data = m_reply->readAll();
    if (!data.isEmpty() && m_tmpFile->write(data) != data.size()) {
        fail(tr("Error: %1").arg(m_tmpFile->errorString()));
        return;
    }
    emit process(int(received), int(total));
}

void HttpDownloader::onFinished()
{
    if (!m_reply)
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        const int code = m_reply->error();
        releaseReply();
        m_tmpFile.reset();
        emit downloadError(tr("Error: %1").arg(code));
        emit isRunningChanged();
        return;
    }
    const QByteArray rest = m_reply->readAll();
    releaseReply();
    deliver(rest);
}

void HttpDownloader::onGetReply(const GatewayReply &reply)
{
    if (reply.outcome != GatewayReply::Outcome::Ok) {
        // The client said why in the log when a bound ended it; the code says what it was.
        const int code = reply.outcome == GatewayReply::Outcome::Failed     ? int(reply.error)
                         : reply.outcome == GatewayReply::Outcome::TooLarge ? int(QNetworkReply::UnknownContentError)
                                                                            : int(QNetworkReply::TimeoutError);
        emit downloadError(tr("Error: %1").arg(code));
        emit isRunningChanged();
        return;
    }
    if (!openTemporaryFile()) {
        emit isRunningChanged();
        return;
    }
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
    if (m_tmpFile->write(rest) != rest.size() || !m_tmpFile->flush()) {
        const QString reason = m_tmpFile->errorString();
        m_tmpFile.reset();
        emit downloadError(tr("Error: %1").arg(reason));
        emit isRunningChanged();
        return;
    }
    m_tmpFile->close();
    qDebug() << "File: " << m_tmpFile->fileName();

    if (!m_destination.isEmpty()) {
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
        m_tmpFile.reset();  // copied: of no further use
    }
    emit finished();
    emit isRunningChanged();
}

void HttpDownloader::fail(const QString &message)
{
    m_reply->disconnect(this);
    m_reply->abort();
    releaseReply();
    m_tmpFile.reset();
    emit downloadError(message);
    emit isRunningChanged();
}

void HttpDownloader::releaseReply()
{
    m_reply->deleteLater();
    m_reply = nullptr;
}
