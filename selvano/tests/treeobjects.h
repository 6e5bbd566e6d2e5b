#pragma once

// Objects of the tree for tests that fill the repository themselves, made as an import makes them:
// owned by C++, so that QML never deletes one it is handed; and the repository for them.

#include "core/utils.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QHash>
#include <QNetworkProxy>
#include <QQmlEngine>
#include <QString>

#include <memory>

namespace treeobjects {

inline std::shared_ptr<Object> makeObject(const QString &id, const QString &idParent, Object::ObjectTypes type,
                                          const QString &serial, const QHash<QString, QString> &settings = {})
{
    auto obj = std::make_shared<Object>();
    QQmlEngine::setObjectOwnership(obj.get(), QQmlEngine::CppOwnership);
    obj->setId(id);
    obj->setIdParent(idParent);
    obj->setType(type);
    obj->setSerial(serial);
    obj->setSettings(settings);
    return obj;
}

// The repository, made once per test process with the utilities it uses (and no network proxy: the
// gateways it asks are fakes on loopback), emptied.
inline RepoObjects *emptyRepository()
{
    static const bool made = [] {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        Utils::create();
        RepoObjects::create();
        return true;
    }();
    (void)made;
    RepoObjects::instance()->clear();
    return RepoObjects::instance();
}

} // namespace treeobjects
