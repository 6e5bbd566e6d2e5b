// The recordings pages as an operator meets them: the program's own main window, signed in to the
// fake event server program, with a gateway in this process that serves the recordings index, the
// days, a real video clip and subtitles. A camera's recordings cell in the grid, its recordings
// page opened from the cell's menu, a day picked and a span selected with the mouse, its preview
// (the real player behind a wrapper on PATH that records its arguments, without picture or sound)
// and its export (the real encoder). Screenshots for a reviewer go to the build folder.
#include "program/programpage.h"
#include "program/programservices.h"
#include "program/sitefile.h"
#include "program/windowdriver.h"
#include "core/appsettings.h"
#include "fakeesprocess.h"
#include "fakegateway.h"
#include "filecontents.h"
#include "gateway/exportfiles.h"
#include "gateway/recordingsmanager.h"
#include "gateway/timetable.h"
#include "messagecapture.h"
#include "objects/gatewayclient.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "waituntil.h"
#include "wrappedprograms.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using fakes::HttpResponse;
using windowdriver::click;
using windowdriver::findItem;
using windowdriver::findVisual;
using windowdriver::itemsOfType;
using windowdriver::saveScreenshot;
using windowdriver::typeInto;
using wrappedprograms::videoWidth;

constexpr int kWaitMs = 20000;
constexpr int kProgramWaitMs = 60000;

QPoint scenePoint(QQuickItem *item, QPointF at = QPointF(-1, -1))
{
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    return item->mapToScene(at).toPoint();
}

qint64 localStamp(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime).toSecsSinceEpoch();
}

class RecordingsPages : public ProgramPage
{
protected:
    static void SetUpTestSuite() { programservices::start(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_gateway.start());
        QVector<fakes::GatewayStream> list;
        for (int i = 1; i <= 9; ++i)
            list.append({QStringLiteral("CAM-0%1").arg(i), 0});
        m_gateway.setStreams(list, QStringLiteral("GW-LIVE"));
        QString error;
        m_clip = fakes::FakeGateway::testClip(&error);
        ASSERT_FALSE(m_clip.isEmpty()) << qPrintable(error);
        QVector<fakes::RecordedChunk> chunks = {{0}, {1439, true, true}, {620, false, true}};
        for (int minute = 600; minute <= 612; ++minute)
            chunks.append({minute, true, minute == 605});
        m_gateway.setRecordings(R"({"2021":{"10":[15,3,4],"9":[1]}})", chunks, m_clip);

        // The player and the encoder: arguments recorded, then the real programs.
        ASSERT_NO_FATAL_FAILURE(m_programs.install());
        AppSettings::instance()->setMpv("mpv");
        AppSettings::instance()->setFfmpeg("ffmpeg");

        // The site with this gateway's port.
        const QString sitePath = sitefile::writeSite(
            m_dir.path(), {{QStringLiteral("port      18080"), QStringLiteral("port      %1").arg(m_gateway.port())}});
        ASSERT_FALSE(sitePath.isEmpty());
        m_server = std::make_unique<FakeEsProcess>(sitePath);
        ASSERT_GT(m_server->port(), 0);

        ASSERT_NO_FATAL_FAILURE(openProgram());
    }

    void signIn()
    {
        ASSERT_NO_FATAL_FAILURE(signInAt(m_server->port()));
        ASSERT_TRUE(fakes::waitUntil([&] { return RepoObjects::instance()->object(QStringLiteral("11")) != nullptr; },
                                    kWaitMs));
    }

    // Opens the menu of a right click at the point and chooses the entry with this text.
    void chooseFromMenu(QQuickItem *item, QPointF at, const QString &entry)
    {
        windowdriver::chooseFromMenu(item, entry, at, kWaitMs);
    }

    // Picks the entry with this text in a combo box, by clicks on the box and on the entry.
    void pick(QQuickItem *box, const QString &text)
    {
        ASSERT_NE(box, nullptr);
        // The box, and with it its list, may go while the event loop runs (its page is replaced).
        const windowdriver::Held<QQuickItem> held(box);
        QObject *popup = box->property("popup").value<QObject *>();
        ASSERT_NO_FATAL_FAILURE(click(box));
        const bool opened = fakes::waitUntil([&] { return held && popup->property("opened").toBool(); }, kWaitMs);
        ASSERT_TRUE(held.stillThere());
        ASSERT_TRUE(opened);
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(list, nullptr);
        QQuickItem *entry = nullptr;
        fakes::waitUntil([&] {
            for (QQuickItem *d : held ? itemsOfType(list, "") : QList<QQuickItem *>())
                if (d->inherits("QQuickAbstractButton") && d->isVisible() && d->property("text").toString() == text)
                    entry = d;
            return !held || entry != nullptr;
        }, kWaitMs);
        ASSERT_TRUE(held.stillThere());
        ASSERT_NE(entry, nullptr) << qPrintable(text);
        ASSERT_NO_FATAL_FAILURE(click(entry));
        const bool picked = fakes::waitUntil([&] { return held && held->property("currentText").toString() == text; },
                                             kWaitMs);
        ASSERT_TRUE(held.stillThere());
        ASSERT_TRUE(picked);
    }

    // The centre of a minute's cell of the grid, in its own coordinates.
    static QPointF cellCentre(TimeTable *grid, int minute)
    {
        const double step = grid->cellSize().width() + grid->spacing();
        return grid->gridRect().topLeft()
               + QPointF((minute % 60) * step + grid->cellSize().width() / 2, (minute / 60) * step + grid->cellSize().height() / 2);
    }

    // Presses "Browse" in the export window and gives the save dialog's new window and the dialog.
    void openSaveDialog(QQuickWindow *download, QWindow **dialogWindow, QObject **saveDialog)
    {
        const QList<QWindow *> before = QGuiApplication::topLevelWindows();
        click(findItem(download, "locationBrowseButton"));
        *dialogWindow = nullptr;
        ASSERT_TRUE(fakes::waitUntil(
            [&] {
                for (QWindow *w : QGuiApplication::topLevelWindows())
                    if (w->isVisible() && !before.contains(w))
                        *dialogWindow = w;
                return *dialogWindow != nullptr;
            },
            kWaitMs));
        *saveDialog = nullptr;
        for (QObject *d : download->findChildren<QObject *>(QStringLiteral("fileDialog")))
            if (d->property("visible").toBool())
                *saveDialog = d;
        ASSERT_NE(*saveDialog, nullptr);
    }

    // Ticks camera 11, opens its recordings page from its cell's menu and returns the page's grid
    // once the day has been read.
    TimeTable *openCameraRecordings()
    {
        RepoObjects::instance()->object(QStringLiteral("11"))->setIsActive(true);
        QQuickItem *cell = nullptr;
        if (!fakes::waitUntil(
                [&] {
                    const auto cells = itemsOfType(m_main->contentItem(), "ElementLive");
                    cell = cells.isEmpty() ? nullptr : cells.first();
                    return cell && !itemsOfType(cell, "ElementRecordings").isEmpty();
                },
                kWaitMs)) {
            ADD_FAILURE() << "no recordings cell for camera 11";
            return nullptr;
        }
        chooseFromMenu(cell, QPointF(cell->width() / 2, cell->height() / 2), QStringLiteral("Open recordings"));
        if (!fakes::waitUntil([&] { return pageGrid() != nullptr; }, kWaitMs)) {
            ADD_FAILURE() << "the recordings page is not shown";
            return nullptr;
        }
        TimeTable *grid = pageGrid();
        if (!fakes::waitUntil([&] { return !loadingShown() && grid->stateAt(600) == TimeTable::State_Completed; },
                              kWaitMs)) {
            ADD_FAILURE() << "the day's recordings are not shown";
            return nullptr;
        }
        return grid;
    }

    // Selects 10:05 to 10:06 on the grid by dragging over it, chooses "Download" and returns the
    // export window once it is shown.
    QQuickWindow *downloadTwoMinutes(TimeTable *grid)
    {
        QTest::mousePress(m_main, Qt::LeftButton, Qt::NoModifier, scenePoint(grid, cellCentre(grid, 605)));
        QTest::mouseMove(m_main, scenePoint(grid, cellCentre(grid, 606)));
        QTest::mouseRelease(m_main, Qt::LeftButton, Qt::NoModifier, scenePoint(grid, cellCentre(grid, 606)));
        EXPECT_EQ(grid->selEnd(), 606);
        chooseFromMenu(grid, cellCentre(grid, 606), QStringLiteral("Download"));
        QQuickWindow *download = nullptr;
        fakes::waitUntil(
            [&] {
                for (QWindow *w : QGuiApplication::topLevelWindows())
                    if (w->isVisible() && w->objectName() == QLatin1String("winDowload"))
                        download = qobject_cast<QQuickWindow *>(w);
                return download != nullptr;
            },
            kWaitMs);
        if (download == nullptr || !QTest::qWaitForWindowExposed(download)) {
            ADD_FAILURE() << "the export window is not shown";
            return nullptr;
        }
        return download;
    }

    QQuickItem *page() { return findItem(m_main, "recordingsPage"); }
    TimeTable *pageGrid() { return page() ? qobject_cast<TimeTable *>(findVisual(page(), "recordingsGrid")) : nullptr; }
    QString pageText(const char *name) { return findVisual(page(), name)->property("text").toString(); }
    bool loadingShown() { return m_main->findChild<QObject *>("loadingPopup")->property("visible").toBool(); }
    QObject *messagePopup() { return m_main->findChild<QObject *>("mainMessage"); }

    QTemporaryDir m_dir;
    wrappedprograms::WrappedPrograms m_programs;
    fakes::FakeGateway m_gateway;
    QByteArray m_clip;
    std::unique_ptr<FakeEsProcess> m_server;
};

}  // namespace

TEST_F(RecordingsPages, CellPageSpanPreviewAndDownload)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // Wide enough for the page's settings row.
    m_main->resize(1400, 800);
    RecordingsManager *manager = RecordingsManager::instance();
    Object *camera = RepoObjects::instance()->object(QStringLiteral("11")).get();
    ASSERT_EQ(camera->objectMode(), Object::ModeRecordings);

    // Ticked, the camera's cell shows its recordings: the latest day is asked for by itself.
    camera->setIsActive(true);
    QQuickItem *cell = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] {
        const auto cells = itemsOfType(m_main->contentItem(), "ElementLive");
        cell = cells.isEmpty() ? nullptr : cells.first();
        return cell && !itemsOfType(cell, "ElementRecordings").isEmpty();
    }, kWaitMs));
    ASSERT_TRUE(m_gateway.waitForRequests("/day", 1, kWaitMs));
    const fakes::HttpRequest firstDay = m_gateway.requestsFor("/day").first();
    EXPECT_EQ(firstDay.queryItem("stream"), QStringLiteral("CAM-01"));
    EXPECT_EQ(firstDay.queryItem("year") + "-" + firstDay.queryItem("month") + "-" + firstDay.queryItem("day"),
              QStringLiteral("2021-10-15"));
    auto *cellGrid = qobject_cast<TimeTable *>(findVisual(cell, "recordingsGrid"));
    ASSERT_NE(cellGrid, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return cellGrid->stateAt(605) == TimeTable::State_CompletedWithPos; }, kWaitMs));
    EXPECT_EQ(manager->followCount("11"), 1);
    saveScreenshot(m_main, QStringLiteral("recordings-cell.png"));

    // "Toggle recordings" turns the cell live and back; the follow is given back and taken again.
    chooseFromMenu(cell, QPointF(cell->width() / 2, cell->height() / 2), QStringLiteral("Toggle recordings"));
    ASSERT_TRUE(fakes::waitUntil([&] { return itemsOfType(cell, "ElementRecordings").isEmpty(); }, kWaitMs));
    EXPECT_EQ(manager->followCount("11"), 0);
    chooseFromMenu(cell, QPointF(cell->width() / 2, cell->height() / 2), QStringLiteral("Toggle recordings"));
    ASSERT_TRUE(fakes::waitUntil([&] { return !itemsOfType(cell, "ElementRecordings").isEmpty(); }, kWaitMs));
    EXPECT_EQ(manager->followCount("11"), 1);

    // The recordings page, from the cell's menu: its first day comes by itself, with the loading
    // popup.
    m_gateway.clearRequests();
    chooseFromMenu(cell, QPointF(cell->width() / 2, cell->height() / 2), QStringLiteral("Open recordings"));
    ASSERT_TRUE(fakes::waitUntil([&] { return pageGrid() != nullptr; }, kWaitMs));
    TimeTable *grid = pageGrid();
    ASSERT_TRUE(m_gateway.waitForRequests("/day", 1, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return !loadingShown() && grid->stateAt(600) == TimeTable::State_Completed; },
                                kWaitMs));
    // The grid's cells were replaced by the page: the page's follow is the only one. The boxes
    // show the first month of the latest year, and its day was the one asked for.
    EXPECT_EQ(manager->followCount("11"), 1);
    EXPECT_EQ(grid->years(), (QStringList{"2021"}));
    EXPECT_EQ(grid->months(), (QStringList{"9", "10"}));
    const fakes::HttpRequest pageDay = m_gateway.requestsFor("/day").last();
    EXPECT_EQ(pageDay.queryItem("month") + "-" + pageDay.queryItem("day"), QStringLiteral("9-1"));
    EXPECT_EQ(pageText("fromText"), QStringLiteral("-"));
    EXPECT_EQ(pageText("totalText"), QStringLiteral("-"));

    // "Browse" opens a file dialog for the logo (the platform's own, or a Qt Quick one).
    auto visibleWindows = [] {
        int n = 0;
        for (QWindow *w : QGuiApplication::topLevelWindows())
            n += w->isVisible() ? 1 : 0;
        return n;
    };
    const int windowsBefore = visibleWindows();
    QQuickItem *browse = nullptr;
    for (QQuickItem *b : itemsOfType(page(), "MButton"))
        if (b->property("text").toString() == QLatin1String("Browse"))
            browse = b;
    click(browse);
    ASSERT_TRUE(fakes::waitUntil([&] { return visibleWindows() > windowsBefore; }, kWaitMs));
    QObject *fileDialog = nullptr;
    for (QObject *d : page()->findChildren<QObject *>(QStringLiteral("fileDialog")))
        if (d->property("visible").toBool())
            fileDialog = d;
    ASSERT_NE(fileDialog, nullptr);
    // The operator cancels the dialog once it is on screen and has the focus: cancelled before the
    // window manager has given it the focus, it would take the focus after it is gone.
    QWindow *logoDialog = nullptr;
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w != m_main)
            logoDialog = w;
    ASSERT_NE(logoDialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(logoDialog));
    ASSERT_TRUE(fakes::waitUntil([&] { return QGuiApplication::focusWindow() == logoDialog; }, kWaitMs));
    QMetaObject::invokeMethod(fileDialog, "reject");
    ASSERT_TRUE(fakes::waitUntil([&] { return visibleWindows() == windowsBefore; }, kWaitMs));
    m_main->requestActivate();
    ASSERT_TRUE(fakes::waitUntil([&] { return QGuiApplication::focusWindow() == m_main; }, kWaitMs));

    // Another month and day, asked for with "Set" only.
    const int asked = m_gateway.requestCount("/day");
    pick(findVisual(page(), "monthBox"), QStringLiteral("10"));
    EXPECT_EQ(grid->dates(), (QStringList{"3", "4", "15"}));
    pick(findVisual(page(), "dateBox"), QStringLiteral("4"));
    EXPECT_EQ(m_gateway.requestCount("/day"), asked);
    click(findVisual(page(), "setButton"));
    ASSERT_TRUE(m_gateway.waitForRequests("/day", asked + 1, kWaitMs));
    EXPECT_EQ(m_gateway.requestsFor("/day").last().queryItem("day"), QStringLiteral("4"));
    ASSERT_TRUE(fakes::waitUntil([&] { return !loadingShown(); }, kWaitMs));
    pick(findVisual(page(), "dateBox"), QStringLiteral("15"));
    click(findVisual(page(), "setButton"));
    ASSERT_TRUE(m_gateway.waitForRequests("/day", asked + 2, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return !loadingShown(); }, kWaitMs));

    // Without a selection a right click opens no menu.
    QObject *menu = page()->findChild<QObject *>(QStringLiteral("recordingsMenu"));
    ASSERT_NE(menu, nullptr);
    click(grid, Qt::RightButton, cellCentre(grid, 606));
    EXPECT_FALSE(menu->property("visible").toBool());

    // A span selected with the mouse: pressed on 10:05, dragged to 10:07.
    QTest::mousePress(m_main, Qt::LeftButton, Qt::NoModifier, scenePoint(grid, cellCentre(grid, 605)));
    QTest::mouseMove(m_main, scenePoint(grid, cellCentre(grid, 606)));
    QTest::mouseMove(m_main, scenePoint(grid, cellCentre(grid, 607)));
    EXPECT_TRUE(grid->buttonPressed());
    QTest::mouseRelease(m_main, Qt::LeftButton, Qt::NoModifier, scenePoint(grid, cellCentre(grid, 607)));
    EXPECT_EQ(grid->selStart(), 605);
    EXPECT_EQ(grid->selEnd(), 607);
    EXPECT_EQ(pageText("fromText"), QStringLiteral("10:05"));
    EXPECT_EQ(pageText("toText"), QStringLiteral("10:08"));
    EXPECT_EQ(pageText("totalText"), QStringLiteral("3 minute(s)"));
    saveScreenshot(m_main, QStringLiteral("recordings-page-span.png"));

    // The date box changed without "Set": the preview still plays the day the grid shows.
    pick(findVisual(page(), "dateBox"), QStringLiteral("3"));
    // The padding is typed: a number beyond the range is taken as its end.
    QQuickItem *padding = findVisual(page(), "paddingBox");
    ASSERT_NE(padding, nullptr);
    const int paddingTop = padding->property("to").toInt();
    ASSERT_NO_FATAL_FAILURE(typeInto(findVisual(padding, "spinText"), QString::number(paddingTop * 5)));
    QTest::keyClick(m_main, Qt::Key_Return);
    ASSERT_TRUE(fakes::waitUntil([&] { return padding->property("value").toInt() == paddingTop; }, kWaitMs))
        << padding->property("value").toInt();
    // It shows the value taken, not what was typed.
    EXPECT_NE(findVisual(padding, "spinText")->property("text").toString(), QString::number(paddingTop * 5));
    ASSERT_NO_FATAL_FAILURE(typeInto(findVisual(padding, "spinText"), QStringLiteral("20")));
    QTest::keyClick(m_main, Qt::Key_Return);
    ASSERT_TRUE(fakes::waitUntil([&] { return padding->property("value").toInt() == 20; }, kWaitMs))
        << padding->property("value").toInt();
    for (const QSize size : {QSize(800, 600), QSize(1600, 900)}) {
        m_main->resize(size);
        windowdriver::settle(m_main);
        saveScreenshot(m_main, QStringLiteral("padding-box-typed-%1x%2.png").arg(size.width()).arg(size.height()));
    }
    m_main->resize(1400, 800);
    windowdriver::settle(m_main);
    chooseFromMenu(grid, cellCentre(grid, 606), QStringLiteral("Preview"));
    ASSERT_TRUE(m_gateway.waitForRequests("/chunks", 1, kProgramWaitMs));
    const QString query = QStringLiteral("stream=CAM-01&min_from=%1&min_to=%2")
                              .arg(localStamp(2021, 10, 15, 10, 5))
                              .arg(localStamp(2021, 10, 15, 10, 7));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_gateway.port());
    EXPECT_EQ(m_programs.arguments("mpv"),
              (QStringList{"--title=Dravik Previewer", "--vf=pad=iw+20:ih:20:0", "--sub-file=" + base + "/sub?" + query,
                           base + "/chunks?" + query}));

    // Download: the export window, the file typed in, the real encoder.
    chooseFromMenu(grid, cellCentre(grid, 606), QStringLiteral("Download"));
    QQuickWindow *download = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] {
        for (QWindow *w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->objectName() == QLatin1String("winDowload"))
                download = qobject_cast<QQuickWindow *>(w);
        return download != nullptr;
    }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(download));
    EXPECT_EQ(findItem(download, "durationField")->property("text").toString(), QStringLiteral("10:05 to 10:08 (3 minutes)"));
    EXPECT_EQ(findItem(download, "paddingBox")->property("value").toInt(), 20);
    // "Browse" proposes the file: the name of the stream, day and minute, in the last folder.
    QWindow *dialogWindow = nullptr;
    {
        QObject *saveDialog = nullptr;
        ASSERT_NO_FATAL_FAILURE(openSaveDialog(download, &dialogWindow, &saveDialog));
        EXPECT_EQ(saveDialog->property("folder").toUrl().toLocalFile(), ExportFiles::lastFolder());
        // The Qt Quick dialog (no desktop dialog here) shows the proposed file in its path field.
        auto *content = saveDialog->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(content, nullptr);
        const QString proposed = QDir(ExportFiles::lastFolder()).filePath("CAM-01_20211015_1005.mp4");
        EXPECT_TRUE(fakes::waitUntil(
            [&] {
                for (QQuickItem *item : content->findChildren<QQuickItem *>())
                    if (item->property("text").toString() == proposed)
                        return true;
                return false;
            },
            kWaitMs));
        if (auto *shown = qobject_cast<QQuickWindow *>(dialogWindow))
            saveScreenshot(shown, QStringLiteral("save-dialog-proposed-name.png"));
        QMetaObject::invokeMethod(saveDialog, "reject");
        ASSERT_TRUE(fakes::waitUntil([&] { return !dialogWindow->isVisible(); }, kWaitMs));
        download->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(download));
    }
    const QString output = m_dir.filePath(QStringLiteral("CAM-01_20211015_1005.mp4"));
    typeInto(findItem(download, "locationField"), output);
    click(findItem(download, "startButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return download->property("isFinished").toBool(); }, kProgramWaitMs))
        << qPrintable(messagePopup()->property("text").toString());
    EXPECT_EQ(videoWidth(output), 320 + 20);
    EXPECT_FALSE(findItem(download, "frameLabel")->property("text").toString().isEmpty());
    saveScreenshot(download, QStringLiteral("recordings-download.png"));
    click(findItem(download, "closeButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return !download->isVisible(); }, kWaitMs));

    // A gateway that does not answer: the loading popup closes when the request gives up, with
    // the error; the grid keeps the day it showed.
    manager->gatewayClient().setTransferTimeout(1500);
    m_gateway.setResponse("/day", HttpResponse::noAnswer());
    click(findVisual(page(), "setButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return loadingShown(); }, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return !loadingShown(); }, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return messagePopup()->property("opened").toBool(); }, kWaitMs));
    EXPECT_EQ(messagePopup()->property("text").toString(),
              QStringLiteral("Recordings could not be fetched: the gateway did not answer (4)"));
    EXPECT_EQ(grid->stateAt(605), TimeTable::State_CompletedWithPos);
    for (const QSize size : {QSize(800, 600), QSize(1600, 900)}) {
        m_main->resize(size);
        windowdriver::settle(m_main);
        saveScreenshot(m_main,
                       QStringLiteral("recordings-error-in-words-%1x%2.png").arg(size.width()).arg(size.height()));
    }
    m_main->resize(1400, 800);
    QMetaObject::invokeMethod(messagePopup(), "close");
    ASSERT_TRUE(fakes::waitUntil([&] { return !messagePopup()->property("opened").toBool(); }, kWaitMs));

    // The refreshes while the gateway stays down fail the same way: told once, not every time;
    // a failure that changes is told.
    int told = 0;
    for (int refresh = 0; refresh < 3; ++refresh) {
        QSignalSpy failed(manager, &RecordingsManager::recordingsFetchingError);
        manager->refreshAllDays();
        ASSERT_TRUE(fakes::waitUntil([&] { return failed.count() == 1; }, kWaitMs));
        QCoreApplication::processEvents();
        told += messagePopup()->property("visible").toBool() ? 1 : 0;
    }
    EXPECT_EQ(told, 0);
    m_gateway.setResponse("/day", HttpResponse::error(404));
    {
        QSignalSpy failed(manager, &RecordingsManager::recordingsFetchingError);
        manager->refreshAllDays();
        ASSERT_TRUE(fakes::waitUntil([&] { return failed.count() == 1; }, kWaitMs));
    }
    ASSERT_TRUE(fakes::waitUntil([&] { return messagePopup()->property("opened").toBool(); }, kWaitMs));
    EXPECT_EQ(messagePopup()->property("text").toString(),
              QStringLiteral("Recordings could not be fetched: the gateway answered 404 (no such recordings) (203)"));
    QMetaObject::invokeMethod(messagePopup(), "close");
    manager->gatewayClient().setTransferTimeout(GatewayClient::kDefaultTransferTimeoutMs);

    // "Clear selection" empties the summary.
    chooseFromMenu(grid, cellCentre(grid, 606), QStringLiteral("Clear selection"));
    EXPECT_EQ(pageText("fromText"), QStringLiteral("-"));
    EXPECT_EQ(pageText("toText"), QStringLiteral("-"));
    EXPECT_EQ(pageText("totalText"), QStringLiteral("-"));

    // Back to the grid: the page's follow is given back, the cell takes its own.
    click(findVisual(page(), "multipleViewButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return page() == nullptr; }, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return manager->followCount("11") == 1; }, kWaitMs));
}

// An export onto a file that is there, as an operator meets it. Chosen with "Browse" (here Qt
// Quick's own dialog, which does not ask) or typed, "Start" first asks whether to replace it, "No"
// being the default: it writes nothing. "Yes" then "Cancel" leaves the file as it was, also while
// the encoder writes; "Yes" to the end puts the new video in its place, with no other file left
// in its folder.
TEST_F(RecordingsPages, ExportOntoAFileThatIsThereAsksAndKeepsItUntilTheVideoIsDone)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, windowdriver::kOperatorSizes[0]));
    TimeTable *grid = openCameraRecordings();
    ASSERT_NE(grid, nullptr);
    windowdriver::settle(m_main);
    QQuickWindow *download = downloadTwoMinutes(grid);
    ASSERT_NE(download, nullptr);
    auto *files = download->findChild<ExportFiles *>();
    ASSERT_NE(files, nullptr);
    QObject *question = download->findChild<QObject *>(QStringLiteral("replaceQuestion"));
    ASSERT_NE(question, nullptr);
    auto questionItem = [&](const char *name) {
        return findVisual(question->property("contentItem").value<QQuickItem *>(), QString::fromLatin1(name));
    };

    // The operator's earlier export.
    const QString folder = m_dir.filePath(QStringLiteral("exports"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString existing = folder + QStringLiteral("/existing.mp4");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(m_clip);
    }
    const QString before = checksum(existing);
    const QStringList onlyTheFile{QStringLiteral("existing.mp4")};

    // Chosen with "Browse": the dialog's path field takes the name, then "Save".
    {
        QWindow *dialogWindow = nullptr;
        QObject *saveDialog = nullptr;
        ASSERT_NO_FATAL_FAILURE(openSaveDialog(download, &dialogWindow, &saveDialog));
        auto *content = saveDialog->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(content, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialogWindow));
        // The path field, with the proposed file in it, and the button "Save".
        QQuickItem *pathField = nullptr;
        QQuickItem *save = nullptr;
        ASSERT_TRUE(fakes::waitUntil(
            [&] {
                for (QQuickItem *item : content->findChildren<QQuickItem *>()) {
                    const QString text = item->property("text").toString();
                    const QString type = QString::fromLatin1(item->metaObject()->className());
                    if (type.startsWith(QLatin1String("TextField")) && text.endsWith(QLatin1String(".mp4")))
                        pathField = item;
                    if (type.startsWith(QLatin1String("Button")) && item->isVisible() && text == QLatin1String("Save"))
                        save = item;
                }
                return pathField && save;
            },
            kWaitMs));
        ASSERT_NO_FATAL_FAILURE(windowdriver::typeInto(pathField, existing));
        click(save);
        ASSERT_TRUE(fakes::waitUntil([&] { return !dialogWindow->isVisible(); }, kWaitMs));
        download->requestActivate();
        ASSERT_TRUE(fakes::waitUntil([&] { return QGuiApplication::focusWindow() == download; }, kWaitMs));
    }
    EXPECT_EQ(findItem(download, "locationField")->property("text").toString(), existing);

    // "Start" asks; "No" has the focus, and Return answers it: nothing is written, nothing fetched.
    const int subtitlesBefore = m_gateway.requestCount("/sub");
    click(findItem(download, "startButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return question->property("opened").toBool(); }, kWaitMs));
    EXPECT_EQ(questionItem("replaceText")->property("text").toString(),
              existing + QStringLiteral(" already exists.\nDo you want to replace it?"));
    ASSERT_TRUE(fakes::waitUntil([&] { return questionItem("replaceNo")->hasActiveFocus(); }, kWaitMs));
    EXPECT_FALSE(download->property("isProcessing").toBool());
    windowdriver::settle(download);
    saveScreenshot(download, QStringLiteral("export-replace-question.png"));
    {
        // The question over the main window at the operator's first size, as the screen shows them.
        const QRect area = m_main->frameGeometry().united(download->frameGeometry());
        const QPixmap screen = download->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        EXPECT_TRUE(screen.save(QStringLiteral(SCREENSHOT_DIR "/") + windowdriver::sizedName(
                                    QStringLiteral("export-replace-question-screen"), windowdriver::kOperatorSizes[0])));
    }
    QTest::keyClick(download, Qt::Key_Return);
    ASSERT_TRUE(fakes::waitUntil([&] { return !question->property("visible").toBool(); }, kWaitMs));
    QTest::qWait(500);
    EXPECT_FALSE(download->property("isProcessing").toBool());
    EXPECT_EQ(m_gateway.requestCount("/sub"), subtitlesBefore);
    EXPECT_EQ(checksum(existing), before);
    EXPECT_EQ(entriesOf(folder), onlyTheFile);

    // Typed, "Yes", then "Cancel" while the encoder writes (a video that never ends): the file
    // stays as it was throughout.
    m_gateway.setResponse(QStringLiteral("/chunks"), HttpResponse::endless(m_clip, 300, "video/mp2t"));
    ASSERT_NO_FATAL_FAILURE(typeInto(findItem(download, "locationField"), existing));
    click(findItem(download, "startButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return question->property("opened").toBool(); }, kWaitMs));
    click(questionItem("replaceYes"));
    ASSERT_TRUE(fakes::waitUntil(
        [&] {
            return !findItem(download, "frameLabel")->property("text").toString().isEmpty()
                   && QFileInfo(files->encoderPath()).size() > 0;
        },
        kProgramWaitMs))
        << qPrintable(download->property("outcome").toString());
    EXPECT_EQ(checksum(existing), before);
    click(findItem(download, "cancelButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return !download->property("isProcessing").toBool(); }, kProgramWaitMs));
    EXPECT_EQ(download->property("outcome").toString(), QStringLiteral("Export cancelled"));
    EXPECT_EQ(checksum(existing), before);
    EXPECT_EQ(entriesOf(folder), onlyTheFile);

    // Asked again, "Yes", to the end: the new video is in the file's place, nothing else is left.
    m_gateway.setResponse(QStringLiteral("/chunks"), HttpResponse::text(m_clip, "video/mp2t"));
    click(findItem(download, "startButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return question->property("opened").toBool(); }, kWaitMs));
    click(questionItem("replaceYes"));
    ASSERT_TRUE(fakes::waitUntil([&] { return download->property("isFinished").toBool(); }, kProgramWaitMs))
        << qPrintable(download->property("outcome").toString());
    EXPECT_NE(checksum(existing), before);
    EXPECT_EQ(videoWidth(existing), 320 + findItem(download, "paddingBox")->property("value").toInt());
    EXPECT_EQ(entriesOf(folder), onlyTheFile);
    saveScreenshot(download, QStringLiteral("export-replaced.png"));
    click(findItem(download, "closeButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return !download->isVisible(); }, kWaitMs));
}

// The date box: a day picked in its calendar shows at once, but only "Set" makes it the chosen date.
TEST(ComboCalendar, PickedDayShownChosenOnlyWithSet)
{
    programservices::start();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.13\nimport QtQuick.Window 2.13\n"
                      "Window { width: 400; height: 420; visible: true\n"
                      "  property alias box: box\n"
                      "  ElementComboCalendar { id: box; objectName: \"box\"; x: 10; y: 10; width: 200 } }\n",
                      QUrl(QStringLiteral("qrc:/test_combocalendar.qml")));
    std::unique_ptr<QObject> made(component.create());
    ASSERT_NE(made, nullptr) << qPrintable(component.errorString());
    auto *window = qobject_cast<QQuickWindow *>(made.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *box = made->property("box").value<QQuickItem *>();
    ASSERT_NE(box, nullptr);
    const QDate today = QDate::currentDate();
    EXPECT_EQ(box->property("selectedDate").toDate(), today);
    QObject *popup = box->property("popup").value<QObject *>();

    // Open it, click a day of the calendar and then the next one, close it with Escape.
    click(box);
    ASSERT_TRUE(fakes::waitUntil([&] { return popup->property("opened").toBool(); }, kWaitMs));
    auto *calendar = qobject_cast<QQuickItem *>(popup->findChild<QObject *>(QStringLiteral("calendar")));
    ASSERT_NE(calendar, nullptr);
    click(calendar, Qt::LeftButton, QPointF(calendar->width() / 2, calendar->height() / 2));
    const QDate clicked = calendar->property("selectedDate").toDate();
    click(calendar, Qt::LeftButton, QPointF(calendar->width() / 2 + calendar->width() / 7, calendar->height() / 2));
    const QDate picked = calendar->property("selectedDate").toDate();
    EXPECT_EQ(picked, clicked.addDays(1));
    ASSERT_NO_FATAL_FAILURE(windowdriver::focusForKeys(window, kWaitMs));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(fakes::waitUntil([&] { return !popup->property("opened").toBool(); }, kWaitMs));
    EXPECT_EQ(box->property("displayText").toString(), QLocale().toString(picked, QLocale::ShortFormat));
    EXPECT_EQ(box->property("selectedDate").toDate(), today);

    // "Set" makes it the chosen date and closes the calendar.
    click(box);
    ASSERT_TRUE(fakes::waitUntil([&] { return popup->property("opened").toBool(); }, kWaitMs));
    click(qobject_cast<QQuickItem *>(popup->findChild<QObject *>(QStringLiteral("setButton"))));
    ASSERT_TRUE(fakes::waitUntil([&] { return !popup->property("opened").toBool(); }, kWaitMs));
    EXPECT_EQ(box->property("selectedDate").toDate(), picked);
}

namespace {

// The recordings page at an operator's two sizes: the grid's hour and minute labels readable at
// the first size (digits at least seven pixels high); an export to a name typed without ".mp4"
// writes that name with ".mp4", and a failing export is told over the export window.
TEST_F(RecordingsPages, LabelsReadableAndExportToATypedName)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    TimeTable *grid = openCameraRecordings();
    ASSERT_NE(grid, nullptr);

    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        SCOPED_TRACE(size.width);
        const qreal widthBefore = grid->width();
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        // The page lays its grid out anew.
        ASSERT_TRUE(fakes::waitUntil([&] { return grid->width() != widthBefore; }, kWaitMs));
        windowdriver::settle(m_main);
        const QImage shot = windowdriver::grab(m_main);
        const QRectF cells = grid->mapRectToScene(grid->gridRect());
        // The white digits of the minutes' band, above the cells.
        int top = -1;
        int bottom = -1;
        for (int y = qMax(0, int(cells.top()) - 16); y < int(cells.top()) - 1; ++y)
            for (int x = int(cells.left()); x < int(cells.right()); ++x) {
                const QRgb px = shot.pixel(x, y);
                if (qRed(px) > 160 && qGreen(px) > 160 && qBlue(px) > 160) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        std::cout << size.width << "x" << size.height << ": grid " << grid->width() << " x " << grid->height()
                  << ", cell " << grid->cellSize().width() << ", minute digits " << (bottom - top + 1) << " px"
                  << std::endl;
        EXPECT_GE(bottom - top + 1, 7) << "minute labels " << bottom - top + 1 << " pixels high";
        saveScreenshot(m_main, windowdriver::sizedName(QStringLiteral("recordings-page-labels"), size));
    }
    m_main->resize(1400, 800);
    windowdriver::settle(m_main);

    // A span, then Download, to a name typed without ".mp4".
    QQuickWindow *download = downloadTwoMinutes(grid);
    ASSERT_NE(download, nullptr);
    const QString typed = m_dir.filePath(QStringLiteral("typed_export"));
    ASSERT_NO_FATAL_FAILURE(typeInto(findItem(download, "locationField"), typed));
    click(findItem(download, "startButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return !download->property("isProcessing").toBool(); }, kProgramWaitMs));
    EXPECT_TRUE(download->property("isFinished").toBool()) << qPrintable(download->property("outcome").toString());
    EXPECT_GT(videoWidth(typed + QStringLiteral(".mp4")), 0);
    EXPECT_FALSE(QFile::exists(typed));
    EXPECT_EQ(findItem(download, "locationField")->property("text").toString(), typed + QStringLiteral(".mp4"));
    saveScreenshot(download, QStringLiteral("download-typed-name.png"));
    click(findItem(download, "closeButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return !download->isVisible(); }, kWaitMs));

    // The encoder fails: the message opens over the export window, which stays in front.
    AppSettings::instance()->setFfmpeg(m_dir.filePath(QStringLiteral("no-such-encoder")));
    chooseFromMenu(grid, cellCentre(grid, 606), QStringLiteral("Download"));
    ASSERT_TRUE(fakes::waitUntil([&] { return download->isVisible(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(download));
    ASSERT_NO_FATAL_FAILURE(typeInto(findItem(download, "locationField"), m_dir.filePath(QStringLiteral("failing"))));
    click(findItem(download, "startButton"));
    QObject *told = download->findChild<QObject *>(QStringLiteral("downloadMessage"));
    ASSERT_NE(told, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return told->property("opened").toBool(); }, kWaitMs));
    EXPECT_TRUE(told->property("text").toString().startsWith(QLatin1String("Couldn't start the encoder")))
        << qPrintable(told->property("text").toString());
    EXPECT_FALSE(messagePopup()->property("visible").toBool());
    // It lies inside the export window.
    auto *toldItem = told->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(toldItem, nullptr);
    EXPECT_EQ(toldItem->window(), download);
    const QRectF r = toldItem->mapRectToScene(QRectF(0, 0, toldItem->width(), toldItem->height()));
    EXPECT_TRUE(QRectF(0, 0, download->width(), download->height()).contains(r));
    windowdriver::settle(download);
    saveScreenshot(download, QStringLiteral("download-failure-told-over-the-window.png"));
    click(findVisual(toldItem, QStringLiteral("messageClose")));
    ASSERT_TRUE(fakes::waitUntil([&] { return !told->property("visible").toBool(); }, kWaitMs));
    click(findItem(download, "closeButton"));
    AppSettings::instance()->setFfmpeg(QStringLiteral("ffmpeg"));
}

}  // namespace
