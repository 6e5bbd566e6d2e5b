#pragma once

#include "connectionimpl.h"
#include "contextimpl.h"
#include "conversions.h"
#include "errortable.h"

#include <dravik/es/error.h>
#include <dravik/es/export.h>
#include <dravik/es/handler.h>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dravik {
namespace es {

class HandlerImpl;

// What a dispatcher needs of the task that waits for one request's outcome. A task lives in a
// std::shared_ptr and keeps its handler alive; the handler's task table holds it from just
// before the request is handed to the connection until the outcome has been delivered.
class HandlerTaskBase : public std::enable_shared_from_this<HandlerTaskBase> {
public:
    explicit HandlerTaskBase(std::shared_ptr<HandlerImpl> handler);
    virtual ~HandlerTaskBase();

    std::shared_ptr<HandlerImpl> handler() const { return handler_; }

    // Called on the I/O thread with the handler's lock held; exactly one of them per request.
    virtual void processResponse(long long id, int type, int result, Message const& message) = 0;
    virtual void processError(long long id, HandlerError const& error) = 0;

private:
    std::shared_ptr<HandlerImpl> const handler_;
};

// Turns the payload of a push into a message and hands it on.
class MessageHandlerBase {
public:
    MessageHandlerBase();
    virtual ~MessageHandlerBase();
    // Throws HandlerError 1 "Unable to parse protocol message" for a payload that does not parse.
    virtual void process(Message const& message) = 0;
};

// Push handler for the protocol message class Msg; an empty payload gives a default Msg.
template <typename Msg>
class MessageHandler : public MessageHandlerBase {
public:
    explicit MessageHandler(std::function<void(Msg const&)> function)
        : function_(std::move(function))
    {
    }

    void process(Message const& message) override
    {
        Msg msg;
        if (!message.isEmpty() && !parseMessage(message.data(), message.size(), &msg))
            throw makeError<HandlerError>(errors::kUnableToParse);
        if (function_)
            function_(msg);
    }

private:
    std::function<void(Msg const&)> const function_;
};

// The dispatcher between one connection and the code that talks to the server through it:
// gives requests and posts their message ids, remembers which task waits for which id, and
// routes responses, failures and pushes. Always owned by a std::shared_ptr.
class HandlerImpl : public std::enable_shared_from_this<HandlerImpl> {
public:
    explicit HandlerImpl(std::shared_ptr<ConnectionImpl> const& connection);
    virtual ~HandlerImpl();

    HandlerImpl(HandlerImpl const&) = delete;
    HandlerImpl& operator=(HandlerImpl const&) = delete;

    // Throws HandlerError 4 "Connection is not initialized" once the connection is gone.
    std::shared_ptr<ConnectionImpl> connection() const;

    // A transport message for a payload of exactly `size` bytes (empty for 0 or less).
    Message createMessage(int size) const;

    // Sends the message as a request of `type`; `task` receives its outcome. Returns the
    // message id. On failure the task is forgotten and the error thrown.
    long long sendRequest(int type, Message const& message, std::shared_ptr<HandlerTaskBase> const& task);
    // Sends the message one way, without response.
    void postMessage(int type, Message const& message);

    // Deliveries from the connection, on the I/O thread.
    void processMessage(int type, Message const& message);
    void processResponse(long long id, int type, int result, Message const& message);
    void processError(long long id, HandlerError const& error);

    // The push types this handler handles.
    std::vector<int> messageTypes() const;
    void registerHandler();
    void unregisterHandler();

    // The next id of the process-wide message id counter (1, 2, ...; wraps at 32 bits).
    static long long nextMessageId();

    // Binds pushes of `type` to `function`; only while the handler is built, before
    // registerHandler().
    template <typename Msg>
    void setHandler(int type, std::function<void(Msg const&)> function)
    {
        pushHandlers_[type] = std::make_shared<MessageHandler<Msg>>(std::move(function));
    }

private:
    // Hands the outcome of request `id` to its task and forgets the task.
    void deliver(long long id, std::function<void(HandlerTaskBase&)> const& call);

    std::unordered_map<int, std::shared_ptr<MessageHandlerBase>> pushHandlers_;
    std::unordered_map<long long, std::shared_ptr<HandlerTaskBase>> tasks_;
    mutable std::recursive_mutex mutex_;
    std::weak_ptr<ConnectionImpl> const connection_;
};

} // namespace es
} // namespace dravik
