#pragma once

// Helpers of the client core's tests: a recorder of callbacks with the thread each ran on, and a
// logger that keeps the transport's lines.

#include <dravik/es/connection.h>
#include <dravik/es/logger.h>

#include "es_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace coretest {

using namespace std::chrono_literals;

// Generous bound for anything that happens on the I/O thread (sanitizer builds are slow).
constexpr auto kWait = 20s;

inline char const* stateName(dravik::es::Connection::State state)
{
    switch (state) {
    case dravik::es::Connection::State::Closed:
        return "Closed";
    case dravik::es::Connection::State::Opening:
        return "Opening";
    case dravik::es::Connection::State::Open:
        return "Open";
    case dravik::es::Connection::State::Closing:
        return "Closing";
    }
    return "?";
}

struct Event {
    std::string what;
    std::thread::id thread;
};

class Recorder {
public:
    void add(std::string what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({std::move(what), std::this_thread::get_id()});
        cond_.notify_all();
    }

    // Waits until an event `what` has been recorded.
    bool waitFor(std::string const& what, std::chrono::milliseconds timeout = kWait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, timeout, [&] { return indexOfLocked(what) >= 0; });
    }

    std::vector<std::string> names() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> result;
        for (auto const& e : events_)
            result.push_back(e.what);
        return result;
    }

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    // The thread the first event `what` ran on (a default id when there is none).
    std::thread::id threadOf(std::string const& what) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int i = indexOfLocked(what);
        return i < 0 ? std::thread::id() : events_[i].thread;
    }

    int count(std::string const& what) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (auto const& e : events_)
            n += e.what == what;
        return n;
    }

    // The callbacks of a connection, recorded as "state Open<-Opening" and "error 8 Connection refused".
    dravik::es::ConnectionCallbacks callbacks()
    {
        dravik::es::ConnectionCallbacks callbacks;
        callbacks
            .onStateChanged([this](dravik::es::Connection::State now, dravik::es::Connection::State before) {
                add(std::string("state ") + stateName(now) + "<-" + stateName(before));
            })
            .onError([this](dravik::es::ConnectionError const& error) {
                add("error " + std::to_string(error.code()) + " " + error.what());
            });
        return callbacks;
    }

    std::function<void(dravik::es::ConnectionError const&)> openError()
    {
        return [this](dravik::es::ConnectionError const& error) {
            add("open failed " + std::to_string(error.code()) + " " + error.what());
        };
    }

private:
    int indexOfLocked(std::string const& what) const
    {
        for (std::size_t i = 0; i < events_.size(); ++i)
            if (events_[i].what == what)
                return static_cast<int>(i);
        return -1;
    }

    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Event> events_;
};

// Keeps the transport's log lines; a test may hook a function that runs on each line.
struct LogLines {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> lines;
    std::function<void(std::string const&)> hook;

    bool waitFor(std::string const& part)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, kWait, [&] {
            for (auto const& line : lines)
                if (line.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
};

// A logger at trace level that keeps every line in `log`.
inline dravik::es::Logger loggerOf(std::shared_ptr<LogLines> const& log)
{
    return dravik::es::Logger(
        [log](std::string const& text, dravik::es::LogLevel) {
            std::function<void(std::string const&)> hook;
            {
                std::lock_guard<std::mutex> lock(log->mutex);
                log->lines.push_back(text);
                hook = log->hook;
                log->cond.notify_all();
            }
            if (hook)
                hook(text);
        },
        dravik::es::LogLevel::Trace);
}

// A loopback port on which nothing listens, held by the process so that no other socket takes it.
inline int unusedPort()
{
    static const fakes::EsRefusingPort refusing;
    return refusing.port();
}

// A host name that no resolver can look up: its first label is longer than a name may have, so
// the lookup fails on this machine without any query leaving it.
inline std::string unresolvableHost()
{
    return std::string(70, 'x') + ".invalid";
}

} // namespace coretest
