// The live point-of-sale feed: LivePosManager against the fake gateway's ZeroMQ publisher on
// 127.0.0.1, which sees every subscription and counts the subscribers connected.
#include "fakegateway.h"
#include "messagecapture.h"
#include "treeobjects.h"

#include "core/utils.h"
#include "gateway/liveposmanager.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using fakes::FakeGateway;
using fakes::waitUntil;

namespace {

using ObjectPtr = std::shared_ptr<Object>;
using Settings = QHash<QString, QString>;

constexpr int kWaitMs = 5000;

using treeobjects::makeObject;

ObjectPtr stream(const QString &id, const QString &idParent, const QString &serial)
{
    return makeObject(id, idParent, Object::TypeStream, serial, {{"url", "ref://" + serial}});
}

// A fresh manager per test over a repository holding gateway "10" (at the fake's data port) with
// the streams "11" ("S1"), "12" ("S2") and "13" ("S1pos.X": a serial with the prefix inside and
// S1 as its own prefix), and gateway "20" given by each test.
class LivePos : public ::testing::Test
{
protected:
    void SetUp() override
    {
        treeobjects::emptyRepository();
        ASSERT_TRUE(gateway.start());
        LivePosManager::create();
        manager = LivePosManager::instance();
    }

    void TearDown() override
    {
        LivePosManager::destroy();
        RepoObjects::instance()->clear();
    }

    // The tree, with gateway "20" holding stream "21" ("S9") and these settings.
    void addTree(const Settings &otherGateway = {{"host", "127.0.0.1"}})
    {
        const Settings atFake{{"host", gateway.host()}, {"dataport", QString::number(gateway.dataPort())}};
        RepoObjects::instance()->addObjects({
            makeObject("10", QString(), Object::TypeGateway, "GW1", atFake),
            stream("11", "10", "S1"),
            stream("12", "10", "S2"),
            stream("13", "10", "S1pos.X"),
            makeObject("20", QString(), Object::TypeGateway, "GW2", otherGateway),
            stream("21", "20", "S9"),
        });
    }

    bool waitSubscriptions(const QByteArray &topic, int count)
    {
        return waitUntil([&] { return gateway.posFeed().subscriptionCount(topic) == count; }, kWaitMs);
    }

    bool waitLines(const QSignalSpy &spy, int count)
    {
        return waitUntil([&] { return spy.count() >= count; }, kWaitMs);
    }

    static QStringList line(const QSignalSpy &spy, int i)
    {
        return {spy.at(i).at(0).toString(), spy.at(i).at(1).toString()};
    }

    FakeGateway gateway;
    LivePosManager *manager = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Endpoint and topic

TEST(LivePosEndpoint, DataPortSettingOrTheDefault)
{
    struct Case {
        Settings settings;
        QString endpoint;
    };
    const QList<Case> cases{
        {{{"host", "10.1.2.3"}, {"dataport", "6001"}}, "tcp://10.1.2.3:6001"},
        {{{"host", "gw.example"}, {"dataport", ""}}, "tcp://gw.example:5560"},
        {{{"host", "10.1.2.3"}}, "tcp://10.1.2.3:5560"},
        // Looked up in lower case only, as every setting.
        {{{"host", "10.1.2.3"}, {"dataPort", "6001"}}, "tcp://10.1.2.3:5560"},
        // Not a number: port 0, which no gateway answers on.
        {{{"host", "10.1.2.3"}, {"dataport", "x1"}}, "tcp://10.1.2.3:0"},
    };
    for (const Case &c : cases) {
        Object gw;
        gw.setSettings(c.settings);
        EXPECT_EQ(LivePosManager::gatewayEndpoint(gw), c.endpoint) << c.settings.value("dataport").toStdString();
    }
}

TEST(LivePosEndpoint, TopicAndSerialLoseOnlyTheLeadingPrefix)
{
    EXPECT_EQ(LivePosManager::topicOf(QStringLiteral("S1")), QByteArray("pos.S1"));
    EXPECT_EQ(LivePosManager::topicOf(QString::fromUtf8("caixa-ção")), QByteArray("pos.caixa-ção"));

    const QList<QPair<QByteArray, QString>> cases{
        {"pos.S1", "S1"},
        {"pos.pos.S1", "pos.S1"},
        {"pos.S1pos.X", "S1pos.X"},
        {"pos.", ""},
        {"pos.caixa-ção", QString::fromUtf8("caixa-ção")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LivePosManager::serialOfTopic(c.first), c.second) << c.first.constData();
}

// ---------------------------------------------------------------------------------------------
// Subscriptions against the fake gateway

TEST_F(LivePos, SubscribeConnectsToTheDataPortAndLinesArriveUntrimmed)
{
    addTree();
    MessageCapture log;
    QSignalSpy lines(manager, &LivePosManager::lineReceived);

    EXPECT_TRUE(manager->subscribe("11"));
    EXPECT_EQ(log.matching("URL:"), QStringList{QStringLiteral("URL: \"tcp://127.0.0.1:%1\"").arg(gateway.dataPort())});
    EXPECT_NE(manager->socketDescriptor("10"), 0);
    ASSERT_TRUE(waitSubscriptions("pos.S1", 1));
    EXPECT_EQ(gateway.posFeed().peerCount(), 1);

    const QString text = QString::fromUtf8("  2x CAFÉ   7,00 \t");
    gateway.posFeed().publishLine("S1", text);
    gateway.posFeed().publishLine("S1", QString());
    ASSERT_TRUE(waitLines(lines, 2));
    EXPECT_EQ(line(lines, 0), (QStringList{"S1", text}));
    EXPECT_EQ(line(lines, 1), (QStringList{"S1", ""}));
}

TEST_F(LivePos, SecondStreamSharesTheGatewaySocket)
{
    addTree();
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    ASSERT_TRUE(manager->subscribe("11"));
    const qint64 descriptor = manager->socketDescriptor("10");
    ASSERT_TRUE(waitSubscriptions("pos.S1", 1));

    ASSERT_TRUE(manager->subscribe("12"));
    EXPECT_EQ(manager->socketDescriptor("10"), descriptor);
    ASSERT_TRUE(waitSubscriptions("pos.S2", 1));
    EXPECT_EQ(gateway.posFeed().connectionCount(), 1);

    gateway.posFeed().publishLine("S2", "b");
    gateway.posFeed().publishLine("S1", "a");
    gateway.posFeed().publishLine("S3", "not subscribed");
    // Subscriptions are prefixes: S1's also brings the lines of "S1pos.X", under their own serial.
    gateway.posFeed().publishLine("S1pos.X", "c");
    ASSERT_TRUE(waitLines(lines, 3));
    EXPECT_EQ(line(lines, 0), (QStringList{"S2", "b"}));
    EXPECT_EQ(line(lines, 1), (QStringList{"S1", "a"}));
    EXPECT_EQ(line(lines, 2), (QStringList{"S1pos.X", "c"}));
}

TEST_F(LivePos, MessagesWithoutExactlyTwoFramesAreSkippedWhole)
{
    addTree();
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    ASSERT_TRUE(manager->subscribe("11"));
    ASSERT_TRUE(waitSubscriptions("pos.S1", 1));
    MessageCapture log;

    gateway.posFeed().publish({"pos.S1"});
    gateway.posFeed().publish({"pos.S1", "first", "pos.S1"});
    gateway.posFeed().publishLine("S1", "good");
    ASSERT_TRUE(waitLines(lines, 1));
    // The good line came after both bad messages, so they have been read (and skipped) by now.
    EXPECT_EQ(log.matching("mp.size() == 2").size(), 2);
    gateway.posFeed().publishLine("S1", "next");
    ASSERT_TRUE(waitLines(lines, 2));
    EXPECT_EQ(line(lines, 0), (QStringList{"S1", "good"}));
    EXPECT_EQ(line(lines, 1), (QStringList{"S1", "next"}));
}

// A flood of malformed messages writes a few lines and one count, not a line each.
TEST_F(LivePos, AFloodOfMalformedMessagesLogsAFewLinesAndTheirCount)
{
    addTree();
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    ASSERT_TRUE(manager->subscribe("11"));
    ASSERT_TRUE(waitSubscriptions("pos.S1", 1));
    MessageCapture log;

    // Paced below the queues' bounds, so that every one of them arrives.
    constexpr int kFlood = 3000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kFlood; ++i) {
        gateway.posFeed().publish({"pos.S1"});
        if (i % 500 == 499) {
            gateway.posFeed().publishLine("S1", QStringLiteral("mark %1").arg(i));
            ASSERT_TRUE(waitLines(lines, (i + 1) / 500));
        }
    }
    const int stretches = 1 + int(clock.elapsed() / LivePosManager::kLogWindowMs);
    const int told = log.matching("mp.size() == 2").size();
    EXPECT_GE(told, LivePosManager::kBadMessagesTold);
    EXPECT_LE(told, LivePosManager::kBadMessagesTold * stretches);
    // Every one is told or counted, once its stretch is over.
    const QRegularExpression summary(
        QStringLiteral("^Point-of-sale feed: messages not of a topic and a line, skipped: (\\d+) more not logged$"));
    auto accounted = [&] {
        int n = told;
        for (const QString &message : log.messages()) {
            const QRegularExpressionMatch m = summary.match(message);
            if (m.hasMatch())
                n += m.captured(1).toInt();
        }
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return accounted() == kFlood; }, LivePosManager::kLogWindowMs + 20000)) << accounted();
    EXPECT_LE(log.messages().size(), (LivePosManager::kBadMessagesTold + 1) * stretches + 10)
        << log.messages().mid(0, 10).join('\n').toStdString();
}

// A till's line never reaches a picture with direction controls or line separators: an amount
// cannot be shown reversed, nor one line as two.
TEST_F(LivePos, DirectionControlsOfALineNeverReachThePicture)
{
    addTree();
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    ASSERT_TRUE(manager->subscribe("11"));
    ASSERT_TRUE(waitSubscriptions("pos.S1", 1));
    const struct {
        QString sent;
        QString shown;
    } cases[] = {
        {QString::fromUtf8("TOTAL \u202e00.01"), "TOTAL 00.01"},
        {QString::fromUtf8("\u2066\u2067\u2068x\u2069 \u202a\u202b\u202c\u202d\u200e\u200f\u061cy"), "x y"},
        {QString::fromUtf8("first\u2028second\u2029third"), "first second third"},
        {QString::fromUtf8("caf\u00e9 \u05e9\u05dc\u05d5\u05dd 12,50"),
         QString::fromUtf8("caf\u00e9 \u05e9\u05dc\u05d5\u05dd 12,50")},
    };
    for (const auto &c : cases)
        gateway.posFeed().publishLine("S1", c.sent);
    ASSERT_TRUE(waitLines(lines, int(std::size(cases))));
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(line(lines, i), (QStringList{"S1", cases[i].shown}));
}

// Lines waiting together come in order, up to the newest; of more than a picture shows (20) at
// once, only that many newest need come.
TEST_F(LivePos, WaitingLinesArriveInOrderUpToTheNewest)
{
    addTree();
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    ASSERT_TRUE(manager->subscribe("11"));
    ASSERT_TRUE(waitSubscriptions("pos.S1", 1));

    // Published while this thread runs no event loop: one activation finds them waiting.
    const int count = 50;
    for (int i = 0; i < count; ++i)
        gateway.posFeed().publishLine("S1", QString::number(i));
    pollfd pfd{int(manager->socketDescriptor("10")), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, kWaitMs), 1);

    ASSERT_TRUE(waitUntil(
        [&] { return !lines.isEmpty() && lines.last().at(1).toString() == QString::number(count - 1); }, kWaitMs));
    EXPECT_GE(lines.size(), 20);
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_LT(lines.at(i - 1).at(1).toInt(), lines.at(i).at(1).toInt());
}

TEST_F(LivePos, LineWaitingDuringAnotherSubscribeIsNotHeldBack)
{
    addTree();
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    ASSERT_TRUE(manager->subscribe("11"));
    ASSERT_TRUE(waitSubscriptions("pos.S1", 1));

    // The line reaches the socket (its descriptor signals) while no event loop runs; any socket
    // operation may take that signal, and no second one comes for a line already waiting.
    gateway.posFeed().publishLine("S1", "waiting");
    pollfd pfd{int(manager->socketDescriptor("10")), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, kWaitMs), 1);
    ASSERT_TRUE(manager->subscribe("12"));

    ASSERT_TRUE(waitLines(lines, 1));
    EXPECT_EQ(line(lines, 0), (QStringList{"S1", "waiting"}));
}

TEST_F(LivePos, LastUnsubscribeClosesTheSocket)
{
    addTree();
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    ASSERT_TRUE(manager->subscribe("11"));
    ASSERT_TRUE(manager->subscribe("12"));
    ASSERT_TRUE(waitSubscriptions("pos.S2", 1));

    manager->unsubscribe("12");
    ASSERT_TRUE(waitSubscriptions("pos.S2", 0));
    EXPECT_EQ(gateway.posFeed().subscriptionCount("pos.S1"), 1);
    EXPECT_NE(manager->socketDescriptor("10"), 0);
    EXPECT_EQ(gateway.posFeed().peerCount(), 1);
    gateway.posFeed().publishLine("S1", "still here");
    ASSERT_TRUE(waitLines(lines, 1));

    manager->unsubscribe("11");
    EXPECT_EQ(manager->socketDescriptor("10"), 0);
    EXPECT_TRUE(waitUntil([&] { return gateway.posFeed().peerCount() == 0; }, kWaitMs));

    // Unsubscribing again, or a stream whose gateway has no socket, does nothing.
    manager->unsubscribe("11");
    manager->unsubscribe("21");

    // A later subscribe opens a new socket.
    ASSERT_TRUE(manager->subscribe("11"));
    EXPECT_TRUE(waitUntil([&] { return gateway.posFeed().connectionCount() == 2; }, kWaitMs));
}

// "Reception till" in two layout cells, one of them changed to a camera of another gateway: the
// other cell still shows the till, so its lines keep coming on the same socket.
TEST_F(LivePos, TwoViewsOfOneTillKeepItsLinesWhenOneChangesToAnotherGateway)
{
    addTree();
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    ASSERT_TRUE(manager->subscribe("11"));
    MessageCapture log;
    ASSERT_TRUE(manager->subscribe("11"));
    EXPECT_EQ(log.matching("Already subscribed!, do nothing").size(), 1);
    ASSERT_TRUE(waitSubscriptions("pos.S1", 2));
    EXPECT_EQ(manager->subscriptionCount("11"), 2);

    ASSERT_TRUE(manager->subscribe("21"));
    manager->unsubscribe("11");
    EXPECT_EQ(manager->subscriptionCount("11"), 1);
    EXPECT_NE(manager->socketDescriptor("10"), 0);
    gateway.posFeed().publishLine("S1", "still on screen");
    ASSERT_TRUE(waitLines(lines, 1));
    EXPECT_EQ(line(lines, 0), (QStringList{"S1", "still on screen"}));
    EXPECT_EQ(gateway.posFeed().connectionCount(), 1);

    // The till's last view goes: the gateway's socket with it; the other gateway's stays.
    manager->unsubscribe("11");
    EXPECT_EQ(manager->subscriptionCount("11"), 0);
    EXPECT_EQ(manager->socketDescriptor("10"), 0);
    EXPECT_TRUE(waitUntil([&] { return gateway.posFeed().peerCount() == 0; }, kWaitMs));
    EXPECT_NE(manager->socketDescriptor("20"), 0);
}

// Two views of each of two streams of one gateway, taken away in turn: the socket stays until the
// last view of either stream goes.
TEST_F(LivePos, TheSocketClosesWithTheLastViewOfAnyOfTheGatewaysStreams)
{
    addTree();
    for (const char *id : {"11", "12", "11", "12"})
        ASSERT_TRUE(manager->subscribe(id));
    ASSERT_TRUE(waitSubscriptions("pos.S2", 2));
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    for (const char *id : {"11", "12", "11"}) {
        manager->unsubscribe(id);
        EXPECT_NE(manager->socketDescriptor("10"), 0) << id;
    }
    // ZeroMQ tells the gateway of a topic's unsubscription with its last one.
    ASSERT_TRUE(waitUntil([&] { return gateway.posFeed().subscriptionEvents().contains("-pos.S1"); }, kWaitMs));
    gateway.posFeed().publishLine("S1", "no view left");
    gateway.posFeed().publishLine("S2", "one view left");
    ASSERT_TRUE(waitLines(lines, 1));
    EXPECT_EQ(line(lines, 0), (QStringList{"S2", "one view left"}));
    manager->unsubscribe("12");
    EXPECT_EQ(manager->socketDescriptor("10"), 0);
}

// A burst of 300,000 lines in about three seconds, as a hostile or broken till can send, while
// each line handed on costs the GUI thread what a picture's drawing of it costs (about 0.2 ms).
// The GUI thread keeps answering (a timer is never a second late) and the burst's last line
// arrives.
TEST_F(LivePos, ABurstOfLinesLeavesTheGuiThreadAnswering)
{
    addTree();
    int handedOn = 0;
    QString last;
    QObject::connect(manager, &LivePosManager::lineReceived, manager, [&](const QString &, const QString &line) {
        ++handedOn;
        last = line;
        QElapsedTimer drawing;
        drawing.start();
        while (drawing.nsecsElapsed() < 200000) { }
    });
    ASSERT_TRUE(manager->subscribe("11"));
    ASSERT_TRUE(waitSubscriptions("pos.S1", 1));

    QElapsedTimer since;
    since.start();
    qint64 latest = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { latest = std::max(latest, since.restart() - tick.interval()); });
    tick.start();

    constexpr int kBurst = 300000;
    std::atomic<bool> published{false};
    std::thread till([&] {
        for (int i = 0; i < kBurst; ++i) {
            gateway.posFeed().publishLine("S1", QStringLiteral("line %1").arg(i));
            if (i % 1000 == 999)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        published = true;
    });
    // Once the burst is sent, its end is told until it arrives (lines beyond the queues' bounds
    // are dropped on the way).
    const bool ended = waitUntil(
        [&] {
            if (published)
                gateway.posFeed().publishLine("S1", "end");
            return last == QLatin1String("end");
        },
        60000);
    till.join();
    tick.stop();
    ASSERT_TRUE(ended);
    std::cout << "The GUI thread was at most " << latest << " ms late; " << handedOn << " lines handed on" << std::endl;
    EXPECT_LT(latest, 1000);
}

// A burst already waiting on the socket is received a bounded number of messages a turn of the
// event loop. With that bound below the lines a picture keeps, every line of the burst is handed
// on, in order; and work given to the GUI thread once the burst waits runs before its end.
TEST_F(LivePos, AWaitingBurstIsReceivedABoundedNumberOfMessagesATurn)
{
    addTree();
    constexpr int kPerTurn = 5;
    constexpr int kBurst = 200;
    static_assert(kPerTurn < LivePosManager::kMaxLinesShown, "a turn's lines are all shown");
    manager->setMessagesPerTurn(kPerTurn);
    QStringList handedOn;
    QObject::connect(manager, &LivePosManager::lineReceived, manager,
                     [&](const QString &, const QString &line) { handedOn << line; });
    ASSERT_TRUE(manager->subscribe("11"));

    // A subscriber of the test's own: once it holds the whole burst, so does the manager's socket
    // (the feed sends each line to both at once).
    zmq::context_t context;
    zmq::socket_t probe(context, zmq::socket_type::sub);
    probe.set(zmq::sockopt::linger, 0);
    probe.set(zmq::sockopt::rcvtimeo, kWaitMs);
    probe.set(zmq::sockopt::subscribe, "pos.S1");
    probe.connect("tcp://127.0.0.1:" + std::to_string(gateway.dataPort()));
    ASSERT_TRUE(waitSubscriptions("pos.S1", 2));

    // Published and arrived while this thread runs no event loop.
    QStringList burst;
    for (int i = 0; i < kBurst; ++i) {
        burst << QString::number(i);
        gateway.posFeed().publishLine("S1", burst.last());
    }
    for (int i = 0; i < kBurst; ++i) {
        std::vector<zmq::message_t> message;
        ASSERT_TRUE(zmq::recv_multipart(probe, std::back_inserter(message))) << "line " << i << " did not come";
    }
    int handedOnBeforeOtherWork = -1;
    QMetaObject::invokeMethod(
        manager, [&] { handedOnBeforeOtherWork = handedOn.size(); }, Qt::QueuedConnection);

    ASSERT_TRUE(waitUntil([&] { return !handedOn.isEmpty() && handedOn.last() == burst.last(); }, kWaitMs));
    EXPECT_EQ(handedOn.size(), kBurst) << "lines were passed over; the first handed on: "
                                       << qPrintable(handedOn.first());
    EXPECT_TRUE(handedOn == burst);
    EXPECT_GE(handedOnBeforeOtherWork, 0);
    EXPECT_LT(handedOnBeforeOtherWork, kBurst);
}

// A frame beyond what a point-of-sale line can be is refused before it is buffered; the lines
// after it come (ZeroMQ connects again).
TEST_F(LivePos, AnOversizedLineIsRefusedAndTheFeedGoesOn)
{
    addTree();
    QSignalSpy lines(manager, &LivePosManager::lineReceived);
    ASSERT_TRUE(manager->subscribe("11"));
    ASSERT_TRUE(waitSubscriptions("pos.S1", 1));

    gateway.posFeed().publishLine("S1", QString(1024 * 1024, QLatin1Char('x')));
    ASSERT_TRUE(waitUntil(
        [&] {
            gateway.posFeed().publishLine("S1", "after");
            return !lines.isEmpty() && lines.last().at(1).toString() == QLatin1String("after");
        },
        kWaitMs));
    for (const QList<QVariant> &received : lines) {
        const QString text = received.at(1).toString();
        EXPECT_TRUE(text == QLatin1String("after")) << "a line of " << text.size() << " characters";
    }
}

TEST_F(LivePos, DefaultDataPortWhenTheSettingIsEmpty)
{
    addTree({{"host", "127.0.0.1"}, {"dataport", ""}});
    MessageCapture log;
    // Nobody need listen there: connecting does not wait for the peer.
    ASSERT_TRUE(manager->subscribe("21"));
    EXPECT_EQ(log.matching("URL:"), QStringList{QStringLiteral("URL: \"tcp://127.0.0.1:5560\"")});
    manager->unsubscribe("21");
    EXPECT_EQ(manager->socketDescriptor("20"), 0);
}

TEST_F(LivePos, ZeroMqErrorIsReportedAndNothingKept)
{
    // ZeroMQ refuses this endpoint at once (a blank in the host).
    addTree({{"host", "bad host"}, {"dataport", "6000"}});
    QSignalSpy errors(manager, &LivePosManager::errorOccured);
    MessageCapture log;

    EXPECT_FALSE(manager->subscribe("21"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_FALSE(errors.at(0).at(0).toString().isEmpty());
    EXPECT_EQ(log.matching("ZMQ err:").size(), 1);
    EXPECT_EQ(manager->socketDescriptor("20"), 0);
    manager->unsubscribe("21");

    // The other gateway is not affected.
    EXPECT_TRUE(manager->subscribe("11"));
    EXPECT_TRUE(waitSubscriptions("pos.S1", 1));
}

TEST_F(LivePos, IdsThatAreNoStreamOfTheRepositoryOnlyLog)
{
    addTree();
    MessageCapture log;
    EXPECT_FALSE(manager->subscribe("10"));     // a gateway
    EXPECT_FALSE(manager->subscribe("999"));    // unknown
    manager->unsubscribe("999");
    QMetaObject::invokeMethod(manager, "readSocket", Q_ARG(int, 987654));  // no such socket
    EXPECT_EQ(log.matching("ASSERTION FAILED:").size(), 4);
    EXPECT_EQ(manager->socketDescriptor("10"), 0);
}
