// A camera for tests: an RTSP server on 127.0.0.1 (port chosen by the system) that serves one
// generated H.264 stream at "/cam". It runs its own main loop on a thread of its own.
#pragma once

#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GstRTSPServer GstRTSPServer;

namespace fakes {

class RtspServer {
public:
    RtspServer() = default;
    ~RtspServer();

    RtspServer(const RtspServer &) = delete;
    RtspServer &operator=(const RtspServer &) = delete;

    // Starts serving a picture of the given size. gst_init must have run. Returns false on failure.
    bool start(int width = 320, int height = 240, int framerate = 25);
    void stop();

    int port() const { return m_port; }
    // "rtsp://127.0.0.1:<port>/cam"
    std::string url() const;

private:
    GMainContext *m_context = nullptr;
    GMainLoop *m_loop = nullptr;
    GstRTSPServer *m_server = nullptr;
    unsigned m_sourceId = 0;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace fakes
