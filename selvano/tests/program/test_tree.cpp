// The object tree panel as an operator meets it: the program's own main window, signed in to the
// fake event server program serving the sample site (its Warehouse gateway carries twenty cameras,
// "front cam 1" to "front cam 20"), driven by keys and clicks. A screenshot of the filled panel goes
// to the build folder's screenshots/.
//
// Each test is its own process under ctest: the local store it starts with is written first.
#include "program/programpage.h"
#include "program/windowdriver.h"
#include "core/appstate.h"
#include "eslink/eventserver.h"
#include "fakeesprocess.h"
#include "messagecapture.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/consumer.h"
#include "video/repoconsumers.h"
#include "startup.h"
#include "waituntil.h"

#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

using windowdriver::findItem;
using windowdriver::findVisual;
using windowdriver::typeInto;

constexpr int kWaitMs = 20000;
const QString kWarehouse = QStringLiteral("Warehouse gateway");

// The store the program reads at start: these streams of the Warehouse gateway saved as watched.
void writeWatchedStreams(const QStringList &serials)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("treetest"));
        db.setDatabaseName(dir + QStringLiteral("/objects.data"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE IF NOT EXISTS streams (id INTEGER PRIMARY KEY AUTOINCREMENT, serialGateway "
                           "TEXT, serial TEXT, centerX REAL, centerY REAL, radius REAL, fov REAL, active INTEGER)"));
        for (const QString &serial : serials)
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, "
                                              "active) VALUES ('GW-0050', '%1', 0, 0, 0, 0, 1)")
                                   .arg(serial)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("treetest"));
}

// The store the program reads at start: this many views of the camera, "view 1" and on.
void writeViews(const QString &streamSerial, int views)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("treeviews"));
        db.setDatabaseName(dir + QStringLiteral("/objects.data"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec("CREATE TABLE IF NOT EXISTS stream_views (id INTEGER PRIMARY KEY AUTOINCREMENT, serialStream "
                   "TEXT, name TEXT, profile INTEGER, roll REAL, tilt REAL, pan REAL, fov REAL, active INTEGER)"));
        ASSERT_TRUE(db.transaction());
        for (int i = 1; i <= views; ++i)
            ASSERT_TRUE(
                q.exec(QStringLiteral("INSERT INTO stream_views(serialStream, name, profile, roll, tilt, pan, fov, "
                                      "active) VALUES ('%1', 'view %2', 0, 0, 0, 0, 90, 0)")
                           .arg(streamSerial)
                           .arg(i)));
        ASSERT_TRUE(db.commit());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("treeviews"));
}

QString frontCamSerial(int n)
{
    return QStringLiteral("CAM-%1").arg(50 + n, 4, 10, QLatin1Char('0'));
}

class Tree : public ProgramPage
{
protected:
    void start(const QStringList &watched = {})
    {
        if (!watched.isEmpty())
            writeWatchedStreams(watched);
        createSingletons();
        registerQmlModule();
        registerFilterModelKit();
        ASSERT_NO_FATAL_FAILURE(openProgram());
        ASSERT_GT(m_server.port(), 0);
    }

    void signIn() { ASSERT_NO_FATAL_FAILURE(signInAt(m_server.port())); }

    void waitForTree()
    {
        ASSERT_TRUE(fakes::waitUntil([&] { return row("front cam 1") != nullptr; }, kWaitMs))
            << qPrintable(messages());
    }

    // The gateway's delegate, scrolled into the list when it is not made yet.
    QQuickItem *gateway(const QString &name)
    {
        QQuickItem *found = findItem(m_main, QStringLiteral("treeGateway_") + name);
        if (!found) {
            QMetaObject::invokeMethod(findItem(m_main, "treeGateways"), "positionViewAtEnd");
            found = findItem(m_main, QStringLiteral("treeGateway_") + name);
        }
        return found;
    }
    QQuickItem *row(const QString &name)
    {
        QQuickItem *gw = gateway(kWarehouse);
        QQuickItem *found = findVisual(gw, QStringLiteral("treeRow_") + name);
        if (!found)
            found = findItem(m_main, QStringLiteral("treeRow_") + name);
        return found;
    }
    // The row's check box as shown: made, visible and checked.
    bool shownChecked(const QString &name)
    {
        QQuickItem *r = row(name);
        QQuickItem *box = findVisual(r, QStringLiteral("treeCheck"));
        return box && box->property("checked").toBool();
    }
    static int activeStreamsOf(const QString &gatewaySerial)
    {
        RepoObjects *repo = RepoObjects::instance();
        const std::shared_ptr<Object> gw = repo->objectBySerial(gatewaySerial);
        int active = 0;
        for (const std::shared_ptr<Object> &obj : repo->objects())
            active += obj->type() == Object::TypeStream && obj->idParent() == gw->id() && obj->isActive();
        return active;
    }
    static bool isActive(const QString &serial)
    {
        const std::shared_ptr<Object> obj = RepoObjects::instance()->objectBySerial(serial);
        return obj && obj->isActive();
    }

    // Scrolls the tree until the item is inside the list, then presses it.
    void pressInTree(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NO_FATAL_FAILURE(reveal(item));
        windowdriver::click(item, button);
    }
    void reveal(QQuickItem *item)
    {
        ASSERT_NE(item, nullptr);
        QQuickItem *list = findItem(m_main, "treeGateways");
        ASSERT_NE(list, nullptr);
        // The list makes and destroys its rows as it scrolls.
        const windowdriver::Held<QQuickItem> held(item);
        auto inside = [&] {
            if (!held)
                return true;
            const QPointF at = held->mapToItem(list, QPointF(0, 0));
            return at.y() >= 0 && at.y() + held->height() <= list->height();
        };
        if (!inside()) {
            const QPointF at = item->mapToItem(list, QPointF(0, 0));
            list->setProperty("contentY", list->property("contentY").toReal() + at.y() - list->height() / 2);
            const bool shown = fakes::waitUntil(inside, kWaitMs);
            ASSERT_TRUE(held.stillThere());
            ASSERT_TRUE(shown);
        }
    }

    QObject *messagePopup() { return windowdriver::messagePopup(m_main); }
    QString messageText()
    {
        auto *content = messagePopup()->property("contentItem").value<QQuickItem *>();
        QQuickItem *label = content ? content->findChild<QQuickItem *>(QStringLiteral("messageText")) : nullptr;
        return label ? label->property("text").toString() : QString();
    }
    void closeMessage() { windowdriver::closeMessage(messagePopup(), kWaitMs); }

    // Right-presses the item and chooses an entry of the menu that opens (menus show in the
    // window's overlay).
    void chooseFromContextMenu(QQuickItem *item, const char *entryName)
    {
        ASSERT_NO_FATAL_FAILURE(pressInTree(item, Qt::RightButton));
        QQuickItem *entry = nullptr;
        ASSERT_TRUE(fakes::waitUntil(
            [&] {
                entry = findVisual(m_main->contentItem(), QString::fromLatin1(entryName));
                return entry != nullptr && entry->isVisible() && entry->width() > 0;
            },
            kWaitMs))
            << entryName;
        windowdriver::click(entry);
    }

    void saveScreenshot(const QString &name) { windowdriver::saveScreenshot(m_main, name); }

    FakeEsProcess m_server;
};

}  // namespace

TEST_F(Tree, FilterLimitSelectionsAndExpansionAsAnOperatorUsesThem)
{
    start();
    signIn();
    waitForTree();

    // The name filter: "CAM" in capitals lists "front cam 1" and hides the rows without "cam".
    typeInto(findItem(m_main, "treeFilter"), QStringLiteral("CAM"));
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "treeRow_Lobby fisheye") == nullptr; }, kWaitMs));
    EXPECT_NE(row("front cam 1"), nullptr);
    EXPECT_NE(findItem(m_main, "treeRow_Entrance camera"), nullptr);
    EXPECT_EQ(findItem(m_main, "treeRow_Gate PTZ"), nullptr);
    typeInto(findItem(m_main, "treeFilter"), QString());
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "treeRow_Lobby fisheye") != nullptr; }, kWaitMs));

    // Sixteen cameras of the Warehouse gateway checked one by one; the seventeenth is refused.
    for (int n = 1; n <= 16; ++n) {
        pressInTree(row(QStringLiteral("front cam %1").arg(n)));
        ASSERT_TRUE(fakes::waitUntil([&] { return isActive(frontCamSerial(n)); }, kWaitMs)) << n;
    }
    EXPECT_EQ(activeStreamsOf("GW-0050"), 16);
    // Doors do not count against the limit.
    RepoObjects::instance()->objectBySerial("DS-0071")->setIsActive(true);
    // The filled panel from its top, for a reviewer; then the Warehouse gateway's checked cameras.
    findItem(m_main, "treeGateways")->setProperty("contentY", 0);
    saveScreenshot(QStringLiteral("tree-panel.png"));
    reveal(row(QStringLiteral("front cam 16")));
    saveScreenshot(QStringLiteral("tree-panel-sixteen.png"));
    pressInTree(row(QStringLiteral("front cam 17")));
    ASSERT_TRUE(fakes::waitUntil([&] { return messagePopup()->property("opened").toBool(); }, kWaitMs));
    EXPECT_EQ(messageText(), "Number streams reach limit!");
    EXPECT_FALSE(isActive(frontCamSerial(17)));
    EXPECT_FALSE(shownChecked(QStringLiteral("front cam 17")));
    EXPECT_EQ(activeStreamsOf("GW-0050"), 16);
    closeMessage();

    // A filter showing none of the active ones does not lift the limit.
    typeInto(findItem(m_main, "treeFilter"), QStringLiteral("cam 1[89]"));
    ASSERT_TRUE(fakes::waitUntil([&] { return row("front cam 1") == nullptr && row("front cam 18") != nullptr; }, kWaitMs));
    pressInTree(row(QStringLiteral("front cam 18")));
    ASSERT_TRUE(fakes::waitUntil([&] { return messagePopup()->property("opened").toBool(); }, kWaitMs));
    EXPECT_FALSE(isActive(frontCamSerial(18)));
    closeMessage();
    typeInto(findItem(m_main, "treeFilter"), QString());

    // "Select all" and "Clear selection" on the North gateway's two streams.
    QQuickItem *north = gateway(QStringLiteral("North gateway"));
    ASSERT_NE(north, nullptr);
    QQuickItem *northHeader = findVisual(north, QStringLiteral("treeGatewayHeader"));
    chooseFromContextMenu(northHeader, "treeSelectAll");
    ASSERT_TRUE(fakes::waitUntil([&] { return isActive("CAM-0011") && isActive("CAM-0012"); }, kWaitMs));
    // The boxes show what was done, not only the objects.
    EXPECT_TRUE(fakes::waitUntil(
        [&] { return shownChecked(QStringLiteral("Entrance camera")) && shownChecked(QStringLiteral("Lobby fisheye")); },
        kWaitMs));
    chooseFromContextMenu(northHeader, "treeClearSelection");
    ASSERT_TRUE(fakes::waitUntil([&] { return !isActive("CAM-0011") && !isActive("CAM-0012"); }, kWaitMs));
    EXPECT_TRUE(fakes::waitUntil(
        [&] {
            return row(QStringLiteral("Entrance camera")) && !shownChecked(QStringLiteral("Entrance camera"))
                   && row(QStringLiteral("Lobby fisheye")) && !shownChecked(QStringLiteral("Lobby fisheye"));
        },
        kWaitMs));

    // Collapse and expand the Warehouse gateway by its header.
    QQuickItem *warehouse = gateway(kWarehouse);
    ASSERT_NE(warehouse, nullptr);
    QQuickItem *header = findVisual(warehouse, QStringLiteral("treeGatewayHeader"));
    QQuickItem *arrow = findVisual(warehouse, QStringLiteral("treeGatewayArrow"));
    QQuickItem *children = findVisual(warehouse, QStringLiteral("treeChildren"));
    ASSERT_TRUE(header && arrow && children);
    pressInTree(header);
    ASSERT_TRUE(fakes::waitUntil([&] { return !children->isVisible() && arrow->rotation() == -90; }, kWaitMs));
    EXPECT_FALSE(RepoObjects::instance()->objectBySerial("GW-0050")->isExpanded());
    pressInTree(header);
    ASSERT_TRUE(fakes::waitUntil([&] { return children->isVisible() && arrow->rotation() == 0; }, kWaitMs));
    EXPECT_TRUE(RepoObjects::instance()->objectBySerial("GW-0050")->isExpanded());
}

TEST_F(Tree, KindMenuTicksAreDrawnInTheTheme)
{
    start();
    signIn();
    waitForTree();
    QObject *menu = m_main->findChild<QObject *>(QStringLiteral("treeKindMenu"));
    ASSERT_NE(menu, nullptr);
    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        SCOPED_TRACE(size.width);
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        windowdriver::click(findItem(m_main, "treeKinds"));
        ASSERT_TRUE(fakes::waitUntil([&] { return menu->property("opened").toBool(); }, kWaitMs));
        windowdriver::settle(m_main);
        const QImage picture = windowdriver::grab(m_main);
        // "Streams" ticked, "Doors" and "Switches" not, as the panel starts: a box of the theme's
        // dark background each, with the mark only in the ticked one.
        const struct {
            const char *entry;
            bool ticked;
        } entries[] = {{"treeShowStreams", true}, {"treeShowDoors", false}, {"treeShowSwitches", false}};
        for (const auto &e : entries) {
            QQuickItem *entry = findItem(m_main, e.entry);
            ASSERT_NE(entry, nullptr) << e.entry;
            EXPECT_EQ(entry->property("checked").toBool(), e.ticked) << e.entry;
            auto *tick = entry->property("indicator").value<QQuickItem *>();
            ASSERT_NE(tick, nullptr) << e.entry;
            ASSERT_TRUE(tick->isVisible()) << e.entry;
            const QPoint corner = tick->mapToScene(QPointF(3, 3)).toPoint();
            const QPoint centre = tick->mapToScene(QPointF(tick->width() / 2, tick->height() / 2)).toPoint();
            EXPECT_EQ(picture.pixelColor(corner), QColor("#152a38")) << e.entry;
            EXPECT_EQ(picture.pixelColor(centre) != QColor("#152a38"), e.ticked) << e.entry;
        }
        saveScreenshot(windowdriver::sizedName(QStringLiteral("tree-kind-menu"), size));
        // A press beside the menu closes it.
        windowdriver::click(findItem(m_main, "treeFilter"));
        ASSERT_TRUE(fakes::waitUntil([&] { return !menu->property("visible").toBool(); }, kWaitMs));
    }
}

TEST_F(Tree, AnImportRestoringTwentyWatchedStreamsKeepsSixteen)
{
    QStringList watched;
    for (int n = 1; n <= 20; ++n)
        watched << frontCamSerial(n);
    start(watched);
    signIn();
    waitForTree();
    ASSERT_TRUE(fakes::waitUntil([&] { return messagePopup()->property("opened").toBool(); }, kWaitMs));
    EXPECT_EQ(messageText(), "Number streams reach limit!");
    ASSERT_TRUE(fakes::waitUntil([&] { return activeStreamsOf("GW-0050") == 16; }, kWaitMs));
    // The first four in the list are switched off, the other sixteen stay.
    for (int n = 1; n <= 20; ++n)
        EXPECT_EQ(isActive(frontCamSerial(n)), n > 4) << n;
    EXPECT_TRUE(shownChecked(QStringLiteral("front cam 20")));
    EXPECT_FALSE(shownChecked(QStringLiteral("front cam 1")));
}

// The limit counts streams only: with a door and a switch of the gateway ticked first, the sixteenth
// camera is still taken and the seventeenth refused.
TEST_F(Tree, DoorsAndSwitchesTickedFirstDoNotCountAgainstTheStreamLimit)
{
    start();
    signIn();
    waitForTree();
    // The tree's kind menu shows doors and switches too.
    for (const char *kind : {"treeShowDoors", "treeShowSwitches"}) {
        windowdriver::click(findItem(m_main, "treeKinds"));
        QQuickItem *entry = nullptr;
        ASSERT_TRUE(
            fakes::waitUntil([&] { return (entry = windowdriver::menuEntry(m_main, kind)) != nullptr; }, kWaitMs))
            << kind;
        windowdriver::click(entry);
    }
    for (const auto &[name, serial] :
         {std::pair<QString, QString>{"Dock door 1", "DS-0071"}, {"Dock lights", "SW-0073"}}) {
        QQuickItem *r = nullptr;
        ASSERT_TRUE(fakes::waitUntil([&] { return (r = row(name)) != nullptr; }, kWaitMs)) << qPrintable(name);
        reveal(r);
        windowdriver::click(findVisual(r, QStringLiteral("treeCheck")));
        ASSERT_TRUE(fakes::waitUntil([&] { return isActive(serial); }, kWaitMs)) << qPrintable(name);
    }

    for (int n = 1; n <= 16; ++n) {
        pressInTree(row(QStringLiteral("front cam %1").arg(n)));
        ASSERT_TRUE(fakes::waitUntil([&] { return isActive(frontCamSerial(n)); }, kWaitMs)) << n;
    }
    EXPECT_FALSE(messagePopup()->property("opened").toBool());
    EXPECT_EQ(activeStreamsOf("GW-0050"), 16);
    EXPECT_TRUE(isActive("DS-0071") && isActive("SW-0073"));
    pressInTree(row(QStringLiteral("front cam 17")));
    ASSERT_TRUE(fakes::waitUntil([&] { return messagePopup()->property("opened").toBool(); }, kWaitMs));
    EXPECT_EQ(messageText(), "Number streams reach limit!");
    EXPECT_FALSE(isActive(frontCamSerial(17)));
    EXPECT_EQ(activeStreamsOf("GW-0050"), 16);
    EXPECT_TRUE(isActive("DS-0071") && isActive("SW-0073"));
    closeMessage();
}

TEST_F(Tree, AFailedFetchIsShownInThePanelAndCanBeFetchedAgain)
{
    start();
    ASSERT_TRUE(m_server.commandDone(QStringLiteral("fail USER_OBJ_GET error Database is down")));
    signIn();
    QQuickItem *notice = findItem(m_main, "treeFetchFailed");
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return notice->isVisible(); }, kWaitMs));
    EXPECT_TRUE(findItem(m_main, "treeFetchFailedText")->property("text").toString().contains("Database is down"));
    EXPECT_EQ(findItem(m_main, "treeFetchFailedText")->property("textFormat").toInt(), int(Qt::PlainText));
    if (messagePopup()->property("opened").toBool())
        closeMessage();

    ASSERT_TRUE(m_server.commandDone(QStringLiteral("clear")));
    windowdriver::click(findItem(m_main, "treeFetchAgain"));
    waitForTree();
    EXPECT_TRUE(fakes::waitUntil([&] { return !notice->isVisible(); }, kWaitMs));
}

// A camera with many stored views: its rows show a dozen of them at a time and scroll within
// them, so that only the rows in sight are made; a collapsed camera or gateway makes no rows
// below it. What the operator sees and ticks stays the same.
TEST_F(Tree, ViewRowsAreMadeOnlyWhereTheyAreShown)
{
    constexpr int kViews = 300;
    writeViews(frontCamSerial(1), kViews);
    start();
    signIn();
    waitForTree();
    QQuickItem *cam = row(QStringLiteral("front cam 1"));
    ASSERT_NE(cam, nullptr);
    // The view rows made under the camera's row.
    std::function<int(QQuickItem *)> viewRowsUnder = [&](QQuickItem *item) {
        int n = item->objectName().startsWith(QLatin1String("treeView_")) ? 1 : 0;
        for (QQuickItem *child : item->childItems())
            n += viewRowsUnder(child);
        return n;
    };
    auto viewRows = [&] { return viewRowsUnder(cam); };
    ASSERT_TRUE(
        fakes::waitUntil([&] { return findVisual(cam, QStringLiteral("treeView_view 1")) != nullptr; }, kWaitMs))
        << qPrintable(messages());
    EXPECT_NE(findVisual(cam, QStringLiteral("treeView_default")), nullptr);
    EXPECT_GT(viewRows(), 2);
    EXPECT_LT(viewRows(), 40) << "rows made for views out of sight";
    // A camera without views of its own has no arrow and no view rows.
    QQuickItem *plain = row(QStringLiteral("front cam 2"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(findVisual(plain, QStringLiteral("treeViewsArrow")), nullptr);
    EXPECT_EQ(windowdriver::itemsOfType(plain, "MCheckBox").size(), 1);

    // Ticking a view shown ticks the view.
    QQuickItem *first = findVisual(cam, QStringLiteral("treeView_view 1"));
    pressInTree(first);
    Consumer *view1 = RepoConsumers::instance()->consumerByObjAndName(
        RepoObjects::instance()->objectBySerial(frontCamSerial(1))->id(), QStringLiteral("view 1"));
    ASSERT_NE(view1, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return view1->isActive(); }, kWaitMs));
    saveScreenshot(QStringLiteral("tree-many-views.png"));

    // The last view is reached by scrolling the camera's list; still only the rows in sight exist.
    QQuickItem *list = findVisual(cam, QStringLiteral("treeViewList"));
    ASSERT_NE(list, nullptr);
    reveal(list);
    const QPoint inList = list->mapToScene(QPointF(list->width() / 2, list->height() / 2)).toPoint();
    ASSERT_TRUE(fakes::waitUntil(
        [&] {
            QWheelEvent wheel(inList, m_main->mapToGlobal(inList), QPoint(), QPoint(0, -1200), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(m_main, &wheel);
            return findVisual(cam, QStringLiteral("treeView_view %1").arg(kViews)) != nullptr;
        },
        60000));
    EXPECT_LT(viewRows(), 40);
    EXPECT_EQ(findVisual(cam, QStringLiteral("treeView_view 1")), nullptr);

    // Collapsed by its arrow, the camera has no view rows; expanded, they are back, ticks as they were.
    QQuickItem *arrow = findVisual(cam, QStringLiteral("treeViewsArrow"));
    ASSERT_NE(arrow, nullptr);
    pressInTree(arrow);
    ASSERT_TRUE(fakes::waitUntil([&] { return viewRows() == 0; }, kWaitMs));
    pressInTree(findVisual(cam, QStringLiteral("treeViewsArrow")));
    ASSERT_TRUE(
        fakes::waitUntil([&] { return findVisual(cam, QStringLiteral("treeView_view 1")) != nullptr; }, kWaitMs));
    EXPECT_TRUE(findVisual(cam, QStringLiteral("treeView_view 1"))->property("checked").toBool());

    // A collapsed gateway has no rows below it; expanded again, they are back.
    QQuickItem *warehouse = gateway(kWarehouse);
    QQuickItem *header = findVisual(warehouse, QStringLiteral("treeGatewayHeader"));
    pressInTree(header);
    ASSERT_TRUE(fakes::waitUntil([&] { return windowdriver::itemsOfType(warehouse, "MCheckBox").isEmpty(); }, kWaitMs));
    pressInTree(header);
    ASSERT_TRUE(fakes::waitUntil([&] { return row(QStringLiteral("front cam 20")) != nullptr; }, kWaitMs));
}
