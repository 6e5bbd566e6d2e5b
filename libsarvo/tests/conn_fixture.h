// Shared fixture of the connection tests: a context, connections whose callbacks record every event
// with the thread it ran on, captured log lines and a scripted server on 127.0.0.1.
#ifndef SARVO_TESTS_CONN_FIXTURE_H
#define SARVO_TESTS_CONN_FIXTURE_H

#include <sarvo/sarvo.h>

#include "es_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sarvotest {

using fakes::Bytes;

// Generous: the tests also run under ThreadSanitizer on a loaded machine.
const int WAIT_MS = 20000;

// The calling thread's id as the kernel knows it (for waitUntilBlocked).
inline pid_t threadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Waits until thread `tid` of this process is asleep in a futex wait, as /proc shows: a lock
// (no time limit) or, with `timed`, a condition waited on with a time limit. A test lets another
// thread act only then, so that the action finds the waiter blocked every run. False when that
// does not come within timeoutMs.
inline bool waitUntilBlocked(pid_t tid, bool timed, int timeoutMs = WAIT_MS)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    do {
        // "number address operation value timeout ...": the time limit is the fourth argument.
        std::ifstream call(path);
        long number = -1;
        std::string address, operation, value, timeout;
        call >> number >> address >> operation >> value >> timeout;
        if (number == SYS_futex && !timeout.empty() && (timeout != "0x0") == timed) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Log lines received through the process-wide callback.
class LogCapture {
public:
    static void install()
    {
        {
            std::lock_guard<std::mutex> lock(mutex());
            lines().clear();
        }
        mc_log_set_level(MC_LOG_LEVEL_TRACE);
        mc_log_set_callback(&LogCapture::callback);
    }
    static void uninstall() { mc_log_set_callback(nullptr); }

    static bool contains(const std::string& text, int level = -1)
    {
        std::lock_guard<std::mutex> lock(mutex());
        for (auto& l : lines())
            if ((level < 0 || l.first == level) && l.second.find(text) != std::string::npos) return true;
        return false;
    }
    static bool waitFor(const std::string& text, int level = -1, int timeoutMs = WAIT_MS)
    {
        std::unique_lock<std::mutex> lock(mutex());
        return cond().wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto& l : lines())
                if ((level < 0 || l.first == level) && l.second.find(text) != std::string::npos) return true;
            return false;
        });
    }
    static std::vector<std::pair<int, std::string>> all()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }

private:
    static void callback(mc_log_level level, const char* text)
    {
        {
            std::lock_guard<std::mutex> lock(mutex());
            lines().emplace_back(static_cast<int>(level), text);
        }
        cond().notify_all();
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cond()
    {
        static std::condition_variable c;
        return c;
    }
    static std::vector<std::pair<int, std::string>>& lines()
    {
        static std::vector<std::pair<int, std::string>> l;
        return l;
    }
};

// One callback invocation.
struct Event {
    enum Kind { STATE, CONN_ERROR, MSG_ERROR, MSG_SENT, RESP, POST };
    Kind kind = STATE;
    int a = 0;  // new state, connection error, message error, message type
    int b = 0;  // old state, result
    mc_msg_id id = 0;
    Bytes data;
    std::thread::id thread;
};

// The callbacks of one connection; every event is recorded in order.
class Recorder {
public:
    Recorder()
    {
        cb.conn_state = &Recorder::onState;
        cb.conn_error = &Recorder::onConnError;
        cb.msg_error = &Recorder::onMsgError;
        cb.msg_sent = &Recorder::onMsgSent;
        cb.resp_recv = &Recorder::onResp;
        cb.post_recv = &Recorder::onPost;
    }

    mc_conn_cb cb{};
    // Run inside the callbacks (on their thread, with the connection's lock held) after recording.
    std::function<void(mc_conn*, const Event&)> hook;

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<Event> eventsOf(Event::Kind kind) const
    {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& pred, int timeoutMs = WAIT_MS) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(events_); });
    }
    bool waitState(mc_conn_state state, int timeoutMs = WAIT_MS) const
    {
        return waitFor(
            [state](const std::vector<Event>& ev) {
                return !ev.empty() && ev.back().kind == Event::STATE && ev.back().a == state;
            },
            timeoutMs);
    }
    bool waitCount(Event::Kind kind, std::size_t n, int timeoutMs = WAIT_MS) const
    {
        return waitFor(
            [kind, n](const std::vector<Event>& ev) {
                std::size_t c = 0;
                for (auto& e : ev)
                    if (e.kind == kind) ++c;
                return c >= n;
            },
            timeoutMs);
    }
    // The state transitions recorded so far, as (new, old) pairs.
    std::vector<std::pair<int, int>> states() const
    {
        std::vector<std::pair<int, int>> out;
        for (auto& e : eventsOf(Event::STATE)) out.emplace_back(e.a, e.b);
        return out;
    }

private:
    static Recorder* of(mc_conn* conn) { return static_cast<Recorder*>(mc_conn_get_data(conn)); }
    void add(mc_conn* conn, Event e)
    {
        e.thread = std::this_thread::get_id();
        // The hook runs first, so that a test that sees the event also sees what the hook did.
        if (hook) hook(conn, e);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
        }
        cond_.notify_all();
    }
    static void onState(mc_conn* c, mc_conn_state s, mc_conn_state old)
    {
        Event e;
        e.kind = Event::STATE;
        e.a = s;
        e.b = old;
        of(c)->add(c, e);
    }
    static void onConnError(mc_conn* c, mc_conn_error err)
    {
        Event e;
        e.kind = Event::CONN_ERROR;
        e.a = err;
        of(c)->add(c, e);
    }
    static void onMsgError(mc_conn* c, mc_msg_error err, mc_msg_id id)
    {
        Event e;
        e.kind = Event::MSG_ERROR;
        e.a = err;
        e.id = id;
        of(c)->add(c, e);
    }
    static void onMsgSent(mc_conn* c, mc_msg_id id)
    {
        Event e;
        e.kind = Event::MSG_SENT;
        e.id = id;
        of(c)->add(c, e);
    }
    static void onResp(mc_conn* c, mc_msg* msg, int type, int result, mc_msg_id id)
    {
        Event e;
        e.kind = Event::RESP;
        e.a = type;
        e.b = result;
        e.id = id;
        const char* d = mc_msg_get_data(msg);
        e.data.assign(d, d + mc_msg_get_size(msg));
        mc_msg_destroy(msg);
        of(c)->add(c, e);
    }
    static void onPost(mc_conn* c, mc_msg* msg, int type)
    {
        Event e;
        e.kind = Event::POST;
        e.a = type;
        const char* d = mc_msg_get_data(msg);
        e.data.assign(d, d + mc_msg_get_size(msg));
        mc_msg_destroy(msg);
        of(c)->add(c, e);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    std::vector<Event> events_;
};

// A context, a listener and connections made on them.
class ConnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::install();
        ASSERT_EQ(MC_RESULT_OK, mc_ctx_create(&ctx, nullptr));
    }
    void TearDown() override
    {
        // A test that failed while holding the I/O thread lets it go first.
        for (auto& h : holds_) {
            try {
                h->release.set_value();
            } catch (const std::future_error&) {
                // already released
            }
        }
        for (auto& c : conns_) mc_conn_destroy(c.first);
        conns_.clear();
        if (ctx) mc_ctx_destroy(ctx);
        ctx = nullptr;
        LogCapture::uninstall();
    }

    // A recorder that lives as long as the fixture (callbacks may still run while it tears down).
    Recorder& recorder()
    {
        recorders_.emplace_back(new Recorder);
        return *recorders_.back();
    }

    // A connection with short timeouts and no keep-alive unless the attributes say otherwise.
    mc_conn* makeConn(Recorder& rec, std::map<mc_conn_attr_tag, int> attrs = {})
    {
        std::map<mc_conn_attr_tag, int> all = {
            {MC_CONN_ATTR_CTRL_TIMEOUT, 5000},
            {MC_CONN_ATTR_FRAME_TIMEOUT, 5000},
            {MC_CONN_ATTR_PING_INTERVAL, 0},
        };
        for (auto& a : attrs) all[a.first] = a.second;
        mc_conn_attr* attr = nullptr;
        EXPECT_EQ(MC_RESULT_OK, mc_conn_attr_create(&attr));
        for (auto& a : all) EXPECT_EQ(MC_RESULT_OK, mc_conn_attr_set_int(attr, a.first, a.second));
        mc_conn* conn = nullptr;
        EXPECT_EQ(MC_RESULT_OK, mc_conn_create(ctx, &conn, &rec.cb, attr));
        mc_conn_attr_destroy(attr);
        mc_conn_set_data(conn, &rec);
        conns_.emplace_back(conn, &rec);
        return conn;
    }

    // Opens the connection to the listener and accepts it on the server side.
    std::unique_ptr<fakes::EsSession> connect(mc_conn* conn)
    {
        EXPECT_EQ(MC_RESULT_OK, mc_conn_open(conn, "127.0.0.1", listener.port()));
        return listener.accept(WAIT_MS);
    }

    // Opens and completes the handshake with the given server HELLO; waits for OPEN.
    std::unique_ptr<fakes::EsSession> open(mc_conn* conn, Recorder& rec,
                                            const fakes::Hello& hello = fakes::Hello())
    {
        auto s = connect(conn);
        EXPECT_TRUE(s);
        if (!s) return s;
        EXPECT_TRUE(s->handshake(hello, WAIT_MS));
        EXPECT_TRUE(rec.waitState(MC_CONN_STATE_OPEN));
        return s;
    }

    // Destroys a connection made by makeConn before the fixture does.
    void destroy(mc_conn* conn)
    {
        for (auto it = conns_.begin(); it != conns_.end(); ++it)
            if (it->first == conn) {
                conns_.erase(it);
                break;
            }
        mc_conn_destroy(conn);
    }

    // The server's side of a close the client began, once its BYE has been read: the server says
    // BYE too and ends the stream; the connection reaches CLOSED without a connection error.
    // (Call through ASSERT_NO_FATAL_FAILURE.)
    static void answerClientBye(fakes::EsSession& s, Recorder& rec)
    {
        s.sendBye(0);
        s.close();
        ASSERT_TRUE(rec.waitState(MC_CONN_STATE_CLOSED));
        EXPECT_TRUE(rec.eventsOf(Event::CONN_ERROR).empty());
    }

    // Holds the context's I/O thread inside the OPEN callback of a connection of its own until the
    // test releases it (or WAIT_MS has passed): meanwhile the test acts while that thread cannot.
    // Lives as long as the fixture, so that the holding callback never outlives what it waits on.
    struct IoThreadHold {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> busy;
        std::unique_ptr<fakes::EsSession> session;
    };
    // Null when the hold could not be set up (the failure is reported).
    IoThreadHold* holdIoThread()
    {
        holds_.emplace_back(new IoThreadHold);
        IoThreadHold* hold = holds_.back().get();
        Recorder& holder = recorder();
        holder.hook = [hold](mc_conn*, const Event& e) {
            if (e.kind != Event::STATE || e.a != MC_CONN_STATE_OPEN) return;
            hold->busy.set_value();
            hold->released.wait_for(std::chrono::milliseconds(WAIT_MS));
        };
        hold->session = connect(makeConn(holder));
        EXPECT_TRUE(hold->session);
        if (!hold->session || !hold->session->handshake(fakes::Hello(), WAIT_MS)) return nullptr;
        const bool held =
            hold->busy.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)) == std::future_status::ready;
        EXPECT_TRUE(held);
        return held ? hold : nullptr;
    }

    mc_msg* message(const Bytes& data)
    {
        mc_msg* msg = nullptr;
        EXPECT_EQ(MC_RESULT_OK, mc_msg_create(ctx, &msg, static_cast<int>(data.size())));
        if (!data.empty()) std::copy(data.begin(), data.end(), mc_msg_get_data(msg));
        return msg;
    }

    static Bytes pattern(std::size_t n, unsigned seed = 1)
    {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed * 7) & 0xff);
        return b;
    }

    mc_ctx* ctx = nullptr;
    fakes::EsListener listener;

private:
    std::vector<std::unique_ptr<Recorder>> recorders_;
    std::vector<std::unique_ptr<IoThreadHold>> holds_;  // destroyed after the connections (TearDown)
    std::vector<std::pair<mc_conn*, Recorder*>> conns_;
};

}  // namespace sarvotest

#endif  // SARVO_TESTS_CONN_FIXTURE_H
