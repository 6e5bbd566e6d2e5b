// The object repository: the list model, the lookups, the id tests and the gateways' stream lists
// fetched from fake gateways on 127.0.0.1.
#include "fakegateway.h"
#include "messagecapture.h"
#include "treeobjects.h"

#include "objects/object.h"
#include "objects/repoobjects.h"
#include "core/utils.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringListModel>

#include <gtest/gtest.h>

using fakes::FakeGateway;
using fakes::GatewayStream;
using fakes::HttpResponse;

namespace {

using ObjectPtr = std::shared_ptr<Object>;
using Settings = QHash<QString, QString>;

// The repository, emptied and with its default timing. The singletons are made once per process.
RepoObjects *repo()
{
    // The repository is one shared instance, and earlier tests shorten its refresh interval,
    // request timeout and client deadline. Resetting all three here keeps one test's timing from
    // reaching the next.
    RepoObjects *r = treeobjects::emptyRepository();
    r->setRefreshInterval(RepoObjects::kDefaultRefreshIntervalMs);
    r->setRequestTimeout(RepoObjects::kDefaultRequestTimeoutMs);
    r->gatewayClient().setDeadline(GatewayClient::kDefaultDeadlineMs);
    return r;
}

// Named after its serial, of a class of its own.
ObjectPtr makeObject(const QString &id, const QString &idParent, Object::ObjectTypes type, const QString &serial,
                     const Settings &settings = {})
{
    ObjectPtr obj = treeobjects::makeObject(id, idParent, type, serial, settings);
    // Deriving name and class name from the serial gives every role of a row its own value. For
    // example, serial "S1" gives name "S1 name" and class "class-S1", so a row showing another
    // object's data is caught.
    obj->setName(serial + QStringLiteral(" name"));
    obj->setClassName(QStringLiteral("class-") + serial);
    return obj;
}

// A null host or port leaves that setting out entirely, while an empty string would still be
// inserted. Callers pass QString() to build gateways that lack an address part.
ObjectPtr gateway(const QString &id, const QString &serial, const QString &host, const QString &port)
{
    Settings s;
    if (!host.isNull())
        s.insert(QStringLiteral("host"), host);
    if (!port.isNull())
        s.insert(QStringLiteral("port"), port);
    return makeObject(id, QString(), Object::TypeGateway, serial, s);
}

ObjectPtr gatewayAt(const QString &id, const QString &serial, const FakeGateway &fake)
{
    // The fake's own host and port become the gateway's settings, so the repository's stream-list
    // requests reach that fake.
    return gateway(id, serial, fake.host(), QString::number(fake.port()));
}

ObjectPtr stream(const QString &id, const QString &idParent, const QString &serial, const Settings &settings = {})
{
    return makeObject(id, idParent, Object::TypeStream, serial, settings);
}

// One gateway (without address) with two streams and a sensor.
QList<ObjectPtr> smallTree()
{
    // The gateway has neither host nor port, so tests built on this tree need no fake gateway to
    // answer.
    return {gateway("1", "GW1", QString(), QString()), stream("2", "1", "S1"), stream("3", "1", "S2"),
            makeObject("4", "1", Object::TypeSensor, "D1")};
}

bool contains(const MessageCapture &capture, const QString &needle)
{
    // This is true when matching() returns at least one captured message for the needle.
    return !capture.matching(needle).isEmpty();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// List model

TEST(RepoObjectsModel, ImportGivesRowsInOrderWithRolesAndData)
{
    RepoObjects *r = repo();
    // With Fatal reporting, the tester aborts the test at the first inconsistency between the
    // model's signals and its answers.
    QAbstractItemModelTester tester(r, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(r, &QAbstractItemModel::modelReset);

    const QList<ObjectPtr> tree = smallTree();
    // These values are set before the import so that rows 1 and 2 show values other than the
    // defaults, which the checks after the loop rely on.
    tree[2]->setIntValue(7);
    tree[1]->setIsActive(true);
    r->addObjects(tree);

    // Importing four objects gives a single model reset, not one insertion per row.
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(r->rowCount(), 4);
    // A row of a flat list has no children, so rowCount for a valid index is 0.
    EXPECT_EQ(r->rowCount(r->index(0)), 0);  // a flat list
    EXPECT_TRUE(r->isRefreshTimerActive());
    // 300000 ms is five minutes, the default interval that repo() restores.
    EXPECT_EQ(r->refreshInterval(), 300000);

    // The roles run from 257 to 266, which is Qt::UserRole (256) plus 1 to plus 10, in the order
    // the loop below reads them.
    const QHash<int, QByteArray> expectedRoles{
        {257, "objInst"}, {258, "objName"}, {259, "objSerial"}, {260, "objIsActive"}, {261, "objIsExpanded"},
        {262, "objId"}, {263, "objIdParent"}, {264, "objType"}, {265, "objIntValue"}, {266, "objClassName"}};
    EXPECT_EQ(r->roleNames(), expectedRoles);

    for (int row = 0; row < 4; ++row) {
        const QModelIndex idx = r->index(row);
        const ObjectPtr &obj = tree[row];
        // Role 257 carries the raw pointer, and comparing it with get() shows that the row holds
        // the imported object itself.
        EXPECT_EQ(r->data(idx, 257).value<Object *>(), obj.get());
        EXPECT_EQ(r->data(idx, 258).toString(), obj->name());
        EXPECT_EQ(r->data(idx, 259).toString(), obj->serial());
        EXPECT_EQ(r->data(idx, 260).toBool(), obj->isActive());
        EXPECT_EQ(r->data(idx, 261).toBool(), obj->isExpanded());
        EXPECT_EQ(r->data(idx, 262).toString(), obj->id());
        EXPECT_EQ(r->data(idx, 263).toString(), obj->idParent());
        EXPECT_EQ(r->data(idx, 264).toInt(), int(obj->type()));
        EXPECT_EQ(r->data(idx, 265).toInt(), obj->intValue());
        EXPECT_EQ(r->data(idx, 266).toString(), obj->className());
    }
    EXPECT_EQ(r->data(r->index(2), 265).toInt(), 7);
    EXPECT_TRUE(r->data(r->index(1), 260).toBool());

    MessageCapture capture;
    // The display role is not among roleNames. The test pins both its fixed answer and the warning
    // it logs.
    EXPECT_EQ(r->data(r->index(0), Qt::DisplayRole).toString(), "ABCD");
    EXPECT_TRUE(contains(capture, "Why call display role??"));
    // Qt::UserRole + 100 is 356, past the last role 266, so the answer is an invalid variant plus
    // a "Should not reach" message.
    EXPECT_FALSE(r->data(r->index(0), Qt::UserRole + 100).isValid());
    EXPECT_TRUE(contains(capture, "Should not reach"));
}

TEST(RepoObjectsModel, RowUpdatesFollowTheObjectsAndOnlyExpandedIsWritable)
{
    RepoObjects *r = repo();
    QAbstractItemModelTester tester(r, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QList<ObjectPtr> tree = smallTree();
    r->addObjects(tree);

    QSignalSpy changed(r, &QAbstractItemModel::dataChanged);
    // lastChange removes the newest dataChanged emission and returns its top row, bottom row and
    // roles for a single comparison. Taking it also resets count() for the next check.
    auto lastChange = [&] {
        const QList<QVariant> args = changed.takeLast();
        return std::make_tuple(args[0].toModelIndex().row(), args[1].toModelIndex().row(),
                               args[2].value<QVector<int>>());
    };

    // Only the changed object's row is reported, and only with its own role: activating row 1
    // yields (1, 1, {260}).
    tree[1]->setIsActive(true);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(lastChange(), std::make_tuple(1, 1, QVector<int>{260}));
    tree[3]->setIntValue(1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(lastChange(), std::make_tuple(3, 3, QVector<int>{265}));
    tree[2]->setName("renamed");  // not a row update: the import sets names before adding
    EXPECT_EQ(changed.count(), 0);

    // The tree panel collapses a gateway through the model: the flag changes and the row updates
    // (once from setData, once from the object's own signal).
    EXPECT_TRUE(r->setData(r->index(0), false, 261));
    EXPECT_FALSE(tree[0]->isExpanded());
    EXPECT_EQ(changed.count(), 2);
    // The counter is emptied so that the checks below count only what the read-only write does.
    changed.clear();

    MessageCapture capture;
    // Role 258 (the name) is not writable. setData refuses it, leaves the object alone, emits
    // nothing and logs "Should not reach".
    EXPECT_FALSE(r->setData(r->index(2), "x", 258));
    EXPECT_EQ(tree[2]->name(), "renamed");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(contains(capture, "Should not reach"));
    // An invalid index is refused before any object could be touched.
    EXPECT_FALSE(r->setData(QModelIndex(), true, 261));
}

TEST(RepoObjectsModel, SecondImportEmptiesThenRefillsAndOldObjectsNoLongerTouchRows)
{
    RepoObjects *r = repo();
    QAbstractItemModelTester tester(r, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QList<ObjectPtr> first = smallTree();
    r->addObjects(first);

    QSignalSpy resets(r, &QAbstractItemModel::modelReset);
    QSignalSpy changed(r, &QAbstractItemModel::dataChanged);
    // Clearing is a reset of its own. It also stops the refresh timer and empties the id and
    // serial lookups, as the next checks show.
    r->clear();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(r->rowCount(), 0);
    EXPECT_FALSE(r->isRefreshTimerActive());
    EXPECT_FALSE(r->exist("2"));
    EXPECT_EQ(r->objectBySerial("S1"), nullptr);

    // A new import with a shorter list: the old row 3 no longer exists, the old row 1 shows another object.
    const QList<ObjectPtr> second = {gateway("10", "GW9", QString(), QString()), stream("11", "10", "S9")};
    // The second import resets the model again and restarts the refresh timer.
    r->addObjects(second);
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(r->rowCount(), 2);
    EXPECT_TRUE(r->isRefreshTimerActive());

    MessageCapture capture;
    first[1]->setIsActive(true);   // kept alive elsewhere (a view, a pipeline) and still changing
    first[3]->setIntValue(42);
    first[0]->setIsExpanded(false);
    // If the old objects were still connected, first[3] would report row 3 of a two-row model and
    // first[1] would update the row now showing S9.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(capture.messages().isEmpty()) << capture.messages().join('\n').toStdString();

    // The new object at row 1 does reach the model, which shows that rows are still wired after
    // the reset.
    second[1]->setIsActive(true);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
}

// ---------------------------------------------------------------------------------------------
// Lookups and id tests

TEST(RepoObjectsLookups, ByIdSerialAndRecordingSerial)
{
    RepoObjects *r = repo();
    const QList<ObjectPtr> tree = {
        gateway("1", "GW1", "10.1.2.3", "8080"),
        stream("2", "1", "S1", {{"for", "X"}, {"url", "ref://ignored"}}),
        stream("3", "1", "S2", {{"url", "ref://ABC"}}),
        stream("4", "1", "S3", {{"url", "rtsp://10.1.2.3/cam"}}),
        stream("5", "1", "S4", {{"url", "REF://upper"}}),
        makeObject("6", "1", Object::TypeActuator, "A1"),
        makeObject("7", "", Object::TypeSensor, "D-top"),
        stream("8", "99", "S-orphan", {{"url", "x"}}),
    };
    // Capturing starts before the import so that messages logged during it are kept as well.
    MessageCapture capture;
    r->addObjects(tree);

    EXPECT_EQ(r->getObjectById("3"), tree[2].get());
    EXPECT_EQ(r->getObjectById("404"), nullptr);
    EXPECT_FALSE(r->exist("404"));
    EXPECT_EQ(r->getObjectBySerial("A1"), tree[5].get());
    EXPECT_EQ(r->getObjectBySerial("nope"), nullptr);
    // All eight entries are kept, the orphan stream and the parentless sensor included.
    EXPECT_EQ(r->objects().size(), tree.size());
    // Only id "1" has the gateway type, so it is the one gateway id.
    EXPECT_EQ(r->gatewayIds(), QSet<QString>{"1"});

    // Recording serials: "for" wins, then a "ref://" url, else the stream's own serial.
    const std::vector<std::pair<QString, QString>> recording = {
        {"2", "X"}, {"3", "ABC"}, {"4", "S3"}, {"5", "S4"}};
    for (const auto &[id, expected] : recording) {
        EXPECT_EQ(r->recordingsSerialFor(id), expected) << id.toStdString();
        // The reverse lookup by recording serial returns the same object as the id lookup.
        EXPECT_EQ(r->getObjectByRecordingSerial(expected), r->getObjectById(id)) << id.toStdString();
    }
    // S1's recording serial is X, so its own serial does not find it by recording serial.
    EXPECT_EQ(r->objectByRecordingSerial("S1"), nullptr);

    EXPECT_EQ(r->getObjectByRecordingSerial("unknown"), nullptr);
    EXPECT_TRUE(contains(capture, "No object for serial: unknown"));

    // The child lookup climbs to the parent gateway for both a stream (S2) and an actuator (A1).
    EXPECT_EQ(r->getDevObjectByChildSerial("S2"), tree[0].get());
    EXPECT_EQ(r->getDevObjectByChildSerial("A1"), tree[0].get());
    EXPECT_EQ(r->getDevObjectByChildSerial("missing"), nullptr);
    EXPECT_TRUE(contains(capture, "No object for serial: missing"));
    // The orphan fails on its parent id, and that id (99) is named in the warning. The parentless
    // sensor fails on the soft assertion about an empty parent id.
    EXPECT_EQ(r->getDevObjectByChildSerial("S-orphan"), nullptr);
    EXPECT_TRUE(contains(capture, "Gateway not found for: 99"));
    EXPECT_EQ(r->getDevObjectByChildSerial("D-top"), nullptr);
    EXPECT_TRUE(contains(capture, "( !idParent.isEmpty() )"));

    EXPECT_EQ(r->gatewayHostFor("3"), "10.1.2.3");
    // The port comes from the gateway's "8080" setting, read as a number.
    EXPECT_EQ(r->gatewayPortFor("3"), 8080);
    // Asked for something that is not a stream of a gateway: warnings and an empty answer.
    EXPECT_EQ(r->gatewayHostFor("404"), QString());
    // Id 404 is no stream, so the soft assertion on isStreamId is logged. Id 8 is a stream, but
    // its parent 99 is missing, so the port is 0.
    EXPECT_TRUE(contains(capture, "( utils->isStreamId(id) )"));
    EXPECT_EQ(r->gatewayPortFor("8"), 0);

    // No lookup ever added an entry.
    EXPECT_EQ(r->objects().size(), tree.size());
    // The row count matches too, so no lookup inserted a row.
    EXPECT_EQ(r->rowCount(), tree.size());
}

// A server may give thousands of objects one serial: each is kept, and the broken rule is told in
// two lines (the first object, then the count of the others) rather than once per object.
TEST(RepoObjectsLookups, ObjectsSharingASerialAreToldInTwoLines)
{
    RepoObjects *r = repo();
    // With 20000 objects sharing one serial, a line per duplicate would flood the log, which this
    // test rules out.
    constexpr int kShared = 20000;
    QList<ObjectPtr> tree = {gateway("1", "GW1", QString(), QString())};
    for (int i = 0; i < kShared; ++i)
        tree << stream(QString::number(100 + i), "1", "SHARED", {{"url", "x"}});
    MessageCapture capture;
    r->addObjects(tree);
    // Every duplicate stays a row: 20000 streams plus the gateway give 20001 rows.
    EXPECT_EQ(r->rowCount(), kShared + 1);
    EXPECT_NE(r->getObjectBySerial("SHARED"), nullptr);
    const QStringList told = capture.matching("!m_objectBySerial.contains(obj->serial())");
    ASSERT_EQ(told.size(), 2) << told.mid(0, 5).join('\n').toStdString();
    // The second line counts the others: 20000 − 1 = 19999.
    EXPECT_TRUE(told[1].contains(QStringLiteral("for %1 objects in all").arg(kShared - 1))) << told[1].toStdString();
    // At most three assertion lines in all confirms that the duplicates are summarised and not
    // told one by one.
    EXPECT_LE(capture.matching("ASSERTION FAILED").size(), 3)
        << capture.matching("ASSERTION FAILED").mid(0, 5).join('\n').toStdString();
}

TEST(RepoObjectsLookups, UtilsIdTestsAnswerFromTheRepository)
{
    RepoObjects *r = repo();
    r->addObjects(smallTree());
    Utils *utils = Utils::instance();
    ASSERT_NE(utils, nullptr);

    struct Case {
        QString id;
        bool valid, isStream, isGateway;
    };
    // The empty id and an unknown id are invalid. "1" is the gateway, "2" a stream, and "4" a
    // sensor that is valid yet neither a stream nor a gateway.
    const std::vector<Case> cases = {
        {"", false, false, false},
        {"404", false, false, false},
        {"1", true, false, true},
        {"2", true, true, false},
        {"4", true, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(utils->isIdValid(c.id), c.valid) << c.id.toStdString();
        EXPECT_EQ(utils->isStreamId(c.id), c.isStream) << c.id.toStdString();
        EXPECT_EQ(utils->isGatewayId(c.id), c.isGateway) << c.id.toStdString();
    }
    EXPECT_TRUE(RepoObjects::isGatewayId(r->object("1")));
    EXPECT_FALSE(RepoObjects::isGatewayId(r->object("2")));
    // A null pointer gives false.
    EXPECT_FALSE(RepoObjects::isGatewayId(std::shared_ptr<Object>()));
    // The id tests only read the repository and add no rows.
    EXPECT_EQ(r->rowCount(), 4);
}

// ---------------------------------------------------------------------------------------------
// The gateways' stream lists

TEST(RepoObjectsStreams, OneRequestPerAddressedGatewayAndPortsGoToTheirStreams)
{
    RepoObjects *r = repo();
    FakeGateway a, b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    // UNKNOWN matches no object in the tree, so it changes nothing and logs no "New zmq:" line.
    // Three such lines are expected, not four.
    a.setStreams({{"S1", 5001}, {"S2", 5002}, {"UNKNOWN", 6000}}, "GW1");
    b.setStreams({{"S3", 5003}}, "GW2");

    const QList<ObjectPtr> tree = {
        gatewayAt("1", "GW1", a), stream("2", "1", "S1"), stream("3", "1", "S2"),
        gatewayAt("4", "GW2", b), stream("5", "4", "S3"),
        gateway("6", "GW3", "127.0.0.1", QString()),                 // no port
        gateway("7", "GW4", QString(), QString::number(a.port())),   // no host
    };
    MessageCapture capture;
    r->addObjects(tree);

    // Answers arrive asynchronously, so the test waits until all three streams have a port before
    // comparing values.
    ASSERT_TRUE(fakes::waitUntil([&] { return tree[1]->zmqPort() && tree[2]->zmqPort() && tree[4]->zmqPort(); }, 10000));
    EXPECT_EQ(tree[1]->zmqPort(), 5001);
    EXPECT_EQ(tree[2]->zmqPort(), 5002);
    EXPECT_EQ(tree[4]->zmqPort(), 5003);
    EXPECT_EQ(capture.matching("New zmq:").size(), 3);
    EXPECT_TRUE(contains(capture, "New zmq: 5001 for \"S1\""));

    // One request each: GW3 (no port) and GW4 (no host, but a's port) send nothing. The
    // five-minute default interval means no refresh falls inside the test.
    ASSERT_EQ(a.requestCount(), 1);
    ASSERT_EQ(b.requestCount(), 1);
    for (const fakes::HttpRequest &req : a.requests() + b.requests()) {
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, "/streams");
    }
}

TEST(RepoObjectsStreams, RefreshAsksAgainAndAnUnchangedAnswerLogsNothing)
{
    RepoObjects *r = repo();
    FakeGateway a;
    ASSERT_TRUE(a.start());
    a.setStreams({{"S1", 5001}});
    const QList<ObjectPtr> tree = {gatewayAt("1", "GW1", a), stream("2", "1", "S1")};

    MessageCapture capture;
    // The short interval is set before the import, so refresh passes follow soon after the first
    // answer.
    r->setRefreshInterval(50);
    r->addObjects(tree);
    ASSERT_TRUE(fakes::waitUntil([&] { return tree[1]->zmqPort() == 5001; }, 10000));
    EXPECT_EQ(capture.matching("New zmq:").size(), 1);
    // The spy starts after the first port arrives, so it counts only changes made by later passes.
    QSignalSpy portChanged(tree[1].get(), &Object::zmqPortChanged);
    {
        // Further passes with the same answer: no message at all, no change.
        const int logged = capture.messages().size();
        const int before = a.requestCount();
        // At least three more passes with the same answer must log nothing and emit no change.
        ASSERT_TRUE(a.waitForRequests(before + 3, 10000));
        const QStringList quiet = capture.messages().mid(logged);
        EXPECT_TRUE(quiet.isEmpty()) << quiet.join('\n').toStdString();
        EXPECT_EQ(portChanged.count(), 0);
    }

    // A changed answer is picked up by the next pass: one change signal and a second "New zmq:"
    // line.
    a.setStreams({{"S1", 6001}});
    ASSERT_TRUE(fakes::waitUntil([&] { return tree[1]->zmqPort() == 6001; }, 10000));
    EXPECT_EQ(portChanged.count(), 1);
    EXPECT_EQ(capture.matching("New zmq:").size(), 2);
    // Every request the fake received asked for /streams.
    EXPECT_EQ(a.requestsFor("/streams").size(), a.requestCount());
}

TEST(RepoObjectsStreams, FailedOrMalformedAnswersChangeNothing)
{
    // Stream S1 holds port 5001. Answers that fail as a whole leave S1 and S2 alone; an unusable
    // entry for S1 leaves S1 alone while the good entry for S2 (port 6002) in the same answer applies.
    struct Case {
        const char *what;
        HttpResponse response;
        QString expectedLog;  // empty: no message expected
        bool goodEntryApplies;
    };
    // Each such answer pairs the S1 entry under test with a valid entry giving S2 port 6002, to
    // show that one bad entry does not spoil the rest.
    auto withGoodEntry = [](const char *s1Entry) {
        return HttpResponse::json(QByteArray("[{\"streams\":[") + s1Entry
                                  + ",{\"serial\":\"S2\",\"zmq_port\":6002}]}]");
    };
    // Ports must be whole JSON numbers from 1 to 65535: text, negative, 0, 70000 and 7000.5 are
    // all told as unusable. A null or missing port, a non-text serial and a non-object entry are
    // skipped without a message.
    const std::vector<Case> cases = {
        {"server error", HttpResponse::error(500), "fetchGatewayData error: QNetworkReply::InternalServerError", false},
        {"not found", HttpResponse::error(404), "fetchGatewayData error: QNetworkReply::ContentNotFoundError", false},
        {"hang-up", HttpResponse::hangUp(), "fetchGatewayData error:", false},
        {"no answer", HttpResponse::noAnswer(), "did not answer within 300 ms", false},
        {"endless body", HttpResponse::endless(QByteArray(64 * 1024, '[')), "is larger than 4194304 bytes", false},
        {"drip within the time-out, past the deadline", HttpResponse::endless("[", 100),
         "did not complete within 1000 ms", false},
        {"not JSON", HttpResponse::json("[{\"streams\": [ {\"serial\": \"S1\", "), "is not valid JSON", false},
        {"empty body", HttpResponse::json(""), "is not valid JSON", false},
        {"object at the top", HttpResponse::json(R"({"streams":[{"serial":"S1","zmq_port":7000}]})"),
         "is not a JSON array", false},
        {"port as text", withGoodEntry(R"({"serial":"S1","zmq_port":"7000"})"), "has no usable zmq_port", true},
        {"negative port", withGoodEntry(R"({"serial":"S1","zmq_port":-7000})"), "has no usable zmq_port", true},
        {"port zero", withGoodEntry(R"({"serial":"S1","zmq_port":0})"), "has no usable zmq_port", true},
        {"port too large", withGoodEntry(R"({"serial":"S1","zmq_port":70000})"), "has no usable zmq_port", true},
        {"fractional port", withGoodEntry(R"({"serial":"S1","zmq_port":7000.5})"), "has no usable zmq_port", true},
        {"null port", withGoodEntry(R"({"serial":"S1","zmq_port":null})"), QString(), true},
        {"no port", withGoodEntry(R"({"serial":"S1"})"), QString(), true},
        {"serial not text", withGoodEntry(R"({"serial":1,"zmq_port":7000})"), QString(), true},
        {"entry not an object", withGoodEntry(R"("S1")"), QString(), true},
    };

    FakeGateway a;
    ASSERT_TRUE(a.start());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RepoObjects *r = repo();
        // The 300 ms timeout and the 1000 ms deadline are the figures the expected messages quote.
        // The drip case expects the deadline's message.
        r->setRequestTimeout(300);
        r->gatewayClient().setDeadline(1000);
        a.setResponse("/streams", c.response);
        const QList<ObjectPtr> tree = {gatewayAt("1", "GW1", a), stream("2", "1", "S1"), stream("3", "1", "S2")};
        tree[1]->setZmqPort(5001);

        MessageCapture capture;
        r->addObjects(tree);
        // For cases that fail as a whole, the logged reason shows that the answer was handled
        // before the ports are checked.
        if (!c.expectedLog.isEmpty()) {
            ASSERT_TRUE(fakes::waitUntil([&] { return contains(capture, c.expectedLog); }, 10000))
                << capture.messages().join('\n').toStdString();
        }
        // For a skipped entry there may be no message, so S2 reaching 6002 is the sign that the
        // answer was read before S1 is checked.
        if (c.goodEntryApplies) {
            ASSERT_TRUE(fakes::waitUntil([&] { return tree[2]->zmqPort() == 6002; }, 10000));
        }
        EXPECT_EQ(tree[2]->zmqPort(), c.goodEntryApplies ? 6002 : 0);
        EXPECT_EQ(tree[1]->zmqPort(), 5001);
        // Only S2's port may count as new, and only when the good entry applies.
        EXPECT_EQ(capture.matching("New zmq:").size(), c.goodEntryApplies ? 1 : 0);
    }
}

// One serial listed 100,000 times with a changing port: a few lines and a count, not a line for
// each change.
TEST(RepoObjectsStreams, AnAnswerOfManyPortChangesLogsAFewLinesAndTheirCount)
{
    constexpr int kEntries = 100000;
    QByteArray body = "[{\"streams\":[";
    for (int i = 0; i < kEntries; ++i) {
        if (i > 0)
            body += ',';
        // Ports run from 10000 to 59999 and back, so each entry differs from the one before it and
        // counts as a change.
        body += "{\"serial\":\"S1\",\"zmq_port\":" + QByteArray::number(10000 + i % 50000) + '}';
    }
    body += "]}]";
    // The body must stay under the 4194304-byte limit, or it would be rejected as too large
    // instead of read.
    ASSERT_LT(body.size(), 4 * 1024 * 1024);

    FakeGateway a;
    ASSERT_TRUE(a.start());
    a.setResponse("/streams", HttpResponse::json(body));
    RepoObjects *r = repo();
    const QList<ObjectPtr> tree = {gatewayAt("1", "GW1", a), stream("2", "1", "S1")};
    MessageCapture capture;
    r->addObjects(tree);
    // The summary counts the changes past the first kNewPortsTold, which are told one line each.
    const QString summary =
        QStringLiteral("new zmq ports: %1 more not logged").arg(kEntries - RepoObjects::kNewPortsTold);
    ASSERT_TRUE(fakes::waitUntil([&] { return contains(capture, summary); }, 30000))
        << capture.messages().mid(0, 30).join('\n').toStdString();
    // The last entry wins: i = 99999 gives 10000 + 49999 = 59999.
    EXPECT_EQ(tree[1]->zmqPort(), 10000 + (kEntries - 1) % 50000);
    EXPECT_EQ(capture.matching("New zmq:").size(), RepoObjects::kNewPortsTold);
    EXPECT_LE(capture.messages().size(), RepoObjects::kNewPortsTold + 10)
        << capture.messages().mid(0, 30).join('\n').toStdString();
}

TEST(RepoObjectsStreams, AnswersArrivingAfterANewImportTouchNothing)
{
    RepoObjects *r = repo();
    FakeGateway a;
    ASSERT_TRUE(a.start());
    // The first request is answered late with an old port, later ones at once with the new one.
    std::atomic<int> served{0};
    // Post-increment makes only the first request see 0: it gets port 7000 after 300 ms, and every
    // later one gets 8000 at once.
    a.setHandler("/streams", [&served](const fakes::HttpRequest &) {
        HttpResponse resp = HttpResponse::json(FakeGateway::streamsJson({{"S1", served == 0 ? 7000 : 8000}}));
        if (served++ == 0)
            resp.delayMs = 300;
        return resp;
    });

    const QList<ObjectPtr> first = {gatewayAt("1", "GW1", a), stream("2", "1", "S1")};
    r->addObjects(first);
    // Waiting for the first request ensures it is in flight when the repository is cleared.
    ASSERT_TRUE(a.waitForRequests(1, 10000));

    MessageCapture capture;
    r->clear();
    // The new tree reuses the same ids and serials, so matching by id or serial alone would let
    // the late answer through.
    const QList<ObjectPtr> second = {gatewayAt("1", "GW1", a), stream("2", "1", "S1")};
    QSignalSpy portChanged(second[1].get(), &Object::zmqPortChanged);
    r->addObjects(second);
    r->setRefreshInterval(50);
    ASSERT_TRUE(fakes::waitUntil([&] { return second[1]->zmqPort() == 8000; }, 10000));

    // The gateway is done with the late answer (sent, or dropped because the client hung up), and
    // the repository has since asked twice more: anything of the late answer that reached the
    // program has been handled by now. It must reach neither the new stream nor the old one.
    ASSERT_TRUE(fakes::waitUntil([&] { return a.settledCount() == a.requestCount(); }, 10000));
    // Two more requests after the late one settled leave time for any trace of it to have been
    // handled.
    ASSERT_TRUE(a.waitForRequests(a.requestCount() + 2, 10000));
    EXPECT_EQ(second[1]->zmqPort(), 8000);
    // One change, from 0 to 8000; a late 7000 would have made a second.
    EXPECT_EQ(portChanged.count(), 1);
    EXPECT_EQ(first[1]->zmqPort(), 0);
    EXPECT_EQ(capture.matching("New zmq:").size(), 1);
    // Dropping the abandoned request logs no fetch error.
    EXPECT_TRUE(capture.matching("fetchGatewayData error:").isEmpty());
}

TEST(RepoObjectsStreams, HostAndPortNeverChangeTheRequestedPath)
{
    RepoObjects *r = repo();
    FakeGateway a;
    ASSERT_TRUE(a.start());
    a.setStreams({{"S1", 5001}});
    const QString port = QString::number(a.port());

    // Gateway 1 has a valid port ("1") but a host with a port, path and query in it, so it is told
    // once as a bad host. Gateways 2 to 4 are told as bad ports: a path, text, and 99999 (past
    // 65535), giving three.
    const QList<ObjectPtr> tree = {
        gateway("1", "GW-evil-host", "127.0.0.1:" + port + "/evil?x=", "1"),
        gateway("2", "GW-evil-port", "127.0.0.1", port + "/evil?x="),
        gateway("3", "GW-port-text", "127.0.0.1", "http"),
        gateway("4", "GW-port-range", "127.0.0.1", "99999"),
        gatewayAt("5", "GW-good", a), stream("6", "5", "S1"),
    };
    MessageCapture capture;
    r->addObjects(tree);
    ASSERT_TRUE(fakes::waitUntil([&] { return tree[5]->zmqPort() == 5001; }, 10000));
    EXPECT_EQ(capture.matching("is not a host name or address").size(), 1);
    EXPECT_EQ(capture.matching("is not a port number").size(), 3);

    // A stray request would have left with the import's, before the refreshes that follow it.
    r->setRefreshInterval(50);
    // Three requests, none with the injected path, while only the well-formed gateway points at
    // this fake.
    ASSERT_TRUE(a.waitForRequests(3, 10000));
    for (const fakes::HttpRequest &req : a.requests())
        EXPECT_EQ(req.target, "/streams");
}

// ---------------------------------------------------------------------------------------------
// What QML may hand the model that holds no object: a null entry in an import, an index kept from
// before the repository was emptied, an index of another model.

TEST(RepoObjectsModelWithoutObject, NullEntriesAndStaleIndexesGiveNothingAndChangeNothing)
{
    RepoObjects *r = repo();
    MessageCapture capture;
    // The null sits between two objects, so skipping it must also close the gap in the rows.
    const QList<ObjectPtr> tree = {gateway("1", "GW1", QString(), QString()), nullptr, stream("2", "1", "S1")};
    r->addObjects(tree);
    ASSERT_EQ(r->rowCount(), 2);  // the null entry is skipped, with a warning
    EXPECT_EQ(capture.matching("( obj != nullptr )").size(), 1);
    // Row 1 holds the stream with id "2", which shows that no empty row was left for the null.
    EXPECT_EQ(r->data(r->index(1), 262).toString(), "2");

    // This index is taken before clear(), so it points at a row that no longer exists.
    const QModelIndex stale = r->index(1);
    QStringListModel other({"a", "b", "c"});
    r->clear();
    // The three indexes are a stale row, a row of another model and an invalid index. None of them
    // may read data or write to any object.
    for (const QModelIndex &index : {stale, other.index(2), QModelIndex()}) {
        SCOPED_TRACE(index.row());
        for (int role = 257; role <= 266; ++role)
            EXPECT_FALSE(r->data(index, role).isValid()) << role;
        EXPECT_FALSE(r->setData(index, false, 261));
    }
    EXPECT_EQ(r->rowCount(), 0);
    EXPECT_TRUE(tree[2]->isExpanded());  // the stale index did not reach the old object
}
