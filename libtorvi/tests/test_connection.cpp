/*
 * Exercises the client connection against local fake servers: settings defaults, handles without
 * an implementation, failed and cancelled opening attempts, a normal open and close, ends caused
 * by the server, callbacks that throw, and releasing the last handle on the I/O thread. Each
 * TEST_F gets a Context whose logger feeds shared log lines, and a Recorder whose callbacks note
 * each event's name and the thread it arrived on. Tests wait for a named event, then compare the
 * whole sequence, where a state change is named "state New<-Old". Several tests block the
 * context's I/O thread inside a callback with promises to pin down one moment in a connection's
 * life.
 */
#include "core_support.h"
#include "es_peer.h"

#include <dravik/es/connection.h>
#include <dravik/es/context.h>
#include <dravik/es/error.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace dravik::es;
using namespace coretest;

namespace {

// Runs call and checks that it throws a ConnectionError with exactly this code and what() text; a
// call that returns normally is recorded as a failure, while an exception of any other type
// escapes and fails the test.
template <typename F>
void expectConnectionError(F&& call, int code, char const* text)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (ConnectionError const& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_STREQ(error.what(), text);
    }
}

// The log, context and recorder are members, so each test gets fresh ones; log is declared before
// context, so it exists before the context's logger writes to it.
class ConnectionTest : public testing::Test {
protected:
    // Short timeouts so that attempts against a silent listener or a refused port end within
    // seconds rather than after the defaults checked in DefaultsAndSetters.
    ConnectionSettings shortTimeouts()
    {
        return ConnectionSettings().setControlTimeout(500).setConnectTimeout(5000).setRequestTimeout(2000);
    }

    std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
    Context context{loggerOf(log)};
    Recorder recorder;
    // Id of the thread running the test body, compared with the thread each recorded event arrived
    // on.
    std::thread::id const testThread = std::this_thread::get_id();
};

} // namespace

// Checks every default, then that each setter returns the settings so calls chain, and that each
// getter returns exactly what its setter stored.
TEST(ConnectionSettings, DefaultsAndSetters)
{
    ConnectionSettings settings;
    EXPECT_EQ(settings.connectTimeout(), 0);
    EXPECT_EQ(settings.lingerTimeout(), -1);
    EXPECT_EQ(settings.requestTimeout(), 30000);
    EXPECT_EQ(settings.pingInterval(), 30000);
    EXPECT_EQ(settings.sendChannelCount(), 4);
    EXPECT_EQ(settings.receiveChannelCount(), 4);
    EXPECT_EQ(settings.maxReceiveMessageSize(), 0);
    EXPECT_EQ(settings.frameSize(), 16384);
    EXPECT_EQ(settings.frameTimeout(), 45000);
    EXPECT_EQ(settings.controlTimeout(), 20000);

    settings.setConnectTimeout(1).setLingerTimeout(2).setRequestTimeout(3).setPingInterval(4)
        .setSendChannelCount(5).setReceiveChannelCount(6).setMaxReceiveMessageSize(7).setFrameSize(8)
        .setFrameTimeout(9).setControlTimeout(10);
    EXPECT_EQ(settings.connectTimeout(), 1);
    EXPECT_EQ(settings.lingerTimeout(), 2);
    EXPECT_EQ(settings.requestTimeout(), 3);
    EXPECT_EQ(settings.pingInterval(), 4);
    EXPECT_EQ(settings.sendChannelCount(), 5);
    EXPECT_EQ(settings.receiveChannelCount(), 6);
    EXPECT_EQ(settings.maxReceiveMessageSize(), 7);
    EXPECT_EQ(settings.frameSize(), 8);
    EXPECT_EQ(settings.frameTimeout(), 9);
    EXPECT_EQ(settings.controlTimeout(), 10);
}

// A default-built Connection has no implementation: each member tried here throws code 4 with the
// same text, and building a connection from an empty Context throws before any connection exists.
TEST_F(ConnectionTest, EmptyHandlesRaiseClearErrors)
{
    Connection empty;
    EXPECT_FALSE(empty.isValid());
    char const* const text = "Connection is not initialized";
    expectConnectionError([&] { empty.open("127.0.0.1", 1, nullptr, nullptr); }, 4, text);
    expectConnectionError([&] { empty.close(nullptr); }, 4, text);
    expectConnectionError([&] { empty.abort(nullptr); }, 4, text);
    expectConnectionError([&] { empty.state(); }, 4, text);
    expectConnectionError([&] { empty.settings(); }, 4, text);
    expectConnectionError([&] { empty.context(); }, 4, text);
    expectConnectionError([] { Connection connection{Context()}; }, 4, "Context is not initialized");
}

TEST_F(ConnectionTest, NewConnection)
{
    // A value the transport refuses (request timeout 0) is passed on without a word.
    Connection connection(ConnectionSettings().setRequestTimeout(0), recorder.callbacks(), context);
    // A fresh connection starts Closed, keeps its settings as given and shares the context's
    // implementation rather than holding its own.
    EXPECT_EQ(connection.state(), Connection::State::Closed);
    EXPECT_EQ(connection.settings().requestTimeout(), 0);
    EXPECT_EQ(connection.context().impl(), context.impl());

    // Closing or aborting a closed connection is done at once, without callback.
    bool called = false;
    auto closed = connection.close([&] { called = true; });
    auto aborted = connection.abort([&] { called = true; });
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(aborted.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(called);
    EXPECT_TRUE(recorder.names().empty());
}

// Two attempts that fail before any handshake: a refused loopback port and a host name that does
// not resolve. Each round uses its own Recorder, which shadows the fixture's, so the rounds' event
// lists do not mix.
TEST_F(ConnectionTest, FailedAttempts)
{
    struct Case {
        std::string host;
        int port;
        int code;
        std::string text;
    };
    Case const cases[] = {
        {"127.0.0.1", unusedPort(), 8, "Connection refused"},
        {unresolvableHost(), 45001, 7, "Host address not found"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Recorder recorder;
        Connection connection(shortTimeouts(), recorder.callbacks(), context);
        bool opened = false;
        auto future = connection.open(c.host, c.port, [&] { opened = true; }, recorder.openError());
        // Closed<-Closing is the last event of a failed attempt, so once it has arrived the whole
        // sequence can be compared.
        ASSERT_TRUE(recorder.waitFor("state Closed<-Closing"));
        std::string const error = "error " + std::to_string(c.code) + " " + c.text;
        std::string const failed = "open failed " + std::to_string(c.code) + " " + c.text;
        // The context's error callback comes before the open's own error callback, and both before
        // Closing and Closed; for the refused case that is "error 8 Connection refused" then "open
        // failed 8 Connection refused".
        EXPECT_EQ(recorder.names(), (std::vector<std::string>{"state Opening<-Closed", error, failed,
                                                              "state Closing<-Opening", "state Closed<-Closing"}));
        EXPECT_FALSE(opened);
        // Opening is reported on the calling thread, everything after on the I/O thread.
        auto const events = recorder.events();
        EXPECT_EQ(events[0].thread, testThread);
        for (std::size_t i = 1; i < events.size(); ++i) {
            EXPECT_NE(events[i].thread, testThread) << events[i].what;
            // Comparing with events[1] shows every event after the first came from one single
            // thread.
            EXPECT_EQ(events[i].thread, events[1].thread) << events[i].what;
        }
        // The future carries the same error; message() puts the code on a second line, for example
        // "Connection refused\nCode: 8".
        try {
            future.get();
            FAIL() << "no error";
        } catch (ConnectionError const& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.what(), c.text);
            EXPECT_EQ(e.message(), c.text + "\nCode: " + std::to_string(c.code));
        }
        EXPECT_EQ(connection.state(), Connection::State::Closed);
    }
}

TEST_F(ConnectionTest, DefaultPort)
{
    Connection connection(shortTimeouts(), recorder.callbacks(), context);
    // open() without a port uses the default, seen only in the transport's log line; the
    // unresolvable host makes the attempt end on its own.
    connection.open(unresolvableHost(), nullptr, nullptr);
    EXPECT_TRUE(log->waitFor("(port 45001)"));
    EXPECT_TRUE(recorder.waitFor("state Closed<-Closing"));
}

TEST_F(ConnectionTest, SecondOpenIsRefusedWhileOpening)
{
    fakes::EsListener listener; // accepts nothing: the handshake never comes
    Connection connection(shortTimeouts(), recorder.callbacks(), context);
    auto first = connection.open("127.0.0.1", listener.port(), nullptr, recorder.openError());
    // While the first attempt is still Opening, a second open throws code 4 at once and does not
    // disturb the first attempt.
    expectConnectionError([&] { connection.open("127.0.0.1", listener.port(), nullptr, recorder.openError()); }, 4,
                          "Unable to open connection");
    // The first attempt goes on and ends by itself: the silent server lets the handshake time out.
    ASSERT_TRUE(recorder.waitFor("state Closed<-Closing"));
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{"state Opening<-Closed", "error 2 Connection timeout",
                                        "open failed 2 Connection timeout", "state Closing<-Opening",
                                        "state Closed<-Closing"}));
    // The first attempt's future still ends with the timeout error.
    EXPECT_THROW(first.get(), ConnectionError);
}

TEST_F(ConnectionTest, CloseDuringOpening)
{
    fakes::EsListener listener; // accepts nothing: the handshake never comes
    // Both closes must find the first still under way: the I/O thread is held meanwhile, inside
    // the error callback of another connection of the context (its handshake times out). A close
    // asked for once the connection is Closed completes at once without its callback.
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ConnectionCallbacks holding;
    holding.onError([&held, released](ConnectionError const&) {
        held.set_value();
        released.wait();
    });
    // holder opens against the same silent listener; its handshake fails and its error callback
    // blocks the context's I/O thread until release is set.
    Connection holder(shortTimeouts(), holding, context);
    auto holderOpened = holder.open("127.0.0.1", listener.port(), nullptr, nullptr);
    // kWait bounds the wait, so a hang fails the test instead of blocking it.
    ASSERT_EQ(held.get_future().wait_for(kWait), std::future_status::ready);

    Connection connection(shortTimeouts(), recorder.callbacks(), context);
    // Both closes below are asked while the I/O thread is blocked, so each finds this attempt
    // still Opening; count() further down checks the cancellation is reported only once.
    auto opened = connection.open("127.0.0.1", listener.port(), nullptr, recorder.openError());
    auto firstClose = connection.close([&] { recorder.add("closed 1"); });
    auto secondClose = connection.close([&] { recorder.add("closed 2"); });
    // Unblocks the I/O thread only after both closes are queued.
    release.set_value();
    // The attempt is cancelled on the calling thread.
    EXPECT_EQ(recorder.threadOf("state Closing<-Opening"), testThread);
    EXPECT_EQ(recorder.threadOf("open failed 10 Connection attempt has been cancelled"), testThread);
    EXPECT_THROW(opened.get(), ConnectionError);
    // "closed 2" is the last event of the shutdown, so waiting for it waits for the whole
    // sequence.
    ASSERT_TRUE(recorder.waitFor("closed 2"));
    EXPECT_EQ(firstClose.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(secondClose.wait_for(kWait), std::future_status::ready);
    auto const names = recorder.names();
    // Both close callbacks, in call order, after Closed.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 3], "state Closed<-Closing");
    EXPECT_EQ(names[names.size() - 2], "closed 1");
    EXPECT_EQ(names[names.size() - 1], "closed 2");
    EXPECT_EQ(recorder.count("open failed 10 Connection attempt has been cancelled"), 1);
    // Close callbacks run on the I/O thread even though close() was called on the test thread.
    EXPECT_NE(recorder.threadOf("closed 1"), testThread);
}

TEST_F(ConnectionTest, AbortDuringOpeningReportsTheSameWhenever)
{
    fakes::EsListener listener; // accepts nothing: the handshake never comes
    // Right after open (before the I/O thread has started the attempt, usually), and once
    // the socket is connected.
    for (bool waitForConnect : {false, true}) {
        SCOPED_TRACE(waitForConnect ? "connected" : "at once");
        Recorder recorder;
        // The control timeout is raised back to 20000 so that in the connected round the handshake
        // cannot time out before abort() is reached.
        Connection connection(shortTimeouts().setControlTimeout(20000), recorder.callbacks(), context);
        auto opened = connection.open("127.0.0.1", listener.port(), nullptr, recorder.openError());
        if (waitForConnect) {
            // Waits for the transport's log line that the socket connected, so the abort finds the
            // attempt past connecting.
            ASSERT_TRUE(log->waitFor("Connected: 127.0.0.1"));
        }
        auto aborted = connection.abort([&] { recorder.add("aborted"); });
        ASSERT_TRUE(recorder.waitFor("aborted"));
        EXPECT_EQ(recorder.names(),
                  (std::vector<std::string>{"state Opening<-Closed", "state Closing<-Opening",
                                            "open failed 10 Connection attempt has been cancelled",
                                            "error 11 Connection aborted", "state Closed<-Closing", "aborted"}));
        auto const events = recorder.events();
        // The first three events come from open() and abort() on the test thread; all later ones
        // from elsewhere.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(events[i].thread, testThread) << events[i].what;
        for (std::size_t i = 3; i < events.size(); ++i)
            EXPECT_NE(events[i].thread, testThread) << events[i].what;
        EXPECT_EQ(aborted.wait_for(kWait), std::future_status::ready);
        try {
            opened.get();
            FAIL() << "no error";
        } catch (ConnectionError const& error) {
            EXPECT_EQ(error.code(), 10);
        }
        // Clears the log under its mutex so that the next round's wait for "Connected" cannot
        // match this round's line.
        std::lock_guard<std::mutex> lock(log->mutex);
        log->lines.clear();
    }
}

TEST_F(ConnectionTest, StopWhileOpenIsStarting)
{
    // A close or an abort that comes from another thread while open() is still inside the
    // transport really stops the connection.
    fakes::EsListener listener; // accepts nothing: the handshake never comes
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "close");
        Recorder recorder;
        // A close that finds the attempt under way waits for the handshake, which the silent
        // server lets time out.
        auto connection = std::make_shared<Connection>(shortTimeouts(), recorder.callbacks(), context);
        std::future<void> stopped;
        std::thread::id const opener = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            // The hook runs for every log line; only the "Opening connection" line written on the
            // opening thread, that is from inside open(), triggers a stop. The stop runs on a new
            // thread that is joined at once, so it has been asked before open() goes on.
            log->hook = [&, connection](std::string const& line) {
                if (line.find("Opening connection") == std::string::npos || std::this_thread::get_id() != opener)
                    return;
                std::thread([&, connection] {
                    auto done = [&] { recorder.add("stopped"); };
                    stopped = abort ? connection->abort(done) : connection->close(done);
                }).join();
            };
        }
        auto opened = connection->open("127.0.0.1", listener.port(), nullptr, recorder.openError());
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            // The hook is removed under the log mutex, so no later line starts a second stop and
            // no hook outlives the locals it captures by reference.
            log->hook = nullptr;
        }
        // Only the hook sets stopped, so a valid future proves the stop really ran while open()
        // was inside the transport.
        ASSERT_TRUE(stopped.valid());
        EXPECT_EQ(recorder.threadOf("open failed 10 Connection attempt has been cancelled"), testThread);
        ASSERT_TRUE(recorder.waitFor("stopped"));
        EXPECT_EQ(stopped.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(connection->state(), Connection::State::Closed);
        // Exactly one Closing<-Opening: open() carrying on after the stop did not move the state
        // again.
        EXPECT_EQ(recorder.count("state Closing<-Opening"), 1);
        EXPECT_THROW(opened.get(), ConnectionError);
    }
}

TEST_F(ConnectionTest, LastHandleReleasedOnTheIoThread)
{
    // The program's thread lets go of its handle while a callback on the I/O thread still holds
    // one; the callback's copy is then the last.
    fakes::EsListener listener;
    // The handle sits in a shared unique_ptr so that the callback can reach the connection through
    // it and copy the handle.
    auto holder = std::make_shared<std::unique_ptr<Connection>>();
    std::promise<void> taken;
    std::promise<void> released;
    auto releasedFuture = released.get_future().share();
    std::atomic<bool> dropping{false};
    ConnectionCallbacks callbacks;
    // The callback copies the Connection handle, signals taken and blocks; once released, the copy
    // is destroyed at the end of the lambda on the I/O thread.
    callbacks.onError([&, holder, releasedFuture](ConnectionError const&) {
        Connection copy = **holder;
        taken.set_value();
        releasedFuture.wait();
        dropping = true;
    });
    *holder = std::make_unique<Connection>(shortTimeouts(), callbacks, context);
    // A weak pointer observes the implementation's lifetime without keeping it alive.
    std::weak_ptr<ConnectionImpl> watch = (*holder)->impl();
    auto opened = (*holder)->open("127.0.0.1", listener.port(), nullptr, nullptr);
    // The listener accepts the socket and the fake session completes the handshake, so open
    // resolves without error.
    auto session = listener.accept(20000);
    ASSERT_TRUE(session && session->handshake());
    ASSERT_EQ(opened.wait_for(kWait), std::future_status::ready);
    // The server goes away; the error callback takes a handle and waits.
    session->close();
    taken.get_future().wait();
    // The test drops its handle while the callback still holds the copy, so that copy becomes the
    // last one.
    holder->reset();
    released.set_value();
    // The implementation is gone without waiting for itself; the transport connection it left
    // behind is destroyed once closed.
    for (int i = 0; i < 4000 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(dropping);
    EXPECT_TRUE(watch.expired());
    context = Context();
}

TEST_F(ConnectionTest, LastContextHandleReleasedOnTheIoThread)
{
    fakes::EsListener listener;
    auto contextHolder = std::make_shared<Context>(context);
    // The fixture's handle is emptied, leaving contextHolder as the test's only context handle.
    context = Context();
    std::promise<void> taken;
    std::promise<void> released;
    auto releasedFuture = released.get_future().share();
    std::atomic<bool> done{false};
    ConnectionCallbacks callbacks;
    // Set right after the connection is built, before open(), so the callback finds it pointing at
    // the connection.
    Connection* self = nullptr;
    callbacks.onError([&, releasedFuture](ConnectionError const&) {
        Context copy = self->context();
        taken.set_value();
        releasedFuture.wait();
        done = true;
    });
    std::weak_ptr<ContextImpl> watch = contextHolder->impl();
    {
        Connection connection(shortTimeouts(), callbacks, *contextHolder);
        self = &connection;
        auto opened = connection.open("127.0.0.1", listener.port(), nullptr, nullptr);
        auto session = listener.accept(20000);
        ASSERT_TRUE(session && session->handshake());
        ASSERT_EQ(opened.wait_for(kWait), std::future_status::ready);
        session->close();
        taken.get_future().wait();
        contextHolder.reset();
        released.set_value();
        // First waits for the callback to return, then separately for the context implementation
        // to expire.
        for (int i = 0; i < 4000 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(done);
        for (int i = 0; i < 4000 && !watch.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(watch.expired());
        // The connection still goes down normally afterwards.
    }
    // The transport context left behind is stopped by the next context built.
    Context next(Logger(LogFunction(), LogLevel::Error));
}

TEST_F(ConnectionTest, OpenAndClose)
{
    fakes::EsServer server;
    Connection connection(shortTimeouts(), recorder.callbacks(), context);
    auto opened = connection.open("127.0.0.1", server.port(), [&] { recorder.add("opened"); }, recorder.openError());
    ASSERT_EQ(opened.wait_for(kWait), std::future_status::ready);
    EXPECT_NO_THROW(opened.get());
    EXPECT_EQ(connection.state(), Connection::State::Open);

    auto closed = connection.close([&] { recorder.add("closed"); });
    // Closing<-Open is reported inside close() on the calling thread; Closed and the close
    // callback come later from the I/O thread.
    EXPECT_EQ(recorder.threadOf("state Closing<-Open"), testThread);
    ASSERT_EQ(closed.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(connection.state(), Connection::State::Closed);
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{"state Opening<-Closed", "state Open<-Opening", "opened", "state Closing<-Open",
                                        "state Closed<-Closing", "closed"}));
    // The I/O thread is identified by the thread that reported Open, and the later events are
    // checked against it.
    std::thread::id const io = recorder.threadOf("state Open<-Opening");
    EXPECT_NE(io, testThread);
    EXPECT_EQ(recorder.threadOf("opened"), io);
    EXPECT_EQ(recorder.threadOf("state Closed<-Closing"), io);
    EXPECT_EQ(recorder.threadOf("closed"), io);

    // It can be opened again.
    auto again = connection.open("127.0.0.1", server.port(), nullptr, nullptr);
    ASSERT_EQ(again.wait_for(kWait), std::future_status::ready);
    EXPECT_NO_THROW(again.get());
    // Abort without a callback still returns a future; waiting on it leaves the connection Closed
    // before the server it used is destroyed.
    connection.abort(nullptr).wait();
}

TEST_F(ConnectionTest, EndsReportedByTheServerSide)
{
    // The server says BYE; the server's socket goes away without a word.
    for (bool bye : {true, false}) {
        SCOPED_TRACE(bye ? "bye" : "lost");
        Recorder recorder;
        // A fresh listener each round, so each session starts from a newly accepted socket.
        fakes::EsListener listener;
        Connection connection(shortTimeouts(), recorder.callbacks(), context);
        auto opened = connection.open("127.0.0.1", listener.port(), nullptr, nullptr);
        auto session = listener.accept(20000);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->handshake());
        ASSERT_EQ(opened.wait_for(kWait), std::future_status::ready);
        if (bye) {
            session->sendBye(0);
            // The client answers the BYE and the server closes the stream.
            fakes::Frame frame;
            EXPECT_TRUE(session->readFrameOfType(fakes::BYE, frame, 20000));
        }
        session->close();
        ASSERT_TRUE(recorder.waitFor("state Closed<-Closing"));
        // A BYE ends as "error 9 Connection rejected", a lost socket as "error 12 Connection
        // closed unexpectedly"; in neither case did the program call close().
        std::string const error = bye ? "error 9 Connection rejected" : "error 12 Connection closed unexpectedly";
        EXPECT_EQ(recorder.names(), (std::vector<std::string>{"state Opening<-Closed", "state Open<-Opening", error,
                                                              "state Closing<-Open", "state Closed<-Closing"}));
        for (auto const& e : recorder.events()) {
            // Only the first event, reported inside open(), comes on the test thread.
            if (e.what != "state Opening<-Closed") {
                EXPECT_NE(e.thread, testThread) << e.what;
            }
        }
        EXPECT_EQ(connection.state(), Connection::State::Closed);
    }
}

TEST_F(ConnectionTest, ThrowingCallbacksStillCompleteTheTransition)
{
    // The program's state and error callbacks throw; the operations that each transition ends
    // are completed all the same.
    fakes::EsServer server;
    ConnectionCallbacks callbacks;
    // Both context callbacks throw on every call; the open, the abort and their own callbacks must
    // be completed regardless.
    callbacks.onStateChanged([](Connection::State, Connection::State) { throw std::runtime_error("state"); })
        .onError([](ConnectionError const&) { throw std::runtime_error("error"); });
    Connection connection(shortTimeouts(), callbacks, context);
    std::atomic<bool> opened{false};
    auto open = connection.open("127.0.0.1", server.port(), [&] { opened = true; }, nullptr);
    ASSERT_EQ(open.wait_for(kWait), std::future_status::ready);
    EXPECT_NO_THROW(open.get());
    EXPECT_TRUE(opened);

    std::atomic<bool> aborted{false};
    auto closed = connection.abort([&] { aborted = true; });
    ASSERT_EQ(closed.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(connection.state(), Connection::State::Closed);

    // An attempt that fails: the error callback throws before the open's own error callback.
    std::atomic<int> failedCode{-1};
    // unusedPort makes the attempt refused; its code 8 still reaches the open's own error callback
    // after the context's error callback has thrown.
    auto refused = connection.open("127.0.0.1", unusedPort(), nullptr,
                                   [&](ConnectionError const& error) { failedCode = error.code(); });
    ASSERT_EQ(refused.wait_for(kWait), std::future_status::ready);
    EXPECT_THROW(refused.get(), ConnectionError);
    EXPECT_EQ(failedCode, 8);
}
