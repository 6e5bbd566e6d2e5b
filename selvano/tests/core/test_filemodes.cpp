// The data folder and the files the program keeps (the log and the one before it, the settings,
// the local store and its journal, the file Qt's dialogs keep their state in) are their owner's
// only, whatever umask the program was started under, and an older version's wider ones are
// narrowed: they name hosts, users and the site's layout.
#include "core/messagehandler.h"
#include "core/utils.h"
#include "objects/localdatabase.h"
#include "startup.h"

#include "filemode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, int mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write("older\n");
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// Runs the start-up's file steps in a data folder of its own under umask 0: the folder, the
// settings files, the log (with one move past the size bound) and the store with an open write
// transaction (its journal then exists). Each path with its mode.
QMap<QString, int> startUnderUmaskZero(const QString &dataHome, const std::function<void(const QString &)> &before)
{
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const mode_t savedMask = ::umask(0);
    QMap<QString, int> modes;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (before)
        before(folder);

    const QString data = Utils::instance()->appDataDir();
    makeSettingsFilesPrivate();
    // The login window's and the file dialog's writes, through QSettings as Qt's Settings type does.
    QSettings(data + "/settings.ini", QSettings::IniFormat).setValue("credentials/host", "127.0.0.1");
    QSettings().setValue("QQControlsFileDialog/width", 600);

    setLogFilePath(data + "/logs.txt");
    const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    qInfo("Starting application");
    QFile(data + "/logs.txt").resize(10485760 + 1);
    qInfo("after the bound");
    qInstallMessageHandler(previous);
    setLogFilePath(QString());

    if (LocalDatabase::instance())
        LocalDatabase::destroy();
    LocalDatabase::create();
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journal"));
        other.setDatabaseName(data + "/objects.data");
        EXPECT_TRUE(other.open());
        QSqlQuery query(other);
        EXPECT_TRUE(query.exec("BEGIN IMMEDIATE"));
        EXPECT_TRUE(query.exec("INSERT INTO gateways(serial) VALUES ('GW')"));
        modes.insert("objects.data-journal", fileModeOf(data + "/objects.data-journal"));
        query.exec("ROLLBACK");
        query.clear();
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("journal"));
    LocalDatabase::destroy();

    ::umask(savedMask);
    qputenv("XDG_DATA_HOME", savedHome);
    modes.insert("data folder", fileModeOf(data));
    for (const char *name : {"settings.ini", "logs.txt", "logs.txt.1", "objects.data"})
        modes.insert(name, fileModeOf(data + "/" + name));
    modes.insert("Qt's own settings file", fileModeOf(QSettings().fileName()));
    return modes;
}

}  // namespace

TEST(FileModes, NewDataFolderAndFilesAreTheOwnersOnlyUnderUmaskZero)
{
    if (!Utils::instance())
        Utils::create();
    QFile::remove(QSettings().fileName());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QMap<QString, int> modes = startUnderUmaskZero(home.filePath("data"), {});
    const QMap<QString, int> expected = {
        {"data folder", 0700},
        {"settings.ini", 0600},
        {"logs.txt", 0600},
        {"logs.txt.1", 0600},
        {"objects.data", 0600},
        {"objects.data-journal", 0600},
        {"Qt's own settings file", 0600},
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(QString::number(modes.value(it.key()), 8), QString::number(it.value(), 8)) << qPrintable(it.key());
    // The folders made on the way are no wider either.
    EXPECT_EQ(QString::number(fileModeOf(home.filePath("data")), 8), "700");
}

TEST(FileModes, WiderFilesOfAnOlderVersionAreNarrowed)
{
    if (!Utils::instance())
        Utils::create();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QMap<QString, int> modes = startUnderUmaskZero(home.filePath("data"), [](const QString &folder) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        for (const char *name : {"settings.ini", "logs.txt", "logs.txt.1"})
            writeFile(folder + "/" + name, 0644);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(QSettings().fileName()).absolutePath()));
        writeFile(QSettings().fileName(), 0644);
        // An empty store, as SQLite made it readable by everyone.
        writeFile(folder + "/objects.data", 0644);
        QFile(folder + "/objects.data").resize(0);
    });
    for (const char *name : {"settings.ini", "logs.txt", "logs.txt.1", "objects.data", "Qt's own settings file"})
        EXPECT_EQ(QString::number(modes.value(name), 8), "600") << name;
    EXPECT_EQ(QString::number(modes.value("data folder"), 8), "700");
}
