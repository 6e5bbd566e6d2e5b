#pragma once

// The task that carries one request: builds and sends the request message, waits in its
// handler's task table, turns the reply into the typed result and completes the request's
// promise. Every failure on the way ends as a HandlerError through that promise.

#include "errortable.h"
#include "handlerimpl.h"

#include <dravik/es/completionpromise.h>
#include <dravik/es/error.h>

#include "common.pb.h"

#include <google/protobuf/message.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace dravik {
namespace es {

namespace detail {

// The HandlerError that reports the exception being handled: a HandlerError as it is, a
// ConnectionError as code 10, a ContextError as code 11 (each kept as the cause) and any other
// std::exception as code 1 "System error". Must be called from a catch clause of a
// std::exception; anything else is rethrown.
HandlerError currentRequestError();

// HandlerError 1 "Unable to parse protocol message".
HandlerError unableToParse();

// Parses a reply payload into the message; false when it does not parse or lacks a required
// field. Object lists leave out objects of kinds this library does not know.
bool parseReply(google::protobuf::MessageLite& message, void const* data, int size);

} // namespace detail

// Request-independent part of a task: `Code` is the request's message type, `Resp` the reply
// message class and `Promise` the HandlerPromise of the result.
template <int Code, typename Resp, typename Promise>
class SimpleHandlerTaskCommon : public HandlerTaskBase {
public:
    using PromiseType = Promise;

    SimpleHandlerTaskCommon(std::shared_ptr<HandlerImpl> handler, Promise const& promise)
        : HandlerTaskBase(std::move(handler)), promise_(promise)
    {
    }
    ~SimpleHandlerTaskCommon() override = default;

    // Starts the request on the calling thread. A request that cannot be started fails its
    // promise here, before this returns. Called once per task.
    auto exec()
    {
        auto future = promise_.getFuture();
        try {
            request();
        } catch (std::exception const&) {
            promise_.setError(detail::currentRequestError());
        }
        return future;
    }

    void processResponse(long long, int type, int result, Message const& message) override
    {
        // The outcome is found first and delivered after: an error callback that throws must
        // not be taken for a failure of the reply.
        bool serverError = false;
        proto::common::ErrorMsg errorMessage;
        try {
            if (type == proto::common::ERROR_MSG) {
                if (!message.isEmpty() && !detail::parseReply(errorMessage, message.data(), message.size()))
                    throw detail::unableToParse();
                serverError = true;
            } else {
                // A reply of another request's type is no answer to this one.
                if (type != Code)
                    throw detail::unableToParse();
                Resp response;
                bool const parsed = message.isEmpty()
                    ? response.IsInitialized()
                    : detail::parseReply(response, message.data(), message.size());
                if (!parsed)
                    throw detail::unableToParse();
                // Calls the result callback; whatever it throws fails the request instead.
                handleResponse(result, response);
            }
        } catch (std::exception const&) {
            promise_.setError(detail::currentRequestError());
            return;
        }
        if (serverError)
            error(result, errorMessage.msg());
    }

    void processError(long long, HandlerError const& error) override { promise_.setError(error); }

protected:
    // Turns the parsed reply into the result (promise().setResult) or throws a HandlerError.
    virtual void handleResponse(int result, Resp const& response) = 0;

    // Builds the request message and sends it; the default sends a request without payload.
    virtual void request() { sendRequest(); }

    // The server's error reply.
    virtual void error(int /*result*/, std::string const& text)
    {
        promise_.setError(HandlerError(0, text, nullptr));
    }

    // Sends the message, serialised straight into a transport message of exactly its size.
    void sendRequest(google::protobuf::Message const& request)
    {
        std::size_t const size = request.ByteSizeLong();
        if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            throw makeError<HandlerError>(errors::kRequestTooLarge);
        Message message = handler()->createMessage(static_cast<int>(size));
        if (size > 0)
            request.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(message.data()));
        send(message);
    }

    void sendRequest() { send(Message()); }

    Promise& promise() { return promise_; }

private:
    void send(Message const& message) { handler()->sendRequest(Code, message, shared_from_this()); }

    Promise promise_;
};

// A task with the request's arguments, kept as a tuple of copies.
template <int Code, typename Resp, typename Promise, typename Args>
class SimpleHandlerTask : public SimpleHandlerTaskCommon<Code, Resp, Promise> {
public:
    SimpleHandlerTask(std::shared_ptr<HandlerImpl> handler, Promise const& promise, Args const& data)
        : SimpleHandlerTaskCommon<Code, Resp, Promise>(std::move(handler), promise), data_(data)
    {
    }

    Args const& data() const { return data_; }

private:
    Args const data_;
};

// A task of a request without arguments.
template <int Code, typename Resp, typename Promise>
class SimpleHandlerTask<Code, Resp, Promise, void> : public SimpleHandlerTaskCommon<Code, Resp, Promise> {
public:
    using SimpleHandlerTaskCommon<Code, Resp, Promise>::SimpleHandlerTaskCommon;
};

// The ids a request names.
using IdList = std::vector<long long>;

// Starts a task of kind T with the promise made from the callbacks.
template <typename T, typename ResultCallback, typename ErrorCallback, typename... Args>
auto start(std::shared_ptr<HandlerImpl> handler, ResultCallback onResult, ErrorCallback onError, Args&&... args)
{
    typename T::PromiseType promise(std::move(onResult), std::move(onError));
    if constexpr (sizeof...(Args) == 0)
        return std::make_shared<T>(std::move(handler), promise)->exec();
    else
        return std::make_shared<T>(std::move(handler), promise, std::make_tuple(std::forward<Args>(args)...))
            ->exec();
}

} // namespace es
} // namespace dravik
