// A gateway's live video for tests: a generated picture, encoded as H.264 in MPEG-TS, published on
// a ZeroMQ PUB socket bound to 127.0.0.1 with a port chosen by the system.
//
// Every key frame carries the parameter sets again, so a subscriber that joins late starts decoding
// at the next key frame (one per keyFrameInterval pictures). One message per MPEG-TS chunk.
// setSilent(true) keeps the socket bound and the encoder running but sends nothing, as a gateway
// whose camera went quiet.
//
// The picture is videotestsrc's pattern, or (fisheye) a still equidistant fisheye picture of a test
// scene, made by ffmpeg at start, its circle of 180 degrees as high as the picture and centred,
// with a running clock over it so that frames visibly advance.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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
        std::string pattern = "ball";  // videotestsrc's pattern
        bool fisheye = false;          // a fisheye picture instead of the pattern (needs ffmpeg on PATH)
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
    bool isRunning() const { return m_pipeline != nullptr; }
    // "tcp://127.0.0.1:<port>"
    std::string endpoint() const;

    void setSilent(bool silent) { m_silent = silent; }
    // A held stream keeps what it makes and sends nothing, as a link that stalls; released, it
    // sends all it kept at once (the late burst such a link delivers), then goes on as before.
    void setHeld(bool held) { m_held = held; }
    // Messages published so far.
    uint64_t messagesSent() const { return m_sent; }

    // Appsink callback (internal).
    static int onSampleThunk(GstAppSink *sink, void *self);

private:
    // Writes the fisheye picture to m_picturePath with ffmpeg. False on failure.
    bool makeFisheyePicture();

    Options m_options;
    std::string m_picturePath;  // the fisheye picture, removed by stop
    GstElement *m_pipeline = nullptr;
    void *m_socket = nullptr;
    int m_port = 0;
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_held{false};
    std::vector<std::string> m_kept;  // messages made while held; streaming thread only
    std::atomic<uint64_t> m_sent{0};
};

}  // namespace fakes
