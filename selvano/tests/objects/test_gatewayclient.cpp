// The gateways' HTTP client: the URLs it builds from host, port, path and query, what the gateway
// receives, and the three bounds of a request (transfer time-out, overall deadline, body size cap)
// against a fake gateway on 127.0.0.1 that stalls, drips or never ends its body.
#include "fakegateway.h"
#include "messagecapture.h"

#include "objects/gatewayclient.h"
#include "objects/object.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using fakes::FakeGateway;
using fakes::HttpResponse;

namespace {

constexpr int kWaitMs = 20000;  // upper bound for anything that should end within a few seconds

// Sends a GET and waits for its end.
std::optional<GatewayReply> fetch(GatewayClient &client, const QUrl &url)
{
    std::optional<GatewayReply> result;
    if (!client.get(url, [&result](const GatewayReply &reply) { result = reply; }))
        return std::nullopt;
    fakes::waitUntil([&] { return result.has_value(); }, kWaitMs);
    return result;
}

TEST(GatewayClientUrl, HostAndPortAreCheckedAndNeverReachPathOrQuery)
{
    struct Case {
        QString host, port, path;
        QList<QPair<QString, QString>> query;
        QString expected;  // empty: refused
        QString reason;    // part of the refusal
    };
    const QList<Case> cases = {
        {"10.0.0.5", "8080", "/streams", {}, "http://10.0.0.5:8080/streams", ""},
        {"gw.site.example", "1", "/chunks", {{"serial", "S1"}, {"from", "1700000000"}},
         "http://gw.site.example:1/chunks?serial=S1&from=1700000000", ""},
        {"gw", "65535", "/search", {{"text", "a+b c&d=e"}}, "http://gw:65535/search?text=a%2Bb%20c%26d%3De", ""},
        {"::1", "80", "/streams", {}, "http://[::1]:80/streams", ""},
        {"127.0.0.1:80/evil?x=", "1", "/streams", {}, "", "is not a host name or address"},
        {"gw/evil", "80", "/streams", {}, "", "is not a host name or address"},
        {"user@gw", "80", "/streams", {}, "", "is not a host name or address"},
        {"", "80", "/streams", {}, "", "is not a host name or address"},
        {"gw", "80/evil?x=", "/streams", {}, "", "is not a port number"},
        {"gw", "http", "/streams", {}, "", "is not a port number"},
        {"gw", "0", "/streams", {}, "", "is not a port number"},
        {"gw", "65536", "/streams", {}, "", "is not a port number"},
        {"gw", "-80", "/streams", {}, "", "is not a port number"},
        {"gw", " 80", "/streams", {}, "", "is not a port number"},
        {"gw", "", "/streams", {}, "", "is not a port number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.host + " | " + c.port).toStdString());
        QString error;
        const QUrl url = GatewayClient::gatewayUrl(c.host, c.port, c.path, GatewayClient::query(c.query), &error);
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(url.isValid()) << url.toString().toStdString();
            EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        } else {
            EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.expected);
            EXPECT_TRUE(error.isEmpty());
        }
    }

    // From a gateway object's settings.
    Object gw;
    gw.setSettings({{"host", "10.1.1.1"}, {"port", "7001"}});
    EXPECT_EQ(GatewayClient::gatewayUrl(gw, "/streams").toString(), "http://10.1.1.1:7001/streams");
}

TEST(GatewayClientRequest, QueryValuesArriveAsThemselves)
{
    FakeGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.setResponse("/search", HttpResponse::json("[]"));
    const QList<QPair<QString, QString>> items = {
        {"plus", "1+1"}, {"amp", "a&b=c"}, {"space", "two words"}, {"percent", "100%25"},
        {"hash", "#x"}, {"accent", QString::fromUtf8("café ç")}, {"empty", ""},
    };
    GatewayClient client;
    const auto reply = fetch(client, GatewayClient::gatewayUrl(gateway.host(), QString::number(gateway.port()),
                                                               "/search", GatewayClient::query(items)));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->outcome, GatewayReply::Outcome::Ok);
    ASSERT_EQ(gateway.requestCount("/search"), 1);
    const fakes::HttpRequest request = gateway.requestsFor("/search").first();
    // A bare '+' would read as a space on the gateway.
    EXPECT_FALSE(request.target.contains('+')) << request.target.toStdString();
    for (const auto &item : items)
        EXPECT_EQ(request.queryItem(item.first), item.second) << item.first.toStdString();
}

// An answer whose header lines each come this long after the one before.
HttpResponse pacedLines(int paceMs)
{
    HttpResponse response = HttpResponse::json("[1,2]");
    response.linePaceMs = paceMs;
    return response;
}

// A body of `size` bytes sent chunked, with no length announced.
HttpResponse chunkedBody(int size)
{
    HttpResponse response = HttpResponse::text(QByteArray(size, 'x'));
    response.chunked = true;
    return response;
}

// A status that is no success, with a body the caller could take for the answer.
HttpResponse statusWithBody(int status)
{
    HttpResponse response = HttpResponse::json("[\"not the answer\"]", status);
    if (status / 100 == 3)
        response.extraHeaders.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
    return response;
}

// Sets the proxy variables of the environment to `proxy` while it lives, then puts them back.
class ProxyEnvironment
{
public:
    explicit ProxyEnvironment(const QByteArray &proxy)
    {
        for (const char *name : kNames) {
            m_saved.append(qMakePair(QByteArray(name), qgetenv(name)));
            m_had.append(qEnvironmentVariableIsSet(name));
            if (QByteArray(name).toLower() == "no_proxy")
                qunsetenv(name);
            else
                qputenv(name, proxy);
        }
    }
    ~ProxyEnvironment()
    {
        for (int i = 0; i < m_saved.size(); ++i) {
            if (m_had[i])
                qputenv(m_saved[i].first.constData(), m_saved[i].second);
            else
                qunsetenv(m_saved[i].first.constData());
        }
    }
    ProxyEnvironment(const ProxyEnvironment &) = delete;
    ProxyEnvironment &operator=(const ProxyEnvironment &) = delete;

private:
    static constexpr const char *kNames[] = {"http_proxy", "https_proxy", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"};
    QList<QPair<QByteArray, QByteArray>> m_saved;  // each variable's value before
    QList<bool> m_had;                             // whether it was set at all
};

TEST(GatewayClientRequest, EveryRequestEndsWithinItsBounds)
{
    FakeGateway gateway;
    ASSERT_TRUE(gateway.start());
    // Where a request would go if the client took a proxy from the environment.
    FakeGateway proxy;
    ASSERT_TRUE(proxy.start());
    proxy.setResponse("/streams", HttpResponse::json("[\"proxy\"]"));
    const qint64 cap = GatewayClient::kDefaultMaxBodyBytes;
    struct Case {
        const char *what;
        HttpResponse response;
        GatewayReply::Outcome outcome;
        QNetworkReply::NetworkError error;
        QString warning;  // empty: none expected
        qint64 bodySize;
        bool proxyInEnvironment = false;  // the environment names a proxy, which is never used
    };
    const QList<Case> cases = {
        {"small answer", HttpResponse::json("[1,2]"), GatewayReply::Outcome::Ok, QNetworkReply::NoError, "", 5},
        {"answer at the cap", HttpResponse::text(QByteArray(int(cap), 'x')), GatewayReply::Outcome::Ok,
         QNetworkReply::NoError, "", cap},
        {"answer one byte over the cap", HttpResponse::text(QByteArray(int(cap) + 1, 'x')),
         GatewayReply::Outcome::TooLarge, QNetworkReply::OperationCanceledError, "is larger than 4194304 bytes", -1},
        {"answer without a length one byte over the cap", chunkedBody(int(cap) + 1), GatewayReply::Outcome::TooLarge,
         QNetworkReply::OperationCanceledError, "is larger than 4194304 bytes", -1},
        {"header lines each within the time-out, together longer", pacedLines(400), GatewayReply::Outcome::Ok,
         QNetworkReply::NoError, "", 5},
        {"a proxy in the environment", HttpResponse::json("[1,2]"), GatewayReply::Outcome::Ok, QNetworkReply::NoError,
         "", 5, true},
        {"redirect with a body", statusWithBody(302), GatewayReply::Outcome::Failed,
         QNetworkReply::UnknownContentError, "has status 302", -1},
        {"bad request", statusWithBody(400), GatewayReply::Outcome::Failed,
         QNetworkReply::ProtocolInvalidOperationError, "has status 400", -1},
        {"server error", statusWithBody(500), GatewayReply::Outcome::Failed, QNetworkReply::InternalServerError,
         "has status 500", -1},
        {"endless body", HttpResponse::endless(QByteArray(64 * 1024, '[')), GatewayReply::Outcome::TooLarge,
         QNetworkReply::OperationCanceledError, "is larger than 4194304 bytes", -1},
        {"1 byte/s drip", HttpResponse::endless("[", 1000), GatewayReply::Outcome::DeadlineExceeded,
         QNetworkReply::OperationCanceledError, "did not complete within 2500 ms", -1},
        {"no answer", HttpResponse::noAnswer(), GatewayReply::Outcome::TimedOut,
         QNetworkReply::OperationCanceledError, "", -1},
        {"not found", HttpResponse::error(404), GatewayReply::Outcome::Failed, QNetworkReply::ContentNotFoundError,
         "has status 404", -1},
        {"hang-up", HttpResponse::hangUp(), GatewayReply::Outcome::Failed, QNetworkReply::RemoteHostClosedError, "",
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gateway.setResponse("/streams", c.response);
        GatewayClient client;
        client.setTransferTimeout(1500);  // longer than the drip's pause
        client.setDeadline(2500);
        MessageCapture capture;
        std::optional<ProxyEnvironment> proxyEnvironment;
        if (c.proxyInEnvironment)
            proxyEnvironment.emplace(proxy.url().toEncoded());
        QElapsedTimer clock;
        clock.start();
        const auto reply = fetch(client, gateway.url("/streams"));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->outcome, c.outcome);
        EXPECT_EQ(reply->error, c.error);
        EXPECT_EQ(client.pendingCount(), 0);
        if (c.outcome != GatewayReply::Outcome::Ok) {
            EXPECT_TRUE(reply->errorText.isEmpty() == (c.outcome != GatewayReply::Outcome::Failed))
                << reply->errorText.toStdString();
        }
        if (c.outcome == GatewayReply::Outcome::TimedOut) {
            EXPECT_GE(clock.elapsed(), 1500) << "the transfer time-out fired before its setting";
        }
        // Memory stays bounded: the client stops reading past the cap.
        EXPECT_LE(reply->bytesReceived, cap + 1);
        EXPECT_LE(reply->body.size(), cap);
        if (c.bodySize >= 0) {
            EXPECT_EQ(reply->body.size(), c.bodySize);
        }
        if (c.outcome == GatewayReply::Outcome::DeadlineExceeded) {
            EXPECT_GE(clock.elapsed(), 2500 - 50);
            EXPECT_GE(reply->bytesReceived, 1);  // the drip did flow, and still the request ended
        }
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(capture.matching("Gateway").isEmpty()) << capture.messages().join('\n').toStdString();
        } else {
            EXPECT_EQ(capture.matching(c.warning).size(), 1) << capture.messages().join('\n').toStdString();
        }
    }
    EXPECT_EQ(gateway.requestCount("/streams"), cases.size());
    EXPECT_EQ(proxy.requestCount(), 0) << "a request went through the environment's proxy";
}

// The transfer time-out counts from when a request has its connection and is sent: one that waits
// for one of the peer's connections to free up is not timed out unsent; the deadline still bounds
// the wait.
TEST(GatewayClientRequest, ARequestWaitingForAConnectionIsTimedFromItsSending)
{
    constexpr int kTimeOutMs = 1500;
    constexpr int kRequests = 12;  // twice the connections a client opens to one peer
    FakeGateway peer;
    ASSERT_TRUE(peer.start());
    HttpResponse slow = HttpResponse::json("[]");
    slow.delayMs = 1000;  // within the time-out, but two rounds of it are not
    peer.setResponse("/slow", slow);
    peer.setResponse("/hung", HttpResponse::noAnswer());
    peer.setResponse("/ok", HttpResponse::json("[1]"));
    GatewayClient client;
    client.setTransferTimeout(kTimeOutMs);

    {
        SCOPED_TRACE("a second round of slow answers");
        QList<GatewayReply> replies;
        for (int i = 0; i < kRequests; ++i)
            ASSERT_TRUE(client.get(peer.url("/slow"), [&replies](const GatewayReply &r) { replies.append(r); }));
        ASSERT_TRUE(fakes::waitUntil([&] { return replies.size() == kRequests; }, kWaitMs));
        for (const GatewayReply &reply : replies)
            EXPECT_EQ(reply.outcome, GatewayReply::Outcome::Ok) << reply.errorText.toStdString();
        EXPECT_EQ(peer.requestCount("/slow"), kRequests);
    }
    {
        SCOPED_TRACE("behind requests that are never answered");
        int hungEnded = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(client.get(peer.url("/hung"), [&hungEnded, &clock, timeOutMs = kTimeOutMs](const GatewayReply &r) {
                EXPECT_EQ(r.outcome, GatewayReply::Outcome::TimedOut);
                EXPECT_GE(clock.elapsed(), timeOutMs) << "the transfer time-out fired before its setting";
                ++hungEnded;
            }));
            fakes::waitUntil([] { return false; }, 37);  // each time-out on a timer of its own phase
        }
        std::optional<GatewayReply> waiting;
        int hungEndedBefore = 0;  // when the waiting request was answered
        ASSERT_TRUE(client.get(peer.url("/ok"), [&](const GatewayReply &r) {
            waiting = r;
            hungEndedBefore = hungEnded;
        }));
        ASSERT_TRUE(peer.waitForRequests("/hung", 6, kWaitMs));
        ASSERT_TRUE(fakes::waitUntil([&] { return waiting.has_value() && hungEnded == 6; }, kWaitMs));
        EXPECT_GE(hungEndedBefore, 1) << "the waiting request had a connection of its own";
        EXPECT_EQ(waiting->outcome, GatewayReply::Outcome::Ok) << waiting->errorText.toStdString();
        EXPECT_EQ(waiting->body, "[1]");
        EXPECT_EQ(peer.requestCount("/ok"), 1);
    }
    {
        SCOPED_TRACE("behind answers that take longer than the time-out, each byte within it");
        peer.setResponse("/paced", pacedLines(400));  // 2 s in all, a line every 0.4 s
        QList<GatewayReply> replies;
        for (int i = 0; i < 7; ++i)
            ASSERT_TRUE(client.get(peer.url("/paced"), [&replies](const GatewayReply &r) { replies.append(r); }));
        ASSERT_TRUE(fakes::waitUntil([&] { return replies.size() == 7; }, kWaitMs));
        for (const GatewayReply &reply : replies)
            EXPECT_EQ(reply.outcome, GatewayReply::Outcome::Ok) << reply.errorText.toStdString();
    }
    {
        SCOPED_TRACE("the deadline bounds the wait");
        client.setDeadline(1000);
        client.setTransferTimeout(30000);
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(client.get(peer.url("/hung"), [](const GatewayReply &) {}));
        std::optional<GatewayReply> waiting;
        ASSERT_TRUE(client.get(peer.url("/ok"), [&waiting](const GatewayReply &r) { waiting = r; }));
        ASSERT_TRUE(fakes::waitUntil([&] { return waiting.has_value(); }, kWaitMs));
        EXPECT_EQ(waiting->outcome, GatewayReply::Outcome::DeadlineExceeded);
        client.cancelAll();
    }
}

// The gzip form of `size` spaces, made with Qt's deflate: qCompress's zlib stream without its
// length prefix, header and checksum, between gzip's header and trailer.
QByteArray gzipOfSpaces(int size)
{
    const QByteArray plain(size, ' ');
    const QByteArray zlib = qCompress(plain, 9);
    const QByteArray deflated = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    quint32 crc = 0xffffffffu;
    for (const char c : plain) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    const auto le32 = [](quint32 v) {
        QByteArray bytes;
        for (int shift = 0; shift < 32; shift += 8)
            bytes += char((v >> shift) & 0xff);
        return bytes;
    };
    return QByteArray::fromHex("1f8b0800000000000203") + deflated + le32(crc) + le32(quint32(size));
}

TEST(GatewayClientRequest, CompressedAnswerCountsItsBytesAsSent)
{
    FakeGateway gateway;
    ASSERT_TRUE(gateway.start());
    // 64 MiB once inflated, about 64 KiB on the wire; the cap lies between the two.
    const QByteArray gzip = gzipOfSpaces(64 * 1024 * 1024);
    ASSERT_LT(gzip.size(), 256 * 1024);
    HttpResponse response = HttpResponse::text(gzip, "application/json");
    response.extraHeaders.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    gateway.setResponse("/doors/", response);

    GatewayClient client;
    client.setMaxBodyBytes(1024 * 1024);
    MessageCapture capture;
    const auto reply = fetch(client, gateway.url("/doors/"));
    ASSERT_TRUE(reply.has_value());
    // The body is taken as sent, never inflated: memory holds the wire bytes only.
    EXPECT_EQ(reply->outcome, GatewayReply::Outcome::Ok);
    EXPECT_EQ(reply->bytesReceived, gzip.size());
    EXPECT_TRUE(reply->body == gzip) << reply->body.size();
    EXPECT_TRUE(capture.matching("is larger than").isEmpty()) << capture.messages().join('\n').toStdString();
    ASSERT_EQ(gateway.requestCount("/doors/"), 1);
    EXPECT_EQ(gateway.requestsFor("/doors/").first().header("Accept-Encoding"), "identity");
}

TEST(GatewayClientRequest, CancelledRequestsCallNothingBack)
{
    FakeGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.setResponse("/streams", HttpResponse::noAnswer());
    int called = 0;
    {
        GatewayClient client;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(client.get(gateway.url("/streams"), [&called](const GatewayReply &) { ++called; }));
        EXPECT_EQ(client.pendingCount(), 3);
        ASSERT_TRUE(gateway.waitForRequests("/streams", 3, kWaitMs));
        client.cancelAll();
        EXPECT_EQ(client.pendingCount(), 0);
        ASSERT_TRUE(client.get(gateway.url("/streams"), [&called](const GatewayReply &) { ++called; }));
        // Destroyed with a request under way.
    }
    fakes::waitUntil([] { return false; }, 200);  // room for a stray callback
    EXPECT_EQ(called, 0);
    GatewayClient client;
    EXPECT_FALSE(client.get(QUrl(), [&called](const GatewayReply &) { ++called; }));
    EXPECT_EQ(called, 0);
}

// A peer on 127.0.0.1 that answers a status line and then one header that never ends, written as
// fast as the connection takes it, until the client hangs up or `limitMs` passes.
class EndlessHeaderPeer {
public:
    explicit EndlessHeaderPeer(int limitMs)
        : m_limitMs(limitMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~EndlessHeaderPeer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    bool hungUp() const { return m_hungUp; }
    qint64 bytesSent() const { return m_sent; }

private:
    void serve()
    {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        timeval pause{0, 200 * 1000};  // a blocked send looks at the stop flag this often
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &pause, sizeof pause);
        const QByteArray head("HTTP/1.1 200 OK\r\nX-Endless: ");
        ::send(connection, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        const QByteArray chunk(64 * 1024, 'a');
        QElapsedTimer clock;
        clock.start();
        while (!m_stop && clock.elapsed() < m_limitMs) {
            // The client's end of the connection: its hang-up shows here, whatever is still queued.
            pollfd end{connection, POLLRDHUP, 0};
            if (::poll(&end, 1, 0) > 0 && (end.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                m_hungUp = true;
                break;
            }
            const ssize_t sent = ::send(connection, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (sent > 0) {
                m_sent += sent;
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                m_hungUp = true;  // reset or shut: the client let the connection go
                break;
            }
        }
        ::close(connection);
    }

    const int m_limitMs;                // the peer gives up by itself after this long
    int m_listener = -1;                // listening socket on 127.0.0.1
    quint16 m_port = 0;                 // its port, 0 when it could not listen
    std::thread m_thread;               // accepts one connection and floods it
    std::atomic<bool> m_stop{false};    // the test is over
    std::atomic<bool> m_hungUp{false};  // a send failed: the client closed its end
    std::atomic<qint64> m_sent{0};      // header bytes the kernel took
};

// A header that never ends, sent as fast as it is read: the client refuses it as soon as it passes
// the bound of a header line, long before the deadline, and closes its connection.
TEST(GatewayClientRequest, AnEndlessHeaderIsRefusedAndItsConnectionClosed)
{
    EndlessHeaderPeer peer(60000);
    ASSERT_NE(peer.port(), 0);
    GatewayClient client;
    client.setDeadline(10000);
    QElapsedTimer clock;
    clock.start();
    const auto reply = fetch(client, GatewayClient::gatewayUrl("127.0.0.1", QString::number(peer.port()), "/doors/"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->outcome, GatewayReply::Outcome::Failed);
    EXPECT_EQ(reply->error, QNetworkReply::ProtocolFailure);
    EXPECT_FALSE(reply->errorText.isEmpty());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(fakes::waitUntil([&] { return peer.hungUp(); }, 5000))
        << "the connection is still read; " << peer.bytesSent() << " bytes sent";
}

using fakes::EndlessPart;

std::string partName(const ::testing::TestParamInfo<EndlessPart> &info)
{
    return fakes::endlessPartName(info.param);
}

// What ends the request early.
enum class End { TransferTimeOutOrCap, Deadline, Cancel, ClientGone };

class EarlyEnd : public ::testing::TestWithParam<EndlessPart>
{
protected:
    // One end of one form; its failures stop this case only.
    void check(End end)
    {
        FakeGateway peer;
        ASSERT_TRUE(peer.start());
        peer.setResponse("/streams", HttpResponse::endlessPart(GetParam()));
        peer.setResponse("/ok", HttpResponse::json("[]"));
        auto client = std::make_unique<GatewayClient>();
        // A body without end keeps the transfer alive: the cap ends it instead of the time-out.
        client->setTransferTimeout(end == End::TransferTimeOutOrCap ? 1000 : 30000);
        client->setDeadline(end == End::Deadline ? 1500 : 60000);
        client->setMaxBodyBytes(end == End::TransferTimeOutOrCap ? 32 * 1024 : GatewayClient::kDefaultMaxBodyBytes);
        std::optional<GatewayReply> reply;
        ASSERT_TRUE(client->get(peer.url("/streams"), [&reply](const GatewayReply &r) { reply = r; }));
        ASSERT_TRUE(peer.waitForRequests("/streams", 1, kWaitMs));
        if (end == End::Cancel || end == End::ClientGone) {
            fakes::waitUntil([&] { return reply.has_value(); }, 1000);  // the answer has been read for a while
            QElapsedTimer took;
            took.start();
            if (end == End::Cancel)
                client->cancelAll();
            else
                client.reset();
            // A held thread was let go after seconds; a busy machine takes a fraction of one.
            EXPECT_LT(took.elapsed(), 1000) << "the end of a request held the GUI thread";
        } else {
            ASSERT_TRUE(fakes::waitUntil([&] { return reply.has_value(); }, kWaitMs));
        }
        if (reply.has_value()) {
            // Ended by the bound, or refused by the client before it: never a success.
            EXPECT_NE(reply->outcome, GatewayReply::Outcome::Ok);
            // A refusal says what was too long, not what curl made of it ("Out of memory").
            if (reply->outcome == GatewayReply::Outcome::Failed) {
                EXPECT_TRUE(reply->errorText.contains("long", Qt::CaseInsensitive)) << reply->errorText.toStdString();
            }
            if (reply->outcome != GatewayReply::Outcome::Failed) {
                const GatewayReply::Outcome bound = end == End::Deadline ? GatewayReply::Outcome::DeadlineExceeded
                                                    : GetParam() == EndlessPart::PacedBody ? GatewayReply::Outcome::TooLarge
                                                                               : GatewayReply::Outcome::TimedOut;
                EXPECT_EQ(reply->outcome, bound);
            }
        }
        EXPECT_TRUE(fakes::waitUntil([&] { return peer.endlessConnectionCount() == 0; }, 5000))
            << "the answer is still read";
        // Nor is the request sent again on a new connection.
        fakes::waitUntil([] { return false; }, 500);
        EXPECT_EQ(peer.endlessConnectionCount(), 0);
        EXPECT_EQ(peer.requestCount("/streams"), 1);

        GatewayClient next;
        const auto answer = fetch(client ? *client : next, peer.url("/ok"));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->outcome, GatewayReply::Outcome::Ok);
    }
};

// Whatever ends a request early, whatever part of the answer was being read, its connection goes
// within seconds and no new one is made for it, the GUI thread is not held, and the peer's next
// request is answered.
TEST_P(EarlyEnd, EveryEarlyEndClosesItsConnection)
{
    const std::pair<const char *, End> ends[] = {
        {"transfer time-out or cap", End::TransferTimeOutOrCap},
        {"deadline", End::Deadline},
        {"cancel", End::Cancel},
        {"client destroyed", End::ClientGone},
    };
    for (const auto &[what, end] : ends) {
        SCOPED_TRACE(what);
        check(end);
    }
}

// A request whose answer never ends is let go at its time-out without touching the peer's other
// connections on the same client: a slow request under way is not sent again and is answered, and
// an idle kept-alive connection stays and carries the peer's next request.
void checkOtherConnectionsLeftAlone(const HttpResponse &hostileAnswer)
{
    constexpr int kTimeOutMs = 3000;
    FakeGateway peer;
    ASSERT_TRUE(peer.start());
    HttpResponse slow = HttpResponse::json("[\"slow\"]");
    slow.delayMs = 2250;  // answered after the endless request is let go, before its own time-out
    peer.setResponse("/slow", slow);
    peer.setResponse("/endless", hostileAnswer);
    peer.setResponse("/ok", HttpResponse::json("[]"));
    GatewayClient client;
    client.setTransferTimeout(kTimeOutMs);
    QElapsedTimer clock;
    clock.start();
    std::optional<GatewayReply> endless;
    ASSERT_TRUE(client.get(peer.url("/endless"), [&](const GatewayReply &r) { endless = r; }));
    ASSERT_TRUE(peer.waitForRequests("/endless", 1, kWaitMs));
    fakes::waitUntil([] { return false; }, int(qMax<qint64>(0, kTimeOutMs / 2 - clock.elapsed())));
    std::optional<GatewayReply> slowReply;
    ASSERT_TRUE(client.get(peer.url("/slow"), [&](const GatewayReply &r) { slowReply = r; }));
    ASSERT_TRUE(peer.waitForRequests("/slow", 1, kWaitMs));
    // A kept-alive connection, idle once answered, while both others are under way.
    const auto first = fetch(client, peer.url("/ok"));
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->outcome, GatewayReply::Outcome::Ok);
    ASSERT_EQ(peer.connectionCount(), 3);
    ASSERT_FALSE(endless.has_value()) << "the endless request ended before the slow one was under way";

    ASSERT_TRUE(fakes::waitUntil([&] { return endless.has_value(); }, kWaitMs));
    EXPECT_EQ(endless->outcome, GatewayReply::Outcome::TimedOut);
    EXPECT_TRUE(fakes::waitUntil([&] { return peer.endlessConnectionCount() == 0; }, 5000));
    EXPECT_FALSE(slowReply.has_value()) << "the slow request ended with the endless one";
    EXPECT_EQ(peer.openConnectionCount(), 2) << "the slow and the idle connection stay";
    ASSERT_TRUE(fakes::waitUntil([&] { return slowReply.has_value(); }, kWaitMs));
    EXPECT_EQ(slowReply->outcome, GatewayReply::Outcome::Ok);
    EXPECT_EQ(slowReply->body, "[\"slow\"]");
    EXPECT_EQ(peer.requestCount("/slow"), 1) << "the slow request was sent again";

    const auto second = fetch(client, peer.url("/ok"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->outcome, GatewayReply::Outcome::Ok);
    EXPECT_EQ(peer.connectionCount(), 3) << "a kept-alive connection was not used again";
}

TEST(GatewayClientRequest, OtherConnectionsToThePeerAreLeftAloneWhenARequestIsLetGo)
{
    {
        SCOPED_TRACE("chunk extension without end");
        checkOtherConnectionsLeftAlone(HttpResponse::endlessPart(EndlessPart::ChunkExtension));
    }
    {
        SCOPED_TRACE("header drip");
        checkOtherConnectionsLeftAlone(HttpResponse::endlessPart(EndlessPart::HeaderDrip));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, EarlyEnd,
                         ::testing::Values(EndlessPart::StatusLine, EndlessPart::Header, EndlessPart::HeaderLines,
                                           EndlessPart::ChunkSize, EndlessPart::ChunkExtension, EndlessPart::Trailer,
                                           EndlessPart::TrailerLines, EndlessPart::PacedBody),
                         partName);

// One peer's answer without end holds no other peer's request of the same client.
TEST(GatewayClientRequest, APeerWithoutEndHoldsNoOtherPeersRequests)
{
    FakeGateway hostile;
    FakeGateway healthy;
    ASSERT_TRUE(hostile.start());
    ASSERT_TRUE(healthy.start());
    // A chunk extension is skipped, not held, for as long as it goes on: only a bound ends it.
    hostile.setResponse("/search", HttpResponse::endlessPart(EndlessPart::ChunkExtension));
    healthy.setResponse("/search", HttpResponse::json("[1]"));
    GatewayClient client;
    client.setTransferTimeout(20000);
    bool hostileEnded = false;
    ASSERT_TRUE(client.get(hostile.url("/search"), [&](const GatewayReply &) { hostileEnded = true; }));
    ASSERT_TRUE(hostile.waitForRequests("/search", 1, kWaitMs));
    fakes::waitUntil([] { return false; }, 500);  // its answer is being read

    QElapsedTimer took;
    took.start();
    const auto answer = fetch(client, healthy.url("/search"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->outcome, GatewayReply::Outcome::Ok);
    EXPECT_EQ(answer->body, "[1]");
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_FALSE(hostileEnded);
    client.cancelAll();
    EXPECT_TRUE(fakes::waitUntil([&] { return hostile.endlessConnectionCount() == 0; }, 5000));
}

}  // namespace
