// Saving the operator's choices to the local store "objects.data": the live objects, pipelines,
// views and layout cells written as a whole (checked with the sqlite3 program on the file), all or
// nothing, and one stream's and view's values updated in place.
#include "messagecapture.h"
#include "objects/storefixture.h"
#include "treeobjects.h"

#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/utils.h"
#include "objects/localdatabase.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "startup.h"
#include "video/cameraspecs.h"
#include "video/consumer.h"
#include "video/fisheyespecs.h"
#include "video/layoutsmanager.h"
#include "video/producer.h"
#include "video/producersmanager.h"
#include "video/repoconsumers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString kSchema =
    "CREATE TABLE IF NOT EXISTS gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT);"
    "CREATE TABLE IF NOT EXISTS streams (id INTEGER PRIMARY KEY AUTOINCREMENT, serialGateway TEXT, serial TEXT, "
    "centerX REAL, centerY REAL, radius REAL, fov REAL, active INTEGER);"
    "CREATE TABLE IF NOT EXISTS stream_views (id INTEGER PRIMARY KEY AUTOINCREMENT, serialStream TEXT, name TEXT, "
    "profile INTEGER, roll REAL, tilt REAL, pan REAL, fov REAL, active INTEGER);"
    "CREATE TABLE IF NOT EXISTS layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, serialStream TEXT, "
    "viewName TEXT, numRows INTEGER, numCols INTEGER, rowspan INTEGER, colspan INTEGER);";

// Runs the sqlite3 program on the store's file; returns its standard output, trimmed.
QString sqlite3(const QString &sql)
{
    QProcess p;
    p.start("sqlite3", {"-batch", storePath(), sql});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Every row of the four tables, ids left out, as sqlite3 prints them.
QString allRows()
{
    return sqlite3("SELECT 'g', serial FROM gateways ORDER BY id;"
                   "SELECT 's', serialGateway, serial, centerX, centerY, radius, fov, active FROM streams ORDER BY id;"
                   "SELECT 'v', serialStream, name, profile, roll, tilt, pan, fov, active FROM stream_views ORDER BY id;"
                   "SELECT 'l', name, serialStream, viewName, numRows, numCols, rowspan, colspan FROM layouts ORDER BY id;");
}

std::shared_ptr<Object> makeObject(const QString &id, Object::ObjectTypes type, const QString &serial,
                                   const QString &idParent = QString())
{
    auto obj = treeobjects::makeObject(id, idParent, type, serial);
    obj->setName(serial);
    return obj;
}

class StoreSave : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static const bool made = [] {
            storePath();  // makes Utils
            AppState::create();
            AppSettings::create();
            RepoObjects::create();
            RepoConsumers::create();
            ProducersManager::create();
            LayoutsManager::create();
            installStoreLiveState();
            return true;
        }();
        (void)made;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        m_oldCwd = QDir::currentPath();
        // The layouts file is a name relative to the working directory.
        ASSERT_TRUE(QDir::setCurrent(m_work.path()));
        QFile::setPermissions(storePath(), QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(storePath());
        RepoConsumers::instance()->clear();
        RepoObjects::instance()->clear();
        LayoutsManager::instance()->clear();
        AppState::instance()->setLoggedIn(true);
    }
    void TearDown() override
    {
        QFile::setPermissions(storePath(), QFile::ReadOwner | QFile::WriteOwner);
        QDir::setCurrent(m_oldCwd);
    }

    // The store as a start of the program opens it, with these statements run on the file first.
    LocalDatabase *startStore(const QString &statements = QString())
    {
        sqlite3(kSchema + statements);
        return restartStore();
    }

    // The tree: gateways (id, serial) and streams (id, serial, gateway id, active), each stream
    // with its pipeline (seeded from the store, as an import does) and its "default" view.
    void importTree(const QList<QPair<QString, QString>> &gateways,
                    const QList<std::tuple<QString, QString, QString, bool>> &streams)
    {
        QList<std::shared_ptr<Object>> objects;
        for (const auto &gw : gateways)
            objects << makeObject(gw.first, Object::TypeGateway, gw.second);
        for (const auto &[id, serial, gateway, active] : streams) {
            objects << makeObject(id, Object::TypeStream, serial, gateway);
            objects.last()->setIsActive(active);
        }
        RepoConsumers::instance()->clear();
        RepoObjects::instance()->clear();
        RepoObjects::instance()->addObjects(objects);
        for (const auto &[id, serial, gateway, active] : streams) {
            ProducersManager::instance()->createProducer(id);
            RepoConsumers::instance()->addDefaultView(id);
        }
    }

    static CameraSpecs *lens(const QString &streamId)
    {
        return ProducersManager::instance()->producer(streamId)->cameraSpecs();
    }

    static std::shared_ptr<Consumer> addView(const QString &streamId, const QString &name, int profile,
                                             double roll, double tilt, double pan, double fov, bool active)
    {
        EXPECT_TRUE(RepoConsumers::instance()->addNewView(streamId, name, profile));
        std::shared_ptr<Consumer> view = RepoConsumers::instance()->consumer(streamId, name);
        view->setIsActive(active);
        view->fisheyeSpecs()->setRoll(roll);
        view->fisheyeSpecs()->setTilt(tilt);
        view->fisheyeSpecs()->setPan(pan);
        view->fisheyeSpecs()->setFov(fov);
        return view;
    }

    void loadLayouts(const QByteArray &text)
    {
        QFile f(m_work.filePath("layouts.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        LayoutsManager::instance()->loadLayouts();
    }

    // Gateway GW1 with its active stream S1 (a fisheye lens) and the views "default", "Default"
    // and "fe"; a layout of two cells, the second showing S1's "fe".
    void gw1Site()
    {
        importTree({{"1", "GW1"}}, {{"2", "S1", "1", true}});
        CameraSpecs *cs = lens("2");
        cs->setCenterX(480);
        cs->setCenterY(360);
        cs->setRadius(420.5);
        cs->setFov(185);
        addView("2", "Default", Consumer::ProfileNormal, 0, 0, 0, 30, false);
        addView("2", "fe", Consumer::ProfileFisheye, 10, -20.25, 30, 45, true);
        loadLayouts("Pair\n1 2\n1 1\n1 1\n");
        LayoutsManager *layouts = LayoutsManager::instance();
        ASSERT_EQ(layouts->rowCount(), 2);
        layouts->setData(layouts->index(1), "S1", LayoutsManager::SerialRole);
        layouts->setData(layouts->index(1), "fe", LayoutsManager::ViewNameRole);
    }

    QTemporaryDir m_work;
    QString m_oldCwd;
};

const QString kGw1Rows = "g|GW1\n"
                         "s|GW1|S1|480.0|360.0|420.5|185.0|1\n"
                         "v|S1|Default|0|0.0|0.0|0.0|30.0|0\n"
                         "v|S1|fe|1|10.0|-20.25|30.0|45.0|1\n"
                         "l|Pair|||1|2|1|1\n"
                         "l|Pair|S1|fe|1|2|1|1";

} // namespace

TEST_F(StoreSave, WritesTheLiveSiteAndReadsItBackAfterARestart)
{
    LocalDatabase *db = startStore("INSERT INTO gateways(serial) VALUES ('OLD');"
                                   "INSERT INTO streams(serialGateway, serial, active) VALUES ('OLD', 'GONE', 1);");
    gw1Site();
    MessageCapture capture;
    ASSERT_TRUE(db->save()) << qPrintable(db->saveError());
    EXPECT_TRUE(db->saveError().isEmpty());
    EXPECT_TRUE(capture.matching("ASSERTION FAILED").isEmpty()) << qPrintable(capture.messages().join('\n'));

    // Rows of what left the site are gone; "default" is not written, "Default" is.
    EXPECT_EQ(allRows(), kGw1Rows);

    // The lookups answer from what was written, in this run and after a restart.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "same run" : "after a restart");
        if (run == 1)
            db = restartStore();
        EXPECT_TRUE(db->isStreamActive("S1"));
        EXPECT_FALSE(db->isStreamActive("GONE"));
        const std::shared_ptr<StreamInfo> s1 = db->storedStream("GW1", "S1");
        ASSERT_NE(s1, nullptr);
        EXPECT_EQ(std::make_tuple(s1->centerX, s1->centerY, s1->radius, s1->fov),
                  std::make_tuple(480.0, 360.0, 420.5, 185.0));
        const QList<std::shared_ptr<ViewInfo>> &views = db->viewsByStreamSerial("S1");
        ASSERT_EQ(views.size(), 2);
        EXPECT_EQ(views[1]->name, "fe");
        EXPECT_EQ(std::make_tuple(views[1]->profile, views[1]->roll, views[1]->tilt, views[1]->pan, views[1]->fov,
                                  views[1]->active),
                  std::make_tuple(1, 10.0, -20.25, 30.0, 45.0, true));
        const QList<std::shared_ptr<LayoutInfo>> cells = db->layoutsInfoByName("Pair");
        ASSERT_EQ(cells.size(), 2);
        EXPECT_EQ(std::make_pair(cells[1]->serialStream, cells[1]->viewName), std::make_pair(QString("S1"), QString("fe")));
    }
}

TEST_F(StoreSave, IdsOfANewSaveContinueAboveTheHighestEverUsed)
{
    LocalDatabase *db = startStore();
    gw1Site();
    ASSERT_TRUE(db->save());
    EXPECT_EQ(sqlite3("SELECT group_concat(id) FROM gateways; SELECT group_concat(id) FROM stream_views;"
                      "SELECT group_concat(id) FROM layouts;"),
              "1\n1,2\n1,2");
    ASSERT_TRUE(db->save());
    EXPECT_EQ(sqlite3("SELECT group_concat(id) FROM gateways; SELECT group_concat(id) FROM stream_views;"
                      "SELECT group_concat(id) FROM layouts;"),
              "2\n3,4\n3,4");
    EXPECT_EQ(allRows(), kGw1Rows);
}

TEST_F(StoreSave, AFailingStatementLeavesEveryStoredRowAsItWasAndSaysWhy)
{
    // A trigger that refuses one statement of the save, at each of its steps in turn.
    const struct {
        const char *step;
        const char *trigger;
    } cases[] = {
        {"delete", "CREATE TRIGGER refuse BEFORE DELETE ON layouts BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"},
        {"gateways", "CREATE TRIGGER refuse BEFORE INSERT ON gateways BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"},
        {"streams", "CREATE TRIGGER refuse BEFORE INSERT ON streams BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"},
        {"views", "CREATE TRIGGER refuse BEFORE INSERT ON stream_views WHEN NEW.name = 'fe' "
                  "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"},
        {"layouts", "CREATE TRIGGER refuse BEFORE INSERT ON layouts WHEN NEW.viewName = 'fe' "
                    "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        QFile::remove(storePath());
        LocalDatabase *db = startStore();
        gw1Site();
        ASSERT_TRUE(db->save());
        sqlite3(c.trigger);

        // The operator changed everything since: another lens, S1 unwatched, "fe" turned.
        lens("2")->setRadius(100);
        RepoObjects::instance()->object("2")->setIsActive(false);
        RepoConsumers::instance()->consumer("2", "fe")->fisheyeSpecs()->setPan(-90);
        MessageCapture capture;
        EXPECT_FALSE(db->save());
        EXPECT_TRUE(db->saveError().startsWith("The settings were not saved: ")) << qPrintable(db->saveError());
        EXPECT_TRUE(db->saveError().contains("refused by trigger")) << qPrintable(db->saveError());
        EXPECT_FALSE(capture.matching("refused by trigger").isEmpty());

        EXPECT_EQ(allRows(), kGw1Rows);
        // The lookups still answer what the file holds.
        EXPECT_TRUE(db->isStreamActive("S1"));
        ASSERT_EQ(db->viewsByStreamSerial("S1").size(), 2);
        EXPECT_EQ(db->viewsByStreamSerial("S1")[1]->pan, 30.0);

        // Without the trigger the next save goes through, and the message is gone.
        sqlite3("DROP TRIGGER refuse;");
        EXPECT_TRUE(db->save());
        EXPECT_TRUE(db->saveError().isEmpty());
        EXPECT_EQ(sqlite3("SELECT radius, active FROM streams;"), "100.0|0");
    }
}

TEST_F(StoreSave, AStoreThatAnotherProgramHoldsForWritingKeepsItsRowsAndTheSaveSaysSo)
{
    LocalDatabase *db = startStore();
    gw1Site();
    ASSERT_TRUE(db->save());
    RepoObjects::instance()->object("2")->setIsActive(false);

    // Another program starts writing and keeps the file reserved (readers may still read).
    QProcess other;
    other.start("sqlite3", {"-batch", storePath()});
    ASSERT_TRUE(other.waitForStarted(10000));
    other.write("BEGIN IMMEDIATE; INSERT INTO gateways(serial) VALUES ('OTHER'); SELECT 'held';\n");
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!out.contains("held") && !deadline.hasExpired()) {
        other.waitForReadyRead(100);
        out += other.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("held"));

    MessageCapture capture;
    EXPECT_FALSE(db->save());
    EXPECT_TRUE(db->saveError().startsWith("The settings were not saved: ")) << qPrintable(db->saveError());
    EXPECT_TRUE(db->saveError().contains("locked")) << qPrintable(db->saveError());
    other.write("ROLLBACK;\n.quit\n");
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_EQ(allRows(), kGw1Rows);

    EXPECT_TRUE(db->save());
    EXPECT_EQ(sqlite3("SELECT active FROM streams;"), "0");
}

TEST_F(StoreSave, IsRefusedWhileNoSiteIsLoadedOrTheStoreCannotBeWritten)
{
    const QString stored = "INSERT INTO gateways(serial) VALUES ('GW1');"
                           "INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) "
                           "VALUES ('GW1', 'S1', 1, 2, 3, 4, 1);"
                           "INSERT INTO stream_views(serialStream, name, profile, roll, tilt, pan, fov, active) "
                           "VALUES ('S1', 'fe', 1, 1, 2, 3, 4, 1);"
                           "INSERT INTO layouts(name, serialStream, viewName, numRows, numCols, rowspan, colspan) "
                           "VALUES ('Pair', 'S1', 'fe', 1, 2, 1, 1);";
    const struct {
        const char *name;
        bool signedIn;
        bool tree;
        bool readOnly;
        const char *message;
    } cases[] = {
        {"not signed in", false, false, false, "The settings were not saved: no site is loaded."},
        {"signed in, no object tree", true, false, false, "The settings were not saved: no site is loaded."},
        {"tree left from a session that ended", false, true, false, "The settings were not saved: no site is loaded."},
        {"read-only file", true, true, true, "The settings were not saved. The local store "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Root writes a read-only file anyway (a lock held by another program is tested below).
        if (c.readOnly && ::geteuid() == 0)
            continue;
        QFile::setPermissions(storePath(), QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(storePath());
        sqlite3(kSchema + stored);
        if (c.readOnly) {
            ASSERT_TRUE(QFile::setPermissions(storePath(), QFile::ReadOwner));
        }
        const QString before = allRows();
        LocalDatabase *db = restartStore();
        RepoConsumers::instance()->clear();
        RepoObjects::instance()->clear();
        if (c.tree)
            importTree({{"1", "GW2"}}, {{"2", "S9", "1", false}});
        AppState::instance()->setLoggedIn(c.signedIn);

        EXPECT_FALSE(db->save());
        EXPECT_TRUE(db->saveError().startsWith(c.message)) << qPrintable(db->saveError());
        EXPECT_EQ(allRows(), before);
        EXPECT_TRUE(db->isStreamActive("S1"));
    }
}

TEST_F(StoreSave, StoredValuesSurviveALoadAndASaveUnchanged)
{
    LocalDatabase *db = startStore("INSERT INTO gateways(serial) VALUES ('GW1');"
                                   "INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) "
                                   "VALUES ('GW1', 'S1', 640, 480, 0.1, 180.3, 1);"
                                   "INSERT INTO stream_views(serialStream, name, profile, roll, tilt, pan, fov, active) "
                                   "VALUES ('S1', 'fe', 1, 0.1, -33.3, 0.7, 89.9, 1);");
    // The pipeline is seeded from the stored lens, the view from its stored row (as an import makes it).
    importTree({{"1", "GW1"}}, {{"2", "S1", "1", db->isStreamActive("S1")}});
    const std::shared_ptr<ViewInfo> info = db->viewsByStreamSerial("S1").value(0);
    ASSERT_NE(info, nullptr);
    addView("2", info->name, info->profile, info->roll, info->tilt, info->pan, info->fov, info->active);
    EXPECT_EQ(lens("2")->radius(), 0.1);

    ASSERT_TRUE(db->save());
    EXPECT_EQ(sqlite3("SELECT centerX, centerY, radius, fov FROM streams; "
                      "SELECT roll, tilt, pan, fov FROM stream_views;"),
              "640.0|480.0|0.1|180.3\n0.1|-33.3|0.7|89.9");
}

TEST_F(StoreSave, TwoGatewaysWithAStreamOfTheSameSerialKeepTheirOwnRows)
{
    LocalDatabase *db = startStore("INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) "
                                   "VALUES ('GW1', 'CAM', 100, 101, 102, 103, 1), ('GW2', 'CAM', 200, 201, 202, 203, 0);");
    EXPECT_EQ(db->storedStream("GW1", "CAM")->radius, 102.0);
    EXPECT_EQ(db->storedStream("GW2", "CAM")->radius, 202.0);
    EXPECT_EQ(db->storedStream("GW3", "CAM"), nullptr);

    // Each pipeline is seeded from its own gateway's row.
    importTree({{"1", "GW1"}, {"5", "GW2"}}, {{"2", "CAM", "1", true}, {"6", "CAM", "5", false}});
    EXPECT_EQ(std::make_tuple(lens("2")->centerX(), lens("2")->radius()), std::make_tuple(100, 102.0));
    EXPECT_EQ(std::make_tuple(lens("6")->centerX(), lens("6")->radius()), std::make_tuple(200, 202.0));

    ASSERT_TRUE(db->save());
    EXPECT_EQ(sqlite3("SELECT serialGateway, serial, radius, active FROM streams ORDER BY serialGateway;"),
              "GW1|CAM|102.0|1\nGW2|CAM|202.0|0");

    // The update touches only the row of the stream's own gateway.
    lens("6")->setRadius(250);
    EXPECT_TRUE(db->updateConsumer("6", "default"));
    EXPECT_EQ(sqlite3("SELECT serialGateway, radius FROM streams ORDER BY serialGateway;"), "GW1|102.0\nGW2|250.0");
}

TEST_F(StoreSave, UpdateWritesTheStreamAndTheViewInPlaceBothOrNeither)
{
    LocalDatabase *db = startStore();
    gw1Site();
    ASSERT_TRUE(db->save());
    const QString idsBefore = sqlite3("SELECT group_concat(id) FROM streams; SELECT group_concat(id) FROM stream_views;");

    // A stored view: both rows follow the live values, under their old ids.
    lens("2")->setCenterX(500);
    lens("2")->setRadius(333.25);
    std::shared_ptr<Consumer> fe = RepoConsumers::instance()->consumer("2", "fe");
    fe->fisheyeSpecs()->setRoll(-5.5);
    fe->fisheyeSpecs()->setFov(120);
    EXPECT_TRUE(db->updateConsumer("2", "fe"));
    EXPECT_EQ(db->updateNotice(), QString());
    EXPECT_EQ(sqlite3("SELECT centerX, radius FROM streams; SELECT roll, fov FROM stream_views WHERE name = 'fe';"),
              "500.0|333.25\n-5.5|120.0");
    EXPECT_EQ(sqlite3("SELECT group_concat(id) FROM streams; SELECT group_concat(id) FROM stream_views;"), idsBefore);
    // An import later in the run seeds the lens from the updated row.
    EXPECT_EQ(db->storedStream("GW1", "S1")->radius, 333.25);

    // A view never saved ("default", or one added since): the stream row only; no view row is made.
    addView("2", "new", Consumer::ProfileFisheye, 1, 2, 3, 4, true);
    lens("2")->setFov(190);
    const QString views = sqlite3("SELECT * FROM stream_views;");
    EXPECT_TRUE(db->updateConsumer("2", "default"));
    EXPECT_EQ(db->updateNotice(), QString()) << "the default view is never stored";
    EXPECT_TRUE(db->updateConsumer("2", "new"));
    EXPECT_EQ(sqlite3("SELECT fov FROM streams;"), "190.0");
    EXPECT_EQ(sqlite3("SELECT * FROM stream_views;"), views);
    // ... and the operator is told that only "Save settings" keeps the new view's values.
    EXPECT_TRUE(db->updateNotice().startsWith("The values of view new are not in the local store yet"))
        << qPrintable(db->updateNotice());
    EXPECT_TRUE(db->updateNotice().contains("\"Save settings\"")) << qPrintable(db->updateNotice());
    // A stream added since the save (no row either): told as well.
    sqlite3("DELETE FROM streams;");
    EXPECT_TRUE(db->updateConsumer("2", "fe"));
    EXPECT_TRUE(db->updateNotice().startsWith("The values of view fe are not in the local store yet"))
        << qPrintable(db->updateNotice());
    ASSERT_TRUE(db->save());
    EXPECT_TRUE(db->updateConsumer("2", "fe"));
    EXPECT_EQ(db->updateNotice(), QString());

    // A view row that cannot be written keeps the stream row too, and the operator is told.
    sqlite3("CREATE TRIGGER refuse BEFORE UPDATE ON stream_views BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
    lens("2")->setFov(150);
    fe->fisheyeSpecs()->setRoll(7);
    EXPECT_FALSE(db->updateConsumer("2", "fe"));
    EXPECT_TRUE(db->saveError().contains("refused by trigger")) << qPrintable(db->saveError());
    EXPECT_TRUE(db->saveError().contains("fe")) << qPrintable(db->saveError());
    EXPECT_EQ(sqlite3("SELECT fov FROM streams; SELECT roll FROM stream_views WHERE name = 'fe';"), "190.0\n-5.5");

    // A view that is not there writes nothing.
    MessageCapture capture;
    EXPECT_FALSE(db->updateConsumer("2", "nosuchview"));
    EXPECT_FALSE(db->saveError().isEmpty());
}
