/*
 * Loads the site's door list from the door service through m_client, parses the JSON array into
 * rows and exposes them as a list model, with m_rowIndex mapping each (gateway serial, id) pair to
 * its row. loadDoors() starts a load and onReply() ends it. Each outcome is kept as a load state
 * plus a failure kind, and loadError() turns that into the operator's text only when it is read.
 * Door events later change single rows through setDoorState(). After a load succeeds, open
 * requests held by DoorResponses while the list was not loaded are released.
 */
#include "gateway/doorslist.h"

#include "core/logrepeats.h"
#include "core/peertext.h"
#include "core/softassert.h"
#include "gateway/doorresponses.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QSettings>
#include <QStandardPaths>

SELVANO_SINGLETON_IMPL(DoorsList)

namespace {
const char kBaseUrlKey[] = "doorServiceUrl";
}

DoorsList::DoorsList()
    : QAbstractListModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
    const QString file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/settings.ini";
    const QSettings settings(file, QSettings::IniFormat);
    // An empty or invalid setting falls back to defaultBaseUrl(), so a missing key still gives a
    // usable address.
    const QUrl configured = QUrl::fromUserInput(settings.value(kBaseUrlKey).toString());
    m_baseUrl = configured.isValid() && !configured.isEmpty() ? configured : defaultBaseUrl();
}

QUrl DoorsList::defaultBaseUrl()
{
    return QUrl(QStringLiteral("http://127.0.0.1:8000"));
}

int DoorsList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant DoorsList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const DoorInfo &door = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return door.id;
    case NameRole:
        return door.name;
    case IntValueRole:
        return door.intValue;
    case GwSerialRole:
        return door.gatewaySerial;
    default:
        // Any role not in roleNames(), Qt::DisplayRole included, is logged and answers an invalid
        // QVariant.
        qWarning() << "Should not reach";
        return {};
    }
}

QHash<int, QByteArray> DoorsList::roleNames() const
{
    return {{IdRole, "objId"}, {NameRole, "objName"}, {IntValueRole, "objIntValue"}, {GwSerialRole, "objGwSerial"}};
}

void DoorsList::scheduleLoad()
{
    // With AutoConnection and a functor, a call from another thread is queued to this object's
    // thread, while a call on the GUI thread runs loadDoors() at once.
    QMetaObject::invokeMethod(this, [this] { loadDoors(); }, Qt::AutoConnection);
}

void DoorsList::loadDoors()
{
    // Only the newest load may change the list.
    m_client.cancelAll();
    QUrl url(QStringLiteral("%1/doors/").arg(m_baseUrl.toString(QUrl::StripTrailingSlash)));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    m_client.setTransferTimeout(m_timeoutMs);
    // Loading is set before the request starts, so a request that cannot start still moves from
    // Loading to Failed and notifies.
    setLoadState(LoadState::Loading);
    if (!m_client.get(request, [this](const GatewayReply &reply) { onReply(reply); })) {
        // A URL without a host (a bad "doorServiceUrl"): said as a network failure would be.
        const QString why = QStringLiteral("%1 is not a usable address").arg(url.toString(QUrl::RemoveUserInfo));
        qWarning().noquote() << "Door service failed:" << why;
        setLoadState(LoadState::Failed, Failure::Network, why);
    }
}

void DoorsList::onReply(const GatewayReply &reply)
{
    // The rows are kept when a load fails: a failed reload loses nothing, and the page offers to
    // try again. The client has already said why in the log for the bounds it enforces.
    switch (reply.outcome) {
    case GatewayReply::Outcome::Ok:
        break;
    case GatewayReply::Outcome::TimedOut:
    // An inactive transfer and an overrun of the whole deadline both reach the operator as "did
    // not answer".
    case GatewayReply::Outcome::DeadlineExceeded:
        qWarning() << "Door service did not answer in time";
        setLoadState(LoadState::Failed, Failure::NoAnswer);
        return;
    case GatewayReply::Outcome::TooLarge:
        setLoadState(LoadState::Failed, Failure::TooLarge);
        return;
    case GatewayReply::Outcome::Failed:
        qWarning() << "Door service failed:" << reply.errorText;
        setLoadState(LoadState::Failed, Failure::Network, reply.errorText);
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    SOFT_ASSERT(!doc.isNull());
    SOFT_ASSERT(!doc.isEmpty());
    // Unparseable text gives a null document, which is not an array either, so it takes this
    // branch too; for valid JSON that is not an array the parse error reads as no error.
    if (!doc.isArray()) {
        qWarning() << "Door service answered no door list:" << parseError.errorString();
        setLoadState(LoadState::Failed, Failure::NotAList);
        return;
    }
    // A summary instead of the whole document: a list of a million doors must not flood the log.
    const QJsonArray elements = doc.array();
    qDebug() << "Door list:" << elements.size() << "entries," << reply.body.size() << "bytes";
    // The rows are replaced before the state says Loaded, so anything reacting to Loaded sees the
    // new rows.
    resetDoors(parseDoors(elements));
    setLoadState(LoadState::Loaded);
    // Requests that came while the list was not loaded can be named now.
    DoorResponses::releaseHeldRequests();
}

QList<DoorInfo> DoorsList::parseDoors(const QJsonArray &elements) const
{
    QList<DoorInfo> doors;
    LogRepeats invalid(QString(), kInvalidEntriesTold);
    LogRepeats doorsTold(QStringLiteral("Door list: doors"), kDoorsTold, QtDebugMsg);
    for (const QJsonValue &element : elements) {
        // Anything but an object would make a nameless door 0.
        if (!element.isObject()) {
            if (invalid.tell())
                qWarning() << "Door list: an entry that is not an object is skipped";
            continue;
        }
        const QJsonObject obj = element.toObject();
        // A missing id reads as 0 and a missing name or serial as empty, yet the entry is still
        // listed.
        const int id = obj.value("id").toInt();
        // The name is shown on the doors page and in the requests to open: without direction
        // controls, it cannot pass for another door's.
        const QString name = neutraliseDisplayControls(obj.value("name").toString());
        const QString gwSerial = obj.value("gateway_serial").toString();
        if (doorsTold.tell())
            qDebug() << "id:" << id << ", name:" << name << ", gw_serial:" << gwSerial;
        doors.append(DoorInfo(id, name, gwSerial));
    }
    // Every skipped entry is counted, so this total covers the ones past the per-entry messages
    // too.
    if (invalid.count() > 0)
        qWarning().noquote() << QStringLiteral("Door list: %1 invalid entries skipped").arg(invalid.count());
    return doors;
}

void DoorsList::setLoadState(LoadState state, Failure failure, const QString &detail)
{
    // A repeat of the same state, failure and detail emits nothing, for example a second failure
    // with the same network error text.
    if (m_loadState == state && m_failure == failure && m_failureDetail == detail)
        return;
    m_loadState = state;
    m_failure = failure;
    m_failureDetail = detail;
    emit loadStateChanged();
}

QString DoorsList::loadError() const
{
    if (m_loadState != LoadState::Failed)
        return QString();
    switch (m_failure) {
    case Failure::NoAnswer:
        return tr("The door service did not answer");
    case Failure::NotAList:
        return tr("The door service answered no door list");
    case Failure::Network:
        return tr("The door service failed: %1").arg(m_failureDetail);
    case Failure::TooLarge:
        return tr("The door service's answer is too large");
    case Failure::None:
        break;
    }
    return QString();
}

void DoorsList::resetDoors(const QList<DoorInfo> &doors)
{
    beginResetModel();
    m_rows.clear();
    m_rowIndex.clear();
    for (const DoorInfo &door : doors) {
        // A duplicate (gateway, id) pair keeps both rows on the page, but the index points only to
        // the later one, so events and lookups reach only that row.
        m_rowIndex.insert(Key(door.gatewaySerial, door.id), m_rows.size());
        m_rows.append(door);
    }
    endResetModel();
}

void DoorsList::setDoorState(const QString &gateway, int id, int value)
{
    const auto it = m_rowIndex.constFind(Key(gateway, id));
    if (it == m_rowIndex.constEnd()) {
        qWarning() << "Event for a door not in the list, ignored: gateway" << gateway << "id" << id;
        return;
    }
    DoorInfo &door = m_rows[it.value()];
    // An unchanged state emits no dataChanged.
    if (door.intValue == value)
        return;
    door.intValue = value;
    const QModelIndex idx = index(it.value());
    emit dataChanged(idx, idx, {IntValueRole});
}

std::shared_ptr<DoorInfo> DoorsList::door(const QString &gateway, int id) const
{
    const auto it = m_rowIndex.constFind(Key(gateway, id));
    if (it == m_rowIndex.constEnd())
        return nullptr;
    // The caller gets its own copy: changing it leaves the row alone, and later events do not
    // update it.
    return std::make_shared<DoorInfo>(m_rows.at(it.value()));
}

QString DoorsList::doorNameById(QString gateway, int id)
{
    const auto found = door(gateway, id);
    // An unknown door gives an empty name.
    return found ? found->name : QString();
}
