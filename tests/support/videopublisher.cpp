#include "videopublisher.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <zmq.h>

#include <cstdio>
#include <cstring>

namespace fakes {

namespace {

void *publisherContext()
{
    static void *const ctx = zmq_ctx_new();
    return ctx;
}

GstFlowReturn publishSample(GstAppSink *sink, gpointer data)
{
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

    m_socket = zmq_socket(publisherContext(), ZMQ_PUB);
    if (m_socket == nullptr)
        return false;
    const int linger = 0;
    zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof linger);
    if (zmq_bind(m_socket, "tcp://127.0.0.1:*") != 0) {
        stop();
        return false;
    }
    char last[256] = {};
    size_t lastSize = sizeof last;
    zmq_getsockopt(m_socket, ZMQ_LAST_ENDPOINT, last, &lastSize);
    const char *colon = std::strrchr(last, ':');
    m_port = colon != nullptr ? std::atoi(colon + 1) : 0;

    char description[1024];
    std::snprintf(description, sizeof description,
                  "videotestsrc is-live=true pattern=ball ! "
                  "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! "
                  "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d ! "
                  "h264parse config-interval=-1 ! mpegtsmux alignment=7 ! "
                  "appsink name=out sync=false emit-signals=false max-buffers=50",
                  m_options.width, m_options.height, m_options.framerate,
                  m_options.keyFrameInterval);
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(description, &error);
    if (error != nullptr) {
        std::fprintf(stderr, "VideoPublisher: %s\n", error->message);
        g_error_free(error);
        if (m_pipeline != nullptr)
            gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        stop();
        return false;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = publishSample;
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
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
    if (m_socket != nullptr) {
        zmq_close(m_socket);
        m_socket = nullptr;
    }
}

int VideoPublisher::onSampleThunk(GstAppSink *sink, void *data)
{
    auto *self = static_cast<VideoPublisher *>(data);
    GstSample *sample = gst_app_sink_try_pull_sample(sink, 0);
    if (sample == nullptr)
        return GST_FLOW_OK;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!self->m_silent && buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The socket is used by this streaming thread only, between start and stop.
        if (zmq_send(self->m_socket, map.data, map.size, ZMQ_DONTWAIT) >= 0)
            ++self->m_sent;
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace fakes
