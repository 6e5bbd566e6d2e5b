// The main window with a local store that cannot be used: the operator is told at once, in the
// language of the moment.
#include "core/i18n.h"
#include "startup.h"
#include "waituntil.h"

#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

TEST(ShellStore, DamagedStoreIsShownInTheMainWindow)
{
    // The store is opened while the services are made: it is damaged before that.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray damaged = QByteArray("SQLite format 3").append('\0').append(QByteArray(4000, '\x5a'));
    {
        QFile f(folder + "/objects.data");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    createSingletons();
    registerQmlModule();
    registerFilterModelKit();
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *popup = engine.rootObjects().first()->findChild<QObject *>(QStringLiteral("mainMessage"));
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return popup->property("opened").toBool(); }, 20000));
    const QString path = folder + "/objects.data";
    EXPECT_TRUE(popup->property("text").toString().startsWith("The local store " + path + " is damaged."))
        << qPrintable(popup->property("text").toString());

    I18n::instance()->changeLocale(QStringLiteral("pt_BR"));
    EXPECT_TRUE(popup->property("text").toString().startsWith("O armazenamento local " + path + " está danificado."))
        << qPrintable(popup->property("text").toString());
    I18n::instance()->changeLocale(QStringLiteral("en"));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), damaged);
}
