#include "objects/localdatabase.h"

#include "core/appstate.h"
#include "core/utils.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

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
    // Runs sql; on failure logs it with the error, keeps the error text in *error and returns false.
    bool executeNonReturn(const QString &sql, QString *error = nullptr);
    bool loadAll();
    bool loadGateways();
    bool loadStreams();
    bool loadViews();
    bool loadLayouts();

    // The writing side. Each step returns false at its first failed statement, after logging it;
    // saveAll and updateStreamAndConsumer run theirs in one transaction and roll it back then.
    bool saveAll(QString *error);
    void clearTables();
    bool saveGateways();
    bool saveStreams();
    bool saveViews();
    bool saveLayouts();
    bool updateStreamAndConsumer(const std::shared_ptr<Object> &obj, const LiveView &view, QString *error);

    QSqlDatabase db;
    QHash<QString, std::shared_ptr<GatewayInfo>> gatewayBySerial;
    // Of two rows with the same stream serial (under two gateways) the later one.
    QHash<QString, std::shared_ptr<StreamInfo>> streamBySerial;
    // Every stream row by its gateway's serial and its own.
    QHash<QPair<QString, QString>, std::shared_ptr<StreamInfo>> streamByGatewayAndSerial;
    QHash<QString, std::shared_ptr<ViewInfo>> viewByName;
    QHash<QString, QList<std::shared_ptr<ViewInfo>>> viewsBySerialStream;
    QList<std::shared_ptr<LayoutInfo>> layoutsList;
    // The file's path, for the messages.
    QString path;
    // What keeps the store from being used; StoreHealthy when nothing does.
    LocalDatabase::StoreProblem problem = LocalDatabase::StoreHealthy;
    // The cause as the system gave it (SQLite's text, the integrity check's first finding).
    QString problemDetail;

    // The last statement error of a save step, for the operator's message.
    QString lastWriteError;

private:
    // Runs a SELECT; on failure logs the caller's signature and the error and returns false.
    bool select(QSqlQuery &query, const QString &sql, const char *signature);
    // Prepares sql on a query of its own, binds the named values and runs it. On failure logs the
    // signature, the error and (withStatement) the statement, keeps the error and returns false.
    bool write(const QString &sql, const QList<QPair<QString, QVariant>> &values, const char *signature,
               bool withStatement);
    // The gateway of a stream object (checked to be a gateway), or null.
    static std::shared_ptr<Object> gatewayOf(const std::shared_ptr<Object> &stream);
};

namespace {

// An error's text, never empty: a failure must not read as no failure. SQLite's own words come
// first (Qt's driver text only adds "Unable to fetch row" and the like).
QString textOf(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("the statement failed") : text;
}

LiveState &liveState()
{
    static LiveState state;
    return state;
}

}  // namespace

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

bool LocalDatabasePriv::write(const QString &sql, const QList<QPair<QString, QVariant>> &values,
                              const char *signature, bool withStatement)
{
    QSqlQuery query(db);
    bool ok = query.prepare(sql);
    if (ok) {
        for (const auto &value : values)
            query.bindValue(value.first, value.second, QSql::In);
        ok = query.exec();
    }
    if (ok)
        return true;
    lastWriteError = textOf(query.lastError());
    qWarning() << signature;
    qWarning() << "ERROR: " << lastWriteError;
    if (withStatement)
        qWarning() << sql;
    return false;
}

std::shared_ptr<Object> LocalDatabasePriv::gatewayOf(const std::shared_ptr<Object> &stream)
{
    RepoObjects *repo = RepoObjects::instance();
    Utils *utils = Utils::instance();
    SOFT_ASSERT_OR_RETURN(repo != nullptr, nullptr);
    SOFT_ASSERT_OR_RETURN(utils != nullptr, nullptr);
    const std::shared_ptr<Object> parent = repo->exist(stream->idParent()) ? repo->object(stream->idParent()) : nullptr;
    SOFT_ASSERT_OR_RETURN(parent != nullptr && utils->isGatewayId(parent->id()), nullptr);
    return parent;
}

namespace {

// The repository's objects of one type, in the order of their ids, so that a save writes its rows
// in the same order each time.
QList<std::shared_ptr<Object>> objectsOfType(Object::ObjectTypes type)
{
    QList<std::shared_ptr<Object>> found;
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN(repo != nullptr, found);
    for (const std::shared_ptr<Object> &obj : repo->objects()) {
        if (obj != nullptr && obj->type() == type)
            found.append(obj);
    }
    std::sort(found.begin(), found.end(), [](const std::shared_ptr<Object> &a, const std::shared_ptr<Object> &b) {
        const qlonglong idA = a->id().toLongLong();
        const qlonglong idB = b->id().toLongLong();
        return idA != idB ? idA < idB : a->id() < b->id();
    });
    return found;
}

}  // namespace

bool LocalDatabasePriv::saveAll(QString *error)
{
    lastWriteError.clear();
    if (!db.transaction()) {
        *error = textOf(db.lastError());
        qWarning() << "bool LocalDatabasePriv::saveAll()";
        qWarning() << "ERROR: " << *error;
        return false;
    }
    // One transaction: the deletes and inserts reach the file together or not at all, so that a
    // failing step cannot leave the store emptied or half written.
    clearTables();
    const bool ok = lastWriteError.isEmpty() && saveGateways() && saveStreams() && saveViews() && saveLayouts();
    if (!ok || !db.commit()) {
        *error = !lastWriteError.isEmpty() ? lastWriteError : textOf(db.lastError());
        db.rollback();
        return false;
    }
    // The lookups answer from what was just written: an import later in the run (the server's tree
    // changed) finds the streams' watched flags, lenses and views as saved.
    loadAll();
    return true;
}

void LocalDatabasePriv::clearTables()
{
    for (const char *table : {"gateways", "streams", "stream_views", "layouts"}) {
        if (!executeNonReturn(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)), &lastWriteError))
            return;
    }
}

bool LocalDatabasePriv::saveGateways()
{
    for (const std::shared_ptr<Object> &gateway : objectsOfType(Object::TypeGateway)) {
        if (!write(QStringLiteral("INSERT INTO gateways(serial) VALUES (:serial)"),
                   {{QStringLiteral(":serial"), gateway->serial()}}, "bool LocalDatabasePriv::saveGateways()", false))
            return false;
    }
    return true;
}

bool LocalDatabasePriv::saveStreams()
{
    const LiveState &live = liveState();
    for (const std::shared_ptr<Object> &stream : objectsOfType(Object::TypeStream)) {
        const std::shared_ptr<Object> parent = gatewayOf(stream);
        if (parent == nullptr)
            continue;
        const std::optional<LiveLens> cs = live.lens ? live.lens(stream->id()) : std::nullopt;
        SOFT_ASSERT(cs.has_value());
        if (!cs)
            continue;
        if (!write(QStringLiteral("INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) "
                                  "VALUES (:serialGateway, :serial, :centerX, :centerY, :radius, :fov, :active)"),
                   {{QStringLiteral(":serialGateway"), parent->serial()},
                    {QStringLiteral(":serial"), stream->serial()},
                    {QStringLiteral(":centerX"), cs->centerX},
                    {QStringLiteral(":centerY"), cs->centerY},
                    {QStringLiteral(":radius"), cs->radius},
                    {QStringLiteral(":fov"), cs->fov},
                    {QStringLiteral(":active"), stream->isActive()}},
                   "bool LocalDatabasePriv::saveStreams()", false))
            return false;
    }
    return true;
}

bool LocalDatabasePriv::saveViews()
{
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN(repo != nullptr, true);
    const LiveState &live = liveState();
    const QList<LiveView> views = live.views ? live.views() : QList<LiveView>();
    for (const LiveView &view : views) {
        if (view.name == QLatin1String("default"))
            continue;  // every stream has it; it is made anew at each import
        const std::shared_ptr<Object> obj = repo->exist(view.streamId) ? repo->object(view.streamId) : nullptr;
        SOFT_ASSERT(obj != nullptr);
        SOFT_ASSERT(view.hasSpecs);
        if (obj == nullptr || !view.hasSpecs)
            continue;
        if (!write(QStringLiteral("INSERT INTO stream_views(serialStream, name, profile, roll, tilt, pan, fov, active) "
                                  "VALUES (:serialStream, :name, :profile, :roll, :tilt, :pan, :fov, :active)"),
                   {{QStringLiteral(":serialStream"), obj->serial()},
                    {QStringLiteral(":name"), view.name},
                    {QStringLiteral(":profile"), view.profile},
                    {QStringLiteral(":roll"), view.roll},
                    {QStringLiteral(":tilt"), view.tilt},
                    {QStringLiteral(":pan"), view.pan},
                    {QStringLiteral(":fov"), view.fov},
                    {QStringLiteral(":active"), view.active}},
                   "bool LocalDatabasePriv::saveViews()", true))
            return false;
    }
    return true;
}

bool LocalDatabasePriv::saveLayouts()
{
    const LiveState &live = liveState();
    const QList<LiveLayoutCell> cells = live.layoutCells ? live.layoutCells() : QList<LiveLayoutCell>();
    for (const LiveLayoutCell &cell : cells) {
        if (!write(QStringLiteral("INSERT INTO layouts(name, serialStream, viewName, numRows, numCols, rowspan, colspan) "
                                  "VALUES (:name, :serialStream, :viewName, :numRows, :numCols, :rowspan, :colspan)"),
                   {{QStringLiteral(":name"), cell.name},
                    {QStringLiteral(":serialStream"), cell.serialStream},
                    {QStringLiteral(":viewName"), cell.viewName},
                    {QStringLiteral(":numRows"), cell.numRows},
                    {QStringLiteral(":numCols"), cell.numCols},
                    {QStringLiteral(":rowspan"), cell.rowspan},
                    {QStringLiteral(":colspan"), cell.colspan}},
                   "bool LocalDatabasePriv::saveLayouts()", true))
            return false;
    }
    return true;
}

bool LocalDatabasePriv::updateStreamAndConsumer(const std::shared_ptr<Object> &obj, const LiveView &view,
                                                QString *error)
{
    static const char signature[] =
        "bool LocalDatabasePriv::updateStreamAndConsumer(std::shared_ptr<Object>, std::shared_ptr<Consumer>)";
    SOFT_ASSERT_OR_RETURN(obj != nullptr, false);
    SOFT_ASSERT_OR_RETURN(obj->type() == Object::TypeStream, false);
    const std::shared_ptr<Object> parent = gatewayOf(obj);
    if (parent == nullptr)
        return false;
    const LiveState &live = liveState();
    const std::optional<LiveLens> cs = live.lens ? live.lens(obj->id()) : std::nullopt;
    SOFT_ASSERT_OR_RETURN(cs.has_value(), false);

    lastWriteError.clear();
    if (!db.transaction()) {
        *error = textOf(db.lastError());
        qWarning() << signature;
        qWarning() << "ERROR: " << *error;
        return false;
    }
    // The stream's lens and the view's angles are one change of the operator's: both or neither.
    bool ok = write(QStringLiteral("UPDATE streams SET centerX=:centerX, centerY=:centerY, radius=:radius, fov=:fov, "
                                   "active=:active WHERE serialGateway=:serialGateway AND serial=:serial"),
                    {{QStringLiteral(":centerX"), cs->centerX},
                     {QStringLiteral(":centerY"), cs->centerY},
                     {QStringLiteral(":radius"), cs->radius},
                     {QStringLiteral(":fov"), cs->fov},
                     {QStringLiteral(":active"), obj->isActive()},
                     {QStringLiteral(":serialGateway"), parent->serial()},
                     {QStringLiteral(":serial"), obj->serial()}},
                    signature, false);
    SOFT_ASSERT(view.hasSpecs);
    if (ok && view.hasSpecs) {
        ok = write(QStringLiteral("UPDATE stream_views SET profile=:profile, roll=:roll, tilt=:tilt, pan=:pan, fov=:fov, "
                                  "active = :active WHERE serialStream=:serialStream AND name=:name"),
                   {{QStringLiteral(":profile"), view.profile},
                    {QStringLiteral(":roll"), view.roll},
                    {QStringLiteral(":tilt"), view.tilt},
                    {QStringLiteral(":pan"), view.pan},
                    {QStringLiteral(":fov"), view.fov},
                    {QStringLiteral(":active"), view.active},
                    {QStringLiteral(":serialStream"), obj->serial()},
                    {QStringLiteral(":name"), view.name}},
                   signature, true);
    }
    if (!ok || !db.commit()) {
        *error = !lastWriteError.isEmpty() ? lastWriteError : textOf(db.lastError());
        db.rollback();
        return false;
    }
    // The lookups follow the file, so that an import later in the run seeds the lens as stored.
    loadAll();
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
    liveState() = std::move(state);
}

std::shared_ptr<StreamInfo> LocalDatabase::storedStream(const QString &serialGateway, const QString &serial) const
{
    return d->streamByGatewayAndSerial.value(qMakePair(serialGateway, serial));
}

bool LocalDatabase::save()
{
    QString error;
    bool ok = false;
    RepoObjects *repo = RepoObjects::instance();
    AppState *appState = AppState::instance();
    if (!canSave()) {
        error = tr("The settings were not saved.") + QLatin1Char(' ') + storeError();
        qWarning().noquote() << "Settings not saved:" << storeProblemLogLine();
    } else if (appState == nullptr || !appState->loggedIn() || repo == nullptr || repo->objects().isEmpty()) {
        // Saving now would replace the stored choices with an empty site.
        error = tr("The settings were not saved: no site is loaded. Sign in and wait until the objects "
                   "are loaded, then save again. The settings saved before are kept.");
        qWarning() << "Settings not saved: no site is loaded (not signed in, or no object tree)";
    } else {
        QString detail;
        ok = d->saveAll(&detail);
        if (ok) {
            qInfo() << "Settings saved";
        } else {
            error = tr("The settings were not saved: %1. The settings saved before are kept.").arg(detail);
            qWarning().noquote() << "Settings not saved, the store is unchanged:" << detail;
        }
    }
    if (m_saveError != error) {
        m_saveError = error;
        emit saveErrorChanged();
    }
    return ok;
}

bool LocalDatabase::updateConsumer(QString idObj, QString consumerName)
{
    QString error;
    bool ok = false;
    Utils *utils = Utils::instance();
    RepoObjects *repo = RepoObjects::instance();
    const LiveState &live = liveState();
    const std::shared_ptr<Object> obj =
        repo != nullptr && repo->exist(idObj) ? repo->object(idObj) : nullptr;
    const std::optional<LiveView> view = live.view ? live.view(idObj, consumerName) : std::nullopt;
    SOFT_ASSERT(utils != nullptr && utils->isStreamId(idObj));
    SOFT_ASSERT(obj != nullptr);
    SOFT_ASSERT(view.has_value());
    if (!canSave()) {
        error = tr("The values of view %1 were not saved.").arg(consumerName) + QLatin1Char(' ') + storeError();
    } else if (obj == nullptr || !view) {
        error = tr("The values of view %1 were not saved: the stream or the view is no longer there.")
                    .arg(consumerName);
    } else {
        QString detail;
        ok = d->updateStreamAndConsumer(obj, *view, &detail);
        if (!ok) {
            error = detail.isEmpty()
                ? tr("The values of view %1 were not saved: the stream's lens is not known.").arg(consumerName)
                : tr("The values of view %1 were not saved: %2. The values saved before are kept.")
                      .arg(consumerName, detail);
        }
    }
    if (!ok)
        qWarning().noquote() << "View values not saved:" << idObj << consumerName;
    if (m_saveError != error) {
        m_saveError = error;
        emit saveErrorChanged();
    }
    return ok;
}
