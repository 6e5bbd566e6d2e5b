/*
 * Implements ConnectionImpl, the binding between one transport connection (mc_conn) and the
 * client, together with the public Connection, ConnectionSettings and ConnectionCallbacks types.
 * The constructor stores this as the transport connection's user data. Each static transport
 * callback maps the handle back through fromHandle and forwards the event to onStateChanged,
 * onConnectionError, onMessageError, onResponse or onPush. open, close and abort share
 * stateMutex_, opening_, pendingStop_, openPromise_ and closePromises_, and these promises are
 * completed when onStateChanged sees the matching transition. Requests are recorded in pending_ by
 * id and handed to their handler once by deliver, while pushes go to every handler registered for
 * the message type. Connection only forwards each call to its ConnectionImpl through checked().
 */
#include "connectionimpl.h"
#include "errortable.h"

#include "callbackscope.h"
#include "handlerimpl.h"

#include <cassert>
#include <exception>
#include <utility>

namespace dravik {
namespace es {

namespace {

// Port used by the Connection::open overload that takes no port.
constexpr int defaultPort = 45001;

// Destroys the attribute set on every way out of the constructor.
struct ConnectionAttrGuard {
    // The attribute set is only needed while mc_conn_create runs, so the guard releases it when
    // the constructor returns or throws.
    mc_conn_attr* attr = nullptr;
    ~ConnectionAttrGuard() { mc_conn_attr_destroy(attr); }
};

// Keeps the first exception of a series of calls that must all run, to rethrow it afterwards.
class FirstFailure {
public:
    // Catches everything f throws and keeps only the first exception, so every later run still
    // executes and its own exception is dropped.
    template <typename F>
    void run(F&& f)
    {
        try {
            f();
        } catch (...) {
            if (!failure_)
                failure_ = std::current_exception();
        }
    }

    // Does nothing when every run succeeded; otherwise rethrows the first exception caught.
    void rethrow() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::exception_ptr failure_;
};

ConnectionError notInitialized()
{
    return makeError<ConnectionError>(errors::kConnectionNotInitialized);
}

ConnectionError contextNotInitialized()
{
    return makeError<ConnectionError>(errors::kContextNotInitialized);
}

} // namespace

// ConnectionSettings

ConnectionSettings::ConnectionSettings() = default;

// Each generated setter stores the int unchecked and returns *this, so calls chain, as in
// settings.setConnectTimeout(a).setPingInterval(b); the constructor passes these values on to the
// transport attributes.
#define TORVI_SETTER(name, field)                          \
    ConnectionSettings& ConnectionSettings::name(int value) \
    {                                                      \
        field = value;                                     \
        return *this;                                      \
    }

TORVI_SETTER(setConnectTimeout, connectTimeout_)
TORVI_SETTER(setLingerTimeout, lingerTimeout_)
TORVI_SETTER(setRequestTimeout, requestTimeout_)
TORVI_SETTER(setPingInterval, pingInterval_)
TORVI_SETTER(setSendChannelCount, sendChannelCount_)
TORVI_SETTER(setReceiveChannelCount, receiveChannelCount_)
TORVI_SETTER(setMaxReceiveMessageSize, maxReceiveMessageSize_)
TORVI_SETTER(setFrameSize, frameSize_)
TORVI_SETTER(setFrameTimeout, frameTimeout_)
TORVI_SETTER(setControlTimeout, controlTimeout_)

#undef TORVI_SETTER

// ConnectionCallbacks

ConnectionCallbacks::ConnectionCallbacks() = default;
ConnectionCallbacks::ConnectionCallbacks(ConnectionCallbacks const& other) = default;
ConnectionCallbacks& ConnectionCallbacks::operator=(ConnectionCallbacks const& other) = default;
ConnectionCallbacks::~ConnectionCallbacks() = default;

// Returns *this so the callbacks can be set in one chained expression.
ConnectionCallbacks& ConnectionCallbacks::onStateChanged(StateCallback callback)
{
    stateChanged_ = std::move(callback);
    return *this;
}

ConnectionCallbacks& ConnectionCallbacks::onError(ErrorCallback callback)
{
    error_ = std::move(callback);
    return *this;
}

// ConnectionImpl

ConnectionImpl::ConnectionImpl(ConnectionSettings const& settings, ConnectionCallbacks const& callbacks,
                               std::shared_ptr<ContextImpl> const& context)
    : callbacks_(callbacks)
    , settings_(settings)
    , openPromise_(emptyPromise())
    , context_(context)
{
    // Checked before any transport object is created, so a missing context leaves nothing to clean
    // up.
    if (!context)
        throw contextNotInitialized();

    ConnectionAttrGuard attributes;
    // A non-zero mc_result means failure and is carried into the thrown ConnectionError.
    if (mc_result r = mc_conn_attr_create(&attributes.attr))
        throw makeCallError<ConnectionError>(r, errors::kUnableToInitConnectionAttributes);
    // A value the transport refuses leaves its default in force.
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_CONN_TIMEOUT, settings_.connectTimeout());
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_LINGER_TIMEOUT, settings_.lingerTimeout());
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_REQ_TIMEOUT, settings_.requestTimeout());
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_PING_INTERVAL, settings_.pingInterval());
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_MAX_RECV_SLOTS, settings_.receiveChannelCount());
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_MAX_SEND_SLOTS, settings_.sendChannelCount());
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_MAX_MSG_SIZE, settings_.maxReceiveMessageSize());
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_MAX_FRAME_SIZE, settings_.frameSize());
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_FRAME_TIMEOUT, settings_.frameTimeout());
    mc_conn_attr_set_int(attributes.attr, MC_CONN_ATTR_CTRL_TIMEOUT, settings_.controlTimeout());

    // Value-initialised so every entry not assigned below stays null.
    mc_conn_cb table{};
    table.conn_state = &ConnectionImpl::connState;
    table.conn_error = &ConnectionImpl::connError;
    table.msg_error = &ConnectionImpl::msgError;
    table.msg_sent = &ConnectionImpl::msgSent;
    table.resp_recv = &ConnectionImpl::respRecv;
    table.post_recv = &ConnectionImpl::postRecv;

    if (mc_result r = mc_conn_create(context->clientContext(), &connection_, &table, attributes.attr))
        throw makeCallError<ConnectionError>(r, errors::kUnableToInitConnection);
    // From here on, every callback can find this object through fromHandle; the destructor sets
    // the data back to nullptr to detach it.
    mc_conn_set_data(connection_, this);
}

ConnectionImpl::~ConnectionImpl()
{
    // Each transport callback below holds a detail::CallbackScope for its whole duration, which is
    // how this branch tells whether the last owner is being dropped from inside one.
    if (!detail::CallbackScope::active()) {
        // Ends the session and waits until it is closed; the callbacks of its end still reach
        // this object.
        mc_conn_destroy(connection_);
        return;
    }
    // Inside a callback nothing may wait for the I/O thread. The transport connection is cut
    // loose: its callbacks find no owner from now on, and it is destroyed once it reports
    // Closed. The requests still waiting end here.
    if (mc_conn_get_state(connection_) == MC_CONN_STATE_CLOSED) {
        mc_conn_destroy(connection_);
    } else {
        // Detaching comes before the abort, so the callbacks that the abort triggers take the
        // ownerless path in connState.
        mc_conn_set_data(connection_, nullptr);
        mc_conn_abort(connection_);
    }
    // No response can reach this object any more, so each handler still in pending_ receives an
    // error instead.
    failPendingRequests();
}

// The placeholder that openPromise_ holds when no open is outstanding; it is swapped in whenever a
// promise is taken out under the lock.
ConnectionImpl::Promise ConnectionImpl::emptyPromise()
{
    return Promise(nullptr, nullptr);
}

// Returns this, as stored by the constructor, or nullptr once the destructor has detached the
// connection.
ConnectionImpl* ConnectionImpl::fromHandle(mc_conn* connection)
{
    return static_cast<ConnectionImpl*>(mc_conn_get_data(connection));
}

std::future<void> ConnectionImpl::open(std::string const& host, int port, std::function<void()> onOpened,
                                       std::function<void(ConnectionError const&)> onError)
{
    std::future<void> future;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex_);
        // opening_ covers the window between this check and the transport's Opening report, while
        // state_ still reads Closed; without it, a second open could start in that window.
        if (state_ != Connection::State::Closed || opening_)
            throw makeError<ConnectionError>(errors::kOpenRefused);
        opening_ = true;
        // Clears a stop left over from an earlier attempt.
        pendingStop_ = PendingStop::None;
        openPromise_.reset(std::move(onOpened), std::move(onError));
        future = openPromise_.getFuture();
    }

    // Called without the lock. A close or abort arriving meanwhile sees Closed plus opening_, and
    // records pendingStop_ instead of calling the transport.
    mc_result const r = mc_conn_open(connection_, host.c_str(), port);

    PendingStop stopRequest = PendingStop::None;
    std::queue<Promise> closes;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex_);
        stopRequest = pendingStop_;
        pendingStop_ = PendingStop::None;
        // On failure the armed open promise is replaced, and the open error is thrown below
        // instead.
        if (r != MC_RESULT_OK) {
            opening_ = false;
            openPromise_ = emptyPromise();
            // A close asked for meanwhile finds the connection closed.
            closes.swap(closePromises_);
        } else if (stopRequest == PendingStop::None) {
            // When a stop is pending, opening_ stays true until stop() below has been issued.
            opening_ = false;
        }
    }

    // The queued closes complete first. If one of their callbacks throws, FirstFailure keeps that
    // exception, and it is rethrown instead of the "unable to open" error.
    if (r != MC_RESULT_OK) {
        FirstFailure failure;
        for (; !closes.empty(); closes.pop())
            failure.run([&] { closes.front().setResult(); });
        failure.run([&] { throw makeCallError<ConnectionError>(r, errors::kUnableToOpenConnection); });
        failure.rethrow();
    }

    if (stopRequest != PendingStop::None) {
        // A close or abort came while the transport was starting. The opening flag is still
        // set, so no other open can start before the stop has reached the transport.
        stop(stopRequest == PendingStop::Abort);
        // Taken again only after stop(), because the transport must not be called under our lock.
        std::lock_guard<std::recursive_mutex> lock(stateMutex_);
        opening_ = false;
    }
    return future;
}

std::future<void> ConnectionImpl::close(std::function<void()> onClosed)
{
    std::future<void> future;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex_);
        // onClosed is not queued in this case and only the ready future reports completion.
        if (state_ == Connection::State::Closed && !opening_)
            return makeReadyFuture<void>();
        Promise promise(std::move(onClosed), nullptr);
        future = promise.getFuture();
        // Completed by onStateChanged on Closed, or by open() when the transport refuses to open.
        closePromises_.push(promise);
        if (state_ == Connection::State::Closed) {
            // An Abort recorded earlier is not downgraded to a Close.
            if (pendingStop_ == PendingStop::None)
                pendingStop_ = PendingStop::Close;
            return future;
        }
    }
    // Called outside the lock.
    stop(false);
    return future;
}

std::future<void> ConnectionImpl::abort(std::function<void()> onClosed)
{
    std::future<void> future;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex_);
        if (state_ == Connection::State::Closed && !opening_)
            return makeReadyFuture<void>();
        Promise promise(std::move(onClosed), nullptr);
        future = promise.getFuture();
        closePromises_.push(promise);
        if (state_ == Connection::State::Closed) {
            // Always recorded, so it overrides an earlier Close.
            pendingStop_ = PendingStop::Abort;
            return future;
        }
    }
    stop(true);
    return future;
}

void ConnectionImpl::stop(bool abort)
{
    // A close needs no bookkeeping; its end arrives as an ordinary Closed transition.
    if (!abort) {
        mc_conn_close(connection_);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex_);
        // state_ is the mirrored state, so an abort is not started and abortPending_ stays false
        // when the last report was Closed.
        if (state_ == Connection::State::Closed)
            return;
        // Set before the transport call, so that onStateChanged or onConnectionError already sees
        // it when the transport reports back.
        abortPending_ = true;
    }
    mc_conn_abort(connection_);
}

Connection::State ConnectionImpl::state() const
{
    // Returns the last state the transport reported, not a fresh query of the transport.
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    return state_;
}

std::shared_ptr<ContextImpl> ConnectionImpl::context() const
{
    // context_ is a weak_ptr, so the connection does not keep its context alive.
    std::shared_ptr<ContextImpl> context = context_.lock();
    if (!context)
        throw contextNotInitialized();
    return context;
}

void ConnectionImpl::postMessage(long long id, int type, Message const& message)
{
    // No handler is recorded for a post, so a message error reported for its id is dropped by
    // deliver.
    if (mc_result r = mc_conn_post(connection_, message.get(), type, id))
        throw makeCallError<ConnectionError>(r, errors::kUnableToSendMessage);
}

void ConnectionImpl::sendRequest(long long id, int type, Message const& message,
                                 std::shared_ptr<HandlerImpl> const& handler)
{
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex_);
        // Recorded before the transport call, so a response that arrives before mc_conn_req
        // returns still finds its handler. A second request with the same id replaces the earlier
        // entry.
        pending_[id] = handler;
    }
    if (mc_result r = mc_conn_req(connection_, message.get(), type, id, 0)) {
        {
            std::lock_guard<std::recursive_mutex> lock(registryMutex_);
            // Removes the entry again on failure, so a request that was never sent leaves nothing
            // in pending_.
            pending_.erase(id);
        }
        throw makeCallError<ConnectionError>(r, errors::kUnableToSendRequest);
    }
}

void ConnectionImpl::registerHandler(std::shared_ptr<HandlerImpl> const& handler)
{
    std::lock_guard<std::recursive_mutex> lock(registryMutex_);
    // A handler joins one set per message type; std::set ignores the same shared_ptr registered
    // twice.
    for (int type : handler->messageTypes())
        pushHandlers_[type].insert(handler);
}

void ConnectionImpl::unregisterHandler(std::shared_ptr<HandlerImpl> const& handler)
{
    unregisterHandler(handler.get(), handler->messageTypes());
}

// Matches by raw pointer, because a handler in its destructor can no longer yield a shared_ptr.
void ConnectionImpl::unregisterHandler(HandlerImpl const* handler, std::vector<int> const& types)
{
    std::lock_guard<std::recursive_mutex> lock(registryMutex_);
    for (int type : types) {
        auto entry = pushHandlers_.find(type);
        if (entry == pushHandlers_.end())
            continue;
        auto& handlers = entry->second;
        for (auto it = handlers.begin(); it != handlers.end();) {
            if (it->get() == handler)
                it = handlers.erase(it);
            else
                ++it;
        }
        // Empty type entries are removed, so onPush stops at the find for that type.
        if (handlers.empty())
            pushHandlers_.erase(entry);
    }
}

Connection::State ConnectionImpl::apiState(mc_conn_state state)
{
    switch (state) {
    case MC_CONN_STATE_CLOSED:
        return Connection::State::Closed;
    case MC_CONN_STATE_OPENING:
        return Connection::State::Opening;
    case MC_CONN_STATE_OPEN:
        return Connection::State::Open;
    case MC_CONN_STATE_CLOSING:
        return Connection::State::Closing;
    }
    // An unknown transport state stops debug builds and maps to Closed otherwise.
    assert(false);
    return Connection::State::Closed;
}

void ConnectionImpl::failPendingRequests()
{
    std::unordered_map<long long, std::shared_ptr<HandlerImpl>> pending;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex_);
        // Swapped out under the lock, then each handler is called without it, following the lock
        // order described for the class.
        pending.swap(pending_);
    }
    // Every handler that is still waiting gets the same error value.
    HandlerError const error(6, "Operation has been aborted", nullptr);
    for (auto const& entry : pending) {
        try {
            entry.second->processError(entry.first, error);
        } catch (...) {
            // Nothing can be reported from here; the request has ended all the same.
        }
    }
}

// Callbacks. Each keeps its connection alive for the call when it still has an owner; when
// the owner is being destroyed on another thread, that thread waits in the transport until
// the session is closed, so the object stays valid for the call. A connection without owner
// (released inside a callback) is destroyed once it reports Closed.

void ConnectionImpl::connState(mc_conn* connection, mc_conn_state newState, mc_conn_state oldState)
{
    // Constructed first, so that a ConnectionImpl destroyed during this call takes the in-callback
    // path of the destructor.
    detail::CallbackScope scope;
    ConnectionImpl* self = fromHandle(connection);
    // A detached connection is destroyed on its Closed report; any other report for it is ignored.
    if (!self) {
        if (newState == MC_CONN_STATE_CLOSED)
            mc_conn_destroy(connection);
        return;
    }
    // keep is null when the last owner is being released on another thread; otherwise it holds the
    // object alive until onStateChanged returns.
    std::shared_ptr<ConnectionImpl> keep = self->weak_from_this().lock();
    self->onStateChanged(apiState(newState), apiState(oldState));
}

void ConnectionImpl::connError(mc_conn* connection, mc_conn_error error)
{
    detail::CallbackScope scope;
    ConnectionImpl* self = fromHandle(connection);
    if (!self)
        return;
    std::shared_ptr<ConnectionImpl> keep = self->weak_from_this().lock();
    self->onConnectionError(mapConnectionError(error));
}

void ConnectionImpl::msgError(mc_conn* connection, mc_msg_error error, mc_msg_id id)
{
    detail::CallbackScope scope;
    ConnectionImpl* self = fromHandle(connection);
    if (!self)
        return;
    std::shared_ptr<ConnectionImpl> keep = self->weak_from_this().lock();
    self->onMessageError(id, mapMessageError(error));
}

void ConnectionImpl::msgSent(mc_conn*, mc_msg_id)
{
    // The server's acknowledgement of a message is not used.
}

void ConnectionImpl::respRecv(mc_conn* connection, mc_msg* message, int type, int result, mc_msg_id id)
{
    detail::CallbackScope scope;
    // Wrapped before the owner check, so the message is put into its wrapper on the early return
    // as well.
    Message const payload(message);
    ConnectionImpl* self = fromHandle(connection);
    if (!self)
        return;
    std::shared_ptr<ConnectionImpl> keep = self->weak_from_this().lock();
    self->onResponse(id, type, result, payload);
}

void ConnectionImpl::postRecv(mc_conn* connection, mc_msg* message, int type)
{
    detail::CallbackScope scope;
    Message const payload(message);
    ConnectionImpl* self = fromHandle(connection);
    if (!self)
        return;
    std::shared_ptr<ConnectionImpl> keep = self->weak_from_this().lock();
    self->onPush(type, payload);
}

void ConnectionImpl::onStateChanged(Connection::State newState, Connection::State oldState)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    state_ = newState;

    Promise open = emptyPromise();
    std::queue<Promise> closes;
    // The open promise ends on Open (success) or on Closing (cancelled); a transition to Closed
    // does not take it.
    if (newState == Connection::State::Open || newState == Connection::State::Closing)
        open.swap(openPromise_);
    bool reportAbort = false;
    if (newState == Connection::State::Closed) {
        closes.swap(closePromises_);
        // The abort flag is read and cleared only when the session reaches Closed.
        reportAbort = abortPending_;
        abortPending_ = false;
    }

    // Whatever a callback of the program throws, the operations that this transition ends
    // are completed; the first exception goes on to the transport afterwards.
    FirstFailure failure;
    // When reported, the abort goes to the error callback before the state callback, and both run
    // before any promise is completed.
    if (reportAbort && callbacks_.error()) {
        // An abort that the transport ended without reporting it (it came before the attempt
        // had started, or during a close that finished first) is reported as any other abort.
        failure.run([&] { callbacks_.error()(makeError<ConnectionError>(errors::kConnectionAborted)); });
    }
    if (callbacks_.stateChanged())
        failure.run([&] { callbacks_.stateChanged()(newState, oldState); });
    switch (newState) {
    case Connection::State::Open:
        failure.run([&] { open.setResult(); });
        break;
    case Connection::State::Closing:
        failure.run([&] { open.setError(makeError<ConnectionError>(errors::kOpenCancelled)); });
        break;
    case Connection::State::Closed:
        for (; !closes.empty(); closes.pop())
            failure.run([&] { closes.front().setResult(); });
        break;
    case Connection::State::Opening:
        break;
    }
    failure.rethrow();
}

void ConnectionImpl::onConnectionError(ConnectionError const& error)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    Promise open = emptyPromise();
    // The pending open fails with the same error that goes to the error callback.
    open.swap(openPromise_);
    // The session reports its end itself.
    abortPending_ = false;

    FirstFailure failure;
    if (callbacks_.error())
        failure.run([&] { callbacks_.error()(error); });
    failure.run([&] { open.setError(error); });
    failure.rethrow();
}

void ConnectionImpl::onMessageError(long long id, HandlerError const& error)
{
    deliver(id, [&](HandlerImpl& handler) { handler.processError(id, error); });
}

void ConnectionImpl::onResponse(long long id, int type, int result, Message const& message)
{
    deliver(id, [&](HandlerImpl& handler) { handler.processResponse(id, type, result, message); });
}

void ConnectionImpl::deliver(long long id, std::function<void(HandlerImpl&)> const& call)
{
    std::lock_guard<std::recursive_mutex> lock(registryMutex_);
    auto entry = pending_.find(id);
    if (entry == pending_.end())
        return;
    // A copy, so the handler stays alive even if its call removes or replaces its own entry.
    std::shared_ptr<HandlerImpl> const handler = entry->second;
    FirstFailure failure;
    failure.run([&] { call(*handler); });
    // By key: the callbacks may have added entries.
    pending_.erase(id);
    failure.rethrow();
}

void ConnectionImpl::onPush(int type, Message const& message)
{
    std::lock_guard<std::recursive_mutex> lock(registryMutex_);
    auto entry = pushHandlers_.find(type);
    if (entry == pushHandlers_.end())
        return;
    // A copy: callbacks may register or unregister handlers while the push is delivered.
    std::vector<std::shared_ptr<HandlerImpl>> const handlers(entry->second.begin(), entry->second.end());
    // A handler that fails does not keep the others from the push.
    FirstFailure failure;
    for (auto const& handler : handlers)
        failure.run([&] { handler->processMessage(type, message); });
    // With several failing handlers, only the first exception is rethrown.
    failure.rethrow();
}

// Connection

Connection::Connection() = default;

Connection::Connection(Context const& context)
    : Connection(ConnectionSettings(), ConnectionCallbacks(), context)
{
}

Connection::Connection(ConnectionCallbacks const& callbacks, Context const& context)
    : Connection(ConnectionSettings(), callbacks, context)
{
}

// The only constructor that creates a new ConnectionImpl; the one below wraps an existing one.
Connection::Connection(ConnectionSettings const& settings, ConnectionCallbacks const& callbacks, Context const& context)
    : impl_(std::make_shared<ConnectionImpl>(settings, callbacks, context.impl()))
{
}

Connection::Connection(std::shared_ptr<ConnectionImpl> const& impl)
    : impl_(impl)
{
}

Connection::~Connection() = default;

// A default-constructed Connection has no impl_, so every forwarding call throws the
// not-initialized error.
ConnectionImpl& Connection::checked() const
{
    if (!impl_)
        throw notInitialized();
    return *impl_;
}

std::future<void> Connection::open(std::string const& host, std::function<void()> onOpened,
                                   std::function<void(ConnectionError const&)> onError)
{
    // Takes the same path as the explicit overload, using port 45001.
    return open(host, defaultPort, std::move(onOpened), std::move(onError));
}

std::future<void> Connection::open(std::string const& host, int port, std::function<void()> onOpened,
                                   std::function<void(ConnectionError const&)> onError)
{
    return checked().open(host, port, std::move(onOpened), std::move(onError));
}

std::future<void> Connection::close(std::function<void()> onClosed)
{
    return checked().close(std::move(onClosed));
}

std::future<void> Connection::abort(std::function<void()> onClosed)
{
    return checked().abort(std::move(onClosed));
}

Connection::State Connection::state() const
{
    return checked().state();
}

ConnectionSettings const& Connection::settings() const
{
    return checked().settings();
}

Context Connection::context() const
{
    // Throws through ConnectionImpl::context once the context is gone.
    return Context(checked().context());
}

} // namespace es
} // namespace dravik
