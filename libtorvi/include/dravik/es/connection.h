#pragma once

#include <dravik/es/context.h>
#include <dravik/es/error.h>
#include <dravik/es/export.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace dravik {
namespace es {

class ConnectionImpl;
class ConnectionCallbacks;

// Transport settings of a connection; times in milliseconds, sizes in bytes. A value the
// transport refuses leaves its default in force.
class TORVI_EXPORT ConnectionSettings {
public:
    ConnectionSettings();

    int connectTimeout() const { return connectTimeout_; }             // 0: no limit
    int lingerTimeout() const { return lingerTimeout_; }               // -1: no limit
    int requestTimeout() const { return requestTimeout_; }
    int pingInterval() const { return pingInterval_; }                 // 0: no keep-alive
    int sendChannelCount() const { return sendChannelCount_; }
    int receiveChannelCount() const { return receiveChannelCount_; }
    int maxReceiveMessageSize() const { return maxReceiveMessageSize_; } // 0: unlimited
    int frameSize() const { return frameSize_; }
    int frameTimeout() const { return frameTimeout_; }
    int controlTimeout() const { return controlTimeout_; }

    ConnectionSettings& setConnectTimeout(int value);
    ConnectionSettings& setLingerTimeout(int value);
    ConnectionSettings& setRequestTimeout(int value);
    ConnectionSettings& setPingInterval(int value);
    ConnectionSettings& setSendChannelCount(int value);
    ConnectionSettings& setReceiveChannelCount(int value);
    ConnectionSettings& setMaxReceiveMessageSize(int value);
    ConnectionSettings& setFrameSize(int value);
    ConnectionSettings& setFrameTimeout(int value);
    ConnectionSettings& setControlTimeout(int value);

private:
    std::int32_t connectTimeout_ = 0;
    std::int32_t lingerTimeout_ = -1;
    std::int32_t requestTimeout_ = 30000;
    std::int32_t pingInterval_ = 30000;
    std::int32_t sendChannelCount_ = 4;
    std::int32_t receiveChannelCount_ = 4;
    std::int32_t maxReceiveMessageSize_ = 0;
    std::int32_t frameSize_ = 16384;
    std::int32_t frameTimeout_ = 45000;
    std::int32_t controlTimeout_ = 20000;
};

class TORVI_EXPORT Connection {
public:
    enum class State : std::int32_t {
        Closed = 0,
        Opening = 1,
        Open = 2,
        Closing = 3,
    };

    Connection();
    explicit Connection(Context const& context);
    Connection(ConnectionCallbacks const& callbacks, Context const& context);
    // Throws ConnectionError 4 "Context is not initialized" for a context without
    // implementation, or the transport's refusal.
    Connection(ConnectionSettings const& settings, ConnectionCallbacks const& callbacks, Context const& context);
    explicit Connection(std::shared_ptr<ConnectionImpl> const& impl);
    ~Connection();

    // Opens the connection (port 45001 unless given). The outcome comes later, on the I/O
    // thread: onOpened once the connection is open, or onError, then the future. Throws
    // ConnectionError "Unable to open connection" when it cannot start.
    std::future<void> open(std::string const& host, std::function<void()> onOpened,
                           std::function<void(ConnectionError const&)> onError);
    std::future<void> open(std::string const& host, int port, std::function<void()> onOpened,
                           std::function<void(ConnectionError const&)> onError);
    // Closes gracefully, or aborts; onClosed and the future complete once the connection is
    // closed. On a closed connection the future is ready at once and onClosed is not called.
    std::future<void> close(std::function<void()> onClosed);
    std::future<void> abort(std::function<void()> onClosed);

    State state() const;
    ConnectionSettings const& settings() const;
    Context context() const;

    // Every operation above throws ConnectionError 4 "Connection is not initialized" on a
    // handle without connection.
    bool isValid() const { return static_cast<bool>(impl_); }
    std::shared_ptr<ConnectionImpl> impl() const { return impl_; }

private:
    ConnectionImpl& checked() const;

    std::shared_ptr<ConnectionImpl> impl_;
};

// What a connection reports to its owner: every state change (new state, old state) and every
// connection failure. They run on the I/O thread, except the state changes to Opening and
// Closing made by open, close and abort, which run on the calling thread.
class TORVI_EXPORT ConnectionCallbacks {
public:
    using StateCallback = std::function<void(Connection::State newState, Connection::State oldState)>;
    using ErrorCallback = std::function<void(ConnectionError const& error)>;

    ConnectionCallbacks();
    ConnectionCallbacks(ConnectionCallbacks const& other);
    ConnectionCallbacks& operator=(ConnectionCallbacks const& other);
    ~ConnectionCallbacks();

    ConnectionCallbacks& onStateChanged(StateCallback callback);
    ConnectionCallbacks& onError(ErrorCallback callback);

    StateCallback const& stateChanged() const { return stateChanged_; }
    ErrorCallback const& error() const { return error_; }

private:
    StateCallback stateChanged_;
    ErrorCallback error_;
};

} // namespace es
} // namespace dravik
