// Requests, failures and pushes routed through a real connection to the scripted server.

#include "handlerimpl.h"

#include "core_support.h"
#include "es_peer.h"

#include <dravik/es/completionpromise.h>
#include <dravik/es/connection.h>
#include <dravik/es/context.h>
#include <dravik/es/error.h>

#include "userapi/object.pb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace dravik::es;
using namespace coretest;
namespace userapi = dravik::proto::userapi;

namespace {

// Builds a string from exactly size() bytes of the payload; an empty message gives an empty string
// without reading data().
std::string text(Message const& message)
{
    return message.isEmpty() ? std::string() : std::string(message.data(), static_cast<std::size_t>(message.size()));
}

// Copies the characters into the fake server's byte container, for canned replies and pushes.
fakes::Bytes bytes(std::string const& s)
{
    return fakes::Bytes(s.begin(), s.end());
}

// A task that completes a promise with the payload text of the response, or with the error:
// the road every request takes.
class TextTask : public HandlerTaskBase {
public:
    // The base class keeps the handler; exec calls shared_from_this, so the task must already be
    // owned by a shared_ptr, as every test here makes it with make_shared.
    TextTask(std::shared_ptr<HandlerImpl> handler, HandlerPromise<std::string> promise)
        : HandlerTaskBase(std::move(handler))
        , promise_(std::move(promise))
    {
    }

    // Sends the request; a failure before sending completes the promise on this thread.
    std::future<std::string> exec(int type, std::string const& payload)
    {
        // The future is taken before sending, so it is in hand whether the promise is completed
        // here by a catch or later by a callback.
        std::future<std::string> future = promise_.getFuture();
        try {
            // The message is sized to the payload; for an empty payload the memcpy is skipped, so
            // nothing is written into a zero-size message.
            Message message = handler()->createMessage(static_cast<int>(payload.size()));
            if (!payload.empty())
                std::memcpy(message.data(), payload.data(), payload.size());
            // The task itself is the response target, and the handler holds it until the request
            // ends; the returned id lets tests check that concurrent requests get distinct ids.
            id = handler()->sendRequest(type, message, shared_from_this());
        } catch (HandlerError const& error) {
            promise_.setError(error);
        } catch (ConnectionError const& error) {
            // A ConnectionError is turned into HandlerError code 10 "Connection error", with the
            // original kept as the nested exception.
            promise_.setError(HandlerError(10, "Connection error", std::make_exception_ptr(error)));
        }
        return future;
    }

    // A reply of type 10 is a rejection: error code 0 whose message is the payload text. Otherwise
    // the result is "<payload>/<result>", so payload "a" with result 7 gives "a/7".
    void processResponse(long long, int type, int result, Message const& message) override
    {
        if (type == 10)
            promise_.setError(HandlerError(0, text(message), nullptr));
        else
            promise_.setResult(text(message) + "/" + std::to_string(result));
    }

    // Timeouts and aborts from the handler reach the promise unchanged.
    void processError(long long, HandlerError const& error) override { promise_.setError(error); }

    // Stays 0 when sending threw before sendRequest returned.
    long long id = 0;

private:
    HandlerPromise<std::string> promise_;
};

class DispatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A 400 ms request timeout makes unanswered requests fail well within kWait.
        connection = Connection(ConnectionSettings().setRequestTimeout(400).setControlTimeout(2000), ConnectionCallbacks(),
                                context);
        auto opened = connection.open("127.0.0.1", server.port(), nullptr, nullptr);
        ASSERT_EQ(opened.wait_for(kWait), std::future_status::ready);
        // get() rethrows if opening failed, so no test runs on an unopened connection.
        opened.get();
        handler = std::make_shared<HandlerImpl>(connection.impl());
    }

    // The server answers every request with its own payload, except those of one type.
    void answerAllBut(int silentType)
    {
        // Returning false leaves the request unanswered, so requests of silentType end only by
        // timeout or abort; all others are echoed back with result 0.
        server.setHandler([silentType](fakes::EsServer::Request const& request, fakes::EsServer::Reply& reply) {
            if (request.msgType == silentType)
                return false;
            reply = {request.msgType, 0, request.data};
            return true;
        });
    }

    // Starts a request whose callbacks are recorded as "result <text>" or "error <code> <text>".
    std::future<std::string> request(int type, std::string const& payload, Recorder& recorder,
                                     std::shared_ptr<TextTask>* keep = nullptr)
    {
        // Shared by both callbacks, which check that the future is not yet ready while they run.
        std::shared_ptr<std::future<std::string>> future = std::make_shared<std::future<std::string>>();
        HandlerPromise<std::string> promise(
            [&recorder, future](std::string value) {
                recorder.add("result " + value);
                // The future is completed only after the callback.
                if (future->valid() && future->wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                    recorder.add("future ready too early");
            },
            [&recorder, future](HandlerError const& error) {
                // Recorded as, for example, "error 2 Operation has timed out".
                recorder.add("error " + std::to_string(error.code()) + " " + error.what());
                if (future->valid() && future->wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                    recorder.add("future ready too early");
            });
        // keep lets a test read the id and use_count; without it the handler and connection hold
        // the only references after exec.
        auto task = std::make_shared<TextTask>(handler, promise);
        if (keep)
            *keep = task;
        return task->exec(type, payload);
    }

    fakes::EsServer server;
    Context context{Logger(LogFunction(), LogLevel::Error)};
    Connection connection;
    std::shared_ptr<HandlerImpl> handler;
    // Taken when the fixture is built on the test thread, so tests can tell which thread ran a
    // callback.
    std::thread::id const testThread = std::this_thread::get_id();
};

} // namespace

TEST_F(DispatchTest, ResponsesReachTheirTasksById)
{
    // The server answers each request with its own payload.
    server.setHandler([](fakes::EsServer::Request const& request, fakes::EsServer::Reply& reply) {
        std::string const payload(request.data.begin(), request.data.end());
        // Only payload "a" gets result 7, so a response delivered to the wrong task would show as
        // "b/7" or "a/0".
        reply = {request.msgType, payload == "a" ? 7 : 0, request.data};
        return true;
    });
    Recorder recorder;
    std::shared_ptr<TextTask> first, second;
    auto a = request(201110, "a", recorder, &first);
    auto b = request(201110, "b", recorder, &second);
    EXPECT_NE(first->id, second->id);
    ASSERT_EQ(a.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(b.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(a.get(), "a/7");
    EXPECT_EQ(b.get(), "b/0");
    EXPECT_EQ(recorder.count("future ready too early"), 0);
    // Response callbacks run on the I/O thread, not on the thread that sent the request.
    EXPECT_NE(recorder.threadOf("result a/7"), testThread);
    // The answered tasks are released by the handler and the connection.
    for (int i = 0; i < 400 && (first.use_count() > 1 || second.use_count() > 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The poll allows up to 400 × 5 ms = 2 s for both references to be dropped after the answer.
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 1);
}

TEST_F(DispatchTest, ErrorReplyTimeoutAndLoss)
{
    // Type 203150 is never answered.
    server.answer(202110, 10, bytes("no such thing"));
    Recorder recorder;
    auto rejected = request(202110, "x", recorder);
    auto timedOut = request(203150, "y", recorder);
    ASSERT_EQ(rejected.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(timedOut.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(recorder.waitFor("error 0 no such thing"));
    // The unanswered request fails with code 2 once the 400 ms request timeout passes.
    EXPECT_TRUE(recorder.waitFor("error 2 Operation has timed out"));
    EXPECT_THROW(timedOut.get(), HandlerError);

    // A request still waiting when the connection ends is aborted.
    auto lost = request(203150, "z", recorder);
    // Waiting until the server has seen all three requests makes sure the third is in flight when
    // the connection is aborted.
    ASSERT_TRUE(server.waitRequests(3));
    connection.abort(nullptr).wait_for(kWait);
    ASSERT_EQ(lost.wait_for(kWait), std::future_status::ready);
    // Aborting fails the pending request with code 6.
    EXPECT_TRUE(recorder.waitFor("error 6 Operation has been aborted"));
    EXPECT_EQ(recorder.count("future ready too early"), 0);
}

TEST_F(DispatchTest, FailureBeforeSendingIsReportedOnTheCallingThread)
{
    // After close, sending throws ConnectionError, so the promise completes inside exec and the
    // future is ready at once (wait_for zero).
    connection.close(nullptr).wait_for(kWait);
    Recorder recorder;
    auto refused = request(201110, "x", recorder);
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"error 10 Connection error"}));
    EXPECT_EQ(recorder.threadOf("error 10 Connection error"), testThread);

    // With an empty Connection, sending throws HandlerError code 4, which exec passes through
    // unchanged.
    connection = Connection();
    Recorder gone;
    auto noConnection = request(201110, "x", gone);
    EXPECT_EQ(gone.names(), (std::vector<std::string>{"error 4 Connection is not initialized"}));
    EXPECT_THROW(noConnection.get(), HandlerError);
}

TEST_F(DispatchTest, RequestFromInsideAResultCallback)
{
    // Echo mode answers both the outer and the inner request.
    server.setEcho(true);
    Recorder recorder;
    std::shared_ptr<TextTask> outer;
    std::future<std::string> inner;
    HandlerPromise<std::string> promise(
        [&](std::string) {
            // On the I/O thread, with the connection's locks held: must not block.
            inner = request(201120, "inner", recorder);
            // Reached only if starting the inner request did not block on the I/O thread.
            recorder.add("outer done");
        },
        nullptr);
    outer = std::make_shared<TextTask>(handler, promise);
    auto outerFuture = outer->exec(201110, "outer");
    ASSERT_TRUE(recorder.waitFor("outer done"));
    ASSERT_TRUE(recorder.waitFor("result inner/0"));
    for (int i = 0; i < 400 && outer.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The outer task is still released after spawning a request from its own callback.
    EXPECT_EQ(outer.use_count(), 1);
}

TEST_F(DispatchTest, ThrowingCallbacksStillReleaseTheRequest)
{
    // Type 203150 goes unanswered, so the first task ends by timeout, through its error callback.
    answerAllBut(203150);
    Recorder recorder;
    auto throwingTask = [&](bool result) {
        HandlerPromise<std::string> promise(
            [&, result](std::string) {
                recorder.add("result");
                if (result)
                    throw std::runtime_error("result callback");
            },
            [&](HandlerError const&) {
                recorder.add("error");
                throw std::runtime_error("error callback");
            });
        return std::make_shared<TextTask>(handler, promise);
    };
    // An error callback that throws on the I/O thread.
    auto failing = throwingTask(false);
    auto failed = failing->exec(203150, "timeout");
    ASSERT_EQ(failed.wait_for(kWait), std::future_status::ready);
    // Though the error callback threw, the future still carries the HandlerError.
    EXPECT_THROW(failed.get(), HandlerError);

    // A result callback that throws: the task's exception leaves the handler.
    auto answering = throwingTask(true);
    auto answered = answering->exec(201110, "x");
    ASSERT_TRUE(recorder.waitFor("result"));
    for (int i = 0; i < 400 && (failing.use_count() > 1 || answering.use_count() > 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Neither throwing callback leaves its task held by the handler or the connection.
    EXPECT_EQ(failing.use_count(), 1);
    EXPECT_EQ(answering.use_count(), 1);
}

TEST_F(DispatchTest, PushesReachEveryHandlerOfTheirType)
{
    Recorder recorder;
    auto makeClient = [&](std::string const& name, bool throws) {
        // Each client is its own HandlerImpl on the shared connection; pushes reach it only after
        // registerHandler.
        auto client = std::make_shared<HandlerImpl>(connection.impl());
        client->setHandler<userapi::ObjChgMsg>(202130, [&recorder, name, throws](userapi::ObjChgMsg const& msg) {
            // Records how many ids the decoded change carries, e.g. "one objects 1" for the single
            // id added below.
            recorder.add(name + " objects " + std::to_string(msg.id_size()));
            if (throws)
                throw std::runtime_error("push callback");
        });
        client->registerHandler();
        return client;
    };
    // Both throw, showing that one handler's exception does not stop delivery to the next.
    auto one = makeClient("one", true);
    auto two = makeClient("two", true);
    auto other = std::make_shared<HandlerImpl>(connection.impl());
    other->setHandler<userapi::ObjChgMsg>(204120, [&](userapi::ObjChgMsg const&) { recorder.add("values"); });
    other->registerHandler();

    userapi::ObjChgMsg change;
    change.add_id(5);
    std::string const payload = change.SerializeAsString();
    // Both handlers of the type get it, although each of them throws.
    server.push(202130, bytes(payload));
    ASSERT_TRUE(recorder.waitFor("one objects 1"));
    ASSERT_TRUE(recorder.waitFor("two objects 1"));
    EXPECT_NE(recorder.threadOf("one objects 1"), testThread);
    // A type nobody handles is dropped; the next push of a handled type still arrives.
    server.push(203140, bytes(payload));
    // The empty push to type 204120 comes after the unhandled 203140 push, so its arrival shows
    // the unhandled one was dropped without stalling dispatch.
    server.push(204120, fakes::Bytes());
    ASSERT_TRUE(recorder.waitFor("values"));
    // The earlier 202130 push was delivered to "one" exactly once.
    EXPECT_EQ(recorder.count("one objects 1"), 1);

    // Unregistered handlers get nothing more.
    one->unregisterHandler();
    // An empty payload decodes to zero ids, so "two" records "two objects 0" and an unregistered
    // "one" would have recorded "one objects 0".
    server.push(202130, fakes::Bytes());
    ASSERT_TRUE(recorder.waitFor("two objects 0"));
    EXPECT_EQ(recorder.count("one objects 0"), 0);
}

TEST_F(DispatchTest, LastConnectionHandleReleasedInsideAResponse)
{
    // The connection's last handle goes inside a result callback on the I/O thread, while
    // another request still waits: nothing blocks, and the waiting request ends.
    answerAllBut(203150);
    Recorder recorder;
    auto waiting = request(203150, "never", recorder);
    // The waiting request must be in flight before the connection's last handle goes.
    ASSERT_TRUE(server.waitRequests(1));
    auto holder = std::make_shared<Connection>(connection);
    // The weak pointer observes the connection implementation without keeping it alive.
    std::weak_ptr<ConnectionImpl> watch = holder->impl();
    HandlerPromise<std::string> promise(
        [&, holder](std::string) mutable {
            // Drops the callback's copy of holder, the last Connection handle left, on the I/O
            // thread.
            holder.reset();
            recorder.add("released");
        },
        nullptr);
    // From here the callback holds the only handle.
    holder.reset();
    // After this, the shared_ptr captured in the callback holds the only Connection handle.
    connection = Connection();
    auto releasing = std::make_shared<TextTask>(handler, promise);
    auto released = releasing->exec(201110, "x");
    ASSERT_TRUE(recorder.waitFor("released"));
    ASSERT_EQ(waiting.wait_for(kWait), std::future_status::ready);
    // Releasing the last handle aborts the still-waiting request with code 6.
    EXPECT_TRUE(recorder.waitFor("error 6 Operation has been aborted"));
    for (int i = 0; i < 400 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The implementation is destroyed once the callback has dropped its handle.
    EXPECT_TRUE(watch.expired());
}
