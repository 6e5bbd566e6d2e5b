// A gateway's live video for tests: a generated picture, encoded as H.264 in MPEG-TS, published on
// a ZeroMQ PUB socket bound to 127.0.0.1 with a port chosen by the system.
//
// Every key frame carries the parameter sets again, so a subscriber that joins late starts decoding
// at the next key frame (one per keyFrameInterval pictures). One message per MPEG-TS chunk.
// setSilent(true) keeps the socket bound and the encoder running but sends nothing, as a gateway
// whose camera went quiet.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

typedef struct _GstAppSink GstAppSink;
typedef struct _GstElement GstElement;

namespace fakes {

class VideoPublisher {
public:
    struct Options {
        int width = 320;
        int height = 240;
        int framerate = 25;
        int keyFrameInterval = 10;
    };

    VideoPublisher();
    explicit VideoPublisher(const Options &options);
    ~VideoPublisher();

    VideoPublisher(const VideoPublisher &) = delete;
    VideoPublisher &operator=(const VideoPublisher &) = delete;

    // Binds the socket and starts the encoder. gst_init must have run. Returns false on failure.
    bool start();
    // Stops the encoder and closes the socket. Called by the destructor.
    void stop();

    int port() const { return m_port; }
    // "tcp://127.0.0.1:<port>"
    std::string endpoint() const;

    void setSilent(bool silent) { m_silent = silent; }
    // Messages published so far.
    uint64_t messagesSent() const { return m_sent; }

    // Appsink callback (internal).
    static int onSampleThunk(GstAppSink *sink, void *self);

private:

    Options m_options;
    GstElement *m_pipeline = nullptr;
    void *m_socket = nullptr;
    int m_port = 0;
    std::atomic<bool> m_silent{false};
    std::atomic<uint64_t> m_sent{0};
};

}  // namespace fakes
