/*
 * Writes the local store from the live program: save() replaces the four tables in one
 * transaction, and updateConsumer() rewrites one stream row and one view row in place. Both slots
 * check canSave() first, call into LocalDatabasePriv, and keep the operator's text in m_saveError
 * (and, for the update, m_updateNotice), notifying only when the text changes. The private steps
 * share lastWriteError: write() stores each failed statement's text there, and the transaction
 * wrappers report it ahead of the connection's error. Rows come from RepoObjects (gateways,
 * streams, serials, watched flags) and from the installed LiveState callbacks (lenses, views,
 * layout cells); after each commit, loadAll() rebuilds the lookups from the file.
 */
#include "objects/localdatabase.h"

#include "core/appstate.h"
#include "core/utils.h"
#include "objects/localdatabasepriv.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

// The writing side of the local store: the save of the whole store in one transaction ("Save
// settings") and the in-place update of one stream and one of its views (the defisheye window).

bool LocalDatabasePriv::write(const QString &sql, const QList<QPair<QString, QVariant>> &values, const char *signature,
                              bool withStatement, int *rowsChanged)
{
    QSqlQuery query(db);
    // A failed prepare skips binding and exec and takes the same error path as a failed exec;
    // query.lastError() holds the cause in both cases.
    bool ok = query.prepare(sql);
    if (ok) {
        for (const auto &value : values)
            query.bindValue(value.first, value.second, QSql::In);
        ok = query.exec();
    }
    if (ok) {
        // For an UPDATE this is the count of rows the statement touched, 0 when its WHERE matched
        // none; updateStreamAndConsumer reads 0 as a row that is not stored.
        if (rowsChanged != nullptr)
            *rowsChanged = query.numRowsAffected();
        return true;
    }
    // textOf never gives an empty text, so a non-empty lastWriteError reliably marks a failed
    // statement; saveAll and updateStreamAndConsumer rely on that after their steps.
    lastWriteError = textOf(query.lastError());
    qWarning() << signature;
    qWarning() << "ERROR: " << lastWriteError;
    if (withStatement)
        qWarning() << sql;
    return false;
}

// Returns null when the stream's idParent is unknown to the repository, or when the parent's id is
// not a gateway id by Utils::isGatewayId; saveStreams then skips the stream and
// updateStreamAndConsumer returns false.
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
    // Ids compare as numbers, so "9" sorts before "10", and ties fall back to string order;
    // toLongLong gives 0 for an id that is not a number, so such ids sort together, among
    // themselves as strings, ahead of every positive numeric id.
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
    // clearTables returns nothing, so an empty lastWriteError after it is the only sign that every
    // DELETE ran; clearing here keeps a text left by an earlier save or update from reading as a
    // failure.
    lastWriteError.clear();
    // error must point to a string. If no transaction starts, nothing has been deleted yet, and
    // the cause comes from the connection because no statement ran.
    if (!db.transaction()) {
        *error = textOf(db.lastError());
        qWarning() << "bool LocalDatabasePriv::saveAll()";
        qWarning() << "ERROR: " << *error;
        return false;
    }
    // One transaction: the deletes and inserts reach the file together or not at all, so that a
    // failing step cannot leave the store emptied or half written.
    clearTables();
    // The && chain stops at the first failing step, in the order gateways, streams, views,
    // layouts, with that statement's text in lastWriteError; later steps do not run.
    const bool ok = lastWriteError.isEmpty() && saveGateways() && saveStreams() && saveViews() && saveLayouts();
    // A failed commit leaves no statement error, so the connection's error is reported instead;
    // the rollback also undoes the DELETEs of clearTables, so the file keeps its previous rows.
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

// Empties the tables in a fixed order and stops at the first DELETE that fails, leaving its text
// in lastWriteError; saveAll's rollback restores any table that was already emptied.
void LocalDatabasePriv::clearTables()
{
    for (const char *table : {"gateways", "streams", "stream_views", "layouts"}) {
        if (!executeNonReturn(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)), &lastWriteError))
            return;
    }
}

bool LocalDatabasePriv::saveGateways()
{
    // One row per gateway object, in id order, holding only its serial.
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
        // A stream whose parent is missing or not a gateway gets no row; since the table was just
        // cleared, any row it had before is gone after the commit.
        if (parent == nullptr)
            continue;
        // A stream with no known lens (no lens callback installed, no pipeline or no camera
        // geometry) is skipped the same way, so this save does not keep its stored circle or
        // watched flag.
        const std::optional<LiveLens> cs = live.lens ? live.lens(stream->id()) : std::nullopt;
        SOFT_ASSERT(cs.has_value());
        if (!cs)
            continue;
        // The row pairs the live lens with the stream object's own isActive flag; the gateway
        // serial plus the stream serial is the key the in-place update later matches on.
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
    // With no views callback installed the list is empty, and the table stays empty after the
    // commit.
    const QList<LiveView> views = live.views ? live.views() : QList<LiveView>();
    for (const LiveView &view : views) {
        if (view.name == QLatin1String("default"))
            continue;  // every stream has it; it is made anew at each import
        // Views are keyed by their stream object's serial; a view whose stream object is gone, or
        // whose angles were not read, is left out without failing the save.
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
    // With no cells callback the list is empty. Cells are written as given, including those with
    // an empty stream and view, with no check against the repository or the views.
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
                                                QString *error, bool *rowMissing)
{
    static const char signature[] =
        "bool LocalDatabasePriv::updateStreamAndConsumer(std::shared_ptr<Object>, std::shared_ptr<Consumer>)";
    // These checks run before any transaction; a failure here returns false with *error left as
    // passed in, and updateConsumer recognises this case by an empty detail.
    SOFT_ASSERT_OR_RETURN(obj != nullptr, false);
    SOFT_ASSERT_OR_RETURN(obj->type() == Object::TypeStream, false);
    const std::shared_ptr<Object> parent = gatewayOf(obj);
    if (parent == nullptr)
        return false;
    const LiveState &live = liveState();
    const std::optional<LiveLens> cs = live.lens ? live.lens(obj->id()) : std::nullopt;
    SOFT_ASSERT_OR_RETURN(cs.has_value(), false);

    // Cleared so that, at the commit, an empty lastWriteError tells a failed commit apart from a
    // failed statement.
    lastWriteError.clear();
    if (!db.transaction()) {
        *error = textOf(db.lastError());
        qWarning() << signature;
        qWarning() << "ERROR: " << *error;
        return false;
    }
    // The stream's lens and the view's angles are one change of the operator's: both or neither.
    int streamRows = 0;
    int viewRows = 0;
    // Matched by gateway serial and stream serial, the pair streamByGatewayAndSerial keys on; the
    // watched flag is written together with the lens.
    bool ok = write(QStringLiteral("UPDATE streams SET centerX=:centerX, centerY=:centerY, radius=:radius, fov=:fov, "
                                   "active=:active WHERE serialGateway=:serialGateway AND serial=:serial"),
                    {{QStringLiteral(":centerX"), cs->centerX},
                     {QStringLiteral(":centerY"), cs->centerY},
                     {QStringLiteral(":radius"), cs->radius},
                     {QStringLiteral(":fov"), cs->fov},
                     {QStringLiteral(":active"), obj->isActive()},
                     {QStringLiteral(":serialGateway"), parent->serial()},
                     {QStringLiteral(":serial"), obj->serial()}},
                    signature, false, &streamRows);
    SOFT_ASSERT(view.hasSpecs);
    // Without specs the view statement is skipped, yet the stream row is still written and
    // committed; viewRows stays 0 but does not count as missing, since the check below requires
    // hasSpecs.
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
                   signature, true, &viewRows);
    }
    // An UPDATE that matches no row is not a failure, so the transaction still commits. Example:
    // the stream row is found (streamRows 1), but view "north" was added after the last save
    // (viewRows 0); the lens is stored, rowMissing becomes true and updateConsumer shows its
    // notice.
    if (!ok || !db.commit()) {
        *error = !lastWriteError.isEmpty() ? lastWriteError : textOf(db.lastError());
        db.rollback();
        return false;
    }
    // A stream or a view added since the last save has no row to update: its values are kept only
    // by the next save (the default view is never stored, it is made anew at each import).
    *rowMissing = streamRows == 0 || (view.hasSpecs && viewRows == 0 && view.name != QLatin1String("default"));
    // The lookups follow the file, so that an import later in the run seeds the lens as stored.
    loadAll();
    return true;
}

// ---------------------------------------------------------------------------------------------

bool LocalDatabase::save()
{
    QString error;
    bool ok = false;
    RepoObjects *repo = RepoObjects::instance();
    AppState *appState = AppState::instance();
    // Checked in this order: a store that may not be written is reported before a missing site,
    // and neither case calls saveAll, so the file is not touched.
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
        // detail receives the failed statement's or the connection's text; saveAll sets it only on
        // failure.
        ok = d->saveAll(&detail);
        if (ok) {
            qInfo() << "Settings saved";
        } else {
            error = tr("The settings were not saved: %1. The settings saved before are kept.").arg(detail);
            qWarning().noquote() << "Settings not saved, the store is unchanged:" << detail;
        }
    }
    // m_saveError is shared with updateConsumer: a successful save clears an earlier update error.
    // The signal fires only when the text actually changes, so two saves that fail with the same
    // text notify once.
    if (m_saveError != error) {
        m_saveError = error;
        emit saveErrorChanged();
    }
    return ok;
}

bool LocalDatabase::updateConsumer(QString idObj, QString consumerName)
{
    QString error;
    QString notice;
    bool ok = false;
    Utils *utils = Utils::instance();
    RepoObjects *repo = RepoObjects::instance();
    const LiveState &live = LocalDatabasePriv::liveState();
    // The object and the view are looked up before canSave so that the soft asserts below check
    // every call, whatever the state of the store.
    const std::shared_ptr<Object> obj =
        repo != nullptr && repo->exist(idObj) ? repo->object(idObj) : nullptr;
    const std::optional<LiveView> view = live.view ? live.view(idObj, consumerName) : std::nullopt;
    SOFT_ASSERT(utils != nullptr && utils->isStreamId(idObj));
    SOFT_ASSERT(obj != nullptr);
    SOFT_ASSERT(view.has_value());
    // A store problem is reported before a missing stream or view; only the last branch writes.
    if (!canSave()) {
        error = tr("The values of view %1 were not saved.").arg(consumerName) + QLatin1Char(' ') + storeError();
    } else if (obj == nullptr || !view) {
        error = tr("The values of view %1 were not saved: the stream or the view is no longer there.")
                    .arg(consumerName);
    } else {
        QString detail;
        bool rowMissing = false;
        // rowMissing is set only on success, so the notice appears only after an update that
        // committed.
        ok = d->updateStreamAndConsumer(obj, *view, &detail, &rowMissing);
        if (ok && rowMissing) {
            notice = tr("The values of view %1 are not in the local store yet: the view or its stream was "
                        "added after the last \"Save settings\". They will be kept only after \"Save settings\".")
                         .arg(consumerName);
            qInfo().noquote() << "View values kept until the next save only (no stored row):" << idObj << consumerName;
        }
        // An empty detail means updateStreamAndConsumer returned before its transaction (not a
        // stream, no gateway parent or no lens), so there is no SQLite text to show.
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
    // Any update that finds no missing row clears the notice, including one that failed, so the
    // notice always belongs to the last update.
    if (m_updateNotice != notice) {
        m_updateNotice = notice;
        emit updateNoticeChanged();
    }
    return ok;
}
