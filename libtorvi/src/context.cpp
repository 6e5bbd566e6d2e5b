#include "contextimpl.h"
#include "errortable.h"

#include "callbackscope.h"

#include <dravik/es/error.h>

#include <cassert>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dravik {
namespace es {

namespace detail {

namespace {
thread_local int callbackDepth = 0;
}

CallbackScope::CallbackScope()
{
    ++callbackDepth;
}

CallbackScope::~CallbackScope()
{
    --callbackDepth;
}

bool CallbackScope::active()
{
    return callbackDepth > 0;
}

} // namespace detail

namespace {

// The logger that receives the transport's lines: the one of the context built last. Read and
// replaced with atomic operations, since the transport logs from every thread.
std::shared_ptr<LoggerImpl> logTarget;

// Transport contexts whose last handle went inside a transport callback, where the I/O thread
// cannot be stopped and joined. They are destroyed by the next context built or destroyed
// outside a callback, or at process exit.
class DeferredContexts {
public:
    ~DeferredContexts() { destroyAll(); }

    void add(mc_ctx* context)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        contexts_.push_back(context);
    }

    void destroyAll()
    {
        std::vector<mc_ctx*> contexts;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            contexts.swap(contexts_);
        }
        for (mc_ctx* context : contexts)
            mc_ctx_destroy(context);
    }

private:
    std::mutex mutex_;
    std::vector<mc_ctx*> contexts_;
};

DeferredContexts& deferredContexts()
{
    static DeferredContexts contexts;
    return contexts;
}

// Destroys the attribute set on every way out of the constructor.
struct ContextAttrGuard {
    mc_ctx_attr* attr = nullptr;
    ~ContextAttrGuard() { mc_ctx_attr_destroy(attr); }
};

ContextError notInitialized()
{
    return makeError<ContextError>(errors::kContextNotInitialized);
}

} // namespace

// Message

Message::Message(mc_msg* message)
{
    if (message)
        message_.reset(message, [](mc_msg* m) { mc_msg_destroy(m); });
}

Message::~Message() = default;

char* Message::data() const
{
    return message_ ? mc_msg_get_data(message_.get()) : nullptr;
}

int Message::size() const
{
    return message_ ? mc_msg_get_size(message_.get()) : 0;
}

// ContextSettings

ContextSettings::ContextSettings() = default;

ContextSettings& ContextSettings::setProtocolBufferPoolSize(int size)
{
    protocolBufferPoolSize_ = size;
    return *this;
}

// ContextImpl

ContextImpl::ContextImpl(ContextSettings const& settings, std::shared_ptr<LoggerImpl> const& logger)
    : settings_(settings)
    , logger_(logger)
{
    if (!detail::CallbackScope::active())
        deferredContexts().destroyAll();

    std::atomic_store(&logTarget, logger_);
    // The transport's log level and callback are process-wide and not synchronised: they are
    // set once, before the first context exists, always to the same values.
    static std::once_flag logSetup;
    std::call_once(logSetup, [] {
        mc_log_set_level(MC_LOG_LEVEL_TRACE);
        mc_log_set_callback(&ContextImpl::mcLogFunc);
    });

    ContextAttrGuard attributes;
    if (mc_result r = mc_ctx_attr_create(&attributes.attr))
        throw makeCallError<ContextError>(r, errors::kUnableToInitContextAttributes);
    mc_ctx_attr_set_int(attributes.attr, MC_CTX_ATTR_BUFFER_POOL_SIZE, settings_.protocolBufferPoolSize());
    if (mc_result r = mc_ctx_create(&context_, attributes.attr))
        throw makeCallError<ContextError>(r, errors::kUnableToInitContext);
}

ContextImpl::~ContextImpl()
{
    if (detail::CallbackScope::active()) {
        // Inside a callback the I/O thread cannot be joined (it may be this thread).
        deferredContexts().add(context_);
        return;
    }
    mc_ctx_destroy(context_);
    deferredContexts().destroyAll();
}

Message ContextImpl::createMessage(int size) const
{
    if (size <= 0)
        return Message();
    mc_msg* message = nullptr;
    if (mc_result r = mc_msg_create(context_, &message, size))
        throw makeCallError<ContextError>(r, errors::kUnableToInitMessage);
    return Message(message);
}

void ContextImpl::mcLogFunc(mc_log_level level, char const* text)
{
    detail::CallbackScope scope;
    std::shared_ptr<LoggerImpl> target = std::atomic_load(&logTarget);
    if (!target)
        return;
    switch (level) {
    case MC_LOG_LEVEL_TRACE:
    case MC_LOG_LEVEL_INFO:
    case MC_LOG_LEVEL_WARN:
    case MC_LOG_LEVEL_ERROR:
        target->logMessage(std::string(text ? text : ""), static_cast<LogLevel>(static_cast<int>(level)));
        break;
    default:
        break;
    }
}

// Context

Context::Context() = default;

Context::Context(Logger const& logger)
    : Context(ContextSettings(), logger)
{
}

Context::Context(ContextSettings const& settings, Logger const& logger)
    : impl_(std::make_shared<ContextImpl>(settings, logger.impl()))
{
}

Context::Context(std::shared_ptr<ContextImpl> const& impl)
    : impl_(impl)
{
}

Context::~Context() = default;

ContextSettings const& Context::settings() const
{
    if (!impl_)
        throw notInitialized();
    return impl_->settings();
}

Logger Context::logger() const
{
    if (!impl_)
        throw notInitialized();
    return Logger(impl_->logger());
}

} // namespace es
} // namespace dravik
