/*
 * Runs a GStreamer RTSP server on its own GLib main context and thread. start() builds the server
 * and mounts one shared H.264 test-pattern factory at /cam. It then attaches the server to the
 * context, which binds a port the system chooses, and runs the loop on the thread. stop() queues a
 * shutdown into that loop and joins the thread. It then releases the source, server, loop and
 * context in that order.
 */
#include "rtspserver.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>

namespace fakes {

namespace {

// A filter result that removes every client it is given from the server.
GstRTSPFilterResult dropClient(GstRTSPServer *, GstRTSPClient *, gpointer)
{
    return GST_RTSP_FILTER_REMOVE;
}

struct Shutdown {
    GstRTSPServer *server;
    GMainLoop *loop;
};

// Runs on the server's thread: closes every client session, then ends the loop.
gboolean shutDown(gpointer data)
{
    auto *shutdown = static_cast<Shutdown *>(data);
    gst_rtsp_server_client_filter(shutdown->server, dropClient, nullptr);
    g_main_loop_quit(shutdown->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

RtspServer::~RtspServer()
{
    stop();
}

std::string RtspServer::url() const
{
    return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam";
}

bool RtspServer::start(int width, int height, int framerate)
{
    if (m_server != nullptr)
        return true;
    // A private context keeps the server's sources off the default one, so only the thread's loop
    // serves them.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(m_server, "127.0.0.1");
    // Service "0" lets the system pick the port, which is read back after attach.
    gst_rtsp_server_set_service(m_server, "0");

    char launch[512];
    std::snprintf(launch, sizeof launch,
                  "( videotestsrc is-live=true pattern=ball ! "
                  "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! "
                  "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! "
                  "rtph264pay name=pay0 pt=96 config-interval=-1 )",
                  width, height, framerate);
    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch);
    // Shared means every client gets the one running pipeline instead of a new encoder each.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(m_server);
    gst_rtsp_mount_points_add_factory(mounts, "/cam", factory);
    // Drops the reference that get_mount_points returned; the server keeps its own.
    g_object_unref(mounts);

    // Attaching binds the listening socket, and 0 means it failed.
    m_sourceId = gst_rtsp_server_attach(m_server, m_context);
    if (m_sourceId == 0) {
        stop();
        return false;
    }
    m_port = gst_rtsp_server_get_bound_port(m_server);
    // The lambda captures the loop pointer, so the thread never reads the member.
    m_thread = std::thread([loop = m_loop] { g_main_loop_run(loop); });
    return m_port > 0;
}

void RtspServer::stop()
{
    if (m_thread.joinable()) {
        // Queued to the loop, so that it also ends a loop that has not begun to run yet.
        Shutdown shutdown{m_server, m_loop};
        GSource *source = g_idle_source_new();
        g_source_set_callback(source, shutDown, &shutdown, nullptr);
        g_source_attach(source, m_context);
        g_source_unref(source);
        m_thread.join();
    }
    if (m_sourceId != 0) {
        // The listening source may still sit in the context after the loop ended, so it is removed
        // before the context is released.
        GSource *source = g_main_context_find_source_by_id(m_context, m_sourceId);
        if (source != nullptr)
            g_source_destroy(source);
        m_sourceId = 0;
    }
    if (m_server != nullptr) {
        GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(m_server);
        gst_rtsp_session_pool_cleanup(pool);
        g_object_unref(pool);
        g_object_unref(m_server);
        m_server = nullptr;
    }
    if (m_loop != nullptr) {
        g_main_loop_unref(m_loop);
        m_loop = nullptr;
    }
    if (m_context != nullptr) {
        g_main_context_unref(m_context);
        m_context = nullptr;
    }
    m_port = 0;
}

}  // namespace fakes
