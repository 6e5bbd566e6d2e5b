// The recordings index: RecordingsManager against the fake gateway's "/recordings" and "/day" on
// 127.0.0.1. Runs under the C locale with the local zone fixed at UTC-3 (see the fixture), so that
// numeric order and the conversion of zoned start times are checked where they would go wrong.
#include "recordingsfixture.h"

#include "messagecapture.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// Statistics

TEST_F(Recordings, StatisticsListedInNumericOrderWithBadEntriesSkipped)
{
    struct Case {
        const char *what;
        QByteArray body;
        QStringList years, months2021, days2021_10;
    };
    const QList<Case> cases{
        {"keys and days out of order",
         R"({"2022":{"1":[2]},"2021":{"10":[15,3,4],"9":[1]}})",
         {"2021", "2022"}, {"9", "10"}, {"3", "4", "15"}},
        {"months of one and two digits",
         R"({"2021":{"11":[1],"2":[1],"10":[30,2,21,1]}})",
         {"2021"}, {"2", "10", "11"}, {"1", "2", "21", "30"}},
        // Years, months and days that are no whole numbers never reach the lists.
        {"peer faults",
         R"({"2021":{"10":[15,"3",4.5,-1,0,32,null,{},3],"x":[1],"9":"no"},"abc":{"1":[1]},"2020":[1],"1e3":{}})",
         {"2021"}, {"10"}, {"3", "15"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        manager->stopFetchingRecordingsForStream("11");
        followWithStats(c.body);
        EXPECT_EQ(manager->years("11"), c.years);
        EXPECT_EQ(manager->monthsByYear("11", "2021"), c.months2021);
        EXPECT_EQ(manager->datesByYearMonth("11", "2021", "10"), c.days2021_10);
    }
    EXPECT_EQ(manager->monthsByYear("11", "1999"), QStringList());
    EXPECT_EQ(manager->datesByYearMonth("11", "1999", "10"), QStringList());

    const auto requests = gateway.requestsFor("/recordings");
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().target, QByteArray("/recordings?stream=S1"));
}

TEST_F(Recordings, StatisticsThatAreNoObjectLeaveTheListsAndReportAnError)
{
    followWithStats(R"({"2022":{"1":[2]},"2021":{"10":[15,3,4],"9":[1]}})");
    for (const QByteArray &body : {QByteArray("[2021]"), QByteArray("not json"), QByteArray(""), QByteArray("7")}) {
        SCOPED_TRACE(body.toStdString());
        gateway.setResponse("/recordings", HttpResponse::json(body));
        QSignalSpy errors(manager, &RecordingsManager::statsFetchingError);
        QSignalSpy received(manager, &RecordingsManager::statsReceived);
        manager->fetchStats("11");
        ASSERT_TRUE(waitUntil([&] { return errors.count() == 1; }, kWaitMs));
        EXPECT_EQ(errors.at(0).at(0).toString(), "11");
        EXPECT_EQ(errors.at(0).at(1).toString(), "299");
        EXPECT_EQ(received.count(), 0);
        EXPECT_EQ(manager->years("11"), QStringList({"2021", "2022"}));
        EXPECT_EQ(manager->datesByYearMonth("11", "2021", "10"), QStringList({"3", "4", "15"}));
    }
}

// ---------------------------------------------------------------------------------------------
// The chosen day

TEST_F(Recordings, DayRequestTextAndEveryValueEncoded)
{
    gateway.setResponse("/recordings", HttpResponse::json("{}"));
    gateway.setResponse("/day", HttpResponse::json("[]"));
    manager->startFetchingRecordingsForStream("11");
    manager->startFetchingRecordingsForStream("12");
    manager->setRecordingsDate("11", "2021", "10", "15");
    manager->fetchRecordings("11");
    // A month from a gateway reply is a text like any other: it cannot add query items.
    manager->setRecordingsDate("12", "2021", "10&day=1", "15");
    manager->fetchRecordings("12");
    ASSERT_TRUE(gateway.waitForRequests("/day", 2, kWaitMs));
    ASSERT_TRUE(gateway.waitForRequests("/recordings", 2, kWaitMs));

    QHash<QString, fakes::HttpRequest> byStream;
    for (const auto &r : gateway.requestsFor("/day"))
        byStream.insert(r.queryItem("stream"), r);
    ASSERT_TRUE(byStream.contains("S1"));
    EXPECT_EQ(byStream["S1"].target, QByteArray("/day?stream=S1&year=2021&month=10&day=15"));

    ASSERT_TRUE(byStream.contains(kOddSerial)) << byStream.keys().join(" | ").toStdString();
    const fakes::HttpRequest odd = byStream[kOddSerial];
    EXPECT_EQ(odd.query.queryItems().size(), 4) << odd.target.toStdString();
    EXPECT_EQ(odd.queryItem("month"), "10&day=1");
    EXPECT_EQ(odd.queryItem("day"), "15");
    bool statsOfOdd = false;
    for (const auto &r : gateway.requestsFor("/recordings"))
        statsOfOdd = statsOfOdd || (r.queryItem("stream") == kOddSerial && r.query.queryItems().size() == 1);
    EXPECT_TRUE(statsOfOdd);
}

TEST_F(Recordings, ChunksKeyedByLocalStartMinute)
{
    // The test's zone is UTC-3 all year.
    ASSERT_EQ(QDateTime(QDate(2021, 10, 15), QTime(12, 0), Qt::UTC).toLocalTime().time(), QTime(9, 0))
        << "the fixture sets TZ=<-03>3";
    followWithStats(R"({"2021":{"10":[15]}})");
    const QList<QByteArray> chunks{
        chunkJson(1, "2021-10-15T00:00:00"),
        chunkJson(7, "2021-10-15T10:05:10", false, true),
        chunkJson(8, "2021-10-15T10:05:40.250", true, true),  // same minute, later: replaces 7
        chunkJson(9, "2021-10-15T13:06:00Z", true, false),    // 10:06 local
        chunkJson(10, "2021-10-15T10:07:00-03:00"),
        chunkJson(11, "2021-10-15T15:08:59+02:00"),           // 13:08 UTC, 10:08 local
        chunkJson(12, "2021-10-16T02:00:00Z"),                // 23:00 local on the 15th
        chunkJson(13, "2021-10-15T23:59:59"),
        // Skipped: no start time, or not on the chosen local day.
        chunkJson(20, "yesterday"),
        chunkJson(21, "2021-10-15T25:00:00"),
        chunkJson(22, "2021-10-15T01:00:00Z"),                // 22:00 local on the 14th
        chunkJson(23, "2021-10-16T00:30:00"),
        chunkJson(24, ""),
        R"({"id":25,"created_at":12345,"completed":true,"has_pos":true,"timestamp_min":0,"filesize":0})",
        R"({"id":26})",
        "5",
        "[]",
        "null",
    };
    fetchDay("[" + QByteArrayList(chunks).join(',') + "]");

    EXPECT_EQ(minutes(), QList<int>({0, 605, 606, 607, 608, 1380, 1439}));
    const auto &map = manager->chunksByMinute("11");
    ASSERT_TRUE(map.contains(605));
    EXPECT_EQ(map[605]->id, 8);
    EXPECT_TRUE(map[605]->completed);
    EXPECT_TRUE(map[605]->hasPos);
    EXPECT_EQ(map[605]->createdAt, "2021-10-15T10:05:40.250");
    EXPECT_EQ(map[605]->filesize, 1048576);
    EXPECT_EQ(map[606]->id, 9);
    EXPECT_FALSE(map[606]->hasPos);
    EXPECT_EQ(map[1380]->id, 12);
    EXPECT_EQ(map[1380]->createdAtDate, QDateTime(QDate(2021, 10, 15), QTime(23, 0), Qt::LocalTime));
}

TEST_F(Recordings, AnAnswerLikeTheStoredOneIsNotReadAgain)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    const QByteArray recorded = "[" + chunkJson(1, "2021-10-15T10:00:00") + "]";
    const QByteArray recording = "[" + chunkJson(1, "2021-10-15T10:00:00", false) + "]";

    fetchDay(recorded);
    const ChunkInfo *stored = manager->chunksByMinute("11").value(600).get();
    ASSERT_NE(stored, nullptr);
    // The same answer: announced again, the chunks kept as they are.
    fetchDay(recorded);
    EXPECT_EQ(manager->chunksByMinute("11").value(600).get(), stored);
    // Another answer is read; and the first one again is read again, since it is no longer stored.
    fetchDay(recording);
    ASSERT_NE(manager->chunksByMinute("11").value(600), nullptr);
    EXPECT_FALSE(manager->chunksByMinute("11").value(600)->completed);
    fetchDay(recorded);
    ASSERT_NE(manager->chunksByMinute("11").value(600), nullptr);
    EXPECT_TRUE(manager->chunksByMinute("11").value(600)->completed);
}

TEST_F(Recordings, FailedDayAnswersKeepTheChunksShown)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    fetchDay("[" + chunkJson(1, "2021-10-15T10:05:00") + "]");

    struct Case {
        const char *what;
        HttpResponse response;
        QString code;
    };
    const QList<Case> cases{
        {"404", HttpResponse::error(404), "203"},
        {"500", HttpResponse::error(500, "oops"), "401"},
        {"an object", HttpResponse::json(R"({"id":1})"), "299"},
        {"not JSON", HttpResponse::json("<html>"), "299"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gateway.setResponse("/day", c.response);
        QSignalSpy errors(manager, &RecordingsManager::recordingsFetchingError);
        QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
        manager->fetchRecordings("11");
        ASSERT_TRUE(waitUntil([&] { return errors.count() == 1; }, kWaitMs));
        EXPECT_EQ(errors.at(0).at(0).toString(), "11");
        EXPECT_EQ(errors.at(0).at(1).toString(), c.code);
        EXPECT_EQ(received.count(), 0);
        EXPECT_EQ(minutes(), QList<int>({605}));
    }
}

TEST_F(Recordings, NoDayChosenSendsNothing)
{
    followWithStats("{}");
    QSignalSpy started(manager, &RecordingsManager::recordingsFetchingStarted);
    manager->fetchRecordings("11");
    manager->refreshAllDays();
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(manager->gatewayClient().pendingCount(), 0);
    EXPECT_EQ(gateway.requestCount("/day"), 0);
}

TEST_F(Recordings, AnswerForAnEarlierDayIsDroppedAndTheNewDayAsked)
{
    followWithStats(R"({"2021":{"10":[15,16]}})");
    gateway.setHandler("/day", [](const fakes::HttpRequest &r) {
        return HttpResponse::json("[" + chunkJson(1, QStringLiteral("2021-10-%1T08:00:00").arg(r.queryItem("day")))
                                  + "]");
    });
    QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
    manager->setRecordingsDate("11", "2021", "10", "15");
    manager->fetchRecordings("11");
    manager->setRecordingsDate("11", "2021", "10", "16");
    manager->fetchRecordings("11");  // waits for the answer under way
    ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, kWaitMs));
    EXPECT_EQ(minutes(), QList<int>({480}));
    EXPECT_EQ(manager->chunksByMinute("11")[480]->createdAt, "2021-10-16T08:00:00");
    const auto days = gateway.requestsFor("/day");
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days[0].queryItem("day"), "15");
    EXPECT_EQ(days[1].queryItem("day"), "16");
}

TEST_F(Recordings, AnswerAfterUnfollowingIsDropped)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    gateway.setResponse("/day", HttpResponse::json("[" + chunkJson(1, "2021-10-15T10:05:00") + "]"));
    QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
    manager->setRecordingsDate("11", "2021", "10", "15");
    manager->fetchRecordings("11");
    manager->stopFetchingRecordingsForStream("11");
    ASSERT_TRUE(waitUntil([&] { return manager->gatewayClient().pendingCount() == 0; }, kWaitMs));
    EXPECT_EQ(received.count(), 0);
    EXPECT_FALSE(manager->hasRecordingsForStreamId("11"));
    EXPECT_TRUE(manager->chunksByMinute("11").isEmpty());
    EXPECT_EQ(manager->years("11"), QStringList());
}

// ---------------------------------------------------------------------------------------------
// Following and the refresh timers

TEST_F(Recordings, FollowingIsCountedPerStream)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    QSignalSpy started(manager, &RecordingsManager::startFetchingStreamRecordings);
    manager->startFetchingRecordingsForStream("11");  // a second view of the same stream
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(manager->followCount("11"), 2);
    fetchDay("[" + chunkJson(1, "2021-10-15T10:05:00") + "]");

    manager->stopFetchingRecordingsForStream("11");  // one view closes
    EXPECT_TRUE(manager->isFetchingRecordings("11"));
    EXPECT_TRUE(manager->refreshTimersActive());
    EXPECT_EQ(manager->years("11"), QStringList({"2021"}));
    EXPECT_EQ(minutes(), QList<int>({605}));
    QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
    manager->fetchRecordings("11");
    ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, kWaitMs));

    manager->stopFetchingRecordingsForStream("11");  // the last one
    EXPECT_FALSE(manager->isFetchingRecordings("11"));
    EXPECT_FALSE(manager->refreshTimersActive());
}

TEST_F(Recordings, RefreshTimersRunWhileAStreamIsFollowed)
{
    gateway.setResponse("/recordings", HttpResponse::json("{}"));
    EXPECT_EQ(manager->statsRefreshInterval(), 300000);
    EXPECT_EQ(manager->dayRefreshInterval(), 60000);
    EXPECT_FALSE(manager->refreshTimersActive());

    manager->startFetchingRecordingsForStream("11");
    ASSERT_TRUE(manager->refreshTimersActive());
    const int firstRemaining = manager->statsRefreshRemainingTime();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() >= 20; }, kWaitMs));

    // A second stream does not restart them.
    manager->startFetchingRecordingsForStream("12");
    EXPECT_LT(manager->statsRefreshRemainingTime(), firstRemaining);
    manager->stopFetchingRecordingsForStream("11");
    EXPECT_TRUE(manager->refreshTimersActive());
    manager->stopFetchingRecordingsForStream("12");
    EXPECT_FALSE(manager->refreshTimersActive());

    manager->startFetchingRecordingsForStream("12");
    EXPECT_TRUE(manager->refreshTimersActive());
    EXPECT_GT(manager->statsRefreshRemainingTime(), 299000);
}

TEST_F(Recordings, HungGatewayGetsOneRequestOfEachKindAndTimesOut)
{
    manager->gatewayClient().setTransferTimeout(300);
    gateway.setResponse("/recordings", HttpResponse::noAnswer());
    gateway.setResponse("/day", HttpResponse::noAnswer());
    QSignalSpy statsErrors(manager, &RecordingsManager::statsFetchingError);
    QSignalSpy dayErrors(manager, &RecordingsManager::recordingsFetchingError);

    manager->startFetchingRecordingsForStream("11");
    manager->setRecordingsDate("11", "2021", "10", "15");
    for (int refresh = 0; refresh < 3; ++refresh) {
        manager->refreshAllStats();
        manager->refreshAllDays();
    }
    EXPECT_EQ(manager->gatewayClient().pendingCount(), 2);

    ASSERT_TRUE(waitUntil([&] { return statsErrors.count() == 1 && dayErrors.count() == 1; }, kWaitMs));
    EXPECT_EQ(statsErrors.at(0).at(1).toString(), "4");
    EXPECT_EQ(dayErrors.at(0).at(1).toString(), "4");
    EXPECT_EQ(manager->gatewayClient().pendingCount(), 0);
    EXPECT_EQ(gateway.requestCount("/recordings"), 1);
    EXPECT_EQ(gateway.requestCount("/day"), 1);

    // The next refresh asks again.
    manager->refreshAllDays();
    EXPECT_EQ(manager->gatewayClient().pendingCount(), 1);
}

TEST_F(Recordings, StreamsNotFollowed)
{
    EXPECT_EQ(manager->baseUrlFor("11"), QStringLiteral("http://127.0.0.1:%1").arg(gateway.port()));
    EXPECT_TRUE(manager->chunksByMinute("11").isEmpty());
    EXPECT_EQ(manager->years("11"), QStringList());

    QSignalSpy stopped(manager, &RecordingsManager::stopFetchingStreamRecordings);
    manager->stopFetchingRecordingsForStream("11");
    EXPECT_EQ(stopped.count(), 1);
    manager->setRecordingsDate("11", "2021", "10", "15");
    manager->fetchRecordings("11");
    EXPECT_EQ(manager->gatewayClient().pendingCount(), 0);

    followWithStats("{}");
    EXPECT_EQ(manager->baseUrlFor("11"), QStringLiteral("http://127.0.0.1:%1").arg(gateway.port()));
}

// ---------------------------------------------------------------------------------------------
// The fake gateway's whole recordings service, as the preview and export pages will use it

TEST_F(Recordings, FakeRecordingsServiceServesIndexDayClipAndSubtitles)
{
    QString error;
    const QByteArray clip = FakeGateway::testClip(&error);
    ASSERT_FALSE(clip.isEmpty()) << error.toStdString();
    // MPEG-TS: 188-byte packets, each opening with the sync byte.
    ASSERT_EQ(clip.size() % 188, 0);
    for (int at = 0; at < clip.size(); at += 188)
        ASSERT_EQ(clip.at(at), char(0x47)) << at;

    gateway.setRecordings(R"({"2021":{"10":[15]}})",
                          {{0, true, false}, {605, true, true}, {606, false, false}, {1439, true, false}}, clip);
    followWithStats(R"({"2021":{"10":[15]}})");
    EXPECT_EQ(manager->years("11"), QStringList({"2021"}));
    QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
    manager->setRecordingsDate("11", "2021", "10", "15");
    manager->fetchRecordings("11");
    ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, kWaitMs));
    EXPECT_EQ(minutes(), QList<int>({0, 605, 606, 1439}));
    EXPECT_TRUE(manager->chunksByMinute("11")[605]->hasPos);
    EXPECT_FALSE(manager->chunksByMinute("11")[606]->completed);

    GatewayReply video, subtitles;
    GatewayClient client;
    const QString base = manager->baseUrlFor("11");
    ASSERT_TRUE(client.get(QUrl(base + "/chunks?stream=S1&min_from=1634302800&min_to=1634302920"),
                           [&](const GatewayReply &r) { video = r; }));
    ASSERT_TRUE(client.get(QUrl(base + "/sub?stream=S1&min_from=1634302800&min_to=1634302920"),
                           [&](const GatewayReply &r) { subtitles = r; }));
    ASSERT_TRUE(waitUntil([&] { return client.pendingCount() == 0; }, kWaitMs));
    EXPECT_EQ(video.outcome, GatewayReply::Outcome::Ok);
    EXPECT_EQ(video.body, clip);
    EXPECT_EQ(subtitles.outcome, GatewayReply::Outcome::Ok);
    EXPECT_TRUE(subtitles.body.startsWith("[Script Info]"));
    EXPECT_TRUE(subtitles.body.contains("Dialogue:"));
}

// ---------------------------------------------------------------------------------------------
// Hostile and broken gateways

// Years, months and days no calendar has are refused: a year 0 or a month 0 would otherwise make
// a day whose answer is not filtered, showing chunks of other dates.
TEST_F(Recordings, ImpossibleDatesAreRefused)
{
    followWithStats(R"({"0":{"0":[1]},"2021":{"0":[1],"13":[1],"2":[30,28,29,28]},"10000":{"1":[1]}})");
    EXPECT_EQ(manager->years("11"), QStringList({"2021"}));
    EXPECT_EQ(manager->monthsByYear("11", "2021"), QStringList({"2"}));
    EXPECT_EQ(manager->datesByYearMonth("11", "2021", "2"), QStringList({"28"}));

    // Such a day asked for anyway shows none of the chunks the gateway sends (they are of other
    // dates).
    MessageCapture log;
    gateway.setResponse("/day", HttpResponse::json("[" + chunkJson(1, "2021-10-15T10:00:00") + "]"));
    QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
    manager->setRecordingsDate("11", "0", "0", "1");
    manager->fetchRecordings("11");
    ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, kWaitMs));
    EXPECT_TRUE(minutes().isEmpty());
    EXPECT_EQ(log.matching("1 invalid entries skipped").size(), 1) << qPrintable(log.messages().join('\n'));
}

// "Set" while the refresh before it hangs on a gateway that stopped answering: the operator's
// request is sent at once and answered, without waiting for the hung one's time-out.
TEST_F(Recordings, OperatorRequestDoesNotWaitBehindAHungOne)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    manager->gatewayClient().setTransferTimeout(20000);
    gateway.setResponse("/day", HttpResponse::noAnswer());
    manager->setRecordingsDate("11", "2021", "10", "15");
    manager->refreshAllDays();
    ASSERT_TRUE(gateway.waitForRequests("/day", 1, kWaitMs));

    // The gateway is back.
    gateway.setResponse("/day", HttpResponse::json("[" + chunkJson(1, "2021-10-15T10:05:00") + "]"));
    QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
    QSignalSpy errors(manager, &RecordingsManager::recordingsFetchingError);
    QElapsedTimer took;
    took.start();
    manager->fetchRecordingsNow("11");
    ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, kWaitMs));
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_EQ(minutes(), QList<int>({605}));
    EXPECT_EQ(gateway.requestCount("/day"), 2);
    EXPECT_EQ(errors.count(), 0);
}

// "Set" while the last answer is still being read: the operator's answer waits for that read and is
// read after it, not beside it, and it is the one kept. The test holds the thread pool's only
// thread, so that the first read is still under way when the operator's answer comes, however fast
// the machine.
TEST_F(Recordings, OperatorAnswerDuringAReadIsReadAfterIt)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    QThreadPool *pool = QThreadPool::globalInstance();
    // The pool's thread is held until released (bounded, so that a failing test cannot hang);
    // the pool is given back as it was however the test ends.
    struct HeldPool {
        explicit HeldPool(QThreadPool *p)
            : pool(p)
            , threads(p->maxThreadCount())
        {
        }
        QThreadPool *pool;   // the global pool
        int threads;         // its thread count before the test
        QSemaphore release;  // a permit lets the holding task end
        void hold()
        {
            pool->start([this] { release.tryAcquire(1, 30000); });
        }
        ~HeldPool()
        {
            release.release(2);
            pool->waitForDone(30000);
            pool->setMaxThreadCount(threads);
        }
    } held(pool);
    pool->setMaxThreadCount(1);
    held.hold();

    QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
    QSignalSpy errors(manager, &RecordingsManager::recordingsFetchingError);
    gateway.setResponse("/day", HttpResponse::json("[" + chunkJson(1, "2021-10-15T10:05:00") + "]"));
    manager->setRecordingsDate("11", "2021", "10", "15");
    manager->fetchRecordings("11");
    ASSERT_TRUE(waitUntil(
        [&] { return gateway.requestCount("/day") == 1 && manager->gatewayClient().pendingCount() == 0; }, kWaitMs));
    gateway.setResponse("/day", HttpResponse::json("[" + chunkJson(2, "2021-10-15T10:10:00") + "]"));
    manager->fetchRecordingsNow("11");
    ASSERT_TRUE(waitUntil(
        [&] { return gateway.requestCount("/day") == 2 && manager->gatewayClient().pendingCount() == 0; }, kWaitMs));
    EXPECT_EQ(received.count(), 0);

    // The first read runs alone to its end, then the pool is held again: the operator's answer can
    // only have been read by now if it was read beside the first one.
    held.release.release();
    ASSERT_TRUE(pool->waitForDone(kWaitMs));
    held.hold();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(received.count(), 0) << "the operator's answer was read while the first read ran";

    held.release.release();
    ASSERT_TRUE(waitUntil([&] { return received.count() >= 1; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(received.count(), 1);
    EXPECT_EQ(minutes(), QList<int>({610}));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(gateway.requestCount("/day"), 2);
}

// A "/day" answer of many entries that are no chunks, and of chunks of other days: one log line
// for the answer, not lines per entry; and refreshes during its reading send nothing more.
TEST_F(Recordings, HostileDayAnswerAddsABoundedNumberOfLogLines)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    QByteArray body = "[" + chunkJson(1, "2021-10-15T10:05:00");
    for (int i = 0; i < 200000; ++i)
        body += ",{}";
    for (int i = 0; i < 2000; ++i)
        body += "," + chunkJson(100 + i, "2021-10-16T10:05:00");
    body += ",7,\"x\"]";
    gateway.setResponse("/day", HttpResponse::json(body));

    MessageCapture log;
    QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
    manager->setRecordingsDate("11", "2021", "10", "15");
    manager->fetchRecordings("11");
    ASSERT_TRUE(waitUntil(
        [&] {
            manager->refreshAllDays();
            return received.count() >= 1;
        },
        30000));
    EXPECT_EQ(minutes(), QList<int>({605}));
    EXPECT_LE(gateway.requestCount("/day"), 2);
    const QStringList lines = log.matching("Recordings of stream 11");
    ASSERT_EQ(lines.size(), 1) << qPrintable(lines.mid(0, 5).join('\n'));
    EXPECT_TRUE(lines.first().contains("200002 invalid entries skipped")) << qPrintable(lines.first());
    EXPECT_TRUE(lines.first().contains("2000 chunks")) << qPrintable(lines.first());
    // The refreshes above tell their own requests (as many as the polling made); the answer's
    // lines are the rest.
    QStringList answerLines = log.messages();
    answerLines.erase(std::remove_if(answerLines.begin(), answerLines.end(),
                                     [](const QString &line) {
                                         return line.contains("fetchRecordings") || line.contains("  id: ")
                                             || line.contains("a day request is still under way");
                                     }),
                      answerLines.end());
    EXPECT_LT(answerLines.size(), 100) << qPrintable(answerLines.mid(0, 20).join('\n'));
}

// What the error signals' codes mean, in words an operator reads, with the code kept.
TEST_F(Recordings, ErrorCodesInWords)
{
    struct Case {
        const char *code;
        const char *words;
    };
    // The codes are Qt's network errors: 203 is an HTTP 404, 4 a time-out, 299 content that
    // cannot be read (or too large), 401 an HTTP 500, 1 a refused connection.
    const Case cases[] = {
        {"203", "the gateway answered 404"},
        {"4", "the gateway did not answer"},
        {"299", "the gateway answered something unreadable"},
        {"401", "the gateway answered 500"},
        {"1", "the gateway refused the connection"},
        {"99", "the gateway could not be reached"},
        {"x", "an unknown failure"},
    };
    for (const Case &c : cases) {
        const QString text = manager->errorText(c.code);
        EXPECT_TRUE(text.contains(c.words)) << c.code << ": " << qPrintable(text);
        EXPECT_TRUE(text.endsWith(QStringLiteral("(%1)").arg(c.code))) << qPrintable(text);
    }
}
