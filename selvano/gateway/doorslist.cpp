#include "gateway/doorslist.h"

#include "core/softassert.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkReply>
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
    QMetaObject::invokeMethod(this, [this] { loadDoors(); }, Qt::AutoConnection);
}

void DoorsList::loadDoors()
{
    if (m_reply) {
        // Only the newest load may change the list.
        QNetworkReply *old = m_reply;
        m_reply = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    QUrl url(QStringLiteral("%1/doors/").arg(m_baseUrl.toString(QUrl::StripTrailingSlash)));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(m_timeoutMs);
    QNetworkReply *reply = m_network.get(request);
    m_reply = reply;
    setLoadState(LoadState::Loading);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReply(reply); });
}

void DoorsList::onReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        // The rows are kept: a failed reload loses nothing, and the page offers to try again.
        qWarning() << "Door service failed:" << reply->errorString();
        if (reply->error() == QNetworkReply::OperationCanceledError)
            setLoadState(LoadState::Failed, Failure::NoAnswer);
        else
            setLoadState(LoadState::Failed, Failure::Network, reply->errorString());
        return;
    }
    const QByteArray body = reply->readAll();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    SOFT_ASSERT(!doc.isNull());
    SOFT_ASSERT(!doc.isEmpty());
    qDebug() << doc;
    if (!doc.isArray()) {
        qWarning() << "Door service answered no door list:" << parseError.errorString();
        setLoadState(LoadState::Failed, Failure::NotAList);
        return;
    }
    QList<DoorInfo> doors;
    for (const QJsonValue &element : doc.array()) {
        const QJsonObject obj = element.toObject();
        const int id = obj.value("id").toInt();
        const QString name = obj.value("name").toString();
        const QString gwSerial = obj.value("gateway_serial").toString();
        qDebug() << "id:" << id << ", name:" << name << ", gw_serial:" << gwSerial;
        doors.append(DoorInfo(id, name, gwSerial));
    }
    resetDoors(doors);
    setLoadState(LoadState::Loaded);
}

void DoorsList::setLoadState(LoadState state, Failure failure, const QString &detail)
{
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
    return std::make_shared<DoorInfo>(m_rows.at(it.value()));
}

QString DoorsList::doorNameById(QString gateway, int id)
{
    const auto found = door(gateway, id);
    return found ? found->name : QString();
}
