#pragma once

#include "core/singleton.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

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

// What a save writes besides the object tree: the lens circle of each stream's pipeline, the views
// and the layout cells. Those live in layers above the store, which hand them over through
// LocalDatabase::setLiveState.
struct LiveLens {
    int centerX = 0;    // lens centre in picture pixels
    int centerY = 0;
    double radius = 0;  // lens circle radius in picture pixels
    double fov = 0;     // lens field of view in degrees
};

struct LiveView {
    QString streamId;       // id of the view's stream object
    QString name;           // unique among the views of one stream
    int profile = 0;        // 0 plain, 1 fisheye
    bool active = false;    // takes part in the multiple view
    bool hasSpecs = false;  // the four angles below were read from the view's dewarp parameters
    double roll = 0;
    double tilt = 0;
    double pan = 0;
    double fov = 0;
};

struct LiveLayoutCell {
    QString name;          // the layout the cell belongs to
    QString serialStream;  // stream chosen for the cell; empty when none
    QString viewName;      // view chosen for the cell; empty when none
    int numRows = 0;       // row and column counts of the whole layout
    int numCols = 0;
    int rowspan = 0;       // the cell's own spans
    int colspan = 0;
};

struct LiveState {
    // The lens of a stream's pipeline; none when the stream has no pipeline or no camera geometry.
    std::function<std::optional<LiveLens>(const QString &streamId)> lens;
    // Every view of every stream, in the views' list order.
    std::function<QList<LiveView>()> views;
    // One view of a stream by name; none when the stream has no view of that name.
    std::function<std::optional<LiveView>(const QString &streamId, const QString &name)> view;
    // Every cell of every layout, in model order.
    std::function<QList<LiveLayoutCell>()> layoutCells;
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
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
    Q_PROPERTY(QString updateNotice READ updateNotice NOTIFY updateNoticeChanged)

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

    // What the save and the update read of the pipelines, views and layout cells. Installed once
    // by the program at start-up; a part left empty reads as nothing (no lens, no views, no cells).
    static void setLiveState(LiveState state);

    // The stored row of a stream of that serial under that gateway, or null.
    std::shared_ptr<StreamInfo> storedStream(const QString &serialGateway, const QString &serial) const;

    // Why the last save or update wrote nothing, as the operator reads it; empty after a success.
    QString saveError() const { return m_saveError; }
    // After an update that succeeded: that the view or its stream has no stored row yet, so that its
    // values are kept only by the next "Save settings", as the operator reads it; empty otherwise.
    QString updateNotice() const { return m_updateNotice; }

signals:
    void storeProblemChanged();
    void saveErrorChanged();
    void updateNoticeChanged();

public slots:
    // Writes the whole store from the live objects, views and layout cells, all or nothing: any
    // failure leaves the file as it was. Refused while no site is loaded (not signed in, or no
    // object tree), so that a save then cannot wipe the stored choices. False when nothing was
    // written; saveError() then tells why.
    bool save();
    // Writes the stored rows of one stream and of one of its views (by name) from their live
    // values, both or neither; a stream or view without a stored row stays without one, and
    // updateNotice() then tells the operator that "Save settings" is needed to keep the values.
    bool updateConsumer(QString idObj, QString consumerName);

    bool isStreamActive(const QString &serial);
    // The stored views of a stream, in row order; an empty list when there are none.
    const QList<std::shared_ptr<ViewInfo>> &viewsByStreamSerial(const QString &serial);
    std::shared_ptr<StreamInfo> streamInfoBySerial(const QString &serial);
    // The stored cells of the layout of exactly that name, in row order.
    QList<std::shared_ptr<LayoutInfo>> layoutsInfoByName(const QString &name);

private:
    LocalDatabase();

    std::unique_ptr<LocalDatabasePriv> d;
    QString m_saveError;     // the operator's text for the last save or update that failed
    QString m_updateNotice;  // the operator's text when the last update found no stored row
};
