#pragma once

// What a class shows QML, listed as text for comparison in tests.

#include <QMetaObject>
#include <QMetaProperty>
#include <QString>
#include <QStringList>

// The class's own properties in declaration order, each as "type name notifySignal()", with " rw"
// appended when it is writable.
inline QStringList ownProperties(const QMetaObject &mo)
{
    QStringList properties;
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
        const QMetaProperty prop = mo.property(i);
        properties << QString("%1 %2 %3%4").arg(prop.typeName(), prop.name(),
                                                 QString::fromLatin1(prop.notifySignal().methodSignature()),
                                                 prop.isWritable() ? " rw" : "");
    }
    return properties;
}
