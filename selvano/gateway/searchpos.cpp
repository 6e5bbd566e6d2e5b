/*
 * Sends one point-of-sale text search to each gateway the object repository knows and collects the
 * answers in the shared result table. search checks the text, cancels the shared client's
 * outstanding requests and empties the table before searchGw builds and sends each gateway's
 * request. Each reply goes to the static parseResult, which filters the entries and appends the
 * rest as rows. previewSpan and downloadSpan only delegate to PosHitSpan.
 */
#include "gateway/searchpos.h"

#include "gateway/poshitspan.h"
#include "gateway/posresulttablemodel.h"
#include "objects/gatewayclient.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The client is parented to this object and is deleted with it.
SearchPos::SearchPos(QObject *parent)
    : QObject(parent)
    , m_client(new GatewayClient(this))
{
}

SearchPos::~SearchPos() = default;

void SearchPos::search(QString value, QString serial, int minFrom, int minTo)
{
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo != nullptr);
    PosResultTableModel *result = PosResultTableModel::instance();
    SOFT_ASSERT_OR_RETURN_VOID(result != nullptr);
    // Only the text is checked. The minute bounds are passed through unchanged.
    const QString text = value.trimmed();
    if (text.isEmpty()) {
        qDebug() << "Failed to validate";
        emit searchError(tr("Please fill all fields to search"));
        return;
    }
    // The previous search's answers must not reach the new list.
    m_client->cancelAll();
    // Cancelling comes before clearing, so a reply already under way cannot refill the emptied
    // table with the previous search's hits.
    result->clear();
    // Sends one request per gateway id without waiting. Each reply appends its own rows whenever
    // it arrives.
    for (const QString &gwId : repo->gatewayIds())
        searchGw(gwId, serial, text, minFrom, minTo);
}

void SearchPos::searchGw(QString gwId, QString serial, QString value, int minFrom, int minTo)
{
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo != nullptr);
    Object *gw = repo->getObjectById(gwId);
    SOFT_ASSERT_OR_RETURN_VOID(gw != nullptr);
    // Example: value "latte", minutes 1700000000 and 1700003600 and serial "S1" give the min_from,
    // min_to, value and stream items in that order. GatewayClient::query builds the query text
    // from them.
    QList<QPair<QString, QString>> items = {{"min_from", QString::number(minFrom)},
                                            {"min_to", QString::number(minTo)},
                                            {"value", value}};
    if (!serial.isEmpty())
        items.append({"stream", serial});
    QString error;
    const QUrl url = GatewayClient::gatewayUrl(*gw, QStringLiteral("/search"), GatewayClient::query(items), &error);
    // A gateway whose address cannot form a URL is logged and left out, and the other gateways are
    // still searched.
    if (!url.isValid()) {
        qWarning() << "Search not sent to gateway" << gwId << ":" << error;
        return;
    }
    // The callback captures only the gateway id, not this, and calls the static parseResult, so
    // the reply is handled without touching this object.
    m_client->get(url, [gwId](const GatewayReply &reply) {
        if (reply.outcome != GatewayReply::Outcome::Ok) {
            qDebug() << "Search request error:" << reply.error;
            return;
        }
        parseResult(reply.body, gwId);
    });
}

void SearchPos::parseResult(const QByteArray &body, const QString &gatewayId)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // An unparsable body, or one that is not a JSON array, gives an empty array and adds nothing.
    const QJsonArray arr = doc.array();
    if (arr.isEmpty())
        return;
    PosResultTableModel *reporesult = PosResultTableModel::instance();
    SOFT_ASSERT_OR_RETURN_VOID(reporesult != nullptr);
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo != nullptr);
    // These keys are used only to report absent fields. An entry lacking some of them is still
    // kept if it passes the other checks.
    static const char *const kKeys[] = {"gw_address", "gw_port",    "gw_dataport", "strm_serial", "strm_name",
                                        "created_at", "finished_at", "created_min", "completed",   "pos_text"};
    const std::shared_ptr<Object> gw = repo->exist(gatewayId) ? repo->object(gatewayId) : nullptr;
    // Gives "gw1 (Shop)" for a gateway with a name, and the bare id otherwise or when the
    // repository does not know it.
    const QString from = gw && !gw->name().isEmpty() ? QStringLiteral("%1 (%2)").arg(gatewayId, gw->name()) : gatewayId;

    // An answer can hold thousands of unusable entries: the first few are told, the rest counted.
    int skipped = 0;
    int incomplete = 0;
    // Counts every skip but logs only the first kEntriesTold. With 5 skipped entries, three lines
    // are logged and the summary reports 5.
    const auto skip = [&](const QString &why) {
        if (++skipped <= kEntriesTold)
            qWarning().noquote() << QStringLiteral("Search answer of gateway %1: %2").arg(from, why);
    };

    QList<std::shared_ptr<PostResult>> hits;
    for (int i = 0; i < arr.size(); ++i) {
        // toObject gives an empty object for a non-object element, so numbers, strings and {} are
        // all skipped here.
        const QJsonObject obj = arr.at(i).toObject();
        if (obj.isEmpty()) {
            skip(QStringLiteral("entry %1 is no hit; skipped").arg(i));
            continue;
        }
        auto hit = std::make_shared<PostResult>();
        // Absent or mistyped fields fall back to an empty string, an invalid QDateTime or false.
        hit->posText = obj.value("pos_text").toString();
        hit->createdAt = QDateTime::fromString(obj.value("created_at").toString(), Qt::ISODate);
        hit->finishedAt = QDateTime::fromString(obj.value("finished_at").toString(), Qt::ISODate);
        hit->strmSerial = obj.value("strm_serial").toString();
        hit->completed = obj.value("completed").toBool();
        // Neither text nor times: a blank row, which no action can use.
        if (hit->posText.isEmpty() && !hit->createdAt.isValid() && !hit->finishedAt.isValid()) {
            skip(QStringLiteral("entry %1 has neither text nor times; skipped").arg(i));
            continue;
        }
        QStringList missing;
        for (const char *key : kKeys) {
            if (!obj.contains(QLatin1String(key)))
                missing << QLatin1String(key);
        }
        // Incomplete entries have their own log cap and counter but are still added.
        if (!missing.isEmpty() && ++incomplete <= kEntriesTold) {
            qWarning().noquote() << QStringLiteral("Search answer of gateway %1: entry %2 lacks %3")
                                        .arg(from)
                                        .arg(i)
                                        .arg(missing.join(QLatin1String(", ")));
        }
        // A gateway answers for its own streams only: another gateway's stream in its answer is
        // none of its business.
        const std::shared_ptr<Object> stream = repo->objectByRecordingSerial(hit->strmSerial);
        // A serial the repository maps to no stream gives null, and that hit is kept.
        if (stream && stream->idParent() != gatewayId) {
            skip(QStringLiteral("%1 is not a stream of this gateway; its hit is skipped").arg(hit->strmSerial));
            continue;
        }
        hits.append(hit);
    }
    // Called once per answer with all kept hits, even when none remain.
    reporesult->addResults(hits);
    if (skipped > 0 || incomplete > 0) {
        qWarning().noquote() << QStringLiteral("Search answer of gateway %1: %2 invalid entries skipped, %3 incomplete")
                                    .arg(from)
                                    .arg(skipped)
                                    .arg(incomplete);
    }
}

QVariantMap SearchPos::previewSpan(const QDateTime &start, const QDateTime &end) const
{
    return PosHitSpan::of(start, end, PosHitSpan::Use::Preview).toVariantMap();
}

QVariantMap SearchPos::downloadSpan(const QDateTime &start, const QDateTime &end) const
{
    return PosHitSpan::of(start, end, PosHitSpan::Use::Download).toVariantMap();
}
