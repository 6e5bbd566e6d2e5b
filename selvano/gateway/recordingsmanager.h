#pragma once

#include "core/singleton.h"

#include <QObject>

class RecordingsManager : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(RecordingsManager)

public:
private:
    RecordingsManager();
};
