// The fake gateway itself: scripted paths, recorded requests, delays and silence, seen by Qt's
// HTTP client as a real server.
#include "fakegateway.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

using fakes::FakeGateway;
using fakes::HttpResponse;

namespace {

// Holds copies of what the reply said, read before the reply is deleted; status stays 0 when no
// HTTP status came back.
struct Answer {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// GET the URL and wait for the whole answer (at most timeoutMs, then the request is given up).
Answer get(QNetworkAccessManager &nam, const QUrl &url, int timeoutMs = 5000)
{
    QNetworkRequest req(url);
    // Qt aborts the transfer after timeoutMs with no data and reports OperationCanceledError; the
    // wait allows 5000 ms more so that abort can arrive.
    req.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    fakes::waitUntil([&] { return reply->isFinished(); }, timeoutMs + 5000);
    Answer a;
    a.error = reply->error();
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The unique_ptr deletes the reply when get returns, so every value has to be read out here.
    a.body = reply->readAll();
    a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    return a;
}

}  // namespace

TEST(FakeGateway, ScriptedPathsAnswerAndEveryRequestIsRecorded)
{
    // No proxy, so the requests go straight to the gateway on loopback whatever the environment
    // sets.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QNetworkAccessManager nam;
    FakeGateway gw;
    ASSERT_TRUE(gw.start());
    ASSERT_NE(gw.port(), 0);

    // This gives /streams its answer, checked below as one gateway GW7 holding stream S1 on port
    // 5001.
    gw.setStreams({{"S1", 5001}}, "GW7");
    gw.setResponse("/recordings", HttpResponse::text("12,13", "text/csv"));
    gw.setHandler("/day", [](const fakes::HttpRequest &req) {
        return HttpResponse::json("{\"day\":" + req.queryItem("day").toUtf8() + "}");
    });

    const Answer streams = get(nam, gw.url("/streams"));
    EXPECT_EQ(streams.status, 200);
    EXPECT_EQ(streams.body, R"([{"serial":"GW7","streams":[{"serial":"S1","zmq_port":5001}]}])");
    EXPECT_EQ(streams.contentType, "application/json");

    // The space is sent percent-encoded: the recorded target keeps "S%201", while queryItem
    // decodes it to "S 1".
    const Answer rec = get(nam, QUrl(gw.url("/recordings").toString() + "?stream=S%201"));
    EXPECT_EQ(rec.body, "12,13");
    EXPECT_EQ(rec.contentType, "text/csv");

    QUrl dayUrl = gw.url("/day");
    // The handler puts the raw "day" value into the JSON, so day=5 comes back as {"day":5}.
    dayUrl.setQuery("stream=S1&year=2026&month=12&day=5");
    EXPECT_EQ(get(nam, dayUrl).body, "{\"day\":5}");

    const Answer missing = get(nam, gw.url("/nothing"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, QNetworkReply::ContentNotFoundError);

    const QList<fakes::HttpRequest> reqs = gw.requests();
    // Four requests in the order sent; the unscripted path that got 404 is recorded too.
    ASSERT_EQ(reqs.size(), 4);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[1].target, "/recordings?stream=S%201");
    EXPECT_EQ(reqs[1].queryItem("stream"), "S 1");
    EXPECT_EQ(reqs[2].path, "/day");
    EXPECT_EQ(reqs[2].queryItem("year"), "2026");
    EXPECT_EQ(reqs[3].path, "/nothing");
    EXPECT_FALSE(reqs[0].header("host").isEmpty());
    EXPECT_EQ(gw.requestCount("/day"), 1);
}

TEST(FakeGateway, DelaysSilenceAndHangUps)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QNetworkAccessManager nam;
    FakeGateway gw;
    ASSERT_TRUE(gw.start());

    HttpResponse late = HttpResponse::json("[]");
    late.delayMs = 150;
    gw.setResponse("/late", late);
    gw.setResponse("/silent", HttpResponse::noAnswer());
    gw.setResponse("/gone", HttpResponse::hangUp());
    gw.setResponse("/broken", HttpResponse::error(500, "boom"));

    EXPECT_EQ(get(nam, gw.url("/late")).body, "[]");
    // A 200 ms time-out against a path that never answers: the request is given up, not failed by
    // the server.
    EXPECT_EQ(get(nam, gw.url("/silent"), 200).error, QNetworkReply::OperationCanceledError);
    // Only that a hang-up fails is checked, not which error Qt reports.
    EXPECT_NE(get(nam, gw.url("/gone")).error, QNetworkReply::NoError);
    const Answer broken = get(nam, gw.url("/broken"));
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.error, QNetworkReply::InternalServerError);

    // The server keeps serving after all that, and stops cleanly with a request still unanswered.
    EXPECT_EQ(get(nam, gw.url("/late")).status, 200);
    gw.setResponse("/silent", HttpResponse::noAnswer());
    std::unique_ptr<QNetworkReply> pending(nam.get(QNetworkRequest(gw.url("/silent"))));
    // The earlier /silent request counts too, so 2 means this one has reached the server.
    ASSERT_TRUE(gw.waitForRequests("/silent", 2));
    gw.stop();
    // The pending reply has to finish once the server stops, instead of waiting on it without end.
    EXPECT_TRUE(fakes::waitUntil([&] { return pending->isFinished(); }, 5000));
}
