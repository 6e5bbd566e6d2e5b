/*
 * Builds and sorts the library's failures: an mc::Error may carry a result code through
 * boost::error_info, and rethrowAsResult turns an Error without one, or a
 * boost::system::system_error, into one carrying MC_RESULT_FAILURE after a standard error
 * diagnostic. Log lines pass a level check, are formatted into a fixed stack buffer and go to
 * whichever callback is stored. Attribute setters clamp or refuse values tag by tag and throw
 * MC_RESULT_INVALID_ARG for unknown tags, leaving stored values untouched. Random numbers come
 * from a generator created lazily on each thread.
 */
#include "common.h"

#include <boost/chrono.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/random/linear_congruential.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/tss.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace mc {

void assertionFailed(const char* expr, const char* file, int line, const char* function)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expr);
    // Flushed before abort, which is not required to flush stdio streams, so the message is not
    // lost.
    std::fflush(stderr);
    std::abort();
}

// ---------------------------------------------------------------------------------------------------
// Error

Error& Error::operator<<(const std::string& text)
{
    message_ += text;
    return *this;
}

Error& Error::operator<<(const char* text)
{
    // A null text appends nothing rather than being dereferenced.
    if (text) message_ += text;
    return *this;
}

Error& Error::operator<<(char c)
{
    message_ += c;
    return *this;
}

Error& Error::operator<<(bool value)
{
    message_ += value ? "true" : "false";
    return *this;
}

Error& Error::operator<<(int value)
{
    message_ += boost::lexical_cast<std::string>(value);
    return *this;
}

Error& Error::operator<<(unsigned int value)
{
    message_ += boost::lexical_cast<std::string>(value);
    return *this;
}

Error& Error::operator<<(double value)
{
    // lexical_cast prints enough digits to round-trip, so 0.1 appends 0.10000000000000001.
    message_ += boost::lexical_cast<std::string>(value);
    return *this;
}

const char* Error::what() const noexcept
{
    return message_.empty() ? "mc::Error exception" : message_.c_str();
}

const mc_result* Error::result() const
{
    return boost::get_error_info<ApiResultField>(*this);
}

void writeDiagnostic(const char* signature, const char* kind, const std::string& text)
{
    std::fprintf(stderr, "DEBUG: %s: %s: %s\n", signature, kind, text.c_str());
}

std::string diagnosticText(const Error& error)
{
    try {
        // diagnostic_information allocates and may throw; falling back to what() keeps the catch
        // paths that call this from throwing again.
        return boost::diagnostic_information(error);
    } catch (...) {
        return error.what();
    }
}

void rethrowAsResult(const char* signature)
{
    try {
        throw;
    } catch (const Error& e) {
        // A coded Error leaves unchanged through the bare rethrow; exception types other than the
        // two caught here are not matched and propagate untouched.
        if (e.result()) throw;
        writeDiagnostic(signature, "mc::Error", diagnosticText(e));
    } catch (const boost::system::system_error& e) {
        writeDiagnostic(signature, "boost::system::system_error", e.what());
    }
    // Reached only after one of the diagnostic branches: the fresh Error carries
    // MC_RESULT_FAILURE, so currentExceptionResult later returns it without a second diagnostic
    // line.
    MC_THROW_RESULT(MC_RESULT_FAILURE);
}

// ---------------------------------------------------------------------------------------------------
// Logging
//
// The callback and the level are process-wide. They are atomic so that a program may set them while
// other threads log; each thread sees a change at some later log call.

namespace {

std::atomic<mc_log_func> logCallback{&logDefault};
std::atomic<int> logLevel{MC_LOG_LEVEL_TRACE};

const int LOG_LINE_BUFFER_SIZE = 1024;

}  // namespace

bool logEnabled(int level)
{
    return level >= logLevel.load(std::memory_order_relaxed);
}

void log(int level, const char* format, ...)
{
    const mc_log_func callback = logCallback.load(std::memory_order_relaxed);
    if (!callback) return;
    char line[LOG_LINE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most 1023 characters plus the terminator, e.g. a 1500-character line is
    // cut to its first 1023.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    line[sizeof line - 1] = '\0';
    callback(static_cast<mc_log_level>(level), line);
}

void logDefault(mc_log_level level, const char* text)
{
    switch (static_cast<int>(level)) {
    case MC_LOG_LEVEL_TRACE: std::fprintf(stdout, "TRACE: %s\n", text); break;
    case MC_LOG_LEVEL_INFO: std::fprintf(stdout, "INFO: %s\n", text); break;
    case MC_LOG_LEVEL_WARN: std::fprintf(stderr, "WARN: %s\n", text); break;
    case MC_LOG_LEVEL_ERROR: std::fprintf(stderr, "ERROR: %s\n", text); break;
    // A level outside the four known ones prints with an empty prefix on standard output.
    default: std::fprintf(stdout, ": %s\n", text); break;
    }
}

void setLogCallback(mc_log_func callback)
{
    logCallback.store(callback, std::memory_order_relaxed);
}

void setLogLevel(int level)
{
    logLevel.store(level, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------------
// Random source

std::uint32_t randomUint32()
{
    // thread_specific_ptr gives each thread its own generator, deleted at thread exit, so calls
    // need no locking.
    static boost::thread_specific_ptr<boost::random::minstd_rand> generator;
    if (!generator.get()) {
        const auto now = boost::chrono::steady_clock::now().time_since_epoch();
        const auto millis = boost::chrono::duration_cast<boost::chrono::milliseconds>(now).count();
        // minstd_rand wants a seed from 1 to 2147483646: the modulus maps the clock into 0 to
        // 2147483646 and 0 becomes 1, e.g. 4294967294 ms gives 0, then 1.
        std::uint32_t seed = static_cast<std::uint32_t>(millis) % 2147483647u;
        if (seed == 0) seed = 1;
        generator.reset(new boost::random::minstd_rand(seed));
    }
    return static_cast<std::uint32_t>((*generator)());
}

// ---------------------------------------------------------------------------------------------------
// Attribute sets

namespace {

int atLeast(int value, int minimum)
{
    return value < minimum ? minimum : value;
}

// Refuses a value that is not positive.
int positive(int value)
{
    // Throwing here stops the caller's assignment, so the stored value stays as it was.
    MC_CHECK_ARG(value > 0);
    return value;
}

}  // namespace

void ContextAttr::setInt(mc_ctx_attr_tag tag, int value)
{
    switch (tag) {
    // Negative sizes are clamped to 0 rather than refused, e.g. -3 stores 0.
    case MC_CTX_ATTR_MSG_POOL_OBJECTS: msgPoolObjects_ = atLeast(value, 0); return;
    case MC_CTX_ATTR_BUFFER_POOL_SIZE: bufferPoolSize_ = atLeast(value, 0); return;
    }
    // Reached by any tag the switch does not list, including values outside the enum.
    MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
}

int ContextAttr::getInt(mc_ctx_attr_tag tag) const
{
    switch (tag) {
    case MC_CTX_ATTR_MSG_POOL_OBJECTS: return msgPoolObjects_;
    case MC_CTX_ATTR_BUFFER_POOL_SIZE: return bufferPoolSize_;
    }
    MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
}

void ConnectionAttr::setInt(mc_conn_attr_tag tag, int value)
{
    switch (tag) {
    case MC_CONN_ATTR_CONN_TIMEOUT: connTimeout_ = atLeast(value, 0); return;
    // The floor is -1, so -5 stores -1 (no limit) while 0 keeps its own meaning.
    case MC_CONN_ATTR_LINGER_TIMEOUT: lingerTimeout_ = atLeast(value, -1); return;
    // Timeouts and slot counts here must be positive: 0 is refused with MC_RESULT_INVALID_ARG, not
    // clamped.
    case MC_CONN_ATTR_REQ_TIMEOUT: reqTimeout_ = positive(value); return;
    case MC_CONN_ATTR_PING_INTERVAL: pingInterval_ = atLeast(value, 0); return;
    case MC_CONN_ATTR_MAX_RECV_SLOTS: maxRecvSlots_ = positive(value); return;
    case MC_CONN_ATTR_MAX_SEND_SLOTS: maxSendSlots_ = positive(value); return;
    case MC_CONN_ATTR_MAX_MSG_SIZE: maxRecvMsgSize_ = atLeast(value, 0); return;
    // The value is first raised to 256, then capped in uint32 arithmetic, e.g. 100 stores 256 and
    // 1073741824 stores 268435455.
    case MC_CONN_ATTR_MAX_FRAME_SIZE:
        // A frame prefix holds at most MAX_FRAME_SIZE: larger values are clamped to it.
        localMaxFrameSize_ = static_cast<int>(
            std::min<std::uint32_t>(static_cast<std::uint32_t>(atLeast(value, 256)), MAX_FRAME_SIZE));
        return;
    case MC_CONN_ATTR_FRAME_TIMEOUT: frameTimeout_ = positive(value); return;
    case MC_CONN_ATTR_CTRL_TIMEOUT: ctrlTimeout_ = positive(value); return;
    }
    MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
}

int ConnectionAttr::getInt(mc_conn_attr_tag tag) const
{
    switch (tag) {
    case MC_CONN_ATTR_CONN_TIMEOUT: return connTimeout_;
    case MC_CONN_ATTR_LINGER_TIMEOUT: return lingerTimeout_;
    case MC_CONN_ATTR_REQ_TIMEOUT: return reqTimeout_;
    case MC_CONN_ATTR_PING_INTERVAL: return pingInterval_;
    case MC_CONN_ATTR_MAX_RECV_SLOTS: return maxRecvSlots_;
    case MC_CONN_ATTR_MAX_SEND_SLOTS: return maxSendSlots_;
    case MC_CONN_ATTR_MAX_MSG_SIZE: return maxRecvMsgSize_;
    case MC_CONN_ATTR_MAX_FRAME_SIZE: return localMaxFrameSize_;
    case MC_CONN_ATTR_FRAME_TIMEOUT: return frameTimeout_;
    case MC_CONN_ATTR_CTRL_TIMEOUT: return ctrlTimeout_;
    }
    MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
}

ConnectionInfo::ConnectionInfo(std::string host, std::string address, int maxMsgSize, int port)
    : host_(std::move(host)), address_(std::move(address)), maxMsgSize_(maxMsgSize), port_(port)
{
}

const char* ConnectionInfo::getStr(mc_conn_info_tag tag) const
{
    switch (tag) {
    case MC_CONN_INFO_HOST: return host_.c_str();
    case MC_CONN_INFO_ADDRESS: return address_.c_str();
    // Integer tags fall through to the throw, e.g. MC_CONN_INFO_PORT asked for here gives
    // MC_RESULT_INVALID_ARG.
    default: break;
    }
    MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
}

int ConnectionInfo::getInt(mc_conn_info_tag tag) const
{
    switch (tag) {
    case MC_CONN_INFO_PORT: return port_;
    case MC_CONN_INFO_MAX_MSG_SIZE: return maxMsgSize_;
    default: break;
    }
    MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
}

}  // namespace mc
