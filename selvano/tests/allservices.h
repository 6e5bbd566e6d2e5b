#pragma once

// All of the program's services, made once per test process as at start-up, for tests of the parts
// that reach several of them; without a network proxy, the fake peers being on loopback.

#include "startup.h"

#include <QNetworkProxy>

namespace allservices {

inline void makeOnce()
{
    static const bool made = [] {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        createSingletons();
        return true;
    }();
    (void)made;
}

} // namespace allservices
