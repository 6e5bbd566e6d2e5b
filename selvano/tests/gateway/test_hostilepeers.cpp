// A peer that answers with a header without end, beside a healthy one, for each feature that asks
// a peer over HTTP: the gateways' stream lists, the point-of-sale search and the door list. Once
// the feature's request has timed out, the hostile peer's connection is gone, the memory stays
// flat, and the next request of the feature reaches every peer and is answered.
#include "allservices.h"
#include "fakedoorservice.h"
#include "fakegateway.h"
#include "messagecapture.h"
#include "residentmemory.h"
#include "treeobjects.h"

#include "gateway/doorslist.h"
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

#include <gtest/gtest.h>

#include <iostream>

using fakes::FakeGateway;
using fakes::HttpResponse;

namespace {

constexpr int kTimeoutMs = 3000;   // the features' transfer time-out here
constexpr int kWatchMs = 10000;    // how long the memory is watched after it
constexpr qint64 kMaxGrowth = 4 * 1024 * 1024;
constexpr int kWaitMs = 10000;     // anything that should happen within seconds

// What follows the time-out of a request to the hostile peer: whether (and when) its connection
// went, and how much the memory grew in the watch after it. The figures are printed.
void expectConnectionGoneAndMemoryFlat(const char *feature, const FakeGateway &hostile)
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
              << " KiB in the " << kWatchMs / 1000 << " s after the time-out; connections made "
              << hostile.connectionCount() << std::endl;
    EXPECT_TRUE(gone) << "the hostile peer's connection is still read";
    EXPECT_LT(growth, kMaxGrowth);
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

class HostilePeer : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { allservices::makeOnce(); }

    void SetUp() override
    {
        emptyRepository();
        ASSERT_TRUE(healthy.start());
        ASSERT_TRUE(hostile.start());
    }

    FakeGateway healthy;  // answers at once
    FakeGateway hostile;  // answers a header without end
};

TEST_F(HostilePeer, StreamListsOfTheOtherGatewayArriveAndTheNextRefreshReachesBoth)
{
    RepoObjects *repo = emptyRepository();
    repo->setRequestTimeout(kTimeoutMs);
    repo->setRefreshInterval(RepoObjects::kDefaultRefreshIntervalMs);
    healthy.setStreams({{"S1", 7001}}, "GW-1");
    hostile.setResponse("/streams", HttpResponse::endlessHeader());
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
    ASSERT_TRUE(fakes::waitUntil(
        [&] { return !capture.matching("did not answer within 3000 ms; stream list unchanged").isEmpty(); }, kWaitMs));
    expectConnectionGoneAndMemoryFlat("stream list", hostile);

    // The next refresh asks both gateways, and the healthy one's answer is applied.
    healthy.setStreams({{"S1", 7002}}, "GW-1");
    repo->setRefreshInterval(100);
    EXPECT_TRUE(fakes::waitUntil([&] { return tree[2]->zmqPort() == 7002; }, kWaitMs));
    EXPECT_TRUE(hostile.waitForRequests("/streams", 2, kWaitMs));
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

TEST_F(HostilePeer, SearchHitsOfTheOtherGatewayArriveAndTheNextSearchReachesBoth)
{
    RepoObjects *repo = emptyRepository();
    repo->addObjects({gatewayAt("1", healthy), gatewayAt("2", hostile)});
    PosResultTableModel *table = PosResultTableModel::instance();
    table->clear();
    SearchPos search;
    search.gatewayClient().setTransferTimeout(kTimeoutMs);
    healthy.setResponse("/search", HttpResponse::json(oneHit("coffee 1")));
    hostile.setResponse("/search", HttpResponse::endlessHeader());
    const int from = int(QDateTime(QDate(2021, 10, 15), QTime(0, 0)).toSecsSinceEpoch());
    const int to = int(QDateTime(QDate(2021, 10, 15), QTime(23, 59)).toSecsSinceEpoch());

    QElapsedTimer clock;
    clock.start();
    search.search("coffee", QString(), from, to);
    ASSERT_TRUE(fakes::waitUntil([&] { return table->rowCount() == 1; }, kWaitMs));
    EXPECT_LT(clock.elapsed(), kTimeoutMs) << "the healthy gateway's hits waited for the hostile one";
    ASSERT_TRUE(fakes::waitUntil([&] { return search.gatewayClient().pendingCount() == 0; }, kWaitMs));
    expectConnectionGoneAndMemoryFlat("search", hostile);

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

TEST_F(HostilePeer, DoorListLoadsAgainOnceTheServiceIsHealthy)
{
    fakes::FakeDoorService service;
    ASSERT_TRUE(service.start());
    DoorsList *doors = DoorsList::instance();
    doors->setTimeout(kTimeoutMs);
    doors->setBaseUrl(service.baseUrl());
    service.http().setResponse(fakes::FakeDoorService::kPath, HttpResponse::endlessHeader());
    doors->loadDoors();
    ASSERT_TRUE(fakes::waitUntil([&] { return doors->loadState() != DoorsList::LoadState::Loading; }, kWaitMs));
    EXPECT_EQ(doors->loadState(), DoorsList::LoadState::Failed);
    expectConnectionGoneAndMemoryFlat("doors", service.http());

    // "Load again" reaches the service, now healthy.
    service.setDoors({{1, "Front", "GW-1"}});
    doors->loadDoors();
    EXPECT_TRUE(service.http().waitForRequests(fakes::FakeDoorService::kPath, 2, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return doors->loadState() != DoorsList::LoadState::Loading; }, kWaitMs));
    EXPECT_EQ(doors->loadState(), DoorsList::LoadState::Loaded);
    EXPECT_EQ(doors->rowCount(), 1);
    doors->setTimeout(DoorsList::kDefaultTimeoutMs);
}

}  // namespace
