#pragma once

// The live view controller on a thread of its own, as the program runs it; once per test process.

#include "video/liveviewcontroller.h"

#include <QThread>

namespace liveworker {

// The thread lives until the process ends, as the program's does.
inline void startLiveViewWorker()
{
    auto *worker = new QThread;
    LiveViewController::instance()->setThread(worker);
    LiveViewController::instance()->moveToThread(worker);
    worker->start();
}

} // namespace liveworker
