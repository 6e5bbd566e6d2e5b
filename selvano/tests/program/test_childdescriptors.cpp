// A program the operator's actions start (the preview player, the encoder) inherits none of the
// program's connections or files: were the event-server connection inherited, killing the program
// would leave it established, held by the player, until the player ends. The program holds its
// connection to the fake event server (a child program on 127.0.0.1), its local store, its log and
// a live camera's pipeline playing (GStreamer's buses and buffer pools hold socket pairs that are
// not close-on-exec); a child started through ProcessController, attached as the encoder and
// detached as the player, is then read in /proc: it may hold its standard streams and nothing else.
#include "allservices.h"
#include "childprocesses.h"
#include "fakeesprocess.h"
#include "program/liveworker.h"
#include "programlog.h"
#include "treeobjects.h"
#include "videopublisher.h"
#include "waituntil.h"

#include "core/appstate.h"
#include "eslink/eventserver.h"
#include "gateway/processcontroller.h"
#include "objects/localdatabase.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "platform/zmqsrc.h"
#include "video/producer.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each open descriptor of a process with what it refers to ("socket:[1234]", a file's path).
QMap<int, QString> descriptorsOf(qint64 pid)
{
    QMap<int, QString> found;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[4096] = {};
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target - 1);
        found.insert(name.toInt(), n > 0 ? QString::fromLocal8Bit(target, int(n)) : QString());
    }
    return found;
}

// The descriptors this process holds that a child would inherit, by number.
QSet<int> inheritable()
{
    QSet<int> found;
    const QMap<int, QString> all = descriptorsOf(::getpid());
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const int flags = ::fcntl(it.key(), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            found.insert(it.key());
    }
    return found;
}

// The descriptors of a child started as the pages start theirs: the one "sleep" of ours, read once
// it is asleep past its loader (which opens and closes the C library); then it is stopped.
QMap<int, QString> descriptorsOfAChild(bool detached)
{
    ProcessController child;
    child.setDetached(detached);
    child.setProgram(QStringLiteral("sleep"));
    child.setArguments({QStringLiteral("30")});
    child.start();
    int pid = 0;
    const auto findSleep = [&] {
        for (int c : childProcesses()) {
            if (processName(c) == QLatin1String("sleep"))
                pid = c;
        }
        return pid != 0;
    };
    if (!fakes::waitUntil(findSleep, 10000)) {
        ADD_FAILURE() << "no sleep among our children";
        return {};
    }
    EXPECT_TRUE(fakes::waitUntil([&] { return processStatFields(pid).value(0) == "S"; }, 10000));
    QTest::qWait(200);
    const QMap<int, QString> found = descriptorsOf(pid);
    child.stop();
    EXPECT_TRUE(fakes::waitUntil([&] { return processStatFields(pid).value(0) != "S"; }, 10000));
    if (detached)
        ::waitpid(pid, nullptr, 0);  // ours to reap, as its subreaper; QProcess reaps the other
    return found;
}

}  // namespace

TEST(ChildDescriptors, AChildStartedByTheProgramHoldsNoneOfItsConnectionsOrFiles)
{
    // What the test runner handed to this process (its own log, pipes) is left out of the check of
    // what this process holds; a child holds none of it either.
    const QSet<int> fromTheRunner = inheritable();
    // A detached child lands here once its starter ends, so that it can be read like the other.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    gst_init(nullptr, nullptr);
    selvanoRegisterZmqSrc();
    allservices::makeOnce();
    liveworker::startLiveViewWorker();
    ASSERT_EQ(LocalDatabase::instance()->storeProblem(), LocalDatabase::StoreHealthy);
    ProgramLog log;
    ASSERT_NO_FATAL_FAILURE(log.install());
    qInfo("Starting application");

    FakeEsProcess fake;
    ASSERT_GT(fake.port(), 0) << "the fake event server did not start";
    AppState *state = AppState::instance();
    state->setHost(QStringLiteral("127.0.0.1"));
    state->setPort(fake.port());
    state->setUsername(QStringLiteral("operator"));
    state->setPassword(QStringLiteral("operator-secret"));
    EventServer *link = EventServer::instance();
    bool signedIn = false;
    QObject context;
    QObject::connect(link, &EventServer::loggedIn, &context, [&] { signedIn = true; });
    QObject::connect(link, &EventServer::connectedToEs, &context, [&] { link->login(); });
    link->connectToES();
    ASSERT_TRUE(fakes::waitUntil([&] { return signedIn; }, FakeEsProcess::kWaitMs));

    // A camera of a gateway on loopback, playing.
    fakes::VideoPublisher camera({320, 240, 25, 10});
    ASSERT_TRUE(camera.start());
    std::shared_ptr<Object> stream = treeobjects::makeObject("2", "1", Object::TypeStream, "S1", {{"url", "ref://S1"}});
    RepoObjects::instance()->addObjects(
        {treeobjects::makeObject("1", QString(), Object::TypeGateway, "GW", {{"host", "127.0.0.1"}}), stream});
    stream->setZmqPort(camera.port());
    Producer producer;
    producer.setObjectId(QStringLiteral("2"));
    ASSERT_TRUE(producer.start());
    ASSERT_TRUE(fakes::waitUntil([&] { return producer.isPlaying(); }, 30000));

    // What this process holds: the connection to the event server and the store among them, and
    // descriptors that a plain exec would hand on.
    const QMap<int, QString> ours = descriptorsOf(::getpid());
    const QString store = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/objects.data";
    EXPECT_TRUE(ours.values().contains(store)) << qPrintable(QStringList(ours.values()).join('\n'));
    EXPECT_FALSE(QStringList(ours.values()).filter(QStringLiteral("socket:")).isEmpty());
    const QSet<int> handedOn = inheritable() - fromTheRunner;
    EXPECT_FALSE(handedOn.isEmpty()) << "nothing of ours lacks close-on-exec: the check below proves little";

    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached, as the player" : "attached, as the encoder");
        const QMap<int, QString> inherited = descriptorsOfAChild(detached);
        QStringList held;
        for (auto it = inherited.cbegin(); it != inherited.cend(); ++it) {
            if (it.key() > 2)
                held << QStringLiteral("%1 -> %2").arg(it.key()).arg(it.value());
        }
        EXPECT_TRUE(held.isEmpty()) << "the child holds: " << qPrintable(held.join(QStringLiteral(", ")));
        EXPECT_TRUE(inherited.contains(0) && inherited.contains(1) && inherited.contains(2));
    }

    producer.terminate();
    fake.stop();
    EXPECT_TRUE(fakes::waitUntil([&] { return !link->isConnected(); }, FakeEsProcess::kWaitMs));
}
