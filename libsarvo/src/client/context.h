// The context: an io_context run by one I/O thread, the registry of the connections that are open or
// opening, and the maker of messages.
#ifndef SARVO_CLIENT_CONTEXT_H
#define SARVO_CLIENT_CONTEXT_H

#include "common.h"
#include "message.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <memory>
#include <set>

namespace mc {
class Context;
class Connection;
}  // namespace mc

// The record behind an mc_ctx handle: it owns the context.
struct mc_ctx {
    boost::shared_ptr<mc::Context> p;
};

namespace mc {

class Context : public boost::enable_shared_from_this<Context>, private ContextAttr, private boost::noncopyable {
public:
    typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> WorkGuard;

    // A stopped context for the handle record, with a copy of the attributes.
    Context(mc_ctx* handle, const ContextAttr& attr);
    ~Context() override;

    // Starts the io_context and the I/O thread. Called once, right after construction.
    void init();
    // Stops the context for good: shuts its connections down, waits until they have unregistered, then
    // lets the queued handlers finish and joins the I/O thread. A second call does nothing.
    // Refused on the I/O thread (it would wait for itself): returns false and changes nothing.
    bool uninit();

    // The registry of open and opening connections; each entry holds a reference.
    void registerConnection(const boost::intrusive_ptr<Connection>& conn);
    void unregisterConnection(Connection* conn);

    // A new message of the size (negative: 0) holding one reference for the caller.
    // Throws mc::Error carrying MC_RESULT_NO_MEMORY when its buffer cannot be allocated.
    Message* getMessage(int size);

    // True on this context's I/O thread.
    bool isIoThread() const;
    // True on the I/O thread of the context at that address (which is only compared, never used).
    static bool isIoThreadOf(const Context* ctx);
    // The io_context of sockets, resolvers, timers and posted handlers; only while the context runs
    // (hold a ContextGuard to be sure of that).
    boost::asio::io_context& service();

    // Use guard primitives (see ContextGuard): enter() is false once the context stops; otherwise it
    // returns true holding the run lock, which leave() releases.
    bool enter();
    void leave();

    // The handle record; null once the handle has been freed.
    mc_ctx* handle() const { return handle_.load(); }
    void detachHandle();

private:
    struct ByAddress {
        typedef void is_transparent;
        bool operator()(const boost::intrusive_ptr<Connection>& a, const boost::intrusive_ptr<Connection>& b) const
        {
            return a.get() < b.get();
        }
        bool operator()(const Connection* a, const boost::intrusive_ptr<Connection>& b) const { return a < b.get(); }
        bool operator()(const boost::intrusive_ptr<Connection>& a, const Connection* b) const { return a.get() < b; }
    };
    typedef std::set<boost::intrusive_ptr<Connection>, ByAddress> ConnectionSet;

    void runIoThread();
    void shutdownConnections();

    std::unique_ptr<boost::asio::io_context> service_;
    std::unique_ptr<WorkGuard> work_;
    std::unique_ptr<boost::thread> thread_;
    ConnectionSet conns_;
    std::atomic<mc_ctx*> handle_;
    MessagePool* const pool_;  // holds one of the pool's references
    bool stop_ = true;
    boost::mutex runMutex_;
    boost::mutex connsMutex_;
    boost::mutex stopMutex_;
    boost::condition_variable connsCond_;
};

// Held on the stack by connection operations that need a running context: while it holds the context,
// the context cannot stop, so work posted to its io_context will run.
class ContextGuard : private boost::noncopyable {
public:
    ContextGuard() = default;
    explicit ContextGuard(const boost::weak_ptr<Context>& ctx) { reset(ctx); }
    ~ContextGuard() { release(); }

    // Releases what it held, then takes the context when it still exists and runs.
    void reset(const boost::weak_ptr<Context>& ctx);
    void release();

    explicit operator bool() const { return static_cast<bool>(ctx_); }
    Context* get() const { return ctx_.get(); }
    Context* operator->() const { return ctx_.get(); }

private:
    boost::shared_ptr<Context> ctx_;
};

}  // namespace mc

#endif  // SARVO_CLIENT_CONTEXT_H
