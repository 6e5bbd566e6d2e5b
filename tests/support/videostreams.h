// A gateway's live video for tests, several streams at once: one VideoPublisher (and so one ZeroMQ
// port on 127.0.0.1) per stream serial, as a gateway publishes each camera on its own port. The
// streams' serials and ports make the gateway's stream list (FakeGateway::setStreams).
//
// Use it from one thread; each publisher's own streaming thread does the sending.
#pragma once

#include "videopublisher.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

class VideoStreams {
public:
    VideoStreams() = default;
    ~VideoStreams();

    VideoStreams(const VideoStreams &) = delete;
    VideoStreams &operator=(const VideoStreams &) = delete;

    // Starts a stream with this serial. False when the serial is taken or the publisher fails.
    bool add(const std::string &serial, const VideoPublisher::Options &options = VideoPublisher::Options());
    // The stream's publisher, or null.
    VideoPublisher *stream(const std::string &serial) const;

    // A paused stream keeps its port but sends nothing (its gateway's camera went quiet).
    bool pause(const std::string &serial);
    bool resume(const std::string &serial);
    // A stopped stream's port closes; restart binds a new port (the stream list must be sent again).
    bool stop(const std::string &serial);
    bool restart(const std::string &serial);

    // Serials and ports, in the order the streams were added; a stopped stream has port 0.
    std::vector<std::pair<std::string, int>> ports() const;
    void stopAll();

private:
    struct Entry {
        std::string serial;                         // the stream's serial in the gateway's list
        std::unique_ptr<VideoPublisher> publisher;  // its video, on its own port
    };
    const Entry *find(const std::string &serial) const;

    std::vector<Entry> m_entries;  // in order of addition
};

}  // namespace fakes
