#pragma once

#include "core/singleton.h"
#include "objects/gatewayclient.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class QJsonArray;

// One door; a door is named by the pair (gateway serial, door id).
struct DoorInfo {
    static constexpr int kUnknown = -1;  // no event has told the state yet

    DoorInfo() = default;
    DoorInfo(int id, const QString &name, const QString &gatewaySerial)
        : id(id), name(name), gatewaySerial(gatewaySerial)
    {
    }

    int id = 0;                // door id, unique per gateway
    QString name;              // door name from the door service
    int intValue = kUnknown;   // 0 closed, 1 open, kUnknown until an event tells
    QString gatewaySerial;     // serial of the gateway that controls the door
};

// The site's doors with their states, loaded from the local door service ("GET {base}/doors/")
// and kept up to date by the door devices' events. The service is asked through the gateway HTTP
// client, so an endless or dripping answer ends at its body cap or deadline. GUI thread only.
class DoorsList : public QAbstractListModel
{
    Q_OBJECT
    SELVANO_SINGLETON(DoorsList)

    Q_PROPERTY(LoadState loadState READ loadState NOTIFY loadStateChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadStateChanged)

public:
    enum Roles { IdRole = Qt::UserRole + 1, NameRole, IntValueRole, GwSerialRole };
    enum class LoadState { NotLoaded, Loading, Loaded, Failed };
    Q_ENUM(LoadState)

    static constexpr int kDefaultTimeoutMs = 10000;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Asks for the door list to be loaded on the GUI thread; safe from any thread.
    void scheduleLoad();

    // Replaces all rows.
    void resetDoors(const QList<DoorInfo> &doors);
    // Sets a door's state; a door not in the list is logged and left alone.
    void setDoorState(const QString &gateway, int id, int value);
    // A copy of the door's record, or null when the list has no such door.
    std::shared_ptr<DoorInfo> door(const QString &gateway, int id) const;

    LoadState loadState() const { return m_loadState; }
    // Why the last load failed, for the operator, in the current language; empty unless Failed.
    QString loadError() const;

    // The door service's base URL ("doorServiceUrl" in settings.ini, else the default).
    QUrl baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QUrl &url) { m_baseUrl = url; }
    static QUrl defaultBaseUrl();
    // A load that hears nothing for this long fails.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    // A load that takes longer than this as a whole fails (the client's default until set).
    void setDeadline(int ms) { m_client.setDeadline(ms); }
    // A door list longer than this many bytes is refused (the client's default until set).
    void setMaxBodyBytes(qint64 bytes) { m_client.setMaxBodyBytes(bytes); }
    // An answer's bad entries are counted; only this many are told one by one, and as many doors.
    static constexpr int kInvalidEntriesTold = 3;
    static constexpr int kDoorsTold = 20;

public slots:
    // Asks the door service for the list (again); an earlier load under way is abandoned.
    void loadDoors();
    QString doorNameById(QString gateway, int id);

signals:
    void loadStateChanged();

private:
    DoorsList();
    // Why a load failed; the operator's text is made when it is read, so it follows the language.
    enum class Failure { None, NoAnswer, NotAList, Network, TooLarge };

    void onReply(const GatewayReply &reply);
    // The doors of a JSON array; elements that are no object are skipped and counted.
    QList<DoorInfo> parseDoors(const QJsonArray &elements) const;
    void setLoadState(LoadState state, Failure failure = Failure::None, const QString &detail = QString());

    using Key = QPair<QString, int>;
    QList<DoorInfo> m_rows;                 // in the door service's order
    QHash<Key, int> m_rowIndex;             // (gateway serial, id) to row
    GatewayClient m_client;                 // the door service's connection; holds the load under way
    QUrl m_baseUrl;                         // the door service's base URL
    int m_timeoutMs = kDefaultTimeoutMs;    // transfer time-out of a load
    LoadState m_loadState = LoadState::NotLoaded;  // how the last load went
    Failure m_failure = Failure::None;      // why the last load failed
    QString m_failureDetail;                // the network's own words on a Network failure
};
