#include "objects/localdatabase.h"

#include "core/utils.h"

#include <QDebug>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <cmath>
#include <limits>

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
    // REAL columns are read in single precision.
    double real(const char *column)
    {
        const QVariant value = number(column);
        if (!value.isValid())
            return 0;
        const float f = value.toFloat();
        if (!std::isfinite(f)) {
            bad(column);
            return 0;
        }
        return double(f);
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
