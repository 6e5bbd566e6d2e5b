// The point-of-sale search page as an operator meets it: the program's own main window signed in to
// the fake event server program, whose site has two gateways served in this process (their
// "/search", and the first one's recordings), and the real player behind a wrapper on PATH that
// records its arguments and plays without picture or sound. Driven by keys and clicks;
// screenshots for a reviewer go to the build folder's screenshots/.
#include "program/programpage.h"
#include "program/windowdriver.h"
#include "core/appstate.h"
#include "core/i18n.h"
#include "fakeesprocess.h"
#include "fakegateway.h"
#include "gateway/posresulttablemodel.h"
#include "messagecapture.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "startup.h"
#include "waituntil.h"
#include "wrappedprograms.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using windowdriver::click;
using windowdriver::findItem;
using windowdriver::saveScreenshot;
using windowdriver::typeInto;
using windowdriver::visualItems;

constexpr int kWaitMs = 20000;

QByteArray hit(const QString &text, const QString &stream, const QString &from, const QString &to)
{
    const QJsonObject hit{{"gw_address", "127.0.0.1"}, {"gw_port", 1},       {"gw_dataport", 2},
                          {"strm_serial", stream},     {"strm_name", stream}, {"created_at", from},
                          {"finished_at", to},         {"created_min", 0},    {"completed", true},
                          {"pos_text", text}};
    return QJsonDocument(QJsonArray{hit}).toJson(QJsonDocument::Compact);
}

QStringList textsOf(const QList<QQuickItem *> &items)
{
    QStringList texts;
    for (QQuickItem *item : items)
        texts << item->property("text").toString();
    return texts;
}

// An item that takes left presses and counts them.
class PressCounter : public QQuickItem
{
public:
    PressCounter(QQuickItem *parent, const QString &name, QPointF at)
    {
        setParentItem(parent);
        setObjectName(name);
        setPosition(at);
        setSize(QSizeF(80, 40));
        setAcceptedMouseButtons(Qt::LeftButton);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
};

qint64 localStamp(int h, int m)
{
    return QDateTime(QDate(2021, 10, 15), QTime(h, m)).toSecsSinceEpoch();
}

class SearchPage : public ProgramPage
{
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_gwA.start());
        ASSERT_TRUE(m_gwB.start());
        QString error;
        const QByteArray clip = fakes::FakeGateway::testClip(&error);
        ASSERT_FALSE(clip.isEmpty()) << qPrintable(error);
        const QVector<fakes::RecordedChunk> chunks = {{604}, {605}, {606}, {607}, {608}};
        m_gwA.setRecordings(R"({"2021":{"10":[15]}})", chunks, clip);
        m_gwB.setRecordings(R"({"2021":{"10":[15]}})", chunks, clip);
        // The recordings page waits a moment for its day, under the program's "Loading ..." popup.
        for (fakes::FakeGateway *gateway : {&m_gwA, &m_gwB}) {
            fakes::HttpResponse day = fakes::HttpResponse::json(
                fakes::FakeGateway::dayJson(QDate(2021, 10, 15), chunks));
            day.delayMs = 1000;
            gateway->setResponse("/day", day);
        }
        m_gwA.setHandler("/search", [](const fakes::HttpRequest &request) {
            return fakes::HttpResponse::json(hit("<i>2x COFFEE</i> " + request.queryItem("value"), "CAM1",
                                                 "2021-10-15T10:05:00", "2021-10-15T10:07:00"));
        });
        m_gwB.setResponse("/search", fakes::HttpResponse::json(
                                         hit("TOTAL 7,00", "CAM2", "2021-10-15T23:58:00", "2021-10-16T00:02:00")));

        // The player: its arguments recorded, then it plays without picture or sound.
        ASSERT_NO_FATAL_FAILURE(m_programs.install());

        // The site: two gateways on the fakes' ports, a camera under each.
        const QString site = QStringLiteral(
            "user 2 operator operator-secret\n"
            "location 1 0 site.location Main site\n"
            "gateway 10 1 gateway.nvr GW-A North gateway\n"
            "setting 10 host 127.0.0.1\n"
            "setting 10 port %1\n"
            "stream 11 10 camera.live CAM1 Till camera\n"
            "gateway 40 1 gateway.nvr GW-B South gateway\n"
            "setting 40 host 127.0.0.1\n"
            "setting 40 port %2\n"
            "stream 41 40 camera.live CAM2 Bar camera\n").arg(m_gwA.port()).arg(m_gwB.port());
        QFile siteFile(m_dir.filePath("site.txt"));
        ASSERT_TRUE(siteFile.open(QIODevice::WriteOnly));
        siteFile.write(site.toUtf8());
        siteFile.close();
        m_server = std::make_unique<FakeEsProcess>(siteFile.fileName());
        ASSERT_GT(m_server->port(), 0);

        createSingletons();
        registerQmlModule();
        registerFilterModelKit();
        ASSERT_NO_FATAL_FAILURE(openProgram());
    }

    void TearDown() override
    {
        if (m_capture) {
            const QStringList pageWarnings = m_capture->matching(QStringLiteral("PageSearchPos.qml"));
            EXPECT_TRUE(pageWarnings.isEmpty()) << qPrintable(pageWarnings.join('\n'));
        }
        ProgramPage::TearDown();
    }

    void signIn()
    {
        ASSERT_NO_FATAL_FAILURE(signInAt(m_server->port()));
        ASSERT_TRUE(fakes::waitUntil([] { return RepoObjects::instance()->object(QStringLiteral("41")) != nullptr; },
                                    kWaitMs));
        // The program runs maximised; the test's screen has no window manager to do it.
        m_main->resize(1280, 800);
    }

    QObject *messagePopup() { return windowdriver::messagePopup(m_main); }
    QString messageText()
    {
        if (!messagePopup()->property("visible").toBool())
            return QString();
        auto *content = messagePopup()->property("contentItem").value<QQuickItem *>();
        QQuickItem *label = content ? content->findChild<QQuickItem *>(QStringLiteral("messageText")) : nullptr;
        return label ? label->property("text").toString() : QString();
    }
    void closeMessage() { windowdriver::closeMessage(messagePopup(), kWaitMs); }

    // The cell of the hit table showing this text.
    QQuickItem *cell(const QString &text)
    {
        for (QQuickItem *c : visualItems(findItem(m_main, "hitTable"), "hitCell"))
            if (c->isVisible() && c->property("text").toString() == text)
                return c;
        return nullptr;
    }
    // The same, found again whenever it is asked: the table recycles and destroys its cells as it
    // lays out (a new search, a resize), so a cell found before a wait is not held across it.
    windowdriver::Finder cellShowing(const QString &text)
    {
        return [this, text] { return cell(text); };
    }
    int rows() { return PosResultTableModel::instance()->rowCount(); }

    // Right-clicks the cell showing this text and chooses the menu entry.
    void choose(const QString &cellText, const QString &entry)
    {
        windowdriver::chooseFromMenu(cellShowing(cellText), entry, QPointF(-1, -1), kWaitMs);
    }

    // Opens the date box, picks the day in its calendar and confirms it with "Set".
    void pickDate(const QString &box, const QDate &date)
    {
        click(findItem(m_main, box));
        QQuickItem *calendar = nullptr;
        ASSERT_TRUE(fakes::waitUntil([&] {
            for (QQuickItem *c : visualItems(m_main->contentItem(), "calendar"))
                if (c->isVisible())
                    calendar = c;
            return calendar != nullptr;
        }, kWaitMs));
        calendar->setProperty("selectedDate", QDateTime(date, QTime(0, 0)));
        QQuickItem *set = nullptr;
        for (QQuickItem *b : visualItems(m_main->contentItem(), "setButton"))
            if (b->isVisible())
                set = b;
        click(set);
        ASSERT_TRUE(fakes::waitUntil([&] { return !calendar->isVisible(); }, kWaitMs));
        EXPECT_EQ(findItem(m_main, box)->property("selectedDate").toDateTime().date(), date);
    }

    // The live view shows the recordings page of the camera with this serial, titled with its name,
    // once its day has come from the gateway and "Loading ..." has closed (until then the popup
    // takes every click, as it does the operator's).
    void waitForRecordingsOf(const QString &serial, const QString &name, fakes::FakeGateway &gateway)
    {
        QQuickItem *loader = findItem(m_main, "pageLoader");
        ASSERT_NE(loader, nullptr);
        QQuickItem *page = nullptr;
        ASSERT_TRUE(fakes::waitUntil(
            [&] {
                page = loader->property("item").value<QQuickItem *>();
                auto *obj = page ? page->property("objectInstance").value<Object *>() : nullptr;
                return page && QString::fromLatin1(page->metaObject()->className()).startsWith("PageRecordingsView") &&
                       obj && obj->serial() == serial;
            },
            kWaitMs))
            << qPrintable(serial);
        EXPECT_EQ(windowdriver::findVisual(page, "recordingsTitle")->property("text").toString(), name);
        ASSERT_TRUE(gateway.waitForRequests("/day", 1, kWaitMs)) << qPrintable(serial);
        QObject *loading = m_main->findChild<QObject *>(QStringLiteral("loadingPopup"));
        ASSERT_NE(loading, nullptr);
        ASSERT_TRUE(fakes::waitUntil([&] { return !loading->property("visible").toBool(); }, kWaitMs));
    }

    void search(const QString &text)
    {
        typeInto(findItem(m_main, "searchField"), text);
        click(findItem(m_main, "searchButton"));
    }

    QTemporaryDir m_dir;
    wrappedprograms::WrappedPrograms m_programs;
    fakes::FakeGateway m_gwA;
    fakes::FakeGateway m_gwB;
    std::unique_ptr<FakeEsProcess> m_server;
};

}  // namespace

TEST_F(SearchPage, HitsOfBothGatewaysPreviewDownloadAndRecordings)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    click(findItem(m_main, "tabSearchPos"));
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "searchField")->isVisible(); }, kWaitMs));

    // The day of the hits, 00:00 to 23:59.
    ASSERT_NO_FATAL_FAILURE(pickDate("fromDate", QDate(2021, 10, 15)));
    ASSERT_NO_FATAL_FAILURE(pickDate("toDate", QDate(2021, 10, 15)));

    // Blanks only are refused, and nothing is asked.
    search(QStringLiteral("   "));
    ASSERT_TRUE(fakes::waitUntil([&] { return messageText() == "Please fill all fields to search"; }, kWaitMs))
        << qPrintable(messageText());
    ASSERT_NO_FATAL_FAILURE(closeMessage());
    EXPECT_EQ(m_gwA.requestCount("/search"), 0);
    // A range that ends before it begins is refused too.
    ASSERT_NO_FATAL_FAILURE(pickDate("toDate", QDate(2021, 10, 14)));
    search(QStringLiteral("A"));
    ASSERT_TRUE(fakes::waitUntil([&] { return messageText() == "'From time' must not older than 'to time'"; }, kWaitMs))
        << qPrintable(messageText());
    ASSERT_NO_FATAL_FAILURE(closeMessage());
    EXPECT_EQ(m_gwA.requestCount("/search"), 0);
    ASSERT_NO_FATAL_FAILURE(pickDate("toDate", QDate(2021, 10, 15)));

    // Text with the query's own delimiters is searched for as typed, on both gateways.
    search(QStringLiteral("A B #1 & x"));
    ASSERT_TRUE(m_gwA.waitForRequests("/search", 1, kWaitMs));
    ASSERT_TRUE(m_gwB.waitForRequests("/search", 1, kWaitMs));
    const QByteArray target = QStringLiteral("/search?min_from=%1&min_to=%2&value=A%20B%20%231%20%26%20x")
                                  .arg(localStamp(0, 0))
                                  .arg(localStamp(23, 59))
                                  .toUtf8();
    EXPECT_EQ(m_gwA.requestsFor("/search").value(0).target, target);
    EXPECT_EQ(m_gwB.requestsFor("/search").value(0).target, target);

    // Both hits listed; the text from the gateway is shown as it is, not as markup.
    const QString coffee = QStringLiteral("<i>2x COFFEE</i> A B #1 & x");
    ASSERT_TRUE(fakes::waitUntil([&] { return cell(coffee) && cell("TOTAL 7,00"); }, kWaitMs));
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(cell(coffee)->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_TRUE(cell("CAM1") != nullptr && cell("CAM2") != nullptr);
    // A click marks the hit's row.
    ASSERT_NO_FATAL_FAILURE(click(cellShowing(coffee)));
    QQuickItem *highlight = findItem(m_main, "hitHighlight");
    ASSERT_NE(highlight, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] {
        QQuickItem *marked = cell(coffee);
        return marked && qFuzzyCompare(highlight->y() + 1, marked->y() + 1) && highlight->height() == marked->height();
    }, kWaitMs));
    saveScreenshot(m_main, QStringLiteral("search-page-hits.png"));
    // The column titles follow the language.
    I18n::instance()->changeLocale(QStringLiteral("pt_BR"));
    EXPECT_EQ(textsOf(visualItems(m_main->contentItem(), "hitHeader")),
              QStringList({QString::fromUtf8("Conteúdo"), QString::fromUtf8("Início"), "Fim", QString::fromUtf8("Câmera")}));
    I18n::instance()->changeLocale(QStringLiteral("en_US"));

    // Preview: the player gets the hit's minutes, 10:05 to 10:07, from the first gateway (whose
    // recordings nothing follows), and fetches them.
    ASSERT_NO_FATAL_FAILURE(choose(coffee, "hitPreview"));
    ASSERT_TRUE(m_gwA.waitForRequests("/chunks", 1, kWaitMs)) << qPrintable(m_programs.filePath("mpv.log"));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_gwA.port());
    const QString span = QStringLiteral("stream=CAM1&min_from=%1&min_to=%2").arg(localStamp(10, 5)).arg(localStamp(10, 7));
    EXPECT_EQ(m_programs.arguments("mpv"),
              (QStringList{"--title=Dravik Previewer", "--vf=pad=iw+0:ih:0:0", "--sub-file=" + base + "/sub?" + span,
                           base + "/chunks?" + span}));
    EXPECT_TRUE(messageText().isEmpty()) << qPrintable(messageText());

    // Download: the export window, a minute wider on either side.
    ASSERT_NO_FATAL_FAILURE(choose(coffee, "hitDownload"));
    auto *download = m_main->findChild<QQuickWindow *>(QStringLiteral("winDowload"));
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(download));
    EXPECT_EQ(findItem(download, "titleField")->property("text").toString(), "Till camera");
    EXPECT_EQ(findItem(download, "durationField")->property("text").toString(), "10:04 to 10:09 (5 minutes)");
    QVariant name;
    QMetaObject::invokeMethod(download, "suggestedName", Q_RETURN_ARG(QVariant, name));
    EXPECT_EQ(name.toString() + ".mp4", "CAM1_20211015_1004.mp4");
    saveScreenshot(download, QStringLiteral("search-page-download.png"));
    download->close();

    // A hit across midnight keeps its end after its start: 23:57 on its day to 00:03 the next.
    ASSERT_NO_FATAL_FAILURE(choose("TOTAL 7,00", "hitDownload"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(download));
    EXPECT_EQ(findItem(download, "durationField")->property("text").toString(), "23:57 to 00:04 (7 minutes)");
    download->close();

    // To recordings: the live view shows the camera's recordings.
    ASSERT_NO_FATAL_FAILURE(choose(coffee, "hitToRecordings"));
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "rightTabBar")->property("currentIndex").toInt() == 0; },
                                kWaitMs));
    QQmlExpression view(qmlContext(m_main), m_main, QStringLiteral("Config.app.currentView"));
    QQmlExpression object(qmlContext(m_main), m_main, QStringLiteral("Config.app.currentObject.serial"));
    EXPECT_EQ(view.evaluate().toInt(), 2);  // the recordings view
    EXPECT_EQ(object.evaluate().toString(), "CAM1");
    ASSERT_NO_FATAL_FAILURE(waitForRecordingsOf("CAM1", "Till camera", m_gwA));
    saveScreenshot(m_main, QStringLiteral("search-page-to-recordings.png"));

    // Another search: the new hits, and no row marked until one is clicked.
    click(findItem(m_main, "tabSearchPos"));
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "searchField")->isVisible(); }, kWaitMs));
    search(QStringLiteral("TEA"));
    // Both gateways' new hits, once the table has laid them out: until its next frame it may still
    // show the last search's cells, which it destroys then.
    ASSERT_TRUE(fakes::waitUntil([&] {
        return rows() == 2 && cell("<i>2x COFFEE</i> TEA") != nullptr && cell("TOTAL 7,00") != nullptr
               && cell(coffee) == nullptr;
    }, kWaitMs)) << rows();
    EXPECT_EQ(cell(coffee), nullptr);
    EXPECT_EQ(highlight->height(), 0);

    // To recordings of the other gateway's camera while the first camera's page is shown: the page
    // is made for that camera, whose recordings are asked for.
    m_gwB.clearRequests();
    ASSERT_NO_FATAL_FAILURE(choose("TOTAL 7,00", "hitToRecordings"));
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "rightTabBar")->property("currentIndex").toInt() == 0; },
                                 kWaitMs));
    ASSERT_NO_FATAL_FAILURE(waitForRecordingsOf("CAM2", "Bar camera", m_gwB));
    EXPECT_EQ(m_gwB.requestsFor("/recordings").value(0).queryItem("stream"), "CAM2");
    EXPECT_EQ(m_gwB.requestsFor("/day").value(0).queryItem("stream"), "CAM2");
    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        saveScreenshot(m_main, windowdriver::sizedName(QStringLiteral("search-page-to-recordings-other"), size));
    }
}

// "To recordings", and the operator goes back to the search before the page has asked for its day:
// the page asks for it while hidden, and no "Loading ..." is left over the program.
TEST_F(SearchPage, LeavingTheRecordingsPageBeforeItsDayLeavesNoLoadingBehind)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    fakes::HttpResponse index = fakes::HttpResponse::json(R"({"2021":{"10":[15]}})");
    index.delayMs = 4000;  // the operator is back on the search well before it comes
    m_gwA.setResponse("/recordings", index);
    click(findItem(m_main, "tabSearchPos"));
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "searchField")->isVisible(); }, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(pickDate("fromDate", QDate(2021, 10, 15)));
    ASSERT_NO_FATAL_FAILURE(pickDate("toDate", QDate(2021, 10, 15)));
    search(QStringLiteral("COFFEE"));
    const QString coffee = QStringLiteral("<i>2x COFFEE</i> COFFEE");
    ASSERT_TRUE(fakes::waitUntil([&] { return cell(coffee) != nullptr; }, kWaitMs));

    ASSERT_NO_FATAL_FAILURE(choose(coffee, "hitToRecordings"));
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "rightTabBar")->property("currentIndex").toInt() == 0; },
                                 kWaitMs));
    click(findItem(m_main, "tabSearchPos"));
    ASSERT_TRUE(fakes::waitUntil([&] { return findItem(m_main, "searchField")->isVisible(); }, kWaitMs));
    // The index, then the day, come while the search is shown.
    ASSERT_TRUE(m_gwA.waitForRequests("/day", 1, kWaitMs));
    const int settled = m_gwA.settledCount();
    ASSERT_TRUE(fakes::waitUntil([&] { return m_gwA.settledCount() > settled; }, kWaitMs));
    QObject *loading = m_main->findChild<QObject *>(QStringLiteral("loadingPopup"));
    ASSERT_NE(loading, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(loading->property("visible").toBool());
    // The search page still takes the operator's keys and clicks.
    search(QStringLiteral("TEA"));
    ASSERT_TRUE(fakes::waitUntil([&] { return cell("<i>2x COFFEE</i> TEA") != nullptr; }, kWaitMs));
    saveScreenshot(m_main, QStringLiteral("search-page-after-leaving-recordings.png"));
}

// The window driver's click meets what the hit table does to a cell it was handed: the cell goes
// while the click waits for the window's next frame. The click fails the test, naming the item,
// instead of reading freed memory; given a way to find the item again, it clicks the one shown now.
class WindowDriverClick : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.resize(300, 200);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        m_first = new PressCounter(m_window.contentItem(), QStringLiteral("target"), QPointF(10, 10));
        windowdriver::settle(&m_window);
        // Replaced during the click's wait for the next frame, as a view replaces a delegate when it
        // lays out (the new one made first, so that it cannot take the old one's memory).
        QObject::connect(m_first, &QObject::destroyed, [this] { m_gone = true; });
        QTimer::singleShot(0, &m_window, [this] {
            m_second = new PressCounter(m_window.contentItem(), QStringLiteral("target"), QPointF(150, 100));
            delete m_first;
        });
    }

    QQuickWindow m_window;
    PressCounter *m_first = nullptr;
    PressCounter *m_second = nullptr;
    bool m_gone = false;
};

TEST_F(WindowDriverClick, AnItemGoneWhileTheWindowLaysOutFailsTheClickCleanly)
{
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        windowdriver::click(m_first);
    }
    ASSERT_TRUE(m_gone) << "the item was not taken away during the click's wait";
    ASSERT_EQ(failures.size(), 1);
    const ::testing::TestPartResult &failure = failures.GetTestPartResult(0);
    EXPECT_TRUE(failure.fatally_failed());
    EXPECT_NE(std::string(failure.message()).find("\"target\" went away"), std::string::npos) << failure.message();
    ASSERT_NE(m_second, nullptr);
    EXPECT_EQ(m_second->presses, 0);
}

TEST_F(WindowDriverClick, AnItemFoundAgainAfterTheWindowLaidOutIsTheOneClicked)
{
    const windowdriver::Finder target = [this] { return windowdriver::findVisual(m_window.contentItem(), "target"); };
    ASSERT_NO_FATAL_FAILURE(windowdriver::click(target));
    ASSERT_TRUE(m_gone) << "the item was not taken away during the click's wait";
    ASSERT_NE(m_second, nullptr);
    EXPECT_EQ(m_second->presses, 1);
}
