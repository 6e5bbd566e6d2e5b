// The operator's choices survive a restart: the program's own main window, signed in to the fake
// event server serving the live site (whose gateway and cameras run in this test process on
// loopback), is run twice in two fresh processes sharing one data directory. The first run ticks
// cameras in the tree panel, adds a view through the "Add view" window, chooses "Save settings"
// from the menu and quits; the second signs in and finds the same cameras watched and the same
// views. Screenshots of both runs go to the build folder's screenshots/.
//
// Each run is this test program again, started with RESTART_RUN set to the run's number; more
// choices (layout cells, lens values) are added by giving firstRun() another step and secondRun()
// the matching check.
#include "program/livesite.h"
#include "program/programservices.h"
#include "program/windowdriver.h"

#include "messagecapture.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/consumer.h"
#include "video/cameraspecs.h"
#include "video/fisheyespecs.h"
#include "video/producer.h"
#include "video/repoconsumers.h"
#include "waituntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using fakes::waitUntil;
using windowdriver::clickShown;
using windowdriver::findVisual;
using windowdriver::saveScreenshot;
using windowdriver::typeInto;
using windowdriver::windowTitled;

constexpr int kWaitMs = 20000;

// The cameras ticked in the first run: "Camera 2" and "Camera 3" (ids 12 and 13), not "Camera 1".
const QStringList kTicked = {QStringLiteral("Camera 2"), QStringLiteral("Camera 3")};

using windowdriver::itemsOfType;

// One run of the program in this process: the services as main makes them, the main window from
// the resources, signed in to the event server on `esPort`.
class ProgramRun
{
public:
    void start(int esPort)
    {
        programservices::start();

        m_capture = std::make_unique<MessageCapture>();
        m_engine = new QQmlApplicationEngine;  // lives until the process ends, as the program's does
        QQuickWindow *login = nullptr;
        ASSERT_NO_FATAL_FAILURE(windowdriver::openProgram(*m_engine, m_main, login));
        ASSERT_NO_FATAL_FAILURE(
            windowdriver::signIn(login, m_main, esPort, [this] { return m_capture->messages().join('\n'); }));
        ASSERT_TRUE(waitUntil([&] { return treeBox(kTicked.last()) != nullptr; }, kWaitMs));
    }

    QQuickItem *treeRow(const QString &name) { return windowdriver::treeRow(m_main, name); }
    QQuickItem *treeBox(const QString &name) { return windowdriver::treeBox(m_main, name); }
    static bool shownChecked(QQuickItem *box) { return windowdriver::shownChecked(box); }
    QQuickItem *menuEntry(const QString &name) { return windowdriver::menuEntry(m_main, name); }

    // The grid's cell of a view.
    QQuickItem *cell(const QString &viewName)
    {
        for (QQuickItem *live : itemsOfType(m_main->contentItem(), "ElementLive")) {
            auto *view = live->property("consumer").value<Consumer *>();
            if (view && view->name() == viewName)
                return live;
        }
        return nullptr;
    }

    // Opens a menu of the menu bar with a click and chooses one of its items.
    void chooseFromMenuBar(const char *menuName, const QString &itemName)
    {
        windowdriver::chooseFromMenuBar(m_main, QLatin1String(menuName), itemName);
    }

    // The main window's message: its text once open.
    QString waitForMessage() { return windowdriver::waitForMessage(windowdriver::messagePopup(m_main)); }
    void closeMessage() { windowdriver::closeMessage(windowdriver::messagePopup(m_main)); }

    // The cells of the multiple view, once it shows `count` of them.
    bool gridShows(int count)
    {
        return waitUntil([&] { return itemsOfType(m_main->contentItem(), "ElementLive").size() == count; }, kWaitMs);
    }

    // Every live picture shows frames (no status text over it).
    bool picturesPlay()
    {
        return waitUntil([&] {
            const QList<QQuickItem *> videos = itemsOfType(m_main->contentItem(), "ElementVideo");
            for (QQuickItem *video : videos) {
                auto *status = video->findChild<QQuickItem *>(QStringLiteral("status"));
                if (status && status->isVisible())
                    return false;
            }
            return !videos.isEmpty();
        }, kWaitMs);
    }

    QQuickWindow *main() const { return m_main; }

private:
    std::unique_ptr<MessageCapture> m_capture;
    QQmlApplicationEngine *m_engine = nullptr;
    QQuickWindow *m_main = nullptr;
};

// The first run: choices made through the windows, saved from the menu, then Quit.
void firstRun(ProgramRun &run)
{
    // Cameras watched: ticked in the tree panel.
    for (const QString &name : kTicked) {
        QQuickItem *box = run.treeBox(name);
        ASSERT_NE(box, nullptr) << qPrintable(name);
        ASSERT_FALSE(ProgramRun::shownChecked(box)) << qPrintable(name);
        clickShown(box);
        ASSERT_TRUE(waitUntil([&] { return ProgramRun::shownChecked(run.treeBox(name)); }, kWaitMs)) << qPrintable(name);
    }

    // A fisheye view "wide" of "Camera 2", added through the tree's "Add view" window and watched.
    clickShown(run.treeBox(QStringLiteral("Camera 2")), Qt::RightButton);
    QQuickItem *addEntry = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (addEntry = run.menuEntry(QStringLiteral("treeAddView"))) != nullptr; }, kWaitMs));
    clickShown(addEntry);
    QQuickWindow *addView = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (addView = windowTitled(QStringLiteral("Add view"))) != nullptr; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(addView));
    typeInto(findVisual(addView->contentItem(), QStringLiteral("nameField")), QStringLiteral("wide"));
    QQuickItem *typeBox = findVisual(addView->contentItem(), QStringLiteral("typeBox"));
    ASSERT_NO_FATAL_FAILURE(windowdriver::chooseInCombo(typeBox, QStringLiteral("Fisheye")));
    ASSERT_TRUE(waitUntil([&] { return typeBox->property("currentIndex").toInt() == 1; }, kWaitMs));
    clickShown(findVisual(addView->contentItem(), QStringLiteral("okButton")));
    ASSERT_TRUE(waitUntil([&] { return !addView->isVisible(); }, kWaitMs));
    QQuickItem *wideBox = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        wideBox = findVisual(run.treeRow(QStringLiteral("Camera 2")), QStringLiteral("treeView_wide"));
        return wideBox && wideBox->isVisible();
    }, kWaitMs));
    clickShown(wideBox);
    ASSERT_TRUE(waitUntil([&] { return ProgramRun::shownChecked(wideBox); }, kWaitMs));

    // Two cameras' "default" views and the new one.
    ASSERT_TRUE(run.gridShows(3));
    EXPECT_TRUE(run.picturesPlay());
    saveScreenshot(run.main(), QStringLiteral("restart-before.png"));

    ASSERT_NO_FATAL_FAILURE(run.chooseFromMenuBar("menuApplication", QStringLiteral("menuItemSaveSettings")));
    EXPECT_EQ(run.waitForMessage(), QStringLiteral("Settings saved."));
    ASSERT_NO_FATAL_FAILURE(run.closeMessage());

    // The view "wide" tuned in the defisheye window, opened from its cell's menu: a lens radius of
    // a quarter of the picture's width and the zoom widened by the wheel, stored when it closes.
    clickShown(run.cell(QStringLiteral("wide")), Qt::RightButton);
    QQuickItem *defisheye = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (defisheye = run.menuEntry(QStringLiteral("Defisheye"))) != nullptr; }, kWaitMs));
    ASSERT_TRUE(defisheye->isEnabled());
    clickShown(defisheye);
    QQuickWindow *dewrap = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dewrap = windowTitled(QStringLiteral("Defisheye: Camera 2 (wide)"))) != nullptr; },
                          kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dewrap));
    QQuickItem *radius = findVisual(dewrap->contentItem(), QStringLiteral("radiusSlider"));
    ASSERT_NE(radius, nullptr);
    ASSERT_TRUE(waitUntil([&] { return radius->isEnabled(); }, kWaitMs));
    // Clicked where the window draws it once laid out at its shown size.
    windowdriver::settle(dewrap);
    const QPointF onTrack(radius->property("leftPadding").toDouble() + radius->property("availableWidth").toDouble() / 4,
                          radius->height() / 2);
    QTest::mouseClick(dewrap, Qt::LeftButton, Qt::NoModifier, radius->mapToScene(onTrack).toPoint());
    Producer *producer = RepoConsumers::instance()->consumer(QStringLiteral("12"), QStringLiteral("wide"))->producer();
    ASSERT_NE(producer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return radius->property("pressed").toBool() == false; }, kWaitMs));
    const double lensRadius = producer->cameraSpecs()->radius();
    EXPECT_DOUBLE_EQ(lensRadius, radius->property("value").toDouble() / 100 * producer->cameraSpecs()->width());
    QQuickItem *steering = findVisual(dewrap->contentItem(), QStringLiteral("dewrapSteering"));
    const QPoint centre = steering->mapToScene(QPointF(steering->width() / 2, steering->height() / 2)).toPoint();
    QWheelEvent wheel(QPointF(centre), dewrap->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(dewrap, &wheel);
    const std::shared_ptr<Consumer> wide = RepoConsumers::instance()->consumer(QStringLiteral("12"), QStringLiteral("wide"));
    EXPECT_DOUBLE_EQ(wide->fisheyeSpecs()->fov(), 50.0);
    saveScreenshot(dewrap, QStringLiteral("restart-defisheye.png"));
    dewrap->close();
    ASSERT_TRUE(waitUntil([&] { return !dewrap->isVisible(); }, kWaitMs));
    // For the second run to compare with (both runs share the working directory).
    QFile note(QStringLiteral("lens-radius.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(QByteArray::number(lensRadius, 'g', 17));

    // Quit ends the program as it is, saving nothing more.
    QQmlApplicationEngine *engine = qobject_cast<QQmlApplicationEngine *>(qmlEngine(run.main()));
    ASSERT_NE(engine, nullptr);
    QSignalSpy quit(engine, &QQmlApplicationEngine::quit);
    ASSERT_NO_FATAL_FAILURE(run.chooseFromMenuBar("menuApplication", QStringLiteral("menuItemQuit")));
    ASSERT_TRUE(waitUntil([&] { return quit.count() == 1; }, kWaitMs));
}

// The second run, in a new process: what the first one saved is back after the sign-in.
void secondRun(ProgramRun &run)
{
    for (const QString &name : {QStringLiteral("Camera 1"), QStringLiteral("Camera 2"), QStringLiteral("Camera 3")}) {
        const bool ticked = kTicked.contains(name);
        EXPECT_TRUE(waitUntil([&] { return ProgramRun::shownChecked(run.treeBox(name)) == ticked; }, kWaitMs))
            << qPrintable(name);
    }
    EXPECT_TRUE(RepoObjects::instance()->object(QStringLiteral("12"))->isActive());
    EXPECT_TRUE(RepoObjects::instance()->object(QStringLiteral("13"))->isActive());
    EXPECT_FALSE(RepoObjects::instance()->object(QStringLiteral("11"))->isActive());

    const std::shared_ptr<Consumer> wide = RepoConsumers::instance()->consumer(QStringLiteral("12"), QStringLiteral("wide"));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->profile(), int(Consumer::ProfileFisheye));
    EXPECT_TRUE(wide->isActive());
    // The defisheye window's values, stored when it closed.
    EXPECT_DOUBLE_EQ(wide->fisheyeSpecs()->fov(), 50.0);
    ASSERT_NE(wide->producer(), nullptr);
    QFile note(QStringLiteral("lens-radius.txt"));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const double lensRadius = note.readAll().toDouble();
    EXPECT_GT(lensRadius, 0.0);
    EXPECT_DOUBLE_EQ(wide->producer()->cameraSpecs()->radius(), lensRadius);
    QQuickItem *wideBox = findVisual(run.treeRow(QStringLiteral("Camera 2")), QStringLiteral("treeView_wide"));
    EXPECT_TRUE(ProgramRun::shownChecked(wideBox));

    EXPECT_TRUE(run.gridShows(3));
    EXPECT_TRUE(run.picturesPlay());
    saveScreenshot(run.main(), QStringLiteral("restart-after.png"));

    // A save that fails is said in words and leaves the stored choices as they were.
    const QString store = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/objects.data";
    auto sqlite3 = [&store](const QString &sql) {
        QProcess p;
        p.start("sqlite3", {"-batch", store, sql});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    const QString stored = sqlite3("SELECT serial, active FROM streams ORDER BY id; SELECT name FROM stream_views;");
    EXPECT_TRUE(stored.contains("CAM-02|1")) << qPrintable(stored);
    sqlite3("CREATE TRIGGER refuse BEFORE INSERT ON stream_views BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
    RepoObjects::instance()->object(QStringLiteral("13"))->setIsActive(false);
    ASSERT_NO_FATAL_FAILURE(run.chooseFromMenuBar("menuApplication", QStringLiteral("menuItemSaveSettings")));
    const QString told = run.waitForMessage();
    EXPECT_TRUE(told.startsWith("The settings were not saved: ") && told.contains("refused by trigger")
                && told.endsWith("The settings saved before are kept."))
        << qPrintable(told);
    saveScreenshot(run.main(), QStringLiteral("restart-save-failed.png"));
    ASSERT_NO_FATAL_FAILURE(run.closeMessage());
    EXPECT_EQ(sqlite3("SELECT serial, active FROM streams ORDER BY id; SELECT name FROM stream_views;"), stored);
}

} // namespace

// One run of the program; started by the test below, skipped when run on its own.
TEST(RestartRun, OneRunOfTheProgram)
{
    const int which = qEnvironmentVariableIntValue("RESTART_RUN");
    if (which == 0)
        GTEST_SKIP() << "one run of Restart.ChoicesSavedFromTheMenuComeBackInTheNextRun";
    // Both runs share one data directory (the test main gives each process a fresh one).
    qputenv("XDG_DATA_HOME", qgetenv("RESTART_DATA_HOME"));
    qputenv("XDG_CONFIG_HOME", qgetenv("RESTART_CONFIG_HOME"));
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(qEnvironmentVariableIntValue("RESTART_ES_PORT")));
    if (which == 1)
        firstRun(run);
    else
        secondRun(run);
}

TEST(Restart, ChoicesSavedFromTheMenuComeBackInTheNextRun)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server (the test script runs ctest under xvfb-run)";
    if (qEnvironmentVariableIntValue("RESTART_RUN") != 0)
        GTEST_SKIP() << "a run of the program does not start runs itself";
    gst_init(nullptr, nullptr);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const char *sub : {"data", "config", "work"})
        ASSERT_TRUE(QDir(home.path()).mkpath(QLatin1String(sub)));
    livesite::LiveSite site;
    ASSERT_TRUE(site.start(home.path(), 3));
    // The layouts file is read from the working directory.
    ASSERT_TRUE(QFile::copy(QStringLiteral(SAMPLE_LAYOUTS), home.filePath("work/layouts.txt")));

    for (int which = 1; which <= 2; ++which) {
        SCOPED_TRACE(which == 1 ? "first run" : "second run");
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RESTART_RUN", QString::number(which));
        env.insert("RESTART_ES_PORT", QString::number(site.esPort()));
        env.insert("RESTART_DATA_HOME", home.filePath("data"));
        env.insert("RESTART_CONFIG_HOME", home.filePath("config"));
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(home.filePath("work"));
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RestartRun.OneRunOfTheProgram"});
        ASSERT_TRUE(run.waitForStarted(10000));
        // The gateway's streams and feeds are served from this process's event loop.
        QByteArray output;
        ASSERT_TRUE(waitUntil([&] {
            output += run.readAll();
            return run.state() == QProcess::NotRunning;
        }, 120000)) << output.constData();
        output += run.readAll();
        EXPECT_EQ(run.exitCode(), 0) << output.constData();
        ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    }
}
