// Transport benchmark: libsarvo against a raw TCP ping-pong (the floor) and ZeroMQ DEALER/ROUTER,
// side by side on 127.0.0.1, each against a server that answers every request with its payload.
//
//   request round trip: p50 and p99 for 64 B, 16364 B, 16365 B and 1 MiB;
//   rates (median of interleaved runs of 100k+ messages): pipelined 64 B requests with up to 256
//   outstanding, 64 B posts and 1 MiB posts, each timed until the server has taken all of them.
//
// Usage: sarvo_transport_bench [--quick]
//        sarvo_transport_bench --case pipelined|posts|large [--only libsarvo|raw|zmq] [--n N] [--runs R]
//        sarvo_transport_bench --small libsarvo|raw|zmq [N]
//   --case: one rate case alone (each transport, or only one, for profiling), R runs (default 3).
//   --small: only the 64 B request round trip of one transport, N times (default 20000), for profiling.
#include <sarvo/sarvo.h>

#include "es_peer.h"

#include <zmq.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double usSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

struct Stats {
    double p50 = 0, p99 = 0;
};

Stats percentiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Stats s;
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    return s;
}

// One way of moving messages: the three transports implement it.
class Transport {
public:
    virtual ~Transport() = default;
    virtual const char* name() const = 0;
    // One request of the size, answered with as many bytes; returns when the answer is in.
    virtual void request(const std::vector<char>& payload) = 0;
    // n one-way messages; returns when the server has received all of them.
    virtual void posts(const std::vector<char>& payload, int n) = 0;
    // n requests with up to `window` outstanding; returns when every answer is in.
    virtual void pipelined(const std::vector<char>& payload, int n, int window) = 0;
};

// ---------------------------------------------------------------------------------------------------
// Raw TCP: 4-byte length prefix, the server echoes requests and acknowledges a batch of posts.
// ---------------------------------------------------------------------------------------------------

bool readAll(int fd, void* p, std::size_t n)
{
    auto* c = static_cast<char*>(p);
    while (n > 0) {
        ssize_t r = ::recv(fd, c, n, 0);
        if (r <= 0) return false;
        c += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const void* p, std::size_t n)
{
    auto* c = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t r = ::send(fd, c, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        c += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeFrame(int fd, std::uint32_t tag, const char* data, std::uint32_t size)
{
    std::uint32_t head[2] = {htonl(tag), htonl(size)};
    iovec iov[2] = {{head, sizeof head}, {const_cast<char*>(data), size}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size ? 2 : 1;
    std::size_t total = sizeof head + size;
    ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (r < 0) return false;
    if (static_cast<std::size_t>(r) == total) return true;
    // finish a partial write
    std::vector<char> rest(total);
    std::memcpy(rest.data(), head, sizeof head);
    if (size) std::memcpy(rest.data() + sizeof head, data, size);
    return writeAll(fd, rest.data() + r, total - static_cast<std::size_t>(r));
}

void noDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

class RawTcp : public Transport {
public:
    // Tags: 0 request (echoed), 1 post (counted), 2 "how many posts so far" (answered with the count).
    RawTcp()
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        server_ = std::thread([this] { serve(); });
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        noDelay(fd_);
    }
    ~RawTcp() override
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        server_.join();
        ::close(listenFd_);
    }
    const char* name() const override { return "raw TCP"; }

    void request(const std::vector<char>& payload) override
    {
        writeFrame(fd_, 0, payload.data(), static_cast<std::uint32_t>(payload.size()));
        readAnswer();
    }
    void posts(const std::vector<char>& payload, int n) override
    {
        for (int i = 0; i < n; ++i) writeFrame(fd_, 1, payload.data(), static_cast<std::uint32_t>(payload.size()));
        writeFrame(fd_, 2, nullptr, 0);
        readAnswer();
    }
    void pipelined(const std::vector<char>& payload, int n, int window) override
    {
        int sent = 0, done = 0;
        while (done < n) {
            while (sent < n && sent - done < window) {
                writeFrame(fd_, 0, payload.data(), static_cast<std::uint32_t>(payload.size()));
                ++sent;
            }
            readAnswer();
            ++done;
        }
    }

private:
    void readAnswer()
    {
        std::uint32_t head[2];
        readAll(fd_, head, sizeof head);
        buf_.resize(ntohl(head[1]));
        readAll(fd_, buf_.data(), buf_.size());
    }
    void serve()
    {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        noDelay(fd);
        std::vector<char> data;
        std::uint32_t posts = 0;
        for (;;) {
            std::uint32_t head[2];
            if (!readAll(fd, head, sizeof head)) break;
            std::uint32_t tag = ntohl(head[0]), size = ntohl(head[1]);
            data.resize(size);
            if (size && !readAll(fd, data.data(), size)) break;
            if (tag == 0) {
                writeFrame(fd, 0, data.data(), size);
            } else if (tag == 1) {
                ++posts;
            } else {
                std::uint32_t count = htonl(posts);
                writeFrame(fd, 2, reinterpret_cast<char*>(&count), sizeof count);
            }
        }
        ::close(fd);
    }

    int listenFd_ = -1;
    int fd_ = -1;
    std::thread server_;
    std::vector<char> buf_;
};

// ---------------------------------------------------------------------------------------------------
// ZeroMQ: DEALER client, ROUTER server on its own thread.
// ---------------------------------------------------------------------------------------------------

class Zmq : public Transport {
public:
    Zmq() : ctx_(1), client_(ctx_, zmq::socket_type::dealer), router_(ctx_, zmq::socket_type::router)
    {
        router_.set(zmq::sockopt::sndhwm, 0);
        router_.set(zmq::sockopt::rcvhwm, 0);
        router_.bind("tcp://127.0.0.1:*");
        endpoint_ = router_.get(zmq::sockopt::last_endpoint);
        // The router is handed over to the server thread here and used only there from now on.
        server_ = std::thread([this] { serve(router_); });
        client_.set(zmq::sockopt::sndhwm, 0);
        client_.set(zmq::sockopt::rcvhwm, 0);
        client_.connect(endpoint_);
    }
    ~Zmq() override
    {
        zmq::message_t stop(1);
        static_cast<char*>(stop.data())[0] = 9;
        client_.send(stop, zmq::send_flags::none);
        server_.join();
        client_.close();
    }
    const char* name() const override { return "ZeroMQ"; }

    void request(const std::vector<char>& payload) override
    {
        send(0, payload);
        receive();
    }
    void posts(const std::vector<char>& payload, int n) override
    {
        for (int i = 0; i < n; ++i) send(1, payload);
        send(2, {});
        receive();
    }
    void pipelined(const std::vector<char>& payload, int n, int window) override
    {
        int sent = 0, done = 0;
        while (done < n) {
            while (sent < n && sent - done < window) {
                send(0, payload);
                ++sent;
            }
            receive();
            ++done;
        }
    }

private:
    // Two frames: a one-byte tag, then the payload.
    void send(char tag, const std::vector<char>& payload)
    {
        zmq::message_t t(1);
        static_cast<char*>(t.data())[0] = tag;
        client_.send(t, zmq::send_flags::sndmore);
        zmq::message_t body(payload.data(), payload.size());
        client_.send(body, zmq::send_flags::none);
    }
    void receive()
    {
        zmq::message_t t, body;
        (void)client_.recv(t);
        (void)client_.recv(body);
    }
    void serve(zmq::socket_t& router)
    {
        std::uint32_t posts = 0;
        for (;;) {
            zmq::message_t id, tag;
            (void)router.recv(id);
            (void)router.recv(tag);
            char t = static_cast<char*>(tag.data())[0];
            if (t == 9) break;
            zmq::message_t body;
            (void)router.recv(body);
            if (t == 1) {
                ++posts;
                continue;
            }
            router.send(id, zmq::send_flags::sndmore);
            router.send(tag, zmq::send_flags::sndmore);
            if (t == 0) {
                router.send(body, zmq::send_flags::none);
            } else {
                zmq::message_t count(&posts, sizeof posts);
                router.send(count, zmq::send_flags::none);
            }
        }
        router.close();
    }

    zmq::context_t ctx_;
    zmq::socket_t client_;
    zmq::socket_t router_;
    std::string endpoint_;
    std::thread server_;
};

// ---------------------------------------------------------------------------------------------------
// libsarvo against the scripted event server in echo mode.
// ---------------------------------------------------------------------------------------------------

class Sarvo : public Transport {
public:
    // `slots`: the sender and receiver slots of both sides (HELLO values), that is how many messages
    // may be in transmission or awaiting their ACK at once in each direction.
    explicit Sarvo(int slots) : server_(serverHello(slots))
    {
        server_.setEcho(true);
        server_.setRecording(false);
        mc_log_set_callback(nullptr);
        if (std::getenv("SARVO_BENCH_LOG")) {
            mc_log_set_level(static_cast<mc_log_level>(std::atoi(std::getenv("SARVO_BENCH_LOG"))));
            mc_log_set_callback([](mc_log_level, const char* t) { std::fprintf(stderr, "%s\n", t); });
        }
        // Released messages and buffers serve the next ones (what the context attributes offer).
        mc_ctx_attr* ctxAttr = nullptr;
        mc_ctx_attr_create(&ctxAttr);
        mc_ctx_attr_set_int(ctxAttr, MC_CTX_ATTR_MSG_POOL_OBJECTS, 4096);
        mc_ctx_attr_set_int(ctxAttr, MC_CTX_ATTR_BUFFER_POOL_SIZE, 16 << 20);
        mc_ctx_create(&ctx_, ctxAttr);
        mc_ctx_attr_destroy(ctxAttr);
        mc_conn_cb cb{};
        cb.resp_recv = &Sarvo::onResp;
        cb.msg_sent = &Sarvo::onSent;
        cb.msg_error = &Sarvo::onError;
        mc_conn_attr* attr = nullptr;
        mc_conn_attr_create(&attr);
        mc_conn_attr_set_int(attr, MC_CONN_ATTR_PING_INTERVAL, 0);
        mc_conn_attr_set_int(attr, MC_CONN_ATTR_MAX_SEND_SLOTS, slots);
        mc_conn_attr_set_int(attr, MC_CONN_ATTR_MAX_RECV_SLOTS, slots);
        mc_conn_create(ctx_, &conn_, &cb, attr);
        mc_conn_attr_destroy(attr);
        mc_conn_set_data(conn_, this);
        mc_conn_open(conn_, "127.0.0.1", server_.port());
        if (mc_conn_wait_state(conn_, MC_CONN_STATE_OPEN, 10000) != MC_RESULT_OK) {
            std::fprintf(stderr, "libsarvo connection did not open\n");
            std::exit(1);
        }
    }
    ~Sarvo() override
    {
        mc_conn_destroy(conn_);
        mc_ctx_destroy(ctx_);
    }
    const char* name() const override { return "libsarvo"; }

    void request(const std::vector<char>& payload) override
    {
        std::unique_lock<std::mutex> l(m_);
        long long target = answered_ + 1;
        l.unlock();
        send(payload);
        l.lock();
        cv_.wait(l, [&] { return answered_ >= target; });
    }
    void posts(const std::vector<char>& payload, int n) override
    {
        for (int i = 0; i < n; ++i) {
            mc_msg* msg = make(payload);
            mc_conn_post(conn_, msg, 2, i);
            mc_msg_destroy(msg);
        }
        mc_conn_flush(conn_, 0, 0);
    }
    void pipelined(const std::vector<char>& payload, int n, int window) override
    {
        std::unique_lock<std::mutex> l(m_);
        long long base = answered_;
        l.unlock();
        for (int sent = 0; sent < n; ++sent) {
            l.lock();
            cv_.wait(l, [&] { return sent - (answered_ - base) < window; });
            l.unlock();
            send(payload);
        }
        l.lock();
        cv_.wait(l, [&] { return answered_ - base >= n; });
    }

private:
    static fakes::Hello serverHello(int slots)
    {
        fakes::Hello h;
        h.recvSlots = static_cast<std::uint32_t>(slots);
        h.sendSlots = static_cast<std::uint32_t>(slots);
        return h;
    }
    // Payloads up to this size are copied into a message of the library's own (as a caller encodes
    // into it); larger ones go out from the caller's buffer, which outlives every message over it.
    static const std::size_t MAX_COPIED = 64 * 1024;

    mc_msg* make(const std::vector<char>& payload)
    {
        mc_msg* msg = nullptr;
        if (payload.size() > MAX_COPIED) {
            mc_msg_create_external(ctx_, &msg, const_cast<char*>(payload.data()), static_cast<int>(payload.size()),
                                   nullptr, nullptr);
            return msg;
        }
        mc_msg_create(ctx_, &msg, static_cast<int>(payload.size()));
        if (!payload.empty()) std::memcpy(mc_msg_get_data(msg), payload.data(), payload.size());
        return msg;
    }
    void send(const std::vector<char>& payload)
    {
        mc_msg* msg = make(payload);
        mc_conn_req(conn_, msg, 1, ++nextId_, 0);
        mc_msg_destroy(msg);
    }
    static void onResp(mc_conn* c, mc_msg* msg, int, int, mc_msg_id)
    {
        mc_msg_destroy(msg);
        auto* self = static_cast<Sarvo*>(mc_conn_get_data(c));
        {
            std::lock_guard<std::mutex> l(self->m_);
            ++self->answered_;
        }
        self->cv_.notify_all();
    }
    static void onSent(mc_conn*, mc_msg_id) {}
    static void onError(mc_conn*, mc_msg_error error, mc_msg_id id)
    {
        std::fprintf(stderr, "libsarvo message %lld failed with %d\n", static_cast<long long>(id), error);
        std::exit(1);
    }

    fakes::EsServer server_;
    mc_ctx* ctx_ = nullptr;
    mc_conn* conn_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    long long answered_ = 0;
    mc_msg_id nextId_ = 0;
};

struct Row {
    std::string what;
    double value[3];
    const char* unit;
    bool lowerIsBetter;
};

void printRows(const std::vector<Row>& rows)
{
    std::printf("%-34s %14s %14s %14s %12s %12s\n", "", "libsarvo", "raw TCP", "ZeroMQ", "sarvo/raw", "sarvo/zmq");
    for (const Row& r : rows) {
        std::printf("%-34s %11.1f %-2s %11.1f %-2s %11.1f %-2s %12.2f %12.2f\n", r.what.c_str(), r.value[0], r.unit,
                    r.value[1], r.unit, r.value[2], r.unit, r.value[0] / r.value[1], r.value[0] / r.value[2]);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A rate case: n messages moved through a transport, timed until the server has taken them all.
struct RateCase {
    const char* name;
    const char* label;
    const char* unit;
    std::size_t size;
    int n;
    int quickN;

    // Messages (thousand/s) or MiB/s from the seconds one run took.
    double rate(double seconds, int count) const
    {
        return size >= (1u << 20) ? static_cast<double>(size) * count / seconds / (1 << 20) : count / seconds / 1000.0;
    }
    void run(Transport& t, const std::vector<char>& payload, int count, int window) const
    {
        if (std::string(name) == "pipelined")
            t.pipelined(payload, count, window);
        else
            t.posts(payload, count);
    }
};

const RateCase RATE_CASES[] = {
    {"pipelined", "pipelined 64 B requests (k/s)", "k", 64, 200000, 1000},
    {"posts", "posts 64 B (thousand/s)", "k", 64, 200000, 1000},
    {"large", "posts 1 MiB (MiB/s)", "MB", 1u << 20, 2000, 20},
};

// CPU time of the whole process (every thread: the caller's, the transport's and its server's).
double processCpuUs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// What interleaved runs of one case give for each transport: the median rate and the median CPU
// time per message of the process (client and server together). The CPU time hardly depends on
// what else the machine runs, the rate does.
struct RateResult {
    double rate = 0;
    double cpuUsPerMessage = 0;
};

std::vector<RateResult> measureRates(const RateCase& c, const std::vector<Transport*>& transports, int n, int runs,
                                     int window)
{
    std::vector<char> payload(c.size, 'p');
    for (Transport* t : transports) c.run(*t, payload, std::max(1, n / 10), window);  // warm-up
    std::vector<std::vector<double>> rates(transports.size()), cpu(transports.size());
    for (int r = 0; r < runs; ++r)
        for (std::size_t i = 0; i < transports.size(); ++i) {
            const double c0 = processCpuUs();
            auto t0 = Clock::now();
            c.run(*transports[i], payload, n, window);
            rates[i].push_back(c.rate(usSince(t0) / 1e6, n));
            cpu[i].push_back((processCpuUs() - c0) / n);
        }
    std::vector<RateResult> out;
    for (std::size_t i = 0; i < transports.size(); ++i) out.push_back(RateResult{median(rates[i]), median(cpu[i])});
    return out;
}

int argInt(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

std::string argStr(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return argv[i + 1];
    return std::string();
}

// The throughput runs keep up to WINDOW messages under way on every transport: libsarvo gets as
// many slots both ways.
const int WINDOW = 256;

std::unique_ptr<Transport> makeTransport(const std::string& which)
{
    if (which == "libsarvo") return std::make_unique<Sarvo>(WINDOW);
    if (which == "raw") return std::make_unique<RawTcp>();
    if (which == "zmq") return std::make_unique<Zmq>();
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (argc > 2 && std::string(argv[1]) == "--small") {
        const int n = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20000;
        std::unique_ptr<Transport> t = makeTransport(argv[2]);
        if (!t) {
            std::fprintf(stderr, "--small takes libsarvo, raw or zmq\n");
            return 2;
        }
        std::vector<char> payload(64, 'x');
        std::vector<double> us;
        for (int i = 0; i < n / 10; ++i) t->request(payload);  // warm-up
        for (int i = 0; i < n; ++i) {
            auto t0 = Clock::now();
            t->request(payload);
            us.push_back(usSince(t0));
        }
        Stats st = percentiles(us);
        std::printf("%s round trip 64 B: p50 %.1f us, p99 %.1f us (%d requests)\n", t->name(), st.p50, st.p99, n);
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--case") {
        const RateCase* c = nullptr;
        for (const RateCase& rc : RATE_CASES)
            if (rc.name == std::string(argv[2])) c = &rc;
        if (!c) {
            std::fprintf(stderr, "--case takes pipelined, posts or large\n");
            return 2;
        }
        const std::string only = argStr(argc, argv, "--only");
        std::vector<std::unique_ptr<Transport>> owned;
        for (const char* which : {"libsarvo", "raw", "zmq"})
            if (only.empty() || only == which) owned.push_back(makeTransport(which));
        if (owned.empty()) {
            std::fprintf(stderr, "--only takes libsarvo, raw or zmq\n");
            return 2;
        }
        std::vector<Transport*> transports;
        for (auto& t : owned) transports.push_back(t.get());
        const int n = argInt(argc, argv, "--n", c->n);
        const int runs = argInt(argc, argv, "--runs", 3);
        std::vector<RateResult> v = measureRates(*c, transports, n, runs, WINDOW);
        std::printf("%s, %d messages, median of %d runs (and CPU time per message, all threads):\n", c->label, n,
                    runs);
        for (std::size_t i = 0; i < transports.size(); ++i)
            std::printf("  %-10s %10.1f %s %10.2f us\n", transports[i]->name(), v[i].rate, c->unit,
                        v[i].cpuUsPerMessage);
        if (transports.size() == 3)
            std::printf("  sarvo/raw %.2f, sarvo/zmq %.2f; CPU sarvo/raw %.2f, sarvo/zmq %.2f\n", v[0].rate / v[1].rate,
                        v[0].rate / v[2].rate, v[0].cpuUsPerMessage / v[1].cpuUsPerMessage,
                        v[0].cpuUsPerMessage / v[2].cpuUsPerMessage);
        return 0;
    }

    Sarvo sarvo(WINDOW);
    RawTcp raw;
    Zmq zmqT;
    Transport* transports[3] = {&sarvo, &raw, &zmqT};
    std::vector<Row> rows;

    // The transports take turns in short rounds, so that a change of load on the machine falls on
    // all three alike.
    const int rounds = 10;
    const std::size_t sizes[] = {64, 16364, 16365, 1 << 20};
    for (std::size_t size : sizes) {
        const int n = quick ? 200 : (size >= (1u << 20) ? 300 : 5000);
        std::vector<char> payload(size, 'x');
        std::vector<double> us[3];
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < n / 10; ++i) transports[t]->request(payload);  // warm-up
        for (int r = 0; r < rounds; ++r)
            for (int t = 0; t < 3; ++t)
                for (int i = 0; i < n / rounds; ++i) {
                    auto t0 = Clock::now();
                    transports[t]->request(payload);
                    us[t].push_back(usSince(t0));
                }
        Stats st[3];
        for (int t = 0; t < 3; ++t) st[t] = percentiles(us[t]);
        std::string label = "round trip " + std::to_string(size) + " B";
        rows.push_back({label + " p50", {st[0].p50, st[1].p50, st[2].p50}, "us", true});
        rows.push_back({label + " p99", {st[0].p99, st[1].p99, st[2].p99}, "us", true});
    }

    // Rates: the median of interleaved runs; --quick sends 10 messages a run.
    const int runs = 3;
    std::vector<Transport*> all(transports, transports + 3);
    std::vector<Row> cpuRows;
    for (const RateCase& c : RATE_CASES) {
        std::vector<RateResult> v = measureRates(c, all, quick ? 10 : c.n, runs, WINDOW);
        rows.push_back({c.label, {v[0].rate, v[1].rate, v[2].rate}, c.unit, false});
        cpuRows.push_back({std::string("  CPU per message, ") + c.name,
                           {v[0].cpuUsPerMessage, v[1].cpuUsPerMessage, v[2].cpuUsPerMessage}, "us", true});
    }
    rows.insert(rows.end(), cpuRows.begin(), cpuRows.end());

    std::printf("Transport benchmark on 127.0.0.1 (echo server; %s run; rates: median of %d runs)\n",
                quick ? "quick" : "full", runs);
    printRows(rows);
    return 0;
}
