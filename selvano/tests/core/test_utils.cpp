// Utils: minutes, dates and time stamps, URL templates, setting keys and paths.
#include "core/utils.h"

#include "messagecapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

namespace {

class UtilsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!Utils::instance())
            Utils::create();
    }
    static Utils *utils() { return Utils::instance(); }

    // Runs the test's time checks in a known zone.
    static void setZone(const char *tz)
    {
        qputenv("TZ", tz);
        tzset();
    }
};

} // namespace

TEST_F(UtilsTest, FormatMinute)
{
    const struct {
        int min;
        const char *withDot;
        const char *noDot;
    } cases[] = {
        {0, "00:00", "0000"}, {75, "01:15", "0115"}, {605, "10:05", "1005"},
        {1439, "23:59", "2359"}, {1440, "24:00", "2400"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utils()->formatMinute(c.min), QString::fromLatin1(c.withDot)) << c.min;
        EXPECT_EQ(utils()->formatMinuteNoDot(c.min), QString::fromLatin1(c.noDot)) << c.min;
    }
}

TEST_F(UtilsTest, TimeStampsInTheLocalZone)
{
    setZone("UTC");
    EXPECT_EQ(utils()->toTimeStamp(2024, 1, 2, 0), 1704153600);
    EXPECT_EQ(utils()->toTimeStamp(2024, 1, 2, 90), 1704153600 + 90 * 60);
    EXPECT_EQ(utils()->toTimeStamp(2024, 1, 2, 1439), 1704153600 + 1439 * 60);

    setZone("America/Sao_Paulo"); // UTC-3, no daylight saving since 2019
    EXPECT_EQ(utils()->toTimeStamp(2024, 1, 2, 0), 1704153600 + 3 * 3600);

    setZone("Europe/Berlin"); // 2024-03-31: 02:00 CET becomes 03:00 CEST
    EXPECT_EQ(utils()->toTimeStamp(2024, 3, 31, 0), 1711839600);   // 23:00 UTC the day before
    EXPECT_EQ(utils()->toTimeStamp(2024, 3, 31, 180), 1711846800); // 03:00 CEST = 01:00 UTC
    setZone("UTC");
}

TEST_F(UtilsTest, TimeStampsPast2038)
{
    setZone("UTC");
    EXPECT_EQ(utils()->toTimeStamp(2038, 1, 19, 3 * 60 + 15), 2147483700LL); // 03:15, just past 2^31 - 1
    EXPECT_EQ(utils()->toTimeStamp(2100, 1, 1, 0), 4102444800LL);
    const QDateTime late(QDate(2100, 1, 1), QTime(1, 30));
    EXPECT_EQ(utils()->getMinutesFromDate(late, 1, 30), 4102444800LL + 90 * 60);
}

TEST_F(UtilsTest, DateParts)
{
    setZone("UTC");
    const QDateTime dt(QDate(2025, 7, 9), QTime(13, 47, 59));
    EXPECT_EQ(utils()->getYearFromDate(dt), 2025);
    EXPECT_EQ(utils()->getMonthFromDate(dt), 7);
    EXPECT_EQ(utils()->getDayFromDate(dt), 9);
    EXPECT_EQ(utils()->getMinutesOfDayFromDate(dt), 13 * 60 + 47);
    EXPECT_EQ(utils()->getMinutesFromDate(dt, 1, 30), utils()->toTimeStamp(2025, 7, 9, 90));
}

TEST_F(UtilsTest, InvalidDatesLogAndGoOn)
{
    MessageCapture capture;
    const QDateTime invalid;
    utils()->getYearFromDate(invalid);
    utils()->getMinutesOfDayFromDate(invalid);
    utils()->getMinutesFromDate(invalid, 1, 0);
    const QStringList failed = capture.matching(QStringLiteral("ASSERTION FAILED:"));
    EXPECT_GE(failed.filter(QStringLiteral("( date.isValid() )")).size(), 3);
    EXPECT_EQ(failed.filter(QStringLiteral("( d.isValid() )")).size(), 1);
    EXPECT_EQ(failed.filter(QStringLiteral("( t.isValid() )")).size(), 1);
    EXPECT_EQ(failed.filter(QStringLiteral("( !date.isNull() )")).size(), 1);
}

TEST_F(UtilsTest, UrlTemplatesAndSettingKeys)
{
    EXPECT_EQ(utils()->apiChunkStats_2().arg("http://gw:80", "S1"), "http://gw:80/recordings?stream=S1");
    EXPECT_EQ(utils()->apiChunksMinutes_5().arg("http://gw:80", "S1").arg(2024).arg(3).arg(9),
              "http://gw:80/day?stream=S1&year=2024&month=3&day=9");
    EXPECT_EQ(utils()->apiVideoChunk_4().arg("http://gw:80", "S1").arg(100).arg(200),
              "http://gw:80/chunks?stream=S1&min_from=100&min_to=200");
    EXPECT_EQ(utils()->apiSub_4().arg("http://gw:80", "S1").arg(100).arg(200),
              "http://gw:80/sub?stream=S1&min_from=100&min_to=200");

    EXPECT_EQ(Utils::gwSettingsHost(), "host");
    EXPECT_EQ(Utils::gwSettingsPort(), "port");
    EXPECT_EQ(Utils::gwSettingsDataPort(), "dataPort");
    EXPECT_EQ(Utils::strmSettingUrl(), "url");
    EXPECT_EQ(Utils::strmSettingFor(), "for");
    EXPECT_EQ(Utils::strmSettingProtocol(), "protocol");
    // The three keys offered to QML as constant properties.
    EXPECT_EQ(utils()->property("gwSettingsHost").toString(), "host");
    EXPECT_EQ(utils()->property("gwSettingsPort").toString(), "port");
    EXPECT_EQ(utils()->property("strmSettingUrl").toString(), "url");
}

TEST_F(UtilsTest, Paths)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("b.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString missing = dir.filePath(QStringLiteral("none/c.txt"));

    EXPECT_EQ(utils()->getPath(file), QDir(dir.path()).absolutePath());
    EXPECT_EQ(utils()->getPath(dir.path()), dir.path());
    EXPECT_EQ(utils()->getPath(missing), missing);
    EXPECT_EQ(utils()->getFileName(file), "b.txt");
    EXPECT_EQ(utils()->getFileName(QStringLiteral("/a/none.txt")), "none.txt");

    EXPECT_EQ(utils()->toUnixSeparator(QStringLiteral("C:\\a\\b.txt")), "C:/a/b.txt");
    EXPECT_EQ(utils()->toUnixSeparator(QStringLiteral("/a/b.txt")), "/a/b.txt");
    EXPECT_EQ(utils()->toNativeSeparator(QStringLiteral("/a/b.txt")), "/a/b.txt");
    EXPECT_EQ(utils()->localFileToUrl(file).toString(), "file://" + file);
    EXPECT_EQ(utils()->urlToLocalFile(utils()->localFileToUrl(file)), file);

    EXPECT_EQ(utils()->getTmpfile(QStringLiteral("x.ass")),
              QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath("x.ass"));
}

TEST_F(UtilsTest, AppDataDirIsCreatedUnderTheUserDataLocation)
{
    const QString base = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(base.isEmpty());
    const QString path = utils()->appDataDir();
    EXPECT_EQ(path, base + "/" + QCoreApplication::applicationName());
    EXPECT_TRUE(QDir(path).exists());
}

// The id tests ask the hook that the object repository installs; Utils knows nothing of it.
TEST_F(UtilsTest, IdTestsAskTheInstalledHook)
{
    {
        // No repository: every id is unknown, and the missing hook is reported.
        MessageCapture capture;
        EXPECT_FALSE(utils()->isIdValid("1"));
        EXPECT_FALSE(utils()->isStreamId("1"));
        EXPECT_FALSE(utils()->isGatewayId("1"));
        EXPECT_EQ(capture.matching("ASSERTION FAILED").size(), 3);
    }
    QStringList asked;
    Utils::setIdTests({[&asked](const QString &id) { asked << "exists " + id; return id == "s" || id == "g"; },
                       [&asked](const QString &id) { asked << "stream " + id; return id == "s"; },
                       [&asked](const QString &id) { asked << "gateway " + id; return id == "g"; }});
    struct Case {
        QString id;
        bool valid, stream, gateway;
    };
    for (const Case &c : {Case{"s", true, true, false}, Case{"g", true, false, true}, Case{"x", false, false, false},
                          Case{"", false, false, false}}) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(utils()->isIdValid(c.id), c.valid);
        EXPECT_EQ(utils()->isStreamId(c.id), c.stream);
        EXPECT_EQ(utils()->isGatewayId(c.id), c.gateway);
    }
    // An empty id never reaches the hook.
    EXPECT_FALSE(asked.join(',').contains("exists ,"));
    EXPECT_EQ(asked.size(), 9);
    Utils::setIdTests({});
}
