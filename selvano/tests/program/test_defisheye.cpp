// The defisheye window as an operator meets it: the program's own window from its resources, over
// a real pipeline playing a 1280 x 720 clip, steered by clicks on its sliders, drags and wheel
// turns on its picture; what it changed is stored in the local store when it hides and comes back
// after the store is opened again. Screenshots go to the build folder's screenshots/.
#include "program/programservices.h"
#include "program/windowdriver.h"

#include "core/appstate.h"
#include "messagecapture.h"
#include "testclip.h"
#include "treeobjects.h"
#include "objects/localdatabase.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/cameraspecs.h"
#include "video/consumer.h"
#include "video/fisheyespecs.h"
#include "video/producer.h"
#include "video/producersmanager.h"
#include "video/repoconsumers.h"
#include "waituntil.h"

#include <QDir>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using fakes::waitUntil;
using windowdriver::findVisual;
using windowdriver::saveScreenshot;

constexpr int kWaitMs = 30000;

// A 1280 x 720 clip long enough for the test, made once per process.
QString clip()
{
    return testclip::make(QStringLiteral("wide.ts"), QStringLiteral("1280x720"), 10, 60);
}

QString sqlite3(const QString &sql)
{
    QProcess p;
    p.start("sqlite3", {"-batch", QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/objects.data", sql});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Clicks a slider at a fraction of its track, where the window draws it.
void clickSlider(QQuickItem *slider, double fraction)
{
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(slider->isEnabled()) << qPrintable(slider->objectName());
    windowdriver::settle(slider->window());
    const double left = slider->property("leftPadding").toDouble();
    const double right = slider->property("rightPadding").toDouble();
    auto *handle = slider->property("handle").value<QQuickItem *>();
    const double handleWidth = handle ? handle->width() : 0;
    const double x = left + handleWidth / 2 + fraction * (slider->width() - left - right - handleWidth);
    QTest::mouseClick(slider->window(), Qt::LeftButton, Qt::NoModifier,
                      slider->mapToScene(QPointF(x, slider->height() / 2)).toPoint());
}

class Defisheye : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static bool once = [] {
            QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/objects.data");
            programservices::start();
            return true;
        }();
        (void)once;
    }

    void TearDown() override
    {
        if (m_window)
            m_window->setVisible(false);
        delete m_window;
        ProducersManager::instance()->terminate();
    }

    // Gateway GW1 with the stream "Cam1" (the clip) and its fisheye view "wide", as an import
    // makes them from the store; then stored once, as "Save settings" does.
    void importSite()
    {
        auto gateway = treeobjects::makeObject("1", QString(), Object::TypeGateway, "GW1");
        gateway->setName("Gateway");
        auto stream = treeobjects::makeObject("2", "1", Object::TypeStream, "CAM-FE", {{"url", clip()}});
        stream->setName("Cam1");
        stream->setIsActive(true);
        RepoConsumers::instance()->clear();
        RepoObjects::instance()->clear();
        RepoObjects::instance()->addObjects({gateway, stream});
        ProducersManager::instance()->createProducer("2");
        RepoConsumers::instance()->addDefaultView("2");
        const QList<std::shared_ptr<ViewInfo>> &stored = LocalDatabase::instance()->viewsByStreamSerial("CAM-FE");
        if (stored.isEmpty()) {
            RepoConsumers::instance()->addNewView("2", "wide", Consumer::ProfileFisheye);
        } else {
            for (const auto &info : stored) {
                RepoConsumers::instance()->addNewView("2", info->name, info->profile);
                FisheyeSpecs *fs = RepoConsumers::instance()->consumer("2", info->name)->fisheyeSpecs();
                fs->setRoll(info->roll);
                fs->setTilt(info->tilt);
                fs->setPan(info->pan);
                fs->setFov(info->fov);
            }
        }
    }

    // The clip plays and its picture size is known.
    void startPipeline()
    {
        Producer *producer = ProducersManager::instance()->producerByObjId("2");
        ASSERT_NE(producer, nullptr);
        producer->start();
        ASSERT_TRUE(waitUntil([&] { return producer->cameraSpecs()->width() == 1280; }, kWaitMs));
    }

    // The program's defisheye window for the stream and its view, shown.
    void openWindow(const QString &viewName)
    {
        QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/WinDewrap.qml")));
        QObject *made = component.create();
        ASSERT_NE(made, nullptr) << qPrintable(component.errorString());
        m_window = qobject_cast<QQuickWindow *>(made);
        ASSERT_NE(m_window, nullptr);
        m_window->setProperty("objectInstance", QVariant::fromValue<QObject *>(RepoObjects::instance()->getObjectById("2")));
        m_window->setProperty("consumer",
                              QVariant::fromValue<QObject *>(RepoConsumers::instance()->consumerByObjAndName("2", viewName)));
        m_window->setVisible(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    }

    QQuickItem *item(const char *name) { return findVisual(m_window->contentItem(), QLatin1String(name)); }
    CameraSpecs *lens() { return ProducersManager::instance()->producerByObjId("2")->cameraSpecs(); }
    FisheyeSpecs *view(const QString &name = "wide")
    {
        return RepoConsumers::instance()->consumer("2", name)->fisheyeSpecs();
    }

    std::unique_ptr<QQmlEngine> m_engine = std::make_unique<QQmlEngine>();
    QQuickWindow *m_window = nullptr;
};

} // namespace

TEST_F(Defisheye, SlidersDragAndWheelTuneTheViewAndTheLensAndTheStoreKeepsThem)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server (the test script runs ctest under xvfb-run)";
    AppState::instance()->setLoggedIn(true);
    ASSERT_NO_FATAL_FAILURE(importSite());
    ASSERT_TRUE(LocalDatabase::instance()->save()) << qPrintable(LocalDatabase::instance()->saveError());
    ASSERT_NO_FATAL_FAILURE(startPipeline());
    const int centerY = lens()->centerY();
    const double camFov = lens()->fov();

    ASSERT_NO_FATAL_FAILURE(openWindow("wide"));
    EXPECT_EQ(m_window->title(), "Defisheye: Cam1 (wide)");
    EXPECT_EQ(m_window->width(), 300);
    EXPECT_EQ(m_window->height(), 520);
    // The private view shows the raw picture while the window is up.
    auto *privateView = m_window->findChild<Consumer *>();
    ASSERT_NE(privateView, nullptr);
    EXPECT_EQ(privateView->name(), "DewrapConsumer");
    EXPECT_TRUE(waitUntil([&] { return privateView->isRunning(); }, kWaitMs));
    EXPECT_TRUE(RepoConsumers::instance()->consumerByObjAndName("2", "DewrapConsumer") == nullptr);

    // A click on the radius slider sets the lens radius to that share of the picture's width.
    QQuickItem *radius = item("radiusSlider");
    ASSERT_NO_FATAL_FAILURE(clickSlider(radius, 0.5));
    const double clicked = radius->property("value").toDouble();
    EXPECT_NEAR(clicked, 50.0, 2.0);
    EXPECT_DOUBLE_EQ(lens()->radius(), clicked / 100 * 1280);
    // At exactly 50 (a click lands on whole pixels): 640, and a circle as wide as the picture.
    radius->setProperty("value", 50.0);
    QMetaObject::invokeMethod(m_window, "writeSlider", Q_ARG(QVariant, QVariant::fromValue<QObject *>(radius)));
    EXPECT_EQ(lens()->radius(), 640.0);
    QQuickItem *picture = item("dewrapPicture");
    EXPECT_NEAR(item("lensCircle")->width(), picture->width(), 1e-9);
    // Only the moved value was written.
    EXPECT_EQ(lens()->centerY(), centerY);
    EXPECT_EQ(lens()->fov(), camFov);
    EXPECT_EQ(std::make_tuple(view()->roll(), view()->tilt(), view()->pan(), view()->fov()),
              std::make_tuple(0.0, 0.0, 0.0, FisheyeSpecs::kDefaultFov));

    // The lens centre is a whole pixel, rounded from the slider.
    ASSERT_NO_FATAL_FAILURE(clickSlider(item("centerXSlider"), 0.3));
    const double centreValue = item("centerXSlider")->property("value").toDouble();
    EXPECT_EQ(lens()->centerX(), int(std::lround(centreValue / 100 * 1280))) << centreValue;

    // The wheel's usual step widens the view by 20 degrees, also beyond the zoom slider's 90.
    QQuickItem *steering = item("dewrapSteering");
    const QPoint centre = steering->mapToScene(QPointF(steering->width() / 2, steering->height() / 2)).toPoint();
    for (int turn = 0; turn < 4; ++turn) {
        QWheelEvent wheel(QPointF(centre), m_window->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_window, &wheel);
    }
    EXPECT_DOUBLE_EQ(view()->fov(), FisheyeSpecs::kDefaultFov + 80);
    EXPECT_EQ(item("zoomSlider")->property("value").toDouble(), 90.0);

    // A drag to the right and upwards turns the view right and up, a degree per three pixels.
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseMove(m_window, centre + QPoint(15, -9));
    QTest::mouseMove(m_window, centre + QPoint(30, -30));
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, centre + QPoint(30, -30));
    EXPECT_NEAR(view()->pan(), 10.0, 1e-4);
    EXPECT_NEAR(view()->tilt(), 10.0, 1e-4);
    EXPECT_NEAR(item("panSlider")->property("value").toDouble(), 10.0, 1e-4);

    // Pressing another slider leaves the zoom set with the wheel as it is.
    ASSERT_NO_FATAL_FAILURE(clickSlider(item("rollSlider"), 0.75));
    EXPECT_NEAR(view()->roll(), 90.0, 2.0);
    EXPECT_DOUBLE_EQ(view()->fov(), FisheyeSpecs::kDefaultFov + 80);
    const double roll = view()->roll();
    const int centerX = lens()->centerX();
    saveScreenshot(m_window, QStringLiteral("defisheye-window.png"));

    // Hiding stores the stream's lens and the view's values in place.
    MessageCapture capture;
    m_window->setVisible(false);
    EXPECT_TRUE(waitUntil([&] { return !privateView->isRunning(); }, kWaitMs));
    EXPECT_EQ(sqlite3("SELECT centerX, radius FROM streams; SELECT name, fov FROM stream_views;"),
              QString("%1.0|640.0\nwide|110.0").arg(centerX));
    const QStringList angles = sqlite3("SELECT roll, tilt, pan FROM stream_views;").split('|');
    ASSERT_EQ(angles.size(), 3);
    EXPECT_DOUBLE_EQ(angles[0].toDouble(), roll);
    EXPECT_NEAR(angles[1].toDouble(), 10.0, 1e-4);
    EXPECT_NEAR(angles[2].toDouble(), 10.0, 1e-4);
    EXPECT_TRUE(capture.matching("not saved").isEmpty()) << qPrintable(capture.messages().join('\n'));

    // After a restart the pipeline and the view start from the stored values, and the window
    // shows them without writing anything back.
    delete m_window;
    m_window = nullptr;
    ProducersManager::instance()->terminate();
    LocalDatabase::destroy();
    LocalDatabase::create();
    // An engine keeps the singletons it was given: the new store needs a new engine.
    m_engine = std::make_unique<QQmlEngine>();
    ASSERT_NO_FATAL_FAILURE(importSite());
    EXPECT_EQ(lens()->radius(), 640.0);
    EXPECT_EQ(lens()->centerX(), centerX);
    EXPECT_DOUBLE_EQ(view()->fov(), 110.0);
    EXPECT_DOUBLE_EQ(view()->roll(), roll);
    ASSERT_NO_FATAL_FAILURE(startPipeline());
    ASSERT_NO_FATAL_FAILURE(openWindow("wide"));
    EXPECT_TRUE(waitUntil([&] { return item("radiusSlider")->property("value").toDouble() == 50.0; }, kWaitMs));
    EXPECT_NEAR(item("rollSlider")->property("value").toDouble(), roll, 1e-9);
    EXPECT_EQ(item("zoomSlider")->property("value").toDouble(), 90.0);
    EXPECT_DOUBLE_EQ(view()->fov(), 110.0);
    EXPECT_EQ(lens()->radius(), 640.0);
}

// A view added but not saved yet has no row for the hiding window to update: its tuning is not
// dropped without a word, the operator is told that "Save settings" keeps it, and that save does.
TEST_F(Defisheye, TuningAViewNotSavedYetTellsTheOperatorThatSaveSettingsKeepsIt)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server (the test script runs ctest under xvfb-run)";
    AppState::instance()->setLoggedIn(true);
    ASSERT_NO_FATAL_FAILURE(importSite());
    ASSERT_TRUE(LocalDatabase::instance()->save()) << qPrintable(LocalDatabase::instance()->saveError());
    ASSERT_TRUE(RepoConsumers::instance()->addNewView("2", "added", Consumer::ProfileFisheye));
    ASSERT_NO_FATAL_FAILURE(startPipeline());

    // The main window's message popup, as the program installs it.
    QQmlComponent shell(m_engine.get());
    shell.setData("import QtQuick 2.13\n"
                  "QtObject {\n"
                  "    property string told: \"\"\n"
                  "    Component.onCompleted: {\n"
                  "        Config.message._info = function(msg) { told = msg }\n"
                  "        Config.message._error = function(msg) { told = \"error: \" + msg }\n"
                  "    }\n"
                  "}\n",
                  QUrl(QStringLiteral("qrc:/messageprobe.qml")));
    std::unique_ptr<QObject> popup(shell.create());
    ASSERT_NE(popup, nullptr) << qPrintable(shell.errorString());

    ASSERT_NO_FATAL_FAILURE(openWindow("added"));
    ASSERT_NO_FATAL_FAILURE(clickSlider(item("rollSlider"), 0.75));
    const double roll = view("added")->roll();
    EXPECT_NEAR(roll, 90.0, 2.0);
    m_window->setVisible(false);
    EXPECT_EQ(popup->property("told").toString(),
              "The values of view added are not in the local store yet: the view or its stream was added after the "
              "last \"Save settings\". They will be kept only after \"Save settings\".");
    EXPECT_EQ(sqlite3("SELECT count(*) FROM stream_views WHERE name = 'added';"), "0");

    ASSERT_TRUE(LocalDatabase::instance()->save()) << qPrintable(LocalDatabase::instance()->saveError());
    EXPECT_DOUBLE_EQ(sqlite3("SELECT roll FROM stream_views WHERE name = 'added';").toDouble(), roll);
}
