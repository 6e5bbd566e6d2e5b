#include "objects/localdatabase.h"

#include "core/utils.h"

#include <QDebug>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// The database connection, the in-memory tables and every statement of the local store.
class LocalDatabasePriv
{
public:
    ~LocalDatabasePriv();

    bool open();
    bool createTables();
    bool executeNonReturn(const QString &sql);
    bool loadAll();
    bool loadGateways();
    bool loadStreams();
    bool loadViews();
    bool loadLayouts();

    QSqlDatabase db;
    QHash<QString, std::shared_ptr<GatewayInfo>> gatewayBySerial;
    QHash<QString, std::shared_ptr<StreamInfo>> streamBySerial;
    QHash<QString, std::shared_ptr<ViewInfo>> viewByName;
    QHash<QString, QList<std::shared_ptr<ViewInfo>>> viewsBySerialStream;
    QList<std::shared_ptr<LayoutInfo>> layoutsList;

private:
    // Runs a SELECT; on failure logs the caller's signature and the error and returns false.
    bool select(QSqlQuery &query, const QString &sql, const char *signature);
};

namespace {

// REAL columns are read in single precision.
double realColumn(const QSqlQuery &query, const char *column)
{
    return double(query.value(QLatin1String(column)).toFloat());
}

}  // namespace

LocalDatabasePriv::~LocalDatabasePriv()
{
    // The program never gets here (its singletons live until exit); a test that makes the store
    // again gets a fresh default connection.
    if (!db.isValid())
        return;
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

bool LocalDatabasePriv::open()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        qDebug() << "SQLite is not available";
        return false;
    }
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    Utils *utils = Utils::instance();
    SOFT_ASSERT_OR_RETURN(utils != nullptr, false);
    const QString path = utils->appDataDir() + QLatin1Char('/') + LocalDatabase::fileName();
    qDebug() << "dataPath: " << path;
    db.setDatabaseName(path);
    if (!db.open()) {
        qDebug() << "Can't open database";
        return false;
    }
    createTables();
    return true;
}

bool LocalDatabasePriv::createTables()
{
    executeNonReturn(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT)"));
    executeNonReturn(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS streams (id INTEGER PRIMARY KEY AUTOINCREMENT, serialGateway TEXT, serial TEXT, "
        "centerX REAL, centerY REAL, radius REAL, fov REAL, active INTEGER)"));
    executeNonReturn(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS stream_views (id INTEGER PRIMARY KEY AUTOINCREMENT, serialStream TEXT, name TEXT, "
        "profile INTEGER, roll REAL, tilt REAL, pan REAL, fov REAL, active INTEGER)"));
    executeNonReturn(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, serialStream TEXT, "
        "viewName TEXT, numRows INTEGER, numCols INTEGER, rowspan INTEGER, colspan INTEGER)"));
    return true;
}

bool LocalDatabasePriv::executeNonReturn(const QString &sql)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    qWarning() << "bool LocalDatabasePriv::executeNonReturn(const QString&)";
    qWarning() << "SQL: " << sql;
    qWarning() << "ERROR: " << query.lastError().text();
    return false;
}

bool LocalDatabasePriv::select(QSqlQuery &query, const QString &sql, const char *signature)
{
    if (query.prepare(sql) && query.exec())
        return true;
    qWarning() << signature;
    qWarning() << "ERROR: " << query.lastError().text();
    return false;
}

bool LocalDatabasePriv::loadAll()
{
    return loadGateways() && loadStreams() && loadViews() && loadLayouts();
}

bool LocalDatabasePriv::loadGateways()
{
    QSqlQuery query(db);
    if (!select(query, QStringLiteral("SELECT * FROM gateways"), "bool LocalDatabasePriv::loadGateways()"))
        return false;
    gatewayBySerial.clear();
    while (query.next()) {
        const QString serial = query.value(QStringLiteral("serial")).toString();
        gatewayBySerial.insert(serial, std::make_shared<GatewayInfo>(query.value(QStringLiteral("id")).toInt(), serial));
    }
    return true;
}

bool LocalDatabasePriv::loadStreams()
{
    QSqlQuery query(db);
    if (!select(query, QStringLiteral("SELECT * FROM streams"), "bool LocalDatabasePriv::loadStreams()"))
        return false;
    streamBySerial.clear();
    while (query.next()) {
        auto info = std::make_shared<StreamInfo>(query.value(QStringLiteral("id")).toInt(),
                                                 query.value(QStringLiteral("serialGateway")).toString(),
                                                 query.value(QStringLiteral("serial")).toString(),
                                                 realColumn(query, "centerX"),
                                                 realColumn(query, "centerY"),
                                                 realColumn(query, "radius"),
                                                 realColumn(query, "fov"),
                                                 query.value(QStringLiteral("active")).toBool());
        streamBySerial.insert(info->serial, info);
    }
    return true;
}

bool LocalDatabasePriv::loadViews()
{
    QSqlQuery query(db);
    if (!select(query, QStringLiteral("SELECT * FROM stream_views"), "bool LocalDatabasePriv::loadViews()"))
        return false;
    viewByName.clear();
    viewsBySerialStream.clear();
    while (query.next()) {
        auto info = std::make_shared<ViewInfo>(query.value(QStringLiteral("id")).toInt(),
                                               query.value(QStringLiteral("serialStream")).toString(),
                                               query.value(QStringLiteral("name")).toString(),
                                               query.value(QStringLiteral("profile")).toInt(),
                                               realColumn(query, "roll"),
                                               realColumn(query, "tilt"),
                                               realColumn(query, "pan"),
                                               realColumn(query, "fov"),
                                               query.value(QStringLiteral("active")).toBool());
        viewByName.insert(info->name, info);
        viewsBySerialStream[info->serialStream].append(info);
    }
    return true;
}

bool LocalDatabasePriv::loadLayouts()
{
    QSqlQuery query(db);
    if (!select(query, QStringLiteral("SELECT * FROM layouts"), "bool LocalDatabasePriv::loadLayouts()"))
        return false;
    layoutsList.clear();
    while (query.next()) {
        auto info = std::make_shared<LayoutInfo>();
        info->name = query.value(QStringLiteral("name")).toString();
        info->serialStream = query.value(QStringLiteral("serialStream")).toString();
        info->viewName = query.value(QStringLiteral("viewName")).toString();
        layoutsList.append(info);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

SELVANO_SINGLETON_IMPL(LocalDatabase)

LocalDatabase::LocalDatabase()
    : QObject(nullptr),
      d(std::make_unique<LocalDatabasePriv>())
{
    SELVANO_SINGLETON_ATTACH();
    if (!d->open())
        SHOULD_NOT_REACH();
    if (!d->loadAll())
        SHOULD_NOT_REACH();
}

LocalDatabase::~LocalDatabase() = default;

bool LocalDatabase::isStreamActive(const QString &serial)
{
    const std::shared_ptr<StreamInfo> info = d->streamBySerial.value(serial);
    return info && info->active;
}

const QList<std::shared_ptr<ViewInfo>> &LocalDatabase::viewsByStreamSerial(const QString &serial)
{
    static const QList<std::shared_ptr<ViewInfo>> noViews;
    const auto it = d->viewsBySerialStream.constFind(serial);
    return it == d->viewsBySerialStream.constEnd() ? noViews : it.value();
}

std::shared_ptr<StreamInfo> LocalDatabase::streamInfoBySerial(const QString &serial)
{
    return d->streamBySerial.value(serial);
}

QList<std::shared_ptr<LayoutInfo>> LocalDatabase::layoutsInfoByName(const QString &name)
{
    QList<std::shared_ptr<LayoutInfo>> cells;
    for (const std::shared_ptr<LayoutInfo> &cell : qAsConst(d->layoutsList)) {
        if (cell->name == name)
            cells.append(cell);
    }
    return cells;
}
