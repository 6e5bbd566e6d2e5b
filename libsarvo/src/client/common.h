// Shared pieces of the transport library: handle bases, the library's exception, invariant checks,
// intrusive reference counting, logging, the per-thread random source and the attribute sets.
#ifndef SARVO_CLIENT_COMMON_H
#define SARVO_CLIENT_COMMON_H

#include <sarvo/sarvo.h>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <boost/intrusive/set_hook.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/throw_exception.hpp>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <exception>
#include <string>

// The handle types are opaque to callers; inside the library each is the base of the object behind it
// (the context handle is a record of its own, see context.h).
struct mc_ctx_attr {};
struct mc_conn_attr {};
struct mc_conn {};
struct mc_conn_info {};
struct mc_msg {};

#if defined(__GNUC__)
#  define MC_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define MC_PRINTF_FORMAT(fmt, args)
#endif

namespace mc {

typedef std::uint32_t uint;

// The largest frame size the 28-bit size field of a frame prefix can carry.
constexpr std::uint32_t MAX_FRAME_SIZE = 0x0FFFFFFF;

// Stops the program: an internal invariant was violated (no input can lead here).
[[noreturn]] void assertionFailed(const char* expr, const char* file, int line, const char* function);

}  // namespace mc

// Invariant check, active in every build type.
#define MC_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::mc::assertionFailed(#expr, __FILE__, __LINE__, __func__))

// ---------------------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------------------

namespace mc {

struct ApiResultFieldTag;
// The result code a failure stands for at the C boundary.
typedef boost::error_info<ApiResultFieldTag, mc_result> ApiResultField;

// The library's exception. Carries a text built with operator<< and, optionally, an ApiResultField.
class Error : public virtual std::exception, public virtual boost::exception {
public:
    Error() = default;
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    ~Error() noexcept override = default;

    Error& operator<<(const std::string& text);
    Error& operator<<(const char* text);
    Error& operator<<(char c);
    Error& operator<<(bool value);
    Error& operator<<(int value);
    Error& operator<<(unsigned int value);
    Error& operator<<(double value);

    const char* what() const noexcept override;
    const std::string& message() const { return message_; }

    // The attached result, or null when the error carries none.
    const mc_result* result() const;

private:
    std::string message_;
};

// Writes "DEBUG: <signature>: <kind>: <text>\n" straight to the standard error stream.
void writeDiagnostic(const char* signature, const char* kind, const std::string& text);
// Boost's diagnostic text of an error: throw location, dynamic type, what() and attached values.
std::string diagnosticText(const Error& error);

// For use inside a catch block of an operation behind an exported function: an mc::Error carrying a
// result is rethrown unchanged; an mc::Error without one and a boost::system::system_error are written
// to the standard error stream with the operation's signature text and become an mc::Error carrying
// MC_RESULT_FAILURE; anything else is rethrown unchanged.
[[noreturn]] void rethrowAsResult(const char* signature);

}  // namespace mc

// Throws an mc::Error carrying the result, with the throw location.
#define MC_THROW_RESULT(result) BOOST_THROW_EXCEPTION(::mc::Error() << ::mc::ApiResultField(result))
// Argument check of an exported function or operation: a failure is MC_RESULT_INVALID_ARG.
#define MC_CHECK_ARG(cond) \
    do { \
        if (!(cond)) MC_THROW_RESULT(MC_RESULT_INVALID_ARG); \
    } while (0)

// ---------------------------------------------------------------------------------------------------
// Intrusive reference counting
// ---------------------------------------------------------------------------------------------------

namespace mc {

template <class T>
void deletePtr(T* p)
{
    delete p;
}

template <class T, void (*Release)(T*)>
class Counted;

template <class T, void (*Release)(T*)>
void intrusive_ptr_add_ref(Counted<T, Release>* ptr);
template <class T, void (*Release)(T*)>
void intrusive_ptr_release(Counted<T, Release>* ptr);
template <class T, void (*Release)(T*)>
void dropRef(Counted<T, Release>* ptr);

// An atomic intrusive reference count; Release disposes of the object when the last reference goes.
template <class T, void (*Release)(T*)>
class Counted {
public:
    explicit Counted(int initial) : ref_(initial) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    virtual ~Counted() = default;

    int refCount() const { return ref_.load(); }

protected:
    // A disposed object taken up again holds `initial` references.
    void resetRefs(int initial) { ref_.store(initial, std::memory_order_relaxed); }

private:
    friend void intrusive_ptr_add_ref<T, Release>(Counted* ptr);
    friend void intrusive_ptr_release<T, Release>(Counted* ptr);
    friend void dropRef<T, Release>(Counted* ptr);

    std::atomic<int> ref_;
};

template <class T, void (*Release)(T*)>
void intrusive_ptr_add_ref(Counted<T, Release>* ptr)
{
    MC_ASSERT(ptr && ptr->ref_.load() >= 0);
    ptr->ref_.fetch_add(1, std::memory_order_relaxed);
}

template <class T, void (*Release)(T*)>
void intrusive_ptr_release(Counted<T, Release>* ptr)
{
    MC_ASSERT(ptr && ptr->ref_.load() > 0);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not model stand-alone fences.
    if (ptr->ref_.fetch_sub(1, std::memory_order_acq_rel) == 1) Release(static_cast<T*>(ptr));
#else
    if (ptr->ref_.fetch_sub(1, std::memory_order_release) == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        Release(static_cast<T*>(ptr));
    }
#endif
}

// Gives up a reference without releasing the object.
template <class T, void (*Release)(T*)>
void dropRef(Counted<T, Release>* ptr)
{
    MC_ASSERT(ptr && ptr->ref_.load() > 0);
    ptr->ref_.fetch_sub(1, std::memory_order_relaxed);
}

// Turns the reference held by a raw pointer into a smart pointer; the count is unchanged.
template <class T>
boost::intrusive_ptr<T> adoptRef(T* ptr)
{
    dropRef(ptr);
    return boost::intrusive_ptr<T>(ptr);
}

// Turns the reference of a smart pointer into one held by the returned raw pointer; the count is
// unchanged. A null smart pointer gives null.
template <class T>
T* detachRef(boost::intrusive_ptr<T>& ptr)
{
    T* raw = ptr.get();
    if (raw) intrusive_ptr_add_ref(raw);
    ptr.reset();
    return raw;
}

// ---------------------------------------------------------------------------------------------------
// Intrusive container hooks (safe-link: a hook knows whether it is linked)
// ---------------------------------------------------------------------------------------------------

struct DefaultTag {};

template <class Tag>
using IntrusiveListHook = boost::intrusive::list_base_hook<boost::intrusive::tag<Tag>,
                                                           boost::intrusive::link_mode<boost::intrusive::safe_link>>;
template <class Tag>
using IntrusiveSetHook = boost::intrusive::set_base_hook<boost::intrusive::tag<Tag>,
                                                         boost::intrusive::link_mode<boost::intrusive::safe_link>>;

// ---------------------------------------------------------------------------------------------------
// Logging
// ---------------------------------------------------------------------------------------------------

// True when a line of the level passes the process-wide minimum level.
bool logEnabled(int level);
// Formats a line (at most 1023 characters, longer lines are cut) and hands it to the log callback.
// Does not test the level: callers test logEnabled first (MC_LOG does).
void log(int level, const char* format, ...) MC_PRINTF_FORMAT(2, 3);
// The default sink: "<LEVEL>: <text>\n" on standard output (TRACE, INFO) or standard error (WARN, ERROR).
void logDefault(mc_log_level level, const char* text);

void setLogCallback(mc_log_func callback);
void setLogLevel(int level);

// Message ids are 64-bit on every platform: print them with MC_MSG_ID_FMT and mc::msgIdArg.
#define MC_MSG_ID_FMT "0x%" PRIx64
inline std::uint64_t msgIdArg(mc_msg_id id)
{
    return static_cast<std::uint64_t>(id);
}

// ---------------------------------------------------------------------------------------------------
// Per-thread random source
// ---------------------------------------------------------------------------------------------------

// The next value (1 to 2147483646) of the calling thread's own minimal-standard generator,
// seeded from the steady clock on the thread's first call.
std::uint32_t randomUint32();

// ---------------------------------------------------------------------------------------------------
// Attribute sets
// ---------------------------------------------------------------------------------------------------

class ContextAttr : public mc_ctx_attr {
public:
    ContextAttr() = default;
    ContextAttr(const ContextAttr&) = default;
    ContextAttr& operator=(const ContextAttr&) = default;
    virtual ~ContextAttr() = default;

    // Unlisted tags: mc::Error carrying MC_RESULT_INVALID_ARG.
    void setInt(mc_ctx_attr_tag tag, int value);
    int getInt(mc_ctx_attr_tag tag) const;

protected:
    int msgPoolObjects_ = 0;
    int bufferPoolSize_ = 0;
};

class ConnectionAttr : public mc_conn_attr {
public:
    ConnectionAttr() = default;
    ConnectionAttr(const ConnectionAttr&) = default;
    ConnectionAttr& operator=(const ConnectionAttr&) = default;
    virtual ~ConnectionAttr() = default;

    // Unlisted tags and refused values: mc::Error carrying MC_RESULT_INVALID_ARG, nothing changes.
    void setInt(mc_conn_attr_tag tag, int value);
    int getInt(mc_conn_attr_tag tag) const;

protected:
    int connTimeout_ = 0;         // MC_CONN_ATTR_CONN_TIMEOUT, 0 = no limit
    int reqTimeout_ = 30000;      // MC_CONN_ATTR_REQ_TIMEOUT
    int pingInterval_ = 30000;    // MC_CONN_ATTR_PING_INTERVAL, 0 = no keep-alive
    int frameTimeout_ = 45000;    // MC_CONN_ATTR_FRAME_TIMEOUT
    int ctrlTimeout_ = 20000;     // MC_CONN_ATTR_CTRL_TIMEOUT
    int maxRecvMsgSize_ = 0;      // MC_CONN_ATTR_MAX_MSG_SIZE, 0 = unlimited
    int localMaxFrameSize_ = 16384;  // MC_CONN_ATTR_MAX_FRAME_SIZE, 256 to MAX_FRAME_SIZE
    int maxRecvSlots_ = 4;        // MC_CONN_ATTR_MAX_RECV_SLOTS
    int maxSendSlots_ = 4;        // MC_CONN_ATTR_MAX_SEND_SLOTS
    int lingerTimeout_ = -1;      // MC_CONN_ATTR_LINGER_TIMEOUT, -1 = no limit, 0 = no wait
};

// A snapshot of an open connection's session.
class ConnectionInfo : public mc_conn_info {
public:
    ConnectionInfo() = default;
    ConnectionInfo(std::string host, std::string address, int maxMsgSize, int port);
    virtual ~ConnectionInfo() = default;

    // Texts: MC_CONN_INFO_HOST, MC_CONN_INFO_ADDRESS; integers: MC_CONN_INFO_PORT,
    // MC_CONN_INFO_MAX_MSG_SIZE. Any other tag: mc::Error carrying MC_RESULT_INVALID_ARG.
    const char* getStr(mc_conn_info_tag tag) const;
    int getInt(mc_conn_info_tag tag) const;

private:
    std::string host_;
    std::string address_;
    int maxMsgSize_ = 0;
    int port_ = 0;
};

}  // namespace mc

// Emits a log line when its level passes the filter; the arguments are not evaluated otherwise.
#define MC_LOG(level, ...) \
    do { \
        if (::mc::logEnabled(level)) ::mc::log((level), __VA_ARGS__); \
    } while (0)
#define MC_LOG_TRACE(...) MC_LOG(MC_LOG_LEVEL_TRACE, __VA_ARGS__)
#define MC_LOG_INFO(...) MC_LOG(MC_LOG_LEVEL_INFO, __VA_ARGS__)
#define MC_LOG_WARN(...) MC_LOG(MC_LOG_LEVEL_WARN, __VA_ARGS__)
#define MC_LOG_ERROR(...) MC_LOG(MC_LOG_LEVEL_ERROR, __VA_ARGS__)

#endif  // SARVO_CLIENT_COMMON_H
