#pragma once

// The program's services for a page test, made once per test process as main makes them: GStreamer
// with the ZeroMQ source element, the services, the QML module and the filter-model kit, and the
// live view controller on its worker thread.

#include "program/liveworker.h"

#include "platform/zmqsrc.h"
#include "startup.h"

#include <gst/gst.h>

namespace programservices {

inline void start()
{
    static const bool once = [] {
        gst_init(nullptr, nullptr);
        selvanoRegisterZmqSrc();
        createSingletons();
        registerQmlModule();
        registerFilterModelKit();
        liveworker::startLiveViewWorker();
        return true;
    }();
    (void)once;
}

} // namespace programservices
