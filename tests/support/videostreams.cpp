/*
 * Keeps one publisher per serial, in the order they were added. Each call finds the serial by a
 * linear scan, then passes the request to that entry's publisher, and returns false for an unknown
 * serial. Stopped entries stay in the list, so their serial stays taken and restart can bring them
 * back.
 */
#include "videostreams.h"

namespace fakes {

VideoStreams::~VideoStreams()
{
    stopAll();
}

const VideoStreams::Entry *VideoStreams::find(const std::string &serial) const
{
    for (const Entry &e : m_entries) {
        if (e.serial == serial)
            return &e;
    }
    return nullptr;
}

bool VideoStreams::add(const std::string &serial, const VideoPublisher::Options &options)
{
    // The duplicate check comes before starting, so a taken serial never binds a second port.
    if (find(serial) != nullptr)
        return false;
    auto publisher = std::make_unique<VideoPublisher>(options);
    // A publisher that fails to start is destroyed here and never listed.
    if (!publisher->start())
        return false;
    m_entries.push_back(Entry{serial, std::move(publisher)});
    return true;
}

VideoPublisher *VideoStreams::stream(const std::string &serial) const
{
    const Entry *e = find(serial);
    return e != nullptr ? e->publisher.get() : nullptr;
}

bool VideoStreams::pause(const std::string &serial)
{
    VideoPublisher *p = stream(serial);
    if (p == nullptr)
        return false;
    p->setSilent(true);
    return true;
}

bool VideoStreams::resume(const std::string &serial)
{
    VideoPublisher *p = stream(serial);
    if (p == nullptr)
        return false;
    p->setSilent(false);
    return true;
}

bool VideoStreams::stop(const std::string &serial)
{
    VideoPublisher *p = stream(serial);
    if (p == nullptr)
        return false;
    p->stop();
    return true;
}

bool VideoStreams::restart(const std::string &serial)
{
    const Entry *e = find(serial);
    if (e == nullptr)
        return false;
    e->publisher->stop();
    // Clears any pause so the restarted stream sends again.
    e->publisher->setSilent(false);
    return e->publisher->start();
}

std::vector<std::pair<std::string, int>> VideoStreams::ports() const
{
    std::vector<std::pair<std::string, int>> out;
    for (const Entry &e : m_entries)
        out.emplace_back(e.serial, e.publisher->isRunning() ? e.publisher->port() : 0);
    return out;
}

void VideoStreams::stopAll()
{
    for (Entry &e : m_entries)
        e.publisher->stop();
}

}  // namespace fakes
