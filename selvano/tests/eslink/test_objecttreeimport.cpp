// The object-tree import: one table of answers (as the event server gives them) and what the
// repositories, the pipelines and the views hold afterwards; the replacement of the pipelines by a
// later import; and the whole road through EventServer and the fake event server program,
// including a failed request.
#include "fakeesprocess.h"
#include "messagecapture.h"
#include "sitefixture.h"
#include "waituntil.h"

#include "core/appstate.h"
#include "eslink/eventserver.h"
#include "eslink/objecttreeimport.h"
#include "video/consumer.h"
#include "video/fisheyespecs.h"
#include "video/producer.h"

#include <dravik/es/object.h>
#include <dravik/es/value.h>

#include <QAbstractItemModelTester>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace es = dravik::es;

// Readable failures.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Timeout for every waitUntil in this file, 30 seconds, which is long enough for process start,
// sign-in, fetch and pipeline shutdown.
constexpr int kWaitMs = 30000;

// Stored state: stream LIVE-1 watched, with a fisheye view, a plain one and a nameless record.
const QStringList kStore = {
    "INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) VALUES "
    "('GW-1', 'LIVE-1', 0, 0, 0, 0, 1), ('GW-1', 'LIVE-2', 0, 0, 0, 0, 0)",
    "INSERT INTO stream_views(serialStream, name, profile, roll, tilt, pan, fov, active) VALUES "
    "('LIVE-1', 'fish', 1, 5, -10, 20, 90, 1), ('LIVE-1', '', 0, 0, 0, 0, 0, 1), ('LIVE-1', 'plain', 0, 0, 0, 0, 30, 0)",
};

// One object of an answer.
struct Src {
    // Picks the implementation class in toServerObject; any type without its own case, Service
    // included, becomes a service object.
    es::Object::Type type;
    long long id;
    // Id of the parent object; the tables use 0 for the root's parent, and the cycle case uses
    // this field to build rings.
    long long parent;
    std::string className;
    std::string name;
    // Only devices, sensors, actuators and streams receive it; for locations, users and services
    // it is dropped.
    std::string serial;
    // Each pair becomes one string setting with its key spelled as given; the import's treatment
    // of the keys is checked in the settings test.
    std::vector<std::pair<std::string, std::string>> settings = {};
};

// Builds one object in the shape the server answers with. The switch picks the subclass and sets
// the serial for the four kinds that have one, then sets the fields every kind shares.
es::Object toServerObject(const Src &s)
{
    std::shared_ptr<es::ObjectImpl> impl;
    switch (s.type) {
    case es::Object::Device: {
        auto d = std::make_shared<es::DeviceObjectImpl>();
        d->setSerialNumber(s.serial);
        impl = d;
        break;
    }
    case es::Object::Sensor: {
        auto d = std::make_shared<es::SensorObjectImpl>();
        d->setSerialNumber(s.serial);
        impl = d;
        break;
    }
    case es::Object::Actuator: {
        auto d = std::make_shared<es::ActuatorObjectImpl>();
        d->setSerialNumber(s.serial);
        impl = d;
        break;
    }
    case es::Object::Stream: {
        auto d = std::make_shared<es::StreamObjectImpl>();
        d->setSerialNumber(s.serial);
        impl = d;
        break;
    }
    case es::Object::Location:
        impl = std::make_shared<es::LocationObjectImpl>();
        break;
    case es::Object::User:
        impl = std::make_shared<es::UserObjectImpl>();
        break;
    // Service and any other type end up here, so such objects carry no serial.
    default:
        impl = std::make_shared<es::ServiceObjectImpl>();
        break;
    }
    impl->setId(s.id);
    impl->setParent(s.parent);
    impl->setClassName(s.className);
    impl->setName(s.name);
    // A fresh map per object, so settings never leak from one Src to the next.
    es::NameValueMap settings;
    for (const auto &[name, value] : s.settings)
        settings.setValue(name, es::StringValue(value));
    impl->setSettings(settings);
    return es::Object(impl);
}

// Keeps the table's order, which the repeated-id case relies on: the later of two objects with id
// 10 is the one that stays.
std::vector<es::Object> answerOf(const std::vector<Src> &objects)
{
    std::vector<es::Object> out;
    for (const Src &s : objects)
        out.push_back(toServerObject(s));
    return out;
}

// One- and two-letter aliases so each object of a case fits on one line of the tables below.
constexpr auto D = es::Object::Device;
constexpr auto L = es::Object::Location;
constexpr auto S = es::Object::Stream;
constexpr auto SE = es::Object::Sensor;
constexpr auto A = es::Object::Actuator;
constexpr auto U = es::Object::User;
constexpr auto SV = es::Object::Service;

// The repository's rows as "kind name <parent name>"; kinds G, S, D (door sensor), W (switch).
QStringList rows()
{
    // Walks the repository in row order, so the result also checks the sort order the import
    // produces.
    RepoObjects *repo = RepoObjects::instance();
    QStringList out;
    for (int r = 0; r < repo->rowCount(); ++r) {
        const QModelIndex i = repo->index(r, 0);
        const int type = repo->data(i, RepoObjects::ObjTypeRole).toInt();
        // Kind letter per object type; any other type shows as "?", which no expected row
        // contains.
        const QString kind = type == Object::TypeGateway  ? "G"
                             : type == Object::TypeStream ? "S"
                             : type == Object::TypeSensor ? "D"
                             : type == Object::TypeActuator ? "W"
                                                            : "?";
        // An empty parent id prints "<>", and an id that is not in the repository prints "?id".
        // For example, stream 11 under gateway 10 named "G" gives "S Stream <G>".
        const QString parentId = repo->data(i, RepoObjects::ObjIdParentRole).toString();
        const std::shared_ptr<Object> parent = parentId.isEmpty() ? nullptr : repo->object(parentId);
        out << QStringLiteral("%1 %2 <%3>")
                   .arg(kind, repo->data(i, RepoObjects::ObjNameRole).toString(),
                        parent ? parent->name() : (parentId.isEmpty() ? QString() : "?" + parentId));
    }
    return out;
}

// Each test gets fresh services seeded with kStore, and both repositories are watched for
// model-contract breaks for the whole test.
class ImportTest : public ::testing::Test
{
protected:
    // Fatal mode aborts on the first break of the item-model rules, such as a bad row count during
    // the resets each import performs.
    void SetUp() override
    {
        sitefixture::createServices(kStore);
        objectsTester = std::make_unique<QAbstractItemModelTester>(
            RepoObjects::instance(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        viewsTester = std::make_unique<QAbstractItemModelTester>(
            RepoConsumers::instance(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Stops all producers, then queues a no-op to the live-view controller and waits until it has
    // run. Anything queued to that controller before it has then been handled before the next
    // test's services are made.
    void TearDown() override
    {
        ProducersManager::instance()->terminate();
        std::atomic<bool> drained{false};
        QMetaObject::invokeMethod(LiveViewController::instance(), [&drained] { drained = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(fakes::waitUntil([&] { return drained.load(); }, kWaitMs));
    }

    std::unique_ptr<QAbstractItemModelTester> objectsTester, viewsTester;
};

}  // namespace

TEST_F(ImportTest, AnswersBecomeTheSortedFlatTree)
{
    // One import: its answer, the expected repository rows in order, the sensor and actuator ids
    // in the result, and the warning texts.
    struct Case {
        const char *what;
        std::vector<Src> answer;
        QStringList rows;            // expected repository rows
        std::vector<long long> sensors, actuators;
        // Each listed text must match exactly one captured message, so a warning given twice also
        // fails.
        QStringList warnings;        // texts expected among the warnings
    };
    // The rows spell out the rules. Locations and users are never rows, and a gateway whose parent
    // is a location shows no parent. Gateways come first in natural name order ("Gw 9" before "Gw
    // 10"), then the rest by name ("A cam 2" before "A cam 10"). A stream counts only if its class
    // ends in "live" in any case. An object under a dropped kind is dropped with it.
    const Case cases[] = {
        {"root, location, gateway with a door and a mixed-case .Live stream, a user",
         {{L, 1, 0, "site", "Root", ""},
          {L, 2, 1, "site.location", "Floor", ""},
          {D, 10, 2, "gateway.nvr", "G", "GW-1"},
          {S, 11, 10, "Camera.Live", "Stream", "LIVE-2"},
          {SE, 12, 10, "door.sensor", "Door", "DS-1"},
          {U, 3, 1, "user", "Operator", ""}},
         {"G G <>", "D Door <G>", "S Stream <G>"}, {12}, {}, {}},
        {"gateways first, in the natural order of names; then the rest by name",
         {{L, 1, 0, "site", "Root", ""},
          {D, 10, 1, "gw", "Gw 10", "GW-10"},
          {D, 9, 1, "gw", "Gw 9", "GW-9"},
          {S, 11, 10, "cam.live", "A cam 10", "C-11"},
          {S, 12, 9, "cam.live", "A cam 2", "C-12"},
          {A, 13, 9, "switch", "Light", "SW-13"}},
         {"G Gw 9 <>", "G Gw 10 <>", "S A cam 2 <Gw 9>", "S A cam 10 <Gw 10>", "W Light <Gw 9>"}, {}, {13}, {}},
        {"a device under a device; a live stream straight under a location at the top",
         {{L, 1, 0, "site", "Root", ""},
          {D, 10, 1, "gw", "Outer", "GW-O"},
          {D, 20, 10, "gw", "Inner", "GW-I"},
          {S, 21, 20, "x.LIVE", "Inner cam", "C-21"},
          {L, 30, 1, "loc", "Yard", ""},
          {S, 31, 30, "x.live", "Loose cam", "C-31"}},
         {"G Inner <Outer>", "G Outer <>", "S Inner cam <Inner>", "S Loose cam <>"}, {}, {}, {}},
        {"kinds dropped with everything below them; streams that are not live",
         {{L, 1, 0, "site", "Root", ""},
          {D, 10, 1, "gw", "G", "GW-1"},
          {S, 11, 10, "cam.recorded", "Archive", "C-11"},
          {S, 12, 10, "cam.live.old", "Old", "C-12"},
          {SV, 13, 10, "svc", "Service", ""},
          {D, 14, 13, "gw", "Under service", "GW-14"},
          {SE, 15, 11, "door", "Under stream", "DS-15"},
          {U, 16, 1, "user", "U", ""},
          {D, 17, 16, "gw", "Under user", "GW-17"}},
         {"G G <>"}, {}, {}, {}},
        {"titles: an empty one keeps the name, another replaces it",
         {{L, 1, 0, "site", "Root", ""},
          {D, 10, 1, "gw", "Named", "GW-1", {{"Title", ""}}},
          {D, 11, 1, "gw", "Zulu", "GW-2", {{"TITLE", "Alpha"}}}},
         {"G Alpha <>", "G Named <>"}, {}, {}, {}},
        {"parent cycles and a self-parent are left out with a warning; the root in a cycle too",
         {{L, 1, 50, "site", "Root", ""},
          {D, 10, 1, "gw", "Good", "GW-1"},
          {D, 20, 21, "gw", "Ring A", "GW-20"},
          {D, 21, 20, "gw", "Ring B", "GW-21"},
          {S, 22, 21, "cam.live", "Below ring", "C-22"},
          {D, 30, 30, "gw", "Self", "GW-30"},
          {L, 50, 1, "loc", "Around the root", ""},
          {D, 51, 50, "gw", "Below the root's ring", "GW-51"}},
         {"G Good <>"}, {}, {}, {"Object 20 \"Ring A\" is its own ancestor", "Object 21 \"Ring B\" is its own ancestor",
                                 "Object 30 \"Self\" is its own ancestor", "Object 50 \"Around the root\""}},
        {"a repeated id keeps the later object",
         {{L, 1, 0, "site", "Root", ""},
          {D, 10, 1, "gw", "First", "GW-1"},
          {D, 10, 1, "gw", "Second", "GW-1"}},
         {"G Second <>"}, {}, {}, {}},
        {"an empty answer empties the repositories", {}, {}, {}, {}, {}},
    };

    // Every case starts from the same seed tree, so leftovers of an earlier case cannot hide a
    // fault.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Something to replace first, so that every case shows what it empties too.
        importObjectTree(answerOf({{L, 1, 0, "site", "Root", ""}, {D, 90, 1, "gw", "Before", "GW-90"},
                                   {S, 91, 90, "c.live", "Before cam", "C-91"}}),
                         1);
        // The seed yields two rows, gateway "Before" and its stream. The root location is not a
        // row.
        ASSERT_EQ(rows().size(), 2);
        // Created after the seed import, so the counts below concern only the case's own import.
        MessageCapture capture;
        // The result's sensor and actuator id lists are compared in order against the case.
        const ObjectTreeImportResult result = importObjectTree(answerOf(c.answer), c.answer.empty() ? 0 : 1);
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(result.sensorIds, c.sensors);
        EXPECT_EQ(result.actuatorIds, c.actuators);
        for (const QString &w : c.warnings)
            EXPECT_EQ(capture.matching(w).size(), 1) << w.toStdString();
        // Cases without expected warnings must not report any ancestor cycle.
        if (c.warnings.isEmpty()) {
            EXPECT_TRUE(capture.matching("its own ancestor").isEmpty());
        }

        // Every stream has its pipeline and its "default" view, and nothing else is left over.
        int streams = 0;
        // Counts the streams now in the repository and requires a producer and a "default" view
        // for each. The totals then prove the seed's "Before cam" pipeline and view were removed.
        // For example, the first case ends with one stream, so one producer and one view; the
        // empty answer ends with zero.
        const QHash<QString, std::shared_ptr<Object>> &all = RepoObjects::instance()->objects();
        for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
            const QString id = it.key();
            if (it.value()->type() != Object::TypeStream)
                continue;
            ++streams;
            EXPECT_NE(ProducersManager::instance()->producerByObjId(id), nullptr);
            EXPECT_TRUE(RepoConsumers::instance()->hasConsumerWithName(id, "default"));
        }
        EXPECT_EQ(ProducersManager::instance()->size(), streams);
        EXPECT_EQ(RepoConsumers::instance()->numConsumers(), streams);
    }
}

TEST_F(ImportTest, SettingsAreRenamedDecodedAndStoredViewsRebuilt)
{
    // Keys arrive in mixed case and the url carries the server's escape tokens.
    importObjectTree(answerOf({{L, 1, 0, "site", "Root", ""},
                               {D, 10, 1, "gw", "G", "GW-1", {{"Host", "10.0.0.1"}, {"dataPort", "7001"}}},
                               {S, 11, 10, "Cam.Live", "Watched", "LIVE-1",
                                {{"URL", "a{EQ}b{CLN}c{EQL}d{SQR}e{eq}"}, {"Radius", "480"}, {"Protocol", "{EQ}"}}},
                               {S, 12, 10, "Cam.Live", "Idle", "LIVE-2"}}),
                     1);
    RepoObjects *repo = RepoObjects::instance();
    const std::shared_ptr<Object> gw = repo->object("10");
    const std::shared_ptr<Object> watched = repo->object("11");
    ASSERT_TRUE(gw && watched);
    // Keys are lowercased and values kept as they are: "Host" becomes "host", "dataPort" becomes
    // "dataport".
    EXPECT_EQ(gw->settings(), (QHash<QString, QString>{{"host", "10.0.0.1"}, {"dataport", "7001"}}));
    EXPECT_EQ(gw->readSetting("dataport"), "7001");
    // Only the url is decoded, and only the server's spelling of the escapes.
    EXPECT_EQ(watched->readSetting("url"), "a=b;c=d=e{eq}");
    EXPECT_EQ(watched->readSetting("protocol"), "{EQ}");
    EXPECT_EQ(watched->readSetting("radius"), "480");
    EXPECT_EQ(watched->className(), "Cam.Live");
    EXPECT_EQ(watched->serial(), "LIVE-1");
    EXPECT_EQ(watched->id(), "11");
    // Activity comes from the stored streams table: LIVE-1 has active 1 and LIVE-2 has 0. The
    // gateway has no stored row and so stays inactive.
    EXPECT_TRUE(watched->isActive());
    EXPECT_FALSE(repo->object("12")->isActive());
    EXPECT_FALSE(gw->isActive());

    // "default" plus the two named stored views, in stored order; the nameless record is skipped.
    RepoConsumers *views = RepoConsumers::instance();
    // Four views: a "default" for each of the two streams, plus "fish" and "plain" of LIVE-1.
    ASSERT_EQ(views->numConsumers(), 4);
    QStringList names;
    for (int i = 0; i < views->numConsumers(); ++i)
        names << views->consumerAtIndex(i)->objectId() + ":" + views->consumerAtIndex(i)->name();
    EXPECT_EQ(names, QStringList({"12:default", "11:default", "11:fish", "11:plain"}));
    Consumer *fish = views->consumerByObjAndName("11", "fish");
    EXPECT_TRUE(fish->isActive());
    // Stored profile 1 comes back as the fisheye profile, and the stored roll 5, tilt -10, pan 20
    // and fov 90 become its fisheye specs.
    EXPECT_EQ(fish->profile(), Consumer::ProfileFisheye);
    EXPECT_EQ(fish->fisheyeSpecs()->roll(), 5.0);
    EXPECT_EQ(fish->fisheyeSpecs()->tilt(), -10.0);
    EXPECT_EQ(fish->fisheyeSpecs()->pan(), 20.0);
    EXPECT_EQ(fish->fisheyeSpecs()->fov(), 90.0);
    // A rebuilt view is bound to the producer of its own stream.
    EXPECT_EQ(fish->producer(), ProducersManager::instance()->producerByObjId("11"));
    EXPECT_FALSE(views->consumerByObjAndName("11", "plain")->isActive());
    EXPECT_TRUE(views->consumerByObjAndName("12", "default")->isActive());
    // C++ ownership keeps the QML engine's garbage collector from deleting objects the
    // repositories still own.
    EXPECT_EQ(QQmlEngine::objectOwnership(fish), QQmlEngine::CppOwnership);
    EXPECT_EQ(QQmlEngine::objectOwnership(watched.get()), QQmlEngine::CppOwnership);
}

TEST_F(ImportTest, ASecondImportEndsThePipelinesOfTheStreamsItReplacesOrDrops)
{
    // Encodes a 20-second 160x120 test clip to serve as both streams' url; it needs ffmpeg on the
    // path and allows up to two minutes.
    QTemporaryDir dir;
    const QString video = dir.filePath("v.ts");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "20",
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10", video});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);

    const std::vector<Src> site = {{L, 1, 0, "site", "Root", ""},
                                   {D, 10, 1, "gw", "G", "GW-1"},
                                   {S, 11, 10, "c.live", "Kept", "C-11", {{"url", video.toStdString()}}},
                                   {S, 12, 10, "c.live", "Leaving", "C-12", {{"url", video.toStdString()}}}};
    // Both streams get producers, but they are not started until the loop below.
    importObjectTree(answerOf(site), 1);
    std::shared_ptr<Producer> kept = ProducersManager::instance()->producer("11");
    std::shared_ptr<Producer> leaving = ProducersManager::instance()->producer("12");
    // Each producer must be running and playing before the second import, so that the import has
    // live pipelines to end.
    for (const std::shared_ptr<Producer> &p : {kept, leaving}) {
        ASSERT_TRUE(p->start());
        ASSERT_TRUE(fakes::waitUntil([&] { return p->isRunning() && p->isPlaying(); }, kWaitMs));
    }
    // A live page still holds a view (and so the producer) of the old tree.
    std::shared_ptr<Consumer> heldView = RepoConsumers::instance()->consumer("12", "default");
    // Holding this shared view keeps the old producer of stream 12 referenced after the import
    // drops the stream.
    heldView->start();

    // Stream 12 is left out; stream 11 stays but is still given a new producer.
    importObjectTree(answerOf({site[0], site[1], site[2]}), 1);
    for (const std::shared_ptr<Producer> &p : {kept, leaving}) {
        // Both old producers are retired and lose their pipeline at once, and their threads stop
        // within the wait.
        EXPECT_TRUE(p->isRetired());
        EXPECT_EQ(p->pipeline(), nullptr);
        EXPECT_TRUE(fakes::waitUntil([&] { return !p->isRunning(); }, kWaitMs));
    }
    // A retired producer refuses to start again, even while a page still holds it.
    EXPECT_FALSE(leaving->start());
    EXPECT_EQ(ProducersManager::instance()->size(), 1);
    // The kept stream's producer is a new instance, not the old one reused.
    EXPECT_NE(ProducersManager::instance()->producer("11"), kept);
    // Only the new tree's one "default" view is counted; the held view is not in the repository.
    EXPECT_EQ(RepoConsumers::instance()->numConsumers(), 1);
}

// --- through EventServer and the fake event server program -------------------------------------------

// The sign-in state and the event-server link, made once per process.
void makeLink()
{
    // A function-local static, so the sign-in state and the link are made only once per process,
    // AppState first, and are shared by every test that calls this.
    static const bool made = [] {
        AppState::create();
        EventServer::create();
        return true;
    }();
    (void)made;
}

TEST_F(ImportTest, SignedInToTheFakeServerAFailedFetchLeavesTheTreeAsItWas)
{
    // Starts the fake server program; a port of 0 or less fails the test before any connection.
    FakeEsProcess server;
    ASSERT_GT(server.port(), 0);
    makeLink();
    AppState *state = AppState::instance();
    state->setHost("127.0.0.1");
    state->setPort(server.port());
    state->setUsername("operator");
    state->setPassword("operator-secret");
    EventServer *link = EventServer::instance();
    // Some of these signals come from the client's thread: count them on this one.
    QObject receiver;
    // The lambdas run in the receiver's thread, this one, so the counters are only touched here
    // while waitUntil polls them.
    int connected = 0, loggedIn = 0, fetched = 0;
    QStringList failures;
    QObject::connect(link, &EventServer::connectedToEs, &receiver, [&] { ++connected; });
    QObject::connect(link, &EventServer::loggedIn, &receiver, [&] { ++loggedIn; });
    QObject::connect(link, &EventServer::fetchedObject, &receiver, [&] { ++fetched; });
    QObject::connect(link, &EventServer::fetchObjectsFailed, &receiver, [&](const QString &m) { failures << m; });
    // Connect, sign in and fetch each wait for their own signal before the next step is taken.
    link->connectToES();
    ASSERT_TRUE(fakes::waitUntil([&] { return connected == 1; }, kWaitMs));
    link->login();
    ASSERT_TRUE(fakes::waitUntil([&] { return loggedIn == 1; }, kWaitMs));
    link->fetchObjects();
    ASSERT_TRUE(fakes::waitUntil([&] { return fetched == 1; }, kWaitMs));

    const QStringList before = rows();
    EXPECT_FALSE(before.isEmpty());
    // Gateways sort first, so a fetched sample site must start with a "G" row; the joined rows are
    // printed on failure.
    EXPECT_TRUE(before.first().startsWith("G ")) << before.join('\n').toStdString();
    // Keeps the object pointers of every row, so the check below proves the very same instances
    // survive, not just equal names.
    const QList<Object *> instances = [] {
        QList<Object *> out;
        for (int r = 0; r < RepoObjects::instance()->rowCount(); ++r)
            out << RepoObjects::instance()->data(RepoObjects::instance()->index(r, 0), RepoObjects::ObjInstRole).value<Object *>();
        return out;
    }();
    const int views = RepoConsumers::instance()->numConsumers();

    // Makes the fake server answer the object request with an error carrying this text.
    ASSERT_TRUE(server.commandDone("fail USER_OBJ_GET error Database is down"));
    link->fetchObjects();
    ASSERT_TRUE(fakes::waitUntil([&] { return !failures.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(failures.first().contains("Database is down")) << failures.first().toStdString();
    // A failed fetch emits no fetchedObject, so the count stays at the first fetch.
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(rows(), before);
    for (int r = 0; r < instances.size(); ++r)
        EXPECT_EQ(RepoObjects::instance()->data(RepoObjects::instance()->index(r, 0), RepoObjects::ObjInstRole).value<Object *>(),
                  instances[r]);
    EXPECT_EQ(RepoConsumers::instance()->numConsumers(), views);
}

// The operator's ticks and views since the last save live only in memory. A lost connection and a
// new sign-in to the same site and user keep them; another site starts from the local store.
TEST_F(ImportTest, UnsavedTicksAndViewsSurviveALostSessionOfTheSameSite)
{
    FakeEsProcess first, second;  // the same sample site on two ports: two sites to the program
    ASSERT_GT(first.port(), 0);
    ASSERT_GT(second.port(), 0);
    makeLink();
    EventServer *link = EventServer::instance();
    // The link may still be connected from an earlier test in this process, since makeLink creates
    // it only once.
    ASSERT_TRUE(fakes::waitUntil([&] { return !link->isConnected(); }, kWaitMs));
    AppState *state = AppState::instance();
    state->setHost("127.0.0.1");
    state->setUsername("operator");
    state->setPassword("operator-secret");
    QObject receiver;
    int connected = 0, loggedIn = 0, fetched = 0, lost = 0;
    QObject::connect(link, &EventServer::connectedToEs, &receiver, [&] { ++connected; });
    QObject::connect(link, &EventServer::loggedIn, &receiver, [&] { ++loggedIn; });
    QObject::connect(link, &EventServer::fetchedObject, &receiver, [&] { ++fetched; });
    QObject::connect(link, &EventServer::disconnectedFromEs, &receiver, [&] { ++lost; });
    // Snapshots the counters so each wait looks for exactly one more signal. An ASSERT failing
    // inside this lambda returns only from the lambda, not from the test.
    auto signInAndFetch = [&](int port) {
        state->setPort(port);
        const int c = connected, l = loggedIn, f = fetched;
        link->connectToES();
        ASSERT_TRUE(fakes::waitUntil([&] { return connected == c + 1; }, kWaitMs));
        link->login();
        ASSERT_TRUE(fakes::waitUntil([&] { return loggedIn == l + 1; }, kWaitMs));
        link->fetchObjects();
        ASSERT_TRUE(fakes::waitUntil([&] { return fetched == f + 1; }, kWaitMs));
    };
    // The "drop" command ends the server's side of the session; the wait needs both the signal and
    // the link reporting itself disconnected.
    auto dropSession = [&](FakeEsProcess &server) {
        const int before = lost;
        server.command("drop");
        ASSERT_TRUE(fakes::waitUntil([&] { return lost == before + 1 && !link->isConnected(); }, kWaitMs));
    };

    // Entrance camera (11) and Lobby fisheye (12) of the sample site, neither in the local store.
    signInAndFetch(first.port());
    // Three unsaved changes follow: camera 11 ticked, a fisheye view "unsaved" with pan 33 added
    // to 12, and 12's "default" switched off.
    RepoObjects *repo = RepoObjects::instance();
    RepoConsumers *views = RepoConsumers::instance();
    ASSERT_TRUE(repo->exist("11") && repo->exist("12"));
    ASSERT_FALSE(repo->getObjectById("11")->isActive());
    repo->getObjectById("11")->setIsActive(true);
    views->addNewView("12", "unsaved", Consumer::ProfileFisheye);
    views->consumerByObjAndName("12", "unsaved")->fisheyeSpecs()->setPan(33);
    views->consumerByObjAndName("12", "default")->setIsActive(false);

    struct Case {
        const char *what;
        bool toOtherSite;
        bool kept;
    };
    // The order matters. The first pass drops the first session and signs in to the first server
    // again. The second pass drops that new session and signs in to the second server.
    for (const Case &c : {Case{"the same site again", false, true}, Case{"another site", true, false}}) {
        SCOPED_TRACE(c.what);
        dropSession(first);
        signInAndFetch(c.toOtherSite ? second.port() : first.port());
        ASSERT_TRUE(repo->exist("11") && repo->exist("12"));
        // On the other site, 11 falls back to the local store, where it is absent, so it is
        // inactive.
        EXPECT_EQ(repo->getObjectById("11")->isActive(), c.kept);
        EXPECT_FALSE(repo->getObjectById("12")->isActive());
        Consumer *added = views->consumerByObjAndName("12", "unsaved");
        ASSERT_EQ(added != nullptr, c.kept);
        // The switched-off "default" stays off only when the unsaved changes are kept.
        EXPECT_EQ(views->consumerByObjAndName("12", "default")->isActive(), !c.kept);
        if (added != nullptr) {
            EXPECT_EQ(added->profile(), Consumer::ProfileFisheye);
            EXPECT_EQ(added->fisheyeSpecs()->pan(), 33);
            // The added view keeps its profile and pan, stays inactive, and is bound to the new
            // producer of stream 12.
            EXPECT_FALSE(added->isActive());
            EXPECT_EQ(added->producer(), ProducersManager::instance()->producerByObjId("12"));
        }
        // Every stream still has exactly one view of each name.
        EXPECT_EQ(views->numConsumers(), ProducersManager::instance()->size() + (c.kept ? 1 : 0));
    }
    // Leaves the link disconnected for whatever runs next in this process.
    dropSession(second);
}
