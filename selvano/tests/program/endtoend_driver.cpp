// The program itself (runProgram, as main runs it) with an operator inside: once its event loop
// runs, the steps below drive its real windows with clicks and keys against the demo site, keep a
// screenshot of each step and end by choosing Quit. test_endtoend.cpp starts it (twice: a first
// day, then a start again), with the demo site's address on the command line and its password on
// descriptor 3, as the run script does.
//
// Environment: E2E_PHASE ("first", "again", "close-login", "close-main", or "soak" for the long run
// of bench/soak.sh with E2E_SOAK_MINUTES), E2E_DEMO_CONTROL (the demo site's command pipe),
// E2E_ES_PORT. Prints "E2E-QUIT <monotonic ms>" as it chooses Quit, or "E2E-CLOSE <X window id>" for
// the test to close that window as its title bar's close button does, and "E2E-RESULT <failed
// tests>".
#include "program/framecounter.h"
#include "program/windowdriver.h"
#include "residentmemory.h"
#include "waituntil.h"

#include "core/appstate.h"
#include "gateway/exportfiles.h"
#include "gateway/posresulttablemodel.h"
#include "gateway/timetable.h"
#include "core/utils.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "startup.h"
#include "video/consumer.h"
#include "video/producer.h"
#include "video/repoconsumers.h"

#include <QCoreApplication>
#include <QColor>
#include <QDate>
#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QScreen>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QSet>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QVector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using fakes::waitUntil;
using windowdriver::click;
using windowdriver::saveScreenshot;

constexpr int kWaitMs = 30000;

QString phase() { return qEnvironmentVariable("E2E_PHASE"); }

// A command to the demo site, through the pipe the test keeps open for it.
void demo(const QByteArray &command)
{
    const int fd = ::open(qPrintable(qEnvironmentVariable("E2E_DEMO_CONTROL")), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "no demo site control pipe";
    const QByteArray line = command + '\n';
    EXPECT_EQ(::write(fd, line.constData(), size_t(line.size())), line.size());
    ::close(fd);
}

// Whether the demo site's event server takes connections: the commands to the demo site are not
// answered, so their effect is awaited this way.
bool eventServerUp()
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(qEnvironmentVariableIntValue("E2E_ES_PORT")));
    const bool up = probe.waitForConnected(500);
    probe.abort();
    return up;
}

void eventServer(bool up)
{
    demo(up ? "es start" : "es stop");
    ASSERT_TRUE(waitUntil([up] { return eventServerUp() == up; }, kWaitMs)) << (up ? "not up" : "still up");
}

// Makes the window the one that gets the keys, asking again while another client of the display
// holds the focus.
bool activate(QWindow *w)
{
    for (int attempt = 0; attempt < 10 && !w->isActive(); ++attempt) {
        w->raise();
        w->requestActivate();
        if (QTest::qWaitForWindowActive(w, 2000))
            break;
    }
    return w->isActive();
}

QQuickWindow *window(const QString &name)
{
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->objectName() == name)
            return qobject_cast<QQuickWindow *>(w);
    return nullptr;
}

QQuickWindow *windowTitled(const QString &prefix)
{
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title().startsWith(prefix))
            return qobject_cast<QQuickWindow *>(w);
    return nullptr;
}

QObject *findObject(QQuickWindow *w, const QString &name)
{
    if (QObject *found = w->findChild<QObject *>(name))
        return found;
    return w->contentItem()->findChild<QObject *>(name);
}

using windowdriver::itemsOfType;

// The first visible item of that name among root's visual descendants (delegates made by a
// Repeater are visual children only).
QQuickItem *findVisual(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name && child->isVisible())
            return child;
        if (QQuickItem *found = findVisual(child, name))
            return found;
    }
    return nullptr;
}

// Every visible item of that name among root's visual descendants, in the scene's order.
QList<QQuickItem *> allVisual(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (!root)
        return found;
    for (QQuickItem *child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == name)
            found << child;
        found << allVisual(child, name);
    }
    return found;
}

QQuickItem *findItem(QQuickWindow *w, const QString &name)
{
    if (QQuickItem *found = findVisual(w->contentItem(), name))
        return found;
    return qobject_cast<QQuickItem *>(findObject(w, name));
}

QString statusOf(QQuickItem *video)
{
    auto *status = video ? video->findChild<QQuickItem *>(QStringLiteral("status")) : nullptr;
    return status && status->isVisible() ? status->property("text").toString() : QString();
}

int posLineCount(QQuickItem *video)
{
    auto *lines = video ? video->findChild<QQuickItem *>(QStringLiteral("posLines")) : nullptr;
    return lines ? lines->property("count").toInt() : -1;
}

qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The demo site's cameras used here: serial and name.
struct Camera {
    const char *serial;
    const char *name;
};
const Camera kWatched[] = {
    {"CAM-N1", "Entrance"}, {"CAM-N2", "Lobby fisheye"}, {"CAM-N3", "Reception till"}, {"CAM-S1", "Loading bay"}};

class Operator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([&] { return window("mainWindow") && window("winLogin"); }, kWaitMs));
        m_main = window("mainWindow");
        m_login = window("winLogin");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_login, kWaitMs));
    }

    void shot(QQuickWindow *w, const char *name)
    {
        const QString size = qEnvironmentVariable("E2E_WINDOW_SIZE");
        saveScreenshot(w, QStringLiteral("endtoend-%1-%2%3.png")
                              .arg(phase(), QLatin1String(name), size.isEmpty() ? QString() : "-" + size));
    }

    QObject *loginMessage() { return findObject(m_login, "loginMessage"); }

    // The login window is filled in from the command line: Login (Return) is all it takes.
    void signIn(bool expectFilled = true)
    {
        if (expectFilled) {
            EXPECT_EQ(findItem(m_login, "hostField")->property("text").toString(), QStringLiteral("127.0.0.1"));
            EXPECT_EQ(findItem(m_login, "portField")->property("text").toString(), qEnvironmentVariable("E2E_ES_PORT"));
            EXPECT_EQ(findItem(m_login, "userField")->property("text").toString(), QStringLiteral("operator"));
            EXPECT_FALSE(findItem(m_login, "passwordField")->property("text").toString().isEmpty());
        }
        ASSERT_TRUE(activate(m_login));
        // Return presses the focused Login button; after another control had the focus, a click.
        if (findItem(m_login, "loginButton")->hasActiveFocus())
            QTest::keyClick(m_login, Qt::Key_Return);
        else
            click(findItem(m_login, "loginButton"));
        ASSERT_TRUE(waitUntil([&] { return !m_login->isVisible() && AppState::instance()->loggedIn(); }, kWaitMs))
            << "message: " << qPrintable(loginMessage()->property("text").toString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main, kWaitMs));
        // The tree arrives, and with it every camera's port from its gateway's stream list.
        ASSERT_TRUE(waitUntil([&] {
            int ready = 0;
            for (const auto &obj : RepoObjects::instance()->objects())
                ready += obj->type() == Object::TypeStream && obj->zmqPort() > 0;
            return ready == 12;
        }, kWaitMs));
    }

    // Opens the combo box's list with a click and clicks the entry with this text.
    void chooseInCombo(QQuickItem *box, const QString &entry)
    {
        ASSERT_NO_FATAL_FAILURE(windowdriver::chooseInCombo(box, entry, kWaitMs));
    }

    void chooseLanguage(const char *name)
    {
        ASSERT_NO_FATAL_FAILURE(chooseInCombo(findItem(m_login, "languageBox"), QString::fromLatin1(name)));
    }

    void closeLoginMessage()
    {
        QObject *popup = loginMessage();
        auto *content = popup->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(content, nullptr);
        click(content->findChild<QQuickItem *>(QStringLiteral("messageClose")));
        ASSERT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); }, kWaitMs));
    }

    // The event server goes away: the login window comes back saying so; then the server returns.
    void loseConnection(const char *expectedMessage = "Lost connection to ES")
    {
        ASSERT_NO_FATAL_FAILURE(eventServer(false));
        ASSERT_TRUE(waitUntil([&] { return m_login->isVisible() && loginMessage()->property("opened").toBool(); },
                              kWaitMs));
        EXPECT_EQ(loginMessage()->property("text").toString().toStdString(), std::string(expectedMessage));
        EXPECT_FALSE(AppState::instance()->loggedIn());
        ASSERT_NO_FATAL_FAILURE(eventServer(true));
    }

    QQuickItem *gatewayHeader(const QString &name)
    {
        QQuickItem *gw = findItem(m_main, QStringLiteral("treeGateway_") + name);
        return findVisual(gw, QStringLiteral("treeGatewayHeader"));
    }

    // The camera's row in the tree, its gateway opened and the row scrolled into the list.
    QQuickItem *treeRow(const QString &gateway, const QString &name)
    {
        QQuickItem *gw = findItem(m_main, QStringLiteral("treeGateway_") + gateway);
        if (!gw)
            return nullptr;
        // The list makes and destroys its gateways' and rows' delegates as it scrolls and opens them:
        // found again after every wait.
        auto shownRow = [&] {
            return findVisual(findItem(m_main, QStringLiteral("treeGateway_") + gateway), QStringLiteral("treeRow_") + name);
        };
        QQuickItem *row = shownRow();
        if (!row) {
            click(gatewayHeader(gateway));
            waitUntil([&] { return (row = shownRow()) != nullptr; }, kWaitMs);
        }
        if (!row)
            return nullptr;
        QQuickItem *list = findItem(m_main, "treeGateways");
        const QPointF at = row->mapToItem(list, QPointF(0, 0));
        if (at.y() < 0 || at.y() + row->height() > list->height()) {
            list->setProperty("contentY", list->property("contentY").toReal() + at.y() - list->height() / 2);
            // The list lays its rows out anew for the next frame.
            windowdriver::settle(m_main);
            row = shownRow();
        }
        return row;
    }

    static QString gatewayOf(const char *serial)
    {
        const QString s = QString::fromLatin1(serial);
        return s.startsWith(QLatin1String("CAM-N")) ? QStringLiteral("North building")
            : s.startsWith(QLatin1String("CAM-S")) ? QStringLiteral("Warehouse")
                                                   : QStringLiteral("Gate house");
    }

    QQuickItem *grid() { return findItem(m_main, "grid"); }
    QList<QQuickItem *> cells() { return itemsOfType(grid(), "ElementLive"); }
    QList<QQuickItem *> pictures(QQuickItem *root) { return itemsOfType(root, "ElementVideo"); }
    QQuickItem *pictureOf(const QString &serial, const QString &view = QStringLiteral("default"))
    {
        for (QQuickItem *p : pictures(grid())) {
            auto *obj = p->property("objectInstance").value<Object *>();
            auto *consumer = p->property("consumer").value<Consumer *>();
            if (obj && obj->serial() == serial && (!consumer || consumer->name() == view))
                return p;
        }
        return nullptr;
    }
    static std::shared_ptr<Object> camera(const char *serial)
    {
        return RepoObjects::instance()->objectBySerial(QString::fromLatin1(serial));
    }

    void chooseFromMenu(QQuickItem *cell, const QString &entry)
    {
        ASSERT_NO_FATAL_FAILURE(windowdriver::chooseFromMenu(cell, entry, QPointF(-1, -1), kWaitMs));
    }

    void chooseFromMainMenu(const char *menuName, const char *itemName)
    {
        ASSERT_NO_FATAL_FAILURE(windowdriver::chooseFromMenuBar(m_main, QString::fromLatin1(menuName),
                                                                QString::fromLatin1(itemName), kWaitMs));
    }

    // Frames keep coming for the view.
    ::testing::AssertionResult plays(Consumer *view, int frames = 10)
    {
        if (!view)
            return ::testing::AssertionFailure() << "no view";
        if (!waitUntil([&] { return view->producer() && view->producer()->isRunning(); }, kWaitMs))
            return ::testing::AssertionFailure() << "the pipeline of " << qPrintable(view->name()) << " does not run";
        FrameCounter counted(view->producer());
        if (!waitUntil([&] { return counted.count() >= frames; }, kWaitMs))
            return ::testing::AssertionFailure() << "only " << counted.count() << " frames";
        return ::testing::AssertionSuccess();
    }

    static Consumer *view(const char *serial, const QString &name = QStringLiteral("default"))
    {
        const auto obj = camera(serial);
        return obj ? RepoConsumers::instance()->consumer(obj->id(), name).get() : nullptr;
    }

    // The layout page's cells, once a layout is shown.
    QQuickItem *layoutPage()
    {
        const QList<QQuickItem *> pages = itemsOfType(m_main->contentItem(), "PageLayoutView");
        return pages.isEmpty() ? nullptr : pages.first();
    }
    QList<QQuickItem *> layoutCells() { return itemsOfType(layoutPage(), "ElementLayoutCell"); }

    // A cell's stream chosen through its chooser: the stream's row (its default view) or a view's.
    void chooseForCell(QQuickItem *cell, const QString &streamName, const QString &viewName = QString())
    {
        click(findVisual(cell, QStringLiteral("cellChooserArea")));
        QQuickWindow *chooser = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (chooser = windowTitled(QStringLiteral("Select stream"))) != nullptr; }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser, kWaitMs));
        QQuickItem *stream = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            return (stream = findVisual(chooser->contentItem(), QStringLiteral("selectStream_") + streamName)) != nullptr;
        }, kWaitMs)) << qPrintable(streamName);
        QQuickItem *row = viewName.isEmpty() ? findVisual(stream, QStringLiteral("selectStreamRow"))
                                             : findVisual(stream, QStringLiteral("selectView_") + viewName);
        ASSERT_NE(row, nullptr) << qPrintable(viewName);
        // The chooser's rows are delegates of its list.
        const windowdriver::Held<QQuickItem> heldRow(row);
        click(row);
        const bool highlighted = waitUntil([&] { return heldRow && heldRow->property("highlighted").toBool(); }, kWaitMs);
        ASSERT_TRUE(heldRow.stillThere());
        ASSERT_TRUE(highlighted);
        click(findVisual(chooser->contentItem(), QStringLiteral("selectAccept")));
        ASSERT_TRUE(waitUntil([&] { return !chooser->isVisible(); }, kWaitMs));
    }

    // What a layout cell shows: "SERIAL/VIEW", or "" when nothing.
    QString cellShows(QQuickItem *cell)
    {
        const QList<QQuickItem *> lives = itemsOfType(cell, "ElementLive");
        if (lives.isEmpty())
            return QString();
        auto *obj = lives.first()->property("objectInstance").value<Object *>();
        auto *consumer = lives.first()->property("consumer").value<Consumer *>();
        return obj && consumer ? obj->serial() + QLatin1Char('/') + consumer->name() : QString();
    }

    // The cell's picture keeps changing: grabs of its area a moment apart differ, twice.
    bool cellPlays(QQuickItem *cell)
    {
        const QRect area = QRectF(cell->mapToScene(QPointF(0, 0)), QSizeF(cell->width(), cell->height()))
                               .toAlignedRect()
                               .adjusted(4, 4, -4, -4);
        int changes = 0;
        QImage before = windowdriver::grab(m_main).copy(area);
        waitUntil(
            [&] {
                const QImage now = windowdriver::grab(m_main).copy(area);
                changes += now != before;
                before = now;
                return changes >= 2;
            },
            kWaitMs);
        return changes >= 2;
    }

    // The row of a door list (pending, executed) whose text names the door.
    QQuickItem *requestRow(const char *list, const char *row, const QString &door)
    {
        for (QQuickItem *r : allVisual(findItem(m_main, QString::fromLatin1(list)), QString::fromLatin1(row))) {
            QQuickItem *text = findVisual(r, QStringLiteral("requestText"));
            if (text && text->property("text").toString().contains(door))
                return r;
        }
        return nullptr;
    }
    QQuickItem *doorRow(const QString &door)
    {
        for (QQuickItem *r : allVisual(findItem(m_main, "statusList"), QStringLiteral("doorRow"))) {
            QQuickItem *name = findVisual(r, QStringLiteral("doorName"));
            if (name && name->property("text").toString() == door)
                return r;
        }
        return nullptr;
    }

    // Sets a date box to a day as a user would: its calendar opened with a click, the day clicked
    // (a day of the month shown, or of the month before, greyed), "Set".
    void pickDate(QQuickItem *box, const QDate &day)
    {
        ASSERT_NE(box, nullptr);
        // The box, and with it its popup and calendar, may go while the event loop runs.
        const windowdriver::Held<QQuickItem> held(box);
        auto *popup = box->property("popup").value<QObject *>();
        ASSERT_NE(popup, nullptr);
        click(box);
        const bool opened = waitUntil([&] { return held && popup->property("opened").toBool(); }, kWaitMs);
        ASSERT_TRUE(held.stillThere());
        ASSERT_TRUE(opened);
        auto *calendar = qobject_cast<QQuickItem *>(popup->findChild<QObject *>(QStringLiteral("calendar")));
        ASSERT_NE(calendar, nullptr);
        const bool sameMonth = calendar->property("visibleMonth").toInt() == day.month() - 1;
        QQuickItem *dayCell = nullptr;
        for (QQuickItem *label : itemsOfType(calendar, "MLabel")) {
            const bool inMonth = label->property("color").value<QColor>() == QColor(Qt::white);
            // Of the greyed days, those of the month before come first.
            if (label->isVisible() && label->property("text").toString() == QString::number(day.day())
                && inMonth == sameMonth) {
                dayCell = label;
                break;
            }
        }
        ASSERT_NE(dayCell, nullptr) << qPrintable(day.toString(Qt::ISODate));
        click(dayCell);
        const bool picked = waitUntil([&] { return held && calendar->property("selectedDate").toDate() == day; }, kWaitMs);
        ASSERT_TRUE(held.stillThere());
        ASSERT_TRUE(picked) << qPrintable(calendar->property("selectedDate").toDate().toString(Qt::ISODate));
        click(qobject_cast<QQuickItem *>(popup->findChild<QObject *>(QStringLiteral("setButton"))));
        const bool closed = waitUntil([&] { return held && !popup->property("opened").toBool(); }, kWaitMs);
        ASSERT_TRUE(held.stillThere());
        ASSERT_TRUE(closed);
        ASSERT_EQ(held->property("selectedDate").toDate(), day);
    }

    // The recordings page of a cell's camera from the cell's menu (the page asks for the latest
    // recorded day by itself), yesterday chosen in the date boxes (today is recorded only up to
    // now, so 10:05 may lie ahead), and a span of three minutes, 10:05 to 10:07, selected with
    // the mouse.
    void openRecordingsSpan(QQuickItem *cell, QQuickItem **page, TimeTable **minutes)
    {
        chooseFromMenu(cell, QStringLiteral("Open recordings"));
        ASSERT_TRUE(waitUntil([&] {
            *page = findItem(m_main, "recordingsPage");
            *minutes = *page ? qobject_cast<TimeTable *>(findVisual(*page, QStringLiteral("recordingsGrid"))) : nullptr;
            return *minutes && (*minutes)->stateAt(0) != TimeTable::State_Empty && !loadingShown();
        }, kWaitMs));
        const QDate yesterday = QDate::currentDate().addDays(-1);
        // The page and its grid are found again after every wait: the live view's loader replaces its
        // page when the view changes.
        auto shownPage = [this] { return findItem(m_main, "recordingsPage"); };
        ASSERT_NO_FATAL_FAILURE(chooseInCombo(findVisual(shownPage(), QStringLiteral("yearBox")), QString::number(yesterday.year())));
        ASSERT_NO_FATAL_FAILURE(chooseInCombo(findVisual(shownPage(), QStringLiteral("monthBox")), QString::number(yesterday.month())));
        ASSERT_NO_FATAL_FAILURE(chooseInCombo(findVisual(shownPage(), QStringLiteral("dateBox")), QString::number(yesterday.day())));
        click(findVisual(shownPage(), QStringLiteral("setButton")));
        const bool shown = waitUntil([&] {
            *page = shownPage();
            *minutes = *page ? qobject_cast<TimeTable *>(findVisual(*page, QStringLiteral("recordingsGrid"))) : nullptr;
            if (!*minutes)
                return false;
            const TimeTable::State state = (*minutes)->stateAt(605);
            // A whole day: its last minute is there (still being recorded, the demo site says).
            return (*minutes)->stateAt(1439) != TimeTable::State_Empty
                && (state == TimeTable::State_Completed || state == TimeTable::State_CompletedWithPos);
        }, kWaitMs);
        if (!shown)
            shot(m_main, "recordings-page-not-shown");
        ASSERT_TRUE(shown) << (*minutes ? int((*minutes)->stateAt(605)) : -1);
        // The drag lands where the grid is drawn once the page has laid out its new day.
        windowdriver::settle(m_main);
        TimeTable *grid = qobject_cast<TimeTable *>(findVisual(shownPage(), QStringLiteral("recordingsGrid")));
        ASSERT_NE(grid, nullptr);
        *page = shownPage();
        *minutes = grid;
        QTest::mousePress(m_main, Qt::LeftButton, Qt::NoModifier, grid->mapToScene(minuteCentre(grid, 605)).toPoint());
        QTest::mouseMove(m_main, grid->mapToScene(minuteCentre(grid, 606)).toPoint());
        QTest::mouseMove(m_main, grid->mapToScene(minuteCentre(grid, 607)).toPoint());
        QTest::mouseRelease(m_main, Qt::LeftButton, Qt::NoModifier, grid->mapToScene(minuteCentre(grid, 607)).toPoint());
        EXPECT_EQ(findVisual(*page, QStringLiteral("totalText"))->property("text").toString().toStdString(), "3 minute(s)");
    }

    // Whether the window's "loading" popup is up (a gateway request on its way).
    bool loadingShown() { return m_main->findChild<QObject *>("loadingPopup")->property("visible").toBool(); }

    // The grid's cell of a camera (live or showing its recordings).
    QQuickItem *cellOf(const QString &serial)
    {
        for (QQuickItem *cell : cells()) {
            auto *obj = cell->property("objectInstance").value<Object *>();
            if (obj && obj->serial() == serial)
                return cell;
        }
        return nullptr;
    }

    // The centre of a minute's cell of the minute grid, in the grid's own coordinates.
    static QPointF minuteCentre(TimeTable *grid, int minute)
    {
        const double step = grid->cellSize().width() + grid->spacing();
        return grid->gridRect().topLeft()
            + QPointF((minute % 60) * step + grid->cellSize().width() / 2,
                      (minute / 60) * step + grid->cellSize().height() / 2);
    }

    // The minute grid's menu at a minute: right click, then the entry.
    void chooseAtMinute(TimeTable *grid, int minute, const QString &entry)
    {
        ASSERT_NE(grid, nullptr);
        const windowdriver::Held<TimeTable> held(grid);
        windowdriver::settle(m_main);
        ASSERT_TRUE(held.stillThere());
        QTest::mouseClick(m_main, Qt::RightButton, Qt::NoModifier, grid->mapToScene(minuteCentre(grid, minute)).toPoint());
        ASSERT_NO_FATAL_FAILURE(windowdriver::chooseOpenMenuEntry(m_main, entry, kWaitMs));
    }

    // The preview player's process, found by its window title and the gateway's video address.
    static bool previewPlays()
    {
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray args = cmdline.readAll();
            if (args.contains("--title=Dravik Previewer") && args.contains("/chunks?stream=CAM-N3&"))
                return true;
        }
        return false;
    }

    // A process started by the program: its id, the kernel's start time (field 22 of its stat) and
    // its name.
    struct RunningProgram {
        qint64 pid = 0;
        quint64 startTime = 0;
        QString name;
    };

    // The player playing the till's span (detached, so no child of ours) and the encoders that are
    // children of this process.
    static QList<RunningProgram> programsAtWork()
    {
        QList<RunningProgram> found;
        const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
        // The player is started detached: it is told from another run's player by this run's
        // gateway, whose address its URL holds.
        QByteArray chunks("/chunks?stream=CAM-N3&");
        if (const auto camera = RepoObjects::instance()->objectBySerial(QStringLiteral("CAM-N3")))
            if (const auto gateway = RepoObjects::instance()->object(camera->idParent()))
                chunks.prepend(QStringLiteral(":%1").arg(gateway->readSetting(Utils::gwSettingsPort())).toLatin1());
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QByteArray args = cmdline.readAll();
            const QByteArray name = text.mid(text.indexOf('(') + 1, text.lastIndexOf(')') - text.indexOf('(') - 1);
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 20 || fields.at(0) == "Z")
                continue;
            const bool player = args.contains("--title=Dravik Previewer") && args.contains(chunks);
            const bool encoder = fields.at(1) == self && name == "ffmpeg";
            if (player || encoder)
                found.append({entry.toLongLong(), fields.at(19).toULongLong(), QString::fromLatin1(name)});
        }
        return found;
    }

    // The width and duration (seconds) of a video file, as ffprobe reads them.
    static QString probe(const QString &path)
    {
        QProcess ffprobe;
        ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "stream=width,codec_name", "-of", "csv=p=0", path});
        if (!ffprobe.waitForFinished(30000))
            return QStringLiteral("ffprobe did not end");
        return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
    }

    QQuickWindow *downloadWindow()
    {
        for (QWindow *w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->objectName() == QLatin1String("winDowload"))
                return qobject_cast<QQuickWindow *>(w);
        return nullptr;
    }

    // The export window for the grid's span, the output file typed in, "Start".
    QQuickWindow *startExport(TimeTable *grid, const QString &output)
    {
        chooseAtMinute(grid, 606, QStringLiteral("Download"));
        QQuickWindow *download = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (download = downloadWindow()) != nullptr; }, kWaitMs));
        if (!download || !QTest::qWaitForWindowExposed(download, kWaitMs))
            return nullptr;
        activate(download);
        windowdriver::typeInto(findItem(download, "locationField"), output);
        click(findItem(download, "startButton"));
        return download;
    }

    // "Live view" turns the cells shown in recordings mode live; it is disabled when none is.
    void pressLiveView()
    {
        QQuickItem *button = findItem(m_main, "liveViewButton");
        ASSERT_NE(button, nullptr);
        if (button->isEnabled())
            click(button);
    }

    void quit()
    {
        std::printf("E2E-QUIT %lld\n", static_cast<long long>(monotonicMs()));
        std::fflush(stdout);
        chooseFromMainMenu("menuApplication", "menuItemQuit");
    }

    // Asks the test to close the window through the window manager, as its title bar's close button
    // does; the program goes on with its event loop once this step ends.
    static void askToClose(QWindow *w)
    {
        std::printf("E2E-CLOSE %llu\n", static_cast<unsigned long long>(w->winId()));
        std::fflush(stdout);
    }

    // The whole screen, as the operator sees it.
    void screenShot(const char *name)
    {
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        const QString file = QStringLiteral(SCREENSHOT_DIR "/endtoend-%1-%2.png").arg(phase(), QLatin1String(name));
        EXPECT_TRUE(m_main->screen()->grabWindow(0).save(file)) << qPrintable(file);
    }

    QQuickWindow *m_main = nullptr;
    QQuickWindow *m_login = nullptr;
};

// The first day: sign in, watch four cameras, a single view, a dewarped view, the point-of-sale
// lines, a silent gateway, a detached window, save, and quit with everything playing.
TEST_F(Operator, FirstDay)
{
    shot(m_login, "01-login-filled");
    ASSERT_NO_FATAL_FAILURE(signIn());
    // Wide enough for the recordings page's settings row, unless the run asks for a size ("WxH" in
    // E2E_WINDOW_SIZE) to see the day at.
    const QStringList size = qEnvironmentVariable("E2E_WINDOW_SIZE", QStringLiteral("1400x800")).split('x');
    ASSERT_EQ(size.size(), 2);
    m_main->showNormal();
    m_main->resize(size[0].toInt(), size[1].toInt());
    shot(m_main, "02-tree");

    // Tick four cameras in the tree; "Live view" turns the new cells live.
    for (const Camera &c : kWatched) {
        QQuickItem *row = treeRow(gatewayOf(c.serial), QString::fromLatin1(c.name));
        ASSERT_NE(row, nullptr) << c.name;
        click(findVisual(row, QStringLiteral("treeCheck")));
        ASSERT_TRUE(waitUntil([&] { return camera(c.serial)->isActive(); }, kWaitMs)) << c.name;
    }
    ASSERT_TRUE(waitUntil([&] { return grid() && cells().size() == 4; }, kWaitMs));
    pressLiveView();
    ASSERT_TRUE(waitUntil([&] { return pictures(grid()).size() == 4; }, kWaitMs));
    for (const Camera &c : kWatched)
        EXPECT_TRUE(plays(view(c.serial))) << c.name;
    shot(m_main, "03-grid-playing");

    // Single view and back.
    chooseFromMenu(cells().at(0), QStringLiteral("Single view"));
    QQuickItem *single = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const auto found = itemsOfType(m_main->contentItem(), "PageSingleview");
        single = found.isEmpty() ? nullptr : found.first();
        return single && pictures(single).size() == 1;
    }, kWaitMs));
    EXPECT_TRUE(plays(view("CAM-N1")));
    shot(m_main, "04-single-view");
    QQuickItem *back = nullptr;
    for (QQuickItem *b : itemsOfType(single, "MButton"))
        if (b->property("text").toString() == QLatin1String("Mutliple view"))
            back = b;
    click(back);
    ASSERT_TRUE(waitUntil([&] { return grid() && pictures(grid()).size() == 4; }, kWaitMs));

    // Add a fisheye view of the lobby camera from the tree, tick it: the grid shows it dewarped.
    QQuickItem *lobby = treeRow(gatewayOf("CAM-N2"), QStringLiteral("Lobby fisheye"));
    ASSERT_NE(lobby, nullptr);
    click(findVisual(lobby, QStringLiteral("treeCheck")), Qt::RightButton);
    QQuickItem *addView = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        addView = nullptr;
        for (QQuickItem *i : itemsOfType(m_main->contentItem(), "MMenuItem"))
            if (i->isVisible() && i->objectName() == QLatin1String("treeAddView"))
                addView = i;
        return addView && addView->isVisible();
    }, kWaitMs));
    click(addView);
    QQuickWindow *addWindow = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (addWindow = windowTitled(QStringLiteral("Add view"))) != nullptr; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(addWindow, kWaitMs));
    ASSERT_TRUE(activate(addWindow));
    windowdriver::typeInto(findItem(addWindow, "nameField"), QStringLiteral("hall"));
    QQuickItem *typeBox = findItem(addWindow, "typeBox");
    ASSERT_NO_FATAL_FAILURE(chooseInCombo(typeBox, QStringLiteral("Fisheye")));
    EXPECT_EQ(typeBox->property("currentIndex").toInt(), 1);
    shot(addWindow, "05-add-view");
    click(findItem(addWindow, "okButton"));
    ASSERT_TRUE(waitUntil([&] { return view("CAM-N2", QStringLiteral("hall")) != nullptr; }, kWaitMs));
    Consumer *hall = view("CAM-N2", QStringLiteral("hall"));
    EXPECT_EQ(hall->profile(), Consumer::ProfileFisheye);
    // The row is made anew for its new view.
    QQuickItem *arrow = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        lobby = treeRow(gatewayOf("CAM-N2"), QStringLiteral("Lobby fisheye"));
        return lobby && lobby->window() && (arrow = findVisual(lobby, QStringLiteral("treeViewsArrow"))) != nullptr;
    }, kWaitMs));
    QQuickItem *hallBox = findVisual(lobby, QStringLiteral("treeView_hall"));
    if (!hallBox)
        click(arrow);
    ASSERT_TRUE(waitUntil([&] { return (hallBox = findVisual(lobby, QStringLiteral("treeView_hall"))) != nullptr; }, kWaitMs));
    click(hallBox);
    ASSERT_TRUE(waitUntil([&] { return hall->isActive(); }, kWaitMs));
    pressLiveView();
    ASSERT_TRUE(waitUntil([&] { return pictureOf(QStringLiteral("CAM-N2"), QStringLiteral("hall")) != nullptr; }, kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return hall->isRunning(); }, kWaitMs));
    EXPECT_TRUE(plays(hall));
    shot(m_main, "06-dewarped-view");

    // The reception till's sales appear over its picture.
    QQuickItem *till = pictureOf(QStringLiteral("CAM-N3"));
    ASSERT_NE(till, nullptr);
    EXPECT_TRUE(waitUntil([&] { return posLineCount(till) > 0; }, kWaitMs));
    shot(m_main, "07-point-of-sale-line");

    // The warehouse gateway goes silent: its camera says "Buffering" and the others play on; it
    // comes back.
    QQuickItem *bay = pictureOf(QStringLiteral("CAM-S1"));
    ASSERT_NE(bay, nullptr);
    demo("silent GW-SOUTH");
    EXPECT_TRUE(waitUntil([&] { return statusOf(bay) == QLatin1String("Buffering"); }, kWaitMs)) << qPrintable(statusOf(bay));
    EXPECT_TRUE(plays(view("CAM-N1")));
    shot(m_main, "08-silent-gateway");
    demo("back GW-SOUTH");
    EXPECT_TRUE(waitUntil([&] { return statusOf(bay).isEmpty(); }, kWaitMs)) << qPrintable(statusOf(bay));

    // A layout of four cells from the Layouts tab: the entrance camera and the dewarped lobby.
    click(findItem(m_main, "tabLayouts"));
    QQuickItem *quad = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (quad = findItem(m_main, "layoutEntry_Quad")) != nullptr; }, kWaitMs));
    shot(m_main, "09-layouts-tab");
    click(findVisual(quad, QStringLiteral("layoutDrawing")));
    ASSERT_TRUE(waitUntil([&] { return layoutPage() && layoutCells().size() == 4; }, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(chooseForCell(layoutCells().at(0), QStringLiteral("Entrance")));
    ASSERT_NO_FATAL_FAILURE(chooseForCell(layoutCells().at(3), QStringLiteral("Lobby fisheye"), QStringLiteral("hall")));
    EXPECT_TRUE(cellPlays(layoutCells().at(0)));
    EXPECT_TRUE(cellPlays(layoutCells().at(3)));
    shot(m_main, "10-layout-quad");
    click(findItem(m_main, "multipleViewButton"));
    click(findItem(m_main, "tabHierarchical"));
    ASSERT_TRUE(waitUntil([&] { return grid() && pictures(grid()).size() == 5; }, kWaitMs));

    // A point-of-sale search over every gateway from yesterday on (just after midnight today has
    // few receipts yet): the tills' receipts are found.
    click(findItem(m_main, "tabSearchPos"));
    ASSERT_TRUE(waitUntil([&] { return findItem(m_main, "searchField") && findItem(m_main, "searchField")->isVisible(); },
                          kWaitMs));
    ASSERT_TRUE(activate(m_main));
    ASSERT_NO_FATAL_FAILURE(pickDate(findItem(m_main, "fromDate"), QDate::currentDate().addDays(-1)));
    windowdriver::typeInto(findItem(m_main, "searchField"), QStringLiteral("x"));
    click(findItem(m_main, "searchButton"));
    QStringList hits;
    ASSERT_TRUE(waitUntil([&] {
        hits.clear();
        for (QQuickItem *c : allVisual(findItem(m_main, "hitTable"), QStringLiteral("hitCell")))
            hits << c->property("text").toString();
        // Every gateway answered: hits of its till.
        QSet<QString> streams;
        PosResultTableModel *model = PosResultTableModel::instance();
        for (int r = 0; r < model->rowCount(); ++r)
            streams << model->index(r, 3).data().toString();
        return !hits.isEmpty() && streams == QSet<QString>{"CAM-N3", "CAM-S4", "CAM-G4"};
    }, kWaitMs)) << qPrintable(hits.join(QLatin1Char('|')));
    bool textFound = false;
    for (const QString &hit : qAsConst(hits))
        textFound = textFound || hit.contains(QLatin1Char('x'), Qt::CaseInsensitive);
    EXPECT_TRUE(textFound) << qPrintable(hits.join(QLatin1Char('|')));
    shot(m_main, "11-point-of-sale-search");

    // A door request answered: someone at the staff door asks to come in; "Open"; the door opens.
    click(findItem(m_main, "tabDoorsView"));
    ASSERT_TRUE(waitUntil([&] { return allVisual(findItem(m_main, "statusList"), "doorRow").size() == 6; }, kWaitMs));
    demo("request GW-NORTH 2");
    QQuickItem *request = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (request = requestRow("pendingList", "pendingRow", "Staff door")) != nullptr; },
                          kWaitMs));
    shot(m_main, "12-door-request");
    click(findVisual(request, QStringLiteral("requestOpenButton")));
    QQuickItem *done = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (done = requestRow("executedList", "executedRow", "Staff door")) != nullptr; },
                          kWaitMs));
    EXPECT_TRUE(findVisual(done, QStringLiteral("resultImage"))->property("source").toString().endsWith("success.svg"));
    ASSERT_NE(doorRow(QStringLiteral("Staff door")), nullptr);
    EXPECT_TRUE(findVisual(doorRow(QStringLiteral("Staff door")), QStringLiteral("doorImage"))
                    ->property("source").toString().endsWith("opened_door.svg"));
    shot(m_main, "13-door-opened");
    click(findItem(m_main, "tabLiveView"));
    ASSERT_TRUE(waitUntil([&] { return grid() && grid()->isVisible() && pictures(grid()).size() == 5; }, kWaitMs));

    // The entrance camera in a window of its own.
    QQuickItem *entrance = nullptr;
    for (QQuickItem *cell : cells())
        if (!pictures(cell).isEmpty() && pictures(cell).first() == pictureOf(QStringLiteral("CAM-N1")))
            entrance = cell;
    ASSERT_NE(entrance, nullptr);
    chooseFromMenu(entrance, QStringLiteral("Detach"));
    QQuickWindow *detached = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (detached = windowTitled(QStringLiteral("Detached:"))) != nullptr; }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return pictures(detached->contentItem()).size() == 1; }, kWaitMs));
    EXPECT_TRUE(plays(view("CAM-N1")));
    shot(detached, "14-detached");
    shot(m_main, "15-grid-with-one-detached");

    // A day of the reception till's recordings, from its cell's menu: the page asks for the first
    // recorded day by itself; a span of three minutes selected with the mouse.
    QQuickItem *tillCell = cellOf(QStringLiteral("CAM-N3"));
    ASSERT_NE(tillCell, nullptr);
    TimeTable *minutes = nullptr;
    QQuickItem *page = nullptr;
    ASSERT_NO_FATAL_FAILURE(openRecordingsSpan(tillCell, &page, &minutes));
    shot(m_main, "16-recordings-span");

    // Previewed: the player plays the span's video from the gateway (its picture goes nowhere).
    chooseAtMinute(minutes, 606, QStringLiteral("Preview"));
    EXPECT_TRUE(waitUntil(previewPlays, kWaitMs));
    QTest::qWait(2000);
    EXPECT_TRUE(previewPlays()) << "the player gave up";

    // Exported: the encoder writes the span with its point-of-sale subtitles; the file is a video.
    const QString exported = QDir::current().filePath(QStringLiteral("export.mp4"));
    QQuickWindow *download = startExport(minutes, exported);
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(waitUntil([&] { return download->property("isFinished").toBool(); }, 120000))
        << qPrintable(findItem(download, "outcomeLabel")->property("text").toString());
    const int padding = findItem(download, "paddingBox")->property("value").toInt();
    EXPECT_EQ(probe(exported).toStdString(), "h264," + std::to_string(640 + padding));
    shot(download, "17-exported");
    click(findItem(download, "closeButton"));
    ASSERT_TRUE(waitUntil([&] { return !download->isVisible(); }, kWaitMs));

    // Save the choices.
    chooseFromMainMenu("menuApplication", "menuItemSaveSettings");
    QObject *message = findObject(m_main, "mainMessage");
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(waitUntil([&] { return message->property("opened").toBool(); }, kWaitMs));
    EXPECT_EQ(message->property("text").toString().toStdString(), "Settings saved.");
    shot(m_main, "18-saved");
    auto *content = message->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(content, nullptr);
    click(content->findChild<QQuickItem *>(QStringLiteral("messageClose")));
    ASSERT_TRUE(waitUntil([&] { return !message->property("visible").toBool(); }, kWaitMs));

    // Quit with everything at work: the streams playing, a window detached, a preview playing and
    // an export running. The gateways now send recorded video as a long span comes over a poor
    // link (its first part, then nothing), so the player and the encoder are still busy.
    for (const char *gateway : {"GW-NORTH", "GW-SOUTH", "GW-GATE"})
        demo(QByteArray("slow ") + gateway);
    chooseAtMinute(minutes, 606, QStringLiteral("Preview"));
    ASSERT_TRUE(waitUntil(previewPlays, kWaitMs));
    click(findVisual(page, QStringLiteral("multipleViewButton")));
    ASSERT_TRUE(waitUntil([&] { return (detached = windowTitled(QStringLiteral("Detached:"))) != nullptr; }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return pictures(detached->contentItem()).size() == 1; }, kWaitMs));
    // Back to the main window, as an operator's click on it does through the window manager: the
    // new window takes the focus when the window manager gets to it (late, on a loaded machine),
    // and a menu opened in the main window before that would lose it.
    waitUntil([&] { return QGuiApplication::focusWindow() == detached; }, 5000);
    ASSERT_NO_FATAL_FAILURE(windowdriver::focusForKeys(m_main));

    // The export of a till's sale, from the first hit in the search tab (the recordings page's own
    // export window goes with that page); its window is left open over the live view.
    click(findItem(m_main, "tabSearchPos"));
    // Found again once the page has laid out: the table may lay out its cells anew as its tab
    // shows, and a cell found before would then be one it put aside.
    const windowdriver::Finder firstHit = [this]() -> QQuickItem * {
        const QList<QQuickItem *> shown = allVisual(findItem(m_main, "hitTable"), QStringLiteral("hitCell"));
        return shown.isEmpty() ? nullptr : shown.first();
    };
    ASSERT_TRUE(waitUntil([&] { return firstHit() != nullptr; }, kWaitMs));
    // Two loaded runs showed no menu after this right-click, and the cause could not be made to
    // show on demand; the operator right-clicks again. Each try that shows no menu is told and
    // leaves a screenshot; the hit menu itself is the search page tests' own.
    bool menuShown = false;
    for (int attempt = 1; attempt <= 3 && !menuShown; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(windowdriver::click(firstHit, Qt::RightButton));
        menuShown = waitUntil([&] { return windowdriver::menuEntry(m_main, QStringLiteral("hitDownload")) != nullptr; },
                              5000);
        if (!menuShown) {
            std::printf("E2E-NOTE right-click %d on a search hit showed no menu\n", attempt);
            shot(m_main, QStringLiteral("first-hit-menu-not-shown-%1").arg(attempt).toUtf8().constData());
        }
    }
    ASSERT_TRUE(menuShown) << "no menu after three right-clicks on a search hit";
    ASSERT_NO_FATAL_FAILURE(windowdriver::chooseOpenMenuEntry(m_main, QStringLiteral("hitDownload"), kWaitMs));
    QQuickWindow *longExport = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (longExport = downloadWindow()) != nullptr; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(longExport, kWaitMs));
    activate(longExport);
    const QString halfWritten = QDir::current().filePath(QStringLiteral("long-export.mp4"));
    windowdriver::typeInto(findItem(longExport, "locationField"), halfWritten);
    click(findItem(longExport, "startButton"));
    auto *files = longExport->findChild<ExportFiles *>();
    ASSERT_NE(files, nullptr);
    // The encoder has written what came and waits for more: its frame count holds still.
    QString frames;
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(waitUntil([&] {
        const QString now = findItem(longExport, "frameLabel")->property("text").toString();
        if (now != frames) {
            frames = now;
            still.restart();
        }
        return frames.toInt() > 0 && still.elapsed() > 1000 && QFileInfo(files->encoderPath()).size() > 0;
    }, 90000)) << qPrintable(findItem(longExport, "outcomeLabel")->property("text").toString());
    const QString exportFolder = files->workDir();
    // The encoder writes beside the export's place, which it takes only once the video is done.
    const QString encoderFile = files->encoderPath();
    EXPECT_FALSE(QFileInfo::exists(halfWritten));
    EXPECT_TRUE(QFileInfo(exportFolder).isDir()) << qPrintable(exportFolder);
    shot(longExport, "19-long-export");

    click(findItem(m_main, "tabLiveView"));
    ASSERT_TRUE(waitUntil([&] { return grid() && grid()->isVisible() && pictureOf(QStringLiteral("CAM-N3")); }, kWaitMs));
    EXPECT_TRUE(plays(view("CAM-N1")));
    EXPECT_TRUE(plays(view("CAM-N3")));
    EXPECT_TRUE(detached->isVisible());
    EXPECT_TRUE(previewPlays());
    EXPECT_TRUE(longExport->isVisible());
    EXPECT_TRUE(longExport->property("isProcessing").toBool());
    shot(m_main, "20-quitting");

    // What must be gone once the program has ended: the export's files, the player and the encoder
    // (each by its process id and start time, so that a later process given the same id is not
    // taken for it).
    std::printf("E2E-GONE file %s\n", qPrintable(halfWritten));
    std::printf("E2E-GONE file %s\n", qPrintable(encoderFile));
    std::printf("E2E-GONE file %s\n", qPrintable(exportFolder));
    int players = 0;
    int encoders = 0;
    for (const RunningProgram &p : programsAtWork()) {
        std::printf("E2E-GONE process %lld %llu %s\n", p.pid, p.startTime, qPrintable(p.name));
        (p.name == QLatin1String("ffmpeg") ? encoders : players) += 1;
    }
    EXPECT_GE(players, 1);
    EXPECT_EQ(encoders, 1);
    quit();
}

// The next start: sign in again (the choices are back), lose the connection and go on, switch to
// Portuguese and back, quit.
TEST_F(Operator, StartAgain)
{
    // The event server is down: the login window says so, and the program goes on.
    ASSERT_NO_FATAL_FAILURE(eventServer(false));
    click(findItem(m_login, "loginButton"));
    ASSERT_TRUE(waitUntil([&] { return loginMessage()->property("opened").toBool(); }, kWaitMs));
    EXPECT_TRUE(loginMessage()->property("text").toString().startsWith(QLatin1String("Connect error: ")))
        << qPrintable(loginMessage()->property("text").toString());
    shot(m_login, "01-server-down");
    ASSERT_NO_FATAL_FAILURE(closeLoginMessage());
    ASSERT_NO_FATAL_FAILURE(eventServer(true));

    // A wrong password: refused in words; the right one (as handed over at start) signs in.
    QQuickItem *password = findItem(m_login, "passwordField");
    const QString given = password->property("text").toString();
    ASSERT_TRUE(activate(m_login));
    windowdriver::typeInto(password, QStringLiteral("wrong-password"));
    click(findItem(m_login, "loginButton"));
    ASSERT_TRUE(waitUntil([&] { return loginMessage()->property("opened").toBool(); }, kWaitMs));
    EXPECT_TRUE(loginMessage()->property("text").toString().startsWith(QLatin1String("Login error: Invalid user name or password")))
        << qPrintable(loginMessage()->property("text").toString());
    shot(m_login, "02-wrong-password");
    ASSERT_NO_FATAL_FAILURE(closeLoginMessage());
    ASSERT_TRUE(activate(m_login));
    windowdriver::typeInto(password, given);
    ASSERT_NO_FATAL_FAILURE(signIn());
    // The choices saved the day before are back: the four cameras ticked, the fisheye view, the
    // layout's cells.
    for (const Camera &c : kWatched)
        EXPECT_TRUE(waitUntil([&] { return camera(c.serial)->isActive(); }, kWaitMs)) << c.name;
    Consumer *hall = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (hall = view("CAM-N2", QStringLiteral("hall"))) != nullptr; }, kWaitMs));
    if (hall) {
        EXPECT_EQ(hall->profile(), Consumer::ProfileFisheye);
        EXPECT_TRUE(hall->isActive());
    }
    EXPECT_TRUE(waitUntil([&] { return grid() && cells().size() == 5; }, kWaitMs)) << (grid() ? cells().size() : -1);
    shot(m_main, "03-choices-back");
    click(findItem(m_main, "tabLayouts"));
    QQuickItem *quad = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (quad = findItem(m_main, "layoutEntry_Quad")) != nullptr; }, kWaitMs));
    click(findVisual(quad, QStringLiteral("layoutDrawing")));
    ASSERT_TRUE(waitUntil([&] { return layoutPage() && layoutCells().size() == 4; }, kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return cellShows(layoutCells().at(0)) == QLatin1String("CAM-N1/default"); }, kWaitMs))
        << qPrintable(cellShows(layoutCells().at(0)));
    EXPECT_TRUE(waitUntil([&] { return cellShows(layoutCells().at(3)) == QLatin1String("CAM-N2/hall"); }, kWaitMs))
        << qPrintable(cellShows(layoutCells().at(3)));
    shot(m_main, "03-layout-back");
    click(findItem(m_main, "multipleViewButton"));
    click(findItem(m_main, "tabHierarchical"));

    // The event server goes away: the login window says so in words; the program goes on.
    ASSERT_NO_FATAL_FAILURE(loseConnection());
    shot(m_login, "04-lost-connection");
    ASSERT_NO_FATAL_FAILURE(closeLoginMessage());

    // In Portuguese.
    ASSERT_NO_FATAL_FAILURE(chooseLanguage("Portuguese"));
    EXPECT_EQ(m_login->title().toStdString(), "Entrar");
    ASSERT_NO_FATAL_FAILURE(signIn(false));
    EXPECT_EQ(findObject(m_main, "tabLiveView")->property("text").toString().toStdString(), "Visualização ao vivo");
    EXPECT_EQ(findObject(m_main, "menuApplication")->property("title").toString().toStdString(), "Aplicação");
    shot(m_main, "05-portuguese");

    // And back to English.
    ASSERT_NO_FATAL_FAILURE(loseConnection("Conexão com o servidor de eventos perdida"));
    shot(m_login, "06-lost-connection-portuguese");
    ASSERT_NO_FATAL_FAILURE(closeLoginMessage());
    ASSERT_NO_FATAL_FAILURE(chooseLanguage("English"));
    EXPECT_EQ(m_login->title().toStdString(), "Login");
    ASSERT_NO_FATAL_FAILURE(signIn(false));
    EXPECT_EQ(findObject(m_main, "tabLiveView")->property("text").toString().toStdString(), "Live view");
    shot(m_main, "07-english-again");

    quit();
}

// Closed before signing in, the login window ends the program.
TEST_F(Operator, ClosesTheLoginWindow)
{
    shot(m_login, "01-login");
    askToClose(m_login);
}

// An export at work over an earlier export's file (put there by the test), the gateway slow to send
// the video; then the operator closes the main window. The test sees the program end as after Quit.
TEST_F(Operator, ClosesTheMainWindowDuringAnExport)
{
    // The login window closes once signed in: that ends nothing.
    QSignalSpy quitAsked(qmlEngine(m_main), &QQmlEngine::quit);
    ASSERT_NO_FATAL_FAILURE(signIn());
    EXPECT_EQ(quitAsked.count(), 0);

    // A span of the reception till's recordings, from its cell's menu.
    QQuickItem *row = treeRow(gatewayOf("CAM-N3"), QStringLiteral("Reception till"));
    ASSERT_NE(row, nullptr);
    click(findVisual(row, QStringLiteral("treeCheck")));
    QQuickItem *cell = nullptr;
    ASSERT_TRUE(waitUntil([&] { return grid() && (cell = cellOf(QStringLiteral("CAM-N3"))) != nullptr; }, kWaitMs));
    TimeTable *minutes = nullptr;
    QQuickItem *page = nullptr;
    ASSERT_NO_FATAL_FAILURE(openRecordingsSpan(cell, &page, &minutes));

    // Exported over the earlier file ("Yes" to the question), the video coming as over a poor link:
    // its first part, then nothing, so that the encoder stays at work.
    demo("slow GW-NORTH");
    const QString earlier = QDir::current().filePath(QStringLiteral("earlier-export.mp4"));
    ASSERT_TRUE(QFileInfo(earlier).isFile());
    QQuickWindow *download = startExport(minutes, earlier);
    ASSERT_NE(download, nullptr);
    QObject *question = download->findChild<QObject *>(QStringLiteral("replaceQuestion"));
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(waitUntil([&] { return question->property("opened").toBool(); }, kWaitMs));
    click(findVisual(question->property("contentItem").value<QQuickItem *>(), QStringLiteral("replaceYes")));
    auto *files = download->findChild<ExportFiles *>();
    ASSERT_NE(files, nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
            return findItem(download, "frameLabel")->property("text").toString().toInt() > 0 &&
                   QFileInfo(files->encoderPath()).size() > 0;
        },
        90000))
        << qPrintable(findItem(download, "outcomeLabel")->property("text").toString());
    EXPECT_TRUE(download->property("isProcessing").toBool());
    EXPECT_TRUE(download->isVisible());
    windowdriver::settle(download);
    shot(download, "02-export-over-the-earlier-file");
    screenShot("03-closing-the-main-window");

    // What must be gone once the program has ended: the encoder's file beside the earlier one, the
    // export's folder and the encoder.
    std::printf("E2E-GONE file %s\n", qPrintable(files->encoderPath()));
    std::printf("E2E-GONE file %s\n", qPrintable(files->workDir()));
    int encoders = 0;
    for (const RunningProgram &p : programsAtWork()) {
        std::printf("E2E-GONE process %lld %llu %s\n", p.pid, p.startTime, qPrintable(p.name));
        encoders += p.name == QLatin1String("ffmpeg");
    }
    EXPECT_EQ(encoders, 1);
    askToClose(m_main);
}

// The long run: nine cameras in the grid for E2E_SOAK_MINUTES (30 by default). Every minute a line
// "SOAK minute=M rss_kb=R frames=F stalls=S"; at the end "SOAK-RESULT ..." with the memory at
// minute 5 (or half-way through a shorter run) and at the end. A stall is a second in which a
// playing camera delivered no picture; its line says how late this thread looked (a late look at
// every camera at once means this thread, not a stream, was held up).
TEST_F(Operator, Soak)
{
    const int asked = qEnvironmentVariableIntValue("E2E_SOAK_MINUTES");
    const int minutes = asked > 0 ? asked : 30;
    const int baselineMinute = qMin(5, qMax(1, minutes / 2));
    ASSERT_NO_FATAL_FAILURE(signIn());
    const char *const nine[] = {"CAM-N1", "CAM-N2", "CAM-N3", "CAM-N4", "CAM-S1", "CAM-S2", "CAM-S3", "CAM-S4", "CAM-G1"};
    for (const char *serial : nine)
        camera(serial)->setIsActive(true);
    ASSERT_TRUE(waitUntil([&] { return grid() && cells().size() == 9; }, kWaitMs));
    pressLiveView();
    ASSERT_TRUE(waitUntil([&] { return pictures(grid()).size() == 9; }, kWaitMs));

    // Pictures per camera, counted as they arrive (nothing kept), on this thread. The counting
    // ends with this step, before the counts do: a picture queued after it is dropped.
    QVector<quint64> frames(9, 0);
    QObject counting;
    for (int i = 0; i < 9; ++i) {
        Consumer *v = view(nine[i]);
        ASSERT_TRUE(plays(v)) << nine[i];
        QObject::connect(v->producer(), &Producer::newFrameArrived, &counting, [&frames, i] { ++frames[i]; });
    }
    shot(m_main, "01-nine-cameras");

    auto rssKb = [] { return residentBytes() / 1024; };
    QVector<quint64> last = frames;
    quint64 stalls = 0;
    qint64 baseline = 0;
    QElapsedTimer clock;
    clock.start();
    for (int second = 1; second <= minutes * 60; ++second) {
        waitUntil([&] { return clock.elapsed() >= second * 1000LL; }, 2000);
        for (int i = 0; i < 9; ++i) {
            if (frames[i] == last[i]) {
                ++stalls;
                std::printf("SOAK stall camera=%s second=%d late_ms=%lld\n", nine[i], second,
                            static_cast<long long>(clock.elapsed() - second * 1000LL));
            }
            last[i] = frames[i];
        }
        if (second % 60 == 0) {
            quint64 total = 0;
            for (quint64 f : frames)
                total += f;
            const qint64 rss = rssKb();
            if (second / 60 == baselineMinute)
                baseline = rss;
            std::printf("SOAK minute=%d rss_kb=%lld frames=%llu stalls=%llu\n", second / 60, static_cast<long long>(rss),
                        static_cast<unsigned long long>(total), static_cast<unsigned long long>(stalls));
            std::fflush(stdout);
        }
    }
    const qint64 end = rssKb();
    quint64 total = 0;
    for (quint64 f : frames)
        total += f;
    const double growth = baseline > 0 ? 100.0 * double(end - baseline) / double(baseline) : 0.0;
    std::printf("SOAK-RESULT minutes=%d rss_minute%d_kb=%lld rss_end_kb=%lld growth_pct=%.1f frames=%llu stalls=%llu\n",
                minutes, baselineMinute, static_cast<long long>(baseline), static_cast<long long>(end), growth,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(stalls));
    std::fflush(stdout);
    shot(m_main, "02-nine-cameras-at-the-end");
    EXPECT_LE(growth, 10.0);
    EXPECT_EQ(stalls, 0u);
    quit();
}

}  // namespace

int main(int argc, char **argv)
{
    // Each line leaves as it is written: the test reads this output through a pipe, and a run
    // killed at the test's limit would otherwise take the failures it had found with it.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    // One test per run of the program: E2E_PHASE names it.
    ::testing::GTEST_FLAG(filter) = phase() == QLatin1String("first")         ? "Operator.FirstDay"
                                    : phase() == QLatin1String("soak")        ? "Operator.Soak"
                                    : phase() == QLatin1String("close-login") ? "Operator.ClosesTheLoginWindow"
                                    : phase() == QLatin1String("close-main")
                                        ? "Operator.ClosesTheMainWindowDuringAnExport"
                                        : "Operator.StartAgain";
    runProgram(argc, argv, [] {
        const int failed = RUN_ALL_TESTS();
        std::printf("E2E-RESULT %d\n", failed);
        std::fflush(stdout);
        // A step that failed before Quit leaves the program running: end it.
        if (failed != 0)
            QCoreApplication::exit(3);
    });
}
