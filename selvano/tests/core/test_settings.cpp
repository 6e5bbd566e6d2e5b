// AppSettings' fixed values, AppState's change-only signals and the password's secret-store handling.
#include "core/appsettings.h"
#include "core/appstate.h"

#include "messagecapture.h"

#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace {

AppState *state()
{
    if (!AppState::instance())
        AppState::create();
    return AppState::instance();
}

// Every file below dir whose bytes contain needle.
QStringList filesContaining(const QString &dir, const QByteArray &needle)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            found << f.fileName();
    }
    return found;
}

} // namespace

TEST(AppSettings, FixedValues)
{
    AppSettings::create();
    AppSettings *s = AppSettings::instance();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mpv(), "mpv");
    EXPECT_EQ(s->ffmpeg(), "ffmpeg");
    EXPECT_EQ(s->layoutFile(), "layouts.txt");
    EXPECT_EQ(s->pipelineStopInternal(), 5000);
    EXPECT_EQ(s->recordingStatsInterval(), 300000);
    EXPECT_EQ(s->recordingDataInterval(), 60000);

    QSignalSpy mpvSpy(s, &AppSettings::mpvChanged);
    s->setMpv(QStringLiteral("mpv"));
    EXPECT_EQ(mpvSpy.count(), 0);
    s->setMpv(QStringLiteral("/usr/local/bin/mpv"));
    s->setMpv(QStringLiteral("/usr/local/bin/mpv"));
    EXPECT_EQ(mpvSpy.count(), 1);
    QSignalSpy ffSpy(s, &AppSettings::ffmpegChanged);
    s->setProperty("ffmpeg", QStringLiteral("ffmpeg"));
    s->setProperty("ffmpeg", QStringLiteral("ffmpeg2"));
    EXPECT_EQ(ffSpy.count(), 1);
}

TEST(AppSettings, MissingLayoutsFileIsOnlyWarnedAbout)
{
    MessageCapture capture;
    AppSettings::create();
    EXPECT_EQ(capture.matching(QStringLiteral("( QFile::exists(m_layoutFile) )")).size(),
              QFile::exists(QStringLiteral("layouts.txt")) ? 0 : 1);
    EXPECT_EQ(AppSettings::instance()->layoutFile(), "layouts.txt");
}

TEST(AppState, StartsSignedOut)
{
    AppState *s = state();
    EXPECT_FALSE(s->loggedIn());
    EXPECT_EQ(s->currentUserId(), 0);
    EXPECT_EQ(s->host(), "");
    EXPECT_EQ(s->port(), 0);
    EXPECT_EQ(s->username(), "");
    EXPECT_EQ(s->password(), "");
}

TEST(AppState, SignalsOnlyOnChange)
{
    AppState *s = state();
    QSignalSpy host(s, &AppState::hostChanged);
    QSignalSpy port(s, &AppState::portChanged);
    QSignalSpy user(s, &AppState::usernameChanged);
    QSignalSpy pass(s, &AppState::passwordChanged);
    QSignalSpy logged(s, &AppState::loggedInChanged);
    QSignalSpy uid(s, &AppState::currentUserIdChanged);

    for (int i = 0; i < 2; ++i) {
        s->setHost(QStringLiteral("es.local"));
        s->setPort(45001);
        s->setUsername(QStringLiteral("op"));
        s->setPassword(QStringLiteral("pw"));
    }
    EXPECT_EQ(host.count(), 1);
    EXPECT_EQ(port.count(), 1);
    EXPECT_EQ(user.count(), 1);
    EXPECT_EQ(pass.count(), 1);

    // A failed sign-in while signed out changes nothing.
    s->setLoggedIn(false);
    s->setCurrentUserId(0);
    EXPECT_EQ(logged.count(), 0);
    EXPECT_EQ(uid.count(), 0);

    s->setLoggedIn(true);
    s->setCurrentUserId(Q_INT64_C(0x7000000000000001));
    s->setLoggedIn(true);
    s->setCurrentUserId(Q_INT64_C(0x7000000000000001));
    EXPECT_EQ(logged.count(), 1);
    EXPECT_EQ(uid.count(), 1);
    EXPECT_TRUE(s->loggedIn());
    EXPECT_EQ(s->currentUserId(), Q_INT64_C(0x7000000000000001));
}

TEST(AppState, LoginFieldsSetFromAnotherThread)
{
    AppState *s = state();
    QSignalSpy logged(s, &AppState::loggedInChanged);
    QThread *io = QThread::create([s] {
        s->setLoggedIn(true);
        s->setCurrentUserId(42);
    });
    io->start();
    ASSERT_TRUE(io->wait(30000));
    delete io;
    EXPECT_EQ(logged.count(), 1);
    EXPECT_TRUE(s->loggedIn());
    EXPECT_EQ(s->currentUserId(), 42);
}

// The change signals come after the state lock is let go: a slot that reads the state (or sets
// the other field) sees the new values instead of waiting for the lock forever.
TEST(AppState, SlotsOfTheChangeSignalsReadTheNewState)
{
    AppState *s = state();
    QStringList seen;
    QObject receiver;
    QObject::connect(s, &AppState::loggedInChanged, &receiver, [s, &seen] {
        seen << QStringLiteral("loggedIn %1 user %2").arg(s->loggedIn()).arg(s->currentUserId());
        if (!s->loggedIn())
            s->setCurrentUserId(0);  // signing out forgets the user, from inside the slot
    });
    QObject::connect(s, &AppState::currentUserIdChanged, &receiver, [s, &seen] {
        seen << QStringLiteral("user %1 loggedIn %2").arg(s->currentUserId()).arg(s->loggedIn());
    });

    s->setCurrentUserId(7);
    s->setLoggedIn(true);
    s->setLoggedIn(false);
    EXPECT_EQ(seen, QStringList({"user 7 loggedIn 0", "loggedIn 1 user 7", "loggedIn 0 user 7",
                                 "user 0 loggedIn 0"}));
}

TEST(AppState, CredentialKeyNamesTheAccount)
{
    AppState *s = state();
    s->setHost(QStringLiteral("es.local"));
    s->setPort(45001);
    s->setUsername(QStringLiteral("op"));
    EXPECT_EQ(s->credentialKey(), "op@es.local:45001");
    s->setUsername(QStringLiteral("%1%2"));
    EXPECT_EQ(s->credentialKey(), "%1%2@es.local:45001");
    EXPECT_EQ(AppState::secretService(), "Selvano");
}

// The tests run without a secret store (no session bus): the password is not remembered, and it
// appears in no file and no log line.
TEST(AppState, WithoutSecretStoreThePasswordIsNotRemembered)
{
    const QByteArray secret = "s3cret-Pa55-word";
    AppState *s = state();
    s->setHost(QStringLiteral("es.local"));
    s->setPort(45001);
    s->setUsername(QStringLiteral("op"));
    s->setPassword(QString::fromLatin1(secret));

    MessageCapture capture;
    QSignalSpy saved(s, &AppState::passwordSaved);
    s->savePassword();
    ASSERT_TRUE(saved.wait(30000) || saved.count() == 1);
    EXPECT_FALSE(saved.first().first().toBool());

    s->setPassword(QString());
    QSignalSpy loaded(s, &AppState::passwordLoaded);
    s->loadPassword();
    ASSERT_TRUE(loaded.wait(30000) || loaded.count() == 1);
    EXPECT_FALSE(loaded.first().first().toBool());
    EXPECT_EQ(s->password(), "");

    for (const QString &line : capture.messages())
        EXPECT_FALSE(line.contains(QString::fromLatin1(secret))) << line.toStdString();
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        EXPECT_TRUE(filesContaining(qEnvironmentVariable(var), secret).isEmpty()) << var;
}
