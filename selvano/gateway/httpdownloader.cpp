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

    m_tmpFile = std::make_unique<QTemporaryFile>();
    m_tmpFile->setAutoRemove(true);
    // Open before sending, so that a file that cannot be written sends nothing at all.
    if (!m_tmpFile->open()) {
        qWarning() << "Download not started: no temporary file:" << m_tmpFile->errorString();
        emit downloadError(tr("Error: %1").arg(m_tmpFile->errorString()));
        return;
    }

    QNetworkRequest request(QUrl::fromUserInput(m_url));
    request.setTransferTimeout(m_transferTimeoutMs);
    if (method == QLatin1String("get")) {
        m_reply = m_network->get(request);
    } else if (method == QLatin1String("post")) {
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
    if (!m_reply)
        return;
    // The partial file is of no use to anyone: end the request and say so.
    m_reply->disconnect(this);
    m_reply->abort();
    releaseReply();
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
        emit downloadError(tr("Error: %1").arg(code));
        emit isRunningChanged();
        return;
    }
    const QByteArray rest = m_reply->readAll();
    releaseReply();
    if (m_tmpFile->write(rest) != rest.size() || !m_tmpFile->flush()) {
        emit downloadError(tr("Error: %1").arg(m_tmpFile->errorString()));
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
    }
    emit finished();
    emit isRunningChanged();
}

void HttpDownloader::fail(const QString &message)
{
    m_reply->disconnect(this);
    m_reply->abort();
    releaseReply();
    emit downloadError(message);
    emit isRunningChanged();
}

void HttpDownloader::releaseReply()
{
    m_reply->deleteLater();
    m_reply = nullptr;
}
