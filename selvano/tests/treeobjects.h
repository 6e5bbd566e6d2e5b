#pragma once

// Objects of the tree for tests that fill the repository themselves, made as an import makes them:
// owned by C++, so that QML never deletes one it is handed.

#include "objects/object.h"

#include <QHash>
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

} // namespace treeobjects
