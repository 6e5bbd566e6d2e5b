/*
 * Implements the library's exception types and the mapping of transport results to its error
 * codes. Exception holds a text that append can extend. DetailedException adds an int code and a
 * message that joins text and code. Error adds an optional cause. The remaining kinds only default
 * their copies and destructors. The free functions turn transport results into codes for
 * makeCallError, and the transport's connection and message error values into entries of the error
 * table.
 */
#include <dravik/es/error.h>

#include "errortable.h"

#include <cassert>

namespace dravik {
namespace es {

Exception::Exception() = default;
Exception::Exception(std::string const& text) : text_(text) {}
Exception::Exception(Exception const& other) = default;
Exception& Exception::operator=(Exception const& other) = default;
Exception::~Exception() = default;

char const* Exception::what() const noexcept
{
    // The pointer stays valid only while the exception lives and its text is not appended to.
    return text_.c_str();
}

std::string Exception::message() const
{
    return text_;
}

Exception& Exception::append(char const* text)
{
    reserve();
    text_ += text;
    return *this;
}

Exception& Exception::append(std::string const& text)
{
    reserve();
    text_ += text;
    return *this;
}

Exception& Exception::append(char c)
{
    reserve();
    text_ += c;
    return *this;
}

// Before the first append the buffer grows to at least 128 characters, so a run of short appends
// does not reallocate each time. Capacity is never reduced, and longer texts grow as std::string
// does.
void Exception::reserve()
{
    if (text_.capacity() < 128) {
        text_.reserve(128);
    }
}

DetailedException<int, void>::DetailedException(int code) : code_(code) {}
DetailedException<int, void>::DetailedException(int code, std::string const& text)
    : Exception(text), code_(code)
{
}
DetailedException<int, void>::DetailedException(DetailedException const& other) = default;
DetailedException<int, void>& DetailedException<int, void>::operator=(
    DetailedException const& other) = default;
DetailedException<int, void>::~DetailedException() = default;

std::string DetailedException<int, void>::message() const
{
    // With text "Unable to open connection" and code 4, the result is "Unable to open
    // connection\nCode: 4". With no text it is just "Code: 4", with no leading newline.
    std::string result = text();
    if (!result.empty()) {
        result += '\n';
    }
    // Plain decimal, whatever the process locale.
    result += "Code: " + std::to_string(code_);
    return result;
}

// The cause is moved in, and copies of the Error share the same exception_ptr.
Error::Error(int code, std::exception_ptr cause) : DetailedException(code), cause_(std::move(cause)) {}
Error::Error(int code, std::string const& text, std::exception_ptr cause)
    : DetailedException(code, text), cause_(std::move(cause))
{
}
Error::Error(Error const& other) = default;
Error& Error::operator=(Error const& other) = default;
Error::~Error() = default;

HandlerError::HandlerError(HandlerError const& other) = default;
HandlerError& HandlerError::operator=(HandlerError const& other) = default;
HandlerError::~HandlerError() = default;

ConnectionError::ConnectionError(ConnectionError const& other) = default;
ConnectionError& ConnectionError::operator=(ConnectionError const& other) = default;
ConnectionError::~ConnectionError() = default;

ContextError::ContextError(ContextError const& other) = default;
ContextError& ContextError::operator=(ContextError const& other) = default;
ContextError::~ContextError() = default;

EventQueryError::EventQueryError(EventQueryError const& other) = default;
EventQueryError& EventQueryError::operator=(EventQueryError const& other) = default;
EventQueryError::~EventQueryError() = default;

int errorCodeFromResult(mc_result res)
{
    // The check exists only in debug builds; in a release build a success result falls to the
    // default case and gives 0.
    assert(res != MC_RESULT_OK);
    switch (res) {
    case MC_RESULT_NO_MEMORY:
        return 1;
    case MC_RESULT_TIMEOUT:
        return 2;
    case MC_RESULT_INVALID_ARG:
        return 3;
    case MC_RESULT_INVALID_STATE:
        return 4;
    default:
        return 0;
    }
}

ConnectionError mapConnectionError(mc_conn_error error)
{
    // Each named transport value has its own table entry; any other value gives
    // kConnectionUnspecified, with code 0.
    switch (error) {
    case MC_CONN_ERROR_TIMEOUT:
        return makeError<ConnectionError>(errors::kConnectionTimeout);
    case MC_CONN_ERROR_HOST_NOT_FOUND:
        return makeError<ConnectionError>(errors::kHostNotFound);
    case MC_CONN_ERROR_REFUSED:
        return makeError<ConnectionError>(errors::kConnectionRefused);
    case MC_CONN_ERROR_REJECTED:
        return makeError<ConnectionError>(errors::kConnectionRejected);
    case MC_CONN_ERROR_CLOSED:
        return makeError<ConnectionError>(errors::kConnectionClosed);
    case MC_CONN_ERROR_ABORTED:
        return makeError<ConnectionError>(errors::kConnectionAborted);
    case MC_CONN_ERROR_PROTOCOL:
        return makeError<ConnectionError>(errors::kProtocolError);
    case MC_CONN_ERROR_NETWORK:
        return makeError<ConnectionError>(errors::kNetworkError);
    default:
        return makeError<ConnectionError>(errors::kConnectionUnspecified);
    }
}

HandlerError mapMessageError(mc_msg_error error)
{
    // Same pattern as mapConnectionError, but the results are HandlerError entries, and unnamed
    // values give kUnspecified, with code 0.
    switch (error) {
    case MC_MSG_ERROR_TIMEOUT:
        return makeError<HandlerError>(errors::kTimedOut);
    case MC_MSG_ERROR_CANCELLED:
        return makeError<HandlerError>(errors::kCancelled);
    case MC_MSG_ERROR_ABORTED:
        return makeError<HandlerError>(errors::kAborted);
    case MC_MSG_ERROR_REJECTED:
        return makeError<HandlerError>(errors::kRejected);
    default:
        return makeError<HandlerError>(errors::kUnspecified);
    }
}

} // namespace es
} // namespace dravik
