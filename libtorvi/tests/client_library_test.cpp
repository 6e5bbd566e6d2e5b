// The client as programs use it: through the shared library and its public headers alone,
// against the scripted peer with hand-made message bytes.

#include "core_support.h"
#include "es_peer.h"

#include <dravik/es/client.h>
#include <dravik/es/connection.h>
#include <dravik/es/context.h>
#include <dravik/es/eventquery.h>
#include <dravik/es/logger.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

using namespace dravik::es;

namespace {

constexpr int kSignIn = 201110;
constexpr int kEventQuery = 203160;
constexpr int kObjectsChanged = 202130;

// Drives a connection and a client against the scripted peer: a sign-in, two event requests and
// one pushed notification. Each step is answered from the server's script.
TEST(ClientLibrary, RequestsAndNotificationsThroughTheSharedLibrary)
{
    espeer::EsServer server;
    // answer ties an incoming message kind to a reply kind and its bytes.
    server.answer(kSignIn, kSignIn, {0x09, 2, 0, 0, 0, 0, 0, 0, 0});  // SignInResp{id 2}
    // An empty reply body; both event requests below rely on this one entry and expect an empty
    // list from it.
    server.answer(kEventQuery, kEventQuery, {});                          // no events

    coretest::Recorder recorder;
    Context context(Logger(LogLevel::Warning));
    {
        Connection connection(ConnectionSettings(), ConnectionCallbacks(), context);
        Client client(ClientCallbacks().onObjectsChanged([&] { recorder.add("objects changed"); }), connection);
        auto opened = connection.open("127.0.0.1", server.port(), nullptr, nullptr);
        // Every future is waited on with a bound, so a silent peer fails the test instead of
        // hanging it.
        ASSERT_EQ(opened.wait_for(coretest::kWait), std::future_status::ready);

        auto signedIn = client.signIn("a", "b", nullptr, nullptr);
        ASSERT_EQ(signedIn.wait_for(coretest::kWait), std::future_status::ready);
        EXPECT_EQ(signedIn.get(), 2);
        // method PLAIN (100), user "a", password "b"
        EXPECT_EQ(espeer::hex(server.requests().at(0).data), espeer::hex({0x08, 0x64, 0x12, 0x01, 'a', 0x1a, 0x01, 'b'}));

        auto recent = client.getEvents(60000, nullptr, nullptr);
        ASSERT_EQ(recent.wait_for(coretest::kWait), std::future_status::ready);
        EXPECT_TRUE(recent.get().empty());
        auto queried = client.getEvents(EventQuery("cls = 'door.open'"), 0, 10, nullptr, nullptr);
        ASSERT_EQ(queried.wait_for(coretest::kWait), std::future_status::ready);
        EXPECT_TRUE(queried.get().empty());

        // push sends a message the client did not ask for. waitFor then blocks for up to
        // coretest::kWait until the callback has recorded it.
        server.push(kObjectsChanged, {});
        EXPECT_TRUE(recorder.waitFor("objects changed"));
    }
}

} // namespace
