#pragma once

// The one pattern of Selvano's services: one instance per process, made by main.
//
// In the class body (after Q_OBJECT; it leaves the access at "private:"):
//     SELVANO_SINGLETON(MyService)
// In the .cpp file, before the constructor:
//     SELVANO_SINGLETON_IMPL(MyService)
// First thing in the constructor body:
//     SELVANO_SINGLETON_ATTACH();
//
// create() is called once by main; a second call only warns. instance() warns and returns null
// before create(). The object is owned by the program, never by a QML engine, and lives until the
// process ends. provideMyService() is the QML singleton provider.

#include "core/softassert.h"

#include <QDebug>
#include <QLatin1String>
#include <QQmlEngine>
#include <QString>

class QJSEngine;

#define SELVANO_SINGLETON(Class)                                     \
public:                                                              \
    static void create();                                            \
    static Class *instance();                                        \
    static void destroy();                                           \
    static QObject *provide##Class(QQmlEngine *, QJSEngine *);       \
                                                                     \
private:

#define SELVANO_SINGLETON_IMPL(Class)                                                        \
    static Class *g_inst = nullptr;                                                          \
    void Class::create()                                                                     \
    {                                                                                        \
        if (g_inst != nullptr) {                                                             \
            SOFT_ASSERT(g_inst==nullptr);                                                    \
            return;                                                                          \
        }                                                                                    \
        Class *obj = new Class();                                                            \
        SOFT_ASSERT(g_inst == obj);                                                          \
        QQmlEngine::setObjectOwnership(obj, QQmlEngine::CppOwnership);                      \
        qDebug() << QStringLiteral("Class %1 initialized").arg(QLatin1String(#Class));      \
    }                                                                                        \
    Class *Class::instance()                                                                 \
    {                                                                                        \
        SOFT_ASSERT(g_inst);                                                                 \
        return g_inst;                                                                       \
    }                                                                                        \
    void Class::destroy()                                                                    \
    {                                                                                        \
        SOFT_ASSERT(g_inst != nullptr);                                                      \
        delete g_inst;                                                                       \
        g_inst = nullptr;                                                                    \
    }                                                                                        \
    QObject *Class::provide##Class(QQmlEngine *, QJSEngine *) { return instance(); }

#define SELVANO_SINGLETON_ATTACH()      \
    do {                                \
        SOFT_ASSERT(g_inst == nullptr); \
        g_inst = this;                  \
    } while (false)
