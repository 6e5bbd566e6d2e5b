#pragma once

#include "core/singleton.h"

#include <QObject>

class EventServer : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(EventServer)

public:
private:
    EventServer();
};
