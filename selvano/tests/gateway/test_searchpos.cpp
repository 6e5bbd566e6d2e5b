// The point-of-sale search over two fake gateways: the request each gets, the refusal of blank
// text, the encoding of the text, and the hits of an abandoned search dropped.
#include "allservices.h"
#include "fakegateway.h"
#include "messagecapture.h"
#include "treeobjects.h"

#include "gateway/posresulttablemodel.h"
#include "gateway/searchpos.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 10000;

// Upper bound, in milliseconds, for every wait on the fake gateways and the table; a test fails
// only if a condition is still unmet after ten seconds.
QJsonObject hit(const QString &text, const QString &stream)
{
    // One hit in the shape the search answer is parsed from: fixed gateway address, times from
    // 10:05 to 10:07 on one day, created_min 605 (10 × 60 + 5) to match, and completed true; only
    // the text and stream serial vary.
    return QJsonObject{{"gw_address", "127.0.0.1"}, {"gw_port", 1},          {"gw_dataport", 2},
                       {"strm_serial", stream},     {"strm_name", "Cam 1"},  {"created_at", "2021-10-15T10:05:00"},
                       {"finished_at", "2021-10-15T10:07:00"},               {"created_min", 605},
                       {"completed", true},          {"pos_text", text}};
}

QByteArray hits(const QString &text, const QString &stream = QStringLiteral("CAM1"))
{
    // A compact JSON array holding exactly one hit; the default serial CAM1 is the one the
    // start-column check expects.
    return QJsonDocument(QJsonArray{hit(text, stream)}).toJson(QJsonDocument::Compact);
}

QStringList texts()
{
    // Reads the text column of every row of the shared table and sorts it, because the two
    // gateways answer in no fixed order.
    PosResultTableModel *table = PosResultTableModel::instance();
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row)
        out << table->index(row, PosResultTableModel::Col_Text).data().toString();
    out.sort();
    return out;
}

// The gateways and SearchPos are members, so each test gets fresh ones; the repository and the
// result table are singletons, so SetUp clears them.
class SearchPosTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { allservices::makeOnce(); }

    void SetUp() override
    {
        ASSERT_TRUE(gw1.start());
        ASSERT_TRUE(gw2.start());
        // Cleared first, so the only gateways in the tree are the two fakes, with ids "1" and "2";
        // the log line checked later names "gateway 1".
        RepoObjects::instance()->clear();
        RepoObjects::instance()->addObjects({gateway("1", gw1), gateway("2", gw2)});
        // Rows left by an earlier test would otherwise count towards the row totals waited for
        // below.
        PosResultTableModel::instance()->clear();
    }

    static std::shared_ptr<Object> gateway(const QString &id, const fakes::FakeGateway &gw)
    {
        // A gateway object with no parent, named "GW-<id>", whose host and port properties point
        // at the fake's listening address.
        return treeobjects::makeObject(id, QString(), Object::TypeGateway, "GW-" + id,
                                       {{"host", gw.host()}, {"port", QString::number(gw.port())}});
    }

    fakes::FakeGateway gw1;
    fakes::FakeGateway gw2;
    SearchPos search;
};

TEST_F(SearchPosTest, EveryGatewayIsAskedAndItsHitsListed)
{
    gw1.setResponse("/search", fakes::HttpResponse::json(hits("A B one")));
    gw2.setResponse("/search", fakes::HttpResponse::json(hits("A B two")));
    // Seconds since the epoch for the local start and end of the day, narrowed to int as search
    // takes them.
    const int from = int(QDateTime(QDate(2021, 10, 15), QTime(0, 0)).toSecsSinceEpoch());
    const int to = int(QDateTime(QDate(2021, 10, 15), QTime(23, 59)).toSecsSinceEpoch());
    // The text has blanks at both ends; the expected target shows it trimmed to "A B", with its
    // inner space sent as %20.
    search.search("  A B ", QString(), from, to);
    ASSERT_TRUE(fakes::waitUntil([] { return PosResultTableModel::instance()->rowCount() == 2; }, kWaitMs));
    EXPECT_EQ(texts(), QStringList({"A B one", "A B two"}));
    // The query items come in this order: min_from, min_to, then value. Both gateways get the same
    // target.
    const QByteArray expected = QStringLiteral("/search?min_from=%1&min_to=%2&value=A%20B").arg(from).arg(to).toUtf8();
    EXPECT_EQ(gw1.requestsFor("/search").value(0).target, expected);
    EXPECT_EQ(gw2.requestsFor("/search").value(0).target, expected);

    PosResultTableModel *table = PosResultTableModel::instance();
    const QModelIndex start = table->index(0, PosResultTableModel::Col_Start);
    // ChkStartRole holds created_at read as a date and time: "2021-10-15T10:05:00" gives 10:05 on
    // that day.
    EXPECT_EQ(start.data(PosResultTableModel::ChkStartRole).toDateTime(), QDateTime(QDate(2021, 10, 15), QTime(10, 5)));
    EXPECT_EQ(start.data(PosResultTableModel::StrmSerialRole).toString(), "CAM1");
}

// A hit's text is shown without the direction controls and separators a gateway may put in it:
// "enil dnoces" reversed on screen could pass for another amount.
TEST_F(SearchPosTest, DirectionControlsOfAHitNeverReachTheTable)
{
    // The text carries a right-to-left override and its pop, an isolate pair and a line separator;
    // the expected row keeps the visible characters and turns the line separator into a space.
    gw1.setResponse("/search", fakes::HttpResponse::json(
                                   hits(QString::fromUtf8("TOTAL \u202E01.99\u202C \u2066x\u2069\u2028end"))));
    // An empty array from the second gateway, so exactly one row is expected.
    gw2.setResponse("/search", fakes::HttpResponse::json("[]"));
    search.search("TOTAL", QString(), 0, 86400);
    ASSERT_TRUE(fakes::waitUntil([] { return PosResultTableModel::instance()->rowCount() == 1; }, kWaitMs));
    EXPECT_EQ(texts(), QStringList({"TOTAL 01.99 x end"}));
}

// Text with the query's own delimiters is searched for as it stands.
TEST_F(SearchPosTest, TheTextIsEncoded)
{
    // Each text holds a character that would change the query if sent raw: '#', an '&' with a
    // second min_from, '%' and '+', '=' and ';'.
    const QString cases[] = {"#1", "a&min_from=0", "50% + tax", "x=y;z"};
    for (const QString &text : cases) {
        SCOPED_TRACE(text.toStdString());
        // Cleared per case, so value(0) is the request of this case.
        gw1.clearRequests();
        gw2.clearRequests();
        search.search(text, QString(), 10, 20);
        // Both, so that no request of this case is still on its way when the next begins.
        ASSERT_TRUE(gw1.waitForRequests("/search", 1, kWaitMs));
        ASSERT_TRUE(gw2.waitForRequests("/search", 1, kWaitMs));
        for (const fakes::FakeGateway *gw : {&gw1, &gw2}) {
            const fakes::HttpRequest request = gw->requestsFor("/search").value(0);
            // The decoded value equals the text as given, and min_from is still the search's own.
            EXPECT_EQ(request.queryItem("value"), text);
            EXPECT_EQ(request.queryItem("min_from"), "10");
            // Three items only: the '&' in a text added no item of its own.
            EXPECT_EQ(request.query.queryItems().size(), 3);
        }
    }
}

TEST_F(SearchPosTest, BlankTextIsRefused)
{
    QSignalSpy errors(&search, &SearchPos::searchError);
    // The refusal is checked straight after the call with no wait, so searchError is emitted
    // before search returns.
    search.search(" \t ", QString(), 10, 20);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "Please fill all fields to search");
    // A search after it is the only one the gateways hear of.
    search.search("z", QString(), 10, 20);
    ASSERT_TRUE(gw1.waitForRequests("/search", 1, kWaitMs));
    ASSERT_TRUE(gw2.waitForRequests("/search", 1, kWaitMs));
    // Every request either gateway received carries "z", so the blank text sent nothing.
    for (const fakes::FakeGateway *gw : {&gw1, &gw2})
        for (const fakes::HttpRequest &request : gw->requestsFor("/search"))
            EXPECT_EQ(request.queryItem("value"), "z");
}

TEST_F(SearchPosTest, LateHitsOfAnEarlierSearchAreDropped)
{
    // Only the "old" answer of the first gateway is held back 300 ms, so the second search starts
    // while it is still pending.
    gw1.setHandler("/search", [](const fakes::HttpRequest &request) {
        const QString value = request.queryItem("value");
        fakes::HttpResponse response = fakes::HttpResponse::json(hits(value));
        if (value == "old")
            response.delayMs = 300;
        return response;
    });
    gw2.setHandler("/search", [](const fakes::HttpRequest &request) {
        return fakes::HttpResponse::json(hits(request.queryItem("value")));
    });
    search.search("old", QString(), 10, 20);
    // Waiting for this request ensures the old search really is in flight when the new one begins.
    ASSERT_TRUE(gw1.waitForRequests("/search", 1, kWaitMs));
    search.search("new", QString(), 10, 20);
    // Two rows: the "new" hit of each gateway.
    ASSERT_TRUE(fakes::waitUntil([] { return PosResultTableModel::instance()->rowCount() >= 2; }, kWaitMs));
    // The old answer is settled once it has been sent to (or found closed) the abandoned connection.
    ASSERT_TRUE(fakes::waitUntil([&] { return gw1.settledCount() >= 2; }, kWaitMs));
    // Had it been taken, it would be listed well within this bound.
    EXPECT_FALSE(fakes::waitUntil([] { return PosResultTableModel::instance()->rowCount() > 2; }, 1000));
    // Only "new" rows are listed; no "old" row from either gateway stays in the table.
    EXPECT_EQ(texts(), QStringList({"new", "new"}));
}

// Malformed answers add nothing, or rows with what could be read.
TEST_F(SearchPosTest, MalformedAnswers)
{
    struct Case {
        const char *body;
        QStringList rows;  // "text|serial|completed"
    };
    // Each case gives a raw body and the rows it should yield, written as text|serial|start
    // validity.
    const Case cases[] = {
        {"", {}},
        {"not json", {}},
        {"[]", {}},
        {"{\"pos_text\": \"x\"}", {}},
        {"[{\"pos_text\": \"no completed\", \"strm_serial\": \"S\"}]", {"no completed|S|invalid"}},
        // Entries that are no hit are skipped.
        {"[null, 3, {}, [], {\"pos_text\": \"kept\"}]", {"kept||invalid"}},
        // A hit with neither text nor times is a blank row: skipped; either alone is kept.
        {"[{\"strm_serial\": \"S\", \"completed\": true}, {\"strm_serial\": \"S\", \"pos_text\": \"\", "
         "\"created_at\": \"no time\", \"finished_at\": \"\"}]",
         {}},
        {"[{\"strm_serial\": \"S\", \"created_at\": \"2021-10-15T10:05:00\"}, "
         "{\"strm_serial\": \"S\", \"finished_at\": \"2021-10-15T10:07:00\"}, {\"pos_text\": \"t\"}]",
         {"|S|valid", "|S|invalid", "t||invalid"}},
    };
    PosResultTableModel *table = PosResultTableModel::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // parseResult adds to the shared table, so it is cleared before each case.
        table->clear();
        // Called directly with a body and the gateway id "1"; no gateway or network is involved.
        SearchPos::parseResult(c.body, "1");
        QStringList rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            const QModelIndex i = table->index(row, PosResultTableModel::Col_Text);
            rows << i.data().toString() + "|" + i.data(PosResultTableModel::StrmSerialRole).toString() + "|" +
                        (i.data(PosResultTableModel::ChkStartRole).toDateTime().isValid() ? "valid" : "invalid");
        }
        EXPECT_EQ(rows, c.rows);
    }
}

// An answer of hundreds of thousands of entries that are no hit (empty objects, hits holding only
// a serial): no row, and the log is told of a few and the count.
TEST_F(SearchPosTest, AHostileAnswerAddsABoundedNumberOfLogLines)
{
    struct Case {
        const char *entry;
        int count;
    };
    // 300000 empty objects and 100000 hits holding only a serial; neither kind makes a row.
    const Case cases[] = {{"{}", 300000}, {"{\"strm_serial\":\"CAM1\"}", 100000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        QByteArray body = "[";
        for (int i = 0; i < c.count; ++i)
            body += (i == 0 ? "" : ",") + QByteArray(c.entry);
        body += "]";
        gw1.setResponse("/search", fakes::HttpResponse::json(body));
        // The second gateway gives one sound hit, so exactly one row is expected whatever the
        // first sends.
        gw2.setResponse("/search", fakes::HttpResponse::json(hits("sound")));
        // Created before the search, so every message logged while the answer is parsed is
        // captured.
        MessageCapture log;
        search.search("x", QString(), 10, 20);
        ASSERT_TRUE(fakes::waitUntil([&] { return !log.matching("invalid entries skipped").isEmpty(); }, kWaitMs));
        ASSERT_TRUE(fakes::waitUntil([] { return PosResultTableModel::instance()->rowCount() == 1; }, kWaitMs));
        EXPECT_EQ(texts(), QStringList{"sound"});
        // A single summary line reports the full count of skipped entries and zero incomplete
        // ones.
        EXPECT_EQ(
            log.matching("invalid entries skipped"),
            QStringList{
                QStringLiteral("Search answer of gateway 1: %1 invalid entries skipped, 0 incomplete").arg(c.count)});
        // The number of log lines stays at ten or fewer whatever the count; on failure the first
        // twenty are printed.
        EXPECT_LE(log.messages().size(), 10) << log.messages().mid(0, 20).join('\n').toStdString();
    }
}

// A gateway answers for its own streams: the hits it gives for another gateway's stream are
// skipped (and told); those of streams the tree does not know are listed.
TEST_F(SearchPosTest, AGatewaysAnswerListsOnlyItsOwnStreams)
{
    RepoObjects::instance()->addObjects({
        // Stream 11 belongs to gateway 1 with serial CAM1, and stream 21 to gateway 2 with serial
        // CAM2; CAM9 belongs to no stream.
        treeobjects::makeObject("11", "1", Object::TypeStream, "S-11", {{"url", "ref://CAM1"}}),
        treeobjects::makeObject("21", "2", Object::TypeStream, "S-21", {{"url", "ref://CAM2"}}),
    });
    gw1.setResponse("/search", fakes::HttpResponse::json(QJsonDocument(QJsonArray{
        hit("own", "CAM1"), hit("forged", "CAM2"), hit("unknown", "CAM9")}).toJson(QJsonDocument::Compact)));
    gw2.setResponse("/search", fakes::HttpResponse::json(hits("two", "CAM2")));
    MessageCapture log;
    search.search("x", QString(), 10, 20);
    // Three rows: "own" and "unknown" from the first gateway, "two" from the second.
    ASSERT_TRUE(fakes::waitUntil([] { return PosResultTableModel::instance()->rowCount() == 3; }, kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return !log.matching("invalid entries skipped").isEmpty(); }, kWaitMs));
    // A further 300 ms without a fourth row shows the "forged" hit is not merely late.
    EXPECT_FALSE(fakes::waitUntil([] { return PosResultTableModel::instance()->rowCount() > 3; }, 300));
    EXPECT_EQ(texts(), QStringList({"own", "two", "unknown"}));
    EXPECT_EQ(log.matching("CAM2 is not a stream of this gateway").size(), 1);
}

}  // namespace

// The day and minutes a hit hands to the preview and to the export, also at the day's edges.
TEST(PosHitSpanTest, MinutesOfAHit)
{
    // A local date and time on a whole minute; none is an invalid QDateTime.
    const auto at = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); };
    const QDateTime none;
    struct Case {
        const char *name;
        QDateTime start;
        QDateTime end;
        const char *day;  // "year-month-date" as handed on; "" when no span
        int previewFrom, previewTo, downloadFrom, downloadTo;
    };
    // The preview minutes are the start's and end's minutes of the start day: 10:05 gives 605, an
    // end at 00:02 the next day gives 1440 + 2 = 1442. The download widens the span by one minute
    // each side, so a start at 00:00 gives -1. A missing end, or one before the start, is taken as
    // the start. A span of days ends at 2879, the last minute of the following day, for both
    // preview and download. Without a start the span is invalid, with every minute -1.
    const Case cases[] = {
        {"within a day", at(2021, 10, 15, 10, 5), at(2021, 10, 15, 10, 7), "2021-10-15", 605, 607, 604, 608},
        {"seconds do not count", QDateTime(QDate(2021, 10, 15), QTime(10, 5, 59)),
         QDateTime(QDate(2021, 10, 15), QTime(10, 7, 1)), "2021-10-15", 605, 607, 604, 608},
        {"one minute", at(2021, 10, 15, 10, 5), at(2021, 10, 15, 10, 5), "2021-10-15", 605, 605, 604, 606},
        {"at midnight", at(2021, 10, 15, 0, 0), at(2021, 10, 15, 0, 3), "2021-10-15", 0, 3, -1, 4},
        {"to the last minute", at(2021, 10, 15, 23, 50), at(2021, 10, 15, 23, 59), "2021-10-15", 1430, 1439, 1429, 1440},
        {"across midnight", at(2021, 10, 15, 23, 58), at(2021, 10, 16, 0, 2), "2021-10-15", 1438, 1442, 1437, 1443},
        {"across a month's end", at(2021, 10, 31, 23, 59), at(2021, 11, 1, 0, 0), "2021-10-31", 1439, 1440, 1438, 1441},
        {"days long", at(2021, 10, 15, 12, 0), at(2021, 10, 18, 12, 0), "2021-10-15", 720, 2879, 719, 2879},
        {"no end", at(2021, 10, 15, 10, 5), none, "2021-10-15", 605, 605, 604, 606},
        {"end before start", at(2021, 10, 15, 10, 5), at(2021, 10, 15, 9, 0), "2021-10-15", 605, 605, 604, 606},
        {"month and date of one digit", at(2021, 3, 5, 10, 5), at(2021, 3, 5, 10, 6), "2021-03-05", 605, 606, 604, 607},
        {"no start", none, at(2021, 10, 15, 10, 7), "", -1, -1, -1, -1},
    };
    SearchPos search;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both take the same start and end and return a map with valid, year, month, date,
        // minStart and minEnd.
        const QVariantMap preview = search.previewSpan(c.start, c.end);
        const QVariantMap download = search.downloadSpan(c.start, c.end);
        for (const QVariantMap &span : {preview, download}) {
            // Valid unless the case has no day, which is only the "no start" case.
            EXPECT_EQ(span.value("valid").toBool(), *c.day != '\0');
            // The three parts are joined with '-'; "2021-03-05" shows that month and date are
            // handed on as two digits.
            const QString day = span.value("valid").toBool()
                                    ? QStringList({span.value("year").toString(), span.value("month").toString(),
                                                   span.value("date").toString()})
                                          .join('-')
                                    : QString();
            EXPECT_EQ(day, QString::fromLatin1(c.day));
            // The span never runs backwards.
            EXPECT_LE(span.value("minStart").toInt(), span.value("minEnd").toInt());
        }
        // Preview and download are checked apart, because their minutes differ by the one-minute
        // widening.
        EXPECT_EQ(preview.value("minStart").toInt(), c.previewFrom);
        EXPECT_EQ(preview.value("minEnd").toInt(), c.previewTo);
        EXPECT_EQ(download.value("minStart").toInt(), c.downloadFrom);
        EXPECT_EQ(download.value("minEnd").toInt(), c.downloadTo);
    }
}
