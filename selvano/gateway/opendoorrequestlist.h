#pragma once

#include "core/singleton.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// A door device's request to open a door: pending until answered, then executed.
struct OpenDoorRequest {
    int doorId = 0;           // the door's id
    QString gatewaySerial;    // the door's gateway serial
    QDateTime datetime;       // when the request arrived (local time)
    bool completed = false;   // answered, by the device or by the operator
    bool processing = false;  // a command for it is under way (set by the page)
    int success = 1;          // 1 completed by the device opening the door, 0 otherwise
};

// The requests to open a door, in order of arrival: at most one pending per door, and the
// executed ones kept for the page up to a bound (the oldest dropped). GUI thread only.
class OpenDoorRequestList : public QAbstractListModel
{
    Q_OBJECT
    SELVANO_SINGLETON(OpenDoorRequestList)

public:
    enum Roles {
        DatetimeRole = Qt::UserRole + 1,
        CompletedRole,
        ProcessingRole,
        SuccessRole,
        DoorIdRole,
        GatewaySerialRole,
    };
    // Executed requests kept; beyond it the oldest executed one is dropped.
    static constexpr int kDefaultMaxExecuted = 500;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends a pending request.
    void addRequest(const std::shared_ptr<OpenDoorRequest> &req);
    // Completes the door's pending request; success 1 when the door opened, 0 otherwise.
    void completeRequest(const QString &gatewaySerial, int doorId, int success = 1);
    // True while the door has a pending request.
    bool hasRequest(const QString &gatewaySerial, int doorId) const;

    void setMaxExecuted(int count);

    // Keeps a request for a door that the door list cannot name yet because it is not loaded;
    // it is listed once the list has loaded (see DoorResponses). A repeat for a door already held,
    // or one beyond kMaxHeld, is not kept: false.
    bool holdRequest(const std::shared_ptr<OpenDoorRequest> &req);
    // The held requests in order of arrival (answered ones completed); the hold is left empty.
    QList<std::shared_ptr<OpenDoorRequest>> takeHeldRequests();
    int heldCount() const { return m_held.size(); }
    // Requests held at most while the door list is not loaded: a flood cannot grow without end.
    static constexpr int kMaxHeld = 1000;

public slots:
    // The operator refuses the door's pending request.
    void cancelRequest(QString gatewaySerial, int doorId);

private:
    OpenDoorRequestList();
    void finish(const QString &gatewaySerial, int doorId, int success, const QVector<int> &roles);
    void dropOldExecuted();

    using Key = QPair<QString, int>;
    QList<std::shared_ptr<OpenDoorRequest>> m_rows;              // in order of arrival
    QHash<Key, std::shared_ptr<OpenDoorRequest>> m_pending;      // (gateway serial, door id) to its pending request
    int m_executedCount = 0;                                     // completed rows held
    int m_maxExecuted = kDefaultMaxExecuted;                     // bound of the executed rows
    QList<std::shared_ptr<OpenDoorRequest>> m_held;              // waiting for the door list, in order of arrival
    QHash<Key, std::shared_ptr<OpenDoorRequest>> m_heldPending;  // the held ones not yet answered, by door
};
