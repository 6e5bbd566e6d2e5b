/*
 * Builds the LocalDatabase singleton: a parentless QObject whose constructor runs
 * SELVANO_SINGLETON_ATTACH.
 */
#include "localdatabase.h"

SELVANO_SINGLETON_IMPL(LocalDatabase)

LocalDatabase::LocalDatabase()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}
