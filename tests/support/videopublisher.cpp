/*
 * Publishes a live MPEG-TS H.264 stream over a ZeroMQ PUB socket on loopback. start() binds the
 * socket and builds a GStreamer pipeline from either a test pattern or a generated fisheye still.
 * Each buffer that leaves the appsink goes to onSampleThunk on the streaming thread. There it is
 * sent as one message, kept while held, or dropped while silent. stop() halts the pipeline before
 * closing the socket, then deletes the temporary picture.
 */
#include "videopublisher.h"
#include "zmqloopback.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <zmq.h>

#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace fakes {

namespace {

void *publisherContext()
{
    // One context shared by every publisher, made on first use.
    static void *const ctx = zmq_ctx_new();
    return ctx;
}

GstFlowReturn publishSample(GstAppSink *sink, gpointer data)
{
    // Bridges the appsink's C callback to the static member, casting the int back to the flow
    // result.
    return static_cast<GstFlowReturn>(VideoPublisher::onSampleThunk(sink, data));
}

}  // namespace

VideoPublisher::VideoPublisher() = default;

VideoPublisher::VideoPublisher(const Options &options)
    : m_options(options)
{
}

VideoPublisher::~VideoPublisher()
{
    stop();
}

std::string VideoPublisher::endpoint() const
{
    return "tcp://127.0.0.1:" + std::to_string(m_port);
}

bool VideoPublisher::start()
{
    if (m_pipeline != nullptr)
        return true;

    // PUB, not XPUB: no subscriptions are read here, and messages go to whoever is subscribed.
    m_socket = zmq_socket(publisherContext(), ZMQ_PUB);
    if (m_socket == nullptr)
        return false;
    const int linger = 0;
    zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof linger);
    m_port = bindToLoopback(m_socket);
    if (m_port == 0) {
        stop();
        return false;
    }

    std::string source;
    if (m_options.fisheye) {
        if (!makeFisheyePicture()) {
            stop();
            return false;
        }
        // The path is ours (a temporary file's name), quoted for the description.
        source = "filesrc location=\"" + m_picturePath + "\" ! pngdec ! imagefreeze is-live=true ! videoconvert ! "
                 "timeoverlay halignment=center valignment=bottom font-desc=\"Sans 24\" ! videoconvert";
    } else {
        source = "videotestsrc is-live=true pattern=" + m_options.pattern;
    }
    char description[2048];
    // alignment=7 makes each buffer seven 188-byte TS packets, so each message is 1316 bytes. The
    // appsink holds at most 50 buffers and hands them on without waiting for the clock.
    std::snprintf(description, sizeof description,
                  "%s ! "
                  "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! "
                  "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d ! "
                  "h264parse config-interval=-1 ! mpegtsmux alignment=7 ! "
                  "appsink name=out sync=false emit-signals=false max-buffers=50",
                  source.c_str(), m_options.width, m_options.height, m_options.framerate,
                  m_options.keyFrameInterval);
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(description, &error);
    // A reported error counts as failure, and any pipeline returned along with it is released.
    if (error != nullptr) {
        std::fprintf(stderr, "VideoPublisher: %s\n", error->message);
        g_error_free(error);
        if (m_pipeline != nullptr)
            gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        stop();
        return false;
    }
    // get_by_name adds a reference, which is dropped once the callbacks are set.
    GstElement *sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = publishSample;
    // The callback's data is this object, so the pipeline must be stopped before the object goes
    // away, as stop() and the destructor do.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stop();
        return false;
    }
    return true;
}

void VideoPublisher::stop()
{
    if (m_pipeline != nullptr) {
        // Going to NULL stops the streaming thread, so no callback uses the socket after it is
        // closed below.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
    // Buffers kept while held are discarded, not sent.
    m_kept.clear();
    if (m_socket != nullptr) {
        zmq_close(m_socket);
        m_socket = nullptr;
    }
    if (!m_picturePath.empty()) {
        g_remove(m_picturePath.c_str());
        m_picturePath.clear();
    }
}

bool VideoPublisher::makeFisheyePicture()
{
    gchar *path = nullptr;
    GError *error = nullptr;
    // Creates a uniquely named temporary file. Only the name is needed, so the descriptor is
    // closed and ffmpeg overwrites the file (-y).
    const gint fd = g_file_open_tmp("fisheye-XXXXXX.png", &path, &error);
    if (fd < 0) {
        std::fprintf(stderr, "VideoPublisher: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    close(fd);
    m_picturePath = path;
    g_free(path);

    // A scene seeing 160 x 120 degrees: a black grid on white, red along its top and blue along its
    // bottom (so straight lines and the top are plain to see once dewarped), framed in black (what
    // lies beyond it), turned into an equidistant fisheye: 90 degrees from the axis at half the
    // picture's height.
    const double hFov = 180.0 * m_options.width / m_options.height;
    char filter[768];
    std::snprintf(filter, sizeof filter,
                  "drawbox=x=0:y=0:w=iw:h=160:c=red:t=fill,drawbox=x=0:y=ih-160:w=iw:h=160:c=blue:t=fill,"
                  "drawgrid=w=80:h=80:t=4:c=black,pad=iw+16:ih+16:8:8:black,"
                  "v360=input=flat:output=fisheye:ih_fov=160:iv_fov=120:h_fov=%.3f:v_fov=180:w=%d:h=%d",
                  hFov, m_options.width, m_options.height);
    const std::string filterText = filter;
    const gchar *argv[] = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=white:s=1280x960",
                           "-frames:v", "1", "-vf", filterText.c_str(), m_picturePath.c_str(), nullptr};
    gint status = 0;
    gchar *errors = nullptr;
    // ffmpeg is looked up on PATH, and its standard error is collected for the failure message.
    if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                      nullptr, &errors, &status, &error)) {
        std::fprintf(stderr, "VideoPublisher: ffmpeg: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    // A run that started but then exited with failure also counts as failure.
    const bool ok = g_spawn_check_wait_status(status, nullptr);
    if (!ok)
        std::fprintf(stderr, "VideoPublisher: ffmpeg failed: %s\n", errors ? errors : "");
    g_free(errors);
    return ok;
}

int VideoPublisher::onSampleThunk(GstAppSink *sink, void *data)
{
    auto *self = static_cast<VideoPublisher *>(data);
    // A zero timeout: the callback takes the sample that triggered it without waiting.
    GstSample *sample = gst_app_sink_try_pull_sample(sink, 0);
    if (sample == nullptr)
        return GST_FLOW_OK;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    // While silent, samples are pulled and released, but nothing is sent or kept.
    if (!self->m_silent && buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The socket is used by this streaming thread only, between start and stop.
        if (self->m_held) {
            // Copied, since the mapping ends below.
            self->m_kept.emplace_back(reinterpret_cast<const char *>(map.data), map.size);
        } else {
            // Once released, kept buffers go out first and in order, then the current one. m_sent
            // counts only the sends the socket accepted, and the kept list is emptied whether or
            // not each one went out.
            for (const std::string &kept : self->m_kept)
                if (zmq_send(self->m_socket, kept.data(), kept.size(), ZMQ_DONTWAIT) >= 0)
                    ++self->m_sent;
            self->m_kept.clear();
            if (zmq_send(self->m_socket, map.data, map.size, ZMQ_DONTWAIT) >= 0)
                ++self->m_sent;
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    // Always OK, so the pipeline keeps running whatever the socket did.
    return GST_FLOW_OK;
}

}  // namespace fakes
