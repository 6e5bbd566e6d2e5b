#pragma once

#include <dravik/es/context.h>
#include <dravik/es/export.h>
#include <dravik/es/logger.h>

#include <sarvo/sarvo.h>

#include <memory>

namespace dravik {
namespace es {

// Shared handle on one transport message. Copies share one transport reference; the last copy
// releases it. A Message made from a null pointer is empty.
class Message {
public:
    // Takes over one reference to the message (from mc_msg_create or a receive callback).
    explicit Message(mc_msg* message = nullptr);
    ~Message();

    mc_msg* get() const { return message_.get(); }
    // The payload bytes (null when empty) and their count.
    char* data() const;
    int size() const;
    // True when there is no message or its size is 0.
    bool isEmpty() const { return size() == 0; }

private:
    std::shared_ptr<mc_msg> message_;
};

class ContextImpl : public std::enable_shared_from_this<ContextImpl> {
public:
    ContextImpl(ContextSettings const& settings, std::shared_ptr<LoggerImpl> const& logger);
    ~ContextImpl();

    ContextImpl(ContextImpl const&) = delete;
    ContextImpl& operator=(ContextImpl const&) = delete;

    // A message for a payload of exactly `size` bytes; empty (no transport message) for a size
    // of 0 or less. Throws ContextError "Unable to initialize message" when the transport fails.
    Message createMessage(int size) const;

    mc_ctx* clientContext() const { return context_; }
    ContextSettings const& settings() const { return settings_; }
    std::shared_ptr<LoggerImpl> logger() const { return logger_; }

    // The transport's log callback: forwards to the process-wide log target.
    static void mcLogFunc(mc_log_level level, char const* text);

private:
    mc_ctx* context_ = nullptr;
    ContextSettings const settings_;
    std::shared_ptr<LoggerImpl> const logger_;
};

} // namespace es
} // namespace dravik
