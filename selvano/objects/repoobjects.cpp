/*
 * Keeps the imported object tree in three hash maps (by id, serial and recording serial) plus an
 * ordered id list, and shows it to QML as a flat list model whose row index is the position in
 * m_objectsOrder. addObjectsOf fills the maps inside one model reset and registers this object as
 * each object's row watcher, so objectRowChanged turns an object's own change into dataChanged for
 * its row. Gateways added are queued. The zero-interval ask timer sends their "/streams" requests
 * a few per turn, and the periodic refresh timer queues them all again. Each answer comes back
 * through onGatewayDataReceived to applyStreamList, which updates the ZeroMQ ports of that
 * gateway's own streams. clear must run before a new tree is added; it detaches the watched
 * objects and cancels the requests in flight.
 */
#include "objects/repoobjects.h"

#include "objects/object.h"
#include "core/logrepeats.h"
#include "core/utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QQmlEngine>
#include <QUrl>

#include <cmath>

SELVANO_SINGLETON_IMPL(RepoObjects)

namespace {

const QString kRefPrefix = QStringLiteral("ref://");

// The ZeroMQ port of a stream entry: an integral JSON number, 0 for anything else.
int portFromJson(const QJsonValue &value)
{
    // Any non-number gives 0, including a numeric string such as "5555".
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // Fractions and out-of-range values give 0: 5555.5, -1 and 70000 all do. A literal 0 also
    // comes back as 0, and callers treat it as unusable.
    if (std::floor(d) != d || d < 0 || d > 65535)
        return 0;
    return int(d);
}

}  // namespace

RepoObjects::RepoObjects()
    : QAbstractListModel(nullptr)
{
    // The model has no QObject parent, so its lifetime is that of the singleton.
    SELVANO_SINGLETON_ATTACH();
    // These are the names QML delegates use for the Roles values.
    m_roleNames = {
        {ObjInstRole, "objInst"},
        {ObjNameRole, "objName"},
        {ObjSerialRole, "objSerial"},
        {ObjIsActiveRole, "objIsActive"},
        {ObjIsExpandedRole, "objIsExpanded"},
        {ObjIdRole, "objId"},
        {ObjIdParentRole, "objIdParent"},
        {ObjTypeRole, "objType"},
        {ObjIntValueRole, "objIntValue"},
        {ObjClassNameRole, "objClassName"},
    };
    // The refresh timer repeats every 300000 ms once started. It is not started here; addObjectsOf
    // starts it on the first add.
    m_refreshTimer.setInterval(kDefaultRefreshIntervalMs);
    m_refreshTimer.setSingleShot(false);
    connect(&m_refreshTimer, &QTimer::timeout, this, &RepoObjects::refreshGateways);
    // A zero-interval timer fires once per turn of the event loop for as long as it runs, which
    // paces askNextGateways.
    m_askTimer.setInterval(0);
    connect(&m_askTimer, &QTimer::timeout, this, &RepoObjects::askNextGateways);

    // Utils' id tests (used by QML and the views) are answered here.
    auto isOfType = [this](const QString &id, Object::ObjectTypes type) {
        // QHash::value gives a null shared_ptr for an unknown id, so such an id answers false.
        const std::shared_ptr<Object> obj = m_objectById.value(id);
        return obj != nullptr && obj->type() == type;
    };
    // The three tests capture this, so the destructor must hand Utils an empty set before the
    // repository goes away.
    Utils::setIdTests({[this](const QString &id) { return exist(id); },
                       [isOfType](const QString &id) { return isOfType(id, Object::TypeStream); },
                       [isOfType](const QString &id) { return isOfType(id, Object::TypeGateway); }});
}

RepoObjects::~RepoObjects()
{
    // Live objects still hold this as their row watcher until they are detached here.
    releaseWatchedObjects();
    Utils::setIdTests({});
}

bool RepoObjects::isGatewayId(const std::shared_ptr<Object> &obj)
{
    return obj && obj->type() == Object::TypeGateway;
}

// ---------------------------------------------------------------------------------------------
// List model

int RepoObjects::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;  // a flat list: rows have no children
    // Invariant kept by insertObject: every id in the order list has exactly one entry in
    // m_objectById.
    SOFT_ASSERT(m_objectsOrder.size() == m_objectById.size());
    return m_objectsOrder.size();
}

QVariant RepoObjects::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row();
    // A row past the end gives an empty QVariant instead of indexing out of range.
    SOFT_ASSERT_OR_RETURN(row < m_objectsOrder.size(), QVariant());
    const QString id = m_objectsOrder[row];
    SOFT_ASSERT(m_objectsOrder.size() == m_objectById.size());
    SOFT_ASSERT(m_objectById.contains(id));
    const std::shared_ptr<Object> obj = m_objectById.value(id);
    SOFT_ASSERT_OR_RETURN(obj != nullptr, QVariant());

    switch (role) {
    case Qt::DisplayRole:
        qDebug() << "Why call display role??";
        return QStringLiteral("ABCD");
    case ObjInstRole:
        // QML receives a raw pointer. C++ ownership keeps QML's garbage collector from deleting an
        // object that the shared_ptrs own.
        SOFT_ASSERT(QQmlEngine::objectOwnership(obj.get()) == QQmlEngine::CppOwnership);
        return QVariant::fromValue(obj.get());
    case ObjNameRole:
        return obj->name();
    case ObjSerialRole:
        return obj->serial();
    case ObjIsActiveRole:
        return obj->isActive();
    case ObjIsExpandedRole:
        return obj->isExpanded();
    case ObjIdRole:
        return obj->id();
    case ObjIdParentRole:
        return obj->idParent();
    case ObjTypeRole:
        // The enum is returned as a plain int so QML can compare it.
        return int(obj->type());
    case ObjIntValueRole:
        return obj->intValue();
    case ObjClassNameRole:
        return obj->className();
    default:
        SHOULD_NOT_REACH();
        return QVariant();
    }
}

bool RepoObjects::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Rows past the end are refused quietly here, unlike in data, where they fail an assertion.
    if (!index.isValid() || index.row() >= m_objectsOrder.size())
        return false;
    const QString id = m_objectsOrder[index.row()];
    SOFT_ASSERT(m_objectById.contains(id));
    const std::shared_ptr<Object> obj = m_objectById.value(id);
    SOFT_ASSERT_OR_RETURN(obj != nullptr, false);

    // Every other role is refused.
    if (role != ObjIsExpandedRole) {
        SHOULD_NOT_REACH();
        return false;  // only the expanded flag is writable through the model
    }
    obj->setIsExpanded(value.toBool());
    emit dataChanged(index, index, {role});
    return true;
}

QHash<int, QByteArray> RepoObjects::roleNames() const
{
    return m_roleNames;
}

// ---------------------------------------------------------------------------------------------
// Lookups

bool RepoObjects::exist(const QString &id) const
{
    return m_objectById.contains(id);
}

std::shared_ptr<Object> RepoObjects::object(const QString &id) const
{
    // An unknown id still returns null after the assertion, and getObjectById relies on that to
    // return nullptr.
    SOFT_ASSERT(exist(id));
    return m_objectById.value(id);
}

std::shared_ptr<Object> RepoObjects::objectBySerial(const QString &serial) const
{
    return m_objectBySerial.value(serial);
}

std::shared_ptr<Object> RepoObjects::objectByRecordingSerial(const QString &serial) const
{
    return m_objectByRecordingSerial.value(serial);
}

Object *RepoObjects::getObjectById(const QString &id)
{
    const std::shared_ptr<Object> obj = object(id);
    if (!obj)
        return nullptr;
    SOFT_ASSERT(QQmlEngine::objectOwnership(obj.get()) == QQmlEngine::CppOwnership);
    return obj.get();
}

Object *RepoObjects::getObjectBySerial(const QString &serial)
{
    // A missing serial returns nullptr without a warning, unlike the recording-serial and
    // child-serial lookups.
    const auto it = m_objectBySerial.constFind(serial);
    if (it == m_objectBySerial.constEnd())
        return nullptr;
    const std::shared_ptr<Object> obj = it.value();
    SOFT_ASSERT_OR_RETURN(obj != nullptr, nullptr);
    SOFT_ASSERT(QQmlEngine::objectOwnership(obj.get()) == QQmlEngine::CppOwnership);
    return obj.get();
}

Object *RepoObjects::getObjectByRecordingSerial(const QString &serial)
{
    const std::shared_ptr<Object> obj = objectByRecordingSerial(serial);
    if (!obj) {
        qWarning("No object for serial: %s", qPrintable(serial));
        return nullptr;
    }
    SOFT_ASSERT(QQmlEngine::objectOwnership(obj.get()) == QQmlEngine::CppOwnership);
    return obj.get();
}

// Goes from a child's serial to its parent through idParent: a stream with serial S under gateway
// G returns G's object.
Object *RepoObjects::getDevObjectByChildSerial(const QString &serial)
{
    const std::shared_ptr<Object> obj = objectBySerial(serial);
    if (!obj) {
        qWarning("No object for serial: %s", qPrintable(serial));
        return nullptr;
    }
    const QString idParent = obj->idParent();
    SOFT_ASSERT(!idParent.isEmpty());
    const std::shared_ptr<Object> gw = m_objectById.value(idParent);
    if (!gw) {
        qWarning("Gateway not found for: %s", qPrintable(idParent));
        return nullptr;
    }
    SOFT_ASSERT(QQmlEngine::objectOwnership(gw.get()) == QQmlEngine::CppOwnership);
    return gw.get();
}

QString RepoObjects::recordingsSerialFor(const QString &id)
{
    SOFT_ASSERT(exist(id));
    const std::shared_ptr<Object> obj = m_objectById.value(id);
    SOFT_ASSERT_OR_RETURN(obj != nullptr, QString());
    SOFT_ASSERT(obj->type() == Object::TypeStream);

    const QString forSerial = obj->readSetting(Utils::strmSettingFor());
    if (!forSerial.isEmpty())
        return forSerial;
    const QString url = obj->readSetting(Utils::strmSettingUrl());
    SOFT_ASSERT(!url.isEmpty());
    if (url.startsWith(kRefPrefix))
        return url.mid(kRefPrefix.size());
    return obj->serial();
}

std::shared_ptr<Object> RepoObjects::gatewayOfStream(const QString &id) const
{
    SOFT_ASSERT(exist(id));
    const std::shared_ptr<Object> obj = m_objectById.value(id);
    SOFT_ASSERT_OR_RETURN(obj != nullptr, nullptr);
    const QString idParent = obj->idParent();
    SOFT_ASSERT(exist(idParent));
    const std::shared_ptr<Object> objParent = m_objectById.value(idParent);
    SOFT_ASSERT_OR_RETURN(objParent != nullptr, nullptr);
    // The parent is returned whatever its type; only the assertion checks that it is a gateway.
    SOFT_ASSERT(objParent->type() == Object::TypeGateway);
    return objParent;
}

QString RepoObjects::gatewayHostFor(const QString &id) const
{
    Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    // Without Utils only the stream-id assertion is skipped; the lookup still runs.
    if (utils)
        SOFT_ASSERT(utils->isStreamId(id));
    const std::shared_ptr<Object> gw = gatewayOfStream(id);
    if (!gw)
        return QString();
    const QString host = gw->readSetting(Utils::gwSettingsHost());
    SOFT_ASSERT(!host.isEmpty());
    return host;
}

int RepoObjects::gatewayPortFor(const QString &id) const
{
    const std::shared_ptr<Object> gw = gatewayOfStream(id);
    const Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    if (!gw)
        return 0;
    const QString port = gw->readSetting(Utils::gwSettingsPort());
    SOFT_ASSERT(!port.isEmpty());
    // toInt gives 0 for text that is not wholly a number ("80x" or "abc"), the same value as when
    // there is no gateway.
    const int iPort = port.toInt(nullptr, 10);
    SOFT_ASSERT(iPort > 0);
    return iPort;
}

// ---------------------------------------------------------------------------------------------
// Filling and emptying

void RepoObjects::setImportedStreamMode(int mode)
{
    // A mode outside [0, ModeCount) is ignored, and setting the current mode again emits nothing.
    SOFT_ASSERT_OR_RETURN_VOID(mode >= 0 && mode < Object::ModeCount);
    if (m_importedStreamMode == mode)
        return;
    m_importedStreamMode = mode;
    emit importedStreamModeChanged();
}

void RepoObjects::clear()
{
    // The model is reset around the clearing so views drop every row at once. The refresh timer
    // then waits for the next add.
    beginResetModel();
    m_objectById.clear();
    m_objectsOrder.clear();
    m_gatewayIds.clear();
    m_objectBySerial.clear();
    m_objectByRecordingSerial.clear();
    endResetModel();
    m_refreshTimer.stop();

    // Objects may outlive the repository (views and pipelines hold them); their later changes must
    // not update rows that now show other objects. Answers still on the way belong to the old tree.
    releaseWatchedObjects();
    // Gateways still queued are dropped along with the paused ask timer, so no request for the old
    // tree is sent.
    m_gatewaysToAsk.clear();
    m_askTimer.stop();
    m_gatewayClient.cancelAll();
}

void RepoObjects::releaseWatchedObjects()
{
    // Objects already destroyed fail to lock and are skipped. An object whose list-row watcher is
    // no longer this one keeps its watcher.
    for (const std::weak_ptr<Object> &held : m_connectedObjects) {
        const std::shared_ptr<Object> obj = held.lock();
        if (obj != nullptr && obj->rowWatcher(Object::ObjectListRow) == this)
            obj->setRowWatcher(Object::ObjectListRow, nullptr, -1);
    }
    m_connectedObjects.clear();
}

void RepoObjects::addObjects(const QList<std::shared_ptr<Object>> &objects)
{
    addObjectsOf(objects);
}

void RepoObjects::addImportedObjects(const QVector<std::shared_ptr<Object>> &objects)
{
    addObjectsOf(objects);
}

// Shared by the QList and QVector entry points; List only needs size() and range iteration.
template <typename List>
void RepoObjects::addObjectsOf(const List &objects)
{
    // New rows are appended after the existing ones, all inside one reset.
    beginResetModel();
    // One growth for the whole tree rather than a rehash every time a table doubles.
    const int expected = m_objectsOrder.size() + objects.size();
    m_objectById.reserve(expected);
    m_objectBySerial.reserve(expected);
    m_objectsOrder.reserve(expected);
    m_connectedObjects.reserve(size_t(expected));
    // Objects whose serial an earlier one holds: a server can send thousands, told in one line.
    int sharedSerials = 0;
    for (const std::shared_ptr<Object> &obj : objects) {
        SOFT_ASSERT(obj != nullptr);
        if (!obj)
            continue;
        if (obj->id().isEmpty())
            SELVANO_ASSERT_FAILED("obj->id() > 0");
        SOFT_ASSERT(obj->type()>=0 && obj->type()<Object::TypeCount);
        SOFT_ASSERT(!m_objectById.contains(obj->id()));
        SOFT_ASSERT(obj->idParent().isEmpty() || m_objectById.contains(obj->idParent()));
        SOFT_ASSERT(m_objectById.size() == m_objectsOrder.size());
        SOFT_ASSERT(!obj->serial().isEmpty());
        // Only the first duplicate raises the assertion on its own; the total is reported after
        // the loop. QHash::insert then lets the later object replace the earlier one in the serial
        // map.
        if (m_objectBySerial.contains(obj->serial()) && ++sharedSerials == 1)
            SELVANO_ASSERT_FAILED("!m_objectBySerial.contains(obj->serial())");
        SOFT_ASSERT(QQmlEngine::objectOwnership(obj.get()) == QQmlEngine::CppOwnership);

        qDebug("Adding %s", qPrintable(obj->name()));
        // Only gateways are remembered and queued for a stream-list request; sensors and actuators
        // are just logged.
        switch (obj->type()) {
        case Object::TypeGateway:
            qDebug("  DEV: %s", qPrintable(obj->serial()));
            m_gatewayIds.insert(obj->id());
            m_gatewaysToAsk.append(obj->id());
            break;
        case Object::TypeSensor:
            qDebug("  SENS: %s", qPrintable(obj->serial()));
            break;
        case Object::TypeActuator:
            qDebug("  ACTR: %s", qPrintable(obj->serial()));
            break;
        default:
            break;
        }
        // The watcher must be set before insertObject appends the id, because the row passed is
        // the index the id is about to get: with 5 rows already present, the object gets row 5.
        connectObject(obj, m_objectsOrder.size());
        insertObject(obj);
    }
    endResetModel();

    if (sharedSerials > 1)
        SELVANO_ASSERT_FAILED("!m_objectBySerial.contains(obj->serial())")
            << "for" << sharedSerials << "objects in all";
    SOFT_ASSERT(m_objectById.size() == m_objectsOrder.size());
    SOFT_ASSERT(m_objectById.size() == m_objectBySerial.size());
    // A running refresh timer is not restarted, so a second add keeps the current period.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
    if (!m_gatewaysToAsk.isEmpty())
        m_askTimer.start();
}

void RepoObjects::insertObject(const std::shared_ptr<Object> &obj)
{
    m_objectById.insert(obj->id(), obj);
    m_objectBySerial.insert(obj->serial(), obj);
    if (obj->type() == Object::TypeStream)
        m_objectByRecordingSerial.insert(recordingsSerialFor(obj->id()), obj);
    m_objectsOrder.append(obj->id());
}

void RepoObjects::connectObject(const std::shared_ptr<Object> &obj, int row)
{
    // The object tells its row of its changes after its own signals: where the first of their
    // connections would.
    obj->setRowWatcher(Object::ObjectListRow, this, row);
    m_connectedObjects.push_back(obj);
}

void RepoObjects::objectRowChanged(const Object &obj, int row, Change change)
{
    // IsActive maps to the active role and IntValue to the int-value role; every other change maps
    // to the expanded role.
    const int role = change == IsActive ? ObjIsActiveRole : change == IntValue ? ObjIntValueRole : ObjIsExpandedRole;
    const int currentIndex = row;
    const QString currentId = obj.id();
    SOFT_ASSERT_OR_RETURN_VOID(currentIndex < m_objectsOrder.size());
    // A row that no longer holds this object's id is ignored rather than updated with another
    // object's data.
    SOFT_ASSERT_OR_RETURN_VOID(m_objectsOrder[currentIndex] == currentId);
    const QModelIndex idx = index(currentIndex);
    emit dataChanged(idx, idx, {role});
}

// ---------------------------------------------------------------------------------------------
// The gateways' stream lists

void RepoObjects::fetchGatewayData(const std::shared_ptr<Object> &gw)
{
    SOFT_ASSERT_OR_RETURN_VOID(gw != nullptr);
    // Gateways without a host or port setting are skipped without a log.
    if (gw->readSetting(Utils::gwSettingsHost()).isEmpty() || gw->readSetting(Utils::gwSettingsPort()).isEmpty())
        return;
    QString refusal;
    // gatewayUrl can refuse a gateway; the reason it writes is logged and no request is sent.
    const QUrl url = GatewayClient::gatewayUrl(*gw, QStringLiteral("/streams"), QUrlQuery(), &refusal);
    if (!url.isValid()) {
        qWarning().noquote() << QStringLiteral("Gateway %1: %2; stream list not requested").arg(gw->serial(), refusal);
        return;
    }
    const QString urlText = url.toString();
    const QString gatewayId = gw->id();
    // The callback captures the id and url text, not the gateway. applyStreamList looks the id up
    // again, so an answer for a gateway removed in the meantime is dropped.
    const bool sent = m_gatewayClient.get(url, [this, urlText, gatewayId](const GatewayReply &reply) {
        onGatewayDataReceived(reply, urlText, gatewayId);
    });
    SOFT_ASSERT(sent);
}

void RepoObjects::refreshGateways()
{
    // Only gateways not already waiting are appended. With gateways A, B and C where B still
    // waits, the queue becomes B, A, C.
    const QSet<QString> waiting(m_gatewaysToAsk.cbegin(), m_gatewaysToAsk.cend());
    for (const QString &id : qAsConst(m_gatewayIds)) {
        if (!waiting.contains(id))
            m_gatewaysToAsk.append(id);
    }
    if (!m_gatewaysToAsk.isEmpty())
        m_askTimer.start();
}

void RepoObjects::askNextGateways()
{
    // A few per turn of the event loop: a site of hundreds of gateways never holds the GUI thread
    // for all of their requests at once.
    for (int sent = 0; sent < kGatewaysAskedPerTurn && !m_gatewaysToAsk.isEmpty(); ++sent) {
        const QString id = m_gatewaysToAsk.takeFirst();
        SOFT_ASSERT(m_objectById.contains(id));
        const std::shared_ptr<Object> gw = m_objectById.value(id);
        SOFT_ASSERT(gw != nullptr);
        // An id no longer in the repository is dropped from the queue without a request.
        if (!gw)
            continue;
        SOFT_ASSERT(gw->type() == Object::TypeGateway);
        fetchGatewayData(gw);
    }
    if (m_gatewaysToAsk.isEmpty())
        m_askTimer.stop();
}

void RepoObjects::onGatewayDataReceived(const GatewayReply &reply, const QString &url, const QString &gatewayId)
{
    // Any failed outcome leaves the ports as they are; only a timeout is warned about beyond the
    // debug line.
    if (reply.outcome != GatewayReply::Outcome::Ok) {
        qDebug() << "fetchGatewayData error:" << reply.error << "(" << url << ")";
        if (reply.outcome == GatewayReply::Outcome::TimedOut) {
            qWarning().noquote() << QStringLiteral("Gateway %1 did not answer within %2 ms; stream list unchanged")
                                        .arg(url)
                                        .arg(m_gatewayClient.transferTimeout());
        }
        return;
    }
    applyStreamList(reply.body, url, gatewayId);
}

void RepoObjects::applyStreamList(const QByteArray &body, const QString &url, const QString &gatewayId)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    SOFT_ASSERT(!doc.isNull());
    SOFT_ASSERT(!doc.isEmpty());
    // Invalid JSON or a non-array top level rejects the whole answer before any port is touched.
    if (doc.isNull()) {
        qWarning().noquote() << QStringLiteral("Stream list from %1 is not valid JSON (%2 at offset %3); nothing changed")
                                    .arg(url, parseError.errorString())
                                    .arg(parseError.offset);
        return;
    }
    if (!doc.isArray()) {
        qWarning().noquote() << QStringLiteral("Stream list from %1 is not a JSON array; nothing changed").arg(url);
        return;
    }

    // Only this gateway's own streams take ports from its answer: a serial is looked up among its
    // children, never across the repository, so that no gateway can steer another's streams (or a
    // door sensor that shares a serial).
    const std::shared_ptr<Object> gw = m_objectById.value(gatewayId);
    if (!gw || gw->type() != Object::TypeGateway) {
        qDebug() << "Stream list from" << url << "for a gateway no longer in the repository; ignored";
        return;
    }
    // Keyed by serial, so if two of the gateway's own streams share a serial, the later one in
    // import order is the one updated.
    QHash<QString, std::shared_ptr<Object>> ownStreams;
    for (const QString &id : qAsConst(m_objectsOrder)) {
        const std::shared_ptr<Object> obj = m_objectById.value(id);
        if (obj && obj->type() == Object::TypeStream && obj->idParent() == gatewayId)
            ownStreams.insert(obj->serial(), obj);
    }

    // An answer can hold thousands of unusable entries, or of changed ports: the first few are
    // told, the rest counted.
    LogRepeats skipped(QString(), kInvalidEntriesTold);
    // Every skip is counted; only the first kInvalidEntriesTold (3) are logged one by one.
    auto skip = [&](const QString &why) {
        if (skipped.tell())
            qWarning().noquote() << QStringLiteral("Stream list from %1: %2").arg(url, why);
    };
    LogRepeats newPorts(QStringLiteral("Stream list from %1: new zmq ports").arg(url), kNewPortsTold, QtDebugMsg);

    const QJsonArray gateways = doc.array();
    for (const QJsonValue &gwValue : gateways) {
        // A non-object entry becomes an empty object, lacks "streams", and is skipped like one
        // without the key.
        const QJsonObject gwObj = gwValue.toObject();
        if (!gwObj.contains(QLatin1String("streams"))) {
            // The assertion fires only for the first bad entry, so one broken answer raises it at
            // most once.
            if (skipped.count() == 0)
                SOFT_ASSERT(gwObj.contains("streams"));
            skip(QStringLiteral("an entry without \"streams\" is skipped"));
            continue;
        }
        const QJsonArray streams = gwObj.value(QStringLiteral("streams")).toArray();
        for (const QJsonValue &strmValue : streams) {
            const QJsonObject strm = strmValue.toObject();
            const QString serial = strm.value(QStringLiteral("serial")).toString();
            // A serial that is not a JSON string reads as empty and is skipped.
            if (strm.isEmpty() || serial.isEmpty()) {
                if (skipped.count() == 0) {
                    SOFT_ASSERT(!strm.isEmpty());
                    SOFT_ASSERT(strm.contains("serial"));
                    SOFT_ASSERT(!serial.isEmpty());
                }
                skip(QStringLiteral("a stream entry without a serial is skipped"));
                continue;
            }
            const std::shared_ptr<Object> strmObj = ownStreams.value(serial);
            // A serial unknown to the repository is dropped without being counted; only the serial
            // of an object outside this gateway counts as a skip.
            if (!strmObj) {
                // Unknown serials are normal (streams the event server does not list); the serial of
                // an object of another gateway is not.
                if (m_objectBySerial.contains(serial))
                    skip(QStringLiteral("%1 is not a stream of gateway %2; its port is not changed").arg(serial, gw->serial()));
                continue;
            }
            const QJsonValue portValue = strm.value(QStringLiteral("zmq_port"));
            // A missing key is counted as a skip, while an explicit null at 635 leaves the port
            // unchanged without being counted.
            if (portValue.isUndefined()) {
                if (skipped.count() == 0)
                    SOFT_ASSERT(strm.contains("zmq_port"));
                skip(QStringLiteral("stream %1 has no zmq_port; its port is unchanged").arg(serial));
                continue;
            }
            if (portValue.isNull())
                continue;
            // Non-numbers, fractions, values out of range and 0 all come back as 0 and are
            // rejected here.
            const int zmqPort = portFromJson(portValue);
            if (zmqPort <= 0) {
                if (skipped.count() == 0)
                    SOFT_ASSERT(zmqPort > 0);
                // The value as JSON text: the compact array of it without its brackets.
                const QByteArray asJson = QJsonDocument(QJsonArray{portValue}).toJson(QJsonDocument::Compact);
                skip(QStringLiteral("stream %1 has no usable zmq_port (%2); its port is unchanged")
                         .arg(serial, QString::fromUtf8(asJson.mid(1, asJson.size() - 2))));
                continue;
            }
            // setZmqPort is called only on a real change. The first kNewPortsTold (20) changes are
            // logged at debug level.
            if (zmqPort != strmObj->zmqPort()) {
                strmObj->setZmqPort(zmqPort);
                if (newPorts.tell())
                    qDebug() << "New zmq:" << zmqPort << "for" << serial;
            }
        }
    }
    // The total includes the entries already logged one by one.
    if (skipped.count() > 0)
        qWarning().noquote()
            << QStringLiteral("Stream list from %1: %2 invalid entries skipped").arg(url).arg(skipped.count());
}
