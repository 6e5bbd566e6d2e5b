#pragma once

#include "core/singleton.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// The rows of the local database, as plain records.

struct GatewayInfo {
    GatewayInfo(int id, const QString &serial)
        : id(id), serial(serial)
    {
    }
    int id;
    QString serial;
};

struct StreamInfo {
    StreamInfo(int id, const QString &serialGateway, const QString &serial, double centerX, double centerY,
               double radius, double fov, bool active)
        : id(id), serialGateway(serialGateway), serial(serial), centerX(centerX), centerY(centerY),
          radius(radius), fov(fov), active(active)
    {
    }
    int id;
    QString serialGateway;
    QString serial;
    double centerX;
    double centerY;
    double radius;
    double fov;
    bool active;
};

struct ViewInfo {
    ViewInfo(int id, const QString &serialStream, const QString &name, int profile, double roll, double tilt,
             double pan, double fov, bool active)
        : id(id), serialStream(serialStream), name(name), profile(profile), roll(roll), tilt(tilt), pan(pan),
          fov(fov), active(active)
    {
    }
    int id;
    QString serialStream;
    QString name;
    int profile;
    double roll;
    double tilt;
    double pan;
    double fov;
    bool active;
};

// One cell of a stored layout.
struct LayoutInfo {
    QString name;
    QString serialStream;
    QString viewName;
};

class LocalDatabasePriv;

// The local store "objects.data" (SQLite) in the application data directory: every stream's
// fisheye circle and watched flag, the extra named views of the streams and the cells of the
// layouts. It is read once, when the singleton is made, into in-memory tables that answer the
// lookups below.
//
// A store that cannot be used is never repaired or overwritten: a damaged, locked or unreadable
// file is left exactly as it is and is not touched again in the session (the lookups answer as for
// an empty store); a read-only one is loaded but cannot be saved to. The problem is logged once as
// one warning and offered to the shell through storeProblem and storeError.
class LocalDatabase : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(LocalDatabase)

    Q_PROPERTY(StoreProblem storeProblem READ storeProblem NOTIFY storeProblemChanged)
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeProblemChanged)

public:
    enum StoreProblem {
        StoreHealthy,     // loaded; saves may write
        StoreDamaged,     // not a database, truncated or failing its integrity check: not loaded
        StoreLocked,      // held by another program beyond one wait: not loaded
        StoreReadOnly,    // the file or its folder cannot be written: loaded, never saved to
        StoreUnavailable, // cannot be opened or read (no SQLite, no permission): not loaded
    };
    Q_ENUM(StoreProblem)

    ~LocalDatabase() override;

    static QString fileName() { return QStringLiteral("objects.data"); }
    // How long start-up waits, once, for a store that another program holds locked.
    static constexpr int lockWaitMs() { return 2000; }

    StoreProblem storeProblem() const;
    // The problem as the operator reads it, in the current language; empty for a healthy store.
    QString storeError() const;
    // The one warning line that tells the problem in the log; empty for a healthy store.
    QString storeProblemLogLine() const;
    // Whether a save may write to the file: only a healthy store, so that nothing of a store that
    // was not loaded is replaced.
    bool canSave() const { return storeProblem() == StoreHealthy; }

signals:
    void storeProblemChanged();

public slots:
    bool isStreamActive(const QString &serial);
    // The stored views of a stream, in row order; an empty list when there are none.
    const QList<std::shared_ptr<ViewInfo>> &viewsByStreamSerial(const QString &serial);
    std::shared_ptr<StreamInfo> streamInfoBySerial(const QString &serial);
    // The stored cells of the layout of exactly that name, in row order.
    QList<std::shared_ptr<LayoutInfo>> layoutsInfoByName(const QString &name);

private:
    LocalDatabase();

    std::unique_ptr<LocalDatabasePriv> d;
};
