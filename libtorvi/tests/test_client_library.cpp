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

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dravik::es;

namespace {

constexpr int kSignIn = 201110;
constexpr int kEventQuery = 203160;
constexpr int kObjectsChanged = 202130;

TEST(ClientLibrary, RequestsAndNotificationsThroughTheSharedLibrary)
{
    fakes::EsServer server;
    server.answer(kSignIn, kSignIn, {0x09, 2, 0, 0, 0, 0, 0, 0, 0});  // SignInResp{id 2}
    // This one scripted reply serves both getEvents calls below, so each must come back empty.
    server.answer(kEventQuery, kEventQuery, {});                          // no events

    coretest::Recorder recorder;
    Context context(Logger(LogLevel::Warning));
    {
        Connection connection(ConnectionSettings(), ConnectionCallbacks(), context);
        Client client(ClientCallbacks().onObjectsChanged([&] { recorder.add("objects changed"); }), connection);
        auto opened = connection.open("127.0.0.1", server.port(), nullptr, nullptr);
        // Each step waits at most coretest::kWait under ASSERT, so a peer that never answers ends
        // the test instead of blocking it or calling get() on an unready future.
        ASSERT_EQ(opened.wait_for(coretest::kWait), std::future_status::ready);

        auto signedIn = client.signIn("a", "b", nullptr, nullptr);
        ASSERT_EQ(signedIn.wait_for(coretest::kWait), std::future_status::ready);
        EXPECT_EQ(signedIn.get(), 2);
        // method PLAIN (100), user "a", password "b"
        EXPECT_EQ(fakes::hex(server.requests().at(0).data), fakes::hex({0x08, 0x64, 0x12, 0x01, 'a', 0x1a, 0x01, 'b'}));

        auto recent = client.getEvents(60000, nullptr, nullptr);
        ASSERT_EQ(recent.wait_for(coretest::kWait), std::future_status::ready);
        EXPECT_TRUE(recent.get().empty());
        auto queried = client.getEvents(EventQuery("cls = 'door.open'"), 0, 10, nullptr, nullptr);
        ASSERT_EQ(queried.wait_for(coretest::kWait), std::future_status::ready);
        EXPECT_TRUE(queried.get().empty());

        // A push that answers no request; it reaches the test only through the onObjectsChanged
        // callback given to Client, which adds the text the recorder waits for.
        server.push(kObjectsChanged, {});
        EXPECT_TRUE(recorder.waitFor("objects changed"));
    }
}

// A request larger than the messages the server takes (its HELLO's limit) fails on its own with a
// clear error, before anything is sent; the connection stays usable.
TEST(ClientLibrary, RequestTooLargeForTheServersMessagesFailsAlone)
{
    // The peer announces this limit in its HELLO; 64 bytes lies between the 8-byte sign-in of
    // "a"/"b" and the 106-byte one below, so only the larger is refused.
    fakes::Hello hello;
    hello.maxRecvMsgSize = 64;
    fakes::EsServer server(hello);
    server.answer(kSignIn, kSignIn, {0x09, 2, 0, 0, 0, 0, 0, 0, 0});  // SignInResp{id 2}

    Context context(Logger(LogLevel::Warning));
    Connection connection(ConnectionSettings(), ConnectionCallbacks(), context);
    Client client(ClientCallbacks(), connection);
    auto opened = connection.open("127.0.0.1", server.port(), nullptr, nullptr);
    ASSERT_EQ(opened.wait_for(coretest::kWait), std::future_status::ready);

    // method, user of 100 characters, password: 106 bytes
    auto tooLarge = client.signIn(std::string(100, 'u'), "b", nullptr, nullptr);
    ASSERT_EQ(tooLarge.wait_for(coretest::kWait), std::future_status::ready);
    try {
        tooLarge.get();
        ADD_FAILURE() << "the request did not fail";
    } catch (HandlerError const& error) {
        // The local refusal arrives as a HandlerError through the same future a server reply would
        // complete.
        EXPECT_EQ(error.code(), 7);
        EXPECT_STREQ(error.what(), "Request has been rejected by the server");
    }
    auto fits = client.signIn("a", "b", nullptr, nullptr);
    ASSERT_EQ(fits.wait_for(coretest::kWait), std::future_status::ready);
    EXPECT_EQ(fits.get(), 2);
    // A single recorded request shows the oversized sign-in never reached the peer; its 8 bytes
    // match the encoding checked in the first test.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].data.size(), 8u);
    EXPECT_EQ(connection.state(), Connection::State::Open);
}

#ifdef FAKE_ES_PROGRAM
// The fake-event-server program, as program tests and people use it: started on the sample site,
// driven through its input, read from its output.
class FakeServerProgram {
public:
    // Starts the program with one pipe feeding its standard input and another carrying its
    // standard output back. The child moves its pipe ends onto descriptors 0 and 1 and closes all
    // four originals; if execl fails it leaves with status 127 through _exit. The parent closes
    // the ends it does not use, so read on output_ sees end-of-file once the child exits.
    FakeServerProgram()
    {
        int input[2];
        int output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::close(input[0]);
            ::close(input[1]);
            ::close(output[0]);
            ::close(output[1]);
            ::execl(FAKE_ES_PROGRAM, FAKE_ES_PROGRAM, "--site", FAKE_ES_SAMPLE_SITE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }

    // Closing input_ first gives the child end-of-file on its input; SIGTERM then stops it, and
    // waitpid reaps it before output_ is closed.
    ~FakeServerProgram()
    {
        ::close(input_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(output_);
    }

    // A failed or short write fails the test through ASSERT_EQ; with SIGPIPE ignored, an exited
    // child makes write return -1 instead of killing the test process.
    void command(std::string const& line)
    {
        std::string const text = line + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next line of output; empty when none comes in time.
    std::string readLine()
    {
        // The deadline is fixed once, so several partial reads together still wait at most
        // coretest::kWait.
        auto const deadline = std::chrono::steady_clock::now() + coretest::kWait;
        for (;;) {
            // A line already buffered is returned without polling: with "ab\ncd" buffered the call
            // returns "ab" and keeps "cd" for the next call.
            auto const end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // Truncation to milliseconds turns under 1 ms left into 0, and the call gives up
            // rather than poll with a zero timeout.
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return std::string();
            char chunk[256];
            ssize_t const n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0)
                return std::string();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Reads lines until one starts with the text; false when none does in time.
    bool waitLine(std::string const& start)
    {
        // An empty result ends the loop, whether from a timeout, end-of-file or an empty output
        // line; each readLine gets its own kWait, so the total wait can exceed it.
        for (std::string line = readLine(); !line.empty(); line = readLine())
            if (line.compare(0, start.size(), start) == 0)
                return true;
        return false;
    }

private:
    // buffer_ keeps bytes read past the last returned line for the next readLine.
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

TEST(ClientLibrary, FakeServerProgramServesTheSampleSiteAndTakesCommands)
{
    ::signal(SIGPIPE, SIG_IGN);
    FakeServerProgram program;  // before any thread of this process starts
    std::string const first = program.readLine();
    std::string const prefix = "listening on 127.0.0.1:";
    ASSERT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
    int const port = std::stoi(first.substr(prefix.size()));

    coretest::Recorder recorder;
    Context context(Logger(LogLevel::Warning));
    Connection connection(ConnectionSettings(), ConnectionCallbacks(), context);
    // The recorded text joins the id with the value's toString, so the command "sensor 20 bool
    // true" below is expected as "sensor 20 true".
    Client client(ClientCallbacks().onSensorChanged([&](long long id, ValuePtr value) {
        recorder.add("sensor " + std::to_string(id) + " " + value->toString());
    }),
                  connection);
    auto opened = connection.open("127.0.0.1", port, nullptr, nullptr);
    ASSERT_EQ(opened.wait_for(coretest::kWait), std::future_status::ready);
    auto signedIn = client.signIn("operator", "operator-secret", nullptr, nullptr);
    ASSERT_EQ(signedIn.wait_for(coretest::kWait), std::future_status::ready);
    EXPECT_EQ(signedIn.get(), 2);

    program.command("sensor 20 bool true");
    EXPECT_TRUE(recorder.waitFor("sensor 20 true"));

    // A command's mistake is named and the program goes on; "values" marks that the commands
    // before it have been taken.
    program.command("fail nothing error");
    EXPECT_TRUE(program.waitLine("error: unknown message type \"nothing\""));
    program.command("fail USER_OBJ_GET error Database is down");
    program.command("values");
    // Waiting for a line of the values listing ensures the fail command before it was processed,
    // so getObject below meets the scripted failure.
    EXPECT_TRUE(program.waitLine("30 bool true"));
    auto object = client.getObject(20, nullptr, nullptr);
    ASSERT_EQ(object.wait_for(coretest::kWait), std::future_status::ready);
    try {
        object.get();
        ADD_FAILURE() << "no error reply";
    } catch (HandlerError const& error) {
        // The failure scripted for USER_OBJ_GET arrives as a HandlerError whose message is the
        // text given after "error" in the command.
        EXPECT_EQ(error.code(), 0);
        EXPECT_STREQ(error.what(), "Database is down");
    }
    // Replacing the connection with a default-constructed one drops the link to the program while
    // client and program still exist.
    connection = Connection();
}
#endif

} // namespace
