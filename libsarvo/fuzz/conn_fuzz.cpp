// libFuzzer target: arbitrary bytes as the server's side of a connection, after a valid HELLO.
// The client must end every session (no crash, hang or leak), with at most one protocol error.
#include <sarvo/sarvo.h>

#include "protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

mc_ctx* g_ctx = nullptr;

std::atomic<int> g_protocolErrors{0};
std::atomic<int> g_connErrors{0};
std::atomic<int> g_closed{0};

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "conn_fuzz: %s\n", what);
    std::abort();
}

void onState(mc_conn*, mc_conn_state state, mc_conn_state)
{
    if (state == MC_CONN_STATE_CLOSED) ++g_closed;
}

void onConnError(mc_conn*, mc_conn_error error)
{
    ++g_connErrors;
    if (error == MC_CONN_ERROR_PROTOCOL) ++g_protocolErrors;
}

void onResp(mc_conn*, mc_msg* msg, int, int, mc_msg_id)
{
    mc_msg_destroy(msg);
}

void onPost(mc_conn*, mc_msg* msg, int)
{
    mc_msg_destroy(msg);
}

bool readExact(int fd, std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0) return false;
        ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void sendAll(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return;  // the client has already given up on the stream
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
}

// A listener for one run, on a loopback address of its own (127.0.0.0/8 is all loopback, and
// 127.0.0.x is left to everything else). This end
// closes first, so each run leaves its connection in TIME_WAIT here for a minute, holding the
// listener's address and port. Runs come by the thousand a second: with one listener for all runs,
// a client port that met such a connection had its SYN dropped; with a fresh port on 127.0.0.1 for
// each, the ephemeral ports ran out within the minute. A fresh address frees both.
int listenOnLoopback(char (&host)[INET_ADDRSTRLEN], std::uint16_t* port)
{
    static std::uint32_t run = 0;
    run = run % 0xfeffffu + 1;  // 127.1.0.0 .. 127.255.255.254
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(0x7f00ffffu + run);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        std::perror("conn_fuzz: listen");
        die("no listener");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mc_log_set_callback(nullptr);
    if (mc_ctx_create(&g_ctx, nullptr) != MC_RESULT_OK) die("no context");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    g_protocolErrors = 0;
    g_connErrors = 0;
    g_closed = 0;

    mc_conn_cb cb{};
    cb.conn_state = &onState;
    cb.conn_error = &onConnError;
    cb.resp_recv = &onResp;
    cb.post_recv = &onPost;
    mc_conn_attr* attr = nullptr;
    mc_conn_attr_create(&attr);
    mc_conn_attr_set_int(attr, MC_CONN_ATTR_CTRL_TIMEOUT, 2000);
    mc_conn_attr_set_int(attr, MC_CONN_ATTR_FRAME_TIMEOUT, 2000);
    mc_conn_attr_set_int(attr, MC_CONN_ATTR_PING_INTERVAL, 0);
    mc_conn_attr_set_int(attr, MC_CONN_ATTR_MAX_MSG_SIZE, 1 << 20);
    mc_conn_attr_set_int(attr, MC_CONN_ATTR_LINGER_TIMEOUT, 0);
    mc_conn* conn = nullptr;
    if (mc_conn_create(g_ctx, &conn, &cb, attr) != MC_RESULT_OK) die("no connection");
    mc_conn_attr_destroy(attr);
    char host[INET_ADDRSTRLEN];
    std::uint16_t port = 0;
    const int listenFd = listenOnLoopback(host, &port);
    if (mc_conn_open(conn, host, port) != MC_RESULT_OK) die("open refused");

    pollfd pfd{listenFd, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0) die("no connection attempt");
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listenFd);
    if (fd < 0) die("accept failed");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // The opening handshake: the client's HELLO, then a valid answer with small frames and two slots.
    std::uint8_t hello[28];
    if (!readExact(fd, hello, sizeof hello)) die("no HELLO from the client");
    mc::FrameCodec codec;
    std::uint32_t h = codec.encodeHello(512, 0, 2, 2);
    codec.encodePrefix(h, mc::FrameCodec::FRAME_TYPE_HELLO);
    sendAll(fd, codec.writeBuffer(), h);
    if (mc_conn_wait_state(conn, MC_CONN_STATE_OPEN, 10000) != MC_RESULT_OK) die("not open");

    // Something in every sending state: a fragmented request, an empty request, a post.
    mc_msg* big = nullptr;
    mc_msg_create(g_ctx, &big, 1500);
    std::memset(mc_msg_get_data(big), 0x5a, 1500);
    mc_conn_req(conn, big, 1, 1, 0);
    mc_msg_destroy(big);
    mc_conn_req(conn, nullptr, 2, 2, 0);
    mc_conn_post(conn, nullptr, 3, 3);

    sendAll(fd, data, size);
    ::shutdown(fd, SHUT_WR);

    if (mc_conn_wait_state(conn, MC_CONN_STATE_CLOSED, 20000) != MC_RESULT_OK) die("session did not end");
    ::close(fd);
    mc_conn_destroy(conn);

    if (g_closed.load() != 1) die("not exactly one end of session");
    if (g_protocolErrors.load() > 1) die("more than one protocol error");
    if (g_connErrors.load() > 2) die("more than two connection errors");
    return 0;
}
