// A program the operator's actions start (the preview player, the encoder) inherits none of the
// program's connections or files: were the event-server connection inherited, killing the program
// would leave it established, held by the player, until the player ends. The program holds its
// connection to the fake event server (a child program on 127.0.0.1), its local store and its log;
// a child started through ProcessController, as the pages start mpv and ffmpeg, is then read in
// /proc: it may hold its standard streams (its own pipes to us) and nothing else.
#include "allservices.h"
#include "childprocesses.h"
#include "fakeesprocess.h"
#include "programlog.h"
#include "waituntil.h"

#include "core/appstate.h"
#include "eslink/eventserver.h"
#include "gateway/processcontroller.h"
#include "objects/localdatabase.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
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

}  // namespace

TEST(ChildDescriptors, AChildStartedByTheProgramHoldsNoneOfItsConnectionsOrFiles)
{
    // What the test runner handed to this process (its own log, pipes) is not the program's.
    const QSet<int> fromTheRunner = inheritable();
    allservices::makeOnce();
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

    // What this process holds: the connection to the event server and the store among them.
    const QMap<int, QString> ours = descriptorsOf(::getpid());
    const QString store = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/objects.data";
    EXPECT_TRUE(ours.values().contains(store)) << qPrintable(QStringList(ours.values()).join('\n'));
    EXPECT_FALSE(QStringList(ours.values()).filter(QStringLiteral("socket:")).isEmpty());

    ProcessController player;
    player.setProgram(QStringLiteral("sleep"));
    player.setArguments({QStringLiteral("30")});
    player.start();
    int pid = 0;
    const auto findSleep = [&] {
        for (int child : childProcesses()) {
            if (processName(child) == QLatin1String("sleep"))
                pid = child;
        }
        return pid != 0;
    };
    ASSERT_TRUE(fakes::waitUntil(findSleep, 10000));
    // Past its loader (which opens and closes the C library), asleep.
    ASSERT_TRUE(fakes::waitUntil([&] { return processStatFields(pid).value(0) == "S"; }, 10000));
    QTest::qWait(200);
    const QMap<int, QString> inherited = descriptorsOf(pid);
    player.stop();

    QStringList leaked;
    for (auto it = inherited.cbegin(); it != inherited.cend(); ++it) {
        if (it.key() > 2 && !fromTheRunner.contains(it.key()))
            leaked << QStringLiteral("%1 -> %2").arg(it.key()).arg(it.value());
    }
    EXPECT_TRUE(leaked.isEmpty()) << "the child holds: " << qPrintable(leaked.join(QStringLiteral(", ")));
    EXPECT_TRUE(inherited.contains(0) && inherited.contains(1) && inherited.contains(2));

    fake.stop();
    EXPECT_TRUE(fakes::waitUntil([&] { return !link->isConnected(); }, FakeEsProcess::kWaitMs));
}
