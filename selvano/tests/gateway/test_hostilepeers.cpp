// A hostile peer beside a healthy one, for each feature that asks a peer over HTTP: the gateways'
// stream lists, the point-of-sale search, the door list and an export's download. The hostile
// peer sends one part of an answer without end (the header, a chunk-size line, a trailer line
// after the last chunk, complete trailer lines) as fast as it is read, or drips a header; or it
// answers whole, with a status that is no success (a redirect, 400, 404, 500) and a body the
// feature could use. Once the feature's request has ended, an endless answer's connection is
// gone, the memory stays flat and the GUI thread never stalled; nothing of a failed status's body
// is taken; and the next request of the feature reaches every peer and is answered.
//
// The bounds asserted here tell a fault (a stall of seconds, memory by tens of MiB or more) from a
// busy machine; the figures are printed, and bench/hostile.sh measures them against their targets.
#include "allservices.h"
#include "fakedoorservice.h"
#include "fakegateway.h"
#include "messagecapture.h"
#include "residentmemory.h"
#include "stallwatch.h"
#include "treeobjects.h"

#include "gateway/doorslist.h"
#include "gateway/httpdownloader.h"
#include "gateway/posresulttablemodel.h"
#include "gateway/searchpos.h"
#include "objects/gatewayclient.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <iostream>

using fakes::FakeGateway;
using fakes::HttpResponse;

namespace {

constexpr int kTimeoutMs = 3000;     // the features' transfer time-out here
constexpr int kWatchMs = 30000;      // how long the memory is watched after the request ended
constexpr qint64 kMaxGrowth = 32 * 1024 * 1024;  // a peer that fills the memory does so by far more
constexpr int kWaitMs = 10000;       // anything that should happen within seconds
constexpr qint64 kMaxStallMs = 1000;  // a thread held by a peer stalls for seconds

// What the hostile peer answers.
struct Hostile {
    fakes::EndlessPart part = fakes::EndlessPart::Header;  // sent without end, when status is 0
    int status = 0;  // otherwise a whole answer with this status and a body the feature could use

    bool endless() const { return status == 0; }
    HttpResponse answer(const QByteArray &usefulBody) const
    {
        if (endless())
            return HttpResponse::endlessPart(part);
        HttpResponse response = HttpResponse::json(usefulBody, status);
        if (status / 100 == 3)
            response.extraHeaders.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        return response;
    }
    // The code the callers were told of that status before the client was curl's, as Qt gave it.
    int qtCode() const
    {
        switch (status) {
        case 400: return QNetworkReply::ProtocolInvalidOperationError;
        case 404: return QNetworkReply::ContentNotFoundError;
        case 500: return QNetworkReply::InternalServerError;
        default: return QNetworkReply::UnknownContentError;
        }
    }
};

std::string hostileName(const ::testing::TestParamInfo<Hostile> &info)
{
    return info.param.endless() ? fakes::endlessPartName(info.param.part) : "Status" + std::to_string(info.param.status);
}

// As the test's listing shows the hostile answer.
void PrintTo(const Hostile &hostile, std::ostream *out)
{
    *out << (hostile.endless() ? std::string(fakes::endlessPartName(hostile.part)) + " without end"
                               : "status " + std::to_string(hostile.status));
}

// What follows the end of a request to the hostile peer: whether (and when) its connection went,
// how much the memory grew in the watch after it and at its peak over its level before the
// request, and the GUI thread's longest stall from the feature's first request to the end of the
// watch. The figures are printed.
void expectConnectionGoneAndMemoryFlat(const char *feature, const FakeGateway &hostile, const StallWatch &stalls,
                                       const ResidentPeak &peak)
{
    QElapsedTimer since;
    since.start();
    const qint64 before = residentBytes();
    const bool gone = fakes::waitUntil([&] { return hostile.endlessConnectionCount() == 0; }, kWatchMs);
    const qint64 goneAfterMs = since.elapsed();
    fakes::waitUntil([] { return false; }, int(qMax<qint64>(0, kWatchMs - since.elapsed())));
    const qint64 growth = residentBytes() - before;
    std::cout << feature << ": hostile connection " << (gone ? "gone after " : "still open after ")
              << goneAfterMs << " ms; resident memory " << (growth >= 0 ? "+" : "") << growth / 1024
              << " KiB in the " << kWatchMs / 1000 << " s after the request ended, peak +" << peak.growthBytes() / 1024
              << " KiB over its level before the request; connections made " << hostile.connectionCount()
              << "; longest GUI stall " << stalls.longestMs() << " ms" << std::endl;
    EXPECT_TRUE(gone) << "the hostile peer's connection is still read";
    EXPECT_LT(growth, kMaxGrowth);
    EXPECT_LT(peak.growthBytes(), kMaxGrowth);
    EXPECT_LT(stalls.longestMs(), kMaxStallMs);
}

// After a whole answer with a failed status: what the feature logged names the status and the URL.
void expectStatusLogged(const char *feature, const Hostile &hostile, const FakeGateway &peer,
                        const MessageCapture &capture, const StallWatch &stalls)
{
    const QString line = QStringLiteral("from %1").arg(peer.url().toString());
    const QStringList logged = capture.matching(QStringLiteral("has status %1").arg(hostile.status));
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const QString &l) { return l.contains(line); }))
        << capture.messages().join('\n').toStdString();
    std::cout << feature << ": status " << hostile.status << " failed; longest GUI stall " << stalls.longestMs()
              << " ms" << std::endl;
    EXPECT_LT(stalls.longestMs(), kMaxStallMs);
}

// The program's repository (made with every service, as at start-up), emptied.
RepoObjects *emptyRepository()
{
    RepoObjects::instance()->clear();
    return RepoObjects::instance();
}

std::shared_ptr<Object> gatewayAt(const QString &id, const FakeGateway &fake)
{
    return treeobjects::makeObject(id, QString(), Object::TypeGateway, "GW-" + id,
                                   {{"host", fake.host()}, {"port", QString::number(fake.port())}});
}

class HostilePeer : public ::testing::TestWithParam<Hostile>
{
protected:
    static void SetUpTestSuite() { allservices::makeOnce(); }

    void SetUp() override
    {
        emptyRepository();
        ASSERT_TRUE(healthy.start());
        ASSERT_TRUE(hostile.start());
    }

    // The figures of the whole test, also when it stopped early.
    void TearDown() override
    {
        std::cout << "whole test: resident memory peak +" << peak.growthBytes() / 1024
                  << " KiB over its level before the request; longest GUI stall " << stalls.longestMs() << " ms"
                  << std::endl;
    }

    FakeGateway healthy;  // answers at once
    FakeGateway hostile;  // sends one part of its answer without end, or fails whole
    StallWatch stalls;    // the GUI thread's longest stall since the test began
    ResidentPeak peak;    // the highest resident memory since the test began
};

TEST_P(HostilePeer, StreamListsOfTheOtherGatewayArriveAndTheNextRefreshReachesBoth)
{
    RepoObjects *repo = emptyRepository();
    repo->setRequestTimeout(kTimeoutMs);
    repo->setRefreshInterval(RepoObjects::kDefaultRefreshIntervalMs);
    healthy.setStreams({{"S1", 7001}}, "GW-1");
    hostile.setResponse("/streams", GetParam().answer(FakeGateway::streamsJson({{"S2", 7999}}, "GW-2")));
    const QList<std::shared_ptr<Object>> tree = {gatewayAt("1", healthy), gatewayAt("2", hostile),
                                                 treeobjects::makeObject("3", "1", Object::TypeStream, "S1"),
                                                 treeobjects::makeObject("4", "2", Object::TypeStream, "S2")};
    MessageCapture capture;
    QElapsedTimer clock;
    clock.start();
    repo->addObjects(tree);

    // The healthy gateway's list is not held behind the hostile one.
    ASSERT_TRUE(fakes::waitUntil([&] { return tree[2]->zmqPort() == 7001; }, kWaitMs));
    EXPECT_LT(clock.elapsed(), kTimeoutMs) << "the healthy gateway's list waited for the hostile one";
    // The hostile gateway's request ends: at the time-out, or at once when its answer is refused.
    ASSERT_TRUE(fakes::waitUntil([&] { return repo->gatewayClient().pendingCount() == 0; }, kWaitMs));
    EXPECT_FALSE(capture.matching("did not answer within 3000 ms; stream list unchanged").isEmpty() &&
                 capture.matching("fetchGatewayData error").isEmpty())
        << capture.messages().join('\n').toStdString();
    EXPECT_NE(tree[3]->zmqPort(), 7999) << "a failed answer's stream list was applied";
    if (GetParam().endless())
        expectConnectionGoneAndMemoryFlat("stream list", hostile, stalls, peak);
    else
        expectStatusLogged("stream list", GetParam(), hostile, capture, stalls);

    // The next refresh asks both gateways, and the healthy one's answer is applied.
    healthy.setStreams({{"S1", 7002}}, "GW-1");
    repo->setRefreshInterval(100);
    EXPECT_TRUE(fakes::waitUntil([&] { return tree[2]->zmqPort() == 7002; }, kWaitMs));
    EXPECT_TRUE(hostile.waitForRequests("/streams", 2, kWaitMs));
    EXPECT_NE(tree[3]->zmqPort(), 7999) << "a failed answer's stream list was applied";
    repo->setRefreshInterval(RepoObjects::kDefaultRefreshIntervalMs);
    emptyRepository();
}

QByteArray oneHit(const QString &text)
{
    const QJsonObject hit{{"gw_address", "127.0.0.1"}, {"gw_port", 1},
                          {"gw_dataport", 2},          {"strm_serial", "CAM1"},
                          {"strm_name", "Cam 1"},      {"created_at", "2021-10-15T10:05:00"},
                          {"finished_at", "2021-10-15T10:07:00"}, {"created_min", 605},
                          {"completed", true},         {"pos_text", text}};
    return QJsonDocument(QJsonArray{hit}).toJson(QJsonDocument::Compact);
}

TEST_P(HostilePeer, SearchHitsOfTheOtherGatewayArriveAndTheNextSearchReachesBoth)
{
    RepoObjects *repo = emptyRepository();
    repo->addObjects({gatewayAt("1", healthy), gatewayAt("2", hostile)});
    PosResultTableModel *table = PosResultTableModel::instance();
    table->clear();
    SearchPos search;
    search.gatewayClient().setTransferTimeout(kTimeoutMs);
    healthy.setResponse("/search", HttpResponse::json(oneHit("coffee 1")));
    hostile.setResponse("/search", GetParam().answer(oneHit("not an answer")));
    const int from = int(QDateTime(QDate(2021, 10, 15), QTime(0, 0)).toSecsSinceEpoch());
    const int to = int(QDateTime(QDate(2021, 10, 15), QTime(23, 59)).toSecsSinceEpoch());

    MessageCapture capture;
    QElapsedTimer clock;
    clock.start();
    search.search("coffee", QString(), from, to);
    ASSERT_TRUE(fakes::waitUntil([&] { return table->rowCount() >= 1; }, kWaitMs));
    EXPECT_LT(clock.elapsed(), kTimeoutMs) << "the healthy gateway's hits waited for the hostile one";
    ASSERT_TRUE(fakes::waitUntil([&] { return search.gatewayClient().pendingCount() == 0; }, kWaitMs));
    EXPECT_EQ(table->rowCount(), 1) << "a failed answer's hits were listed";
    if (GetParam().endless())
        expectConnectionGoneAndMemoryFlat("search", hostile, stalls, peak);
    else
        expectStatusLogged("search", GetParam(), hostile, capture, stalls);

    // A second search reaches both gateways, and the healthy one's hits are listed.
    healthy.setResponse("/search", HttpResponse::json(oneHit("coffee 2")));
    search.search("coffee", QString(), from, to);
    EXPECT_TRUE(healthy.waitForRequests("/search", 2, kWaitMs));
    EXPECT_TRUE(hostile.waitForRequests("/search", 2, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return table->rowCount() == 1; }, kWaitMs));
    EXPECT_EQ(table->index(0, PosResultTableModel::Col_Text).data().toString(), "coffee 2");
    search.gatewayClient().cancelAll();
    table->clear();
    emptyRepository();
}

TEST_P(HostilePeer, DoorListLoadsAgainOnceTheServiceIsHealthy)
{
    fakes::FakeDoorService service;
    ASSERT_TRUE(service.start());
    DoorsList *doors = DoorsList::instance();
    doors->setTimeout(kTimeoutMs);
    doors->setBaseUrl(service.baseUrl());
    const QByteArray doorList = R"([{"id": 7, "name": "Door redirect", "gateway_serial": "GW-1"}])";
    service.http().setResponse(fakes::FakeDoorService::kPath, GetParam().answer(doorList));
    MessageCapture capture;
    doors->loadDoors();
    ASSERT_TRUE(fakes::waitUntil([&] { return doors->loadState() != DoorsList::LoadState::Loading; }, kWaitMs));
    EXPECT_EQ(doors->loadState(), DoorsList::LoadState::Failed);
    for (int row = 0; row < doors->rowCount(); ++row)
        EXPECT_NE(doors->index(row).data(DoorsList::NameRole).toString(), "Door redirect");
    if (GetParam().endless())
        expectConnectionGoneAndMemoryFlat("doors", service.http(), stalls, peak);
    else
        expectStatusLogged("doors", GetParam(), service.http(), capture, stalls);

    // "Load again" reaches the service, now healthy.
    service.setDoors({{1, "Front", "GW-1"}});
    doors->loadDoors();
    EXPECT_TRUE(service.http().waitForRequests(fakes::FakeDoorService::kPath, 2, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return doors->loadState() != DoorsList::LoadState::Loading; }, kWaitMs));
    EXPECT_EQ(doors->loadState(), DoorsList::LoadState::Loaded);
    EXPECT_EQ(doors->rowCount(), 1);
    doors->setTimeout(DoorsList::kDefaultTimeoutMs);
}

// An export's point-of-sale download from the hostile gateway, cancelled while its answer is read
// (or failed by itself, which is logged with its cause), beside a download from the healthy one.
TEST_P(HostilePeer, ExportDownloadCancelledLetsItsConnectionGoAndTheNextStartIsAnswered)
{
    const QByteArray subtitles = FakeGateway::subtitleAss();
    healthy.setResponse("/sub", HttpResponse::text(subtitles));
    hostile.setResponse("/sub", GetParam().answer(subtitles));
    HttpDownloader fromHealthy;
    HttpDownloader fromHostile;
    fromHostile.setTransferTimeout(kTimeoutMs);
    int healthyDone = 0;
    int hostileDone = 0;
    QStringList hostileErrors;
    QObject::connect(&fromHealthy, &HttpDownloader::finished, [&] { ++healthyDone; });
    QObject::connect(&fromHostile, &HttpDownloader::finished, [&] { ++hostileDone; });
    QObject::connect(&fromHostile, &HttpDownloader::downloadError, [&](const QString &e) { hostileErrors << e; });
    fromHealthy.setUrl(healthy.url("/sub").toString() + "?stream=S1");
    fromHostile.setUrl(hostile.url("/sub").toString() + "?stream=S2");

    MessageCapture capture;
    fromHostile.start();
    fromHealthy.start();
    ASSERT_TRUE(hostile.waitForRequests("/sub", 1, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return healthyDone == 1; }, kTimeoutMs)) << "the healthy download waited";
    fakes::waitUntil([] { return false; }, 1000);  // the hostile answer is read for a while
    if (fromHostile.isRunning()) {
        fromHostile.stop();  // "Cancel"
    } else {
        EXPECT_EQ(capture.matching("Download of " + hostile.url("/sub").toString()).size(), 1)
            << "a failed download is logged with its cause: " << capture.messages().join('\n').toStdString();
    }
    EXPECT_FALSE(fromHostile.isRunning());
    EXPECT_EQ(hostileErrors.size(), 1);
    EXPECT_EQ(hostileDone, 0) << "a failed answer's subtitles were taken";
    if (GetParam().endless()) {
        expectConnectionGoneAndMemoryFlat("export download", hostile, stalls, peak);
    } else {
        EXPECT_EQ(hostileErrors.value(0), QStringLiteral("Error: %1").arg(GetParam().qtCode()));
        expectStatusLogged("export download", GetParam(), hostile, capture, stalls);
    }

    // The gateway is healthy again: the next Start reaches it and is answered.
    hostile.setResponse("/sub", HttpResponse::text(subtitles));
    fromHostile.start();
    EXPECT_TRUE(hostile.waitForRequests("/sub", 2, kWaitMs));
    EXPECT_TRUE(fakes::waitUntil([&] { return hostileDone == 1; }, kWaitMs)) << hostileErrors.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Forms, HostilePeer,
                         ::testing::Values(Hostile{fakes::EndlessPart::Header}, Hostile{fakes::EndlessPart::ChunkSize},
                                           Hostile{fakes::EndlessPart::Trailer},
                                           Hostile{fakes::EndlessPart::TrailerLines},
                                           Hostile{fakes::EndlessPart::HeaderDrip}, Hostile{{}, 302}, Hostile{{}, 400},
                                           Hostile{{}, 404}, Hostile{{}, 500}),
                         hostileName);

}  // namespace
