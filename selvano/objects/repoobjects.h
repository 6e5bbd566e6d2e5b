#pragma once

#include "core/singleton.h"
#include "objects/gatewayclient.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include "objects/object.h"

#include <memory>
#include <vector>

// The one store of the imported object tree: a flat list model (one row per object, in import
// order) with lookups by id, serial and recording serial. It also keeps the streams' ZeroMQ ports
// up to date by asking every gateway for its stream list ("/streams") when the tree is filled and
// then on a timer.
class RepoObjects : public QAbstractListModel, private ObjectRowWatcher {
    Q_OBJECT
    SELVANO_SINGLETON(RepoObjects)
    // The mode (an Object::ObjectModes value) the streams of an import start in: the multiple
    // view's current one, handed down by the QML side.
    Q_PROPERTY(
        int importedStreamMode READ importedStreamMode WRITE setImportedStreamMode NOTIFY importedStreamModeChanged)

public:
    enum Roles {
        ObjInstRole = Qt::UserRole + 1,  // 257
        ObjNameRole,
        ObjSerialRole,
        ObjIsActiveRole,
        ObjIsExpandedRole,
        ObjIdRole,
        ObjIdParentRole,
        ObjTypeRole,
        ObjIntValueRole,
        ObjClassNameRole,  // 266
    };

    ~RepoObjects() override;

    static constexpr int kDefaultRefreshIntervalMs = 300000;
    // A gateway that has not answered its stream list by then is given up until the next pass.
    static constexpr int kDefaultRequestTimeoutMs = GatewayClient::kDefaultTransferTimeoutMs;

    // List model.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    // Lookups for the program's classes; none of them changes the maps.
    bool exist(const QString &id) const;
    std::shared_ptr<Object> object(const QString &id) const;
    std::shared_ptr<Object> objectBySerial(const QString &serial) const;
    std::shared_ptr<Object> objectByRecordingSerial(const QString &serial) const;
    const QHash<QString, std::shared_ptr<Object>> &objects() const { return m_objectById; }
    QSet<QString> gatewayIds() const { return m_gatewayIds; }
    // Whether obj is a gateway (false for null).
    static bool isGatewayId(const std::shared_ptr<Object> &obj);
    // The "host" and "port" settings of a stream's gateway (empty / 0 when there is none).
    QString gatewayHostFor(const QString &id) const;
    int gatewayPortFor(const QString &id) const;

    // The import: empty the repository, then add the whole new tree (parents before children).
    void clear();
    void addObjects(const QList<std::shared_ptr<Object>> &objects);
    // The same for the import's tree, held in a vector (no allocation per entry).
    void addImportedObjects(const QVector<std::shared_ptr<Object>> &objects);

    int importedStreamMode() const { return m_importedStreamMode; }
    void setImportedStreamMode(int mode);

    // The gateways' stream-list polling.
    int refreshInterval() const { return m_refreshTimer.interval(); }
    void setRefreshInterval(int ms) { m_refreshTimer.setInterval(ms); }
    bool isRefreshTimerActive() const { return m_refreshTimer.isActive(); }
    int requestTimeout() const { return m_gatewayClient.transferTimeout(); }
    void setRequestTimeout(int ms) { m_gatewayClient.setTransferTimeout(ms); }
    // Gateways whose stream-list request is still to be sent (after an import or a refresh).
    int gatewaysWaitingToBeAsked() const { return m_gatewaysToAsk.size(); }
    // The gateways' client, with its deadline and size cap.
    GatewayClient &gatewayClient() { return m_gatewayClient; }

signals:
    void importedStreamModeChanged();

public slots:
    Object *getObjectById(const QString &id);
    Object *getObjectBySerial(const QString &serial);
    Object *getObjectByRecordingSerial(const QString &serial);
    Object *getDevObjectByChildSerial(const QString &serial);
    QString recordingsSerialFor(const QString &id);

private:
    RepoObjects();

    // The parent gateway of a stream, with the checks that the address lookups share.
    std::shared_ptr<Object> gatewayOfStream(const QString &id) const;
    template <typename List>
    void addObjectsOf(const List &objects);
    void insertObject(const std::shared_ptr<Object> &obj);
    void connectObject(const std::shared_ptr<Object> &obj, int row);
    // ObjectRowWatcher: a watched object's row shows a change.
    void objectRowChanged(const Object &obj, int row, Change change) override;
    void fetchGatewayData(const std::shared_ptr<Object> &gw);
    void onGatewayDataReceived(const GatewayReply &reply, const QString &url, const QString &gatewayId);
    // Applies one gateway's answer to that gateway's own streams only.
    void applyStreamList(const QByteArray &body, const QString &url, const QString &gatewayId);
    void refreshGateways();
    // Sends the stream-list requests of the next few gateways waiting for one.
    void askNextGateways();

    QHash<int, QByteArray> m_roleNames;
    int m_importedStreamMode = Object::ModeRecordings;  // mode of the streams an import makes
    QSet<QString> m_gatewayIds;
    QList<QString> m_objectsOrder;
    QHash<QString, std::shared_ptr<Object>> m_objectById;
    QHash<QString, std::shared_ptr<Object>> m_objectBySerial;
    QHash<QString, std::shared_ptr<Object>> m_objectByRecordingSerial;
    // Asks the gateways for their stream lists; the requests in flight are dropped unanswered
    // when the repository is emptied.
    GatewayClient m_gatewayClient;
    QTimer m_refreshTimer;
    // Gateway ids whose stream list is still to be asked for, in order; a few go per turn of the
    // event loop (m_askTimer, zero interval, runs while any wait).
    QList<QString> m_gatewaysToAsk;
    QTimer m_askTimer;
    static constexpr int kGatewaysAskedPerTurn = 16;  // requests sent per turn of the event loop
    // Objects whose changes update rows; let go of when the repository is emptied. Held weakly, in
    // a vector: no allocation per object.
    std::vector<std::weak_ptr<Object>> m_connectedObjects;
    // Detaches the watched objects still alive from their rows.
    void releaseWatchedObjects();

public:
    // Unusable entries of one stream-list answer told one by one; the rest only in the count.
    static constexpr int kInvalidEntriesTold = 3;
    // Of an answer's streams whose port changed, only this many are told one by one.
    static constexpr int kNewPortsTold = 20;
};
