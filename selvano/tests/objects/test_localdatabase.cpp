// The local store "objects.data": its schema, and rows written by the sqlite3 program loaded into
// the lookups.
#include "messagecapture.h"
#include "objects/storefixture.h"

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
    return storePath();
}

LocalDatabase *startDatabase()
{
    return restartStore();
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
    // Removing the file first means startDatabase has to create the store from nothing, so this
    // run tests the create path.
    QFile::remove(dataFile());
    MessageCapture capture;
    LocalDatabase *db = startDatabase();
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(QFile::exists(dataFile()));
    // At least one logged "dataPath: " line must name the file "objects.data".
    EXPECT_FALSE(capture.matching("dataPath: ").filter("objects.data").isEmpty());

    // sql is taken by value, so remove() edits a copy and kCreateStatements stays usable by the
    // later tests.
    QStringList expected;
    for (QString sql : kCreateStatements)
        expected << sql.remove("IF NOT EXISTS ");
    // Ordering by rowid lists the tables in the order they were created, so the statements must
    // run in the order of kCreateStatements. sqlite_sequence is left out because SQLite adds it by
    // itself for AUTOINCREMENT tables.
    EXPECT_EQ(sqlite3("SELECT sql FROM sqlite_master WHERE name <> 'sqlite_sequence' ORDER BY rowid;").trimmed(),
              expected.join('\n'));
    // Nothing else but SQLite's own table of AUTOINCREMENT counters.
    EXPECT_EQ(sqlite3("SELECT type || ' ' || name FROM sqlite_master ORDER BY name;").trimmed(),
              "table gateways\ntable layouts\ntable sqlite_sequence\ntable stream_views\ntable streams");

    // On an empty store each lookup gives its empty answer: false, an empty list, nullptr or an
    // empty list.
    EXPECT_FALSE(db->isStreamActive("S1"));
    EXPECT_TRUE(db->viewsByStreamSerial("S1").isEmpty());
    EXPECT_EQ(db->streamInfoBySerial("S1"), nullptr);
    EXPECT_TRUE(db->layoutsInfoByName("Main").isEmpty());
    EXPECT_TRUE(capture.matching("ERROR").isEmpty()) << capture.messages().join('\n').toStdString();
    EXPECT_TRUE(capture.matching("Should not reach").isEmpty());

    // The next start finds the tables and keeps what they hold.
    sqlite3("INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) "
            "VALUES ('GW1', 'S1', 1, 2, 3, 4, 1);");
    // Restarting after the row was inserted with active = 1 must make S1 active. This shows the
    // store loads rows that already exist instead of starting empty.
    db = startDatabase();
    EXPECT_TRUE(db->isStreamActive("S1"));
    // Five entries means the four tables plus sqlite_sequence, so the second start neither
    // recreated nor added any table.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM sqlite_master;").trimmed(), "5");
}

TEST(LocalDatabase, RowsWrittenBySqliteAreLoadedIntoTheLookups)
{
    QFile::remove(dataFile());
    // Schema and rows are written before the database starts, so only the loading path runs. S1
    // has two rows (ids 1 and 2) under different gateways, S2 has a view named 'door' like S1's,
    // and "Main" has three cells, one with empty stream and view.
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
    // Id 2 is the second S1 row, the one under GW2, which confirms that the later row wins.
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
    // Lookups are case sensitive: "s1" finds nothing even though "S1" exists.
    EXPECT_FALSE(db->isStreamActive("s1"));

    // REAL columns come back as stored, not widened from single precision (0.10000000149011612).
    sqlite3("DELETE FROM streams WHERE id = 2;");
    // With row 2 gone and the store restarted, row 1 (centerX 0.1, active 0) is the only S1 row
    // left to answer.
    db = startDatabase();
    ASSERT_NE(db->streamInfoBySerial("S1"), nullptr);
    EXPECT_EQ(db->streamInfoBySerial("S1")->centerX, 0.1);
    EXPECT_EQ(db->streamInfoBySerial("S1")->radius, 300.5);
    EXPECT_FALSE(db->isStreamActive("S1"));

    // Views come back in insertion order: door (id 1) before Desk (id 3). S2's 'door' row is kept
    // out of S1's list.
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
    // Comparing addresses works only because viewsByStreamSerial returns a reference.
    EXPECT_EQ(&db->viewsByStreamSerial("S9"), &db->viewsByStreamSerial("S8"));  // one shared empty list

    // The three "Main" rows come back in id order. The row stored with '' values gives empty
    // strings, not a missing cell.
    const QList<std::shared_ptr<LayoutInfo>> main = db->layoutsInfoByName("Main");
    ASSERT_EQ(main.size(), 3);
    EXPECT_EQ(std::make_pair(main[0]->serialStream, main[0]->viewName), std::make_pair(QString("S1"), QString("door")));
    EXPECT_EQ(std::make_pair(main[1]->serialStream, main[1]->viewName), std::make_pair(QString(""), QString("")));
    EXPECT_EQ(std::make_pair(main[2]->serialStream, main[2]->viewName),
              std::make_pair(QString("S2"), QString("default")));
    for (const auto &cell : main)
        EXPECT_EQ(cell->name, "Main");
    EXPECT_EQ(db->layoutsInfoByName("Other").size(), 1);
    // Layout names are matched case sensitively, so "main" and "MAIN" find nothing.
    EXPECT_TRUE(db->layoutsInfoByName("main").isEmpty());
    EXPECT_TRUE(db->layoutsInfoByName("MAIN").isEmpty());
}

TEST(LocalDatabase, FileThatIsNoDatabaseIsLeftAloneAndLookupsStayEmpty)
{
    // The text is repeated 200 times below, so the file holds 200 copies of this line.
    const QByteArray garbage = "this is not an SQLite file, but it is someone's data\n";
    {
        // The inner scope closes f before the database opens the file, so every byte is already
        // written.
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
    // storeProblem() reports the damage as StoreDamaged.
    EXPECT_EQ(db->storeProblem(), LocalDatabase::StoreDamaged);

    EXPECT_FALSE(db->isStreamActive("S1"));
    EXPECT_EQ(db->streamInfoBySerial("S1"), nullptr);
    EXPECT_TRUE(db->viewsByStreamSerial("S1").isEmpty());
    EXPECT_TRUE(db->layoutsInfoByName("Main").isEmpty());

    // The file must still hold exactly the bytes written above, so the store neither overwrote it
    // nor added tables to it.
    QFile f(dataFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage.repeated(200));
}

// ---------------------------------------------------------------------------------------------
// Files of an older version, and values edited by hand: every row is kept, what cannot be read
// becomes empty text or 0, and each table says so in one warning.

TEST(LocalDatabaseRows, OlderSchemaReadsMissingColumnsAsDefaultsWithOneWarningPerTable)
{
    QFile::remove(dataFile());
    // This schema lacks columns: streams has no fov or active, stream_views has no profile or
    // active, and layouts has only name and serialStream. gateways is complete.
    sqlite3("CREATE TABLE gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT);\n"
            "CREATE TABLE streams (id INTEGER PRIMARY KEY AUTOINCREMENT, serialGateway TEXT, serial TEXT, "
            "  centerX REAL, centerY REAL, radius REAL);\n"
            "CREATE TABLE stream_views (id INTEGER PRIMARY KEY AUTOINCREMENT, serialStream TEXT, name TEXT, "
            "  roll REAL, tilt REAL, pan REAL, fov REAL);\n"
            "CREATE TABLE layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, serialStream TEXT);\n"
            "INSERT INTO streams(serialGateway, serial, centerX, centerY, radius) VALUES "
            "  ('GW1', 'S1', 640, 480, 420), ('GW1', 'S2', 1, 2, 3);\n"
            "INSERT INTO stream_views(serialStream, name, roll, tilt, pan, fov) VALUES "
            "  ('S1', 'door', 10, 20, 30, 90), ('S1', 'desk', 1, 2, 3, 4);\n"
            "INSERT INTO layouts(name, serialStream) VALUES ('Main', 'S1'), ('Main', 'S2');\n");

    MessageCapture capture;
    LocalDatabase *db = startDatabase();

    const std::shared_ptr<StreamInfo> s1 = db->streamInfoBySerial("S1");
    ASSERT_NE(s1, nullptr);
    // The missing fov and active columns read as 0.0 and false, while the columns that exist keep
    // their stored values.
    EXPECT_EQ(std::make_tuple(s1->serialGateway, s1->centerX, s1->centerY, s1->radius, s1->fov, s1->active),
              std::make_tuple(QString("GW1"), 640.0, 480.0, 420.0, 0.0, false));
    ASSERT_NE(db->streamInfoBySerial("S2"), nullptr);
    const QList<std::shared_ptr<ViewInfo>> &views = db->viewsByStreamSerial("S1");
    ASSERT_EQ(views.size(), 2);
    EXPECT_EQ(std::make_tuple(views[0]->name, views[0]->profile, views[0]->roll, views[0]->fov, views[0]->active),
              std::make_tuple(QString("door"), 0, 10.0, 90.0, false));
    const QList<std::shared_ptr<LayoutInfo>> cells = db->layoutsInfoByName("Main");
    ASSERT_EQ(cells.size(), 2);
    // Under the older schema, a layout cell's viewName is read as an empty QString.
    EXPECT_EQ(std::make_pair(cells[1]->serialStream, cells[1]->viewName), std::make_pair(QString("S2"), QString()));

    // One warning per table that lacks columns, however many rows it has.
    EXPECT_EQ(capture.matching("has no column").size(), 3) << capture.messages().join('\n').toStdString();
    EXPECT_EQ(capture.matching("Local store: table streams has no column fov, active (a file of an older "
                               "version?); read as empty or 0").size(), 1);
    EXPECT_EQ(capture.matching("Local store: table stream_views has no column profile, active ").size(), 1);
    EXPECT_EQ(capture.matching("Local store: table layouts has no column viewName ").size(), 1);
    // Missing columns are reported only through the "has no column" warnings, with no "unknown
    // field" messages.
    EXPECT_TRUE(capture.matching("unknown field").isEmpty()) << capture.messages().join('\n').toStdString();
    EXPECT_TRUE(capture.matching("Should not reach").isEmpty());

    // The file is only read: its tables keep their columns.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM pragma_table_info('streams');").trimmed(), "6");
}

TEST(LocalDatabaseRows, ValuesThatAreNoNumbersReadAsZeroWithOneWarning)
{
    // One stored row per case; the case's value replaces one column of an otherwise sound row.
    struct Case {
        // stored is an SQL literal placed as written into the INSERT, so NULL, quoted text, blobs
        // and number literals can all be tried.
        const char *table, *column, *stored;
        double read;  // what the record holds (flags as 0 or 1)
        // When set, exactly one warning naming this table and column is expected. When clear, no
        // "Local store: table" line may appear.
        bool warned;
    };
    // Each case follows a rule. Text that SQLite turns into a number ('12.5') is sound, but
    // '12abc' is not. A flag of 2 reads as 1. A profile too big for an int (4294967297) or not
    // whole (1.5) reads as 0.
    const Case cases[] = {
        {"streams", "centerX", "NULL", 0, true},
        {"streams", "centerY", "'abc'", 0, true},
        {"streams", "radius", "'12abc'", 0, true},
        {"streams", "radius", "'12.5'", 12.5, false},  // a number as text is stored as the number
        {"streams", "radius", "x'00ff'", 0, true},
        {"streams", "fov", "1e999", 0, true},   // infinite
        {"streams", "fov", "1e300", 1e300, false},  // beyond single precision, kept as stored
        {"streams", "fov", "-185", -185, false},
        {"streams", "active", "'yes'", 0, true},
        {"streams", "active", "NULL", 0, true},
        {"streams", "active", "2", 1, false},
        {"stream_views", "profile", "'fisheye'", 0, true},
        {"stream_views", "profile", "4294967297", 0, true},
        {"stream_views", "profile", "1.5", 0, true},
        {"stream_views", "profile", "1", 1, false},
        {"stream_views", "roll", "NULL", 0, true},
        {"stream_views", "active", "'1'", 1, false},
    };
    // Each case deletes the file and builds a fresh store holding a single row.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column + " = " + c.stored);
        QFile::remove(dataFile());
        const bool stream = QString(c.table) == "streams";
        // The default values are all sound, so the only bad value is the one the case puts in. For
        // example, radius '12abc' gives values 1, 2, '12abc', 4, 1.
        QStringList columns = stream ? QStringList{"centerX", "centerY", "radius", "fov", "active"}
                                     : QStringList{"profile", "roll", "tilt", "pan", "fov", "active"};
        QStringList values = stream ? QStringList{"1", "2", "3", "4", "1"} : QStringList{"1", "5", "6", "7", "8", "1"};
        values[columns.indexOf(c.column)] = c.stored;
        // For that example this builds: INSERT INTO streams(serialGateway, serial, centerX,
        // centerY, radius, fov, active) VALUES ('GW1', 'S1', 1, 2, '12abc', 4, 1);
        sqlite3(kCreateStatements.join(";\n") + ";\n" +
                (stream ? "INSERT INTO streams(serialGateway, serial, " : "INSERT INTO stream_views(serialStream, name, ") +
                columns.join(", ") + ") VALUES (" + (stream ? "'GW1', 'S1', " : "'S1', 'door', ") +
                values.join(", ") + ");\n");

        MessageCapture capture;
        LocalDatabase *db = startDatabase();
        // -1 differs from every expected read, so a value that is never set would fail the check.
        double read = -1;
        if (stream) {
            const std::shared_ptr<StreamInfo> s = db->streamInfoBySerial("S1");
            ASSERT_NE(s, nullptr);
            // The bool active turns into 0.0 or 1.0, so flags and numbers are all compared as
            // doubles against c.read.
            const QHash<QString, double> fields{{"centerX", s->centerX}, {"centerY", s->centerY},
                                                {"radius", s->radius}, {"fov", s->fov}, {"active", s->active}};
            // Every column named in the cases is a key of this hash, so value() never falls back
            // to its default of 0.
            read = fields.value(c.column);
        } else {
            ASSERT_EQ(db->viewsByStreamSerial("S1").size(), 1);
            const ViewInfo &v = *db->viewsByStreamSerial("S1").first();
            const QHash<QString, double> fields{{"profile", v.profile}, {"roll", v.roll}, {"fov", v.fov},
                                                {"active", v.active}};
            read = fields.value(c.column);
        }
        EXPECT_EQ(read, c.read);
        // The count in the text is 1 because each case stores exactly one bad value.
        const QString warning = QString("Local store: table %1 holds 1 value(s) that are not usable numbers "
                                        "(NULL, text, out of range) in column %2; read as 0").arg(c.table, c.column);
        EXPECT_EQ(capture.matching(warning).size(), c.warned ? 1 : 0) << capture.messages().join('\n').toStdString();
        // Checking the "Local store: table" prefix catches any other warning, such as one about a
        // sound column or about the other table.
        EXPECT_EQ(capture.matching("Local store: table").size(), c.warned ? 1 : 0);
    }
}

TEST(LocalDatabaseRows, ManyBadRowsGiveOneWarning)
{
    QFile::remove(dataFile());
    // Wrapping the 500 inserts in BEGIN/COMMIT makes sqlite3 commit them as one transaction
    // instead of 500.
    QString sql = kCreateStatements.join(";\n") + ";\nBEGIN;\n";
    // Each row has two bad values, NULL in centerX and 'x' in centerY. So 500 rows give 1000 bad
    // values, and both columns are named in one warning.
    for (int i = 0; i < 500; ++i)
        sql += QString("INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) "
                       "VALUES ('GW1', 'S%1', NULL, 'x', 3, 4, 1);\n").arg(i);
    sqlite3(sql + "COMMIT;\n");
    MessageCapture capture;
    LocalDatabase *db = startDatabase();
    // Bad values do not drop rows. The last row is loaded with its sound radius of 3, and the
    // first row's active flag of 1 is kept.
    ASSERT_NE(db->streamInfoBySerial("S499"), nullptr);
    EXPECT_EQ(db->streamInfoBySerial("S499")->radius, 3.0);
    EXPECT_TRUE(db->isStreamActive("S0"));
    const QStringList told = capture.matching("Local store: table");
    // However many bad rows there are, the table gives only one "Local store: table" line.
    ASSERT_EQ(told.size(), 1) << capture.messages().join('\n').toStdString();
    EXPECT_EQ(told.first(), QString("Local store: table streams holds 1000 value(s) that are not usable numbers "
                            "(NULL, text, out of range) in column centerX, centerY; read as 0"));
}
