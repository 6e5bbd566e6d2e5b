#include "handlerimpl.h"

#include <atomic>
#include <cstdint>
#include <exception>

namespace dravik {
namespace es {

namespace {

// One counter for the whole process, shared by every handler, requests and posts alike.
// Kept unsigned so that passing 2^31 - 1 wraps without overflow; read as a signed 32-bit value.
std::atomic<std::uint32_t> messageIdCounter{1};

HandlerError connectionNotInitialized()
{
    return makeError<HandlerError>(errors::kConnectionNotInitialized);
}

} // namespace

// HandlerTaskBase

HandlerTaskBase::HandlerTaskBase(std::shared_ptr<HandlerImpl> handler)
    : handler_(std::move(handler))
{
}

HandlerTaskBase::~HandlerTaskBase() = default;

// MessageHandlerBase

MessageHandlerBase::MessageHandlerBase() = default;
MessageHandlerBase::~MessageHandlerBase() = default;

// HandlerImpl

HandlerImpl::HandlerImpl(std::shared_ptr<ConnectionImpl> const& connection)
    : connection_(connection)
{
}

HandlerImpl::~HandlerImpl()
{
    // A registered handler is held by its connection's push registry, so it normally gets
    // here only after the connection is gone. One whose registration never completed is
    // removed by address.
    if (pushHandlers_.empty())
        return;
    if (std::shared_ptr<ConnectionImpl> connection = connection_.lock()) {
        try {
            connection->unregisterHandler(this, messageTypes());
        } catch (...) {
        }
    }
}

std::shared_ptr<ConnectionImpl> HandlerImpl::connection() const
{
    std::shared_ptr<ConnectionImpl> connection = connection_.lock();
    if (!connection)
        throw connectionNotInitialized();
    return connection;
}

Message HandlerImpl::createMessage(int size) const
{
    return connection()->context()->createMessage(size);
}

long long HandlerImpl::sendRequest(int type, Message const& message, std::shared_ptr<HandlerTaskBase> const& task)
{
    long long const id = nextMessageId();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        tasks_[id] = task;
    }
    // No lock of this handler is held here: the outcome may arrive on the I/O thread and
    // complete the task before the call returns.
    try {
        connection()->sendRequest(id, type, message, shared_from_this());
    } catch (...) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        tasks_.erase(id);
        throw;
    }
    return id;
}

void HandlerImpl::postMessage(int type, Message const& message)
{
    long long const id = nextMessageId();
    connection()->postMessage(id, type, message);
}

void HandlerImpl::processMessage(int type, Message const& message)
{
    auto entry = pushHandlers_.find(type);
    if (entry == pushHandlers_.end())
        return;
    entry->second->process(message);
}

void HandlerImpl::processResponse(long long id, int type, int result, Message const& message)
{
    deliver(id, [&](HandlerTaskBase& task) { task.processResponse(id, type, result, message); });
}

void HandlerImpl::processError(long long id, HandlerError const& error)
{
    deliver(id, [&](HandlerTaskBase& task) { task.processError(id, error); });
}

void HandlerImpl::deliver(long long id, std::function<void(HandlerTaskBase&)> const& call)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto entry = tasks_.find(id);
    if (entry == tasks_.end())
        return;
    // The task stays alive for the call even if the table changes meanwhile.
    std::shared_ptr<HandlerTaskBase> const task = entry->second;
    try {
        call(*task);
    } catch (...) {
        // The request has had its outcome; a callback that threw does not keep it waiting.
        tasks_.erase(id);
        throw;
    }
    // By key: the callbacks may have added entries.
    tasks_.erase(id);
}

std::vector<int> HandlerImpl::messageTypes() const
{
    std::vector<int> types;
    types.reserve(pushHandlers_.size());
    for (auto const& entry : pushHandlers_)
        types.push_back(entry.first);
    return types;
}

void HandlerImpl::registerHandler()
{
    if (pushHandlers_.empty())
        return;
    connection()->registerHandler(shared_from_this());
}

void HandlerImpl::unregisterHandler()
{
    if (pushHandlers_.empty())
        return;
    if (std::shared_ptr<ConnectionImpl> connection = connection_.lock())
        connection->unregisterHandler(shared_from_this());
}

long long HandlerImpl::nextMessageId()
{
    return static_cast<std::int32_t>(messageIdCounter.fetch_add(1));
}

// Handler

Handler::Handler() = default;

Handler::Handler(std::shared_ptr<HandlerImpl> const& impl)
    : impl_(impl)
{
}

Handler::Handler(Handler const& other) = default;
Handler& Handler::operator=(Handler const& other) = default;
Handler::~Handler() = default;

Connection Handler::connection() const
{
    if (!impl_)
        throw connectionNotInitialized();
    return Connection(impl_->connection());
}

} // namespace es
} // namespace dravik
