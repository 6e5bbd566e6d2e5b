// Reference-counted message buffers and the per-message state a connection's containers use.
#ifndef SARVO_CLIENT_MESSAGE_H
#define SARVO_CLIENT_MESSAGE_H

#include "common.h"

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace mc {

class Context;
class Message;

// Orders (and hook tags) of the connection's message containers.
struct ById;    // requests awaiting their response, by request id
struct ByTime;  // requests by response deadline
struct ByIndex {};  // tag of the connection's slot records

// What a connection needs to queue, send, match and time out a message.
class MessageItem : public IntrusiveListHook<DefaultTag>,
                    public IntrusiveSetHook<ById>,
                    public IntrusiveSetHook<ByTime> {
public:
    enum Kind { KIND_REQUEST = 0, KIND_RESPONSE = 0, KIND_POST = 1 };

    // Sent: the caller's id. Received response: its result code.
    std::int64_t id = 0;
    // Sent request: first its timeout (as that far from the clock's epoch), then its absolute
    // response deadline once acknowledged.
    std::chrono::steady_clock::time_point deadline{};
    // The request id on the wire (sent requests, received responses).
    std::uint32_t reqId = 0;
    int msgType = 0;
    int kind = KIND_REQUEST;
    // A connection holds the message (from its send until its outcome): a second send is refused.
    std::atomic<bool> held{false};
};

struct ById {
    bool operator()(const MessageItem& a, const MessageItem& b) const { return a.reqId < b.reqId; }
    bool operator()(std::uint32_t a, const MessageItem& b) const { return a < b.reqId; }
    bool operator()(const MessageItem& a, std::uint32_t b) const { return a.reqId < b; }
};

struct ByTime {
    bool operator()(const MessageItem& a, const MessageItem& b) const { return a.deadline < b.deadline; }
};

void disposeMessage(Message* msg);

// What the messages of one context share: the context's handle and, within the limits of the
// context's attributes (0: nothing is kept), message objects and data buffers kept for reuse, so
// that a message made on one thread and released on another costs no trip through the C heap.
// Each thread keeps the objects it takes and releases in a small cache of its own, so that the
// pool's lock is met once per batch; the limit on kept objects counts the cached ones too.
// Held by the context and by every message object it made, so it outlives the context while
// such messages exist; a message takes no reference to the context itself.
class MessagePool {
public:
    MessagePool(mc_ctx* handle, int maxObjects, int maxBufferBytes);
    MessagePool(const MessagePool&) = delete;
    MessagePool& operator=(const MessagePool&) = delete;

    void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release();

    // The context, once it runs (set by it), and its handle; both empty once it is gone.
    void setContext(const boost::weak_ptr<Context>& ctx) { ctx_ = ctx; }
    const boost::weak_ptr<Context>& context() const { return ctx_; }
    mc_ctx* handle() const { return handle_.load(std::memory_order_acquire); }
    // The context stops: its handle goes, and nothing is kept for reuse from now on.
    void close();

    // A kept message object (with one reference, size 0, no buffer), or null.
    Message* takeObject();
    // Keeps a message object whose last reference has gone (its buffer already released); false
    // when it is not kept (the caller deletes it).
    bool putObject(Message* msg);
    // Kept objects move between a thread's own cache and the shared list in batches: a thread
    // that makes messages and one that ends them meet at the lock once per batch, not per message.
    static constexpr std::size_t CACHE_BATCH = 64;
    // Objects kept now, in the shared list and in the threads' caches.
    std::size_t keptObjects() const { return kept_.load(std::memory_order_relaxed); }
    // `n` objects of a thread's cache come back to the shared list (or are deleted once the pool
    // has closed); the caller drops them from its cache.
    void giveBack(Message* const* objects, std::size_t n);
    // A buffer of at least `size` bytes (its whole size in *block) from those kept, or null.
    char* takeBuffer(std::size_t size, std::size_t* block);
    // Keeps a buffer of `block` bytes; false when it is not kept (the caller frees it).
    bool putBuffer(char* data, std::size_t block);
    // The size to allocate for `size` bytes: kept buffers (up to 64 KiB) come in powers of two, so
    // that a buffer serves later messages of about the same size; exactly `size` otherwise.
    std::size_t blockFor(std::size_t size) const;

private:
    ~MessagePool();

    static const int CLASSES = 24;  // 64 B ... 512 MiB
    static int classOf(std::size_t block);

    std::atomic<int> refs_{1};        // the context's, and one per message object alive
    std::atomic<mc_ctx*> handle_;     // the context's handle while it has one
    boost::weak_ptr<Context> ctx_;    // the context (set once it runs, before any message is made)
    const std::size_t maxObjects_;    // message objects kept at most
    const std::size_t maxBufferBytes_;  // bytes of buffers kept at most
    std::atomic<std::size_t> kept_{0};     // kept objects: in objects_ and in the threads' caches
    std::atomic<std::size_t> shared_{0};   // objects_.size(), read without the lock
    std::atomic<bool> closed_{false};      // the context has stopped: nothing more is kept
    std::mutex mutex_;                // guards the members below
    std::vector<Message*> objects_;   // kept message objects not in a thread's cache
    std::vector<char*> buffers_[CLASSES];  // kept buffers by size class
    std::size_t bufferBytes_ = 0;     // bytes kept in buffers_
};

// A byte buffer from the C heap (or the context's pool) with an atomic reference count. Apart
// from the count nothing is synchronised: while a connection holds a message, only its I/O
// thread touches it.
class Message : public mc_msg, public MessageItem, public Counted<Message, &disposeMessage> {
public:
    // One reference, the given size (>= 0) and exactly that capacity.
    // Throws mc::Error carrying MC_RESULT_NO_MEMORY when the buffer cannot be allocated.
    Message(MessagePool* pool, int size);
    ~Message() override;

    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    int size() const { return size_; }
    int capacity() const { return capacity_; }
    char* data() const { return data_; }

    // The context that made the message; empty once it is gone.
    const boost::weak_ptr<Context>& context() const { return pool_->context(); }
    MessagePool* pool() const { return pool_; }
    // A kept object taken up again: one reference, the size, exactly that capacity, the fields
    // of a new message. False, and the object unchanged, when the buffer cannot be allocated.
    bool reuse(int size);

    // Grows the buffer when needed (MC_RESULT_NO_MEMORY and no change when that fails); a negative
    // size becomes 0. Shrinking never gives memory back.
    void setSize(int size);
    // Reallocates to exactly the capacity (0 frees the buffer); false, and nothing changed, when
    // the allocation fails. The size is cut to the capacity. A caller's buffer is handed back
    // (its release function called) when it is dropped or outgrown; shrinking keeps it.
    bool setCapacity(int capacity);

    // Makes the caller's buffer of `size` (> 0) bytes this message's data (the message has none):
    // nothing is copied; `release` (may be null) is called with data and hint once the message
    // no longer needs the buffer.
    void adoptExternal(char* data, int size, mc_msg_release_func release, void* hint);
    bool isExternal() const { return external_; }

    // Payloads up to this size live inside the message object: one allocation, not two.
    static const int INLINE_CAPACITY = 128;

private:
    bool isInline() const { return data_ == inline_; }
    // Hands a caller's buffer back through its release function, once, after putting the given
    // buffer (null with capacity 0, or one of the library's own) in its place.
    void releaseExternal(char* replacement, std::size_t block, int capacity);

    MessagePool* const pool_;  // holds one of the pool's references
    int size_ = 0;
    int capacity_ = 0;
    char* data_ = nullptr;     // inline_, a block from the pool or the C heap, or null
    std::size_t block_ = 0;    // bytes actually allocated at data_ (>= capacity_; 0 when inline or external)
    bool external_ = false;    // data_ is the caller's buffer, handed back through release_
    mc_msg_release_func release_ = nullptr;  // the caller's release function (may be null)
    void* releaseHint_ = nullptr;            // its second argument
    alignas(16) char inline_[INLINE_CAPACITY];  // the buffer of a small payload
};

typedef boost::intrusive_ptr<Message> MessagePtr;

// Containers of messages; each link is owned by a reference the container's user holds.
typedef boost::intrusive::list<Message, boost::intrusive::base_hook<IntrusiveListHook<DefaultTag>>,
                               boost::intrusive::constant_time_size<true>>
    MessageList;
typedef boost::intrusive::set<Message, boost::intrusive::base_hook<IntrusiveSetHook<ById>>,
                              boost::intrusive::compare<ById>, boost::intrusive::constant_time_size<true>>
    MessagesById;
typedef boost::intrusive::multiset<Message, boost::intrusive::base_hook<IntrusiveSetHook<ByTime>>,
                                   boost::intrusive::compare<ByTime>, boost::intrusive::constant_time_size<true>>
    MessagesByTime;

}  // namespace mc

#endif  // SARVO_CLIENT_MESSAGE_H
