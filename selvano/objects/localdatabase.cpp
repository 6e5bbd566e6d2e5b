#include "objects/localdatabase.h"

#include "core/privatefiles.h"
#include "core/regularfiles.h"
#include "core/utils.h"
#include "objects/localdatabasepriv.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>
#include <limits>

#include <unistd.h>

// The loading side of the local store: opening and checking the file, reading its tables into the
// in-memory lookups, and the facade's lookups and problem texts. The writing side is in
// localdatabasesave.cpp.

// SQLite's own words come first (Qt's driver text only adds "Unable to fetch row" and the like).
QString LocalDatabasePriv::textOf(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("the statement failed") : text;
}

LiveState &LocalDatabasePriv::liveState()
{
    static LiveState state;
    return state;
}

namespace {

// Reads the rows of one table by column name. A file written by an older version may lack
// columns, and a file edited by hand may hold NULL or text where a number belongs: those values
// are read as empty text or 0, the row is kept, and the table gets one warning at the end.
class RowReader
{
public:
    // Made after the query ran: its record names the table's columns.
    RowReader(const QSqlQuery &query, const char *table)
        : m_query(query), m_record(query.record()), m_table(table)
    {
    }
    ~RowReader() { report(); }

    QString text(const char *column)
    {
        const int i = index(column);
        return i < 0 ? QString() : m_query.value(i).toString();
    }
    int integer(const char *column)
    {
        const QVariant value = number(column);
        if (!value.isValid())
            return 0;
        const qlonglong n = value.toLongLong();
        if (value.userType() == QMetaType::Double || n < std::numeric_limits<int>::min()
            || n > std::numeric_limits<int>::max()) {
            bad(column);
            return 0;
        }
        return int(n);
    }
    bool flag(const char *column)
    {
        const QVariant value = number(column);
        return value.isValid() && value.toDouble() != 0;
    }
    // REAL columns are read as stored (double precision), so that a value survives a load and a
    // save unchanged.
    double real(const char *column)
    {
        const QVariant value = number(column);
        if (!value.isValid())
            return 0;
        const double f = value.toDouble();
        if (!std::isfinite(f)) {
            bad(column);
            return 0;
        }
        return f;
    }

private:
    int index(const char *column)
    {
        const QString name = QLatin1String(column);
        const int i = m_record.indexOf(name);
        if (i < 0 && !m_missing.contains(name))
            m_missing << name;
        return i;
    }
    // The column's value when SQLite gives a number; invalid for NULL, text or a missing column.
    QVariant number(const char *column)
    {
        const int i = index(column);
        if (i < 0)
            return QVariant();
        const QVariant value = m_query.value(i);
        switch (value.userType()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Double:
            return value;
        default:
            bad(column);
            return QVariant();
        }
    }
    void bad(const char *column)
    {
        ++m_badValues;
        const QString name = QLatin1String(column);
        if (!m_badColumns.contains(name))
            m_badColumns << name;
    }
    void report() const
    {
        const QString table = QLatin1String(m_table);
        if (!m_missing.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Local store: table %1 has no column %2 (a file of an older "
                                                   "version?); read as empty or 0")
                                        .arg(table, m_missing.join(QStringLiteral(", ")));
        }
        if (m_badValues > 0) {
            qWarning().noquote() << QStringLiteral("Local store: table %1 holds %2 value(s) that are not usable "
                                                   "numbers (NULL, text, out of range) in column %3; read as 0")
                                        .arg(table)
                                        .arg(m_badValues)
                                        .arg(m_badColumns.join(QStringLiteral(", ")));
        }
    }

    const QSqlQuery &m_query;
    const QSqlRecord m_record;
    const char *m_table;
    // Columns the table lacks, in the order first asked for.
    QStringList m_missing;
    // Values that were no usable number where one belongs, and their columns in order of finding.
    int m_badValues = 0;
    QStringList m_badColumns;
};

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
    // readable by everyone), and one an older version left wider is narrowed; its journal files
    // take the store's mode.
    const QByteArray nativePath = QFile::encodeName(path);
    // Anything but a regular file (a named pipe, a folder, a device) is no store: it is left exactly
    // as it is, its mode too, and neither handed to SQLite nor narrowed below.
    QString notAFile;
    if (!isRegularOrAbsent(path, &notAFile)) {
        fail(LocalDatabase::StoreUnavailable, notAFile);
        return false;
    }
    makePrivateFile(path);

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

bool LocalDatabasePriv::executeNonReturn(const QString &sql, QString *error)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    qWarning() << "bool LocalDatabasePriv::executeNonReturn(const QString&)";
    qWarning() << "SQL: " << sql;
    qWarning() << "ERROR: " << query.lastError().text();
    if (error != nullptr)
        *error = textOf(query.lastError());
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
    RowReader row(query, "gateways");
    while (query.next()) {
        const int id = row.integer("id");
        const QString serial = row.text("serial");
        gatewayBySerial.insert(serial, std::make_shared<GatewayInfo>(id, serial));
    }
    return true;
}

bool LocalDatabasePriv::loadStreams()
{
    QSqlQuery query(db);
    if (!select(query, QStringLiteral("SELECT * FROM streams"), "bool LocalDatabasePriv::loadStreams()"))
        return false;
    streamBySerial.clear();
    streamByGatewayAndSerial.clear();
    RowReader row(query, "streams");
    while (query.next()) {
        // One column after the other, so that the warnings name them in the table's order.
        const int id = row.integer("id");
        const QString serialGateway = row.text("serialGateway");
        const QString serial = row.text("serial");
        const double centerX = row.real("centerX");
        const double centerY = row.real("centerY");
        const double radius = row.real("radius");
        const double fov = row.real("fov");
        const bool active = row.flag("active");
        auto info = std::make_shared<StreamInfo>(id, serialGateway, serial, centerX, centerY, radius, fov, active);
        streamBySerial.insert(info->serial, info);
        streamByGatewayAndSerial.insert(qMakePair(info->serialGateway, info->serial), info);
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
    RowReader row(query, "stream_views");
    while (query.next()) {
        const int id = row.integer("id");
        const QString serialStream = row.text("serialStream");
        const QString name = row.text("name");
        const int profile = row.integer("profile");
        const double roll = row.real("roll");
        const double tilt = row.real("tilt");
        const double pan = row.real("pan");
        const double fov = row.real("fov");
        const bool active = row.flag("active");
        auto info = std::make_shared<ViewInfo>(id, serialStream, name, profile, roll, tilt, pan, fov, active);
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
    RowReader row(query, "layouts");
    while (query.next()) {
        auto info = std::make_shared<LayoutInfo>();
        info->name = row.text("name");
        info->serialStream = row.text("serialStream");
        info->viewName = row.text("viewName");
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

void LocalDatabase::setLiveState(LiveState state)
{
    LocalDatabasePriv::liveState() = std::move(state);
}

std::shared_ptr<StreamInfo> LocalDatabase::storedStream(const QString &serialGateway, const QString &serial) const
{
    return d->streamByGatewayAndSerial.value(qMakePair(serialGateway, serial));
}
