#include "core/utils.h"

#include "core/privatefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

SELVANO_SINGLETON_IMPL(Utils)

Utils::Utils()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

QString Utils::gwSettingsHost()
{
    return QStringLiteral("host");
}

QString Utils::gwSettingsPort()
{
    return QStringLiteral("port");
}

QString Utils::gwSettingsDataPort()
{
    return QStringLiteral("dataPort");
}

QString Utils::strmSettingUrl()
{
    return QStringLiteral("url");
}

QString Utils::strmSettingFor()
{
    return QStringLiteral("for");
}

QString Utils::strmSettingProtocol()
{
    return QStringLiteral("protocol");
}

QString Utils::apiChunkStats_2() const
{
    return QStringLiteral("%1/recordings?stream=%2");
}

QString Utils::apiChunksMinutes_5() const
{
    return QStringLiteral("%1/day?stream=%2&year=%3&month=%4&day=%5");
}

QString Utils::apiVideoChunk_4() const
{
    return QStringLiteral("%1/chunks?stream=%2&min_from=%3&min_to=%4");
}

QString Utils::apiSub_4() const
{
    return QStringLiteral("%1/sub?stream=%2&min_from=%3&min_to=%4");
}

static QString formatMinuteWith(const QString &pattern, int min)
{
    return pattern.arg(min / 60, 2, 10, QLatin1Char('0')).arg(min % 60, 2, 10, QLatin1Char('0'));
}

QString Utils::formatMinute(int min) const
{
    return formatMinuteWith(QStringLiteral("%1:%2"), min);
}

QString Utils::formatMinuteNoDot(int min) const
{
    return formatMinuteWith(QStringLiteral("%1%2"), min);
}

qint64 Utils::toTimeStamp(int year, int month, int date, int minuteDay) const
{
    const QTime time = QTime::fromMSecsSinceStartOfDay(minuteDay * 60000);
    const QDate day(year, month, date);
    return QDateTime(day, time, Qt::LocalTime).toSecsSinceEpoch();
}

qint64 Utils::getMinutesFromDate(const QDateTime &date, int hour, int minute) const
{
    SOFT_ASSERT(date.isValid());
    SOFT_ASSERT(!date.isNull());
    const QDate d = date.date();
    return toTimeStamp(d.year(), d.month(), d.day(), hour * 60 + minute);
}

int Utils::getYearFromDate(const QDateTime &date) const
{
    SOFT_ASSERT(date.isValid());
    const QDate d = date.date();
    SOFT_ASSERT(d.isValid());
    return d.year();
}

int Utils::getMonthFromDate(const QDateTime &date) const
{
    SOFT_ASSERT(date.isValid());
    const QDate d = date.date();
    SOFT_ASSERT(d.isValid());
    return d.month();
}

int Utils::getDayFromDate(const QDateTime &date) const
{
    SOFT_ASSERT(date.isValid());
    const QDate d = date.date();
    SOFT_ASSERT(d.isValid());
    return d.day();
}

int Utils::getMinutesOfDayFromDate(const QDateTime &date) const
{
    SOFT_ASSERT(date.isValid());
    const QTime t = date.time();
    SOFT_ASSERT(t.isValid());
    return t.hour() * 60 + t.minute();
}

QString Utils::appDataDir() const
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    SOFT_ASSERT(!path.isEmpty());
    // The log, the settings and the local store live here: the folder is its owner's alone.
    makePrivateFolder(path);
    return path;
}

QString Utils::getTmpfile(const QString &fileName) const
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    SOFT_ASSERT(!path.isEmpty());
    return QDir(path).filePath(fileName);
}

QString Utils::getPath(const QString &fullPath) const
{
    const QFileInfo info(fullPath);
    if (!info.exists() || info.isDir())
        return fullPath;
    if (info.isFile())
        return info.absolutePath();
    SHOULD_NOT_REACH();
    return fullPath;
}

QString Utils::getFileName(const QString &fullPath) const
{
    return QFileInfo(fullPath).fileName();
}

QString Utils::toNativeSeparator(const QString &path) const
{
    return QDir::toNativeSeparators(path);
}

QString Utils::toUnixSeparator(const QString &path) const
{
    QString result = path;
    return result.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QUrl Utils::localFileToUrl(const QString &path) const
{
    return QUrl::fromLocalFile(path);
}

QString Utils::urlToLocalFile(const QUrl &url) const
{
    return url.toLocalFile();
}

namespace {

// Installed and read on the GUI thread only.
Utils::IdTests &idTests()
{
    static Utils::IdTests tests;
    return tests;
}

bool askIdTest(const std::function<bool(const QString &)> &test, const QString &id)
{
    SOFT_ASSERT_OR_RETURN(test != nullptr, false);  // no object repository
    return !id.isEmpty() && test(id);
}

}  // namespace

void Utils::setIdTests(IdTests tests)
{
    idTests() = std::move(tests);
}

bool Utils::isIdValid(const QString &id) const
{
    return askIdTest(idTests().exists, id);
}

bool Utils::isStreamId(const QString &id) const
{
    return askIdTest(idTests().isStream, id);
}

bool Utils::isGatewayId(const QString &id) const
{
    return askIdTest(idTests().isGateway, id);
}
