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
{
    // Once per process: frames cross threads in queued signals. An import makes thousands of these.
    static const int frameType = qRegisterMetaType<QVideoFrame>("QVideoFrame");
    (void)frameType;
}

Consumer::~Consumer()
{
    stopForAll();
    if (m_producer != nullptr)
        m_producer->unbindView(this, m_producerPlace);
}

void Consumer::setIsActive(bool value)
{
    if (m_isActive == value)
        return;
    m_isActive = value;
    emitAndTell(&Consumer::isActiveChanged, ConsumerRowWatcher::IsActive);
}

void Consumer::setIsDetached(bool value)
{
    if (m_isDetached == value)
        return;
    m_isDetached = value;
    emitAndTell(&Consumer::isDetachedChanged, ConsumerRowWatcher::IsDetached);
}

void Consumer::emitAndTell(void (Consumer::*changed)(), ConsumerRowWatcher::Change change)
{
    if (m_rowWatcher == nullptr) {
        emit(this->*changed)();
        return;
    }
    // A receiver may let the view's last owner go (watched views are always shared): it stays until
    // its row is told.
    const std::shared_ptr<Consumer> keep = weak_from_this().lock();
    emit(this->*changed)();
    if (m_rowWatcher != nullptr)
        m_rowWatcher->consumerRowChanged(*this, m_row, change);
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
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT(repo != nullptr);
    std::shared_ptr<Object> obj = repo != nullptr ? repo->objects().value(idObj) : nullptr;
    ProducersManager *producersManager = ProducersManager::instance();
    SOFT_ASSERT(producersManager != nullptr);
    std::shared_ptr<Producer> producer = producersManager != nullptr ? producersManager->registeredProducer(idObj)
                                                                     : nullptr;
    const bool sameId = idObj == m_objectId;
    // The same id after a new import names a new object and pipeline: a view kept across the import
    // (the defisheye window's own) binds to them, or it would stay on the retired pipeline.
    if (sameId && obj == m_object && producer == m_producer)
        return;
    if (!sameId) {
        m_objectId = idObj;
        emit objectIdChanged();
    }

    Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    if (utils != nullptr)
        SOFT_ASSERT(utils->isIdValid(objectId()));
    m_object = obj;
    SOFT_ASSERT(obj != nullptr);
    SOFT_ASSERT(producer != nullptr);

    // The producer bound before no longer tells this view of its errors; the new one does.
    if (m_producer != nullptr)
        m_producer->unbindView(this, m_producerPlace);
    m_producerPlace = producer != nullptr ? producer->bindView(this) : -1;
    m_producer = producer;
    // A running view takes its frames from the new producer from now on.
    if (m_frameConnection) {
        disconnect(m_frameConnection);
        m_frameConnection = QMetaObject::Connection();
        if (producer != nullptr)
            m_frameConnection = connect(producer.get(), &Producer::newFrameArrived, this,
                                        &Consumer::onNewVideoContentReceived, Qt::AutoConnection);
    }
    emit producerChanged();
}

void Consumer::producerErrorOccured()
{
    if (m_isRunning)
        emit errorOccured(QStringLiteral("Producer stopped"));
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
    if (m_fisheyeSpecs == nullptr) {
        m_fisheyeSpecs = std::make_unique<FisheyeSpecs>();
        QQmlEngine::setObjectOwnership(m_fisheyeSpecs.get(), QQmlEngine::CppOwnership);
    }
    SOFT_ASSERT(QQmlEngine::objectOwnership(m_fisheyeSpecs.get()) == QQmlEngine::CppOwnership);
    return m_fisheyeSpecs.get();
}

FisheyeValues Consumer::fisheyeValues() const
{
    return m_fisheyeSpecs != nullptr ? m_fisheyeSpecs->values() : FisheyeValues();
}

void Consumer::setFisheyeValues(double roll, double tilt, double pan, double fov)
{
    const FisheyeValues defaults;
    if (m_fisheyeSpecs == nullptr && roll == defaults.roll && tilt == defaults.tilt && pan == defaults.pan &&
        fov == defaults.fov)
        return;
    FisheyeSpecs *specs = fisheyeSpecs();
    specs->setRoll(roll);
    specs->setTilt(tilt);
    specs->setPan(pan);
    specs->setFov(fov);
}

void Consumer::setRowWatcher(ConsumerRowWatcher *watcher, int row)
{
    m_rowWatcher = watcher;
    m_row = row;
}

Producer *Consumer::producer() const
{
    SOFT_ASSERT(m_producer);
    if (m_producer) {
        m_producer->connectOwnReactions();  // handed out: whoever holds it may emit its signals
        SOFT_ASSERT(QQmlEngine::objectOwnership(m_producer.get()) == QQmlEngine::CppOwnership);
    }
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
    ++m_starts;
    if (p != nullptr && !m_frameConnection) {
        qDebug() << "Connected";
        m_frameConnection = connect(p, &Producer::newFrameArrived, this, &Consumer::onNewVideoContentReceived,
                                    Qt::AutoConnection);
    }
    setIsRunning(true);
}

void Consumer::stop()
{
    // Another place still shows the view: it keeps its frames.
    if (m_starts > 1) {
        --m_starts;
        return;
    }
    stopForAll();
}

void Consumer::stopForAll()
{
    m_starts = 0;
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
    dropDeadSurfaces();
    if (frame.width() != m_frameWidth || frame.height() != m_frameHeight ||
        frame.pixelFormat() != QVideoFrame::Format_BGR32) {
        m_frameWidth = frame.width();
        m_frameHeight = frame.height();
        m_pixelFormat = QVideoFrame::Format_BGR32;
        updateSurfaceFormat(m_frameWidth, m_frameHeight, m_pixelFormat);
    }
    // The frame's pixels are shared, not copied, by every surface. A copy of the list: a surface
    // may let the view go while it presents.
    const QList<QPointer<QAbstractVideoSurface>> surfaces = m_surfaces;
    for (const QPointer<QAbstractVideoSurface> &surface : surfaces) {
        if (!surface.isNull())
            surface->present(frame);
    }
}

void Consumer::updateSurfaceFormat(int width, int height, int pixelFormat)
{
    const QVideoSurfaceFormat requested(QSize(width, height), QVideoFrame::PixelFormat(pixelFormat),
                                        QAbstractVideoBuffer::NoHandle);
    m_format = requested;
    if (m_surfaces.isEmpty())
        return;  // the format waits for a surface
    qDebug("Requested format: w: %d, h: %d, fmt: %d", width, height, pixelFormat);
    const QList<QPointer<QAbstractVideoSurface>> surfaces = m_surfaces;
    for (const QPointer<QAbstractVideoSurface> &surface : surfaces) {
        if (surface.isNull())
            continue;
        if (surface->isActive())
            surface->stop();
        m_format = surface->nearestFormat(requested);
        SOFT_ASSERT(m_format.isValid());
        qDebug("Got format: w: %d, h: %d, fmt: %d", m_format.frameWidth(), m_format.frameHeight(),
               int(m_format.pixelFormat()));
        surface->start(m_format);
    }
}

void Consumer::dropDeadSurfaces()
{
    m_surfaces.removeAll(QPointer<QAbstractVideoSurface>());
}

QAbstractVideoSurface *Consumer::videoSurface() const
{
    for (int i = m_surfaces.size() - 1; i >= 0; --i) {
        if (!m_surfaces.at(i).isNull())
            return m_surfaces.at(i).data();
    }
    return nullptr;
}

void Consumer::setVideoSurface(QAbstractVideoSurface *surface)
{
    dropDeadSurfaces();
    if (surface == nullptr) {
        // An output lets the view go: it takes away the surface the property reads, the latest.
        if (!m_surfaces.isEmpty()) {
            QAbstractVideoSurface *gone = m_surfaces.takeLast().data();
            if (gone->isActive())
                gone->stop();
        }
    } else {
        // Another output shows the view too: both keep their frames. The same surface again
        // becomes the latest and is started again with the format it grants.
        m_surfaces.removeAll(QPointer<QAbstractVideoSurface>(surface));
        m_surfaces.append(surface);
        if (m_format.isValid()) {
            m_format = surface->nearestFormat(m_format);
            surface->start(m_format);
        }
    }
    emit videoSurfaceChanged();
}
