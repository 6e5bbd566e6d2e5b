#include "gateway/recordingsmanager.h"

#include "core/appsettings.h"
#include "core/utils.h"
#include "objects/gatewayclient.h"
#include "objects/repoobjects.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kMinsPerDay = 24 * 60;

// One followed stream: its record and what is under way for it.
struct Followed {
    std::shared_ptr<RecordingInfo> info;  // the index of the stream
    int followers = 0;                    // views following it; it is dropped at 0
    bool statsPending = false;            // a "/recordings" request is under way
    QString dayInFlight;                  // the day ("year-month-date") of the "/day" request under way, or empty
    quint64 dayRequest = 0;               // "/day" requests sent; only the answer to the latest is taken
    bool reading = false;                 // a "/day" answer is being read on a pool thread
    QString heldDay;                      // the day of an answer that arrived during that read, or empty
    QByteArray heldAnswer;                // that answer, read once the running read ends
    quint64 dayAnswers = 0;               // "/day" answers handed to be read; only the latest is stored
    QString storedDay;                    // the day whose answer the index holds, or empty
    QByteArray storedDayAnswer;           // that answer as received: the same one again needs no reading
};

QString dayKey(const RecordingInfo &info)
{
    if (info.year.isEmpty() || info.month.isEmpty() || info.date.isEmpty())
        return QString();
    return info.year + QLatin1Char('-') + info.month + QLatin1Char('-') + info.date;
}

// Years and months are JSON keys: only plain decimal numbers are taken.
bool isDecimalKey(const QString &key)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}$"));
    return re.match(key).hasMatch();
}

// Years and months that a calendar has.
bool isYearKey(const QString &key)
{
    return isDecimalKey(key) && key.toInt() >= 1 && key.toInt() <= 9999;
}

bool isMonthKey(const QString &key)
{
    return isDecimalKey(key) && key.toInt() >= 1 && key.toInt() <= 12;
}

// The chosen day's texts as a date; invalid for a day no calendar has.
QDate dateOf(const RecordingInfo &info)
{
    if (!isYearKey(info.year) || !isMonthKey(info.month) || !isDecimalKey(info.date))
        return QDate();
    return QDate(info.year.toInt(), info.month.toInt(), info.date.toInt());
}

// Numeric order whatever the process locale: "9" before "10".
void sortNumerically(QStringList &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const QString &a, const QString &b) { return a.toLongLong() < b.toLongLong(); });
}

// The code the error signals carry for what the client reports.
int errorCode(const GatewayReply &reply)
{
    switch (reply.outcome) {
    case GatewayReply::Outcome::TimedOut:
    case GatewayReply::Outcome::DeadlineExceeded:
        return QNetworkReply::TimeoutError;
    case GatewayReply::Outcome::TooLarge:
        return QNetworkReply::UnknownContentError;
    case GatewayReply::Outcome::Failed:
        return reply.error != QNetworkReply::NoError ? reply.error : QNetworkReply::UnknownNetworkError;
    case GatewayReply::Outcome::Ok:
        break;
    }
    return QNetworkReply::NoError;
}

// What a "/day" answer holds.
struct DayAnswer {
    bool isArray = false;                          // the answer is a JSON array (else it is ignored)
    QString error;                                 // why it is not
    QMap<int, std::shared_ptr<ChunkInfo>> chunks;  // its chunks by start minute
    QStringList skipped;                           // the first few chunks it held that have no minute of the day
    int skippedCount = 0;                          // how many such chunks it held
    int invalid = 0;                               // entries that are no chunk at all
};

// Reads a "/day" answer for the chosen day; runs on any thread. Chunks whose local start falls on
// another day than the chosen one have no minute here, nor any chunk of a day that does not exist.
DayAnswer readDayAnswer(const QByteArray &data, const QDate &chosenDay)
{
    DayAnswer answer;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (!doc.isArray()) {
        answer.error = doc.isNull() ? parseError.errorString() : QStringLiteral("other JSON");
        return answer;
    }
    answer.isArray = true;

    QMap<int, std::shared_ptr<ChunkInfo>> &chunks = answer.chunks;
    // Only the first few are described; the rest are counted.
    auto skip = [&answer](const QString &what) {
        if (answer.skipped.size() < 5)
            answer.skipped << what;
        ++answer.skippedCount;
    };
    // A day no calendar has: none of its chunks has a minute.
    if (!chosenDay.isValid()) {
        answer.invalid = doc.array().size();
        return answer;
    }
    static const char *const kFields[] = {"id", "created_at", "timestamp_min", "filesize", "completed", "has_pos"};
    const QJsonArray array = doc.array();
    for (const QJsonValue &value : array) {
        if (!value.isObject()) {
            ++answer.invalid;
            continue;
        }
        const QJsonObject chunkObj = value.toObject();
        // Entries without the chunk's fields are counted, not described one by one: a hostile
        // answer can hold millions of them.
        const bool complete = std::all_of(std::begin(kFields), std::end(kFields), [&chunkObj](const char *field) {
            return chunkObj.contains(QLatin1String(field));
        });
        if (!complete || chunkObj.value("id").toInt() <= 0) {
            ++answer.invalid;
            continue;
        }

        auto chunk = std::make_shared<ChunkInfo>();
        chunk->id = chunkObj.value("id").toInt();
        chunk->createdAt = chunkObj.value("created_at").toString();
        const QDateTime created = QDateTime::fromString(chunk->createdAt, Qt::ISODate);
        if (!created.isValid()) {
            skip(QStringLiteral("chunk %1 with \"created_at\" \"%2\"").arg(chunk->id).arg(chunk->createdAt.left(40)));
            continue;
        }
        // A zoned time is converted to local time; one without a zone already is local time.
        chunk->createdAtDate = created.toLocalTime();
        if (chunk->createdAtDate.date() != chosenDay) {
            skip(QStringLiteral("chunk %1 of another local day (%2)").arg(chunk->id).arg(chunk->createdAt.left(40)));
            continue;
        }
        chunk->timestampMin = chunkObj.value("timestamp_min").toInt();
        chunk->filesize = chunkObj.value("filesize").toInt();
        chunk->completed = chunkObj.value("completed").toBool();
        chunk->hasPos = chunkObj.value("has_pos").toBool();

        const QTime tCreated = chunk->createdAtDate.time();
        const int minute = tCreated.hour() * 60 + tCreated.minute();
        if (!tCreated.isValid() || minute < 0 || minute >= kMinsPerDay) {
            skip(QStringLiteral("chunk %1 at minute %2").arg(chunk->id).arg(minute));
            continue;
        }
        // A later chunk of the same minute replaces an earlier one.
        chunks.insert(minute, chunk);
    }
    return answer;
}

}  // namespace

class RecordingsManagerPriv
{
public:
    GatewayClient client;                                            // sends every request of the manager
    QHash<QString, std::shared_ptr<Followed>> recordingInfoByStreamId;  // the followed streams
    QTimer fetchStatsTimer;                                          // statistics refresh
    QTimer fetchRecordingsTimer;                                     // day refresh

    std::shared_ptr<Followed> followed(const QString &id) const { return recordingInfoByStreamId.value(id); }
    std::shared_ptr<RecordingInfo> info(const QString &id) const
    {
        const auto f = recordingInfoByStreamId.value(id);
        return f ? f->info : nullptr;
    }
};

SELVANO_SINGLETON_IMPL(RecordingsManager)

RecordingsManager::RecordingsManager()
    : QObject(nullptr)
    , m_p(std::make_unique<RecordingsManagerPriv>())
{
    SELVANO_SINGLETON_ATTACH();
    AppSettings *settings = AppSettings::instance();
    SOFT_ASSERT(settings != nullptr);
    m_p->fetchStatsTimer.setInterval(settings ? settings->recordingStatsInterval() : 300000);
    m_p->fetchStatsTimer.setSingleShot(false);
    connect(&m_p->fetchStatsTimer, &QTimer::timeout, this, &RecordingsManager::refreshAllStats);
    m_p->fetchRecordingsTimer.setInterval(settings ? settings->recordingDataInterval() : 60000);
    m_p->fetchRecordingsTimer.setSingleShot(false);
    connect(&m_p->fetchRecordingsTimer, &QTimer::timeout, this, &RecordingsManager::refreshAllDays);
}

RecordingsManager::~RecordingsManager() = default;

int RecordingsManager::statsRefreshInterval() const
{
    return m_p->fetchStatsTimer.interval();
}

int RecordingsManager::dayRefreshInterval() const
{
    return m_p->fetchRecordingsTimer.interval();
}

bool RecordingsManager::refreshTimersActive() const
{
    SOFT_ASSERT(m_p->fetchStatsTimer.isActive() == m_p->fetchRecordingsTimer.isActive());
    return m_p->fetchStatsTimer.isActive();
}

int RecordingsManager::statsRefreshRemainingTime() const
{
    return m_p->fetchStatsTimer.remainingTime();
}

GatewayClient &RecordingsManager::gatewayClient()
{
    return m_p->client;
}

int RecordingsManager::followCount(const QString &id) const
{
    const auto f = m_p->followed(id);
    return f ? f->followers : 0;
}

bool RecordingsManager::checkId(const QString &id) const
{
    Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    if (utils == nullptr)
        return false;
    SOFT_ASSERT(utils->isStreamId(id));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Following

void RecordingsManager::startFetchingRecordingsForStream(const QString &id)
{
    checkId(id);
    addStream(id);
    fetchStats(id);
    emit startFetchingStreamRecordings(id);
}

void RecordingsManager::stopFetchingRecordingsForStream(const QString &id)
{
    checkId(id);
    removeStream(id);
    if (m_p->recordingInfoByStreamId.isEmpty()) {
        SOFT_ASSERT(m_p->fetchStatsTimer.isActive() == m_p->fetchRecordingsTimer.isActive());
        m_p->fetchStatsTimer.stop();
        m_p->fetchRecordingsTimer.stop();
    }
    emit stopFetchingStreamRecordings(id);
}

void RecordingsManager::addStream(const QString &id)
{
    SOFT_ASSERT(!id.isEmpty());
    if (const auto f = m_p->followed(id)) {
        // Another view of the same stream: it shares the record.
        ++f->followers;
        return;
    }
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT(repo != nullptr);
    auto f = std::make_shared<Followed>();
    f->info = std::make_shared<RecordingInfo>();
    f->followers = 1;
    if (repo != nullptr) {
        const QString host = repo->gatewayHostFor(id);
        SOFT_ASSERT(!host.isEmpty());
        const int port = repo->gatewayPortFor(id);
        SOFT_ASSERT(port > 0);
        QString error;
        const QUrl base = GatewayClient::gatewayUrl(host, QString::number(port), QString(), QUrlQuery(), &error);
        if (base.isValid())
            f->info->baseUrl = base.toString();
        else
            qWarning().noquote() << QStringLiteral("Recordings of stream %1 cannot be fetched: %2").arg(id, error);
    }
    m_p->recordingInfoByStreamId.insert(id, f);
}

void RecordingsManager::removeStream(const QString &id)
{
    SOFT_ASSERT(!id.isEmpty());
    const auto f = m_p->followed(id);
    SOFT_ASSERT_OR_RETURN_VOID(f != nullptr);
    if (--f->followers <= 0)
        m_p->recordingInfoByStreamId.remove(id);
}

bool RecordingsManager::isFetchingRecordings(const QString &id)
{
    checkId(id);
    return m_p->recordingInfoByStreamId.contains(id);
}

bool RecordingsManager::hasRecordingsForStreamId(const QString &id)
{
    return m_p->recordingInfoByStreamId.contains(id);
}

// ---------------------------------------------------------------------------------------------
// Reading the index

void RecordingsManager::setRecordingsDate(const QString &id, const QString &year, const QString &month,
                                          const QString &date)
{
    SOFT_ASSERT(!year.isEmpty());
    SOFT_ASSERT(!month.isEmpty());
    SOFT_ASSERT(!date.isEmpty());
    checkId(id);
    const auto gw = m_p->info(id);
    if (gw == nullptr) {
        SHOULD_NOT_REACH();
        return;
    }
    gw->year = year;
    gw->month = month;
    gw->date = date;
}

QStringList RecordingsManager::years(const QString &id)
{
    checkId(id);
    const auto gw = m_p->info(id);
    if (gw == nullptr) {
        SHOULD_NOT_REACH();
        return {};
    }
    return gw->years;
}

QStringList RecordingsManager::monthsByYear(const QString &id, const QString &year)
{
    checkId(id);
    const auto gw = m_p->info(id);
    if (gw == nullptr) {
        SHOULD_NOT_REACH();
        return {};
    }
    return gw->monthsByYear.value(year);
}

QStringList RecordingsManager::datesByYearMonth(const QString &id, const QString &year, const QString &month)
{
    checkId(id);
    const auto gw = m_p->info(id);
    if (gw == nullptr) {
        SHOULD_NOT_REACH();
        return {};
    }
    if (!gw->monthsByYear.contains(year))
        return {};
    return gw->datesByYearMonth.value(qMakePair(year, month));
}

const QMap<int, std::shared_ptr<ChunkInfo>> &RecordingsManager::chunksByMinute(const QString &id)
{
    static const QMap<int, std::shared_ptr<ChunkInfo>> empty;
    checkId(id);
    const auto gw = m_p->info(id);
    if (gw == nullptr) {
        SHOULD_NOT_REACH();
        return empty;
    }
    return gw->chunksByMinute;
}

QString RecordingsManager::baseUrlFor(const QString &id)
{
    checkId(id);
    if (const auto gw = m_p->info(id))
        return gw->baseUrl;
    // Preview and export from the point-of-sale search ask for streams no view follows: the
    // address is the one following would store.
    SOFT_ASSERT(hasRecordingsForStreamId(id));
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN(repo != nullptr, QString());
    const QUrl base = GatewayClient::gatewayUrl(repo->gatewayHostFor(id), QString::number(repo->gatewayPortFor(id)),
                                                QString());
    return base.isValid() ? base.toString() : QString();
}

// ---------------------------------------------------------------------------------------------
// Requests

namespace {

// The base URL with a path and a query; every value encoded.
QUrl requestUrl(const QString &baseUrl, const QString &path, const QList<QPair<QString, QString>> &items)
{
    if (baseUrl.isEmpty())
        return QUrl();
    QUrl url(baseUrl, QUrl::StrictMode);
    url.setPath(path);
    url.setQuery(GatewayClient::query(items));
    return url;
}

}  // namespace

void RecordingsManager::fetchStats(const QString &id)
{
    qDebug() << "fetchStats";
    qDebug() << "  id:" << id;
    checkId(id);
    const auto f = m_p->followed(id);
    SOFT_ASSERT_OR_RETURN_VOID(hasRecordingsForStreamId(id) && f != nullptr);

    // The timers run from the first request on; running ones are not restarted.
    SOFT_ASSERT(m_p->fetchStatsTimer.isActive() == m_p->fetchRecordingsTimer.isActive());
    if (!m_p->fetchStatsTimer.isActive()) {
        m_p->fetchStatsTimer.start();
        m_p->fetchRecordingsTimer.start();
    }

    if (f->statsPending) {
        qDebug() << "  a statistics request is still under way";
        return;
    }
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo != nullptr);
    const QString serial = repo->recordingsSerialFor(id);
    SOFT_ASSERT(!serial.isEmpty());
    const QUrl url = requestUrl(f->info->baseUrl, QStringLiteral("/recordings"), {{QStringLiteral("stream"), serial}});
    qDebug() << "  url:" << url;

    emit statsFetchingStarted(id);
    const std::weak_ptr<Followed> weak = f;
    const bool sent = m_p->client.get(url, [this, id, weak](const GatewayReply &reply) {
        if (const auto sender = weak.lock())
            sender->statsPending = false;
        onStatsReply(id, reply);
    });
    if (!sent) {
        qWarning().noquote() << QStringLiteral("Recordings statistics of stream %1: no valid gateway address").arg(id);
        emit statsFetchingError(id, QString::number(QNetworkReply::HostNotFoundError));
        return;
    }
    f->statsPending = true;
}

void RecordingsManager::fetchRecordings(const QString &id)
{
    sendDayRequest(id, false);
}

void RecordingsManager::fetchRecordingsNow(const QString &id)
{
    sendDayRequest(id, true);
}

void RecordingsManager::sendDayRequest(const QString &id, bool replace)
{
    qDebug() << "fetchRecordings:";
    qDebug() << "  id: " << id;
    checkId(id);
    const auto f = m_p->followed(id);
    if (f == nullptr) {
        SHOULD_NOT_REACH();
        return;
    }
    const QString key = dayKey(*f->info);
    if (key.isEmpty()) {
        qDebug() << "Request to fetch recordings while no date is set";
        return;
    }
    // The answer under way serves a refresh too; for another day the handler asks again. The
    // operator's request does not wait behind it: a gateway that stopped answering may be back.
    if (!f->dayInFlight.isEmpty() && !replace) {
        qDebug() << "  a day request is still under way";
        return;
    }
    // A refresh while the last answer is still being read would only pile up reads.
    if (f->reading && !replace) {
        qDebug() << "  the last day answer is still being read";
        return;
    }
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo != nullptr);
    const QString serial = repo->recordingsSerialFor(id);
    SOFT_ASSERT(!serial.isEmpty());
    const RecordingInfo &info = *f->info;
    const QUrl url = requestUrl(info.baseUrl, QStringLiteral("/day"),
                                {{QStringLiteral("stream"), serial},
                                 {QStringLiteral("year"), info.year},
                                 {QStringLiteral("month"), info.month},
                                 {QStringLiteral("day"), info.date}});
    qDebug() << "  url:" << url;

    emit recordingsFetchingStarted(id);
    const std::weak_ptr<Followed> weak = f;
    const quint64 request = f->dayRequest + 1;
    const bool sent = m_p->client.get(url, [this, id, key, weak, request](const GatewayReply &reply) {
        if (const auto sender = weak.lock()) {
            if (sender->dayRequest != request)
                return;  // replaced by a later request of the operator
            sender->dayInFlight.clear();
        }
        onDayReply(id, key, reply);
    });
    if (!sent) {
        qWarning().noquote() << QStringLiteral("Recordings of stream %1: no valid gateway address").arg(id);
        emit recordingsFetchingError(id, QString::number(QNetworkReply::HostNotFoundError));
        return;
    }
    f->dayRequest = request;
    f->dayInFlight = key;
}

QString RecordingsManager::errorText(const QString &code) const
{
    bool ok = false;
    const int number = code.toInt(&ok);
    QString words;
    switch (ok ? number : -1) {
    case QNetworkReply::ConnectionRefusedError:
        words = tr("the gateway refused the connection");
        break;
    case QNetworkReply::RemoteHostClosedError:
        words = tr("the gateway closed the connection without an answer");
        break;
    case QNetworkReply::HostNotFoundError:
        words = tr("the gateway's address is not known");
        break;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        words = tr("the gateway did not answer");
        break;
    case QNetworkReply::ContentAccessDenied:
        words = tr("the gateway answered 403 (access denied)");
        break;
    case QNetworkReply::ContentNotFoundError:
        words = tr("the gateway answered 404 (no such recordings)");
        break;
    case QNetworkReply::AuthenticationRequiredError:
        words = tr("the gateway answered 401 (sign-in needed)");
        break;
    case QNetworkReply::UnknownContentError:
        words = tr("the gateway answered something unreadable");
        break;
    case QNetworkReply::ProtocolInvalidOperationError:
        words = tr("the gateway answered 400 (bad request)");
        break;
    case QNetworkReply::InternalServerError:
        words = tr("the gateway answered 500 (internal error)");
        break;
    case QNetworkReply::ServiceUnavailableError:
        words = tr("the gateway answered 503 (unavailable)");
        break;
    default:
        if (ok && number > 0 && number < 200)
            words = tr("the gateway could not be reached");
        else if (ok && number >= 200 && number < 500)
            words = tr("the gateway answered with an error");
        else
            words = tr("an unknown failure");
        break;
    }
    return tr("Recordings could not be fetched: %1 (%2)").arg(words, code.left(20));
}

void RecordingsManager::refreshAllStats()
{
    const QStringList ids = m_p->recordingInfoByStreamId.keys();
    if (ids.isEmpty())
        SHOULD_NOT_REACH();
    for (const QString &id : ids)
        fetchStats(id);
}

void RecordingsManager::refreshAllDays()
{
    const QStringList ids = m_p->recordingInfoByStreamId.keys();
    if (ids.isEmpty())
        SHOULD_NOT_REACH();
    for (const QString &id : ids)
        fetchRecordings(id);
}

void RecordingsManager::onStatsReply(const QString &id, const GatewayReply &reply)
{
    if (reply.outcome != GatewayReply::Outcome::Ok) {
        qDebug() << "fetchStats err:" << reply.error;
        emit statsFetchingError(id, QString::number(errorCode(reply)));
        return;
    }
    parseStats(id, reply.body);
}

void RecordingsManager::onDayReply(const QString &id, const QString &requestedDay, const GatewayReply &reply)
{
    const auto f = m_p->followed(id);
    if (f != nullptr && dayKey(*f->info) != requestedDay) {
        // The chosen day changed meanwhile: this answer is of no use; ask for the new day.
        qDebug() << "fetchRecordings: answer for" << requestedDay << "dropped, the day is now" << dayKey(*f->info);
        fetchRecordings(id);
        return;
    }
    if (reply.outcome != GatewayReply::Outcome::Ok) {
        qDebug() << "fetchRecordings err:" << reply.error;
        emit recordingsFetchingError(id, QString::number(errorCode(reply)));
        return;
    }
    parseRecordings(id, requestedDay, reply.body);
}

// ---------------------------------------------------------------------------------------------
// Answers

void RecordingsManager::parseStats(const QString &id, const QByteArray &data)
{
    checkId(id);
    const auto gw = m_p->info(id);
    if (gw == nullptr)
        return;

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (!doc.isObject()) {
        // The index stays as it was; the next refresh asks again.
        qWarning().noquote() << QStringLiteral("Recordings statistics of stream %1 ignored: not a JSON object (%2)")
                                    .arg(id, doc.isNull() ? parseError.errorString() : QStringLiteral("other JSON"));
        emit statsFetchingError(id, QString::number(QNetworkReply::UnknownContentError));
        return;
    }

    QStringList years;
    QHash<QString, QStringList> monthsByYear;
    QHash<QPair<QString, QString>, QStringList> datesByYearMonth;
    QStringList skipped;  // what the answer held that cannot be a year, month or day
    const QJsonObject root = doc.object();
    for (auto y = root.begin(); y != root.end(); ++y) {
        const QString year = y.key();
        if (!isYearKey(year) || !y.value().isObject()) {
            skipped << QStringLiteral("year \"%1\"").arg(year);
            continue;
        }
        years << year;
        QStringList months;
        const QJsonObject monthsObj = y.value().toObject();
        for (auto m = monthsObj.begin(); m != monthsObj.end(); ++m) {
            const QString month = m.key();
            if (!isMonthKey(month) || !m.value().isArray()) {
                skipped << QStringLiteral("month \"%1/%2\"").arg(year, month);
                continue;
            }
            months << month;
            QStringList days;
            for (const QJsonValue &d : m.value().toArray()) {
                const double value = d.toDouble(-1);
                if (!d.isDouble() || value != std::floor(value) || value < 1 || value > 31 ||
                    !QDate(year.toInt(), month.toInt(), static_cast<int>(value)).isValid()) {
                    skipped << QStringLiteral("day %1/%2/%3")
                                   .arg(year, month,
                                        QString::fromUtf8(QJsonDocument(QJsonArray{d}).toJson(QJsonDocument::Compact)));
                    continue;
                }
                const QString day = QString::number(static_cast<int>(value));
                if (!days.contains(day))
                    days << day;
            }
            sortNumerically(days);
            datesByYearMonth.insert(qMakePair(year, month), days);
        }
        sortNumerically(months);
        monthsByYear.insert(year, months);
    }
    sortNumerically(years);
    if (!skipped.isEmpty())
        qWarning().noquote() << QStringLiteral("Recordings statistics of stream %1: skipped %2 entries: %3")
                                    .arg(id)
                                    .arg(skipped.size())
                                    .arg(QStringList(skipped.mid(0, 5)).join(QStringLiteral(", ")));

    gw->years = years;
    gw->monthsByYear = monthsByYear;
    gw->datesByYearMonth = datesByYearMonth;
    qDebug() << "Received stats";
    emit statsReceived(id);
}

void RecordingsManager::parseRecordings(const QString &id, const QString &day, const QByteArray &data)
{
    checkId(id);
    const auto f = m_p->followed(id);
    if (f == nullptr)
        return;
    // The same answer as the one stored for this day: nothing to read, nothing changes.
    if (f->storedDay == day && f->storedDayAnswer == data) {
        ++f->dayAnswers;  // an older answer still being read must not replace it
        emit recordingsReceived(id);
        return;
    }

    // One read at a time per stream: the latest answer waits for the running read, whose result
    // is then of no use.
    if (f->reading) {
        ++f->dayAnswers;
        f->heldDay = day;
        f->heldAnswer = data;
        return;
    }

    // A day is 1440 chunks: they are read on a pool thread, so that a refresh of many streams does
    // not hold the GUI thread; the result is stored here, on the GUI thread, if it is still wanted.
    const QDate chosenDay = dateOf(*f->info);
    const quint64 answer = ++f->dayAnswers;
    f->reading = true;
    auto *watcher = new QFutureWatcher<DayAnswer>(this);
    const std::weak_ptr<Followed> weak = f;
    connect(watcher, &QFutureWatcher<DayAnswer>::finished, this, [this, watcher, weak, id, day, answer, data] {
        watcher->deleteLater();
        const auto f = weak.lock();
        // Unfollowed or followed anew: this one is of no use.
        if (f == nullptr || f != m_p->followed(id))
            return;
        f->reading = false;
        if (!f->heldDay.isEmpty()) {
            const QString heldDay = std::exchange(f->heldDay, QString());
            parseRecordings(id, heldDay, std::exchange(f->heldAnswer, QByteArray()));
            return;
        }
        // A later answer handed on meanwhile.
        if (f->dayAnswers != answer)
            return;
        if (dayKey(*f->info) != day) {
            qDebug() << "fetchRecordings: answer for" << day << "dropped, the day is now" << dayKey(*f->info);
            fetchRecordings(id);
            return;
        }
        const DayAnswer result = watcher->result();
        if (!result.isArray) {
            // The chunks shown stay; the error closes what waits for the answer.
            qWarning().noquote() << QStringLiteral("Recordings of stream %1 ignored: not a JSON array (%2)")
                                        .arg(id, result.error);
            emit recordingsFetchingError(id, QString::number(QNetworkReply::UnknownContentError));
            return;
        }
        // One line per answer, however much of it is wrong.
        if (result.invalid > 0 || result.skippedCount > 0)
            qWarning().noquote() << QStringLiteral(
                                        "Recordings of stream %1: %2 invalid entries skipped, %3 chunks without "
                                        "a minute of the day skipped%4")
                                        .arg(id)
                                        .arg(result.invalid)
                                        .arg(result.skippedCount)
                                        .arg(result.skipped.isEmpty()
                                                 ? QString()
                                                 : QStringLiteral(": ") + result.skipped.join(QStringLiteral(", ")));
        // The day's previous 1440 chunks are let go on a pool thread too.
        QMap<int, std::shared_ptr<ChunkInfo>> previous = result.chunks;
        f->info->chunksByMinute.swap(previous);
        QtConcurrent::run([previous = std::move(previous)]() mutable { previous.clear(); });
        f->storedDay = day;
        f->storedDayAnswer = data;
        emit recordingsReceived(id);
    });
    watcher->setFuture(QtConcurrent::run(readDayAnswer, data, chosenDay));
}
