// The event-server link against the fake event server (a child program on 127.0.0.1): the
// signal sequences of connecting and signing in, lost sessions and new sign-ins, the values
// with their conversions, and the actuator settings and control events that reach the server.
#include "allservices.h"
#include "fakeesprocess.h"
#include "messagecapture.h"
#include "refusingport.h"
#include "treeobjects.h"
#include "waituntil.h"

#include "core/appstate.h"
#include "core/i18n.h"
#include "core/utils.h"
#include "eslink/eventserver.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <dravik/es/value.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <QWaitCondition>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>

namespace es = dravik::es;

// Readable texts in the failure messages.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

constexpr int kWaitMs = FakeEsProcess::kWaitMs;

// Every signal of the link in the order it was emitted, with its message and whether it was
// emitted on the GUI thread. Recorded on the emitting thread, into a record the connections share:
// the transport's thread may still be emitting the last closing states when a test ends, and a
// connection's functor lives until that emission returns, so the record outlives the log.
// The connections have no receiver and are let go by their handles: Qt frees a disconnected
// functor only once no emission is running it, but a receiver's destruction frees its functors at
// once, under a call the transport's thread may be making.
class SignalLog
{
public:
    explicit SignalLog(EventServer *server)
    {
        auto add = [record = m_record](const QString &entry) {
            QMutexLocker lock(&record->mutex);
            record->entries << entry;
            record->onGui << (QThread::currentThread() == qApp->thread());
            record->changed.wakeAll();
        };
        // Without a receiver a functor is called directly, on the emitting thread.
        m_connections = {
            QObject::connect(server, &EventServer::isConnectedChanged, [add] { add("isConnectedChanged"); }),
            QObject::connect(server, &EventServer::connectedToEs, [add] { add("connectedToEs"); }),
            QObject::connect(server, &EventServer::disconnectedFromEs, [add] { add("disconnectedFromEs"); }),
            QObject::connect(server, &EventServer::connectToEsError,
                             [add](const QString &m) { add("connectToEsError: " + m); }),
            QObject::connect(server, &EventServer::loggedIn, [add] { add("loggedIn"); }),
            QObject::connect(server, &EventServer::loginError, [add](const QString &m) { add("loginError: " + m); }),
            QObject::connect(server, &EventServer::fetchedObject, [add] { add("fetchedObject"); }),
            QObject::connect(server, &EventServer::fetchObjectsFailed,
                             [add](const QString &m) { add("fetchObjectsFailed: " + m); }),
        };
    }
    ~SignalLog()
    {
        for (const QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
    }
    SignalLog(const SignalLog &) = delete;
    SignalLog &operator=(const SignalLog &) = delete;

    QStringList entries() const
    {
        QMutexLocker lock(&m_record->mutex);
        return m_record->entries;
    }
    QList<bool> onGui() const
    {
        QMutexLocker lock(&m_record->mutex);
        return m_record->onGui;
    }
    void clear()
    {
        QMutexLocker lock(&m_record->mutex);
        m_record->entries.clear();
        m_record->onGui.clear();
    }

    // Spins the GUI thread's events until the entry has been recorded.
    bool waitFor(const QString &entry, int timeoutMs = kWaitMs)
    {
        return fakes::waitUntil([&] { return entries().contains(entry); }, timeoutMs);
    }
    // Waits without running the GUI thread's events, so that work queued to it stays queued.
    bool waitBlocking(const QString &entry, int timeoutMs = kWaitMs)
    {
        QMutexLocker lock(&m_record->mutex);
        QDeadlineTimer deadline(timeoutMs);
        while (!m_record->entries.contains(entry)) {
            if (!m_record->changed.wait(&m_record->mutex, deadline))
                return false;
        }
        return true;
    }

private:
    struct Record {
        QMutex mutex;
        QWaitCondition changed;
        QStringList entries;
        QList<bool> onGui;
    };
    std::shared_ptr<Record> m_record = std::make_shared<Record>();  // shared with the connections
    QList<QMetaObject::Connection> m_connections;                   // let go when the log ends
};

using ObjectPtr = std::shared_ptr<Object>;

ObjectPtr makeObject(const QString &id, Object::ObjectTypes type, const QString &serial, const QString &idParent = {})
{
    ObjectPtr obj = treeobjects::makeObject(id, idParent, type, serial);
    obj->setName(serial + QStringLiteral(" name"));
    return obj;
}

// The peak of the process's resident memory in bytes (0 when it cannot be read).
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// A loopback port where connections are refused; it stays bound (never listening) until the test
// process ends, so that no other test can take it meanwhile.
int closedPort()
{
    static std::deque<RefusingPort> held;
    held.emplace_back();
    return held.back().port();
}

class EventServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // All of the program's services, as at start-up: an import of the tree reaches most of them.
        allservices::makeOnce();
    }

    void SetUp() override
    {
        ASSERT_FALSE(link()->isConnected()) << "an earlier test left the connection open";
        ASSERT_GT(fake.port(), 0) << "the fake event server did not start";
        RepoObjects::instance()->clear();
        AppState *state = AppState::instance();
        state->setHost(QStringLiteral("127.0.0.1"));
        state->setPort(fake.port());
        state->setUsername(QStringLiteral("operator"));
        state->setPassword(QStringLiteral("operator-secret"));
        log = std::make_unique<SignalLog>(link());
    }

    void TearDown() override
    {
        // Ends the session the test may have left, so that the next one starts closed.
        if (link()->isConnected() || AppState::instance()->loggedIn()) {
            fake.stop();
            EXPECT_TRUE(fakes::waitUntil([] { return !link()->isConnected(); }, kWaitMs));
        }
        QCoreApplication::processEvents();
    }

    static EventServer *link() { return EventServer::instance(); }

    // Gateway "10" with the sensor "20" and the switch "30", in the repository.
    static void addSensorAndSwitch()
    {
        RepoObjects::instance()->addObjects({makeObject("10", Object::TypeGateway, "GW-0010"),
                                             makeObject("20", Object::TypeSensor, "DS-0020", "10"),
                                             makeObject("30", Object::TypeActuator, "SW-0030", "10")});
    }

    void connectAndSignIn()
    {
        link()->connectToES();
        ASSERT_TRUE(log->waitFor("connectedToEs"));
        link()->login();
        ASSERT_TRUE(log->waitFor("loggedIn"));
    }

    // Once an empty value fetch has been answered, every earlier request of the session has
    // reached the server (one connection's requests are taken in order). The tree stays as it is.
    // The log is read through the test's capture (captures do not nest).
    void roundTrip(const MessageCapture &capture)
    {
        const QString done = QStringLiteral("Get actuator value ok ( 0 )");
        const int before = capture.matching(done).size();
        link()->fetchValues({}, {});
        ASSERT_TRUE(fakes::waitUntil([&] { return capture.matching(done).size() > before; }, kWaitMs));
    }

    FakeEsProcess fake;
    std::unique_ptr<SignalLog> log;
};

const QStringList kConnected = {"isConnectedChanged", "isConnectedChanged", "connectedToEs", "isConnectedChanged"};

TEST_F(EventServerTest, RefusedPortReportsTheErrorThenTheClosingStates)
{
    AppState::instance()->setPort(closedPort());
    link()->connectToES();
    ASSERT_TRUE(log->waitFor("disconnectedFromEs"));
    ASSERT_TRUE(fakes::waitUntil([&] { return log->entries().size() >= 6; }, kWaitMs));
    EXPECT_EQ(log->entries(), QStringList({"isConnectedChanged", "connectToEsError: Connection refused\nCode: 8",
                                           "isConnectedChanged", "isConnectedChanged", "disconnectedFromEs",
                                           "isConnectedChanged"}));
    // The opening is reported inside the call, on the GUI thread; the rest on the I/O thread.
    EXPECT_EQ(log->onGui(), QList<bool>({true, false, false, false, false, false}));
    EXPECT_FALSE(link()->isConnected());
    EXPECT_FALSE(AppState::instance()->loggedIn());
}

TEST_F(EventServerTest, BadHostOrPortIsReportedAndTheNextAttemptWorks)
{
    // Refused before any attempt: reported at once, on the calling thread.
    const QStringList refused = {"connectToEsError: Unable to open connection\nCode: 3", "isConnectedChanged"};
    // An attempt that fails: the opening, the error, then the closing states.
    const QStringList notFound = {"isConnectedChanged", "connectToEsError: Host address not found\nCode: 7",
                                  "isConnectedChanged", "isConnectedChanged", "disconnectedFromEs",
                                  "isConnectedChanged"};
    // An attempt whose error the transport picks (an empty host is looked up as the local one).
    QStringList failed = notFound;
    failed[1] = "connectToEsError: *";
    struct Case {
        const char *name;
        QString host;
        int port;
        QStringList signalsEmitted;  // an entry ending in * matches by its beginning
    };
    const QList<Case> cases = {
        {"empty host", QString(), closedPort(), failed},
        {"port 0", "127.0.0.1", 0, refused},
        {"negative port", "127.0.0.1", -1, refused},
        {"port above 65535", "127.0.0.1", 70000, refused},
        {"host of blanks", "   ", 45001, notFound},
        {"host with markup and a NUL", QStringLiteral("<b>x</b>") + QChar(0) + QStringLiteral(".invalid"), 45001,
         notFound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        AppState::instance()->setHost(c.host);
        AppState::instance()->setPort(c.port);
        link()->connectToES();
        if (c.signalsEmitted.contains("disconnectedFromEs")) {
            ASSERT_TRUE(log->waitFor("disconnectedFromEs"));
        }
        ASSERT_TRUE(fakes::waitUntil([&] { return log->entries().size() >= c.signalsEmitted.size(); }, kWaitMs));
        QStringList entries = log->entries();
        for (int i = 0; i < qMin(entries.size(), c.signalsEmitted.size()); ++i) {
            const QString &expected = c.signalsEmitted.at(i);
            if (expected.endsWith('*') && entries.at(i).startsWith(expected.chopped(1)))
                entries[i] = expected;
        }
        EXPECT_EQ(entries, c.signalsEmitted);
        EXPECT_FALSE(link()->isConnected());
    }

    // The form is usable again: the next attempt with good values connects and signs in.
    log->clear();
    AppState::instance()->setHost(QStringLiteral("127.0.0.1"));
    AppState::instance()->setPort(fake.port());
    connectAndSignIn();
}

TEST_F(EventServerTest, LoginWhileClosedFailsAtOnceWithCode10)
{
    link()->login();
    // Reported on the calling thread, before login() returns.
    EXPECT_EQ(log->entries(), QStringList({"loginError: Connection error\nCode: 10"}));
    EXPECT_EQ(log->onGui(), QList<bool>({true}));
    EXPECT_FALSE(AppState::instance()->loggedIn());
    EXPECT_EQ(AppState::instance()->currentUserId(), 0);
}

TEST_F(EventServerTest, SignInSucceedsAndWrongPasswordGetsTheServersText)
{
    AppState::instance()->setPassword(QStringLiteral("guess"));
    link()->connectToES();
    ASSERT_TRUE(log->waitFor("connectedToEs"));
    ASSERT_TRUE(fakes::waitUntil([&] { return log->entries().size() >= 4; }, kWaitMs));
    EXPECT_EQ(log->entries(), kConnected);
    EXPECT_TRUE(link()->isConnected());

    log->clear();
    link()->login();
    ASSERT_TRUE(log->waitFor("loginError: Invalid user name or password\nCode: 0"));
    EXPECT_FALSE(AppState::instance()->loggedIn());
    EXPECT_EQ(AppState::instance()->currentUserId(), 0);

    log->clear();
    AppState::instance()->setPassword(QStringLiteral("operator-secret"));
    link()->login();
    ASSERT_TRUE(log->waitFor("loggedIn"));
    EXPECT_EQ(log->entries(), QStringList({"loggedIn"}));
    EXPECT_TRUE(AppState::instance()->loggedIn());
    EXPECT_EQ(AppState::instance()->currentUserId(), 2);

    // A second opening while open is refused like a failed attempt; the session goes on.
    log->clear();
    link()->connectToES();
    EXPECT_EQ(log->entries(), QStringList({"connectToEsError: Unable to open connection\nCode: 4", "isConnectedChanged"}));
    EXPECT_TRUE(link()->isConnected());
    EXPECT_TRUE(AppState::instance()->loggedIn());
}

TEST_F(EventServerTest, RequestsBeforeSignInAreRefusedByTheServer)
{
    link()->connectToES();
    ASSERT_TRUE(log->waitFor("connectedToEs"));
    log->clear();
    link()->fetchObjects();
    EXPECT_TRUE(log->waitFor("fetchObjectsFailed: Not signed in\nCode: 0"));
}

// An error reply to the objects request without a text: the operator reads words, in the chosen
// language, before the code.
TEST_F(EventServerTest, AnObjectsErrorWithoutTextIsToldInWords)
{
    ASSERT_NO_FATAL_FAILURE(connectAndSignIn());
    ASSERT_TRUE(fake.commandDone("fail USER_OBJ_GET emptyerror"));
    struct Case {
        const char *locale;
        QString words;
    };
    const Case cases[] = {{"en_US", QStringLiteral("The event server gave no reason")},
                          {"pt_BR", QString::fromUtf8("O servidor de eventos não informou o motivo")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        I18n::instance()->changeLocale(QString::fromLatin1(c.locale));
        log->clear();
        link()->fetchObjects();
        QStringList failed;
        ASSERT_TRUE(fakes::waitUntil([&] { return !(failed = log->entries().filter("fetchObjectsFailed")).isEmpty(); },
                                     kWaitMs));
        EXPECT_TRUE(failed.first().startsWith("fetchObjectsFailed: " + c.words + "\nCode: "))
            << qPrintable(failed.first());
    }
    I18n::instance()->changeLocale(QStringLiteral("en_US"));
}

TEST_F(EventServerTest, LostSessionSignsOutAndASecondSignInWorks)
{
    struct Case {
        const char *name;
        QString command;
    };
    const QList<Case> cases = {{"server says BYE", "bye"}, {"connection dropped", "drop"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        connectAndSignIn();
        ASSERT_EQ(AppState::instance()->currentUserId(), 2);

        log->clear();
        fake.command(c.command);
        ASSERT_TRUE(log->waitFor("disconnectedFromEs"));
        ASSERT_TRUE(fakes::waitUntil([&] { return log->entries().last() == "isConnectedChanged"; }, kWaitMs));
        EXPECT_EQ(log->entries().filter("disconnectedFromEs").size(), 1);
        EXPECT_TRUE(log->entries().filter("Error").isEmpty()) << log->entries().join(", ").toStdString();
        EXPECT_FALSE(link()->isConnected());
        // The server forgot the session: the operator is signed out.
        EXPECT_FALSE(AppState::instance()->loggedIn());
        EXPECT_EQ(AppState::instance()->currentUserId(), 0);

        // A new sign-in without restarting, on the same link; no soft assertion fires.
        MessageCapture capture;
        log->clear();
        connectAndSignIn();
        EXPECT_EQ(log->entries(), kConnected + QStringList({"loggedIn"}));
        EXPECT_TRUE(AppState::instance()->loggedIn());
        EXPECT_EQ(AppState::instance()->currentUserId(), 2);
        EXPECT_TRUE(capture.matching("ASSERTION FAILED").isEmpty()) << capture.matching("ASSERTION FAILED").join("\n").toStdString();

        // Leave the session closed for the next case.
        fake.command("drop");
        ASSERT_TRUE(fakes::waitUntil([] { return !link()->isConnected(); }, kWaitMs));
        ASSERT_TRUE(log->waitFor("disconnectedFromEs"));
    }
}

TEST_F(EventServerTest, RequestInFlightWhenTheConnectionIsLostIsReported)
{
    connectAndSignIn();
    fake.command("fail USER_OBJ_GET silence");
    fake.command("values");  // its answer tells that the failure is in force
    ASSERT_FALSE(fake.readLine().isEmpty());
    log->clear();
    link()->fetchObjects();
    fake.command("drop");
    EXPECT_TRUE(log->waitFor("fetchObjectsFailed: Operation has been aborted\nCode: 6"));
    EXPECT_TRUE(log->waitFor("disconnectedFromEs"));
    EXPECT_FALSE(AppState::instance()->loggedIn());
}

TEST_F(EventServerTest, WorkQueuedByAnEndedSessionNeverReachesTheObjects)
{
    RepoObjects::instance()->addObjects({makeObject("10", Object::TypeGateway, "GW-0010"),
                                         makeObject("20", Object::TypeSensor, "DS-0020", "10")});
    Object *sensor = RepoObjects::instance()->getObjectById("20");
    ASSERT_NE(sensor, nullptr);
    connectAndSignIn();
    QCoreApplication::processEvents();

    // The change and the loss arrive while the GUI thread is busy: the change's queued work then
    // runs after the session has ended.
    log->clear();
    fake.command("sensor 20 int 5");
    fake.command("drop");
    ASSERT_TRUE(log->waitBlocking("disconnectedFromEs"));
    MessageCapture capture;
    QCoreApplication::processEvents();
    EXPECT_EQ(sensor->intValue(), 0);
    EXPECT_EQ(capture.matching("Dropped the late answer").size(), 1) << capture.messages().join("\n").toStdString();
}

TEST_F(EventServerTest, PasswordNeverReachesTheLog)
{
    MessageCapture capture;
    connectAndSignIn();
    AppState::instance()->setPassword(QStringLiteral("guess-again"));
    log->clear();
    AppState::instance()->setLoggedIn(false);
    AppState::instance()->setCurrentUserId(0);
    link()->login();
    ASSERT_TRUE(log->waitFor("loginError: Invalid user name or password\nCode: 0"));
    // No password in any line (the transport's trace of the requests is not logged at all).
    EXPECT_TRUE(capture.matching("operator-secret").isEmpty());
    EXPECT_TRUE(capture.matching("guess-again").isEmpty());
}

TEST_F(EventServerTest, SignInThenTheTreeThenItsValues)
{
    fake.command("sensor 20 int 6");  // before the tree exists: no object takes it
    connectAndSignIn();
    MessageCapture capture;
    log->clear();
    link()->fetchObjects();
    ASSERT_TRUE(log->waitFor("fetchedObject"));
    EXPECT_EQ(log->entries(), QStringList({"fetchedObject"}));
    EXPECT_EQ(log->onGui(), QList<bool>({true}));
    RepoObjects *repo = RepoObjects::instance();
    ASSERT_TRUE(repo->exist("20") && repo->exist("30"));

    // The sample site's door sensor and lock, fetched after the tree.
    Object *sensor = repo->getObjectById("20");
    Object *actuator = repo->getObjectById("30");
    ASSERT_TRUE(fakes::waitUntil([&] { return sensor->intValue() == 6 && actuator->intValue() == 1; }, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return !capture.matching("  -  30 : 1").isEmpty(); }, kWaitMs));
    const QStringList lines = capture.messages();
    // Sensors 20, 71, 72 and 82; actuators 30, 73 and 83.
    EXPECT_TRUE(lines.contains("Getting sensors value ( 4 )"));
    EXPECT_TRUE(lines.contains("Getting actuator value ( 3 )"));
    EXPECT_TRUE(lines.contains("Get sensor value ok ( 4 )"));
    EXPECT_TRUE(lines.contains("Get actuator value ok ( 3 )"));
    EXPECT_TRUE(lines.contains("  -  \"Front door\" ( 20 ): 6"));
}

TEST_F(EventServerTest, PushedValuesReachTheirObjectsConverted)
{
    addSensorAndSwitch();
    Object *sensor = RepoObjects::instance()->getObjectById("20");
    Object *actuator = RepoObjects::instance()->getObjectById("30");
    connectAndSignIn();

    struct Case {
        const char *command;
        Object *object;
        int intValue;
    };
    const QList<Case> cases = {
        {"sensor 20 bool true", sensor, 1},        {"sensor 20 string 7", sensor, 7},
        {"sensor 20 string open", sensor, 0},      {"actuator 30 float 2.0", actuator, 2},
        {"actuator 30 int -12", actuator, -12},    {"sensor 20 time 1700000000000", sensor, 0},
        {"actuator 30 string 0x10", actuator, 0},  {"sensor 20 id 20", sensor, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        c.object->setIntValue(99);
        int changes = 0;
        QObject context;
        QObject::connect(c.object, &Object::intValueChanged, &context, [&] { ++changes; });
        fake.command(c.command);
        ASSERT_TRUE(fakes::waitUntil([&] { return changes > 0; }, kWaitMs));
        EXPECT_EQ(c.object->intValue(), c.intValue);
    }

    // A change for an id the tree does not hold changes nothing and is not fatal.
    MessageCapture capture;
    sensor->setIntValue(3);
    actuator->setIntValue(4);
    fake.command("actuator 99 int 1");
    fake.command("sensor 20 int 8");  // arrives after the unknown one
    ASSERT_TRUE(fakes::waitUntil([&] { return sensor->intValue() == 8; }, kWaitMs));
    EXPECT_EQ(actuator->intValue(), 4);
    EXPECT_FALSE(capture.matching("Actuator changed:").isEmpty());
}

// On a busy site sensors change many times a second: each push adds the link's own few lines, not
// the transport's per-message trace, so that the two log files keep hours of history.
TEST_F(EventServerTest, APushAddsABoundedNumberOfLogLines)
{
    addSensorAndSwitch();
    Object *sensor = RepoObjects::instance()->getObjectById("20");
    connectAndSignIn();
    constexpr int kPushes = 20;
    MessageCapture capture;
    for (int i = 1; i <= kPushes; ++i)
        fake.command(QStringLiteral("sensor 20 int %1").arg(i));
    ASSERT_TRUE(fakes::waitUntil([&] { return sensor->intValue() == kPushes; }, kWaitMs));
    const QStringList lines = capture.messages();
    EXPECT_LE(lines.size(), kPushes * 4) << lines.join("\n").toStdString();
    EXPECT_TRUE(capture.matching("logMessage:").isEmpty()) << lines.join("\n").toStdString();
    EXPECT_EQ(capture.matching("Sensor changed:").size(), kPushes);
}

// A flood of pushes writes a few of them and their count per stretch of time, not three lines
// each: the log keeps the start and the sign-in.
TEST_F(EventServerTest, AFloodOfPushesLogsAFewAndTheirCount)
{
    addSensorAndSwitch();
    Object *sensor = RepoObjects::instance()->getObjectById("20");
    connectAndSignIn();
    constexpr int kPushes = 100000;
    MessageCapture capture;
    QElapsedTimer clock;
    clock.start();
    fake.command(QStringLiteral("flood %1 sensor 20").arg(kPushes));
    ASSERT_TRUE(fakes::waitUntil([&] { return sensor->intValue() == kPushes; }, 120000));
    const qint64 appliedMs = clock.elapsed();
    const int stretches = 1 + int(appliedMs / EventServer::kLogWindowMs);

    // Every push is either told or counted, once its stretch is over.
    const QRegularExpression summary(QStringLiteral("^Sensor changes pushed: (\\d+) more not logged$"));
    auto accounted = [&] {
        int n = capture.matching("Sensor changed:").size();
        for (const QString &line : capture.messages()) {
            const QRegularExpressionMatch m = summary.match(line);
            if (m.hasMatch())
                n += m.captured(1).toInt();
        }
        return n;
    };
    EXPECT_TRUE(fakes::waitUntil([&] { return accounted() == kPushes; }, EventServer::kLogWindowMs + 30000))
        << accounted();
    // On failure, the stretches as logged: their counts and the other lines, not the pushes told.
    const std::string stretchesLogged =
        QStringLiteral("%1 stretches, flood applied in %2 ms; lines other than pushes told:\n%3")
            .arg(stretches)
            .arg(appliedMs)
            .arg(capture.messages()
                     .filter(QRegularExpression(QStringLiteral("^(?!Sensor changed:|    object:|    value :)")))
                     .join('\n'))
            .toStdString();
    EXPECT_LE(capture.matching("Sensor changed:").size(), EventServer::kPushesTold * stretches) << stretchesLogged;
    EXPECT_LE(capture.messages().size(), (3 * EventServer::kPushesTold + 1) * stretches + 50) << stretchesLogged;
}

// A message beyond the bound (a push of a huge text) ends the connection before its bytes are
// held: one line says why, and memory does not grow by its size.
TEST_F(EventServerTest, AMessageBeyondTheBoundEndsTheConnectionUnread)
{
    addSensorAndSwitch();
    Object *sensor = RepoObjects::instance()->getObjectById("20");
    connectAndSignIn();
    sensor->setIntValue(99);
    MessageCapture capture;
    // The peak of resident memory starts again from here.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    clear.write("5");
    clear.close();
    const qint64 peakBefore = peakResidentBytes();
    ASSERT_GT(peakBefore, 0);

    const qint64 size = EventServer::kMaxReceiveMessageSize + 1024;
    fake.command(QStringLiteral("long sensor 20 %1").arg(size));
    ASSERT_TRUE(fakes::waitUntil(
        [&] { return log->entries().contains("disconnectedFromEs") || sensor->intValue() != 99; }, 120000));
    EXPECT_TRUE(log->entries().contains("disconnectedFromEs"));
    EXPECT_EQ(sensor->intValue(), 99);
    EXPECT_LT(peakResidentBytes() - peakBefore, size / 4);
    EXPECT_EQ(capture.matching("Too large message").size(), 1) << capture.messages().join('\n').toStdString();
    for (const QString &line : capture.messages())
        EXPECT_LT(line.size(), 8 * 1024);
}

TEST_F(EventServerTest, FetchedValuesAreLoggedAndApplied)
{
    addSensorAndSwitch();
    Object *sensor = RepoObjects::instance()->getObjectById("20");
    Object *actuator = RepoObjects::instance()->getObjectById("30");
    connectAndSignIn();
    fake.command("sensor 20 string 7");
    fake.command("actuator 30 bool true");
    ASSERT_TRUE(fakes::waitUntil([&] { return sensor->intValue() == 7 && actuator->intValue() == 1; }, kWaitMs));
    sensor->setIntValue(0);
    actuator->setIntValue(0);

    MessageCapture capture;
    link()->fetchValues({20}, {30, 99});
    ASSERT_TRUE(fakes::waitUntil([&] { return sensor->intValue() == 7 && actuator->intValue() == 1; }, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return !capture.matching("  -  30 : 1").isEmpty(); }, kWaitMs));
    const QStringList lines = capture.messages();
    EXPECT_TRUE(lines.contains("Getting sensors value ( 1 )"));
    EXPECT_TRUE(lines.contains("Getting actuator value ( 2 )"));
    EXPECT_TRUE(lines.contains("Get sensor value ok ( 1 )"));
    EXPECT_TRUE(lines.contains("Get actuator value ok ( 1 )"));  // the server knows no actuator 99
    EXPECT_TRUE(lines.contains("  -  \"DS-0020 name\" ( 20 ): 7"));
    EXPECT_TRUE(lines.contains("  -  30 : 1"));
}

TEST_F(EventServerTest, ValueConversions)
{
    struct Case {
        const char *name;
        std::shared_ptr<es::Value> value;
        QVariant variant;
        int intValue;
        QString logText;
    };
    const QList<Case> cases = {
        {"none", std::make_shared<es::NoneValue>(), QVariant(), 0, ""},
        {"bool true", std::make_shared<es::BoolValue>(true), QVariant(true), 1, "true"},
        {"int", std::make_shared<es::IntValue>(-5), QVariant(qlonglong(-5)), -5, "-5"},
        {"float 2.0", std::make_shared<es::FloatValue>(2.0), QVariant(2.0), 2, "2"},
        {"float -2.7", std::make_shared<es::FloatValue>(-2.7), QVariant(-2.7), -3, "-2.7"},
        {"float not a number", std::make_shared<es::FloatValue>(std::nan("")), QVariant(), 0, "nan"},
        {"float beyond int", std::make_shared<es::FloatValue>(1e20), QVariant(1e20), 2147483647, "1e+20"},
        {"float below int", std::make_shared<es::FloatValue>(-1e20), QVariant(-1e20), -2147483647 - 1, "-1e+20"},
        {"string 7", std::make_shared<es::StringValue>("7"), QVariant(QStringLiteral("7")), 7, "7"},
        {"string word", std::make_shared<es::StringValue>("open"), QVariant(QStringLiteral("open")), 0, "open"},
        {"string UTF-8", std::make_shared<es::StringValue>("Port\xC3\xA3o"), QVariant(QStringLiteral("Port\u00e3o")), 0,
         QStringLiteral("Port\u00e3o")},
        {"id", std::make_shared<es::IdValue>(20), QVariant(QStringLiteral("{0000000000000014}")), 0,
         "{0000000000000014}"},
        {"negative id", std::make_shared<es::IdValue>(-2), QVariant(QStringLiteral("{fffffffffffffffe}")), 0,
         "{fffffffffffffffe}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant variant = EventServer::valueToVariant(*c.value);
        if (c.value->type() == es::Value::Float && !c.variant.isValid()) {
            EXPECT_TRUE(std::isnan(variant.toDouble()));  // NaN equals nothing, itself included
        } else {
            EXPECT_EQ(variant, c.variant);
            EXPECT_EQ(variant.userType(), c.variant.userType());
        }
        EXPECT_EQ(EventServer::valueToInt(*c.value), c.intValue);
        EXPECT_EQ(EventServer::valueToQString(*c.value), c.logText);
    }

    // Kinds without a QML form: an invalid variant, 0, and the debug line.
    MessageCapture capture;
    EXPECT_FALSE(EventServer::valueToVariant(es::DateValue(2024, 5, 17)).isValid());
    EXPECT_EQ(EventServer::valueToInt(es::DateValue(2024, 5, 17)), 0);
    EXPECT_EQ(capture.matching("Not implemented yet").size(), 2);
}

TEST_F(EventServerTest, ActuatorSettingsAndControlEventsReachTheServer)
{
    RepoObjects::instance()->addObjects({makeObject("10", Object::TypeGateway, "GW-0010"),
                                         makeObject("-7", Object::TypeGateway, "GW-NEG"),
                                         makeObject("30", Object::TypeActuator, "SW-0030", "10"),
                                         makeObject("-9", Object::TypeActuator, "SW-NEG", "-7")});
    Object *actuator = RepoObjects::instance()->getObjectById("30");
    connectAndSignIn();

    actuator->setIntValue(42);
    MessageCapture capture;
    link()->setActuator(QStringLiteral("SW-0030"), 0);
    EXPECT_EQ(actuator->intValue(), 42);
    link()->setActuator(QStringLiteral("SW-NEG"), 5);
    link()->setActuator(QStringLiteral("NOPE"), 1);
    link()->sendSignal(QStringLiteral("GW-0010"), QStringLiteral("dev.cmd.open"),
                       {{"id", 3}, {"gateway", QStringLiteral("GW-0010")}});
    link()->sendSignal(QStringLiteral("GW-NEG"), QStringLiteral("dev.cmd.close"),
                       {{"id", qlonglong(-4)}, {"gateway", QStringLiteral("GW-NEG")}, {"level", 2.0}, {"n", 7u}});
    link()->sendSignal(QStringLiteral("GW-0010"), QStringLiteral("dev.cmd.open"),
                       {{"id", 1}, {"forced", true}, {"list", QVariantList{1, 2}}, {"none", QVariant()}});
    link()->sendSignal(QStringLiteral("NOPE"), QStringLiteral("dev.cmd.open"), {{"id", 1}});
    roundTrip(capture);

    EXPECT_EQ(fake.sent(), QStringList({
                               "actuator 30 int 0",
                               "actuator -9 int 5",
                               "event 10 dev.cmd.open gateway=string:GW-0010 id=int:3",
                               "event -7 dev.cmd.close gateway=string:GW-NEG id=int:-4 level=int:2 n=int:7",
                               "event 10 dev.cmd.open id=int:1",
                           }));
    const QStringList lines = capture.messages();
    EXPECT_TRUE(lines.contains("setActuator(serial: SW-0030, val: 0)"));
    EXPECT_TRUE(lines.contains("setActuator(serial: NOPE, val: 1)"));
    EXPECT_EQ(capture.matching("  No object found!").size(), 1);
    EXPECT_TRUE(lines.contains("No object for serial: NOPE"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Not supported type: %1").arg(QMetaType::Bool)));
    EXPECT_TRUE(lines.contains(QStringLiteral("Not supported type: %1").arg(QMetaType::QVariantList)));
    EXPECT_TRUE(lines.contains(QStringLiteral("Not supported type: %1").arg(QMetaType::UnknownType)));

    // The actuator's value follows only when the server pushes it back.
    EXPECT_TRUE(fakes::waitUntil([&] { return !capture.matching("Actuator changed:").isEmpty(); }, kWaitMs));
    EXPECT_TRUE(fakes::waitUntil([&] { return actuator->intValue() == 0; }, kWaitMs));
}

TEST_F(EventServerTest, PushedEventsAreLogged)
{
    connectAndSignIn();
    MessageCapture capture;
    fake.command("control 32 4242 door.request reader=string:R1 door=id:20");
    fake.command("control 10 1 door.ping");
    fake.command("signal 20 door.open door=id:20 forced=bool:false");
    fake.command("objects 11 12");
    ASSERT_TRUE(fakes::waitUntil([&] { return !capture.matching("TODO: Objects changed").isEmpty(); }, kWaitMs));
    // The link's own lines, without the transport's.
    QStringList lines;
    for (const QString &line : capture.messages())
        if (!line.startsWith("logMessage:"))
            lines << line;
    const int first = lines.indexOf("Received control event:\n \tsource:  \"{0000000000000020}\" \n \tclass:  \"door.request\" \n");
    ASSERT_GE(first, 0) << lines.join("\n").toStdString();
    // Fields in ascending name order, one line each.
    EXPECT_EQ(lines.at(first + 1), "\t door :  \"{0000000000000014}\" \n");
    EXPECT_EQ(lines.at(first + 2), "\t reader :  \"R1\" \n");
    // A control event without fields: one line.
    EXPECT_EQ(lines.at(first + 3), "Received control event:\n \tsource:  \"{000000000000000a}\" \n \tclass:  \"door.ping\" \n");
    EXPECT_EQ(lines.at(first + 4), "20");
    EXPECT_EQ(lines.at(first + 5), "Received signal event:\n \tsource:  \"{0000000000000014}\" \n \tclass:  \"door.open\" \n");
    EXPECT_EQ(lines.at(first + 6), "TODO: Objects changed, fetching ...");
}

TEST_F(EventServerTest, DoorResponsesReachTheDoorHandlingOnTheGuiThread)
{
    QStringList seen;
    link()->setDoorEventHandler([&](const QString &className, const es::NameValueMap &fields) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        seen << className + " id=" + QString::fromStdString(fields.value("id").toString()) + " gateway=" +
                    QString::fromStdString(fields.value("gateway").toString());
    });
    connectAndSignIn();
    fake.command("signal 10 door.open id=int:1");
    fake.command("signal 10 dev.resp.opened id=int:1 gateway=string:GW-0010");
    fake.command("signal 10 dev.response id=int:2");
    fake.command("signal 10 Dev.resp.closed id=int:3");
    fake.command("signal 10 dev.resp.request_open id=int:4 gateway=string:GW-0010");
    // Pushes arrive in order: once the last one is seen, every earlier one has been handled.
    ASSERT_TRUE(fakes::waitUntil([&] { return !seen.filter("request_open").isEmpty(); }, kWaitMs));
    EXPECT_EQ(seen, QStringList({"dev.resp.opened id=1 gateway=GW-0010", "dev.response id=2 gateway=",
                                 "dev.resp.request_open id=4 gateway=GW-0010"}));
    link()->setDoorEventHandler(nullptr);
}

} // namespace
