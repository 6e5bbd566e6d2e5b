/*
 * Keeps door-open requests as a flat list model for the page, with a hash from (gateway serial,
 * door id) to the pending request beside the rows. addRequest appends a row and its hash entry.
 * completeRequest and cancelRequest both go through finish, which takes the entry out, marks the
 * shared request completed, signals its row and drops the oldest executed rows beyond the bound.
 * Requests that arrive before the door list is loaded are held outside the rows until
 * takeHeldRequests hands them back in order.
 */
#include "gateway/opendoorrequestlist.h"

#include "core/softassert.h"

#include <QDebug>
#include <QLocale>

#include <utility>

SELVANO_SINGLETON_IMPL(OpenDoorRequestList)

OpenDoorRequestList::OpenDoorRequestList()
    : QAbstractListModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

int OpenDoorRequestList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant OpenDoorRequestList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const OpenDoorRequest &req = *m_rows.at(index.row());
    switch (role) {
    case DatetimeRole:
        // Formatted here, so the page receives text in the system locale's short format rather
        // than a date.
        return QLocale::system().toString(req.datetime, QLocale::ShortFormat);
    case CompletedRole:
        return req.completed;
    case ProcessingRole:
        return req.processing;
    case SuccessRole:
        return req.success;
    case DoorIdRole:
        return req.doorId;
    case GatewaySerialRole:
        return req.gatewaySerial;
    default:
        qWarning() << "Should not reach";
        return {};
    }
}

bool OpenDoorRequestList::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only the processing flag can be written from the page; any other role, or an invalid row,
    // goes to the base, which refuses it.
    if (role != ProcessingRole || !index.isValid() || index.row() >= m_rows.size())
        return QAbstractListModel::setData(index, value, role);
    m_rows[index.row()]->processing = value.toBool();
    emit dataChanged(index, index, {ProcessingRole});
    return true;
}

QHash<int, QByteArray> OpenDoorRequestList::roleNames() const
{
    return {{DatetimeRole, "reqDatetime"}, {CompletedRole, "reqCompleted"}, {ProcessingRole, "reqProcessing"},
            {SuccessRole, "reqSuccess"},   {DoorIdRole, "reqDoorId"},       {GatewaySerialRole, "reqGatewaySerial"}};
}

void OpenDoorRequestList::addRequest(const std::shared_ptr<OpenDoorRequest> &req)
{
    SOFT_ASSERT_OR_RETURN_VOID(req);
    const Key key(req->gatewaySerial, req->doorId);
    // One pending request per door.
    SOFT_ASSERT_OR_RETURN_VOID(!m_pending.contains(key));
    const int row = m_rows.size();
    beginInsertRows(QModelIndex(), row, row);
    m_pending.insert(key, req);
    m_rows.append(req);
    endInsertRows();
}

void OpenDoorRequestList::completeRequest(const QString &gatewaySerial, int doorId, int success)
{
    // A door with no pending row may still have a held request; the answer is stored on that
    // object, and nothing is signalled because it is not a row.
    if (!m_pending.contains(Key(gatewaySerial, doorId))) {
        // A held request the device answered is listed as executed once it is released.
        if (const std::shared_ptr<OpenDoorRequest> held = m_heldPending.take(Key(gatewaySerial, doorId))) {
            held->completed = true;
            held->success = success;
        }
        return;
    }
    // A request starts with success 1, so when the device reports 1 only the completed role
    // changed; a 0 changes the success role too.
    finish(gatewaySerial, doorId, success, success == 1 ? QVector<int>{CompletedRole} : QVector<int>{CompletedRole, SuccessRole});
}

bool OpenDoorRequestList::hasRequest(const QString &gatewaySerial, int doorId) const
{
    return m_pending.contains(Key(gatewaySerial, doorId));
}

void OpenDoorRequestList::cancelRequest(QString gatewaySerial, int doorId)
{
    if (!m_pending.contains(Key(gatewaySerial, doorId))) {
        qWarning("No request found: ['%s', %d]", gatewaySerial.toLocal8Bit().constData(), doorId);
        return;
    }
    // A refusal counts as not opened: success 0.
    finish(gatewaySerial, doorId, 0, {CompletedRole, SuccessRole});
}

void OpenDoorRequestList::finish(const QString &gatewaySerial, int doorId, int success, const QVector<int> &roles)
{
    // Callers check the key first, so take finds the request; the same shared object sits in
    // m_rows, so indexOf locates its row.
    const std::shared_ptr<OpenDoorRequest> req = m_pending.take(Key(gatewaySerial, doorId));
    req->completed = true;
    req->success = success;
    const QModelIndex idx = index(m_rows.indexOf(req));
    emit dataChanged(idx, idx, roles);
    // Counted before the bound is checked, so with the default bound of 500 the 501st executed
    // request drops the oldest one.
    ++m_executedCount;
    dropOldExecuted();
}

void OpenDoorRequestList::setMaxExecuted(int count)
{
    // A negative bound is clamped to 0, which drops every executed row.
    m_maxExecuted = qMax(0, count);
    dropOldExecuted();
}

void OpenDoorRequestList::dropOldExecuted()
{
    // Weeks of requests must not grow the list without end; pending ones always stay.
    while (m_executedCount > m_maxExecuted) {
        // The first completed row is the oldest executed one; pending rows ahead of it are
        // skipped. A positive count means such a row exists.
        int row = 0;
        while (!m_rows.at(row)->completed)
            ++row;
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.removeAt(row);
        endRemoveRows();
        --m_executedCount;
    }
}

bool OpenDoorRequestList::holdRequest(const std::shared_ptr<OpenDoorRequest> &req)
{
    SOFT_ASSERT_OR_RETURN(req, false);
    const Key key(req->gatewaySerial, req->doorId);
    if (m_heldPending.contains(key))
        return false;
    if (m_held.size() >= kMaxHeld)
        return false;
    m_held.append(req);
    m_heldPending.insert(key, req);
    // Told once, when the hold fills.
    if (m_held.size() == kMaxHeld)
        qWarning() << "Door requests waiting for the door list reached" << kMaxHeld << "; later ones are ignored";
    return true;
}

QList<std::shared_ptr<OpenDoorRequest>> OpenDoorRequestList::takeHeldRequests()
{
    // Answered held requests are already marked completed on the shared objects, so clearing the
    // door index loses nothing.
    m_heldPending.clear();
    return std::exchange(m_held, {});
}
