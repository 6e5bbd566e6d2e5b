#include "context.h"

#include "connection.h"

#include <vector>

namespace mc {

namespace {

// The context whose I/O thread the calling thread is, if any.
thread_local const Context* currentIoContext = nullptr;

}  // namespace

Context::Context(mc_ctx* handle, const ContextAttr& attr)
    : ContextAttr(attr), handle_(handle), pool_(new MessagePool(handle, msgPoolObjects_, bufferPoolSize_))
{
    MC_LOG_TRACE("Created context:\n\tMessage pool objects: %u\n\tBuffer pool size: %u",
                 static_cast<unsigned int>(msgPoolObjects_), static_cast<unsigned int>(bufferPoolSize_));
}

Context::~Context()
{
    const bool stopped = uninit();
    MC_ASSERT(stopped);
    MC_ASSERT(stop_ && conns_.empty());
    pool_->close();
    pool_->release();
    MC_LOG_TRACE("Destroyed context");
}

void Context::init()
{
    boost::lock_guard<boost::mutex> stopLock(stopMutex_);
    MC_ASSERT(stop_);
    MC_LOG_INFO("Initializing context");
    boost::lock_guard<boost::mutex> runLock(runMutex_);
    MC_ASSERT(!service_ && !work_);
    service_.reset(new boost::asio::io_context);
    work_.reset(new WorkGuard(boost::asio::make_work_guard(*service_)));
    MC_LOG_TRACE("Starting IO thread");
    MC_ASSERT(!thread_);
    pool_->setContext(boost::weak_ptr<Context>(shared_from_this()));
    thread_.reset(new boost::thread(&Context::runIoThread, this));
    stop_ = false;
}

void Context::runIoThread()
{
    currentIoContext = this;
    for (;;) {
        try {
            service_->run();
            return;
        } catch (const std::exception& e) {
            // Handlers report their own failures; one that escapes must not end the thread.
            MC_LOG_ERROR("Unhandled exception in IO thread: %s", e.what());
        }
    }
}

bool Context::uninit()
{
    boost::unique_lock<boost::mutex> stopLock(stopMutex_);
    if (stop_) return true;
    if (isIoThread()) {
        // Stopping would wait for connections only this thread can close and then join this thread.
        // The context keeps running; it can be destroyed later from another thread.
        MC_LOG_ERROR("Context is being destroyed within connection callback");
        return false;
    }
    stop_ = true;
    MC_LOG_INFO("Uninitializing context");

    // Waits for every connection operation between its check and its post; later ones see stop_ and
    // never take runMutex_ again, so it need not be held any longer. Not holding it while the
    // connections shut down keeps one lock order: a connection's lock before the context's locks.
    runMutex_.lock();
    stopLock.unlock();
    runMutex_.unlock();

    shutdownConnections();

    MC_LOG_TRACE("Stopping IO thread");
    work_.reset();
    thread_->join();
    thread_.reset();
    service_.reset();
    return true;
}

void Context::shutdownConnections()
{
    boost::unique_lock<boost::mutex> lock(connsMutex_);
    if (conns_.empty()) return;
    MC_LOG_WARN("Shutting down %u active connection(s)", static_cast<unsigned int>(conns_.size()));
    {
        // Never ask a connection to shut down while holding connsMutex_: its lock comes first.
        std::vector<boost::intrusive_ptr<Connection>> conns(conns_.begin(), conns_.end());
        lock.unlock();
        for (const auto& conn : conns) conn->shutdownForContext();
    }
    lock.lock();
    connsCond_.wait(lock, [this] { return conns_.empty(); });
}

void Context::registerConnection(const boost::intrusive_ptr<Connection>& conn)
{
    boost::lock_guard<boost::mutex> lock(connsMutex_);
    if (conns_.insert(conn).second) MC_LOG_TRACE("Registered connection");
}

void Context::unregisterConnection(Connection* conn)
{
    boost::intrusive_ptr<Connection> erased;  // released after the lock
    boost::lock_guard<boost::mutex> lock(connsMutex_);
    const auto it = conns_.find(conn);
    if (it != conns_.end()) {
        erased = *it;
        conns_.erase(it);
        MC_LOG_TRACE("Unregistered connection");
    }
    if (conns_.empty()) connsCond_.notify_all();
}

Message* Context::getMessage(int size)
{
    if (size < 0) size = 0;
    // A kept object when there is one (no trip through the C heap, no reference to the context).
    if (Message* msg = pool_->takeObject()) {
        if (msg->reuse(size)) return msg;
        if (!pool_->putObject(msg)) delete msg;
        MC_THROW_RESULT(MC_RESULT_NO_MEMORY);
    }
    Message* msg = new Message(pool_, size);
    MC_ASSERT(msg->refCount() == 1 && msg->size() == size && msg->capacity() >= size);
    return msg;
}

void Context::detachHandle()
{
    handle_.store(nullptr);
    pool_->close();
}

bool Context::isIoThread() const
{
    return currentIoContext == this;
}

bool Context::isIoThreadOf(const Context* ctx)
{
    return ctx && currentIoContext == ctx;
}

boost::asio::io_context& Context::service()
{
    MC_ASSERT(service_);
    return *service_;
}

bool Context::enter()
{
    boost::lock_guard<boost::mutex> stopLock(stopMutex_);
    if (stop_) return false;
    runMutex_.lock();
    return true;
}

void Context::leave()
{
    runMutex_.unlock();
}

// ---------------------------------------------------------------------------------------------------

void ContextGuard::reset(const boost::weak_ptr<Context>& ctx)
{
    release();
    boost::shared_ptr<Context> locked = ctx.lock();
    if (locked && locked->enter()) ctx_ = std::move(locked);
}

void ContextGuard::release()
{
    if (!ctx_) return;
    ctx_->leave();
    ctx_.reset();
}

}  // namespace mc
