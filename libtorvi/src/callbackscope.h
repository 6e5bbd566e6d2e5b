#pragma once

namespace dravik {
namespace es {
namespace detail {

// Marks the current thread as running inside a transport callback for the lifetime of the
// object. Inside a callback nothing may wait for the transport's I/O thread, so releasing the
// last reference of a connection or a context there takes a path that does not block.
class CallbackScope {
public:
    CallbackScope();
    ~CallbackScope();

    CallbackScope(CallbackScope const&) = delete;
    CallbackScope& operator=(CallbackScope const&) = delete;

    // True while the calling thread is inside at least one transport callback.
    static bool active();
};

} // namespace detail
} // namespace es
} // namespace dravik
