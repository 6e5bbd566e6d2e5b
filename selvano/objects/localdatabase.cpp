#include "objects/localdatabase.h"

#include "core/utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

// The database connection, the in-memory tables and every statement of the local store.
class LocalDatabasePriv
{
public:
    ~LocalDatabasePriv();

    bool open();
    // Reads the whole file once (the one wait on a lock) and tells whether it can be used.
    bool check();
    // Records a problem and its detail; a store that is not loaded is closed for the session.
    void fail(LocalDatabase::StoreProblem problem, const QString &detail);
    // The problem an SQLite error stands for.
    static LocalDatabase::StoreProblem problemOf(const QSqlError &error);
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
    // The file's path, for the messages.
    QString path;
    // What keeps the store from being used; StoreHealthy when nothing does.
    LocalDatabase::StoreProblem problem = LocalDatabase::StoreHealthy;
    // The cause as the system gave it (SQLite's text, the integrity check's first finding).
    QString problemDetail;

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
        fail(LocalDatabase::StoreUnavailable, QStringLiteral("the SQLite driver is not available"));
        return false;
    }
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    Utils *utils = Utils::instance();
    SOFT_ASSERT_OR_RETURN(utils != nullptr, false);
    path = utils->appDataDir() + QLatin1Char('/') + LocalDatabase::fileName();
    qDebug() << "dataPath: " << path;

    // A new store is made readable by its owner only before SQLite opens it (SQLite would make it
    // readable by everyone); its journal files take the same mode.
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);

    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(LocalDatabase::lockWaitMs()));
    if (!db.open()) {
        qDebug() << "Can't open database";
        fail(LocalDatabase::StoreUnavailable, db.lastError().text());
        return false;
    }
    if (!check())
        return false;

    const QString folder = QFileInfo(path).absolutePath();
    if (::access(nativePath.constData(), W_OK) != 0)
        fail(LocalDatabase::StoreReadOnly, QStringLiteral("the file is read-only"));
    else if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        fail(LocalDatabase::StoreReadOnly, QStringLiteral("its folder %1 is read-only").arg(folder));
    // A read-only store cannot be given the tables it lacks: those read as empty.
    if (problem != LocalDatabase::StoreReadOnly)
        createTables();
    return true;
}

bool LocalDatabasePriv::check()
{
    // The integrity check reads every page: a damaged or truncated file shows here, before any
    // statement could write to it, and a lock held by another program is waited for here, once.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        fail(problemOf(query.lastError()), query.lastError().text());
        return false;
    }
    QStringList findings;
    while (query.next())
        findings << query.value(0).toString();
    if (findings != QStringList{QStringLiteral("ok")}) {
        fail(LocalDatabase::StoreDamaged,
             findings.isEmpty() ? QStringLiteral("the integrity check gave no answer") : findings.first());
        return false;
    }
    return true;
}

LocalDatabase::StoreProblem LocalDatabasePriv::problemOf(const QSqlError &error)
{
    // SQLite's primary result codes (the low byte of an extended code).
    enum { Busy = 5, Locked = 6, ReadOnly = 8, Corrupt = 11, NotADatabase = 26 };
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok)
        return LocalDatabase::StoreUnavailable;
    switch (code) {
    case Busy:
    case Locked:
        return LocalDatabase::StoreLocked;
    case Corrupt:
    case NotADatabase:
        return LocalDatabase::StoreDamaged;
    case ReadOnly:
        return LocalDatabase::StoreReadOnly;
    default:
        return LocalDatabase::StoreUnavailable;
    }
}

void LocalDatabasePriv::fail(LocalDatabase::StoreProblem what, const QString &detail)
{
    if (problem != LocalDatabase::StoreHealthy && problem != LocalDatabase::StoreReadOnly)
        return; // the first problem that stopped the store is the one told
    problem = what;
    problemDetail = detail;
    if (what != LocalDatabase::StoreReadOnly && db.isOpen())
        db.close(); // nothing of a store that was not loaded may be replaced by a later save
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
    if (problem == LocalDatabase::StoreReadOnly) {
        const QStringList tables = db.tables();
        return (!tables.contains(QLatin1String("gateways")) || loadGateways())
            && (!tables.contains(QLatin1String("streams")) || loadStreams())
            && (!tables.contains(QLatin1String("stream_views")) || loadViews())
            && (!tables.contains(QLatin1String("layouts")) || loadLayouts());
    }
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
    if (d->open() && !d->loadAll()) {
        // A load fails on a file that passed the check only when something changed it meanwhile;
        // the statement's error is logged by the load.
        d->fail(StoreUnavailable, QStringLiteral("its tables cannot be read"));
    }
    if (d->problem != StoreHealthy)
        qWarning().noquote() << storeProblemLogLine();
}

LocalDatabase::StoreProblem LocalDatabase::storeProblem() const
{
    return d->problem;
}

QString LocalDatabase::storeError() const
{
    const QString path = QDir::toNativeSeparators(d->path);
    switch (d->problem) {
    case StoreHealthy:
        return QString();
    case StoreDamaged:
        return tr("The local store %1 is damaged. It was left as it is: saved views and layouts are "
                  "not available, and nothing will be saved to it until the program is restarted "
                  "with a sound store.").arg(path);
    case StoreLocked:
        return tr("The local store %1 is in use by another program. Saved views and layouts are not "
                  "available, and nothing will be saved to it until the program is restarted.").arg(path);
    case StoreReadOnly:
        return tr("The local store %1 is read-only: saved views and layouts were loaded, but changes "
                  "cannot be saved.").arg(path);
    case StoreUnavailable:
        return tr("The local store %1 cannot be opened. Saved views and layouts are not available, and "
                  "nothing will be saved to it until the program is restarted.").arg(path);
    }
    return QString();
}

QString LocalDatabase::storeProblemLogLine() const
{
    switch (d->problem) {
    case StoreHealthy:
        return QString();
    case StoreDamaged:
        return QStringLiteral("Local store %1 is damaged (%2): left unchanged; not loaded, and nothing is "
                              "saved to it in this session").arg(d->path, d->problemDetail);
    case StoreLocked:
        return QStringLiteral("Local store %1 is locked by another program (%2; waited %3 ms): left "
                              "unchanged; not loaded, and nothing is saved to it in this session")
            .arg(d->path, d->problemDetail)
            .arg(lockWaitMs());
    case StoreReadOnly:
        return QStringLiteral("Local store %1 is read-only (%2): loaded, but nothing can be saved to it")
            .arg(d->path, d->problemDetail);
    case StoreUnavailable:
        return QStringLiteral("Local store %1 cannot be opened (%2): not loaded, and nothing is saved to "
                              "it in this session").arg(d->path, d->problemDetail);
    }
    return QString();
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
