#pragma once

// The private side of LocalDatabase (localdatabase.h), shared by its two halves: the loading and
// the lookups (localdatabase.cpp) and the writing, the save and the in-place update
// (localdatabasesave.cpp).

#include "objects/localdatabase.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <memory>

class Object;
class QSqlError;
class QSqlQuery;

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
    // An error's text, never empty: a failure must not read as no failure.
    static QString textOf(const QSqlError &error);
    // What a save and an update read of the pipelines, views and layout cells (setLiveState).
    static LiveState &liveState();

    // The writing side (localdatabasesave.cpp). Each step returns false at its first failed
    // statement, after logging it; saveAll and updateStreamAndConsumer run theirs in one
    // transaction and roll it back then.
    bool saveAll(QString *error);
    void clearTables();
    bool saveGateways();
    bool saveStreams();
    bool saveViews();
    bool saveLayouts();
    // *rowMissing tells, after a success, that the stream or the view had no stored row to update.
    bool updateStreamAndConsumer(const std::shared_ptr<Object> &obj, const LiveView &view, QString *error,
                                 bool *rowMissing);

    QSqlDatabase db;  // the connection to "objects.data"; closed when the store is not loaded
    QHash<QString, std::shared_ptr<GatewayInfo>> gatewayBySerial;  // the gateway rows, answers no lookup
    // Of two rows with the same stream serial (under two gateways) the later one.
    QHash<QString, std::shared_ptr<StreamInfo>> streamBySerial;
    // Every stream row by its gateway's serial and its own.
    QHash<QPair<QString, QString>, std::shared_ptr<StreamInfo>> streamByGatewayAndSerial;
    QHash<QString, std::shared_ptr<ViewInfo>> viewByName;  // the view rows by name, answers no lookup
    QHash<QString, QList<std::shared_ptr<ViewInfo>>> viewsBySerialStream;  // a stream's views, in row order
    QList<std::shared_ptr<LayoutInfo>> layoutsList;  // every layout cell row, in row order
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
    // *rowsChanged, when given, receives the count of rows the statement changed.
    bool write(const QString &sql, const QList<QPair<QString, QVariant>> &values, const char *signature,
               bool withStatement, int *rowsChanged = nullptr);
    // The gateway of a stream object (checked to be a gateway), or null.
    static std::shared_ptr<Object> gatewayOf(const std::shared_ptr<Object> &stream);
};
