#pragma once

// The services that the object tree, the pipelines and the views need, made once per test process
// as the program makes them (GStreamer state changes on a worker thread of their own), with the
// local store "objects.data" written before it is opened.

#include "program/liveworker.h"
#include "treeobjects.h"

#include "core/appsettings.h"
#include "core/utils.h"
#include "objects/localdatabase.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/liveviewcontroller.h"
#include "video/producersmanager.h"
#include "video/repoconsumers.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>

namespace sitefixture {

// Writes the store that LocalDatabase reads at its creation: statements after the schema.
inline void writeLocalStore(const QStringList &statements)
{
    const QString dir = Utils::instance()->appDataDir();
    QDir().mkpath(dir);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sitefixture"));
        db.setDatabaseName(dir + QStringLiteral("/objects.data"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        const QStringList schema = {
            "CREATE TABLE IF NOT EXISTS gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT)",
            "CREATE TABLE IF NOT EXISTS streams (id INTEGER PRIMARY KEY AUTOINCREMENT, serialGateway TEXT, "
            "serial TEXT, centerX REAL, centerY REAL, radius REAL, fov REAL, active INTEGER)",
            "CREATE TABLE IF NOT EXISTS stream_views (id INTEGER PRIMARY KEY AUTOINCREMENT, serialStream TEXT, "
            "name TEXT, profile INTEGER, roll REAL, tilt REAL, pan REAL, fov REAL, active INTEGER)",
            "CREATE TABLE IF NOT EXISTS layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, "
            "serialStream TEXT, viewName TEXT, numRows INTEGER, numCols INTEGER, rowspan INTEGER, colspan INTEGER)",
        };
        for (const QString &sql : schema + statements) {
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("sitefixture"));
}

// Makes the services once per process; the store is written from `statements` first.
inline void createServices(const QStringList &statements = {})
{
    static const bool made = [&statements] {
        gst_init(nullptr, nullptr);
        Utils::create();
        AppSettings::create();
        LiveViewController::create();
        RepoObjects::create();
        RepoConsumers::create();
        ProducersManager::create();
        writeLocalStore(statements);
        LocalDatabase::create();
        liveworker::startLiveViewWorker();
        return true;
    }();
    (void)made;
}

// An object as the import makes it, owned by the program.
inline std::shared_ptr<Object> makeObject(const QString &id, Object::ObjectTypes type, const QString &serial,
                                          const QString &idParent = QString(), const QString &name = QString(),
                                          const QHash<QString, QString> &settings = {})
{
    auto obj = treeobjects::makeObject(id, idParent, type, serial, settings);
    obj->setName(name.isEmpty() ? serial : name);
    return obj;
}

}  // namespace sitefixture
