/*
 * Declares EventServer as a QObject singleton that exposes no public members.
 */
#pragma once

#include "singleton.h"

#include <QObject>

class EventServer : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(EventServer)

public:
private:
    /* Private, so outside code cannot construct one directly. */
    EventServer();
};
