// The one wait of the program's tests and of the Qt fakes: runs the calling thread's events (and
// deferred deletions) until pred() holds or timeoutMs has passed, and says which came first.
#pragma once

#include <QtTest/QTest>

#include <functional>

namespace fakes {

inline bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

}  // namespace fakes
