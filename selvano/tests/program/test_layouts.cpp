// The layout pages as an operator meets them: the program's own main window from its resources,
// signed in to the fake event server program serving the live site, whose gateway (stream list,
// live ZeroMQ cameras) runs in this process on loopback; the layouts file is the sample one of
// tests/support, or a broken one. Driven by clicks and keys; screenshots for a reviewer go to the
// build folder's screenshots/.
#include "program/livesite.h"
#include "program/programservices.h"
#include "program/windowdriver.h"

#include "core/appstate.h"
#include "core/i18n.h"
#include "eslink/eventserver.h"
#include "messagecapture.h"
#include "namedpipe.h"
#include "objects/localdatabase.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/consumer.h"
#include "video/layoutsmanager.h"
#include "video/producer.h"
#include "video/producersmanager.h"
#include "video/repoconsumers.h"
#include "waituntil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace {

using fakes::waitUntil;
using windowdriver::clickShown;
using windowdriver::findVisual;
using windowdriver::saveScreenshot;
using windowdriver::typeInto;
using windowdriver::windowTitled;

constexpr int kWaitMs = 20000;

using windowdriver::itemsOfType;

// What the cell shows: "empty" ("Click to select view"), "detached", or the view it holds as
// "serial/view", followed by " recordings" while the stream's "default" view shows its recordings.
QString cellShows(QQuickItem *cell)
{
    if (findVisual(cell, QStringLiteral("cellEmpty"))->isVisible())
        return QStringLiteral("empty");
    if (findVisual(cell, QStringLiteral("cellDetached"))->isVisible())
        return QStringLiteral("detached");
    const QList<QQuickItem *> lives = itemsOfType(cell, "ElementLive");
    if (lives.size() != 1)
        return QStringLiteral("nothing");
    auto *obj = lives.first()->property("objectInstance").value<Object *>();
    auto *view = lives.first()->property("consumer").value<Consumer *>();
    if (!obj || !view)
        return QStringLiteral("nothing");
    const QString shown = obj->serial() + QLatin1Char('/') + view->name();
    return itemsOfType(cell, "ElementVideo").size() == 1 ? shown : shown + QStringLiteral(" recordings");
}

// Choices stored by an earlier run for "Side by side": a camera the site no longer has, then the
// second camera's "default" view. Written before the program's local store opens it.
void storeEarlierChoices()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("layoutstest"));
        db.setDatabaseName(dir + QStringLiteral("/objects.data"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE IF NOT EXISTS layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, "
                           "serialStream TEXT, viewName TEXT, numRows INTEGER, numCols INTEGER, rowspan INTEGER, "
                           "colspan INTEGER)"));
        ASSERT_TRUE(q.exec("INSERT INTO layouts(name, serialStream, viewName, numRows, numCols, rowspan, colspan) "
                           "VALUES ('Side by side', 'CAM-GONE', 'default', 1, 2, 1, 1), "
                           "('Side by side', 'CAM-02', 'default', 1, 2, 1, 1)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("layoutstest"));
}

class LayoutPages : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static bool once = [] {
            storeEarlierChoices();
            programservices::start();
            return true;
        }();
        (void)once;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The layouts file is read from the working directory.
        m_oldCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }

    void TearDown() override
    {
        m_engine.reset();
        m_capture.reset();
        QDir::setCurrent(m_oldCwd);
    }

    void writeLayouts(const QByteArray &text)
    {
        QFile f(m_dir.filePath(QStringLiteral("layouts.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(text), text.size());
    }

    void useSampleLayouts()
    {
        QFile sample(QStringLiteral(SAMPLE_LAYOUTS));
        ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
        writeLayouts(sample.readAll());
    }

    // The site with `cameras` cameras playing, the main window loaded and signed in.
    void startAndSignIn(int cameras)
    {
        ASSERT_TRUE(m_site->start(m_dir.path(), cameras));
        m_capture = std::make_unique<MessageCapture>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        QQuickWindow *login = nullptr;
        ASSERT_NO_FATAL_FAILURE(windowdriver::openProgram(*m_engine, m_main, login));
        ASSERT_NO_FATAL_FAILURE(
            windowdriver::signIn(login, m_main, m_site->esPort(), [this] { return m_capture->messages().join('\n'); }));
        // The tree arrives with the published cameras' ports.
        ASSERT_TRUE(livesite::waitForCameraPorts(cameras, kWaitMs));
    }

    void openLayoutsTab()
    {
        clickShown(findVisual(m_main->contentItem(), QStringLiteral("tabLayouts")));
        // The drawings, or the word that there are none.
        ASSERT_TRUE(waitUntil([&] {
            QQuickItem *none = findVisual(m_main->contentItem(), QStringLiteral("layoutsEmpty"));
            return (layoutsGrid() && layoutsGrid()->isVisible()) || (none && none->isVisible());
        }, kWaitMs));
    }

    QQuickItem *layoutsGrid() { return findVisual(m_main->contentItem(), QStringLiteral("layoutsGrid")); }

    // The names of the layouts the tab draws, in its order.
    QStringList drawnLayouts()
    {
        QStringList names;
        for (QQuickItem *item : layoutsGrid()->childItems())
            if (item->objectName().startsWith(QLatin1String("layoutEntry_")))
                names << item->objectName().mid(int(qstrlen("layoutEntry_")));
        return names;
    }

    // Clicks the drawing of a layout and waits for the page to show its cells.
    void showLayout(const QString &name, int cells)
    {
        QQuickItem *entry = findVisual(layoutsGrid(), QStringLiteral("layoutEntry_") + name);
        ASSERT_NE(entry, nullptr) << qPrintable(name);
        clickShown(findVisual(entry, QStringLiteral("layoutDrawing")));
        ASSERT_TRUE(waitUntil([&] { return page() && this->cells().size() == cells; }, kWaitMs))
            << qPrintable(name) << " " << (page() ? this->cells().size() : -1);
    }

    QQuickItem *page()
    {
        const QList<QQuickItem *> pages = itemsOfType(m_main->contentItem(), "PageLayoutView");
        return pages.isEmpty() ? nullptr : pages.first();
    }
    QList<QQuickItem *> cells() { return itemsOfType(page(), "ElementLayoutCell"); }

    // Opens the cell's chooser with a left click.
    QQuickWindow *openChooser(QQuickItem *cell)
    {
        clickShown(findVisual(cell, QStringLiteral("cellChooserArea")));
        QQuickWindow *chooser = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (chooser = windowTitled(QStringLiteral("Select stream"))) != nullptr; }, kWaitMs));
        if (chooser) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(chooser));
        }
        return chooser;
    }

    // Picks a stream row (view empty: its "default" view) or one of its view rows, then "Select".
    void choose(QQuickItem *cell, const QString &streamName, const QString &viewName = QString())
    {
        QQuickWindow *chooser = openChooser(cell);
        ASSERT_NE(chooser, nullptr);
        QQuickItem *stream = findVisual(chooser->contentItem(), QStringLiteral("selectStream_") + streamName);
        ASSERT_NE(stream, nullptr) << qPrintable(streamName);
        QQuickItem *row = viewName.isEmpty() ? findVisual(stream, QStringLiteral("selectStreamRow"))
                                             : findVisual(stream, QStringLiteral("selectView_") + viewName);
        ASSERT_NE(row, nullptr) << qPrintable(viewName);
        // The chooser's rows are delegates of its list.
        const windowdriver::Held<QQuickItem> heldRow(row);
        ASSERT_NO_FATAL_FAILURE(clickShown(row));
        const bool highlighted = waitUntil([&] { return heldRow && heldRow->property("highlighted").toBool(); }, kWaitMs);
        ASSERT_TRUE(heldRow.stillThere());
        ASSERT_TRUE(highlighted);
        clickShown(findVisual(chooser->contentItem(), QStringLiteral("selectAccept")));
        ASSERT_TRUE(waitUntil([&] { return !chooser->isVisible(); }, kWaitMs));
    }

    // Picks a stream's "default" view for the cell and turns the stream live (the picture's own
    // menu, reached by a right click through the cell) unless it is.
    void chooseLive(QQuickItem *cell, const QString &streamName, const QString &serial)
    {
        // The cells are delegates of the layout page: held across the waits.
        const windowdriver::Held<QQuickItem> held(cell);
        ASSERT_NO_FATAL_FAILURE(choose(cell, streamName));
        ASSERT_TRUE(held.stillThere());
        const bool shown = waitUntil([&] { return held && !itemsOfType(held.get(), "ElementLive").isEmpty(); }, kWaitMs);
        ASSERT_TRUE(held.stillThere());
        ASSERT_TRUE(shown);
        Object *stream = RepoObjects::instance()->getObjectBySerial(serial);
        ASSERT_NE(stream, nullptr);
        if (stream->objectMode() != Object::ModeLiveStreaming) {
            ASSERT_NO_FATAL_FAILURE(windowdriver::chooseFromMenu(itemsOfType(held.get(), "ElementLive").first(),
                                                                 QStringLiteral("Toggle recordings")));
        }
        const bool live = waitUntil([&] { return held && cellShows(held.get()) == serial + QStringLiteral("/default"); },
                                    kWaitMs);
        ASSERT_TRUE(held.stillThere());
        ASSERT_TRUE(live) << qPrintable(cellShows(held.get()));
    }

    // The cell's picture keeps changing: two grabs of its area a moment apart differ, twice.
    bool playing(QQuickItem *cell)
    {
        const QRect area = QRectF(cell->mapToScene(QPointF(0, 0)), QSizeF(cell->width(), cell->height()))
                               .toAlignedRect()
                               .adjusted(4, 4, -4, -4);
        int changes = 0;
        QImage before = windowdriver::grab(m_main).copy(area);
        waitUntil(
            [&] {
                const QImage now = windowdriver::grab(m_main).copy(area);
                if (now != before)
                    ++changes;
                before = now;
                return changes >= 2;
            },
            kWaitMs);
        return changes >= 2;
    }

    // "Save settings" from the Application menu; the operator is told the outcome.
    void saveSettings()
    {
        ASSERT_NO_FATAL_FAILURE(windowdriver::chooseFromMenuBar(m_main, QStringLiteral("menuApplication"),
                                                                QStringLiteral("menuItemSaveSettings")));
        QObject *message = windowdriver::messagePopup(m_main);
        EXPECT_EQ(windowdriver::waitForMessage(message), QStringLiteral("Settings saved."));
        ASSERT_NO_FATAL_FAILURE(windowdriver::closeMessage(message));
    }

    // The program ends and starts again over the same data directory: the window and the site's
    // services go, the pipelines stop, the local store is opened anew and the repositories start
    // empty, as in a new process; the event server comes back on a new port.
    void restart()
    {
        // The site goes first: the old window sees its session end (its login window comes back)
        // before it goes, so that nothing of the old session reaches the new window.
        QQuickWindow *oldLogin = m_main->findChild<QQuickWindow *>(QStringLiteral("winLogin"));
        ASSERT_NE(oldLogin, nullptr);
        m_site.reset();
        ASSERT_TRUE(waitUntil([&] { return oldLogin->isVisible() && !AppState::instance()->loggedIn(); }, kWaitMs));
        m_engine.reset();
        m_main = nullptr;
        ProducersManager::instance()->terminate();
        RepoConsumers::instance()->clear();
        RepoObjects::instance()->clear();
        LayoutsManager::instance()->clear();
        LocalDatabase::destroy();
        LocalDatabase::create();
        m_site = std::make_unique<livesite::LiveSite>();
    }

    // The choice the layouts model holds for a cell of a layout: "serial/view".
    static QString storedChoice(const QString &layout, int index)
    {
        int seen = 0;
        for (const auto &cell : LayoutsManager::instance()->cells()) {
            if (cell->name != layout)
                continue;
            if (seen++ == index)
                return cell->serial + QLatin1Char('/') + cell->viewName;
        }
        return QStringLiteral("no cell");
    }

    QTemporaryDir m_dir;
    QString m_oldCwd;
    std::unique_ptr<livesite::LiveSite> m_site = std::make_unique<livesite::LiveSite>();
    std::unique_ptr<MessageCapture> m_capture;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_main = nullptr;
};

}  // namespace

TEST_F(LayoutPages, CellsChosenThroughTheChooserOneViewInTwoCellsPlaysInBoth)
{
    ASSERT_NO_FATAL_FAILURE(useSampleLayouts());
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(3));
    // A second view of the first camera, as the tree's "Add view" makes it.
    ASSERT_TRUE(RepoConsumers::instance()->addNewView(QStringLiteral("11"), QStringLiteral("wide"), Consumer::ProfileNormal));

    ASSERT_NO_FATAL_FAILURE(openLayoutsTab());
    EXPECT_EQ(drawnLayouts(),
              QStringList({"Single", "Side by side", "Quad", "Main and two", "Nine", "Wide top"}));
    saveScreenshot(m_main, QStringLiteral("layouts-tab.png"));

    // Choices stored by an earlier run come back by position; a camera the site no longer has
    // leaves its cell to be chosen again.
    ASSERT_NO_FATAL_FAILURE(showLayout(QStringLiteral("Side by side"), 2));
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(1)).startsWith(QLatin1String("CAM-02/default")); }, kWaitMs))
        << qPrintable(cellShows(cells().at(1)));
    EXPECT_EQ(cellShows(cells().at(0)), QStringLiteral("empty"));

    // A layout, then another while the page shows the first: the page follows.
    ASSERT_NO_FATAL_FAILURE(showLayout(QStringLiteral("Main and two"), 3));
    for (QQuickItem *cell : cells())
        EXPECT_EQ(cellShows(cell), QStringLiteral("empty"));
    // The big cell spans two columns and both rows of the 2 x 3 grid.
    EXPECT_NEAR(cells().at(0)->width(), 2 * cells().at(1)->width(), 2.0);
    EXPECT_NEAR(cells().at(0)->height(), 2 * cells().at(1)->height(), 2.0);
    saveScreenshot(m_main, QStringLiteral("layouts-main-and-two-empty.png"));
    ASSERT_NO_FATAL_FAILURE(showLayout(QStringLiteral("Quad"), 4));

    // The chooser: the search keeps the streams whose names match, in any letter case, and hides
    // a gateway with none.
    {
        QQuickWindow *chooser = openChooser(cells().at(0));
        ASSERT_NE(chooser, nullptr);
        QQuickItem *search = findVisual(chooser->contentItem(), QStringLiteral("selectSearch"));
        QQuickItem *gateway = findVisual(chooser->contentItem(), QStringLiteral("selectGateway_Live gateway"));
        ASSERT_NE(gateway, nullptr);
        auto shownStreams = [&] {
            QStringList names;
            for (QQuickItem *item : itemsOfType(gateway, "QQuickColumn"))
                if (item->objectName().startsWith(QLatin1String("selectStream_")) && item->isVisible())
                    names << item->objectName().mid(int(qstrlen("selectStream_")));
            return names;
        };
        EXPECT_EQ(shownStreams().size(), 9);
        // "default" alone: no view rows under a stream.
        QQuickItem *camera2 = findVisual(gateway, QStringLiteral("selectStream_Camera 2"));
        ASSERT_NE(camera2, nullptr);
        EXPECT_FALSE(findVisual(camera2, QStringLiteral("selectView_default"))->isVisible());
        typeInto(search, QStringLiteral("CAMERA 3"));
        ASSERT_TRUE(waitUntil([&] { return shownStreams() == QStringList{"Camera 3"}; }, kWaitMs)) << qPrintable(shownStreams().join(','));
        EXPECT_TRUE(gateway->isVisible());
        typeInto(search, QStringLiteral("no such camera"));
        ASSERT_TRUE(waitUntil([&] { return !gateway->isVisible(); }, kWaitMs));
        saveScreenshot(chooser, QStringLiteral("layouts-chooser-no-match.png"));
        typeInto(search, QStringLiteral("camera 1"));
        ASSERT_TRUE(waitUntil([&] { return gateway->isVisible() && shownStreams() == QStringList{"Camera 1"}; }, kWaitMs));
        // Two views: both listed under the stream.
        QQuickItem *camera1 = findVisual(gateway, QStringLiteral("selectStream_Camera 1"));
        EXPECT_TRUE(findVisual(camera1, QStringLiteral("selectView_default"))->isVisible());
        EXPECT_TRUE(findVisual(camera1, QStringLiteral("selectView_wide"))->isVisible());
        clickShown(findVisual(camera1, QStringLiteral("selectView_wide")));
        ASSERT_TRUE(waitUntil([&] { return findVisual(camera1, QStringLiteral("selectView_wide"))->property("highlighted").toBool(); }, kWaitMs));
        EXPECT_FALSE(findVisual(camera1, QStringLiteral("selectView_default"))->property("highlighted").toBool());
        saveScreenshot(chooser, QStringLiteral("layouts-chooser-view.png"));
        clickShown(findVisual(chooser->contentItem(), QStringLiteral("selectAccept")));
        ASSERT_TRUE(waitUntil([&] { return !chooser->isVisible(); }, kWaitMs));
    }
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(0)) == QLatin1String("CAM-01/wide"); }, kWaitMs))
        << qPrintable(cellShows(cells().at(0)));

    // The same view in the second cell; the second camera's "default" view in the third, turned
    // live through the picture's own menu (a right click reaches it through the cell).
    ASSERT_NO_FATAL_FAILURE(choose(cells().at(1), QStringLiteral("Camera 1"), QStringLiteral("wide")));
    ASSERT_NO_FATAL_FAILURE(chooseLive(cells().at(2), QStringLiteral("Camera 2"), QStringLiteral("CAM-02")));
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(1)) == QLatin1String("CAM-01/wide"); }, kWaitMs));
    EXPECT_EQ(cellShows(cells().at(3)), QStringLiteral("empty"));

    // The choices are in the layouts model, for "Save settings" to store.
    EXPECT_EQ(storedChoice(QStringLiteral("Quad"), 0), QStringLiteral("CAM-01/wide"));
    EXPECT_EQ(storedChoice(QStringLiteral("Quad"), 1), QStringLiteral("CAM-01/wide"));
    EXPECT_EQ(storedChoice(QStringLiteral("Quad"), 2), QStringLiteral("CAM-02/default"));
    EXPECT_EQ(storedChoice(QStringLiteral("Quad"), 3), QStringLiteral("/"));

    // Both cells of the one view play.
    Consumer *wide = RepoConsumers::instance()->consumerByObjAndName(QStringLiteral("11"), QStringLiteral("wide"));
    ASSERT_NE(wide, nullptr);
    ASSERT_TRUE(waitUntil([&] { return wide->isRunning(); }, kWaitMs));
    EXPECT_TRUE(playing(cells().at(0)));
    EXPECT_TRUE(playing(cells().at(1)));
    EXPECT_TRUE(playing(cells().at(2)));
    saveScreenshot(m_main, QStringLiteral("layouts-quad-playing.png"));

    // The second cell takes another view: the first keeps playing the one they shared.
    ASSERT_NO_FATAL_FAILURE(choose(cells().at(1), QStringLiteral("Camera 3")));
    // A "default" view follows its stream's mode, recordings until turned live.
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(1)) == QLatin1String("CAM-03/default recordings"); }, kWaitMs))
        << qPrintable(cellShows(cells().at(1)));
    EXPECT_EQ(storedChoice(QStringLiteral("Quad"), 1), QStringLiteral("CAM-03/default"));
    EXPECT_TRUE(wide->isRunning());
    EXPECT_EQ(cellShows(cells().at(0)), QStringLiteral("CAM-01/wide"));
    EXPECT_TRUE(playing(cells().at(0)));
    saveScreenshot(m_main, QStringLiteral("layouts-one-cell-left.png"));

    // Detached from the first cell's menu: the cell says so and the view plays in its window;
    // closing the window brings it back into the cell, still playing.
    ASSERT_NO_FATAL_FAILURE(
        windowdriver::chooseFromMenu(itemsOfType(cells().at(0), "ElementLive").first(), QStringLiteral("Detach")));
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(0)) == QLatin1String("detached"); }, kWaitMs));
    QQuickWindow *window = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (window = windowTitled(QStringLiteral("Detached: Camera 1 (wide)"))) != nullptr; }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return itemsOfType(window->contentItem(), "ElementVideo").size() == 1; }, kWaitMs));
    saveScreenshot(m_main, QStringLiteral("layouts-cell-detached.png"));
    window->close();
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(0)) == QLatin1String("CAM-01/wide"); }, kWaitMs));
    EXPECT_FALSE(wide->isDetached());
    EXPECT_TRUE(playing(cells().at(0)));

    // To the multiple view and back: the cells show the choices again.
    clickShown(findVisual(page(), QStringLiteral("multipleViewButton")));
    ASSERT_TRUE(waitUntil([&] { return page() == nullptr; }, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(showLayout(QStringLiteral("Quad"), 4));
    ASSERT_TRUE(waitUntil([&] {
        return cellShows(cells().at(0)) == QLatin1String("CAM-01/wide")
            && cellShows(cells().at(1)) == QLatin1String("CAM-03/default recordings")
            && cellShows(cells().at(2)) == QLatin1String("CAM-02/default")
            && cellShows(cells().at(3)) == QLatin1String("empty");
    }, kWaitMs)) << qPrintable(cellShows(cells().at(0)) + ' ' + cellShows(cells().at(1)) + ' ' + cellShows(cells().at(2))
                               + ' ' + cellShows(cells().at(3)));
    saveScreenshot(m_main, QStringLiteral("layouts-quad-again.png"));
}

TEST_F(LayoutPages, ChoicesSurviveSaveSettingsAndARestart)
{
    ASSERT_NO_FATAL_FAILURE(useSampleLayouts());
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(2));
    ASSERT_TRUE(RepoConsumers::instance()->addNewView(QStringLiteral("11"), QStringLiteral("wide"), Consumer::ProfileNormal));
    ASSERT_NO_FATAL_FAILURE(openLayoutsTab());
    ASSERT_NO_FATAL_FAILURE(showLayout(QStringLiteral("Quad"), 4));
    ASSERT_NO_FATAL_FAILURE(choose(cells().at(0), QStringLiteral("Camera 1"), QStringLiteral("wide")));
    ASSERT_NO_FATAL_FAILURE(choose(cells().at(3), QStringLiteral("Camera 2")));
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(0)) == QLatin1String("CAM-01/wide"); }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(3)).startsWith(QLatin1String("CAM-02/default")); }, kWaitMs));
    EXPECT_TRUE(playing(cells().at(0)));
    saveScreenshot(m_main, QStringLiteral("layouts-restart-before.png"));
    ASSERT_NO_FATAL_FAILURE(saveSettings());

    // One row per cell of every layout in the file's order; the Quad's four as chosen.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-batch"), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/objects.data",
                  QStringLiteral("SELECT ifnull(serialStream, '') || '/' || ifnull(viewName, '') FROM layouts "
                                 "WHERE name = 'Quad' ORDER BY id")});
    ASSERT_TRUE(sqlite.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed().split('\n'),
              QStringList({"CAM-01/wide", "/", "/", "CAM-02/default"}));

    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(2));
    ASSERT_NO_FATAL_FAILURE(openLayoutsTab());
    ASSERT_NO_FATAL_FAILURE(showLayout(QStringLiteral("Quad"), 4));
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(0)) == QLatin1String("CAM-01/wide"); }, kWaitMs))
        << qPrintable(cellShows(cells().at(0)));
    ASSERT_TRUE(waitUntil([&] { return cellShows(cells().at(3)).startsWith(QLatin1String("CAM-02/default")); }, kWaitMs))
        << qPrintable(cellShows(cells().at(3)));
    EXPECT_EQ(cellShows(cells().at(1)), QStringLiteral("empty"));
    EXPECT_EQ(cellShows(cells().at(2)), QStringLiteral("empty"));
    EXPECT_TRUE(playing(cells().at(0)));
    saveScreenshot(m_main, QStringLiteral("layouts-restart-after.png"));
}

// Broken blocks are left out whole, up to the next layout name, and the Layouts tab says which and
// why; the layouts around them are offered as usual. A row span beyond the grid (it crashed the
// layout pages at every sign-in) is one of them.
TEST_F(LayoutPages, AMalformedFileKeepsItsValidLayoutsAndTheTabTellsWhatWasLeftOut)
{
    ASSERT_NO_FATAL_FAILURE(writeLayouts("Pair\n1 2\n1 1\n1 1\n"
                                         "Two spaces\n2  2\n1 1\n"
                                         "Zero span\n1 2\n0 1\n1 1\n1 1\n"
                                         "Bad size\n2 x\n1 1\n1 1\n1 1\n1 1\n"
                                         "Huge rowspan\n1 1\n1 2000000000\n"
                                         "Overshoot\n2 2\n1 1\n2 2\n"
                                         "Last\n1 1\n1 1\n"
                                         "Pair\n1 1\n1 1\n"));
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(1));
    ASSERT_NO_FATAL_FAILURE(openLayoutsTab());
    ASSERT_TRUE(waitUntil([&] { return drawnLayouts().size() == 3; }, kWaitMs)) << qPrintable(drawnLayouts().join(','));
    EXPECT_EQ(drawnLayouts(), QStringList({"Pair", "Overshoot", "Last"}));
    for (const char *told :
         {"list.size() == 2", "partAt(list, 1) > 0", "partAt(list, 0) > 0", "totalCels <= numRows * numCols"})
        EXPECT_FALSE(m_capture->matching(QStringLiteral("ASSERTION FAILED:")).filter(QLatin1String(told)).isEmpty()) << told;

    // Each problem in a paragraph of its own, above the drawings.
    QStringList told;
    qreal problemsEnd = 0;
    for (QQuickItem *label : itemsOfType(m_main->contentItem(), "MLabel")) {
        if (label->objectName() == QLatin1String("layoutsProblem") && label->isVisible()) {
            told << label->property("text").toString();
            problemsEnd = std::max(problemsEnd, label->mapToScene(QPointF(0, label->height())).y());
        }
    }
    ASSERT_EQ(told.size(), 5) << qPrintable(told.join('\n'));
    const QString leftOut[] = {
        "Layout \"Two spaces\" (line 5) was left out: its size line \"2  2\" (line 6)",
        "Layout \"Zero span\" (line 8) was left out: the cell line \"0 1\" (line 10)",
        "Layout \"Bad size\" (line 13) was left out: its size line \"2 x\" (line 14)",
        "Layout \"Huge rowspan\" (line 19) was left out: the cell at line 21 spans",
        "Layout \"Pair\" (line 29) was left out: a layout of that name comes earlier in the file.",
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(told.at(i).contains(leftOut[i])) << qPrintable(told.at(i));
    // Once the column has placed them.
    EXPECT_TRUE(waitUntil([&] { return layoutsGrid()->mapToScene(QPointF(0, 0)).y() >= problemsEnd; }, kWaitMs))
        << layoutsGrid()->mapToScene(QPointF(0, 0)).y() << " " << problemsEnd;
    saveScreenshot(m_main, QStringLiteral("layouts-malformed-file.png"));
    // The first "Pair", of two cells, is the one drawn.
    ASSERT_NO_FATAL_FAILURE(showLayout(QStringLiteral("Pair"), 2));
    ASSERT_NO_FATAL_FAILURE(choose(cells().at(1), QStringLiteral("Camera 1")));
    EXPECT_EQ(storedChoice(QStringLiteral("Pair"), 1), QStringLiteral("CAM-01/default"));
}

// The till's lines over a layout cell: of 25 lines the picture keeps the last 20, and however
// small the cell, the newest lines are the ones shown (older ones give way). At the program's
// first size and maximised.
TEST_F(LayoutPages, TheNewestSalesLinesShowInACell)
{
    ASSERT_NO_FATAL_FAILURE(useSampleLayouts());
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(2));
    ASSERT_NO_FATAL_FAILURE(openLayoutsTab());
    ASSERT_NO_FATAL_FAILURE(showLayout(QStringLiteral("Quad"), 4));
    ASSERT_NO_FATAL_FAILURE(chooseLive(cells().at(0), QStringLiteral("Camera 1"), QStringLiteral("CAM-01")));
    QQuickItem *video = itemsOfType(cells().at(0), "ElementVideo").first();
    auto *lines = video->findChild<QQuickItem *>(QStringLiteral("posLines"));
    ASSERT_NE(lines, nullptr);
    const auto lineAt = [&](int i) {
        QQuickItem *line = nullptr;
        QMetaObject::invokeMethod(lines, "itemAt", Q_RETURN_ARG(QQuickItem *, line), Q_ARG(int, i));
        return line;
    };
    const auto shownTexts = [&] {
        QStringList texts;
        for (int i = 0; i < lines->property("count").toInt(); ++i)
            texts << (lineAt(i) ? lineAt(i)->property("text").toString() : QString());
        return texts;
    };

    // A line published before the cell's subscription has reached the feed is dropped by it.
    ASSERT_TRUE(waitUntil([&] { return m_site->gateway().posFeed().subscriptionCount("pos.CAM-01") > 0; }, kWaitMs));
    // One at a time, each in a turn of its own, as a till prints them; the first line's going
    // (2 s after it came) is put off so that all 25 are there together.
    for (int i = 1; i <= 25; ++i) {
        const QString text = QStringLiteral("%1x ITEM %2").arg(i).arg(i * 3, 3, 10, QLatin1Char('0'));
        m_site->gateway().posFeed().publishLine(QStringLiteral("CAM-01"), text);
        ASSERT_TRUE(waitUntil([&] { return shownTexts().value(shownTexts().size() - 1) == text; }, kWaitMs)) << i;
        if (i == 1) {
            QObject *timer = video->findChild<QObject *>(QStringLiteral("posTimer"));
            ASSERT_NE(timer, nullptr);
            timer->setProperty("interval", 600000);
        }
    }
    const QStringList texts = shownTexts();
    ASSERT_EQ(texts.size(), 20) << qPrintable(texts.join('\n'));
    EXPECT_TRUE(texts.first().startsWith(QLatin1String("6x "))) << qPrintable(texts.first());
    EXPECT_TRUE(texts.last().startsWith(QLatin1String("25x "))) << qPrintable(texts.last());

    const struct {
        QSize size;
        const char *screenshot;
    } sizes[] = {{{800, 600}, "newest-sales-line-800x600.png"}, {{1600, 900}, "newest-sales-line-1600x900.png"}};
    for (const auto &at : sizes) {
        SCOPED_TRACE(at.screenshot);
        m_main->resize(at.size);
        ASSERT_TRUE(waitUntil([&] { return m_main->size() == at.size; }, kWaitMs));
        // The lines are read where the window draws them at its new size.
        windowdriver::settle(m_main);
        // The lines shown are the newest ones, down to the last, all inside the picture.
        int shown = 0;
        for (int i = 0; i < 20; ++i) {
            QQuickItem *line = lineAt(i);
            ASSERT_NE(line, nullptr);
            if (!line->isVisible()) {
                EXPECT_EQ(shown, 0) << "line " << i << " hidden below a shown one";
                continue;
            }
            ++shown;
            const QPointF bottom = line->mapToItem(video, QPointF(0, line->height()));
            EXPECT_LE(bottom.y(), video->height()) << "line " << i;
        }
        EXPECT_TRUE(lineAt(19)->isVisible());
        EXPECT_GE(shown, 1);
        std::cout << at.screenshot << ": cell " << video->width() << " x " << video->height() << ", " << shown
                  << " lines shown" << std::endl;
        saveScreenshot(m_main, QString::fromLatin1(at.screenshot));
    }
}

TEST_F(LayoutPages, AMissingFileSaysSoOnceAndTheTabSaysThereAreNone)
{
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(1));
    ASSERT_NO_FATAL_FAILURE(openLayoutsTab());
    QQuickItem *none = findVisual(m_main->contentItem(), QStringLiteral("layoutsEmpty"));
    ASSERT_NE(none, nullptr);
    ASSERT_TRUE(waitUntil([&] { return none->isVisible(); }, kWaitMs));
    EXPECT_EQ(none->property("text").toString(),
              QStringLiteral("No layouts: the layouts file %1 cannot be read.").arg(m_dir.filePath(QStringLiteral("layouts.txt"))));
    EXPECT_TRUE(drawnLayouts().isEmpty());
    EXPECT_EQ(m_capture->matching(QStringLiteral("cannot be read")).size(), 1)
        << qPrintable(m_capture->messages().join('\n'));
    saveScreenshot(m_main, QStringLiteral("layouts-missing-file.png"));
}

// A named pipe in place of the layouts file: the sign-in goes on (the load would wait in open()
// for a writer, the GUI thread with it), and the tab says why there are no layouts.
TEST_F(LayoutPages, ANamedPipeForTheFileIsRefusedAndTheTabSaysSo)
{
    const QString path = m_dir.filePath(QStringLiteral("layouts.txt"));
    NamedPipe pipe(path, NamedPipe::Reader, 15000);
    ASSERT_TRUE(pipe.made());
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(1));
    ASSERT_NO_FATAL_FAILURE(openLayoutsTab());
    QStringList told;
    ASSERT_TRUE(waitUntil(
        [&] {
            told.clear();
            for (QQuickItem *label : itemsOfType(m_main->contentItem(), "MLabel"))
                if (label->objectName() == QLatin1String("layoutsProblem") && label->isVisible())
                    told << label->property("text").toString();
            return !told.isEmpty();
        },
        kWaitMs));
    EXPECT_FALSE(pipe.released()) << "the sign-in waited on the pipe";
    EXPECT_EQ(told, QStringList(QStringLiteral("\u2022 The layouts file %1 is not a regular file: no layout was read "
                                               "from it.")
                                    .arg(path)));
    QQuickItem *none = findVisual(m_main->contentItem(), QStringLiteral("layoutsEmpty"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(none->property("text").toString(), QStringLiteral("No layouts"));
    EXPECT_TRUE(drawnLayouts().isEmpty());
    saveScreenshot(m_main, QStringLiteral("layouts-named-pipe.png"));
}

namespace {

// The chooser's invitation stays inside each of nine cells at both of an operator's sizes, in the
// longer Portuguese too: wrapped, never over the neighbouring cells or off the window.
TEST_F(LayoutPages, NineCellsKeepTheirTextInsideInPortuguese)
{
    ASSERT_NO_FATAL_FAILURE(useSampleLayouts());
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(1));
    ASSERT_NO_FATAL_FAILURE(openLayoutsTab());
    ASSERT_NO_FATAL_FAILURE(showLayout(QStringLiteral("Nine"), 9));
    I18n::instance()->changeLocale(QStringLiteral("pt_BR"));
    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        SCOPED_TRACE(size.width);
        const qreal cellWidthBefore = cells().first()->width();
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        // The page lays its cells out anew and draws them.
        ASSERT_TRUE(waitUntil([&] { return cells().first()->width() != cellWidthBefore; }, kWaitMs));
        windowdriver::settle(m_main);
        int empty = 0;
        for (QQuickItem *cell : cells()) {
            QQuickItem *label = findVisual(cell, QStringLiteral("cellEmpty"));
            ASSERT_NE(label, nullptr);
            if (!label->isVisible())
                continue;
            ++empty;
            EXPECT_EQ(label->property("text").toString(), QString::fromUtf8("Clique para escolher a visualização"));
            // The text as drawn: its box inside the cell, and the lines inside the box.
            const QRectF box(label->mapToItem(cell, QPointF(0, 0)), QSizeF(label->width(), label->height()));
            EXPECT_TRUE(QRectF(0, 0, cell->width(), cell->height()).contains(box))
                << "cell " << cell->width() << "x" << cell->height() << ", text at " << box.x() << "," << box.y() << " "
                << box.width() << "x" << box.height();
            EXPECT_LE(label->property("contentWidth").toReal(), label->width());
            EXPECT_LE(label->property("contentHeight").toReal(), label->height());
            const QRectF onScreen(label->mapToScene(QPointF(0, 0)), QSizeF(label->width(), label->height()));
            EXPECT_LE(onScreen.right(), m_main->width());
        }
        EXPECT_GE(empty, 6);
        saveScreenshot(m_main, windowdriver::sizedName(QStringLiteral("layouts-nine-pt"), size));
    }
    I18n::instance()->changeLocale(QStringLiteral("en_US"));
}

}  // namespace
