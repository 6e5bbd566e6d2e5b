// The local store "objects.data": its schema, and rows written by the sqlite3 program loaded into
// the lookups.
#include "messagecapture.h"

#include "objects/localdatabase.h"
#include "core/utils.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QStringList kCreateStatements = {
    "CREATE TABLE IF NOT EXISTS gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT)",
    "CREATE TABLE IF NOT EXISTS streams (id INTEGER PRIMARY KEY AUTOINCREMENT, serialGateway TEXT, serial TEXT, "
    "centerX REAL, centerY REAL, radius REAL, fov REAL, active INTEGER)",
    "CREATE TABLE IF NOT EXISTS stream_views (id INTEGER PRIMARY KEY AUTOINCREMENT, serialStream TEXT, name TEXT, "
    "profile INTEGER, roll REAL, tilt REAL, pan REAL, fov REAL, active INTEGER)",
    "CREATE TABLE IF NOT EXISTS layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, serialStream TEXT, "
    "viewName TEXT, numRows INTEGER, numCols INTEGER, rowspan INTEGER, colspan INTEGER)",
};

QString dataFile()
{
    static const bool made = [] {
        Utils::create();
        return true;
    }();
    (void)made;
    return Utils::instance()->appDataDir() + "/objects.data";
}

// Makes the store anew, as a start of the program does.
LocalDatabase *startDatabase()
{
    static bool created = false;
    if (created)
        LocalDatabase::destroy();
    created = true;
    LocalDatabase::create();
    return LocalDatabase::instance();
}

// Runs the sqlite3 program on the data file; returns its standard output.
QString sqlite3(const QString &sql)
{
    QProcess p;
    p.start("sqlite3", {"-batch", dataFile(), sql});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

TEST(LocalDatabase, FreshDirectoryGetsExactlyTheFourTablesAndEmptyLookups)
{
    QFile::remove(dataFile());
    MessageCapture capture;
    LocalDatabase *db = startDatabase();
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(QFile::exists(dataFile()));
    EXPECT_FALSE(capture.matching("dataPath: ").filter("objects.data").isEmpty());

    QStringList expected;
    for (QString sql : kCreateStatements)
        expected << sql.remove("IF NOT EXISTS ");
    EXPECT_EQ(sqlite3("SELECT sql FROM sqlite_master WHERE name <> 'sqlite_sequence' ORDER BY rowid;").trimmed(),
              expected.join('\n'));
    // Nothing else but SQLite's own table of AUTOINCREMENT counters.
    EXPECT_EQ(sqlite3("SELECT type || ' ' || name FROM sqlite_master ORDER BY name;").trimmed(),
              "table gateways\ntable layouts\ntable sqlite_sequence\ntable stream_views\ntable streams");

    EXPECT_FALSE(db->isStreamActive("S1"));
    EXPECT_TRUE(db->viewsByStreamSerial("S1").isEmpty());
    EXPECT_EQ(db->streamInfoBySerial("S1"), nullptr);
    EXPECT_TRUE(db->layoutsInfoByName("Main").isEmpty());
    EXPECT_TRUE(capture.matching("ERROR").isEmpty()) << capture.messages().join('\n').toStdString();
    EXPECT_TRUE(capture.matching("Should not reach").isEmpty());

    // The next start finds the tables and keeps what they hold.
    sqlite3("INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) "
            "VALUES ('GW1', 'S1', 1, 2, 3, 4, 1);");
    db = startDatabase();
    EXPECT_TRUE(db->isStreamActive("S1"));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM sqlite_master;").trimmed(), "5");
}

TEST(LocalDatabase, RowsWrittenBySqliteAreLoadedIntoTheLookups)
{
    QFile::remove(dataFile());
    sqlite3(kCreateStatements.join(";\n") + ";\n"
            "INSERT INTO gateways(serial) VALUES ('GW1'), ('GW2');\n"
            "INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) VALUES "
            "  ('GW1', 'S1', 0.1, 200, 300.5, 180, 0),"
            "  ('GW2', 'S1', 640, 480, 420, 185, 1),"
            "  ('GW1', 'S2', 1, 2, 3, 4, 0);\n"
            "INSERT INTO stream_views(serialStream, name, profile, roll, tilt, pan, fov, active) VALUES "
            "  ('S1', 'door', 1, 10, 20, 30, 90, 1),"
            "  ('S2', 'door', 0, 0, 0, 0, 0, 0),"
            "  ('S1', 'Desk', 1, -5.5, 45, 270, 60, 0);\n"
            "INSERT INTO layouts(name, serialStream, viewName, numRows, numCols, rowspan, colspan) VALUES "
            "  ('Main', 'S1', 'door', 2, 2, 1, 1),"
            "  ('Other', 'S2', 'default', 1, 1, 1, 1),"
            "  ('Main', '', '', 2, 2, 1, 1),"
            "  ('Main', 'S2', 'default', 2, 2, 1, 2);\n");

    MessageCapture capture;
    LocalDatabase *db = startDatabase();
    EXPECT_TRUE(capture.matching("ERROR").isEmpty()) << capture.messages().join('\n').toStdString();

    // Two rows of stream S1 under different gateways: the later one answers.
    const std::shared_ptr<StreamInfo> s1 = db->streamInfoBySerial("S1");
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->id, 2);
    EXPECT_EQ(s1->serialGateway, "GW2");
    EXPECT_EQ(s1->serial, "S1");
    EXPECT_EQ(s1->centerX, 640.0);
    EXPECT_EQ(s1->centerY, 480.0);
    EXPECT_EQ(s1->radius, 420.0);
    EXPECT_EQ(s1->fov, 185.0);
    EXPECT_TRUE(s1->active);
    EXPECT_TRUE(db->isStreamActive("S1"));
    EXPECT_FALSE(db->isStreamActive("S2"));
    EXPECT_FALSE(db->isStreamActive("s1"));

    // REAL columns come back in single precision.
    sqlite3("DELETE FROM streams WHERE id = 2;");
    db = startDatabase();
    ASSERT_NE(db->streamInfoBySerial("S1"), nullptr);
    EXPECT_EQ(db->streamInfoBySerial("S1")->centerX, 0.10000000149011612);
    EXPECT_EQ(db->streamInfoBySerial("S1")->radius, 300.5);
    EXPECT_FALSE(db->isStreamActive("S1"));

    const QList<std::shared_ptr<ViewInfo>> &views = db->viewsByStreamSerial("S1");
    ASSERT_EQ(views.size(), 2);
    EXPECT_EQ(views[0]->name, "door");
    EXPECT_EQ(views[0]->serialStream, "S1");
    EXPECT_EQ(views[0]->profile, 1);
    EXPECT_EQ(std::make_tuple(views[0]->roll, views[0]->tilt, views[0]->pan, views[0]->fov),
              std::make_tuple(10.0, 20.0, 30.0, 90.0));
    EXPECT_TRUE(views[0]->active);
    EXPECT_EQ(views[1]->name, "Desk");
    EXPECT_EQ(views[1]->roll, -5.5);
    EXPECT_FALSE(views[1]->active);
    ASSERT_EQ(db->viewsByStreamSerial("S2").size(), 1);
    EXPECT_EQ(db->viewsByStreamSerial("S2")[0]->profile, 0);
    EXPECT_TRUE(db->viewsByStreamSerial("S9").isEmpty());
    EXPECT_EQ(&db->viewsByStreamSerial("S9"), &db->viewsByStreamSerial("S8"));  // one shared empty list

    const QList<std::shared_ptr<LayoutInfo>> main = db->layoutsInfoByName("Main");
    ASSERT_EQ(main.size(), 3);
    EXPECT_EQ(std::make_pair(main[0]->serialStream, main[0]->viewName), std::make_pair(QString("S1"), QString("door")));
    EXPECT_EQ(std::make_pair(main[1]->serialStream, main[1]->viewName), std::make_pair(QString(""), QString("")));
    EXPECT_EQ(std::make_pair(main[2]->serialStream, main[2]->viewName),
              std::make_pair(QString("S2"), QString("default")));
    for (const auto &cell : main)
        EXPECT_EQ(cell->name, "Main");
    EXPECT_EQ(db->layoutsInfoByName("Other").size(), 1);
    EXPECT_TRUE(db->layoutsInfoByName("main").isEmpty());
    EXPECT_TRUE(db->layoutsInfoByName("MAIN").isEmpty());
}

TEST(LocalDatabase, FileThatIsNoDatabaseIsLeftAloneAndLookupsStayEmpty)
{
    const QByteArray garbage = "this is not an SQLite file, but it is someone's data\n";
    {
        QFile f(dataFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(garbage.repeated(200));
    }
    MessageCapture capture;
    LocalDatabase *db = startDatabase();
    ASSERT_NE(db, nullptr);

    // Nothing is run on a damaged file: one warning says so instead of one per statement.
    EXPECT_TRUE(capture.matching("bool LocalDatabasePriv::").isEmpty());
    EXPECT_EQ(capture.matching(" is damaged (").size(), 1);
    EXPECT_EQ(db->storeProblem(), LocalDatabase::StoreDamaged);

    EXPECT_FALSE(db->isStreamActive("S1"));
    EXPECT_EQ(db->streamInfoBySerial("S1"), nullptr);
    EXPECT_TRUE(db->viewsByStreamSerial("S1").isEmpty());
    EXPECT_TRUE(db->layoutsInfoByName("Main").isEmpty());

    QFile f(dataFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage.repeated(200));
}
