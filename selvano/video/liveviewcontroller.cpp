/*
 * Records the worker thread it is given; thread returns null until setThread is called.
 */
#include "video/liveviewcontroller.h"

SELVANO_SINGLETON_IMPL(LiveViewController)

LiveViewController::LiveViewController()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

void LiveViewController::setThread(QThread *thread)
{
    m_thread = thread;
}

// Hides QObject::thread(): calls through this type get the stored pointer, not the object's
// affinity.
QThread *LiveViewController::thread() const
{
    return m_thread;
}
