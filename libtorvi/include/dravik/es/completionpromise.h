#pragma once

// One-shot completion of an asynchronous operation: a result callback, an error callback
// and a std::future, completed together, callback first.

#include <dravik/es/error.h>

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <tuple>
#include <utility>

namespace dravik {
namespace es {

namespace detail {

// What the future of a promise over T... yields: void, the one value, or a tuple of them.
template <typename... T>
struct PromiseValue {
    using type = std::tuple<T...>;
};

template <>
struct PromiseValue<> {
    using type = void;
};

template <typename T>
struct PromiseValue<T> {
    using type = T;
};

} // namespace detail

template <typename E, typename... T>
class CompletionPromise {
public:
    using ResultCallback = std::function<void(T...)>;
    using ErrorCallback = std::function<void(E const&)>;
    using Value = typename detail::PromiseValue<T...>::type;

    CompletionPromise(ResultCallback onResult, ErrorCallback onError)
    {
        reset(std::move(onResult), std::move(onError));
    }

    CompletionPromise(CompletionPromise const& other) = default;
    CompletionPromise& operator=(CompletionPromise const& other) = default;
    ~CompletionPromise() = default;

    // Starts over with new callbacks and a new future; copies and futures taken before stay
    // with the earlier state.
    void reset(ResultCallback onResult, ErrorCallback onError)
    {
        auto data = std::make_shared<Data>();
        data->onResult = std::move(onResult);
        data->onError = std::move(onError);
        data_ = std::move(data);
    }

    // Calls the result callback, then completes the future. A callback that throws leaves
    // the future pending, so the caller can still complete it with setError.
    void setResult(T... values)
    {
        if (data_->onResult)
            data_->onResult(values...);
        setValue(std::move(values)...);
    }

    // Calls the error callback, then fails the future with the error. The future is failed
    // even when the callback throws; the callback's exception then goes on to the caller.
    void setError(E const& error)
    {
        if (data_->onError) {
            try {
                data_->onError(error);
            } catch (...) {
                data_->promise.set_exception(std::make_exception_ptr(error));
                throw;
            }
        }
        data_->promise.set_exception(std::make_exception_ptr(error));
    }

    // The future of the current state; may be taken once.
    std::future<Value> getFuture() { return data_->promise.get_future(); }

    void swap(CompletionPromise& other) noexcept { data_.swap(other.data_); }

private:
    struct Data {
        ResultCallback onResult;
        ErrorCallback onError;
        std::promise<Value> promise;
    };

    template <typename... V>
    void setValue(V&&... values)
    {
        if constexpr (sizeof...(V) == 0)
            data_->promise.set_value();
        else if constexpr (sizeof...(V) == 1)
            data_->promise.set_value(std::forward<V>(values)...);
        else
            data_->promise.set_value(std::make_tuple(std::forward<V>(values)...));
    }

    std::shared_ptr<Data> data_;
};

// The promise of a request: completed with its result or with a HandlerError.
template <typename... T>
class HandlerPromise : public CompletionPromise<HandlerError, T...> {
public:
    using CompletionPromise<HandlerError, T...>::CompletionPromise;
    HandlerPromise(HandlerPromise const& other) = default;
    HandlerPromise& operator=(HandlerPromise const& other) = default;
    ~HandlerPromise() = default;
};

// A future that is ready at once.
template <typename T>
std::future<T> makeReadyFuture();

template <>
inline std::future<void> makeReadyFuture<void>()
{
    std::promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

} // namespace es
} // namespace dravik
