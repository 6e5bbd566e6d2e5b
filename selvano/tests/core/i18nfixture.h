#pragma once

// The translations' tests: the program's singletons and QML types, made once per test program.

#include "core/i18n.h"
#include "startup.h"

#include <gtest/gtest.h>

class I18nTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        createSingletons();
        registerQmlModule();
        registerFilterModelKit();
    }
    static I18n *i18n() { return I18n::instance(); }
};
