#pragma once

// The one way work moves to the GUI thread.
//
//   GuiThread::post(context, [..] { ... });
//
// Queues work to run on the GUI thread's event loop, after what is already queued there, while
// context (an object of the GUI thread, usually the caller's `this`) still exists; once context is
// destroyed the work is dropped. It never blocks and never runs work in the calling thread, not
// even on the GUI thread: a callback of a transport, client or GStreamer element may call it
// while it holds its own locks. Returns false (nothing queued) when context is null.

#include "core/softassert.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace GuiThread {

template <typename Work>
bool post(QObject *context, Work &&work)
{
    SOFT_ASSERT_OR_RETURN(context != nullptr, false);
    SOFT_ASSERT(QCoreApplication::instance() == nullptr ||
                context->thread() == QCoreApplication::instance()->thread());
    return QMetaObject::invokeMethod(context, std::forward<Work>(work), Qt::QueuedConnection);
}

}  // namespace GuiThread
