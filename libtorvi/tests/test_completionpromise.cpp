/*
 * Checks the completion promises that pair a std::future with optional result and error callbacks.
 * Each setResult or setError runs the matching callback before the future becomes ready, and null
 * callbacks still let the future complete. Several result values reach the callback as separate
 * arguments and the future as a std::tuple. A throwing result callback propagates and leaves the
 * future pending, while a throwing error callback propagates yet the future still fails. reset and
 * swap change which future and callbacks a later completion reaches, and copies complete the same
 * future.
 */
#include <dravik/es/completionpromise.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using dravik::es::CompletionPromise;
using dravik::es::ConnectionError;
using dravik::es::HandlerError;
using dravik::es::HandlerPromise;

TEST(CompletionPromise, CallbackRunsBeforeTheFutureIsReady)
{
    std::future<long long> future;
    // Starting at true makes EXPECT_FALSE fail if the callback never runs; the zero-timeout wait
    // only probes readiness without blocking.
    bool readyDuringCallback = true;
    HandlerPromise<long long> promise(
        [&](long long value) {
            EXPECT_EQ(value, 42);
            readyDuringCallback = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        nullptr);
    future = promise.getFuture();
    promise.setResult(42);
    EXPECT_FALSE(readyDuringCallback);
    EXPECT_EQ(future.get(), 42);
}

TEST(CompletionPromise, ErrorCallbackRunsBeforeTheFutureFails)
{
    std::future<void> future;
    bool readyDuringCallback = true;
    int code = -1;
    HandlerPromise<> promise(nullptr, [&](HandlerError const& error) {
        code = error.code();
        readyDuringCallback = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    future = promise.getFuture();
    promise.setError(HandlerError(5, "Operation has been cancelled", nullptr));
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(readyDuringCallback);
    try {
        future.get();
        FAIL() << "no error";
    } catch (HandlerError const& error) {
        EXPECT_EQ(error.code(), 5);
        EXPECT_STREQ(error.what(), "Operation has been cancelled");
    }
}

TEST(CompletionPromise, EmptyCallbacksStillCompleteTheFuture)
{
    CompletionPromise<ConnectionError> ok(nullptr, nullptr);
    auto okFuture = ok.getFuture();
    // With no callbacks, setResult() alone makes the future ready, and in the failed case the
    // ConnectionError still comes out of get().
    ok.setResult();
    EXPECT_NO_THROW(okFuture.get());

    CompletionPromise<ConnectionError> failed(nullptr, nullptr);
    auto failedFuture = failed.getFuture();
    failed.setError(ConnectionError(8, "Connection refused", nullptr));
    EXPECT_THROW(failedFuture.get(), ConnectionError);
}

TEST(CompletionPromise, TwoValuesGoAsArgumentsAndAsTuple)
{
    std::vector<int> seen;
    long long seenNumber = 0;
    HandlerPromise<std::vector<int>, long long> promise(
        [&](std::vector<int> values, long long number) {
            seen = values;
            seenNumber = number;
        },
        nullptr);
    auto future = promise.getFuture();
    promise.setResult({1, 2, 3}, 7);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(seenNumber, 7);
    auto const result = future.get();
    EXPECT_EQ(std::get<0>(result), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(std::get<1>(result), 7);
}

TEST(CompletionPromise, ThrowingResultCallbackLeavesTheFutureForAnError)
{
    int errors = 0;
    HandlerPromise<int> promise([](int) { throw std::runtime_error("bad"); },
                                [&](HandlerError const& error) {
                                    ++errors;
                                    EXPECT_EQ(error.code(), 1);
                                });
    auto future = promise.getFuture();
    EXPECT_THROW(promise.setResult(3), std::runtime_error);
    // After the callback threw, the future is still pending, so the later setError can complete it
    // and runs the error callback exactly once.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    promise.setError(HandlerError(1, "System error", nullptr));
    EXPECT_EQ(errors, 1);
    EXPECT_THROW(future.get(), HandlerError);
}

TEST(CompletionPromise, ThrowingErrorCallbackStillFailsTheFuture)
{
    HandlerPromise<int> promise(nullptr, [](HandlerError const&) { throw std::runtime_error("callback"); });
    auto future = promise.getFuture();
    // setError rethrows the callback's exception, yet the future is already ready and holds the
    // HandlerError with code 6.
    EXPECT_THROW(promise.setError(HandlerError(6, "Operation has been aborted", nullptr)), std::runtime_error);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    try {
        future.get();
        FAIL() << "no error";
    } catch (HandlerError const& error) {
        EXPECT_EQ(error.code(), 6);
    }
}

TEST(CompletionPromise, ResetDetachesTheEarlierFuture)
{
    int calls = 0;
    CompletionPromise<ConnectionError> promise([&] { ++calls; }, nullptr);
    auto earlier = promise.getFuture();
    // reset replaces both callbacks and the shared state: calls ends at 10, not 11, because the
    // first callback never runs, and the earlier future gets broken_promise since its state is
    // abandoned.
    promise.reset([&] { calls += 10; }, nullptr);
    auto later = promise.getFuture();
    promise.setResult();
    EXPECT_EQ(calls, 10);
    EXPECT_NO_THROW(later.get());
    try {
        earlier.get();
        FAIL() << "no broken promise";
    } catch (std::future_error const& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

TEST(CompletionPromise, CopiesShareOneCompletion)
{
    int calls = 0;
    HandlerPromise<std::string> promise([&](std::string const& text) { calls += text == "x"; }, nullptr);
    auto future = promise.getFuture();
    // The copy shares state with promise, so completing the copy fulfils the future taken from the
    // original and runs its callback.
    HandlerPromise<std::string> copy = promise;
    copy.setResult("x");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(future.get(), "x");

    CompletionPromise<ConnectionError> a(nullptr, nullptr);
    CompletionPromise<ConnectionError> b([&] { ++calls; }, nullptr);
    auto bFuture = b.getFuture();
    // After swap, a holds b's callback and state, so a.setResult() raises calls from 1 to 2 and
    // completes bFuture.
    a.swap(b);
    a.setResult();
    EXPECT_EQ(calls, 2);
    EXPECT_NO_THROW(bFuture.get());
}

TEST(CompletionPromise, ReadyFuture)
{
    // The future comes back already ready, with no promise to set.
    auto future = dravik::es::makeReadyFuture<void>();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_NO_THROW(future.get());
}
