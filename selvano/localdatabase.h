/*
 * Declares LocalDatabase, a QObject singleton with a private constructor and no public members.
 */
#pragma once

#include "singleton.h"

#include <QObject>

class LocalDatabase : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(LocalDatabase)

public:
private:
    LocalDatabase();
};
