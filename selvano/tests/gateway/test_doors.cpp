// The door list against the fake door service, and the door states and open requests driven by
// the fake event server's "dev.resp.*" pushes, with the operator's commands reaching that server.
#include "allservices.h"
#include "fakedoorservice.h"
#include "fakeesprocess.h"
#include "messagecapture.h"
#include "residentmemory.h"
#include "treeobjects.h"

#include "core/appstate.h"
#include "eslink/eventserver.h"
#include "gateway/doorslist.h"
#include "gateway/opendoorrequestlist.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "waituntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kWaitMs = FakeEsProcess::kWaitMs;
const QString G1 = QStringLiteral("GW-0010");  // gateways of the fake server's sample site
const QString G2 = QStringLiteral("GW-0040");

DoorsList *doors() { return DoorsList::instance(); }
OpenDoorRequestList *requests() { return OpenDoorRequestList::instance(); }

using allservices::makeOnce;

// Loads the list from the service and waits for the load to end.
DoorsList::LoadState load(fakes::FakeDoorService &service)
{
    doors()->setBaseUrl(service.baseUrl());
    doors()->loadDoors();
    fakes::waitUntil([] { return doors()->loadState() != DoorsList::LoadState::Loading; }, kWaitMs);
    return doors()->loadState();
}

QStringList rows()
{
    QStringList out;
    for (int row = 0; row < doors()->rowCount(); ++row) {
        const QModelIndex i = doors()->index(row);
        out << QStringLiteral("%1 %2 %3 %4").arg(i.data(DoorsList::IdRole).toInt()).arg(i.data(DoorsList::NameRole).toString(),
                                                 i.data(DoorsList::GwSerialRole).toString()).arg(i.data(DoorsList::IntValueRole).toInt());
    }
    return out;
}

class DoorServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { makeOnce(); }
    void SetUp() override { ASSERT_TRUE(service.start()); }
    fakes::FakeDoorService service;
};

TEST_F(DoorServiceTest, TheSameIdUnderTwoGatewaysNamesTwoDoorsOfUnknownState)
{
    service.setDoors({{1, "Front", G1}, {1, "Back", G2}});
    ASSERT_EQ(load(service), DoorsList::LoadState::Loaded);
    EXPECT_EQ(rows(), QStringList({"1 Front GW-0010 -1", "1 Back GW-0040 -1"}));
    EXPECT_EQ(doors()->doorNameById(G2, 1), "Back");
    EXPECT_EQ(doors()->doorNameById(G2, 2), "");
    EXPECT_EQ(doors()->loadError(), "");
    const fakes::HttpRequest request = service.http().requestsFor("/doors/").value(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
}

// A failed load is reported and keeps the doors already known; loading again mends it.
TEST_F(DoorServiceTest, FailuresAreReportedAndTheListCanBeLoadedAgain)
{
    struct Case {
        const char *name;
        std::function<void(fakes::FakeDoorService &)> cue;
    };
    const Case cases[] = {
        {"HTTP error", [](fakes::FakeDoorService &s) { s.failWith(500); }},
        {"bad JSON", [](fakes::FakeDoorService &s) { s.answerBadJson(); }},
        {"an object, not a list", [](fakes::FakeDoorService &s) { s.setBody("{\"id\": 1}"); }},
        {"silence", [](fakes::FakeDoorService &s) { s.stayQuiet(); }},
    };
    doors()->setTimeout(500);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.setDoors({{3, "Gate", G1}});
        ASSERT_EQ(load(service), DoorsList::LoadState::Loaded);
        c.cue(service);
        EXPECT_EQ(load(service), DoorsList::LoadState::Failed);
        EXPECT_FALSE(doors()->loadError().isEmpty());
        EXPECT_EQ(rows(), QStringList({"3 Gate GW-0010 -1"}));
    }
    doors()->setTimeout(DoorsList::kDefaultTimeoutMs);

    // Nothing listens on port 1.
    doors()->setBaseUrl(QUrl("http://127.0.0.1:1"));
    doors()->loadDoors();
    ASSERT_TRUE(fakes::waitUntil([] { return doors()->loadState() != DoorsList::LoadState::Loading; }, kWaitMs));
    EXPECT_EQ(doors()->loadState(), DoorsList::LoadState::Failed);
}

// A hostile service: a list without end, or one that drips a byte at a time and never stalls.
// Either load ends by the deadline with memory bounded, and the doors already known stay.
TEST_F(DoorServiceTest, EndlessAndDrippingListsEndWithinTheDeadline)
{
    struct Case {
        const char *name;
        std::function<void(fakes::FakeDoorService &)> cue;
        QString error;
    };
    const Case cases[] = {
        {"endless", [](fakes::FakeDoorService &s) { s.answerEndless(); }, "The door service's answer is too large"},
        {"drip", [](fakes::FakeDoorService &s) { s.answerDrip(200); }, "The door service did not answer"},
    };
    constexpr int kDeadlineMs = 1500;
    doors()->setDeadline(kDeadlineMs);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.setDoors({{3, "Gate", G1}});
        ASSERT_EQ(load(service), DoorsList::LoadState::Loaded);
        c.cue(service);
        const qint64 before = residentBytes();
        QElapsedTimer clock;
        clock.start();
        doors()->loadDoors();
        // Waited for a few deadlines at most: a load without bounds would run on for ever.
        EXPECT_TRUE(
            fakes::waitUntil([] { return doors()->loadState() != DoorsList::LoadState::Loading; }, 4 * kDeadlineMs));
        EXPECT_LE(clock.elapsed(), kDeadlineMs + 1000);
        EXPECT_EQ(doors()->loadState(), DoorsList::LoadState::Failed);
        EXPECT_EQ(doors()->loadError().toStdString(), c.error.toStdString());
        // 4 MB is the most a door list may be; the endless one comes at tens of MB a second.
        EXPECT_LT(residentBytes() - before, 64 * 1024 * 1024);
        EXPECT_EQ(rows(), QStringList({"3 Gate GW-0010 -1"}));
        doors()->loadDoors();  // ends the stalled load, if any, before the next case
    }
    doors()->setDeadline(GatewayClient::kDefaultDeadlineMs);
}

// Elements that are no object are skipped, not made doors 0 without a name; a huge list of them
// is told in a few lines, not one per element.
TEST_F(DoorServiceTest, EntriesThatAreNoObjectsAreSkippedAndToldInFewLines)
{
    QByteArray body = R"([{"id": 5, "name": "Staff entrance", "gateway_serial": "GW-0010"}, 7, "x", null, [1], true)";
    for (int i = 0; i < 100000; ++i)
        body += ",1";
    for (int i = 0; i < 1000; ++i)
        body += QStringLiteral(R"(, {"id": %1, "name": "Door %1", "gateway_serial": "GW-0040"})").arg(100 + i).toUtf8();
    body += "]";
    service.setBody(body);
    MessageCapture capture;
    ASSERT_EQ(load(service), DoorsList::LoadState::Loaded);
    ASSERT_EQ(doors()->rowCount(), 1001);
    EXPECT_EQ(rows().first(), "5 Staff entrance GW-0010 -1");
    EXPECT_EQ(rows().last(), "1099 Door 1099 GW-0040 -1");
    const QStringList told = capture.messages();
    EXPECT_LT(told.size(), 50) << told.mid(0, 60).join('\n').toStdString();
    EXPECT_EQ(told.filter("Door list: 100005 invalid entries skipped").size(), 1)
        << told.mid(0, 60).join('\n').toStdString();
}

// A door's name cannot pass for another's through direction controls or line separators.
TEST_F(DoorServiceTest, DirectionControlsOfANameNeverReachTheRows)
{
    service.setDoors({{1, QString::fromUtf8("Front \u202etixe"), G1},
                      {2, QString::fromUtf8("\u2066Back\u2069\u2028Store \u200f\u061c"), G1},
                      {3, QString::fromUtf8("\u05d3\u05dc\u05ea"), G2}});
    ASSERT_EQ(load(service), DoorsList::LoadState::Loaded);
    EXPECT_EQ(rows(), QStringList({"1 Front tixe GW-0010 -1", "2 Back Store  GW-0010 -1",
                                   QString::fromUtf8("3 \u05d3\u05dc\u05ea GW-0040 -1")}));
    EXPECT_EQ(doors()->doorNameById(G1, 1), "Front tixe");
}

class DoorEventsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { makeOnce(); }

    void SetUp() override
    {
        ASSERT_GT(fake.port(), 0);
        ASSERT_TRUE(service.start());
        service.setDoors({{1, "Front", G1}, {1, "Back", G2}});
        ASSERT_EQ(load(service), DoorsList::LoadState::Loaded);
        RepoObjects::instance()->clear();
        RepoObjects::instance()->addObjects({gateway("10", G1), gateway("40", G2)});
        AppState *state = AppState::instance();
        state->setHost(QStringLiteral("127.0.0.1"));
        state->setPort(fake.port());
        state->setUsername(QStringLiteral("operator"));
        state->setPassword(QStringLiteral("operator-secret"));
        // Both are emitted on the client's thread, perhaps before a wait could begin: counted on
        // this thread through queued calls to a receiver that ends with this step (a signal spy
        // would be written from the client's thread while it is read and destroyed here).
        QObject receiver;
        int connected = 0;
        int signedIn = 0;
        QObject::connect(EventServer::instance(), &EventServer::connectedToEs, &receiver, [&] { ++connected; },
                         Qt::QueuedConnection);
        QObject::connect(EventServer::instance(), &EventServer::loggedIn, &receiver, [&] { ++signedIn; },
                         Qt::QueuedConnection);
        EventServer::instance()->connectToES();
        ASSERT_TRUE(fakes::waitUntil([&] { return connected > 0; }, kWaitMs));
        EventServer::instance()->login();
        ASSERT_TRUE(fakes::waitUntil([&] { return signedIn > 0; }, kWaitMs));
    }

    void TearDown() override
    {
        fake.stop();
        fakes::waitUntil([] { return !EventServer::instance()->isConnected(); }, kWaitMs);
        QCoreApplication::processEvents();
    }

    static std::shared_ptr<Object> gateway(const QString &id, const QString &serial)
    {
        return treeobjects::makeObject(id, QString(), Object::TypeGateway, serial);
    }

    // Pushes a door response from the gateway object 10.
    void push(const QString &className, int id, const QString &gw)
    {
        fake.command(QStringLiteral("signal 10 %1 id=int:%2 gateway=string:%3").arg(className).arg(id).arg(gw));
    }

    // Pushes arrive in order: once a request for the marker door is listed, every earlier push
    // has been handled. The marker's request is then refused so the door is free again.
    void settle()
    {
        push("dev.resp.request_open", 1, G2);
        ASSERT_TRUE(fakes::waitUntil([] { return requests()->hasRequest(G2, 1); }, kWaitMs));
        requests()->cancelRequest(G2, 1);
    }

    QString request(int row, int role) { return requests()->index(row).data(role).toString(); }

    FakeEsProcess fake;
    fakes::FakeDoorService service;
};

TEST_F(DoorEventsTest, RequestsOpenCancelAndUnknownDoors)
{
    const int before = requests()->rowCount();
    push("dev.resp.request_open", 1, G1);
    ASSERT_TRUE(fakes::waitUntil([&] { return requests()->rowCount() == before + 1; }, kWaitMs));
    EXPECT_EQ(request(before, OpenDoorRequestList::GatewaySerialRole), G1);
    EXPECT_EQ(request(before, OpenDoorRequestList::CompletedRole), "false");
    EXPECT_EQ(request(before, OpenDoorRequestList::SuccessRole), "1");
    push("dev.resp.request_open", 1, G1);  // a repeat adds nothing
    settle();
    EXPECT_EQ(requests()->rowCount(), before + 2);  // the request and the marker's

    QSignalSpy doorChanges(doors(), &QAbstractItemModel::dataChanged);
    push("dev.resp.opened", 1, G1);
    ASSERT_TRUE(fakes::waitUntil([&] { return !requests()->hasRequest(G1, 1); }, kWaitMs));
    ASSERT_EQ(doorChanges.size(), 1);
    EXPECT_EQ(doorChanges.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(doorChanges.at(0).at(2).value<QVector<int>>(), QVector<int>({DoorsList::IntValueRole}));
    EXPECT_EQ(rows(), QStringList({"1 Front GW-0010 1", "1 Back GW-0040 -1"}));
    EXPECT_EQ(request(before, OpenDoorRequestList::CompletedRole), "true");
    EXPECT_EQ(request(before, OpenDoorRequestList::SuccessRole), "1");

    {
        MessageCapture capture;
        push("dev.resp.request_open", 1, G1);
        settle();
        EXPECT_EQ(capture.matching("Requested on a opened door").size(), 1);
        EXPECT_FALSE(requests()->hasRequest(G1, 1));
    }

    // The operator refuses a request: the page sends the command, then completes the row.
    push("dev.resp.closed", 1, G1);
    push("dev.resp.request_open", 1, G1);
    ASSERT_TRUE(fakes::waitUntil([] { return requests()->hasRequest(G1, 1); }, kWaitMs));
    const int row = requests()->rowCount() - 1;
    EventServer::instance()->sendSignal(G1, "user.req.cancel", {{"gateway", G1}, {"id", 1}});
    requests()->cancelRequest(G1, 1);
    EXPECT_EQ(request(row, OpenDoorRequestList::CompletedRole), "true");
    EXPECT_EQ(request(row, OpenDoorRequestList::SuccessRole), "0");
    ASSERT_TRUE(fakes::waitUntil([&] { return fake.sent().contains("event 10 user.req.cancel gateway=string:GW-0010 id=int:1"); }, kWaitMs));
    {
        MessageCapture capture;
        requests()->cancelRequest(G1, 1);
        EXPECT_EQ(capture.matching("No request found: ['GW-0010', 1]").size(), 1);
    }

    // A door the list does not hold (the service may have been down at start): nothing changes.
    const QStringList doorsBefore = rows();
    const int requestsBefore = requests()->rowCount();
    push("dev.resp.opened", 9, G1);
    push("dev.resp.request_open", 9, G1);
    push("dev.resp.opened", 1, "GW-NONE");
    settle();
    EXPECT_EQ(rows(), doorsBefore);
    EXPECT_EQ(requests()->rowCount(), requestsBefore + 1);  // only the marker's
}

// A request the door answers by closing is not a successful open; an event without an id warns.
TEST_F(DoorEventsTest, ClosedIsNoSuccessAndMissingFieldsWarn)
{
    push("dev.resp.request_open", 1, G1);
    ASSERT_TRUE(fakes::waitUntil([] { return requests()->hasRequest(G1, 1); }, kWaitMs));
    const int row = requests()->rowCount() - 1;
    MessageCapture capture;
    push("dev.resp.closed", 1, G1);
    fake.command("signal 10 dev.resp.closed gateway=string:GW-0010");
    fake.command("signal 10 dev.resp.request_open id=string:7 gateway=string:GW-0040");
    ASSERT_TRUE(fakes::waitUntil([&] { return !capture.matching("Not found id( -1").isEmpty(); }, kWaitMs));
    EXPECT_EQ(request(row, OpenDoorRequestList::CompletedRole), "true");
    EXPECT_EQ(request(row, OpenDoorRequestList::SuccessRole), "0");
    EXPECT_EQ(rows().value(0), "1 Front GW-0010 0");
}

// A request that comes while the door list is not loaded waits for the list: after a failed load,
// requests for doors the reload brings are listed once it arrives (one the device answered
// meanwhile as executed), and one for a door the list still lacks is dropped.
TEST_F(DoorEventsTest, RequestsDuringAFailedLoadAreListedAfterTheReload)
{
    service.failWith(503);
    ASSERT_EQ(load(service), DoorsList::LoadState::Failed);
    const int before = requests()->rowCount();
    push("dev.resp.request_open", 2, G1);
    push("dev.resp.request_open", 2, G1);  // a repeat adds nothing
    push("dev.resp.request_open", 3, G1);
    push("dev.resp.opened", 3, G1);
    push("dev.resp.request_open", 9, G1);
    settle();  // the marker's door was loaded before, and is kept through the failure
    ASSERT_EQ(requests()->rowCount(), before + 1);
    EXPECT_FALSE(requests()->hasRequest(G1, 2));

    service.setDoors({{1, "Front", G1}, {1, "Back", G2}, {2, "Side", G1}, {3, "Garage", G1}});
    ASSERT_EQ(load(service), DoorsList::LoadState::Loaded);
    ASSERT_EQ(requests()->rowCount(), before + 3);
    EXPECT_EQ(request(before + 1, OpenDoorRequestList::DoorIdRole), "2");
    EXPECT_EQ(request(before + 1, OpenDoorRequestList::CompletedRole), "false");
    EXPECT_TRUE(requests()->hasRequest(G1, 2));
    EXPECT_EQ(request(before + 2, OpenDoorRequestList::DoorIdRole), "3");
    EXPECT_EQ(request(before + 2, OpenDoorRequestList::CompletedRole), "true");
    EXPECT_EQ(request(before + 2, OpenDoorRequestList::SuccessRole), "1");
    EXPECT_FALSE(requests()->hasRequest(G1, 9));
    EXPECT_EQ(requests()->heldCount(), 0);
    requests()->cancelRequest(G1, 2);
}

// While the door list is not loaded, at most 1,000 requests wait for it, so that a flood cannot
// grow the hold without end: of 1,001 requests for different doors, the first 1,000 are listed
// once the list loads and the last is dropped; the full hold is told once.
TEST_F(DoorEventsTest, AThousandRequestsAtMostWaitForTheDoorList)
{
    constexpr int kHeld = 1000;
    constexpr int kFirstId = 2;  // doors the first load did not bring
    service.failWith(503);
    ASSERT_EQ(load(service), DoorsList::LoadState::Failed);
    const int before = requests()->rowCount();
    MessageCapture capture;
    for (int id = kFirstId; id <= kFirstId + kHeld; ++id)
        push("dev.resp.request_open", id, G1);
    settle();
    EXPECT_EQ(requests()->heldCount(), kHeld);
    EXPECT_EQ(capture.matching("Door requests waiting for the door list reached").size(), 1);

    QVector<fakes::FakeDoor> listed{{1, "Front", G1}, {1, "Back", G2}};
    for (int id = kFirstId; id <= kFirstId + kHeld; ++id)
        listed.append({id, QStringLiteral("Door %1").arg(id), G1});
    service.setDoors(listed);
    ASSERT_EQ(load(service), DoorsList::LoadState::Loaded);
    EXPECT_EQ(requests()->heldCount(), 0);
    ASSERT_EQ(requests()->rowCount(), before + 1 + kHeld);  // the marker's, then the held ones
    for (int i = 0; i < kHeld; ++i) {
        ASSERT_EQ(request(before + 1 + i, OpenDoorRequestList::DoorIdRole), QString::number(kFirstId + i)) << i;
        ASSERT_TRUE(requests()->hasRequest(G1, kFirstId + i)) << i;
    }
    EXPECT_FALSE(requests()->hasRequest(G1, kFirstId + kHeld));
    for (int id = kFirstId; id < kFirstId + kHeld; ++id)
        requests()->cancelRequest(G1, id);
}

// Without a bound set, 500 executed requests are kept: the oldest beyond them go, a pending one
// stays.
TEST(OpenDoorRequestListTest, FiveHundredExecutedRequestsAreKeptByDefault)
{
    makeOnce();
    OpenDoorRequestList *list = requests();
    auto add = [list](int id) {
        auto req = std::make_shared<OpenDoorRequest>();
        req->doorId = id;
        req->gatewaySerial = "GY";
        list->addRequest(req);
    };
    add(999);
    for (int id = 1000; id < 1600; ++id) {
        add(id);
        list->completeRequest("GY", id);
    }
    QList<int> executed;
    for (int row = 0; row < list->rowCount(); ++row) {
        const QModelIndex i = list->index(row);
        if (i.data(OpenDoorRequestList::CompletedRole).toBool())
            executed << i.data(OpenDoorRequestList::DoorIdRole).toInt();
    }
    ASSERT_EQ(executed.size(), 500);
    EXPECT_EQ(executed.first(), 1100);
    EXPECT_EQ(executed.last(), 1599);
    EXPECT_TRUE(list->hasRequest("GY", 999));
    list->cancelRequest("GY", 999);
}

// Executed requests are bounded; the oldest go first and pending ones stay.
TEST(OpenDoorRequestListTest, ExecutedRequestsAreBounded)
{
    makeOnce();
    OpenDoorRequestList *list = requests();
    list->setMaxExecuted(0);
    ASSERT_EQ(list->rowCount(), 0);
    list->setMaxExecuted(2);
    for (int id = 100; id < 104; ++id) {
        auto req = std::make_shared<OpenDoorRequest>();
        req->doorId = id;
        req->gatewaySerial = "GX";
        list->addRequest(req);
    }
    list->completeRequest("GX", 100);
    list->cancelRequest("GX", 102);
    list->completeRequest("GX", 101);
    QStringList ids;
    for (int row = 0; row < list->rowCount(); ++row)
        ids << list->index(row).data(OpenDoorRequestList::DoorIdRole).toString();
    EXPECT_EQ(ids, QStringList({"101", "102", "103"}));
    EXPECT_TRUE(list->hasRequest("GX", 103));
    list->setMaxExecuted(OpenDoorRequestList::kDefaultMaxExecuted);
}

}  // namespace
