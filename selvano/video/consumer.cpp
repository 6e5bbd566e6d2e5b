#include "video/consumer.h"

#include "core/softassert.h"
#include "core/utils.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/fisheyespecs.h"
#include "video/producer.h"
#include "video/producersmanager.h"

#include <QDebug>
#include <QQmlEngine>

Consumer::Consumer(QObject *parent)
    : QObject(parent)
    , m_fisheyeSpecs(std::make_shared<FisheyeSpecs>())
{
    qRegisterMetaType<QVideoFrame>("QVideoFrame");
    QQmlEngine::setObjectOwnership(m_fisheyeSpecs.get(), QQmlEngine::CppOwnership);
}

Consumer::~Consumer()
{
    stop();
}

void Consumer::setIsActive(bool value)
{
    if (m_isActive == value)
        return;
    m_isActive = value;
    emit isActiveChanged();
}

void Consumer::setIsDetached(bool value)
{
    if (m_isDetached == value)
        return;
    m_isDetached = value;
    emit isDetachedChanged();
}

QString Consumer::name() const
{
    SOFT_ASSERT(!m_name.isEmpty());
    return m_name;
}

void Consumer::setName(const QString &name)
{
    SOFT_ASSERT(!name.isEmpty());
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
}

QString Consumer::objectId() const
{
    SOFT_ASSERT(!m_objectId.isEmpty());
    return m_objectId;
}

void Consumer::setObjectId(const QString &idObj)
{
    SOFT_ASSERT(!idObj.isEmpty());
    if (idObj == m_objectId)
        return;
    m_objectId = idObj;
    emit objectIdChanged();

    Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    if (utils != nullptr)
        SOFT_ASSERT(utils->isIdValid(objectId()));
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT(repo != nullptr);
    std::shared_ptr<Object> obj = repo != nullptr && repo->exist(idObj) ? repo->object(idObj) : nullptr;
    m_object = obj;
    SOFT_ASSERT(obj != nullptr);

    ProducersManager *producersManager = ProducersManager::instance();
    SOFT_ASSERT(producersManager != nullptr);
    std::shared_ptr<Producer> producer =
        producersManager != nullptr ? producersManager->producer(idObj) : nullptr;
    SOFT_ASSERT(producer != nullptr);

    // The relay of the stream bound before ends here; the view is its context, so it also ends
    // with the view.
    disconnect(m_errorRelay);
    m_errorRelay = QMetaObject::Connection();
    if (producer != nullptr) {
        m_errorRelay = connect(producer.get(), &Producer::errorOccured, this, [this](const QString &) {
            if (m_isRunning)
                emit errorOccured(QStringLiteral("Producer stopped"));
        });
    }
    m_producer = producer;
    emit producerChanged();
}

int Consumer::profile() const
{
    SOFT_ASSERT(m_profile>=0 && m_profile<ProfileCount);
    return m_profile;
}

void Consumer::setProfile(int profile)
{
    SOFT_ASSERT(profile>=0 && profile<ProfileCount);
    if (m_profile == profile)
        return;
    m_profile = profile;
    emit profileChanged();
}

FisheyeSpecs *Consumer::fisheyeSpecs() const
{
    SOFT_ASSERT(m_fisheyeSpecs);
    if (m_fisheyeSpecs)
        SOFT_ASSERT(QQmlEngine::objectOwnership(m_fisheyeSpecs.get()) == QQmlEngine::CppOwnership);
    return m_fisheyeSpecs.get();
}

Producer *Consumer::producer() const
{
    SOFT_ASSERT(m_producer);
    if (m_producer)
        SOFT_ASSERT(QQmlEngine::objectOwnership(m_producer.get()) == QQmlEngine::CppOwnership);
    return m_producer.get();
}

std::shared_ptr<Object> Consumer::object() const
{
    SOFT_ASSERT(m_object);
    return m_object;
}

void Consumer::setIsRunning(bool value)
{
    if (m_isRunning == value)
        return;
    m_isRunning = value;
    emit isRunningChanged();
}

void Consumer::start()
{
    Producer *p = producer();
    SOFT_ASSERT(p);
    if (p != nullptr && !m_frameConnection) {
        qDebug() << "Connected";
        m_frameConnection = connect(p, &Producer::newFrameArrived, this, &Consumer::onNewVideoContentReceived,
                                    Qt::AutoConnection);
    }
    setIsRunning(true);
}

void Consumer::stop()
{
    if (m_frameConnection) {
        qDebug() << "Disconnected";
        disconnect(m_frameConnection);
        m_frameConnection = QMetaObject::Connection();
    }
    setIsRunning(false);
}

void Consumer::updateParam()
{
    emit updateParamRequested();
}

void Consumer::onNewVideoContentReceived(QVideoFrame frame)
{
    if (frame.width() != m_frameWidth || frame.height() != m_frameHeight ||
        frame.pixelFormat() != QVideoFrame::Format_BGR32) {
        m_frameWidth = frame.width();
        m_frameHeight = frame.height();
        m_pixelFormat = QVideoFrame::Format_BGR32;
        updateSurfaceFormat(m_frameWidth, m_frameHeight, m_pixelFormat);
    }
    if (m_videoSurface != nullptr)
        m_videoSurface->present(frame);
}

void Consumer::updateSurfaceFormat(int width, int height, int pixelFormat)
{
    m_format = QVideoSurfaceFormat(QSize(width, height), QVideoFrame::PixelFormat(pixelFormat),
                                   QAbstractVideoBuffer::NoHandle);
    if (m_videoSurface == nullptr)
        return;  // the format waits for a surface
    if (m_videoSurface->isActive())
        m_videoSurface->stop();
    qDebug("Requested format: w: %d, h: %d, fmt: %d", width, height, pixelFormat);
    m_format = m_videoSurface->nearestFormat(m_format);
    SOFT_ASSERT(m_format.isValid());
    qDebug("Got format: w: %d, h: %d, fmt: %d", m_format.frameWidth(), m_format.frameHeight(),
           int(m_format.pixelFormat()));
    m_videoSurface->start(m_format);
}

void Consumer::setVideoSurface(QAbstractVideoSurface *surface)
{
    if (m_videoSurface != nullptr && surface != m_videoSurface && m_videoSurface->isActive())
        m_videoSurface->stop();
    m_videoSurface = surface;
    if (m_videoSurface != nullptr && m_format.isValid()) {
        m_format = m_videoSurface->nearestFormat(m_format);
        m_videoSurface->start(m_format);
    }
    emit videoSurfaceChanged();
}
