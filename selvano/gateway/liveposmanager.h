#pragma once

#include "core/singleton.h"

#include <QObject>

class LivePosManager : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(LivePosManager)

public:
private:
    LivePosManager();
};
