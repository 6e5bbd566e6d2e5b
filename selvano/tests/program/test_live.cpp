// The live pages as an operator meets them: the program's own main window from its resources,
// signed in to the fake event server program serving a site of nine cameras, whose gateway (stream
// list, nine live ZeroMQ streams, one of them a fisheye picture, and the point-of-sale feed) runs
// in this process on loopback. Driven by clicks and keys on the windows; screenshots for a reviewer
// go to the build folder's screenshots/.
#include "program/framecounter.h"
#include "program/livesite.h"
#include "program/programpage.h"
#include "program/programservices.h"
#include "program/windowdriver.h"
#include "gateway/liveposmanager.h"
#include "messagecapture.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/consumer.h"
#include "video/fisheyespecs.h"
#include "video/producer.h"
#include "video/producersmanager.h"
#include "video/repoconsumers.h"
#include "waituntil.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

using windowdriver::click;
using windowdriver::findItem;
using windowdriver::findVisual;
using windowdriver::itemsOfType;
using windowdriver::saveScreenshot;
using windowdriver::typeInto;
using windowdriver::windowTitled;

constexpr int kWaitMs = 20000;

// The status text of a live picture ("" while hidden).
QString statusOf(QQuickItem *video)
{
    auto *status = video->findChild<QQuickItem *>(QStringLiteral("status"));
    return status && status->isVisible() ? status->property("text").toString() : QString();
}

QString titleOf(QQuickItem *video)
{
    auto *title = video->findChild<QQuickItem *>(QStringLiteral("title"));
    return title && title->isVisible() ? title->property("text").toString() : QString();
}

// The point-of-sale lines a picture shows, after each change of them, with the time of the change:
// taken as the picture's list changes, not when the test comes to look (a loaded machine may let it
// look late, after a line has already gone).
class PosLineChanges
{
public:
    struct Change
    {
        qint64 atMs;
        QStringList lines;
    };

    explicit PosLineChanges(QQuickItem *video)
    {
        auto *lines = video->findChild<QQuickItem *>(QStringLiteral("posLines"));
        m_model = lines ? qobject_cast<QAbstractItemModel *>(lines->property("model").value<QObject *>()) : nullptr;
        if (m_model == nullptr)
            return;
        m_clock.start();
        const auto record = [this] {
            const int role = m_model->roleNames().key("line", -1);
            QStringList texts;
            for (int row = 0; row < m_model->rowCount(); ++row)
                texts << m_model->data(m_model->index(row, 0), role).toString();
            m_changes.append({m_clock.elapsed(), texts});
        };
        QObject::connect(m_model, &QAbstractItemModel::rowsInserted, &m_context, record);
        QObject::connect(m_model, &QAbstractItemModel::rowsRemoved, &m_context, record);
    }

    bool watching() const { return m_model != nullptr; }
    QList<Change> changes() const { return m_changes; }
    QList<QStringList> shown() const
    {
        QList<QStringList> all;
        for (const Change &c : m_changes)
            all << c.lines;
        return all;
    }

private:
    QAbstractItemModel *m_model = nullptr;
    QElapsedTimer m_clock;
    QList<Change> m_changes;
    QObject m_context;  // ends the connections with the record
};

// The text of the open message popup under root ("" when none is open).
QString openMessage(QQuickItem *root)
{
    for (QQuickItem *label : itemsOfType(root, "MLabel"))
        if (label->objectName() == QLatin1String("messageText") && label->isVisible())
            return label->property("text").toString();
    return QString();
}

int posLineCount(QQuickItem *video)
{
    auto *lines = video->findChild<QQuickItem *>(QStringLiteral("posLines"));
    return lines ? lines->property("count").toInt() : -1;
}

QStringList posLines(QQuickItem *video)
{
    QStringList texts;
    auto *lines = video->findChild<QQuickItem *>(QStringLiteral("posLines"));
    for (int i = 0; lines && i < lines->property("count").toInt(); ++i) {
        QQuickItem *line = nullptr;
        QMetaObject::invokeMethod(lines, "itemAt", Q_RETURN_ARG(QQuickItem *, line), Q_ARG(int, i));
        if (line)
            texts << line->property("text").toString();
    }
    return texts;
}

class LivePages : public ProgramPage
{
protected:
    static void SetUpTestSuite() { programservices::start(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Nine cameras, the fifth a fisheye picture, with its lens in the site file.
        const fakes::VideoPublisher::Options plain{320, 180, 25, 10};
        const fakes::VideoPublisher::Options fisheye{480, 360, 25, 10, "ball", true};
        ASSERT_TRUE(m_site.start(m_dir.path(), 9, [&](int camera) { return camera == 5 ? fisheye : plain; },
                                 {{QStringLiteral("radius    360"), QStringLiteral("radius    180")},
                                  {QStringLiteral("centerx   480"), QStringLiteral("centerx   240")},
                                  {QStringLiteral("centery   360"), QStringLiteral("centery   180")}}));

        ASSERT_NO_FATAL_FAILURE(openProgram());
    }

    void signIn()
    {
        ASSERT_NO_FATAL_FAILURE(signInAt(m_site.esPort()));
        // The tree arrives, and with it every stream's ZeroMQ port from the gateway's list.
        ASSERT_TRUE(livesite::waitForCameraPorts(9, kWaitMs));
    }

    QQuickItem *grid() { return findItem(m_main, "grid"); }
    QList<QQuickItem *> cells() { return itemsOfType(grid(), "ElementLive"); }
    QList<QQuickItem *> pictures(QQuickItem *root) { return itemsOfType(root, "ElementVideo"); }

    // The live picture showing the stream with this serial in the grid.
    QQuickItem *pictureOf(const QString &serial)
    {
        for (QQuickItem *p : pictures(grid())) {
            auto *obj = p->property("objectInstance").value<Object *>();
            if (obj && obj->serial() == serial)
                return p;
        }
        return nullptr;
    }

    // The tree panel's row of an object or view, by its name.
    QQuickItem *treeRow(const QString &name) { return windowdriver::treeRow(m_main, name); }
    QQuickItem *treeBox(const QString &name) { return windowdriver::treeBox(m_main, name); }
    static bool shownChecked(QQuickItem *box) { return windowdriver::shownChecked(box); }

    // A visible entry of an open menu, by its object name or its text.
    QQuickItem *menuEntry(const QString &nameOrText) { return windowdriver::menuEntry(m_main, nameOrText); }

    // Opens the cell's menu with a right click and chooses the entry with this text.
    void chooseFromMenu(QQuickItem *cell, const QString &entry)
    {
        windowdriver::chooseFromMenu(cell, entry, QPointF(-1, -1), kWaitMs);
    }

    QTemporaryDir m_dir;
    livesite::LiveSite m_site;
};

}  // namespace

TEST_F(LivePages, NineCamerasInTheGridSingleViewDetachedWindowFisheyeAndPointOfSale)
{
    ASSERT_NO_FATAL_FAILURE(signIn());

    // Tick the nine cameras in the tree panel: each box shows the tick and the camera is watched.
    const QStringList names{"Camera 1", "Camera 2", "Camera 3", "Camera 4", "Hall fisheye",
                            "Camera 6", "Camera 7", "Camera 8", "Camera 9"};
    ASSERT_TRUE(fakes::waitUntil([&] { return treeBox(names.last()) != nullptr; }, kWaitMs));
    for (int i = 0; i < names.size(); ++i) {
        QQuickItem *box = treeBox(names[i]);
        ASSERT_NE(box, nullptr) << qPrintable(names[i]);
        EXPECT_FALSE(shownChecked(box)) << qPrintable(names[i]);
        click(box);
        const auto camera = RepoObjects::instance()->object(QStringLiteral("1%1").arg(i + 1));
        ASSERT_TRUE(fakes::waitUntil([&] { return camera->isActive(); }, kWaitMs)) << qPrintable(names[i]);
        EXPECT_TRUE(shownChecked(box)) << qPrintable(names[i]);
    }
    ASSERT_TRUE(fakes::waitUntil([&] { return grid() && cells().size() == 9; }, kWaitMs))
        << (grid() ? cells().size() : -1);
    // Watching changed elsewhere shows in the tree: the ninth camera switched off and on again.
    const auto ninth = RepoObjects::instance()->object(QStringLiteral("19"));
    ninth->setIsActive(false);
    ASSERT_TRUE(fakes::waitUntil([&] { return !shownChecked(treeBox(names.last())) && cells().size() == 8; }, kWaitMs));
    ninth->setIsActive(true);
    ASSERT_TRUE(fakes::waitUntil([&] { return shownChecked(treeBox(names.last())) && cells().size() == 9; }, kWaitMs));

    // New streams start in recordings mode: "Live view" turns every cell live, then disables itself.
    QQuickItem *liveButton = findItem(m_main, "liveViewButton");
    ASSERT_NE(liveButton, nullptr);
    ASSERT_TRUE(liveButton->isEnabled());
    click(liveButton);
    ASSERT_TRUE(fakes::waitUntil([&] { return pictures(grid()).size() == 9; }, kWaitMs));
    EXPECT_FALSE(liveButton->isEnabled());

    // Every stream plays: its frames keep coming.
    QList<std::shared_ptr<FrameCounter>> frames;
    for (int i = 1; i <= 9; ++i) {
        Consumer *view = RepoConsumers::instance()->consumer(QStringLiteral("1%1").arg(i), QStringLiteral("default")).get();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(fakes::waitUntil([&] { return view->producer() && view->producer()->isRunning(); }, kWaitMs)) << i;
        frames << std::make_shared<FrameCounter>(view->producer());
    }
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(fakes::waitUntil([&] { return frames[i]->count() >= 10; }, kWaitMs)) << "stream " << i + 1;
    // 3 columns by default.
    const double gridWidth = grid()->width();
    EXPECT_NEAR(grid()->property("cellWidth").toDouble(), gridWidth / 3, 0.01);
    saveScreenshot(m_main, QStringLiteral("live-grid-3x3.png"));

    // 4 columns (the spin box's up arrow), the grid 1600 pixels wide: 400 x 225 cells.
    QQuickItem *columns = findItem(m_main, "columns");
    ASSERT_NE(columns, nullptr);
    click(columns, Qt::LeftButton, QPointF(columns->width() - 5, columns->height() / 2));
    ASSERT_TRUE(fakes::waitUntil([&] { return columns->property("value").toInt() == 4; }, kWaitMs));
    // A window manager keeps a maximised window's size: the window is made a normal one first.
    ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, {1600, 900}));
    // The window takes its new size at once, its page a little later: the grid's share of the
    // width is read once the page is laid out at that size.
    ASSERT_TRUE(fakes::waitUntil([&] { return qFuzzyCompare(m_main->contentItem()->width(), 1600.0); }, kWaitMs))
        << m_main->contentItem()->width();
    windowdriver::settle(m_main);
    m_main->resize(m_main->width() + int(1600 - grid()->width()), m_main->height());
    ASSERT_TRUE(fakes::waitUntil([&] { return qFuzzyCompare(grid()->width(), 1600.0); }, kWaitMs)) << grid()->width();
    EXPECT_DOUBLE_EQ(grid()->property("cellWidth").toDouble(), 400.0);
    EXPECT_DOUBLE_EQ(grid()->property("cellHeight").toDouble(), 225.0);
    EXPECT_DOUBLE_EQ(cells().first()->width(), 400.0);
    EXPECT_DOUBLE_EQ(cells().first()->height(), 225.0);

    // The camera goes quiet: "Buffering"; it comes back: the status goes.
    QQuickItem *first = pictureOf(QStringLiteral("CAM-01"));
    ASSERT_NE(first, nullptr);
    m_site.streams().pause("CAM-01");
    ASSERT_TRUE(fakes::waitUntil([&] { return statusOf(first) == QLatin1String("Buffering"); }, kWaitMs));
    saveScreenshot(m_main, QStringLiteral("live-buffering.png"));
    m_site.streams().resume("CAM-01");
    ASSERT_TRUE(fakes::waitUntil([&] { return statusOf(first).isEmpty(); }, kWaitMs));

    // Point-of-sale lines of its own stream only, as plain text; the first leaves 2000 ms after
    // they start to show, the second 500 ms later. A line published before the picture's
    // subscription has reached the feed is dropped by it.
    ASSERT_TRUE(fakes::waitUntil([&] { return m_site.gateway().posFeed().subscriptionCount("pos.CAM-01") > 0; },
                                 kWaitMs));
    const PosLineChanges changes(first);
    ASSERT_TRUE(changes.watching());
    m_site.gateway().posFeed().publishLine(QStringLiteral("CAM-02"), QStringLiteral("not this stream"));
    m_site.gateway().posFeed().publishLine(QStringLiteral("CAM-01"), QStringLiteral("<b>2x COFFEE</b>  7,00"));
    m_site.gateway().posFeed().publishLine(QStringLiteral("CAM-01"), QStringLiteral("TOTAL 7,00"));
    ASSERT_TRUE(fakes::waitUntil([&] { return posLineCount(first) == 2; }, kWaitMs));
    EXPECT_EQ(posLines(first), (QStringList{"<b>2x COFFEE</b>  7,00", "TOTAL 7,00"}));
    saveScreenshot(m_main, QStringLiteral("live-pos-lines.png"));
    ASSERT_TRUE(fakes::waitUntil([&] { return changes.changes().size() >= 4; }, kWaitMs))
        << qPrintable(posLines(first).join('|'));
    // The oldest goes first, then the other.
    ASSERT_EQ(changes.shown(), (QList<QStringList>{{"<b>2x COFFEE</b>  7,00"},
                                                   {"<b>2x COFFEE</b>  7,00", "TOTAL 7,00"},
                                                   {"TOTAL 7,00"},
                                                   {}}));
    // Timed from the first line shown. A busy machine only delays a line's going: the lower bounds
    // catch lines that leave at once or together; the upper one the second line kept as long as
    // the first (2000 ms) rather than 500 ms, with a second's room for a loaded machine.
    const qint64 firstGone = changes.changes().at(2).atMs - changes.changes().at(0).atMs;
    const qint64 secondGone = changes.changes().at(3).atMs - changes.changes().at(0).atMs;
    std::cout << "point-of-sale lines went after " << firstGone << " and " << secondGone << " ms" << std::endl;
    EXPECT_GE(firstGone, 1500);
    EXPECT_GE(secondGone - firstGone, 300);
    EXPECT_LE(secondGone - firstGone, 1500);
    EXPECT_EQ(posLineCount(pictureOf(QStringLiteral("CAM-02"))), 0);

    // Single view and back.
    chooseFromMenu(cells().at(1), QStringLiteral("Single view"));
    QQuickItem *single = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] {
        const auto found = itemsOfType(m_main->contentItem(), "PageSingleview");
        single = found.isEmpty() ? nullptr : found.first();
        return single && pictures(single).size() == 1;
    }, kWaitMs));
    EXPECT_EQ(pictures(single).first()->property("objectInstance").value<Object *>()->serial(), QStringLiteral("CAM-02"));
    EXPECT_TRUE(fakes::waitUntil([&] { return frames[1]->count() >= 30; }, kWaitMs));
    saveScreenshot(m_main, QStringLiteral("live-single-view.png"));
    QQuickItem *back = nullptr;
    for (QQuickItem *b : itemsOfType(single, "MButton"))
        if (b->property("text").toString() == QLatin1String("Mutliple view"))
            back = b;
    click(back);
    ASSERT_TRUE(fakes::waitUntil([&] { return grid() && cells().size() == 9 && pictures(grid()).size() == 9; }, kWaitMs));

    // Detach the third camera: its cell leaves the grid for a window of its own; closing the
    // window brings the cell back.
    chooseFromMenu(cells().at(2), QStringLiteral("Detach"));
    ASSERT_TRUE(fakes::waitUntil([&] { return cells().size() == 8; }, kWaitMs));
    QQuickWindow *detached = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] {
        for (QWindow *w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->title().startsWith(QLatin1String("Detached:")))
                detached = qobject_cast<QQuickWindow *>(w);
        return detached != nullptr;
    }, kWaitMs));
    EXPECT_EQ(detached->title(), QStringLiteral("Detached: Camera 3 (default)"));
    ASSERT_TRUE(fakes::waitUntil([&] { return pictures(detached->contentItem()).size() == 1; }, kWaitMs));
    saveScreenshot(detached, QStringLiteral("live-detached.png"));
    detached->close();
    ASSERT_TRUE(fakes::waitUntil([&] { return cells().size() == 9; }, kWaitMs));

    // A fisheye view of the fifth camera, added through the tree's "Add view" window: an empty
    // name and a name the stream has are refused with a message, a name with blanks around it is
    // stored trimmed.
    click(findVisual(treeRow(QStringLiteral("Hall fisheye")), QStringLiteral("treeCheck")), Qt::RightButton);
    QQuickItem *addEntry = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] { return (addEntry = menuEntry(QStringLiteral("treeAddView"))) != nullptr; }, kWaitMs));
    click(addEntry);
    QQuickWindow *addView = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] { return (addView = windowTitled(QStringLiteral("Add view"))) != nullptr; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(addView));
    QQuickItem *nameField = findVisual(addView->contentItem(), QStringLiteral("nameField"));
    QQuickItem *typeBox = findVisual(addView->contentItem(), QStringLiteral("typeBox"));
    QQuickItem *okButton = findVisual(addView->contentItem(), QStringLiteral("okButton"));
    ASSERT_TRUE(nameField && typeBox && okButton);
    EXPECT_EQ(addView->width(), 300);
    const struct {
        QString typed;
        QString message;
    } refused[] = {{QStringLiteral("   "), QStringLiteral("Name must not empty")},
                   {QStringLiteral("default"), QStringLiteral("Name is exist, please try another")}};
    for (const auto &r : refused) {
        typeInto(nameField, r.typed);
        click(okButton);
        ASSERT_TRUE(fakes::waitUntil([&] { return openMessage(addView->contentItem()) == r.message; }, kWaitMs))
            << qPrintable(r.typed) << " / " << qPrintable(openMessage(addView->contentItem()));
        EXPECT_TRUE(addView->isVisible());
        QQuickItem *close = nullptr;
        for (QQuickItem *b : itemsOfType(addView->contentItem(), "MButton"))
            if (b->objectName() == QLatin1String("messageClose") && b->isVisible())
                close = b;
        click(close);
        ASSERT_TRUE(fakes::waitUntil([&] { return openMessage(addView->contentItem()).isEmpty(); }, kWaitMs));
    }
    typeInto(nameField, QStringLiteral(" hall "));
    // The type box: opened by a click, "Fisheye" chosen with the keys.
    ASSERT_NO_FATAL_FAILURE(windowdriver::chooseInCombo(typeBox, QStringLiteral("Fisheye")));
    ASSERT_TRUE(fakes::waitUntil([&] { return typeBox->property("currentIndex").toInt() == 1; }, kWaitMs));
    EXPECT_EQ(typeBox->property("currentText").toString(), QStringLiteral("Fisheye"));
    click(okButton);
    ASSERT_TRUE(fakes::waitUntil([&] { return !addView->isVisible(); }, kWaitMs));
    Consumer *hall = RepoConsumers::instance()->consumer(QStringLiteral("15"), QStringLiteral("hall")).get();
    ASSERT_NE(hall, nullptr);
    EXPECT_EQ(hall->profile(), int(Consumer::ProfileFisheye));
    EXPECT_FALSE(hall->isActive());
    // The stream now lists its two views in the tree; ticking the new one shows it in the grid.
    QQuickItem *hallBox = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] {
        hallBox = findVisual(treeRow(QStringLiteral("Hall fisheye")), QStringLiteral("treeView_hall"));
        return hallBox && hallBox->isVisible();
    }, kWaitMs));
    click(hallBox);
    ASSERT_TRUE(fakes::waitUntil([&] { return hall->isActive(); }, kWaitMs));
    EXPECT_TRUE(shownChecked(hallBox));
    // The scene's red band lies above 49 degrees.
    hall->fisheyeSpecs()->setTilt(56);
    hall->fisheyeSpecs()->setFov(20);
    hall->updateParam();
    QQuickItem *dewarped = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] {
        for (QQuickItem *p : pictures(grid()))
            if (p->property("consumer").value<Consumer *>() == hall)
                dewarped = p;
        return dewarped && hall->isRunning();
    }, kWaitMs));
    grid()->setProperty("contentY", grid()->property("contentHeight").toDouble() - grid()->height());
    // The picture arrives and the dewarped view shows the scene's red top (left of the grid line
    // that runs down its middle).
    const bool red = fakes::waitUntil(
        [&] {
            const QImage shot = windowdriver::grab(m_main);
            const QPoint c = dewarped->mapToScene(QPointF(dewarped->width() / 4, dewarped->height() / 3)).toPoint();
            const QRgb px = shot.pixel(c);
            return qRed(px) > 150 && qGreen(px) < 100 && qBlue(px) < 100;
        },
        kWaitMs);
    saveScreenshot(m_main, QStringLiteral("live-dewarped.png"));
    EXPECT_TRUE(red);

    // The view switched off elsewhere: its box shows it and its cell leaves the grid.
    hall->setIsActive(false);
    ASSERT_TRUE(fakes::waitUntil([&] { return !shownChecked(hallBox) && cells().size() == 9; }, kWaitMs));

    // The fourth camera's publisher stops: "Buffering" while no picture comes, then "Stopped" once
    // its pipeline has given up and is torn down; the cell keeps its title. (Short watchdog and a
    // long restart delay, so that the stopped state lasts.)
    Producer *fourth = ProducersManager::instance()->producer(QStringLiteral("14")).get();
    ASSERT_NE(fourth, nullptr);
    fourth->setWatchdogInterval(100);
    fourth->setRestartDelay(600000);
    QQuickItem *fourthPicture = pictureOf(QStringLiteral("CAM-04"));
    ASSERT_NE(fourthPicture, nullptr);
    EXPECT_EQ(statusOf(fourthPicture), QString());
    m_site.streams().stop("CAM-04");
    ASSERT_TRUE(fakes::waitUntil([&] { return statusOf(fourthPicture) == QLatin1String("Buffering"); }, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return statusOf(fourthPicture) == QLatin1String("Stopped"); }, kWaitMs));
    EXPECT_FALSE(fourth->isRunning());
    EXPECT_EQ(titleOf(fourthPicture), QStringLiteral("Camera 4"));
    grid()->setProperty("contentY", 0);
    saveScreenshot(m_main, QStringLiteral("live-stopped.png"));
}

// A dewarped view that starts with its stream says "Buffering" until its picture shows, as a
// plain view does, rather than staying black without a word.
TEST_F(LivePages, ADewarpedViewSaysBufferingUntilItsPictureShows)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(fakes::waitUntil([&] { return treeRow(QStringLiteral("Hall fisheye")) != nullptr; }, kWaitMs));
    ASSERT_TRUE(
        RepoConsumers::instance()->addNewView(QStringLiteral("15"), QStringLiteral("hall"), Consumer::ProfileFisheye));
    Consumer *hall = RepoConsumers::instance()->consumer(QStringLiteral("15"), QStringLiteral("hall")).get();
    ASSERT_NE(hall, nullptr);
    // Looking up at the scene's red band.
    hall->fisheyeSpecs()->setTilt(56);
    hall->fisheyeSpecs()->setFov(20);
    QQuickItem *hallBox = nullptr;
    ASSERT_TRUE(fakes::waitUntil(
        [&] {
            hallBox = findVisual(treeRow(QStringLiteral("Hall fisheye")), QStringLiteral("treeView_hall"));
            return hallBox && hallBox->isVisible();
        },
        kWaitMs));
    // The camera ticked, then its dewarped view: both start together with "Live view".
    click(treeBox(QStringLiteral("Hall fisheye")));
    const auto camera = RepoObjects::instance()->object(QStringLiteral("15"));
    ASSERT_TRUE(fakes::waitUntil([&] { return camera->isActive(); }, kWaitMs));
    click(hallBox);
    ASSERT_TRUE(fakes::waitUntil([&] { return hall->isActive() && grid() && cells().size() == 2; }, kWaitMs))
        << (grid() ? cells().size() : -1);
    QQuickItem *liveButton = findItem(m_main, "liveViewButton");
    ASSERT_NE(liveButton, nullptr);
    click(liveButton);

    // From the moment the view is there until its picture shows the red band: whenever the view
    // is black, it says why.
    QQuickItem *dewarped = nullptr;
    ASSERT_TRUE(fakes::waitUntil(
        [&] {
            for (QQuickItem *p : pictures(grid()))
                if (p->property("consumer").value<Consumer *>() == hall)
                    dewarped = p;
            return dewarped != nullptr;
        },
        kWaitMs));
    int silentBlack = 0;
    int looks = 0;
    bool red = false;
    bool buffering = false;     // "Buffering" was seen
    bool silentBefore = false;  // the last look was black without a word
    QElapsedTimer clock;
    clock.start();
    while (!red && clock.elapsed() < kWaitMs) {
        const QImage shot = windowdriver::grab(m_main);
        const QString status = statusOf(dewarped);
        ++looks;
        bool black = true;
        for (const QPointF at : {QPointF(0.25, 0.33), QPointF(0.75, 0.33), QPointF(0.25, 0.8), QPointF(0.75, 0.8)}) {
            const QRgb px = shot.pixel(
                dewarped->mapToScene(QPointF(dewarped->width() * at.x(), dewarped->height() * at.y())).toPoint());
            if (qRed(px) + qGreen(px) + qBlue(px) > 60)
                black = false;
        }
        const QRgb band = shot.pixel(
            dewarped->mapToScene(QPointF(dewarped->width() / 4, dewarped->height() / 3)).toPoint());
        red = qRed(band) > 150 && qGreen(band) < 100 && qBlue(band) < 100;
        // Twice running: a look may fall between a change of the view and its drawing.
        const bool silent = black && status.isEmpty();
        if (silent && silentBefore) {
            if (silentBlack == 0)
                saveScreenshot(m_main, QStringLiteral("live-dewarped-black-without-a-word.png"));
            ++silentBlack;
        }
        silentBefore = silent;
        if (status == QLatin1String("Buffering") && !buffering) {
            buffering = true;
            saveScreenshot(m_main, QStringLiteral("live-dewarped-buffering.png"));
        }
        QTest::qWait(20);
    }
    saveScreenshot(m_main, QStringLiteral("live-dewarped-first-picture.png"));
    EXPECT_TRUE(red) << "the dewarped picture never showed";
    EXPECT_EQ(silentBlack, 0) << "black and silent in " << silentBlack << " of " << looks << " looks running, "
                              << clock.elapsed() << " ms until the picture";
}

// A lost event server and a new sign-in: the cameras come back as the operator left them, live
// when "Live view" was chosen, with the grid's buttons saying so; and the defisheye window, used
// before, shows the fisheye camera's picture from its new pipeline.
TEST_F(LivePages, LiveModeAndTheDefisheyeWindowOutlastANewSignIn)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // The first camera and the fisheye one watched, with a fisheye view "hall" of the latter.
    RepoObjects::instance()->object(QStringLiteral("11"))->setIsActive(true);
    RepoObjects::instance()->object(QStringLiteral("15"))->setIsActive(true);
    ASSERT_TRUE(
        RepoConsumers::instance()->addNewView(QStringLiteral("15"), QStringLiteral("hall"), Consumer::ProfileFisheye));
    RepoConsumers::instance()->consumer(QStringLiteral("15"), QStringLiteral("hall"))->setIsActive(true);
    ASSERT_TRUE(fakes::waitUntil([&] { return grid() && cells().size() == 3; }, kWaitMs));
    QQuickItem *liveButton = findItem(m_main, "liveViewButton");
    QQuickItem *recordingsButton = findItem(m_main, "recordingsViewButton");
    ASSERT_TRUE(liveButton && recordingsButton);
    click(liveButton);
    ASSERT_TRUE(fakes::waitUntil([&] { return pictures(grid()).size() == 3; }, kWaitMs));

    // The defisheye window, opened from the fisheye view's cell and closed again.
    auto *dewrap = m_main->findChild<QQuickWindow *>(QStringLiteral("winDewrap"));
    ASSERT_NE(dewrap, nullptr);
    auto *privateView = dewrap->findChild<Consumer *>();
    ASSERT_NE(privateView, nullptr);
    auto openDefisheye = [&] {
        QQuickItem *hallCell = nullptr;
        for (QQuickItem *c : cells())
            if (c->property("consumer").value<Consumer *>()->name() == QLatin1String("hall"))
                hallCell = c;
        ASSERT_NE(hallCell, nullptr);
        chooseFromMenu(hallCell, QStringLiteral("Defisheye"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dewrap));
        EXPECT_EQ(dewrap->title(), QStringLiteral("Defisheye: Hall fisheye (hall)"));
        ASSERT_TRUE(fakes::waitUntil([&] { return privateView->isRunning(); }, kWaitMs));
    };
    // The window's raw picture gets frames from the stream's current pipeline.
    auto rawPictureGetsFrames = [&] {
        Producer *current = ProducersManager::instance()->producer(QStringLiteral("15")).get();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(privateView->producer(), current);
        FrameCounter frames(privateView->producer());
        EXPECT_TRUE(fakes::waitUntil([&] { return frames.count() >= 10; }, kWaitMs));
    };
    ASSERT_NO_FATAL_FAILURE(openDefisheye());
    ASSERT_NO_FATAL_FAILURE(rawPictureGetsFrames());
    dewrap->close();
    ASSERT_TRUE(fakes::waitUntil([&] { return !dewrap->isVisible(); }, kWaitMs));
    // The view is not saved: the main window says how to keep its values.
    QObject *told = windowdriver::messagePopup(m_main);
    if (!windowdriver::waitForMessage(told).isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(windowdriver::closeMessage(told));
    }

    // The event server drops the connection; the operator signs in again.
    const std::weak_ptr<Object> before = RepoObjects::instance()->object(QStringLiteral("15"));
    m_site.server().command(QStringLiteral("drop"));
    ASSERT_TRUE(fakes::waitUntil([&] { return m_login->isVisible(); }, kWaitMs));
    QObject *lost = m_login->findChild<QObject *>(QStringLiteral("loginMessage"));
    if (lost == nullptr)
        lost = m_login->contentItem()->findChild<QObject *>(QStringLiteral("loginMessage"));
    EXPECT_EQ(windowdriver::waitForMessage(lost), QStringLiteral("Lost connection to ES"));
    ASSERT_NO_FATAL_FAILURE(windowdriver::closeMessage(lost));
    m_login->requestActivate();
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(fakes::waitUntil(
        [&] {
            const auto now = RepoObjects::instance()->object(QStringLiteral("15"));
            return now != nullptr && now != before.lock() && now->zmqPort() != 0;
        },
        kWaitMs));

    // Live as before, and the buttons agree: "Live view" off, "Recordings view" on.
    ASSERT_TRUE(
        fakes::waitUntil([&] { return grid() && cells().size() == 3 && pictures(grid()).size() == 3; }, kWaitMs))
        << cells().size() << " cells, " << pictures(grid()).size() << " pictures";
    EXPECT_FALSE(findItem(m_main, "liveViewButton")->isEnabled());
    EXPECT_TRUE(findItem(m_main, "recordingsViewButton")->isEnabled());
    EXPECT_TRUE(itemsOfType(grid(), "ElementRecordings").isEmpty());
    // The pictures play.
    for (const char *id : {"11", "15"}) {
        Producer *producer = ProducersManager::instance()->producer(QLatin1String(id)).get();
        ASSERT_NE(producer, nullptr) << id;
        FrameCounter frames(producer);
        EXPECT_TRUE(fakes::waitUntil([&] { return frames.count() >= 5; }, kWaitMs)) << id;
    }
    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        saveScreenshot(m_main, windowdriver::sizedName(QStringLiteral("live-after-new-sign-in"), size));
    }

    ASSERT_NO_FATAL_FAILURE(openDefisheye());
    ASSERT_NO_FATAL_FAILURE(rawPictureGetsFrames());
    saveScreenshot(dewrap, QStringLiteral("defisheye-after-new-sign-in.png"));
    dewrap->close();
}

// A camera ticked after "Live view" joins the grid live, and one ticked after "Recordings view" as
// a minute grid, whatever mode it was in before: the new cell and the view's buttons agree.
TEST_F(LivePages, ACameraTickedLaterJoinsTheGridInItsCurrentMode)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(fakes::waitUntil([&] { return treeBox(QStringLiteral("Camera 2")) != nullptr; }, kWaitMs));
    QQuickItem *liveButton = findItem(m_main, "liveViewButton");
    QQuickItem *recordingsButton = findItem(m_main, "recordingsViewButton");
    ASSERT_TRUE(liveButton && recordingsButton);

    // Each cell's camera and what it shows: "live", "minutes" (the recordings' minute grid) or
    // "nothing".
    auto cellModes = [&] {
        QStringList modes;
        for (QQuickItem *cell : cells()) {
            auto *obj = cell->property("objectInstance").value<Object *>();
            const QString mode = !pictures(cell).isEmpty()                           ? QStringLiteral("live")
                                 : !itemsOfType(cell, "ElementRecordings").isEmpty() ? QStringLiteral("minutes")
                                                                                     : QStringLiteral("nothing");
            modes << (obj ? obj->name() : QStringLiteral("?")) + QStringLiteral(": ") + mode;
        }
        modes.sort();
        return modes.join(QStringLiteral(", ")).toStdString();
    };
    auto tick = [&](const QString &name, bool active) {
        QQuickItem *box = treeBox(name);
        ASSERT_NE(box, nullptr) << qPrintable(name);
        ASSERT_EQ(shownChecked(box), !active) << qPrintable(name);
        click(box);
        ASSERT_TRUE(fakes::waitUntil([&] { return shownChecked(treeBox(name)) == active; }, kWaitMs)) << qPrintable(name);
    };
    // The window takes its new size at once, its page a little later: the picture waits for the
    // page laid out at that size.
    auto shootAtOperatorSizes = [&](const QString &name) {
        for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
            ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
            ASSERT_TRUE(fakes::waitUntil(
                [&] {
                    return qFuzzyCompare(m_main->contentItem()->width(), qreal(size.width))
                           && qFuzzyCompare(m_main->contentItem()->height(), qreal(size.height));
                },
                kWaitMs))
                << m_main->contentItem()->width() << "x" << m_main->contentItem()->height();
            windowdriver::settle(m_main);
            saveScreenshot(m_main, windowdriver::sizedName(name, size));
        }
    };
    auto waitForModes = [&](const std::string &wanted) {
        fakes::waitUntil([&] { return grid() && cellModes() == wanted; }, kWaitMs);
        EXPECT_EQ(cellModes(), wanted);
    };

    ASSERT_NO_FATAL_FAILURE(tick(QStringLiteral("Camera 1"), true));
    waitForModes("Camera 1: minutes");
    click(liveButton);
    waitForModes("Camera 1: live");

    // Ticked while the view is live: live, and "Live view" rightly stays off.
    ASSERT_NO_FATAL_FAILURE(tick(QStringLiteral("Camera 2"), true));
    waitForModes("Camera 1: live, Camera 2: live");
    EXPECT_FALSE(liveButton->isEnabled());
    EXPECT_TRUE(recordingsButton->isEnabled());
    for (const char *id : {"11", "12"}) {
        Producer *producer = ProducersManager::instance()->producer(QLatin1String(id)).get();
        ASSERT_NE(producer, nullptr) << id;
        FrameCounter frames(producer);
        EXPECT_TRUE(fakes::waitUntil([&] { return frames.count() >= 5; }, kWaitMs)) << id;
    }
    ASSERT_NO_FATAL_FAILURE(shootAtOperatorSizes(QStringLiteral("live-ticked-after-live-view")));

    // The first camera leaves the grid live; ticked again after "Recordings view": a minute grid.
    ASSERT_NO_FATAL_FAILURE(tick(QStringLiteral("Camera 1"), false));
    waitForModes("Camera 2: live");
    click(recordingsButton);
    waitForModes("Camera 2: minutes");
    ASSERT_NO_FATAL_FAILURE(tick(QStringLiteral("Camera 1"), true));
    waitForModes("Camera 1: minutes, Camera 2: minutes");
    EXPECT_TRUE(liveButton->isEnabled());
    EXPECT_FALSE(recordingsButton->isEnabled());
    ASSERT_NO_FATAL_FAILURE(shootAtOperatorSizes(QStringLiteral("live-ticked-after-recordings-view")));
}
