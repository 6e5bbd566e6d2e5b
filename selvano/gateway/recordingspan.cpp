/*
 * Turns a stream, a day given as year, month and date texts, and a span of minutes into gateway
 * addresses and argument lists for a player and an encoder. The setters only store properties and
 * signal on change. Every other value is computed again on each call from the current properties,
 * with nothing cached. invalidReason checks the stream, the day, the minutes, the gateway address
 * and the recordings serial in that order, and urlFor builds nothing unless all of them pass. The
 * static builders hold the arithmetic and list shapes, and the member slots feed them the current
 * values.
 */
#include "gateway/recordingspan.h"

#include "gateway/recordingsmanager.h"
#include "objects/gatewayclient.h"
#include "objects/repoobjects.h"

#include <QDateTime>
#include <QDir>
#include <QUrlQuery>

namespace {

// stampOf uses this to split a minute that lies outside its day into whole days and a time within
// the day.
constexpr int kMinutesPerDay = 24 * 60;

// A decimal number without sign or other characters; -1 otherwise.
int decimal(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    // Surrounding blanks are dropped. A leading '+' is refused even though toInt accepts it, and a
    // negative value gives -1. Example: " 07" gives 7, while "+7", "-3" and "7a" all give -1.
    return ok && value >= 0 && !text.trimmed().startsWith(QLatin1Char('+')) ? value : -1;
}

}  // namespace

RecordingSpan::RecordingSpan(QObject *parent)
    : QObject(parent)
{
}

// Each setter stores the value and emits only on a real change, so a binding that writes back the
// same value raises no further signal.
void RecordingSpan::setStreamId(const QString &id)
{
    if (m_streamId == id)
        return;
    m_streamId = id;
    emit streamIdChanged();
}

void RecordingSpan::setYear(const QString &year)
{
    if (m_year == year)
        return;
    m_year = year;
    emit yearChanged();
}

void RecordingSpan::setMonth(const QString &month)
{
    if (m_month == month)
        return;
    m_month = month;
    emit monthChanged();
}

void RecordingSpan::setDate(const QString &date)
{
    if (m_date == date)
        return;
    m_date = date;
    emit dateChanged();
}

void RecordingSpan::setMinStart(int minute)
{
    if (m_minStart == minute)
        return;
    m_minStart = minute;
    emit minStartChanged();
}

void RecordingSpan::setMinEnd(int minute)
{
    if (m_minEnd == minute)
        return;
    m_minEnd = minute;
    emit minEndChanged();
}

// A zero or unparsable part gives an invalid QDate. The remaining checks are QDate's own, so month
// 13 or 30 February are also invalid.
QDate RecordingSpan::dayOf(const QString &year, const QString &month, const QString &date)
{
    const int y = decimal(year);
    const int m = decimal(month);
    const int d = decimal(date);
    if (y <= 0 || m <= 0 || d <= 0)
        return QDate();
    return QDate(y, m, d);
}

qint64 RecordingSpan::stampOf(const QDate &day, int minute)
{
    if (!day.isValid() || minute < kMinMinute || minute > kMaxMinute)
        return -1;
    // Whole days first, so that the time of day stays the wall-clock one across a change of the
    // clocks.
    const int dayShift = minute >= 0 ? minute / kMinutesPerDay : -((-minute + kMinutesPerDay - 1) / kMinutesPerDay);
    const int inDay = minute - dayShift * kMinutesPerDay;
    const QDateTime at(day.addDays(dayShift), QTime(inDay / 60, inDay % 60), Qt::LocalTime);
    // An invalid local date-time also yields -1, so callers only need to test for a negative
    // value.
    return at.isValid() ? at.toSecsSinceEpoch() : -1;
}

QUrl RecordingSpan::spanUrl(const QString &baseUrl, const QString &path, const QString &serial, qint64 from, qint64 to)
{
    // StrictMode rejects malformed base texts. Only http with a non-empty host passes, so an empty
    // base from baseUrl() fails the scheme test and yields an invalid QUrl.
    QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return QUrl();
    // setPath replaces any path the base carries, and setQuery replaces any query, so the result
    // is host plus "/sub" or "/chunks" and the three parameters.
    url.setPath(path);
    url.setQuery(GatewayClient::query({{QStringLiteral("stream"), serial},
                                       {QStringLiteral("min_from"), QString::number(from)},
                                       {QStringLiteral("min_to"), QString::number(to)}}));
    return url;
}

// The pad filter widens the picture by padding pixels and places it that far from the left,
// leaving a blank strip there. With padding 200, a 1280-wide frame becomes 1480 wide.
QStringList RecordingSpan::buildPreviewArguments(int padding, const QString &subtitleUrl, const QString &videoUrl)
{
    return {
        QStringLiteral("--title=Dravik Previewer"),
        QStringLiteral("--vf=pad=iw+%1:ih:%1:0").arg(padding),
        QStringLiteral("--sub-file=%1").arg(subtitleUrl),
        videoUrl,
    };
}

QStringList RecordingSpan::buildExportArguments(const QString &videoUrl, const QString &logo, int padding,
                                                const QString &subtitleFile, const QString &output)
{
    // Input 0 is the video and input 1 the logo. The graph pads, burns in the subtitle file with
    // the ass filter, then overlays the logo 10 pixels from the bottom-right corner. '0:a:?' maps
    // the video's audio only when there is some, and that audio is copied while the picture is
    // re-encoded with libx264.
    if (!logo.isEmpty()) {
        return {
            QStringLiteral("-y"),
            QStringLiteral("-i"), videoUrl,
            QStringLiteral("-i"), logo,
            QStringLiteral("-filter_complex"),
            QStringLiteral("[0:v]pad=iw+%1:ih:%1:0[pad];[pad]ass=%2[sub];[sub][1:v]overlay=x=(main_w-overlay_w)-10:"
                           "y=(main_h-overlay_h)-10[water]")
                .arg(padding)
                .arg(subtitleFile),
            QStringLiteral("-map"), QStringLiteral("[water]"),
            QStringLiteral("-map"), QStringLiteral("0:a:?"),
            QStringLiteral("-vsync"), QStringLiteral("2"),
            QStringLiteral("-vcodec"), QStringLiteral("libx264"),
            QStringLiteral("-acodec"), QStringLiteral("copy"),
            output,
        };
    }
    // Without a logo, one filter chain pads and burns in the subtitles, and no maps or codecs are
    // named. In both lists -y overwrites an existing output file.
    return {
        QStringLiteral("-y"),
        QStringLiteral("-i"), videoUrl,
        QStringLiteral("-vf"), QStringLiteral("pad=iw+%1:ih:%1:0,ass=%2").arg(padding).arg(subtitleFile),
        QStringLiteral("-vsync"), QStringLiteral("2"),
        output,
    };
}

QString RecordingSpan::outputPathFor(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    QString path = QDir::fromNativeSeparators(trimmed);
    if (path.startsWith(QLatin1String("file:")))
        path = QUrl(path).toLocalFile();
    // A relative name would land in the encoder's working directory (a temporary folder), and one
    // starting with "-" would be read as an option.
    if (QDir::isRelativePath(path))
        path = QDir::home().filePath(path);
    return QDir::cleanPath(path);
}

bool RecordingSpan::isValid() const
{
    return invalidReason().isEmpty();
}

// The first failing check is returned, so an empty stream reports "No stream" even when the date
// is also bad. isValid and urlFor rely on an empty result meaning every later step has something
// to work with.
QString RecordingSpan::invalidReason() const
{
    if (m_streamId.isEmpty())
        return tr("No stream");
    if (!dayOf(m_year, m_month, m_date).isValid())
        return tr("Invalid date %1-%2-%3").arg(m_year, m_month, m_date);
    const qint64 from = fromStamp();
    const qint64 to = toStamp();
    // Both stamps can be valid and still fail, for example minStart 600 with minEnd 300 on the
    // same day. The default minutes of -1 pass the range check and land on 23:59 of the day
    // before.
    if (from < 0 || to < 0 || from > to)
        return tr("Invalid span of minutes %1 to %2").arg(m_minStart).arg(m_minEnd);
    if (baseUrl().isEmpty())
        return tr("The stream's gateway has no address");
    if (serial().isEmpty())
        return tr("The stream has no recordings serial");
    return QString();
}

qint64 RecordingSpan::fromStamp() const
{
    return stampOf(dayOf(m_year, m_month, m_date), m_minStart);
}

qint64 RecordingSpan::toStamp() const
{
    return stampOf(dayOf(m_year, m_month, m_date), m_minEnd);
}

// Prefers the address the recordings manager holds for a followed stream. Otherwise it builds one
// from the repository's gateway host and port for the stream, with an empty path. The result is
// empty when neither knows the stream or the built URL is invalid.
QString RecordingSpan::baseUrl() const
{
    if (m_streamId.isEmpty())
        return QString();
    RecordingsManager *manager = RecordingsManager::instance();
    if (manager && manager->hasRecordingsForStreamId(m_streamId))
        return manager->baseUrlFor(m_streamId);
    // A stream no recordings view follows (a search hit): its gateway's address, as following it
    // would store it.
    RepoObjects *repo = RepoObjects::instance();
    if (!repo || !repo->exist(m_streamId))
        return QString();
    const QUrl base = GatewayClient::gatewayUrl(repo->gatewayHostFor(m_streamId),
                                                QString::number(repo->gatewayPortFor(m_streamId)), QString());
    return base.isValid() ? base.toString() : QString();
}

QString RecordingSpan::serial() const
{
    RepoObjects *repo = RepoObjects::instance();
    // Empty for an unknown or empty stream id, which invalidReason reports as a missing serial.
    if (!repo || m_streamId.isEmpty() || !repo->exist(m_streamId))
        return QString();
    return repo->recordingsSerialFor(m_streamId);
}

QString RecordingSpan::urlFor(const QString &path) const
{
    // Returns empty whenever invalidReason is not empty. Otherwise the parts are computed again
    // and joined by spanUrl, and FullyEncoded keeps the percent escapes in the returned text.
    if (!isValid())
        return QString();
    return spanUrl(baseUrl(), path, serial(), fromStamp(), toStamp()).toString(QUrl::FullyEncoded);
}

QString RecordingSpan::subtitleUrl() const
{
    return urlFor(QStringLiteral("/sub"));
}

QString RecordingSpan::videoUrl() const
{
    return urlFor(QStringLiteral("/chunks"));
}

QStringList RecordingSpan::previewArguments(int padding) const
{
    // An invalid span still yields four arguments, with empty URL texts, so only isValid tells
    // whether they can be used.
    return buildPreviewArguments(padding, subtitleUrl(), videoUrl());
}

QStringList RecordingSpan::exportArguments(const QString &logo, int padding, const QString &subtitleFile,
                                           const QString &output) const
{
    return buildExportArguments(videoUrl(), logo, padding, subtitleFile, output);
}
