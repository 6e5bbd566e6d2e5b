#include "video/producer.h"

#include "core/appsettings.h"
#include "video/cameraspecs.h"
#include "video/liveviewcontroller.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "core/softassert.h"
#include "core/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace {

// Consecutive watchdog ticks without a picture that only mark the stream as buffering; the next one
// is an error.
constexpr int kIdleTicksTolerated = 5;

// How long a teardown waits for a pipeline that is still choosing its decoder to finish doing so.
// Taking the decoder bin down in the middle of that can trip an assertion inside GStreamer that
// ends the process; a source that sends nothing is not waited for longer than this.
constexpr std::chrono::milliseconds kDecoderSettleTime(500);

const char kPipelineTail[] =
    " ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! typefind name=tf"
    " ! appsink emit-signals=false drop=true max-buffers=5 name=sink";

// Characters that could end or escape a quoted value of a pipeline description, or that no url or
// path of a stream contains.
bool hasUnsafeCharacter(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return true;
    }
    return false;
}

// A double-quoted value of a pipeline description holding exactly text.
QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool isValidHost(const QString &host)
{
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?$"));
    static const QRegularExpression ipv6(QStringLiteral("^\\[[0-9A-Fa-f:.]+\\]$"));
    return name.match(host).hasMatch() || ipv6.match(host).hasMatch();
}

// rtspsrc's lower-transport flags, for example "tcp" or "udp+udp-mcast".
bool isValidProtocol(const QString &protocol)
{
    static const QRegularExpression flags(QStringLiteral("^[a-z][a-z0-9-]*(?:\\+[a-z][a-z0-9-]*)*$"));
    return flags.match(protocol).hasMatch();
}

bool isValidNetworkUrl(const QString &url)
{
    if (hasUnsafeCharacter(url))
        return false;
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.host().isEmpty();
}

}  // namespace

// Shared by a producer and every pipeline it builds. It outlives the producer while a teardown
// step is still queued.
struct ProducerAnchor {
    // GStreamer callbacks and the worker steps hold it shared while they use `owner`; the producer
    // takes it exclusively to detach a pipeline or itself, which therefore waits for a callback
    // that is running.
    std::shared_mutex lock;
    Producer *owner = nullptr;  // null once the producer is destroyed
    // Pictures pulled since the last watchdog tick that saw traffic.
    std::atomic<int> packetCount{0};
};

// One pipeline built by start, with what its GStreamer callbacks share. Every callback
// registration holds a reference, and so does each queued worker step, so it lives until the
// pipeline is gone.
struct PipelineSession {
    explicit PipelineSession(std::shared_ptr<ProducerAnchor> a)
        : anchor(std::move(a))
    {
    }
    ~PipelineSession() { releaseElements(); }

    PipelineSession(const PipelineSession &) = delete;
    PipelineSession &operator=(const PipelineSession &) = delete;

    const std::shared_ptr<ProducerAnchor> anchor;
    bool attached = true;  // guarded by anchor->lock; cleared by terminate ("klass" is null)
    GstElement *pipeline = nullptr;  // owned references
    GstElement *typefind = nullptr;
    GstElement *appsink = nullptr;
    std::atomic<bool> gotPicture{false};
    std::atomic<int> framesInFlight{0};
    // The playing step has run (and handed isRunning to the producer's thread). Errors posted
    // before that are held back and emitted by the playing step, so that the producer sees them
    // as a running one and restarts.
    std::mutex stepMutex;
    std::atomic<bool> isRunning{false};  // written under stepMutex
    int heldErrors = 0;                  // guarded by stepMutex
    // Set when the decoded picture type reaches "tf": the decoder chain is complete.
    std::mutex typeMutex;
    std::condition_variable typeKnown;
    bool typed = false;

    void markTyped()
    {
        {
            std::lock_guard<std::mutex> lock(typeMutex);
            typed = true;
        }
        typeKnown.notify_all();
    }
    void waitUntilTyped(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(typeMutex);
        typeKnown.wait_for(lock, bound, [this] { return typed; });
    }

    void releaseElements()
    {
        for (GstElement **element : {&typefind, &appsink, &pipeline}) {
            if (*element != nullptr) {
                gst_object_unref(*element);
                *element = nullptr;
            }
        }
    }

    // The producer while this pipeline is attached to it, else null. The caller holds the lock
    // shared for as long as it uses the producer.
    Producer *klass() const { return attached ? anchor->owner : nullptr; }

    // User data of the GStreamer callbacks: a heap-held reference, dropped by GStreamer.
    static gpointer newRef(const std::shared_ptr<PipelineSession> &session)
    {
        return new std::shared_ptr<PipelineSession>(session);
    }
    static void dropRef(gpointer data) { delete static_cast<std::shared_ptr<PipelineSession> *>(data); }
    static void dropRefClosure(gpointer data, GClosure *) { dropRef(data); }
    static const std::shared_ptr<PipelineSession> &ref(gpointer data)
    {
        return *static_cast<std::shared_ptr<PipelineSession> *>(data);
    }

    // False, and the error counted, while the playing step has not run yet.
    bool emitErrorNow()
    {
        std::lock_guard<std::mutex> lock(stepMutex);
        if (isRunning)
            return true;
        ++heldErrors;
        return false;
    }
    // Marks the playing step as run; answers the errors held back until then.
    int markRunning()
    {
        std::lock_guard<std::mutex> lock(stepMutex);
        isRunning = true;
        return std::exchange(heldErrors, 0);
    }

    static GstBusSyncReply busSyncHandler(GstBus *bus, GstMessage *message, gpointer data);
    static void onHaveType(GstElement *typefind, guint probability, GstCaps *caps, gpointer data);
    static void appsinkEos(GstAppSink *appsink, gpointer data);
    static GstFlowReturn appsinkNewPreroll(GstAppSink *appsink, gpointer data);
    static GstFlowReturn appsinkNewSample(GstAppSink *appsink, gpointer data);
};

struct ProducerPriv {
    std::shared_ptr<ProducerAnchor> anchor = std::make_shared<ProducerAnchor>();
    // The pipeline built by start, until terminate hands it to its teardown step.
    std::shared_ptr<PipelineSession> session;
    // The elements of `session` while there is one (references held by the session).
    GstElement *pipeline = nullptr;
    GstElement *typefind = nullptr;
    GstElement *appsink = nullptr;
    bool isRunning = false;
    std::atomic<bool> isPlaying{false};  // written on the GUI thread, read also by onHaveType
    bool isBuffering = false;
    std::shared_ptr<CameraSpecs> cameraSpecs = std::make_shared<CameraSpecs>();
    QString objectId;
    std::shared_ptr<Object> object;
    QTimer stopTimer;
    QTimer watchdogTimer;
    bool waitingForPort = false;
    QMetaObject::Connection zmqPortConnection;
    int idleTicks = 0;
    // The delayed start of a restart; several errors in a row lead to one start.
    QTimer restartTimer;
    // start was called while the teardown was queued.
    bool startWhenStopped = false;
    // Replaced in the registry by a newer producer of the stream; starts are refused.
    bool retired = false;
};

// --- GStreamer callbacks (streaming threads) --------------------------------------------------------

GstBusSyncReply PipelineSession::busSyncHandler(GstBus *, GstMessage *message, gpointer data)
{
    PipelineSession *p = data != nullptr ? ref(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN(p != nullptr, GST_BUS_DROP);
    std::shared_lock<std::shared_mutex> guard(p->anchor->lock);
    Producer *klass = p->klass();
    if (klass != nullptr) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            qDebug() << "Producer Error:" << (error != nullptr ? error->message : "")
                     << "  debug:" << (debug != nullptr ? debug : "");
            if (error != nullptr)
                g_error_free(error);
            g_free(debug);
            if (p->emitErrorNow())
                emit klass->errorOccured(QStringLiteral("GST Internal"));
            break;
        }
        case GST_MESSAGE_EOS:
            qDebug() << "producer GST_MESSAGE_EOS";
            break;
        default:
            break;
        }
    }
    // Nothing pops the bus: a message passed on would stay queued for the pipeline's lifetime.
    return GST_BUS_DROP;
}

void PipelineSession::onHaveType(GstElement *typefind, guint, GstCaps *caps, gpointer data)
{
    PipelineSession *p = data != nullptr ? ref(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN_VOID(p != nullptr);
    p->markTyped();
    std::shared_lock<std::shared_mutex> guard(p->anchor->lock);
    Producer *klass = p->klass();
    if (klass == nullptr)
        return;
    SOFT_ASSERT(p->isRunning);
    SOFT_ASSERT(p->typefind);
    SOFT_ASSERT(typefind == p->typefind);
    SOFT_ASSERT(!klass->isPlaying());
    CameraSpecs *cs = klass->cameraSpecs();
    SOFT_ASSERT(cs);

    GstVideoInfo info;
    gst_video_info_init(&info);
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
        SHOULD_NOT_REACH();
        return;
    }
    SOFT_ASSERT(info.finfo != nullptr);
    SOFT_ASSERT(info.finfo->name != nullptr);
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const QString format = QString::fromLatin1(info.finfo != nullptr ? info.finfo->name : "");
    const QString description =
        QString::fromLatin1(info.finfo != nullptr ? info.finfo->description : "");
    SOFT_ASSERT(width>0);
    SOFT_ASSERT(height>0);
    SOFT_ASSERT(!format.isEmpty());

    qInfo() << "Got type:";
    qInfo() << "  width :" << width;
    qInfo() << "  height:" << height;
    qInfo() << "  format:" << format;
    qInfo() << "  desc  :" << description;
    qDebug() << "Got camera specs!";
    qDebug("  w: %d", width);
    qDebug("  h: %d", height);

    // The geometry belongs to the GUI thread: hand the values over.
    std::shared_ptr<PipelineSession> session = ref(data);
    QMetaObject::invokeMethod(
        klass, [klass, session, width, height, format] { klass->applyPictureType(session, width, height, format); },
        Qt::QueuedConnection);
}

void PipelineSession::appsinkEos(GstAppSink *appsink, gpointer data)
{
    qDebug("%s enter", "void appsink_eos(GstAppSink*, gpointer)");
    PipelineSession *p = data != nullptr ? ref(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN_VOID(p != nullptr);
    SOFT_ASSERT(appsink == GST_APP_SINK(p->appsink));
    std::shared_lock<std::shared_mutex> guard(p->anchor->lock);
    Producer *klass = p->klass();
    SOFT_ASSERT(klass);
}

GstFlowReturn PipelineSession::appsinkNewPreroll(GstAppSink *appsink, gpointer data)
{
    PipelineSession *p = data != nullptr ? ref(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN(p != nullptr, GST_FLOW_OK);
    SOFT_ASSERT(appsink == GST_APP_SINK(p->appsink));
    // The preroll picture is not shown; the same picture comes again as the first sample.
    GstSample *sample = gst_app_sink_try_pull_preroll(appsink, 0);
    SOFT_ASSERT(sample != nullptr);
    if (sample != nullptr)
        gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn PipelineSession::appsinkNewSample(GstAppSink *appsink, gpointer data)
{
    PipelineSession *p = data != nullptr ? ref(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN(p != nullptr, GST_FLOW_EOS);
    std::shared_lock<std::shared_mutex> guard(p->anchor->lock);
    Producer *klass = p->klass();
    // Null once terminate detached the pipeline, which is on its way down.
    SOFT_ASSERT_OR_RETURN(klass, GST_FLOW_EOS);
    SOFT_ASSERT_OR_RETURN(appsink == GST_APP_SINK(p->appsink), GST_FLOW_EOS);

    GstSample *sample = gst_app_sink_try_pull_sample(appsink, 0);
    SOFT_ASSERT_OR_RETURN(sample, GST_FLOW_EOS);

    const std::shared_ptr<PipelineSession> &session = ref(data);
    if (!p->gotPicture.exchange(true)) {
        QMetaObject::invokeMethod(
            klass,
            [klass, session] {
                if (klass->m_p->session == session)
                    klass->setIsPlaying(true);
            },
            Qt::QueuedConnection);
    }

    // At most kMaxFramesInFlight frames wait for the producer's thread; while it is that far
    // behind, pictures are counted but not copied.
    if (p->framesInFlight.load() < Producer::kMaxFramesInFlight) {
        GstCaps *caps = gst_sample_get_caps(sample);
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        int w = 0;
        int h = 0;
        if (caps != nullptr && gst_caps_get_size(caps) > 0) {
            const GstStructure *structure = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(structure, "width", &w);
            gst_structure_get_int(structure, "height", &h);
        }
        GstMapInfo map;
        if (buffer != nullptr && w > 0 && h > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            QVideoFrame frame(int(map.size), QSize(w, h), w * 4, QVideoFrame::Format_BGR32);
            if (frame.map(QAbstractVideoBuffer::WriteOnly)) {
                std::memcpy(frame.bits(), map.data, std::min<size_t>(map.size, size_t(frame.mappedBytes())));
                frame.unmap();
                ++p->framesInFlight;
                emit klass->newFrameArrived(frame);
                // Queued behind the frame's own deliveries to receivers on the producer's thread.
                QMetaObject::invokeMethod(
                    klass, [session] { --session->framesInFlight; }, Qt::QueuedConnection);
            }
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_sample_unref(sample);
    ++p->anchor->packetCount;
    return GST_FLOW_OK;
}

// --- Producer (GUI thread unless said otherwise) -------------------------------------------------------

Producer::Producer(QObject *parent)
    : QObject(parent)
    , m_p(std::make_unique<ProducerPriv>())
{
    qRegisterMetaType<QVideoFrame>("QVideoFrame");
    m_p->anchor->owner = this;
    QQmlEngine::setObjectOwnership(m_p->cameraSpecs.get(), QQmlEngine::CppOwnership);

    AppSettings *settings = AppSettings::instance();
    SOFT_ASSERT(settings != nullptr);
    m_p->stopTimer.setSingleShot(true);
    m_p->stopTimer.setInterval(settings != nullptr ? settings->pipelineStopInternal() : 5000);
    connect(&m_p->stopTimer, &QTimer::timeout, this, &Producer::terminate);

    connect(this, &Producer::errorOccured, this,
            [this](const QString &msg) {
                qDebug("Error occured in producer: %s", qPrintable(msg));
                restart();
            },
            Qt::QueuedConnection);
    connect(this, &Producer::eosReached, this,
            [this] {
                qDebug() << "EOS reached";
                restart();
            },
            Qt::QueuedConnection);

    m_p->restartTimer.setSingleShot(true);
    m_p->restartTimer.setInterval(kDefaultRestartDelayMs);
    connect(&m_p->restartTimer, &QTimer::timeout, this, [this] { start(); });

    m_p->watchdogTimer.setInterval(kDefaultWatchdogIntervalMs);
    m_p->watchdogTimer.setSingleShot(false);
    connect(&m_p->watchdogTimer, &QTimer::timeout, this, &Producer::onWatchdogTick);

    connect(this, &Producer::isRunningChanged, this, [this] {
        if (isRunning())
            m_p->watchdogTimer.start();
        else
            m_p->watchdogTimer.stop();
    });
}

Producer::~Producer()
{
    std::shared_ptr<PipelineSession> session = m_p->session;
    setSession(nullptr);
    {
        std::unique_lock<std::shared_mutex> guard(m_p->anchor->lock);
        m_p->anchor->owner = nullptr;
        if (session)
            session->attached = false;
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
    return m_p->cameraSpecs.get();
}

GstElement *Producer::pipeline() const
{
    return m_p->session ? m_p->session->pipeline : nullptr;
}

int Producer::watchdogInterval() const
{
    return m_p->watchdogTimer.interval();
}

void Producer::setWatchdogInterval(int ms)
{
    m_p->watchdogTimer.setInterval(ms);
}

int Producer::restartDelay() const
{
    return m_p->restartTimer.interval();
}

void Producer::setRestartDelay(int ms)
{
    m_p->restartTimer.setInterval(ms);
}

int Producer::stopDelay() const
{
    return m_p->stopTimer.interval();
}

void Producer::setStopDelay(int ms)
{
    m_p->stopTimer.setInterval(ms);
}

void Producer::setIsRunning(bool value)
{
    if (m_p->isRunning == value)
        return;
    m_p->isRunning = value;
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
    CameraSpecs *cs = m_p->cameraSpecs.get();
    SOFT_ASSERT_OR_RETURN_VOID(cs != nullptr);

    // A lens setting as a single-precision number: fallback when absent, 0 when it is no number.
    auto setting = [&obj](const char *key, float fallback) {
        const QString text = obj->readSetting(QLatin1String(key));
        return text.isEmpty() ? fallback : text.toFloat();
    };
    if (cs->fov() == 0.0)
        cs->setFov(setting("fov", 180.0f));
    if (cs->radius() == 0.0)
        cs->setRadius(setting("radius", 0.0f));
    if (cs->centerX() == 0)
        cs->setCenterX(int(setting("centerx", 0.0f)));
    if (cs->centerY() == 0)
        cs->setCenterY(int(setting("centery", 0.0f)));
    m_p->object = obj;
}

QString Producer::sourceDescription(const QString &url, const QString &protocol, const QString &useTcp,
                                    const QString &host, int zmqPort, QString *error)
{
    auto refuse = [error](const QString &reason) {
        if (error != nullptr)
            *error = reason;
        return QString();
    };
    if (url.isEmpty())
        return refuse(QStringLiteral("The stream has no url"));

    if (url.startsWith(QLatin1String("ref://"))) {
        if (!isValidHost(host))
            return refuse(QStringLiteral("The gateway's host is not a host name or address: %1").arg(host));
        if (zmqPort <= 0 || zmqPort > 65535)
            return refuse(QStringLiteral("The stream's ZeroMQ port is out of range: %1").arg(zmqPort));
        return QStringLiteral("zmqsrc is-live=true endpoint=tcp://%1:%2").arg(host).arg(zmqPort);
    }
    if (url.startsWith(QLatin1String("rtsp://"))) {
        if (!isValidNetworkUrl(url))
            return refuse(QStringLiteral("The stream's url is not a valid RTSP url: %1").arg(url));
        QString transport = protocol;
        if (transport.isEmpty() && !useTcp.isEmpty() && useTcp != QLatin1String("0"))
            transport = QStringLiteral("tcp");
        if (!transport.isEmpty() && !isValidProtocol(transport))
            return refuse(QStringLiteral("The stream's protocol is not an RTSP transport: %1").arg(transport));
        const QString protocolPart =
            transport.isEmpty() ? QString() : QStringLiteral("protocols=%1 ").arg(transport);
        return QStringLiteral("rtspsrc %1location=%2").arg(protocolPart, quoted(url));
    }
    if (url.startsWith(QLatin1String("http://"))) {
        if (!isValidNetworkUrl(url))
            return refuse(QStringLiteral("The stream's url is not a valid HTTP url: %1").arg(url));
        return QStringLiteral("urisourcebin uri=%1").arg(quoted(url));
    }
    if (hasUnsafeCharacter(url))
        return refuse(QStringLiteral("The stream's file path contains characters that are not allowed: %1").arg(url));
    return QStringLiteral("filesrc location=%1").arg(quoted(url));
}

QString Producer::pipelineDescription(const QString &source)
{
    return source + QLatin1String(kPipelineTail);
}

bool Producer::start()
{
    SOFT_ASSERT_OR_RETURN(m_p != nullptr, false);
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
        m_p->stopTimer.stop();
        return true;
    }

    // A pipeline that is built but not yet playing, or a first picture without a pipeline.
    SOFT_ASSERT_OR_RETURN(m_p->pipeline == nullptr, false);
    SOFT_ASSERT_OR_RETURN(m_p->typefind == nullptr, false);
    SOFT_ASSERT_OR_RETURN(m_p->appsink == nullptr, false);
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
        qInfo() << "Use zmqsrc:" << url;
        std::shared_ptr<Object> parentObj = repo->object(obj->idParent());
        SOFT_ASSERT_OR_RETURN(parentObj != nullptr, false);
        SOFT_ASSERT(parentObj->type() == Object::TypeGateway);
        host = parentObj->readSetting(Utils::gwSettingsHost());
        SOFT_ASSERT(!host.isEmpty());
    } else if (url.startsWith(QLatin1String("rtsp://"))) {
        qInfo() << "Use rtspsrc:" << url;
    } else if (url.startsWith(QLatin1String("http://"))) {
        qInfo() << "Use urisourcebin:" << url;
    } else {
        qInfo() << "Use filesrc";
    }

    QString refusal;
    const QString source =
        sourceDescription(url, obj->readSetting(Utils::strmSettingProtocol()),
                          obj->readSetting(QStringLiteral("usetcp")), host, obj->zmqPort(), &refusal);
    if (source.isEmpty()) {
        qWarning() << "Stream not started:" << refusal;
        return false;
    }
    return buildPipeline(pipelineDescription(source));
}

bool Producer::buildPipeline(const QString &description)
{
    GError *err = nullptr;
    m_p->pipeline = gst_parse_launch(description.toUtf8().constData(), &err);
    if (err != nullptr)
        qDebug("gst_parse_launch error: %s", err->message);
    SOFT_ASSERT(err == nullptr);
    SOFT_ASSERT(m_p->pipeline != nullptr);
    auto session = std::make_shared<PipelineSession>(m_p->anchor);
    session->pipeline = std::exchange(m_p->pipeline, nullptr);
    if (err != nullptr) {
        g_error_free(err);
        // A description that parsed only in part is not used.
        session->releaseElements();
    }
    if (session->pipeline == nullptr) {
        qWarning() << "Unable to build the pipeline:" << description;
        return false;
    }

    GstBus *bus = gst_element_get_bus(session->pipeline);
    SOFT_ASSERT_OR_RETURN(bus != nullptr, false);  // the session releases the pipeline
    gst_bus_set_sync_handler(bus, &PipelineSession::busSyncHandler, PipelineSession::newRef(session),
                             &PipelineSession::dropRef);
    gst_object_unref(bus);

    CameraSpecs *cs = m_p->cameraSpecs.get();
    SOFT_ASSERT(cs != nullptr);

    // From here on the producer has the pipeline's elements at hand. A failure drops them all
    // (the callbacks hold the session, so it is released explicitly); nothing was started.
    session->typefind = gst_bin_get_by_name(GST_BIN(session->pipeline), "tf");
    session->appsink = gst_bin_get_by_name(GST_BIN(session->pipeline), "sink");
    setSession(session);
    auto giveUp = [this, &session] {
        setSession(nullptr);
        session->releaseElements();
        return false;
    };
    SOFT_ASSERT(m_p->typefind != nullptr);
    if (m_p->typefind == nullptr)
        return giveUp();
    g_signal_connect_data(session->typefind, "have-type", G_CALLBACK(&PipelineSession::onHaveType),
                          PipelineSession::newRef(session), &PipelineSession::dropRefClosure,
                          GConnectFlags(0));

    SOFT_ASSERT(m_p->appsink != nullptr);
    if (m_p->appsink == nullptr)
        return giveUp();
    GstAppSinkCallbacks callbacks = {};
    callbacks.eos = &PipelineSession::appsinkEos;
    callbacks.new_preroll = &PipelineSession::appsinkNewPreroll;
    callbacks.new_sample = &PipelineSession::appsinkNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(session->appsink), &callbacks,
                               PipelineSession::newRef(session), &PipelineSession::dropRef);

    // The playing step, on the worker thread.
    const bool queued = QMetaObject::invokeMethod(
        LiveViewController::instance(),
        [session] {
            const GstStateChangeReturn ret = gst_element_set_state(session->pipeline, GST_STATE_PLAYING);
            if (ret != GST_STATE_CHANGE_ASYNC)
                qDebug() << "Set state return" << int(ret) << "instead of ASYNC, maybe normal behavior";
            std::shared_lock<std::shared_mutex> guard(session->anchor->lock);
            Producer *owner = session->anchor->owner;
            if (owner != nullptr) {
                QMetaObject::invokeMethod(
                    owner,
                    [owner, session] {
                        if (owner->m_p->session == session)
                            owner->setIsRunning(true);
                    },
                    Qt::QueuedConnection);
            }
            // Errors of the start itself reach the producer after isRunning, as those of a
            // running pipeline do.
            const int heldErrors = session->markRunning();
            for (int i = 0; i < heldErrors && session->klass() != nullptr; ++i)
                emit owner->errorOccured(QStringLiteral("GST Internal"));
        },
        Qt::QueuedConnection);
    SOFT_ASSERT(queued);
    return true;
}

void Producer::setSession(std::shared_ptr<PipelineSession> session)
{
    m_p->session = std::move(session);
    m_p->pipeline = m_p->session ? m_p->session->pipeline : nullptr;
    m_p->typefind = m_p->session ? m_p->session->typefind : nullptr;
    m_p->appsink = m_p->session ? m_p->session->appsink : nullptr;
}

void Producer::stop()
{
    qDebug() << "Scheduling to stop producer";
    m_p->stopTimer.start();
}

void Producer::terminate()
{
    qDebug() << "Stopping producer";
    m_p->stopTimer.stop();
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

    const GstStateChangeReturn ret = gst_element_get_state(session->pipeline, nullptr, nullptr, 0);
    if (ret != GST_STATE_CHANGE_SUCCESS)
        qWarning() << __FILE__ << ":" << __LINE__ << ": Get state return" << int(ret)
                   << "instead of SUCCESS, maybe normal behavior";
    qInfo() << "Abort state change";
    gst_element_abort_state(session->pipeline);

    {
        std::unique_lock<std::shared_mutex> guard(m_p->anchor->lock);
        session->attached = false;
    }
    queueTeardown(session);
}

void Producer::retire()
{
    m_p->retired = true;
    m_p->startWhenStopped = false;
    m_p->restartTimer.stop();
    if (m_p->zmqPortConnection)
        disconnect(m_p->zmqPortConnection);
    m_p->zmqPortConnection = QMetaObject::Connection();
    m_p->waitingForPort = false;
    if (isRunning())
        terminate();  // also stops the delayed stop
    else
        m_p->stopTimer.stop();
}

void Producer::queueTeardown(const std::shared_ptr<PipelineSession> &session)
{
    auto teardown = [session] {
        session->waitUntilTyped(kDecoderSettleTime);
        const GstStateChangeReturn ret = gst_element_set_state(session->pipeline, GST_STATE_NULL);
        qDebug() << "Set state return: " << int(ret);
        SOFT_ASSERT(ret == GST_STATE_CHANGE_SUCCESS);
        qDebug() << "Cleanup producer pipeline";
        session->releaseElements();
        std::shared_lock<std::shared_mutex> guard(session->anchor->lock);
        if (Producer *owner = session->anchor->owner)
            QMetaObject::invokeMethod(owner, [owner] { owner->resetState(); }, Qt::QueuedConnection);
    };
    LiveViewController *worker = LiveViewController::instance();
    if (worker == nullptr || !QMetaObject::invokeMethod(worker, teardown, Qt::QueuedConnection))
        teardown();  // no worker thread: tear down here rather than leave the pipeline running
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
    CameraSpecs *cs = m_p->cameraSpecs.get();
    SOFT_ASSERT_OR_RETURN_VOID(cs != nullptr);
    cs->setFormat(QString());
    cs->setWidth(0);
    cs->setHeight(0);

    if (m_p->startWhenStopped) {
        m_p->startWhenStopped = false;
        start();
    }
}

void Producer::applyPictureType(const std::shared_ptr<PipelineSession> &session, int width, int height,
                                const QString &format)
{
    if (m_p->session != session)
        return;  // the pipeline went down meanwhile
    CameraSpecs *cs = m_p->cameraSpecs.get();
    SOFT_ASSERT_OR_RETURN_VOID(cs);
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

void Producer::onWatchdogTick()
{
    if (m_p->anchor->packetCount.exchange(0) != 0) {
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
        m_p->restartTimer.start();
}

void Producer::onZmqPortKnown()
{
    disconnect(m_p->zmqPortConnection);
    m_p->zmqPortConnection = QMetaObject::Connection();
    m_p->waitingForPort = false;
    QMetaObject::invokeMethod(
        qApp,
        [this] {
            qInfo() << "ZmqPort received, trying restart";
            terminate();
            start();
        },
        Qt::AutoConnection);
}
