#pragma once

#include "contextimpl.h"

#include <dravik/es/completionpromise.h>
#include <dravik/es/connection.h>
#include <dravik/es/error.h>
#include <dravik/es/export.h>

#include <sarvo/sarvo.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace dravik {
namespace es {

class HandlerImpl;

// Binds one transport connection to the client: opening and closing with their promises, the
// mirrored state, and the routing of responses, request failures and pushes to the handlers.
//
// Locks, outermost first: the transport's connection lock, stateMutex_, registryMutex_, the
// handlers' locks. Outside transport callbacks at most one of ours is held, and never while
// calling the transport or a callback of the program.
class ConnectionImpl : public std::enable_shared_from_this<ConnectionImpl> {
public:
    ConnectionImpl(ConnectionSettings const& settings, ConnectionCallbacks const& callbacks,
                   std::shared_ptr<ContextImpl> const& context);
    ~ConnectionImpl();

    ConnectionImpl(ConnectionImpl const&) = delete;
    ConnectionImpl& operator=(ConnectionImpl const&) = delete;

    std::future<void> open(std::string const& host, int port, std::function<void()> onOpened,
                           std::function<void(ConnectionError const&)> onError);
    std::future<void> close(std::function<void()> onClosed);
    std::future<void> abort(std::function<void()> onClosed);

    Connection::State state() const;
    ConnectionSettings const& settings() const { return settings_; }
    // Throws ConnectionError 4 "Context is not initialized" once the context is gone.
    std::shared_ptr<ContextImpl> context() const;

    // Queues a one-way message. Throws ConnectionError "Unable to send message".
    void postMessage(long long id, int type, Message const& message);
    // Queues a request whose outcome goes to `handler`. Throws ConnectionError
    // "Unable to send request message" (the handler is then not kept).
    void sendRequest(long long id, int type, Message const& message, std::shared_ptr<HandlerImpl> const& handler);

    // Enters or removes a handler as receiver of pushes of each of its message types.
    void registerHandler(std::shared_ptr<HandlerImpl> const& handler);
    void unregisterHandler(std::shared_ptr<HandlerImpl> const& handler);
    // The same for a handler that can no longer be owned (it is being destroyed).
    void unregisterHandler(HandlerImpl const* handler, std::vector<int> const& types);

    static Connection::State apiState(mc_conn_state state);

    // The transport's callbacks.
    static void connState(mc_conn* connection, mc_conn_state newState, mc_conn_state oldState);
    static void connError(mc_conn* connection, mc_conn_error error);
    static void msgError(mc_conn* connection, mc_msg_error error, mc_msg_id id);
    static void msgSent(mc_conn* connection, mc_msg_id id);
    static void respRecv(mc_conn* connection, mc_msg* message, int type, int result, mc_msg_id id);
    static void postRecv(mc_conn* connection, mc_msg* message, int type);

private:
    using Promise = CompletionPromise<ConnectionError>;
    // A close or abort asked for while an open() is between its check and the transport's
    // report of Opening; open() carries it out.
    enum class PendingStop { None, Close, Abort };

    static ConnectionImpl* fromHandle(mc_conn* connection);
    static Promise emptyPromise();

    void stop(bool abort);
    void onStateChanged(Connection::State newState, Connection::State oldState);
    void onConnectionError(ConnectionError const& error);
    void onMessageError(long long id, HandlerError const& error);
    void onResponse(long long id, int type, int result, Message const& message);
    void onPush(int type, Message const& message);
    // Hands the outcome of request `id` to the handler that sent it and forgets the request.
    void deliver(long long id, std::function<void(HandlerImpl&)> const& call);
    void failPendingRequests();

    ConnectionCallbacks const callbacks_;
    ConnectionSettings const settings_;
    Connection::State state_ = Connection::State::Closed;
    std::unordered_map<int, std::set<std::shared_ptr<HandlerImpl>>> pushHandlers_;
    std::unordered_map<long long, std::shared_ptr<HandlerImpl>> pending_;
    mutable std::recursive_mutex registryMutex_;
    Promise openPromise_;
    std::queue<Promise> closePromises_;
    mutable std::recursive_mutex stateMutex_;
    std::weak_ptr<ContextImpl> const context_;
    mc_conn* connection_ = nullptr;
    bool opening_ = false;
    PendingStop pendingStop_ = PendingStop::None;
    // An abort was started and the transport has not reported the session's end as an error.
    bool abortPending_ = false;
};

} // namespace es
} // namespace dravik
