// The doors page as an operator meets it: the program's own main window, its door list loaded from
// the fake door service (named in settings.ini) once the window is up, signed in to the fake event
// server program, which pushes the door devices' answers and records the operator's commands.
// Driven by clicks; screenshots for a reviewer go to the build folder's screenshots/.
//
// Each test is its own process under ctest: the settings file it starts with is written first.
#include "program/programpage.h"
#include "program/windowdriver.h"
#include "core/appstate.h"
#include "core/i18n.h"
#include "fakedoorservice.h"
#include "fakeesprocess.h"
#include "gateway/doorslist.h"
#include "gateway/opendoorrequestlist.h"
#include "messagecapture.h"
#include "startup.h"
#include "waituntil.h"

#include <QDir>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using windowdriver::click;
using windowdriver::findItem;
using windowdriver::saveScreenshot;
using windowdriver::typeInto;
using windowdriver::visualItems;

constexpr int kWaitMs = 20000;
const QString G1 = QStringLiteral("GW-0010");
const QString G2 = QStringLiteral("GW-0040");

// A visible item named so under root whose text is text (or any text when text is empty).
QQuickItem *visibleNamed(QQuickItem *root, const QString &name, const QString &text = QString())
{
    for (QQuickItem *item : visualItems(root, name))
        if (item->isVisible() && (text.isEmpty() || item->property("text").toString() == text))
            return item;
    return nullptr;
}

QStringList textsOf(const QList<QQuickItem *> &items)
{
    QStringList texts;
    for (QQuickItem *item : items)
        texts << item->property("text").toString();
    return texts;
}

// The rows a list shows, by their delegates named rowName.
QList<QQuickItem *> rowsOf(QQuickItem *list, const QString &rowName)
{
    QList<QQuickItem *> rows;
    for (QQuickItem *row : visualItems(list, rowName))
        if (row->isVisible())
            rows << row;
    return rows;
}

QQuickItem *child(QQuickItem *row, const QString &name)
{
    const QList<QQuickItem *> found = visualItems(row, name);
    return found.isEmpty() ? nullptr : found.first();
}

class DoorsPage : public ProgramPage
{
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(m_doorService.start());
        m_doorService.setDoors({{1, "Front", G1}, {1, "Back", G2}, {2, "<b>Side</b> %2", G1}});
    }

    // The program as main starts it, with the door service named in its settings file.
    void start()
    {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(dir);
        {
            QSettings settings(dir + QStringLiteral("/settings.ini"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("doorServiceUrl"), m_doorService.baseUrl().toString());
        }
        createSingletons();
        registerQmlModule();
        registerFilterModelKit();
        // As main does: the door list loads once the main window's scene graph is up.
        ASSERT_NO_FATAL_FAILURE(openProgram([](QQmlApplicationEngine &engine) {
            QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, qApp, &onObjectCreated,
                             Qt::QueuedConnection);
        }));
    }

    void TearDown() override
    {
        // The page's QML ran without a warning (a failed binding, a missing role or property).
        if (m_capture) {
            QStringList pageWarnings;
            for (const char *file : {"PageDoorsview.qml", "ElementDetachable.qml", "WinDetachView.qml"})
                pageWarnings << m_capture->matching(QString::fromLatin1(file));
            EXPECT_TRUE(pageWarnings.isEmpty()) << qPrintable(pageWarnings.join('\n'));
        }
        ProgramPage::TearDown();
    }

    void signIn()
    {
        ASSERT_GT(m_server.port(), 0);
        ASSERT_NO_FATAL_FAILURE(signInAt(m_server.port()));
        // The program runs maximised; the test's screen has no window manager to do it.
        m_main->resize(1280, 800);
    }

    void openDoorsTab()
    {
        click(findItem(m_main, "tabDoorsView"));
        ASSERT_TRUE(fakes::waitUntil([&] { return statusList() && statusList()->isVisible(); }, kWaitMs));
    }

    // A door device's answer, pushed by the event server from the gateway object 10.
    void push(const QString &className, int id, const QString &gw)
    {
        ASSERT_TRUE(m_server.commandDone(
            QStringLiteral("signal 10 %1 id=int:%2 gateway=string:%3").arg(className).arg(id).arg(gw)));
    }

    // Waits until the fake event server has recorded this command from the program.
    bool commandSent(const QString &line)
    {
        return fakes::waitUntil([&] { return m_server.sent().contains(line); }, kWaitMs);
    }

    // Resizes the main window (a normal window, as a window manager keeps a maximised window's size)
    // and waits until its content has been laid out at the new size.
    void resizeTo(const QSize &size)
    {
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, {size.width(), size.height()}));
        ASSERT_TRUE(fakes::waitUntil([&] { return m_main->contentItem()->size() == QSizeF(size); }, kWaitMs));
        windowdriver::settle(m_main);
        windowdriver::settle(m_main);
    }

    QQuickItem *statusList() { return findItem(m_main, "statusList"); }
    QQuickItem *pendingList() { return findItem(m_main, "pendingList"); }
    QQuickItem *executedList() { return findItem(m_main, "executedList"); }

    QQuickItem *doorRow(const QString &name)
    {
        for (QQuickItem *row : rowsOf(statusList(), "doorRow"))
            if (child(row, "doorName")->property("text").toString() == name)
                return row;
        return nullptr;
    }

    // "open", "closed" or "unknown" as the row shows it, with the buttons it offers.
    QString shownState(QQuickItem *row)
    {
        const QString image = child(row, "doorImage")->property("source").toString();
        const bool unknown = child(row, "doorStateUnknown")->isVisible();
        QString state = unknown ? "unknown" : image.endsWith("opened_door.svg") ? "open" : "closed";
        if (child(row, "doorOpenButton")->isVisible())
            state += " +Open";
        if (child(row, "doorCloseButton")->isVisible())
            state += " +Close";
        return state;
    }

    fakes::FakeDoorService m_doorService;
    FakeEsProcess m_server;
};

}  // namespace

TEST_F(DoorsPage, StatesRequestsAndCommands)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openDoorsTab());

    // The door list arrives on its own; no event has told a state yet.
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(statusList(), "doorRow").size() == 3; }, kWaitMs))
        << qPrintable(messages());
    EXPECT_EQ(shownState(doorRow("Front")), "unknown +Open +Close");
    // A name from the door service is text, not markup, and not a pattern.
    QQuickItem *side = doorRow("<b>Side</b> %2");
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(child(side, "doorName")->property("textFormat").toInt(), int(Qt::PlainText));

    push("dev.resp.opened", 1, G1);
    push("dev.resp.closed", 1, G2);
    ASSERT_TRUE(fakes::waitUntil([&] { return shownState(doorRow("Back")) == "closed +Open"; }, kWaitMs));
    EXPECT_EQ(shownState(doorRow("Front")), "open +Close");
    EXPECT_EQ(shownState(side), "unknown +Open +Close");

    // A device asks to open the side door: one pending row, named after the door.
    push("dev.resp.request_open", 2, G1);
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(pendingList(), "pendingRow").size() == 1; }, kWaitMs));
    QQuickItem *pending = rowsOf(pendingList(), "pendingRow").first();
    const QString when = OpenDoorRequestList::instance()
                             ->index(OpenDoorRequestList::instance()->rowCount() - 1)
                             .data(OpenDoorRequestList::DatetimeRole)
                             .toString();
    EXPECT_EQ(child(pending, "requestText")->property("text").toString(), "REQ <b>Side</b> %2 (" + when + ")");
    EXPECT_EQ(child(pending, "requestText")->property("textFormat").toInt(), int(Qt::PlainText));
    saveScreenshot(m_main, QStringLiteral("doors-page.png"));

    // "Open" sends the command and leaves the row waiting for the device.
    click(child(pending, "requestOpenButton"));
    EXPECT_TRUE(commandSent("event 10 user.req.open gateway=string:GW-0010 id=int:2"));
    EXPECT_EQ(rowsOf(pendingList(), "pendingRow").size(), 1);

    // "Cancel" refuses it: the command goes out and the row moves to the executed list at once,
    // with the failure image.
    click(child(pending, "requestCancelButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(executedList(), "executedRow").size() == 1; }, kWaitMs));
    EXPECT_TRUE(rowsOf(pendingList(), "pendingRow").isEmpty());
    QQuickItem *executed = rowsOf(executedList(), "executedRow").first();
    EXPECT_TRUE(child(executed, "resultImage")->property("source").toString().endsWith("failure.svg"));
    EXPECT_TRUE(commandSent("event 10 user.req.cancel gateway=string:GW-0010 id=int:2"));

    // A request the door carries out is listed as a success.
    push("dev.resp.request_open", 1, G2);
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(pendingList(), "pendingRow").size() == 1; }, kWaitMs));
    push("dev.resp.opened", 1, G2);
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(executedList(), "executedRow").size() == 2; }, kWaitMs));
    EXPECT_TRUE(child(rowsOf(executedList(), "executedRow").at(1), "resultImage")
                    ->property("source").toString().endsWith("success.svg"));
    EXPECT_EQ(shownState(doorRow("Back")), "open +Close");

    // The status rows' buttons: close the front door, open the side one.
    click(child(doorRow("Front"), "doorCloseButton"));
    EXPECT_TRUE(commandSent("event 10 user.req.close gateway=string:GW-0010 id=int:1"));
    click(child(side, "doorOpenButton"));
    EXPECT_TRUE(commandSent("event 10 user.req.open gateway=string:GW-0010 id=int:2"));
    saveScreenshot(m_main, QStringLiteral("doors-page-executed.png"));
}

TEST_F(DoorsPage, PanelsDetachIntoWindowsAndComeBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openDoorsTab());
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(statusList(), "doorRow").size() == 3; }, kWaitMs));
    push("dev.resp.request_open", 1, G1);

    QQuickItem *pendingPanel = findItem(m_main, "pendingPanel");
    ASSERT_NE(pendingPanel, nullptr);
    auto *window = pendingPanel->property("window").value<QQuickWindow *>();
    ASSERT_NE(window, nullptr);

    // Detach: the panel's content goes to its window, titled after the panel; the page keeps the
    // other two.
    click(findItem(m_main, "pendingDetachButton"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->title(), "Detached: Pendings Requests");
    // It belongs to the main window: closing that one still ends the program.
    EXPECT_EQ(window->transientParent(), m_main);
    EXPECT_FALSE(pendingPanel->isVisible());
    EXPECT_TRUE(findItem(m_main, "executedPanel")->isVisible());
    EXPECT_TRUE(findItem(m_main, "statusPanel")->isVisible());
    EXPECT_FALSE(findItem(m_main, "detachedAllLabel")->isVisible());
    // The list lives on in the window, and follows its model there.
    QQuickItem *list = findItem(window, "pendingList");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(list, "pendingRow").size() == 1; }, kWaitMs));
    push("dev.resp.request_open", 1, G2);
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(list, "pendingRow").size() == 2; }, kWaitMs));
    QQuickItem *attach = findItem(window, "pendingDetachButton");
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->property("text").toString(), "Attach");
    saveScreenshot(window, QStringLiteral("doors-detached-pending.png"));
    saveScreenshot(m_main, QStringLiteral("doors-page-pending-detached.png"));

    // "Attach" in the window brings it back.
    click(attach);
    ASSERT_TRUE(fakes::waitUntil([&] { return pendingPanel->isVisible() && !window->isVisible(); }, kWaitMs));
    EXPECT_EQ(findItem(m_main, "pendingList"), list);
    EXPECT_EQ(list->window(), m_main);
    EXPECT_EQ(findItem(m_main, "pendingDetachButton")->property("text").toString(), "Detach");

    // Closing the window brings it back too.
    click(findItem(m_main, "pendingDetachButton"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->close();
    ASSERT_TRUE(fakes::waitUntil([&] { return pendingPanel->isVisible() && list->window() == m_main; }, kWaitMs));

    // All three detached: the page says so.
    for (const char *name : {"pendingDetachButton", "executedDetachButton", "statusDetachButton"}) {
        QQuickItem *button = visibleNamed(m_main->contentItem(), QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        click(button);
    }
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "detachedAllLabel")->isVisible(); }, kWaitMs));
    EXPECT_EQ(findItem(m_main, "detachedAllLabel")->property("text").toString(), "Detached all");
    QStringList titles;
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title().startsWith(QLatin1String("Detached:")))
            titles << w->title();
    titles.sort();
    EXPECT_EQ(titles, QStringList({"Detached: Pendings Requests", "Detached: Requests Executed", "Detached: Status"}));
    saveScreenshot(m_main, QStringLiteral("doors-page-all-detached.png"));

    // In Portuguese, titles and labels follow at once.
    I18n::instance()->changeLocale(QStringLiteral("pt_BR"));
    EXPECT_EQ(findItem(m_main, "detachedAllLabel")->property("text").toString(), QString::fromUtf8("Todos desanexados"));
    EXPECT_EQ(window->title(), QString::fromUtf8("Desanexado: Solicitações pendentes"));
    I18n::instance()->changeLocale(QStringLiteral("en_US"));
}

// A door service that fails is shown in words, and the list can be asked for again.
TEST_F(DoorsPage, LoadFailureIsShownAndTheListLoadsAgain)
{
    m_doorService.failWith(503);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openDoorsTab());
    QQuickItem *error = findItem(m_main, "doorsLoadError");
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return error->isVisible(); }, kWaitMs))
        << qPrintable(messages());
    EXPECT_TRUE(error->property("text").toString().startsWith("The door list could not be loaded: The door service failed:"))
        << qPrintable(error->property("text").toString());
    EXPECT_TRUE(rowsOf(statusList(), "doorRow").isEmpty());
    saveScreenshot(m_main, QStringLiteral("doors-load-failed.png"));
    // The reason is in the operator's language, also when the language changes afterwards.
    I18n::instance()->changeLocale(QStringLiteral("pt_BR"));
    EXPECT_TRUE(error->property("text").toString().startsWith(
        QString::fromUtf8("Não foi possível carregar a lista de portas: O serviço de portas falhou:")))
        << qPrintable(error->property("text").toString());
    I18n::instance()->changeLocale(QStringLiteral("en_US"));

    // A device asks to open a door the missing list would name: the request waits for the list.
    push("dev.resp.request_open", 4, G1);
    ASSERT_TRUE(fakes::waitUntil([] { return OpenDoorRequestList::instance()->heldCount() == 1; }, kWaitMs));
    EXPECT_TRUE(rowsOf(pendingList(), "pendingRow").isEmpty());

    m_doorService.setDoors({{4, "Garage", G1}});
    click(findItem(m_main, "doorsLoadAgainButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(statusList(), "doorRow").size() == 1; }, kWaitMs));
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(textsOf(visualItems(statusList(), "doorName")), QStringList({"Garage"}));
    // Once it has loaded, the request is there to be answered, named after its door.
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(pendingList(), "pendingRow").size() == 1; }, kWaitMs));
    EXPECT_TRUE(child(rowsOf(pendingList(), "pendingRow").first(), "requestText")
                    ->property("text")
                    .toString()
                    .startsWith("REQ Garage ("));
    saveScreenshot(m_main, QStringLiteral("doors-request-after-reload.png"));
}

// At the program's first size the status rows keep name and state readable: the buttons go under
// them, a door of unknown state shows both, a name too long for two lines shows whole on hovering;
// the executed requests get room for a few rows. Looked at in the screenshots at both sizes.
TEST_F(DoorsPage, NamesAndStatesStayReadableAtTheFirstSize)
{
    const QString longName = QStringLiteral("Loading dock north side, ramp gate next to the waste containers");
    m_doorService.setDoors({{1, "Front door", G1}, {2, "Staff entrance", G1}, {1, longName, G2}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openDoorsTab());
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(statusList(), "doorRow").size() == 3; }, kWaitMs));
    push("dev.resp.opened", 1, G1);
    ASSERT_TRUE(fakes::waitUntil([&] { return shownState(doorRow("Front door")) == "open +Close"; }, kWaitMs));
    // Three requests refused by the operator fill the executed list.
    for (int i = 0; i < 3; ++i) {
        push("dev.resp.request_open", 2, G1);
        ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(pendingList(), "pendingRow").size() == 1; }, kWaitMs));
        click(child(rowsOf(pendingList(), "pendingRow").first(), "requestCancelButton"));
        ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(executedList(), "executedRow").size() == i + 1; }, kWaitMs));
    }
    push("dev.resp.request_open", 1, G2);
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(pendingList(), "pendingRow").size() == 1; }, kWaitMs));

    for (const QSize size : {QSize(800, 600), QSize(1600, 900)}) {
        SCOPED_TRACE(size.width());
        ASSERT_NO_FATAL_FAILURE(resizeTo(size));
        for (const QString &name : {QStringLiteral("Front door"), QStringLiteral("Staff entrance")}) {
            QQuickItem *row = doorRow(name);
            ASSERT_NE(row, nullptr) << qPrintable(name);
            QQuickItem *label = child(row, "doorName");
            EXPECT_FALSE(label->property("truncated").toBool()) << qPrintable(name);
            QQuickItem *unknown = child(row, "doorStateUnknown");
            if (unknown->isVisible()) {
                EXPECT_FALSE(unknown->property("truncated").toBool()) << qPrintable(name);
            }
            // The buttons lie inside the row, under the text.
            const QRectF rowRect(0, 0, row->width(), row->height());
            for (const char *button : {"doorOpenButton", "doorCloseButton"}) {
                QQuickItem *b = child(row, button);
                if (!b->isVisible())
                    continue;
                const QRectF r = b->mapRectToItem(row, QRectF(0, 0, b->width(), b->height()));
                EXPECT_TRUE(rowRect.contains(r)) << button << " of " << qPrintable(name);
                EXPECT_GE(r.top(), label->mapRectToItem(row, QRectF(0, 0, label->width(), label->height())).bottom())
                    << button;
                EXPECT_GE(b->width(), b->implicitWidth()) << button;  // its text whole
            }
        }
        EXPECT_EQ(shownState(doorRow("Staff entrance")), "unknown +Open +Close");
        // The status panel lies inside the window.
        QQuickItem *status = findItem(m_main, "statusPanel");
        EXPECT_LE(status->mapRectToScene(QRectF(0, 0, status->width(), status->height())).right(), size.width() + 0.5);
        // More than one and a half executed rows in view.
        const QList<QQuickItem *> executed = rowsOf(executedList(), "executedRow");
        ASSERT_FALSE(executed.isEmpty());
        EXPECT_GE(executedList()->height(), 2 * executed.first()->height());
        EXPECT_FALSE(child(executed.first(), "requestText")->property("truncated").toBool());
        saveScreenshot(m_main, QStringLiteral("doors-names-and-states-%1x%2.png").arg(size.width()).arg(size.height()));
    }

    // The long name: cut in the row, whole in the tooltip, as text.
    ASSERT_NO_FATAL_FAILURE(resizeTo(QSize(800, 600)));
    QQuickItem *longRow = doorRow(longName);
    ASSERT_NE(longRow, nullptr);
    EXPECT_TRUE(child(longRow, "doorName")->property("truncated").toBool());
    QObject *tip = longRow->findChild<QObject *>(QStringLiteral("doorNameTip"));
    ASSERT_NE(tip, nullptr);
    const QPointF centre = longRow->mapToScene(QPointF(longRow->width() / 2, longRow->height() / 2));
    QTest::mouseMove(m_main, centre.toPoint());
    ASSERT_TRUE(fakes::waitUntil([&] { return tip->property("opened").toBool(); }, kWaitMs));
    auto *tipText = tip->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(tipText, nullptr);
    EXPECT_EQ(tipText->property("text").toString(), longName);
    EXPECT_EQ(tipText->property("textFormat").toInt(), int(Qt::PlainText));
    saveScreenshot(m_main, QStringLiteral("doors-names-and-states-tooltip-800x600.png"));
    QTest::mouseMove(m_main, QPoint(1, 1));

    // The longer Portuguese texts stay whole too.
    I18n::instance()->changeLocale(QStringLiteral("pt_BR"));
    windowdriver::settle(m_main);
    QQuickItem *staff = doorRow("Staff entrance");
    EXPECT_EQ(child(staff, "doorStateUnknown")->property("text").toString(), QString::fromUtf8("Estado desconhecido"));
    EXPECT_FALSE(child(staff, "doorStateUnknown")->property("truncated").toBool());
    for (const char *button : {"doorOpenButton", "doorCloseButton"})
        EXPECT_GE(child(staff, button)->width(), child(staff, button)->implicitWidth()) << button;
    saveScreenshot(m_main, QStringLiteral("doors-names-and-states-pt-800x600.png"));
    I18n::instance()->changeLocale(QStringLiteral("en_US"));
}

// A door's name tip lies over its own row, not over the row before (where it would seem to name
// that door); the three detached panels open a step apart, not on top of each other.
TEST_F(DoorsPage, NameTipOverItsOwnRowAndDetachedPanelsApart)
{
    m_doorService.setDoors({{1, "Front door", G1}, {2, "Staff door", G1}, {1, "Back door", G2}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openDoorsTab());
    ASSERT_TRUE(fakes::waitUntil([&] { return rowsOf(statusList(), "doorRow").size() == 3; }, kWaitMs));

    const auto sceneRect = [](QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    for (const QSize size : {QSize(800, 600), QSize(1600, 900)}) {
        SCOPED_TRACE(size.width());
        ASSERT_NO_FATAL_FAILURE(resizeTo(size));
        QQuickItem *staff = doorRow("Staff door");
        ASSERT_NE(staff, nullptr);
        QObject *tip = staff->findChild<QObject *>(QStringLiteral("doorNameTip"));
        ASSERT_NE(tip, nullptr);
        QTest::mouseMove(m_main, sceneRect(child(staff, "doorName")).center().toPoint());
        ASSERT_TRUE(fakes::waitUntil([&] { return tip->property("opened").toBool(); }, kWaitMs));
        windowdriver::settle(m_main);
        auto *tipText = tip->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(tipText, nullptr);
        EXPECT_EQ(tipText->property("text").toString(), "Staff door");
        QQuickItem *tipItem = tipText->parentItem();
        ASSERT_NE(tipItem, nullptr);
        const QRectF tipRect = sceneRect(tipItem);
        const QRectF own = sceneRect(staff);
        EXPECT_GE(tipRect.top(), own.top()) << "tip " << tipRect.top() << " row " << own.top();
        EXPECT_LE(tipRect.bottom(), own.bottom()) << "tip " << tipRect.bottom() << " row " << own.bottom();
        for (const char *other : {"Front door", "Back door"}) {
            const QRectF r = sceneRect(doorRow(QString::fromLatin1(other)));
            EXPECT_FALSE(r.intersects(tipRect)) << other;
        }
        // The row's buttons stay free to click.
        for (const char *button : {"doorOpenButton", "doorCloseButton"})
            EXPECT_FALSE(sceneRect(child(staff, button)).intersects(tipRect)) << button;
        // It stays while the mouse stays.
        QTest::qWait(700);
        EXPECT_TRUE(tip->property("opened").toBool());
        saveScreenshot(m_main, QStringLiteral("doors-name-tip-%1x%2.png").arg(size.width()).arg(size.height()));
        QTest::mouseMove(m_main, QPoint(1, 1));
        ASSERT_TRUE(fakes::waitUntil([&] { return !tip->property("visible").toBool(); }, kWaitMs));
    }

    // The three panels detached: three windows, each a step from the others.
    QList<QQuickWindow *> windows;
    for (const char *name : {"pendingPanel", "executedPanel", "statusPanel"}) {
        auto *window = findItem(m_main, name)->property("window").value<QQuickWindow *>();
        ASSERT_NE(window, nullptr) << name;
        windows << window;
    }
    for (const char *name : {"pendingDetachButton", "executedDetachButton", "statusDetachButton"}) {
        QQuickItem *button = visibleNamed(m_main->contentItem(), QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        click(button);
    }
    for (QQuickWindow *window : windows)
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The window manager has placed them once their frames are there.
    ASSERT_TRUE(fakes::waitUntil(
        [&] {
            for (int i = 0; i < windows.size(); ++i)
                for (int j = i + 1; j < windows.size(); ++j) {
                    const QPoint d = windows[i]->framePosition() - windows[j]->framePosition();
                    if (std::abs(d.x()) < 24 || std::abs(d.y()) < 24)
                        return false;
                }
            return true;
        },
        5000))
        << windows[0]->framePosition().x() << "," << windows[0]->framePosition().y() << " "
        << windows[1]->framePosition().x() << "," << windows[1]->framePosition().y() << " "
        << windows[2]->framePosition().x() << "," << windows[2]->framePosition().y();
    // Each whole on the screen.
    const QRect screen = m_main->screen()->geometry();
    for (QQuickWindow *window : windows)
        EXPECT_TRUE(screen.contains(window->frameGeometry())) << qPrintable(window->title());
    const QImage desktop = m_main->screen()->grabWindow(0).toImage();
    EXPECT_TRUE(desktop.save(QStringLiteral(SCREENSHOT_DIR "/doors-three-panels-detached.png")));
}
