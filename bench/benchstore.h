// What the benchmarks that sign in to a large site share: the local store they start with.
#pragma once

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <cstdio>

namespace bench {

// The local store (objects.data in dir) that LocalDatabase reads at its creation: one stream saved as
// watched, with `views` views.
inline bool writeStoreWithViews(const QString &dir, const QString &gatewaySerial, const QString &streamSerial,
                                int views)
{
    QDir().mkpath(dir);
    bool ok = true;
    {
        // The connection gets its own name "bench" so it leaves the default connection alone, and
        // the enclosing block ends db and query before removeDatabase, which Qt wants with no
        // handles to the connection still alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(dir + QStringLiteral("/objects.data"));
        // From here each step runs only while ok holds, so the first failure skips all later SQL.
        ok = db.open();
        QSqlQuery query(db);
        // CREATE TABLE has no IF NOT EXISTS, so dir must not already hold these tables or ok turns
        // false.
        for (const char *sql :
             {"CREATE TABLE gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT)",
              "CREATE TABLE streams (id INTEGER PRIMARY KEY AUTOINCREMENT, serialGateway TEXT, serial TEXT, "
              "centerX REAL, centerY REAL, radius REAL, fov REAL, active INTEGER)",
              "CREATE TABLE stream_views (id INTEGER PRIMARY KEY AUTOINCREMENT, serialStream TEXT, name TEXT, "
              "profile INTEGER, roll REAL, tilt REAL, pan REAL, fov REAL, active INTEGER)",
              "CREATE TABLE layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, serialStream TEXT, "
              "viewName TEXT, numRows INTEGER, numCols INTEGER, rowspan INTEGER, colspan INTEGER)"})
            ok = ok && query.exec(QString::fromLatin1(sql));
        // One transaction covers all the inserts, so many views cost one commit rather than one
        // each.
        ok = ok && db.transaction();
        query.prepare(QStringLiteral("INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, "
                                     "active) VALUES (?, ?, 0, 0, 0, 0, 1)"));
        query.addBindValue(gatewaySerial);
        query.addBindValue(streamSerial);
        ok = ok && query.exec();
        query.prepare(QStringLiteral("INSERT INTO stream_views(serialStream, name, profile, roll, tilt, pan, fov, "
                                     "active) VALUES (?, ?, 0, 0, 0, 0, 90, 0)"));
        // The loop stops at the first failed insert; views of 0 or less adds only the stream row.
        // For example, views 3 gives rows named "view 1" to "view 3", each with fov 90 and active
        // 0.
        for (int i = 0; ok && i < views; ++i) {
            query.addBindValue(streamSerial);
            query.addBindValue(QStringLiteral("view %1").arg(i + 1));
            ok = query.exec();
        }
        ok = ok && db.commit();
        if (!ok)
            std::fprintf(stderr, "store not written: %s\n", qPrintable(query.lastError().text()));
        db.close();
    }
    // This is true only when the open, every statement and the commit all succeeded.
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return ok;
}

}  // namespace bench
