#include "video/gst/pipelinesession.h"

#include "core/guithread.h"
#include "core/softassert.h"
#include "core/urlredaction.h"
#include "video/gst/pipelineowner.h"

#include <QDebug>
#include <QObject>
#include <QVideoFrame>

#include <gst/video/video.h>

#include <malloc.h>

#include <utility>

namespace {

// How long a teardown waits for a pipeline that is still choosing its decoder to finish doing so.
// Taking the decoder bin down in the middle of that can trip an assertion inside GStreamer that
// ends the process; a source that sends nothing is not waited for longer than this.
constexpr std::chrono::milliseconds kDecoderSettleTime(500);

// Frames a stream's views hold beside those waiting for the owner's thread: the one a view's surface
// keeps until the render thread takes it, and the one being drawn. The pool keeps as many idle
// blocks as frames can be out at once, so that in the steady state no picture allocates.
constexpr int kFramesAtTheViews = 2;

}  // namespace

PipelineSession::PipelineSession(std::shared_ptr<PipelineAnchor> anchor, int maxFramesInFlight)
    : m_anchor(std::move(anchor))
    , m_maxFramesInFlight(maxFramesInFlight)
    , m_framePool(FramePool::create(maxFramesInFlight + kFramesAtTheViews))
{
}

PipelineSession::~PipelineSession() = default;

std::shared_ptr<PipelineSession> PipelineSession::build(const QString &description,
                                                        std::shared_ptr<PipelineAnchor> anchor, int maxFramesInFlight)
{
    std::shared_ptr<PipelineSession> session(new PipelineSession(std::move(anchor), maxFramesInFlight));
    GError *parseError = nullptr;
    session->m_pipeline.reset(gst_parse_launch(description.toUtf8().constData(), &parseError));
    const GErrorPtr err(parseError);
    if (err != nullptr)
        qDebug("gst_parse_launch error: %s", qPrintable(redactUrlPasswords(QString::fromUtf8(err->message))));
    SOFT_ASSERT(err == nullptr);
    SOFT_ASSERT(session->m_pipeline);
    // A description that parsed only in part is not used.
    if (err != nullptr)
        session->m_pipeline.reset();
    if (!session->m_pipeline) {
        qWarning() << "Unable to build the pipeline:" << redactUrlPasswords(description);
        return nullptr;
    }

    const GstRef<GstBus> bus(gst_element_get_bus(session->m_pipeline.get()));
    SOFT_ASSERT_OR_RETURN(bus, nullptr);
    gst_bus_set_sync_handler(bus.get(), &PipelineSession::busSyncHandler, newRef(session), &PipelineSession::dropRef);

    // The callbacks hold the session from here on, so a failure releases the elements explicitly;
    // nothing was started.
    session->m_typefind.reset(gst_bin_get_by_name(GST_BIN(session->m_pipeline.get()), "tf"));
    session->m_appsink.reset(gst_bin_get_by_name(GST_BIN(session->m_pipeline.get()), "sink"));
    auto giveUp = [&session] {
        session->releaseElements();
        return nullptr;
    };
    SOFT_ASSERT(session->m_typefind);
    if (!session->m_typefind)
        return giveUp();
    g_signal_connect_data(session->m_typefind.get(), "have-type", G_CALLBACK(&PipelineSession::onHaveType),
                          newRef(session), &PipelineSession::dropRefClosure, GConnectFlags(0));

    SOFT_ASSERT(session->m_appsink);
    if (!session->m_appsink)
        return giveUp();
    GstAppSinkCallbacks callbacks = {};
    callbacks.eos = &PipelineSession::appsinkEos;
    callbacks.new_preroll = &PipelineSession::appsinkNewPreroll;
    callbacks.new_sample = &PipelineSession::appsinkNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(session->m_appsink.get()), &callbacks, newRef(session),
                               &PipelineSession::dropRef);
    return session;
}

// --- steps (worker thread) and detaching (owner's thread) ---------------------------------------------

void PipelineSession::play()
{
    const GstStateChangeReturn ret = gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    if (ret != GST_STATE_CHANGE_ASYNC)
        qDebug() << "Set state return" << int(ret) << "instead of ASYNC, maybe normal behavior";
    std::shared_lock<std::shared_mutex> guard(m_anchor->lock);
    PipelineOwner *owner = m_anchor->owner;
    if (owner != nullptr) {
        std::shared_ptr<PipelineSession> self = shared_from_this();
        GuiThread::post(owner->ownerContext(), [owner, self] { owner->sessionRunning(self); });
    }
    // Errors of the start itself reach the owner after the running report, as those of a running
    // pipeline do.
    const int heldErrors = markRunning();
    for (int i = 0; i < heldErrors && attachedOwner() != nullptr; ++i)
        owner->pipelineError();
}

void PipelineSession::abortStateChange()
{
    const GstStateChangeReturn ret = gst_element_get_state(m_pipeline.get(), nullptr, nullptr, 0);
    if (ret != GST_STATE_CHANGE_SUCCESS)
        qWarning() << __FILE__ << ":" << __LINE__ << ": Get state return" << int(ret)
                   << "instead of SUCCESS, maybe normal behavior";
    qInfo() << "Abort state change";
    gst_element_abort_state(m_pipeline.get());
}

void PipelineSession::detach()
{
    std::unique_lock<std::shared_mutex> guard(m_anchor->lock);
    m_attached = false;
}

void PipelineSession::tearDown()
{
    waitUntilTyped(kDecoderSettleTime);
    const GstStateChangeReturn ret = gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    qDebug() << "Set state return: " << int(ret);
    SOFT_ASSERT(ret == GST_STATE_CHANGE_SUCCESS);
    qDebug() << "Cleanup producer pipeline";
    releaseElements();
    // A decoder leaves tens of MiB free in the allocator's per-thread arenas, which keep them
    // mapped; handed back, a grid whose streams come and go does not grow with each of them.
    malloc_trim(0);
    std::shared_lock<std::shared_mutex> guard(m_anchor->lock);
    if (PipelineOwner *owner = m_anchor->owner)
        GuiThread::post(owner->ownerContext(), [owner] { owner->sessionTornDown(); });
}

// --- helpers -------------------------------------------------------------------------------------------

void PipelineSession::releaseElements()
{
    m_typefind.reset();
    m_appsink.reset();
    m_pipeline.reset();
}

void PipelineSession::markTyped()
{
    {
        std::lock_guard<std::mutex> lock(m_typeMutex);
        m_typed = true;
    }
    m_typeKnown.notify_all();
}

void PipelineSession::waitUntilTyped(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(m_typeMutex);
    m_typeKnown.wait_for(lock, bound, [this] { return m_typed; });
}

// False, and the error counted, while the playing step has not run yet.
bool PipelineSession::emitErrorNow()
{
    std::lock_guard<std::mutex> lock(m_stepMutex);
    if (m_isRunning)
        return true;
    ++m_heldErrors;
    return false;
}

// Marks the playing step as run; answers the errors held back until then.
int PipelineSession::markRunning()
{
    std::lock_guard<std::mutex> lock(m_stepMutex);
    m_isRunning = true;
    return std::exchange(m_heldErrors, 0);
}

PipelineOwner *PipelineSession::attachedOwner() const
{
    return m_attached ? m_anchor->owner : nullptr;
}

gpointer PipelineSession::newRef(const std::shared_ptr<PipelineSession> &session)
{
    return new std::shared_ptr<PipelineSession>(session);
}

void PipelineSession::dropRef(gpointer data)
{
    delete static_cast<std::shared_ptr<PipelineSession> *>(data);
}

void PipelineSession::dropRefClosure(gpointer data, GClosure *)
{
    dropRef(data);
}

const std::shared_ptr<PipelineSession> &PipelineSession::sessionOf(gpointer data)
{
    return *static_cast<std::shared_ptr<PipelineSession> *>(data);
}

// --- GStreamer callbacks (streaming threads) --------------------------------------------------------

GstBusSyncReply PipelineSession::busSyncHandler(GstBus *, GstMessage *message, gpointer data)
{
    // Every message is dropped, and a dropped message is the handler's to release. Kept, each one
    // would hold its source, the pipeline or one of its elements, and with it the whole pipeline
    // (decoder, pictures and this session) for good after the teardown.
    const GstRef<GstMessage> dropped(message);
    PipelineSession *p = data != nullptr ? sessionOf(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN(p != nullptr, GST_BUS_DROP);
    std::shared_lock<std::shared_mutex> guard(p->m_anchor->lock);
    PipelineOwner *owner = p->attachedOwner();
    if (owner != nullptr) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            const GErrorPtr errorOwner(error);
            const GCharPtr debugOwner(debug);
            // GStreamer's texts may name the source's url, password included.
            qDebug() << "Producer Error:" << qPrintable(redactUrlPasswords(QString::fromUtf8(error != nullptr ? error->message : "")))
                     << "  debug:" << qPrintable(redactUrlPasswords(QString::fromUtf8(debug != nullptr ? debug : "")));
            if (p->emitErrorNow())
                owner->pipelineError();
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
    PipelineSession *p = data != nullptr ? sessionOf(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN_VOID(p != nullptr);
    p->markTyped();
    std::shared_lock<std::shared_mutex> guard(p->m_anchor->lock);
    PipelineOwner *owner = p->attachedOwner();
    if (owner == nullptr)
        return;
    SOFT_ASSERT(p->m_isRunning);
    SOFT_ASSERT(p->m_typefind);
    SOFT_ASSERT(typefind == p->m_typefind.get());
    // The type is known before the first picture is pulled.
    SOFT_ASSERT(!p->m_gotPicture);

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

    // The geometry belongs to the owner's thread: hand the values over.
    std::shared_ptr<PipelineSession> session = sessionOf(data);
    GuiThread::post(owner->ownerContext(), [owner, session, width, height, format] {
        owner->sessionPictureType(session, width, height, format);
    });
}

void PipelineSession::appsinkEos(GstAppSink *appsink, gpointer data)
{
    qDebug("%s enter", "void appsink_eos(GstAppSink*, gpointer)");
    PipelineSession *p = data != nullptr ? sessionOf(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN_VOID(p != nullptr);
    SOFT_ASSERT(appsink == GST_APP_SINK(p->m_appsink.get()));
    std::shared_lock<std::shared_mutex> guard(p->m_anchor->lock);
    PipelineOwner *owner = p->attachedOwner();
    SOFT_ASSERT(owner);
}

GstFlowReturn PipelineSession::appsinkNewPreroll(GstAppSink *appsink, gpointer data)
{
    PipelineSession *p = data != nullptr ? sessionOf(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN(p != nullptr, GST_FLOW_OK);
    SOFT_ASSERT(appsink == GST_APP_SINK(p->m_appsink.get()));
    // The preroll picture is not shown; the same picture comes again as the first sample.
    const GstRef<GstSample> sample(gst_app_sink_try_pull_preroll(appsink, 0));
    SOFT_ASSERT(sample);
    return GST_FLOW_OK;
}

GstFlowReturn PipelineSession::appsinkNewSample(GstAppSink *appsink, gpointer data)
{
    PipelineSession *p = data != nullptr ? sessionOf(data).get() : nullptr;
    SOFT_ASSERT_OR_RETURN(p != nullptr, GST_FLOW_EOS);
    std::shared_lock<std::shared_mutex> guard(p->m_anchor->lock);
    PipelineOwner *owner = p->attachedOwner();
    // Null once the session was detached: the pipeline is on its way down, and a picture that
    // arrives meanwhile is dropped (an expected race, not a fault).
    if (owner == nullptr)
        return GST_FLOW_EOS;
    SOFT_ASSERT_OR_RETURN(appsink == GST_APP_SINK(p->m_appsink.get()), GST_FLOW_EOS);

    const GstRef<GstSample> sample(gst_app_sink_try_pull_sample(appsink, 0));
    SOFT_ASSERT_OR_RETURN(sample, GST_FLOW_EOS);

    const std::shared_ptr<PipelineSession> &session = sessionOf(data);
    if (!p->m_gotPicture.exchange(true)) {
        GuiThread::post(owner->ownerContext(), [owner, session] { owner->sessionPlaying(session); });
    }

    // At most m_maxFramesInFlight frames wait for the owner's thread; while it is that far behind,
    // pictures are counted but not copied.
    if (p->m_framesInFlight.load() < p->m_maxFramesInFlight) {
        GstCaps *caps = gst_sample_get_caps(sample.get());
        GstBuffer *buffer = gst_sample_get_buffer(sample.get());
        int w = 0;
        int h = 0;
        if (caps != nullptr && gst_caps_get_size(caps) > 0) {
            const GstStructure *structure = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(structure, "width", &w);
            gst_structure_get_int(structure, "height", &h);
        }
        GstMapInfo map;
        if (buffer != nullptr && w > 0 && h > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const QVideoFrame frame = p->m_framePool->frame(map.data, map.size, QSize(w, h), w * 4,
                                                            QVideoFrame::Format_BGR32);
            gst_buffer_unmap(buffer, &map);
            if (frame.isValid()) {
                ++p->m_framesInFlight;
                owner->pictureArrived(frame);
                // Queued behind the frame's own deliveries to receivers on the owner's thread.
                GuiThread::post(owner->ownerContext(), [session] { --session->m_framesInFlight; });
            }
        }
    }
    ++p->m_anchor->packetCount;
    return GST_FLOW_OK;
}
