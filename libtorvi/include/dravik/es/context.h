#pragma once

#include <dravik/es/export.h>
#include <dravik/es/logger.h>

#include <cstdint>
#include <memory>

namespace dravik {
namespace es {

class ContextImpl;

// Settings of a transport context.
class TORVI_EXPORT ContextSettings {
public:
    ContextSettings();

    // Size of the transport's protocol buffer pool (only recorded by the transport).
    int protocolBufferPoolSize() const { return protocolBufferPoolSize_; }
    ContextSettings& setProtocolBufferPoolSize(int size);

private:
    std::int32_t protocolBufferPoolSize_ = 0;
};

// Handle on one transport context: the I/O thread on which every network operation and every
// callback of its connections runs, and the logger that receives the transport's log lines.
// Copies share the context; the last one stops it. Destroy the connections of a context first,
// and never release the last handle inside one of its connections' callbacks.
class TORVI_EXPORT Context {
public:
    Context();
    explicit Context(Logger const& logger);
    // Makes the logger the process-wide target of the transport's log lines (the context built
    // last decides) and starts the I/O thread. Throws ContextError when the transport refuses.
    Context(ContextSettings const& settings, Logger const& logger);
    explicit Context(std::shared_ptr<ContextImpl> const& impl);
    ~Context();

    // These throw ContextError 4 "Context is not initialized" on a handle without context.
    ContextSettings const& settings() const;
    Logger logger() const;

    bool isValid() const { return static_cast<bool>(impl_); }
    std::shared_ptr<ContextImpl> impl() const { return impl_; }

private:
    std::shared_ptr<ContextImpl> impl_;
};

} // namespace es
} // namespace dravik
