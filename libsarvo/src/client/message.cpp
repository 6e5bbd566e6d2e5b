#include "message.h"

#include "context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mc {

// ---------------------------------------------------------------------------------------------------
// MessagePool
// ---------------------------------------------------------------------------------------------------

MessagePool::MessagePool(mc_ctx* handle, int maxObjects, int maxBufferBytes)
    : handle_(handle), maxObjects_(static_cast<std::size_t>(maxObjects > 0 ? maxObjects : 0)),
      maxBufferBytes_(static_cast<std::size_t>(maxBufferBytes > 0 ? maxBufferBytes : 0))
{
}

MessagePool::~MessagePool()
{
    MC_ASSERT(objects_.empty() && bufferBytes_ == 0);
}

void MessagePool::release()
{
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

namespace {

// A thread's own kept objects, all of one pool: taken and kept without the pool's lock.
struct ObjectCache {
    ObjectCache() = default;
    ObjectCache(const ObjectCache&) = delete;
    ObjectCache& operator=(const ObjectCache&) = delete;
    // At the thread's end its objects go back.
    ~ObjectCache() { flush(); }

    void flush()
    {
        // While it holds objects, each holds a reference to the pool: the pointer is valid.
        if (!objects.empty()) pool->giveBack(objects.data(), objects.size());
        objects.clear();
    }

    MessagePool* pool = nullptr;     // whose objects these are (only meaningful while there are some)
    std::vector<Message*> objects;   // each counted in its pool's kept objects
};

thread_local ObjectCache objectCache;

// The calling thread's cache, holding objects of `pool` only.
ObjectCache& cacheFor(MessagePool* pool)
{
    ObjectCache& c = objectCache;
    if (c.pool != pool) {
        c.flush();
        c.pool = pool;
        c.objects.reserve(2 * MessagePool::CACHE_BATCH);
    }
    return c;
}

}  // namespace

void MessagePool::giveBack(Message* const* objects, std::size_t n)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closed_.load(std::memory_order_relaxed)) {
            objects_.insert(objects_.end(), objects, objects + n);
            shared_.store(objects_.size(), std::memory_order_relaxed);
            return;
        }
    }
    kept_.fetch_sub(n, std::memory_order_relaxed);
    // Each object holds a reference to the pool: the last of them may end it.
    for (std::size_t i = 0; i < n; ++i) delete objects[i];
}

void MessagePool::close()
{
    handle_.store(nullptr, std::memory_order_release);
    std::vector<Message*> objects;
    std::vector<char*> buffers;
    // What this thread keeps of the pool goes with the rest (other threads give theirs back when
    // they end or turn to another context's messages).
    if (objectCache.pool == this) {
        objects.swap(objectCache.objects);
        objectCache.objects.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_.store(true, std::memory_order_release);
        objects.insert(objects.end(), objects_.begin(), objects_.end());
        objects_.clear();
        shared_.store(0, std::memory_order_relaxed);
        for (auto& list : buffers_) {
            buffers.insert(buffers.end(), list.begin(), list.end());
            list.clear();
        }
        bufferBytes_ = 0;
    }
    for (char* b : buffers) std::free(b);
    kept_.fetch_sub(objects.size(), std::memory_order_relaxed);
    // Each object holds a reference to the pool: the last of them may end it.
    for (Message* m : objects) delete m;
}

int MessagePool::classOf(std::size_t block)
{
    int c = 0;
    for (std::size_t b = 64; b < block && c < CLASSES; b <<= 1) ++c;
    return c;
}

namespace {

// Larger buffers are left to the C heap: keeping megabyte buffers made 1 MiB posts several times
// slower than allocating them afresh.
const std::size_t MAX_KEPT_BLOCK = 64 * 1024;

}  // namespace

std::size_t MessagePool::blockFor(std::size_t size) const
{
    if (maxBufferBytes_ == 0 || size > maxBufferBytes_ || size > MAX_KEPT_BLOCK) return size;
    std::size_t b = 64;
    while (b < size) b <<= 1;
    return b;
}

Message* MessagePool::takeObject()
{
    if (maxObjects_ == 0) return nullptr;
    ObjectCache& c = cacheFor(this);
    if (c.objects.empty()) {
        if (shared_.load(std::memory_order_relaxed) == 0) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t n = std::min(CACHE_BATCH, objects_.size());
        c.objects.insert(c.objects.end(), objects_.end() - static_cast<std::ptrdiff_t>(n), objects_.end());
        objects_.resize(objects_.size() - n);
        shared_.store(objects_.size(), std::memory_order_relaxed);
        if (c.objects.empty()) return nullptr;
    }
    Message* m = c.objects.back();
    c.objects.pop_back();
    kept_.fetch_sub(1, std::memory_order_relaxed);
    return m;
}

bool MessagePool::putObject(Message* msg)
{
    if (maxObjects_ == 0 || closed_.load(std::memory_order_acquire)) return false;
    if (kept_.fetch_add(1, std::memory_order_relaxed) >= maxObjects_) {
        kept_.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    ObjectCache& c = cacheFor(this);
    c.objects.push_back(msg);
    if (c.objects.size() >= 2 * CACHE_BATCH) {
        // A batch for the threads that make messages; the rest stays for this one.
        giveBack(c.objects.data(), CACHE_BATCH);
        c.objects.erase(c.objects.begin(), c.objects.begin() + CACHE_BATCH);
    }
    return true;
}

char* MessagePool::takeBuffer(std::size_t size, std::size_t* block)
{
    if (maxBufferBytes_ == 0 || size > maxBufferBytes_ || size > MAX_KEPT_BLOCK) return nullptr;
    const std::size_t b = blockFor(size);
    const int c = classOf(b);
    if (c >= CLASSES) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffers_[c].empty()) return nullptr;
    char* data = buffers_[c].back();
    buffers_[c].pop_back();
    bufferBytes_ -= b;
    *block = b;
    return data;
}

bool MessagePool::putBuffer(char* data, std::size_t block)
{
    if (maxBufferBytes_ == 0 || block > MAX_KEPT_BLOCK || block != blockFor(block)) return false;
    const int c = classOf(block);
    if (c >= CLASSES) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_.load(std::memory_order_relaxed) || bufferBytes_ + block > maxBufferBytes_) return false;
    buffers_[c].push_back(data);
    bufferBytes_ += block;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Message
// ---------------------------------------------------------------------------------------------------

Message::Message(MessagePool* pool, int size) : Counted(1), pool_(pool), size_(size < 0 ? 0 : size)
{
    pool_->addRef();
    if (!setCapacity(size_)) {
        pool_->release();
        MC_THROW_RESULT(MC_RESULT_NO_MEMORY);
    }
}

Message::~Message()
{
    setCapacity(0);
    pool_->release();
}

bool Message::reuse(int size)
{
    MC_ASSERT(refCount() == 0 && data_ == nullptr);
    size_ = size < 0 ? 0 : size;
    if (!setCapacity(size_)) {
        size_ = 0;
        return false;
    }
    resetRefs(1);
    id = 0;
    deadline = std::chrono::steady_clock::time_point();
    reqId = 0;
    msgType = 0;
    kind = KIND_REQUEST;
    held.store(false, std::memory_order_relaxed);
    MC_ASSERT(!external_);
    return true;
}

void Message::setSize(int size)
{
    if (size > capacity_ && !setCapacity(size)) MC_THROW_RESULT(MC_RESULT_NO_MEMORY);
    size_ = size < 0 ? 0 : size;
}

void Message::adoptExternal(char* data, int size, mc_msg_release_func release, void* hint)
{
    MC_ASSERT(data && size > 0 && !data_ && !external_);
    data_ = data;
    block_ = 0;
    size_ = capacity_ = size;
    external_ = true;
    release_ = release;
    releaseHint_ = hint;
}

void Message::releaseExternal(char* replacement, std::size_t block, int capacity)
{
    char* data = data_;
    const mc_msg_release_func release = release_;
    void* hint = releaseHint_;
    external_ = false;
    release_ = nullptr;
    releaseHint_ = nullptr;
    data_ = replacement;
    block_ = block;
    capacity_ = capacity;
    if (size_ > capacity_) size_ = capacity_;
    // The last touch of the message here: whoever the release function wakes may look at it at once.
    if (release) release(data, hint);
}

bool Message::setCapacity(int capacity)
{
    MC_ASSERT(capacity >= 0);
    const std::size_t wanted = static_cast<std::size_t>(capacity);
    if (external_) {
        if (capacity == 0) {
            releaseExternal(nullptr, 0, 0);
        } else if (capacity > capacity_) {
            // Outgrown: the bytes move to a buffer of the library's own, the caller's goes back.
            std::size_t block = 0;
            char* data = capacity <= INLINE_CAPACITY ? inline_ : pool_->takeBuffer(wanted, &block);
            if (!data) {
                block = pool_->blockFor(wanted);
                data = static_cast<char*>(std::malloc(block));
                if (!data) return false;
            }
            std::memcpy(data, data_, static_cast<std::size_t>(size_));
            releaseExternal(data, data == inline_ ? 0 : block, capacity);
        } else {
            // Shrinking keeps the caller's buffer: it is only read up to the size.
            capacity_ = capacity;
            if (size_ > capacity_) size_ = capacity_;
        }
        return true;
    }
    if (capacity == 0) {
        // The buffer goes back to the pool when it keeps it, else to the C heap.
        if (data_ && !isInline() && !pool_->putBuffer(data_, block_)) std::free(data_);
        data_ = nullptr;
        block_ = 0;
    } else if (capacity <= INLINE_CAPACITY && (!data_ || isInline())) {
        data_ = inline_;
        block_ = 0;
    } else if (capacity <= INLINE_CAPACITY) {
        // Shrinks into the object.
        std::memcpy(inline_, data_, static_cast<std::size_t>(std::min(size_, capacity)));
        if (!pool_->putBuffer(data_, block_)) std::free(data_);
        data_ = inline_;
        block_ = 0;
    } else if (isInline()) {
        std::size_t block = 0;
        char* data = pool_->takeBuffer(wanted, &block);
        if (!data) {
            block = pool_->blockFor(wanted);
            data = static_cast<char*>(std::malloc(block));
            if (!data) return false;
        }
        std::memcpy(data, inline_, static_cast<std::size_t>(size_));
        data_ = data;
        block_ = block;
    } else if (data_ && wanted <= block_ && pool_->blockFor(wanted) == block_) {
        // A kept-size block already holds it.
    } else if (!data_) {
        std::size_t block = 0;
        char* data = pool_->takeBuffer(wanted, &block);
        if (!data) {
            block = pool_->blockFor(wanted);
            data = static_cast<char*>(std::malloc(block));
            if (!data) return false;
        }
        data_ = data;
        block_ = block;
    } else {
        const std::size_t block = pool_->blockFor(wanted);
        char* data = static_cast<char*>(std::realloc(data_, block));
        if (!data) return false;
        data_ = data;
        block_ = block;
    }
    capacity_ = capacity;
    if (size_ > capacity_) size_ = capacity_;
    return true;
}

void disposeMessage(Message* msg)
{
    // The object is kept by the pool when it may, with its buffer released first.
    MessagePool* pool = msg->pool();
    msg->setCapacity(0);
    if (!pool->putObject(msg)) delete msg;
}

}  // namespace mc
