#pragma once

// The local store's file, and the store made anew as a start of the program makes it: shared by
// the tests that write the file themselves before the store reads it.
#include "core/utils.h"
#include "objects/localdatabase.h"

#include <QString>

inline QString storePath()
{
    static const bool made = [] {
        Utils::create();
        return true;
    }();
    (void)made;
    return Utils::instance()->appDataDir() + "/objects.data";
}

inline LocalDatabase *restartStore()
{
    static bool created = false;
    if (created)
        LocalDatabase::destroy();
    created = true;
    LocalDatabase::create();
    return LocalDatabase::instance();
}
