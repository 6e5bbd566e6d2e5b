/*
 * Runs HandlerImpl against a context and a connection that is never opened. It covers the
 * process-wide message id counter, requests the transport refuses, calls made after the connection
 * or context is dropped, message creation, dispatch of pushed messages by type, and registration
 * with the connection. The fixture's Context and Connection are replaced by default-constructed
 * ones to drop them mid-test. Ownership is read from shared_ptr use counts: a task holds its
 * handler, the connection's registry holds a registered handler, and a refused request must leave
 * neither referenced elsewhere.
 */
#include "handlerimpl.h"

#include "core_support.h"

#include <dravik/es/connection.h>
#include <dravik/es/context.h>
#include <dravik/es/error.h>
#include <dravik/es/handler.h>

#include "userapi/object.pb.h"
#include "userapi/sensor.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace dravik::es;
namespace userapi = dravik::proto::userapi;

namespace {

// A task whose callbacks ignore everything; it only fills the task argument of sendRequest.
class NullTask : public HandlerTaskBase {
public:
    using HandlerTaskBase::HandlerTaskBase;
    void processResponse(long long, int, int, Message const&) override {}
    void processError(long long, HandlerError const&) override {}
};

class HandlerTest : public testing::Test {
protected:
    // context is declared before connection, and members are built in declaration order, so the
    // connection is made from an already constructed context.
    Context context{Logger(LogFunction(), LogLevel::Error)};
    Connection connection{context};
};

} // namespace

TEST_F(HandlerTest, MessageIdsComeFromOneProcessWideCounter)
{
    auto one = std::make_shared<HandlerImpl>(connection.impl());
    auto two = std::make_shared<HandlerImpl>(connection.impl());
    // Reading the counter consumes an id too. If first is N, the post takes N + 1, the refused
    // request takes N + 2, and the next read gives N + 3.
    long long const first = HandlerImpl::nextMessageId();
    // Requests and posts of any handler draw from the same sequence, even when they fail.
    EXPECT_THROW(one->postMessage(100, Message()), ConnectionError);
    EXPECT_THROW(two->sendRequest(100, Message(), std::make_shared<NullTask>(two)), ConnectionError);
    EXPECT_EQ(HandlerImpl::nextMessageId(), first + 3);

    // Concurrent callers get distinct ids.
    std::vector<std::vector<long long>> ids(4);
    std::vector<std::thread> threads;
    // Four threads draw 1000 ids each, so a set of 4000 means no id was handed out twice.
    for (auto& list : ids)
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i)
                list.push_back(HandlerImpl::nextMessageId());
        });
    for (auto& t : threads)
        t.join();
    std::set<long long> all;
    for (auto const& list : ids)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 4000u);
}

TEST_F(HandlerTest, RefusedRequestLeavesNoTaskBehind)
{
    auto handler = std::make_shared<HandlerImpl>(connection.impl());
    auto task = std::make_shared<NullTask>(handler);
    // The connection is not open: the transport refuses the request.
    try {
        handler->sendRequest(201110, Message(), task);
        FAIL() << "no error";
    } catch (ConnectionError const& error) {
        EXPECT_EQ(error.code(), 4);
        EXPECT_STREQ(error.what(), "Unable to send request message");
    }
    // Neither the handler's task table nor the connection's registry keeps anything.
    EXPECT_EQ(task.use_count(), 1);
    EXPECT_EQ(handler.use_count(), 2); // this test and the task
}

TEST_F(HandlerTest, GoneConnection)
{
    auto handler = std::make_shared<HandlerImpl>(connection.impl());
    handler->setHandler<userapi::ObjChgMsg>(202130, nullptr);
    auto task = std::make_shared<NullTask>(handler);
    // Replacing the fixture's connection with a default one leaves the handler without a live
    // connection. The calls below then fail with HandlerError code 4.
    connection = Connection();

    auto expectNotInitialized = [](auto&& call) {
        try {
            call();
            FAIL() << "no error";
        } catch (HandlerError const& error) {
            EXPECT_EQ(error.code(), 4);
            EXPECT_STREQ(error.what(), "Connection is not initialized");
        }
    };
    expectNotInitialized([&] { handler->sendRequest(201110, Message(), task); });
    expectNotInitialized([&] { handler->postMessage(201110, Message()); });
    expectNotInitialized([&] { handler->createMessage(8); });
    expectNotInitialized([&] { handler->registerHandler(); });
    // Handler::connection() reports the same error, whether or not an implementation stands behind
    // the Handler.
    expectNotInitialized([&] { Handler(handler).connection(); });
    expectNotInitialized([&] { Handler().connection(); });
    EXPECT_EQ(task.use_count(), 1);
    // Unregistering without a connection is tolerated.
    EXPECT_NO_THROW(handler->unregisterHandler());
}

TEST_F(HandlerTest, GoneContext)
{
    Context other(Logger(LogFunction(), LogLevel::Error));
    Connection orphan(other);
    auto stray = std::make_shared<HandlerImpl>(orphan.impl());
    // Dropping the context makes the connection's calls fail with ConnectionError rather than
    // HandlerError.
    other = Context();
    try {
        stray->createMessage(8);
        FAIL() << "no error";
    } catch (ConnectionError const& error) {
        EXPECT_EQ(error.code(), 4);
        EXPECT_STREQ(error.what(), "Context is not initialized");
    }
    EXPECT_THROW(orphan.context(), ConnectionError);
}

TEST_F(HandlerTest, CreatesMessagesOfExactSize)
{
    auto handler = std::make_shared<HandlerImpl>(connection.impl());
    EXPECT_EQ(handler->createMessage(12).size(), 12);
    // A size of 0 yields an empty message.
    EXPECT_TRUE(handler->createMessage(0).isEmpty());
}

TEST_F(HandlerTest, PushesReachTheHandlerOfTheirType)
{
    auto handler = std::make_shared<HandlerImpl>(connection.impl());
    std::vector<std::string> seen;
    handler->setHandler<userapi::ObjChgMsg>(202130, [&](userapi::ObjChgMsg const& msg) {
        seen.push_back("first " + std::to_string(msg.id_size()));
    });
    // A second handler for the same type replaces the first, so first never appears in seen.
    handler->setHandler<userapi::ObjChgMsg>(202130, [&](userapi::ObjChgMsg const& msg) {
        seen.push_back("objects " + std::to_string(msg.id_size()));
    });
    handler->setHandler<userapi::SensValChgMsg>(204120, [&](userapi::SensValChgMsg const& msg) {
        seen.push_back("values " + std::to_string(msg.val_size()));
    });
    // The list is sorted before comparing, so its order does not matter.
    auto types = handler->messageTypes();
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<int>{202130, 204120}));

    // An empty payload gives the default message.
    handler->processMessage(202130, Message());
    // A payload with two ids.
    userapi::ObjChgMsg change;
    change.add_id(1);
    change.add_id(2);
    std::string const bytes = change.SerializeAsString();
    // The payload is copied into a context message of exactly the serialized size.
    Message message = context.impl()->createMessage(static_cast<int>(bytes.size()));
    std::memcpy(message.data(), bytes.data(), bytes.size());
    handler->processMessage(202130, message);
    // A type without handler is ignored.
    handler->processMessage(203140, message);
    EXPECT_EQ(seen, (std::vector<std::string>{"objects 0", "objects 2"}));

    // A payload that does not parse.
    Message garbage = context.impl()->createMessage(3);
    std::memcpy(garbage.data(), "\xff\xff\xff", 3);
    try {
        // A parse failure throws HandlerError code 1 and calls no handler, which the unchanged
        // size of seen confirms.
        handler->processMessage(204120, garbage);
        FAIL() << "no error";
    } catch (HandlerError const& error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "Unable to parse protocol message");
    }
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(HandlerTest, RegistrationNeedsPushHandlers)
{
    auto plain = std::make_shared<HandlerImpl>(std::shared_ptr<ConnectionImpl>());
    // Without push handlers nothing is registered and the missing connection is not noticed.
    EXPECT_NO_THROW(plain->registerHandler());
    EXPECT_NO_THROW(plain->unregisterHandler());

    auto pushed = std::make_shared<HandlerImpl>(connection.impl());
    pushed->setHandler<userapi::ObjChgMsg>(202130, nullptr);
    pushed->registerHandler();
    // Registering twice keeps a single reference in the registry, so the count stays at 2.
    pushed->registerHandler();
    // The registry holds the handler until it is unregistered or the connection goes.
    EXPECT_EQ(pushed.use_count(), 2);
    pushed->unregisterHandler();
    EXPECT_EQ(pushed.use_count(), 1);
    pushed->registerHandler();
    std::weak_ptr<HandlerImpl> watch = pushed;
    pushed.reset();
    EXPECT_FALSE(watch.expired());
    // Replacing the connection releases the registry's last reference to the handler, so the weak
    // pointer expires.
    connection = Connection();
    EXPECT_TRUE(watch.expired());
}
