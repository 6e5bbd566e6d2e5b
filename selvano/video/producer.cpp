#include "video/producer.h"

#include "core/appsettings.h"
#include "core/guithread.h"
#include "core/softassert.h"
#include "core/urlredaction.h"
#include "core/utils.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/cameraspecs.h"
#include "video/consumer.h"
#include "video/lazycameraspecs.h"
#include "video/gst/pipelinedescription.h"
#include "video/gst/pipelinesession.h"
#include "video/liveviewcontroller.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QQmlEngine>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace {

// Consecutive watchdog ticks without a picture that only mark the stream as buffering; the next one
// is an error.
constexpr int kIdleTicksTolerated = 5;

}  // namespace

struct ProducerTimers {
    QTimer stop;      // the delayed stop
    QTimer watchdog;  // looks at the flow of pictures while running
    QTimer restart;   // the delayed start of a restart; several errors in a row lead to one start
};

struct ProducerPriv {
    // Shared with every session built, which reports through it while the producer lives; made
    // with the first pipeline.
    std::shared_ptr<PipelineAnchor> anchor;
    // The pipeline built by start, until terminate hands it to its teardown step.
    std::shared_ptr<PipelineSession> session;
    GstElement *pipeline = nullptr;  // the pipeline of `session` while there is one (not owned)
    bool isRunning = false;          // a session is built and playing, or being torn down
    bool isPlaying = false;          // the current session's first picture arrived
    bool isBuffering = false;        // the watchdog saw no picture lately
    LazyCameraSpecs cameraSpecs;     // the stream's picture and lens
    QString objectId;                // the stream's id in the repository
    std::shared_ptr<Object> object;  // the stream, once its id was found in the repository
    // The timers, made when the producer is first started or stopped: the thousands of producers
    // an import makes cost none until their streams are shown.
    std::unique_ptr<ProducerTimers> timers;
    int stopDelayMs = 5000;                                         // the delayed stop's interval
    int watchdogIntervalMs = Producer::kDefaultWatchdogIntervalMs;  // the watchdog's interval
    int restartDelayMs = Producer::kDefaultRestartDelayMs;          // the restart's delay
    bool waitingForPort = false;     // a "ref://" stream waits for its ZeroMQ port
    QMetaObject::Connection zmqPortConnection;  // to the stream's zmqPortChanged while waiting
    int idleTicks = 0;                          // watchdog ticks in a row without a picture
    // start was called while the teardown was queued.
    bool startWhenStopped = false;
    // Replaced in the registry by a newer producer of the stream; starts are refused.
    bool retired = false;
    bool ownReactionsConnected = false;  // see connectOwnReactions
    std::mutex viewsLock;                // guards `views`: errors are emitted on any thread
    std::vector<Consumer *> views;       // the bound views, in the order bound; null: unbound
    int unboundPlaces = 0;               // the nulls in `views`
};

// --- Producer (GUI thread unless said otherwise) -------------------------------------------------------

Producer::Producer(QObject *parent)
    : Producer(OwnReactions::Now, parent)
{
}

Producer::Producer(OwnReactions reactions, QObject *parent)
    : QObject(parent)
    , m_p(std::make_unique<ProducerPriv>())
{
    // Once per process: frames cross threads in queued signals. An import makes thousands of these.
    static const int frameType = qRegisterMetaType<QVideoFrame>("QVideoFrame");
    (void)frameType;

    AppSettings *settings = AppSettings::instance();
    SOFT_ASSERT(settings != nullptr);
    m_p->stopDelayMs = settings != nullptr ? settings->pipelineStopInternal() : 5000;

    if (reactions == OwnReactions::Now)
        connectOwnReactions();
}

void Producer::connectOwnReactions()
{
    if (m_p->ownReactionsConnected)
        return;
    m_p->ownReactionsConnected = true;
    // Emitted on any thread; the restart always comes later, on the GUI thread.
    connect(this, &Producer::errorOccured, this,
            [this](const QString &msg) {
                GuiThread::post(this, [this, msg] {
                    qDebug("Error occured in producer: %s", qPrintable(msg));
                    restart();
                });
                tellViews();
            },
            Qt::DirectConnection);
    connect(this, &Producer::eosReached, this,
            [this] {
                GuiThread::post(this, [this] {
                    qDebug() << "EOS reached";
                    restart();
                });
            },
            Qt::DirectConnection);
}

int Producer::bindView(Consumer *view)
{
    std::lock_guard<std::mutex> guard(m_p->viewsLock);
    m_p->views.push_back(view);
    return int(m_p->views.size()) - 1;
}

void Producer::unbindView(Consumer *view, int place)
{
    std::lock_guard<std::mutex> guard(m_p->viewsLock);
    std::vector<Consumer *> &views = m_p->views;
    if (place < 0 || size_t(place) >= views.size() || views[size_t(place)] != view)
        return;
    // A hole, filled in once they are most of the list: no view moves each time one goes.
    views[size_t(place)] = nullptr;
    if (++m_p->unboundPlaces * 2 <= int(views.size()))
        return;
    size_t kept = 0;
    for (Consumer *bound : views) {
        if (bound == nullptr)
            continue;
        bound->m_producerPlace = int(kept);
        views[kept++] = bound;
    }
    views.resize(kept);
    m_p->unboundPlaces = 0;
}

void Producer::tellViews()
{
    std::vector<std::pair<Consumer *, size_t>> here;
    {
        // Under the lock a view cannot end: what is queued to it is dropped with it if it ends later.
        std::lock_guard<std::mutex> guard(m_p->viewsLock);
        for (size_t place = 0; place < m_p->views.size(); ++place) {
            Consumer *view = m_p->views[place];
            if (view == nullptr)
                continue;
            if (view->thread() == QThread::currentThread())
                here.emplace_back(view, place);
            else
                QMetaObject::invokeMethod(
                    view, [view] { view->producerErrorOccured(); }, Qt::QueuedConnection);
        }
    }
    // The views of this thread at once, without the lock (they call out); one that was unbound or
    // ended meanwhile is passed over.
    for (const auto &[view, place] : here) {
        {
            std::lock_guard<std::mutex> guard(m_p->viewsLock);
            const std::vector<Consumer *> &views = m_p->views;
            const bool bound = (place < views.size() && views[place] == view) ||
                               std::find(views.begin(), views.end(), view) != views.end();
            if (!bound)
                continue;
        }
        view->producerErrorOccured();
    }
}

ProducerTimers &Producer::timers()
{
    if (m_p->timers != nullptr)
        return *m_p->timers;
    m_p->timers = std::make_unique<ProducerTimers>();
    ProducerTimers &t = *m_p->timers;
    t.stop.setSingleShot(true);
    t.stop.setInterval(m_p->stopDelayMs);
    connect(&t.stop, &QTimer::timeout, this, &Producer::terminate);
    t.restart.setSingleShot(true);
    t.restart.setInterval(m_p->restartDelayMs);
    connect(&t.restart, &QTimer::timeout, this, [this] { start(); });
    t.watchdog.setInterval(m_p->watchdogIntervalMs);
    t.watchdog.setSingleShot(false);
    connect(&t.watchdog, &QTimer::timeout, this, &Producer::onWatchdogTick);
    return t;
}

Producer::~Producer()
{
    std::shared_ptr<PipelineSession> session = m_p->session;
    setSession(nullptr);
    if (session)
        session->detach();
    if (m_p->anchor != nullptr) {
        std::unique_lock<std::shared_mutex> guard(m_p->anchor->lock);
        m_p->anchor->owner = nullptr;
    }
    // A pipeline still built goes down on the worker thread; its callbacks no longer reach us.
    if (session)
        queueTeardown(session);
}

QString Producer::objectId() const
{
    return m_p->objectId;
}

void Producer::setObjectId(const QString &objectId)
{
    if (m_p->objectId == objectId)
        return;
    m_p->objectId = objectId;
    emit objectIdChanged();
    updateObject();
}

bool Producer::isRunning() const
{
    return m_p->isRunning;
}

bool Producer::isPlaying() const
{
    return m_p->isPlaying;
}

bool Producer::isBuffering() const
{
    return m_p->isBuffering;
}

bool Producer::isRetired() const
{
    return m_p->retired;
}

CameraSpecs *Producer::cameraSpecs() const
{
    return m_p->cameraSpecs.object();
}

LazyCameraSpecs &Producer::camera()
{
    return m_p->cameraSpecs;
}

GstElement *Producer::pipeline() const
{
    return m_p->session ? m_p->session->pipeline() : nullptr;
}

int Producer::watchdogInterval() const
{
    return m_p->watchdogIntervalMs;
}

void Producer::setWatchdogInterval(int ms)
{
    m_p->watchdogIntervalMs = ms;
    if (m_p->timers != nullptr)
        m_p->timers->watchdog.setInterval(ms);
}

int Producer::restartDelay() const
{
    return m_p->restartDelayMs;
}

void Producer::setRestartDelay(int ms)
{
    m_p->restartDelayMs = ms;
    if (m_p->timers != nullptr)
        m_p->timers->restart.setInterval(ms);
}

int Producer::stopDelay() const
{
    return m_p->stopDelayMs;
}

void Producer::setStopDelay(int ms)
{
    m_p->stopDelayMs = ms;
    if (m_p->timers != nullptr)
        m_p->timers->stop.setInterval(ms);
}

void Producer::setIsRunning(bool value)
{
    if (m_p->isRunning == value)
        return;
    m_p->isRunning = value;
    if (value)
        timers().watchdog.start();
    else if (m_p->timers != nullptr)
        m_p->timers->watchdog.stop();
    emit isRunningChanged();
}

void Producer::setIsPlaying(bool value)
{
    if (m_p->isPlaying == value)
        return;
    m_p->isPlaying = value;
    emit isPlayingChanged();
}

void Producer::setIsBuffering(bool value)
{
    if (m_p->isBuffering == value)
        return;
    m_p->isBuffering = value;
    emit isBufferingChanged();
}

void Producer::updateObject()
{
    SOFT_ASSERT(m_p->object == nullptr);
    Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    if (utils != nullptr)
        SOFT_ASSERT(utils->isIdValid(objectId()));
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo != nullptr);
    std::shared_ptr<Object> obj = repo->object(objectId());
    // An id that the repository does not hold leaves the producer without a stream.
    SOFT_ASSERT_OR_RETURN_VOID(obj != nullptr);
    LazyCameraSpecs *cs = &m_p->cameraSpecs;

    // A lens setting as a single-precision number: fallback when absent, 0 when it is no number.
    // The keys are made once: an import reads them for thousands of streams.
    static const QString kFov = QStringLiteral("fov"), kRadius = QStringLiteral("radius"),
                         kCenterX = QStringLiteral("centerx"), kCenterY = QStringLiteral("centery");
    auto setting = [&obj](const QString &key, float fallback) {
        const QString text = obj->readSetting(key);
        return text.isEmpty() ? fallback : text.toFloat();
    };
    if (cs->fov() == 0.0)
        cs->setFov(setting(kFov, 180.0f));
    if (cs->radius() == 0.0)
        cs->setRadius(setting(kRadius, 0.0f));
    if (cs->centerX() == 0)
        cs->setCenterX(int(setting(kCenterX, 0.0f)));
    if (cs->centerY() == 0)
        cs->setCenterY(int(setting(kCenterY, 0.0f)));
    m_p->object = obj;
}

bool Producer::start()
{
    SOFT_ASSERT_OR_RETURN(m_p != nullptr, false);
    connectOwnReactions();  // its pipeline and watchdog emit errors from now on
    SOFT_ASSERT_OR_RETURN(!m_p->objectId.isEmpty(), false);
    SOFT_ASSERT_OR_RETURN(m_p->object != nullptr, false);
    if (m_p->retired) {
        qWarning() << "Producer of" << m_p->objectId << "was replaced by a newer import, not started";
        return false;
    }

    if (isRunning() && m_p->session == nullptr) {
        // Stopping: the teardown is queued. Starting now would be lost when it ends, so start then.
        qInfo() << "Producer is stopping, it starts again when stopped";
        m_p->startWhenStopped = true;
        return true;
    }
    if (isRunning()) {
        qInfo() << "Producer is already running";
        timers().stop.stop();
        return true;
    }

    // A pipeline that is built but not yet playing, or a first picture without a pipeline.
    SOFT_ASSERT_OR_RETURN(m_p->pipeline == nullptr, false);
    SOFT_ASSERT_OR_RETURN(m_p->isPlaying == false, false);

    Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN(repo != nullptr, false);
    std::shared_ptr<Object> obj = m_p->object;
    SOFT_ASSERT_OR_RETURN(obj != nullptr, false);
    const QString url = obj->readSetting(Utils::strmSettingUrl());
    SOFT_ASSERT_OR_RETURN(!url.isEmpty(), false);

    if (url.startsWith(QLatin1String("ref://")) && obj->zmqPort() == 0) {
        qInfo() << "ref stream with no port, scheduled to start later";
        if (!m_p->waitingForPort) {
            m_p->waitingForPort = true;
            m_p->zmqPortConnection =
                connect(obj.get(), &Object::zmqPortChanged, this, &Producer::onZmqPortKnown);
        }
        return true;
    }

    if (!repo->exist(obj->idParent())) {
        SHOULD_NOT_REACH();
        return false;
    }

    qDebug() << "Starting producer";

    QString host;
    if (url.startsWith(QLatin1String("ref://"))) {
        qInfo() << "Use zmqsrc:" << redactedUrl(url);
        std::shared_ptr<Object> parentObj = repo->object(obj->idParent());
        SOFT_ASSERT_OR_RETURN(parentObj != nullptr, false);
        SOFT_ASSERT(parentObj->type() == Object::TypeGateway);
        host = parentObj->readSetting(Utils::gwSettingsHost());
        SOFT_ASSERT(!host.isEmpty());
    } else if (url.startsWith(QLatin1String("rtsp://"))) {
        qInfo() << "Use rtspsrc:" << redactedUrl(url);
    } else if (url.startsWith(QLatin1String("http://"))) {
        qInfo() << "Use urisourcebin:" << redactedUrl(url);
    } else if (PipelineDescription::unsupportedScheme(url).isEmpty()) {
        qInfo() << "Use filesrc";
    }

    QString refusal;
    const QString source = PipelineDescription::source(url, obj->readSetting(Utils::strmSettingProtocol()),
                                                       obj->readSetting(QStringLiteral("usetcp")), host,
                                                       obj->zmqPort(), &refusal);
    if (source.isEmpty()) {
        qWarning() << "Stream not started:" << refusal;
        return false;
    }
    return buildPipeline(PipelineDescription::pipeline(source));
}

bool Producer::buildPipeline(const QString &description)
{
    if (m_p->anchor == nullptr) {
        m_p->anchor = std::make_shared<PipelineAnchor>();
        m_p->anchor->owner = this;
    }
    std::shared_ptr<PipelineSession> session =
        PipelineSession::build(description, m_p->anchor, kMaxFramesInFlight);
    if (session == nullptr)
        return false;
    setSession(session);
    // The playing step, on the worker thread.
    const bool queued = QMetaObject::invokeMethod(
        LiveViewController::instance(), [session] { session->play(); }, Qt::QueuedConnection);
    SOFT_ASSERT(queued);
    return true;
}

void Producer::setSession(std::shared_ptr<PipelineSession> session)
{
    m_p->session = std::move(session);
    m_p->pipeline = m_p->session ? m_p->session->pipeline() : nullptr;
}

void Producer::stop()
{
    qDebug() << "Scheduling to stop producer";
    timers().stop.start();
}

void Producer::terminate()
{
    qDebug() << "Stopping producer";
    if (m_p->timers != nullptr)
        m_p->timers->stop.stop();
    SOFT_ASSERT_OR_RETURN_VOID(m_p != nullptr);
    if (!isRunning()) {
        qDebug() << "terminate a not-running stream is not good behavior";
        return;
    }
    m_p->startWhenStopped = false;
    if (m_p->session == nullptr) {
        // An earlier terminate already handed the pipeline to its teardown.
        qDebug() << "Producer is already stopping";
        return;
    }
    SOFT_ASSERT_OR_RETURN_VOID(m_p->pipeline != nullptr);
    std::shared_ptr<PipelineSession> session = m_p->session;
    setSession(nullptr);
    session->abortStateChange();
    session->detach();
    queueTeardown(session);
}

void Producer::retire()
{
    m_p->retired = true;
    m_p->startWhenStopped = false;
    if (m_p->timers != nullptr)
        m_p->timers->restart.stop();
    if (m_p->zmqPortConnection)
        disconnect(m_p->zmqPortConnection);
    m_p->zmqPortConnection = QMetaObject::Connection();
    m_p->waitingForPort = false;
    if (isRunning())
        terminate();  // also stops the delayed stop
    else if (m_p->timers != nullptr)
        m_p->timers->stop.stop();
}

void Producer::queueTeardown(const std::shared_ptr<PipelineSession> &session)
{
    LiveViewController *worker = LiveViewController::instance();
    if (worker == nullptr ||
        !QMetaObject::invokeMethod(worker, [session] { session->tearDown(); }, Qt::QueuedConnection))
        session->tearDown();  // no worker thread: tear down here rather than leave the pipeline running
}

void Producer::resetState()
{
    setIsBuffering(false);
    setIsPlaying(false);
    setIsRunning(false);
    if (m_p->zmqPortConnection)
        disconnect(m_p->zmqPortConnection);
    m_p->zmqPortConnection = QMetaObject::Connection();
    m_p->waitingForPort = false;
    m_p->idleTicks = 0;
    LazyCameraSpecs *cs = &m_p->cameraSpecs;
    cs->setFormat(QString());
    cs->setWidth(0);
    cs->setHeight(0);

    if (m_p->startWhenStopped) {
        m_p->startWhenStopped = false;
        start();
    }
}

// --- what the session reports ------------------------------------------------------------------------

QObject *Producer::ownerContext()
{
    return this;
}

void Producer::pipelineError()
{
    emit errorOccured(QStringLiteral("GST Internal"));
}

void Producer::pictureArrived(const QVideoFrame &frame)
{
    emit newFrameArrived(frame);
}

void Producer::sessionRunning(const std::shared_ptr<PipelineSession> &session)
{
    if (m_p->session == session)
        setIsRunning(true);
}

void Producer::sessionPlaying(const std::shared_ptr<PipelineSession> &session)
{
    if (m_p->session == session)
        setIsPlaying(true);
}

void Producer::sessionPictureType(const std::shared_ptr<PipelineSession> &session, int width, int height,
                                  const QString &format)
{
    if (m_p->session != session)
        return;  // the pipeline went down meanwhile
    LazyCameraSpecs *cs = &m_p->cameraSpecs;
    cs->setWidth(width);
    cs->setHeight(height);
    cs->setFormat(format);
    if (cs->radius() == 0.0)
        cs->setRadius(double(float(height) / 2.0f));
    if (cs->centerX() == 0)
        cs->setCenterX(int(float(width) / 2.0f));
    if (cs->centerY() == 0)
        cs->setCenterY(int(float(height) / 2.0f));
}

void Producer::sessionTornDown()
{
    resetState();
}

// --- watchdog, restart, the ZeroMQ port ---------------------------------------------------------------

void Producer::onWatchdogTick()
{
    if (m_p->anchor != nullptr && m_p->anchor->packetCount.exchange(0) != 0) {
        if (isBuffering())
            setIsBuffering(false);
        m_p->idleTicks = 0;
        return;
    }
    ++m_p->idleTicks;
    if (m_p->idleTicks > kIdleTicksTolerated) {
        m_p->idleTicks = 0;
        qWarning() << "No packet flowing in 10 secs";
        emit errorOccured(QStringLiteral("No packets flowing"));
    } else {
        setIsBuffering(true);
    }
}

void Producer::restart()
{
    qDebug() << "Restart in 3 secs";
    terminate();
    if (!m_p->retired)
        timers().restart.start();
}

void Producer::onZmqPortKnown()
{
    disconnect(m_p->zmqPortConnection);
    m_p->zmqPortConnection = QMetaObject::Connection();
    m_p->waitingForPort = false;
    // zmqPortChanged reaches this slot on the GUI thread (the repository sets ports there).
    qInfo() << "ZmqPort received, trying restart";
    terminate();
    start();
}
