#pragma once

#include "core/singleton.h"

#include <QObject>

class ProducersManager : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(ProducersManager)

public:
private:
    ProducersManager();
};
