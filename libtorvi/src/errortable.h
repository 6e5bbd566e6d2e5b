#pragma once

// The one table of error codes and texts that the library raises. Every place that raises an
// error takes its code and text from here, so that a kind's codes and texts stay consistent.
//
// Entries with a fixed code are ErrorText values. The entries marked "transport call" are texts
// only: their code comes from the failed transport call's result (errorCodeFromResult).

#include <dravik/es/error.h>

#include <sarvo/sarvo.h>

#include <exception>

namespace dravik {
namespace es {

struct ErrorText {
    int code;
    char const* text;
};

// Code of an error raised because a transport call failed with the given result:
// failure and unknown results give 0, out of memory 1, timeout 2, invalid argument 3,
// invalid state 4. Success never reaches it.
int errorCodeFromResult(mc_result result);

// The error of a connection failure, and of a request that failed, as the transport reports them;
// values the table does not name give the unspecified error.
ConnectionError mapConnectionError(mc_conn_error error);
HandlerError mapMessageError(mc_msg_error error);

// Builds an error of kind E from a table entry.
template <typename E>
E makeError(ErrorText const& entry, std::exception_ptr cause = std::exception_ptr())
{
    return E(entry.code, entry.text, cause);
}

// Builds an error of kind E for a failed transport call.
template <typename E>
E makeCallError(mc_result result, char const* text)
{
    return E(errorCodeFromResult(result), text, std::exception_ptr());
}

namespace errors {

// HandlerError. Code 0 also carries the server's own text of an error reply.
constexpr ErrorText kUnspecified{0, "Unspecified error"};
constexpr ErrorText kUnableToParse{1, "Unable to parse protocol message"};
constexpr ErrorText kSystemError{1, "System error"};
constexpr ErrorText kTimedOut{2, "Operation has timed out"};
constexpr ErrorText kConnectionNotInitialized{4, "Connection is not initialized"};
constexpr ErrorText kCancelled{5, "Operation has been cancelled"};
constexpr ErrorText kAborted{6, "Operation has been aborted"};
constexpr ErrorText kRejected{7, "Request has been rejected by the server"};
constexpr ErrorText kObjectNotFound{9, "Requested object is not found"};
constexpr ErrorText kEventNotFound{9, "Requested event is not found"};
constexpr ErrorText kSensorNotFound{9, "Requested sensor is not found"};
constexpr ErrorText kActuatorNotFound{9, "Requested actuator is not found"};
constexpr ErrorText kConnectionError{10, "Connection error"};
// A stream chunk search by anything but the chunks' start (0) or end (1).
constexpr ErrorText kInvalidSearchBy{3, "Invalid chunk search order: 0 searches by start time, 1 by end time"};
// A request message larger than a transport message can be.
constexpr ErrorText kRequestTooLarge{3, "Request message is too large"};
constexpr ErrorText kContextError{11, "Context error"};

// ConnectionError, transport calls.
constexpr char const* kUnableToInitConnectionAttributes = "Unable to initialize connection attributes";
constexpr char const* kUnableToInitConnection = "Unable to initialize connection";
constexpr char const* kUnableToOpenConnection = "Unable to open connection";
constexpr char const* kUnableToSendMessage = "Unable to send message";
constexpr char const* kUnableToSendRequest = "Unable to send request message";
// ConnectionError, fixed codes.
constexpr ErrorText kOpenRefused{4, "Unable to open connection"};
constexpr ErrorText kContextNotInitialized{4, "Context is not initialized"};
constexpr ErrorText kConnectionUnspecified{0, "Unspecified error"};
constexpr ErrorText kConnectionTimeout{2, "Connection timeout"};
constexpr ErrorText kHostNotFound{7, "Host address not found"};
constexpr ErrorText kConnectionRefused{8, "Connection refused"};
constexpr ErrorText kConnectionRejected{9, "Connection rejected"};
constexpr ErrorText kConnectionClosed{12, "Connection closed unexpectedly"};
constexpr ErrorText kConnectionAborted{11, "Connection aborted"};
constexpr ErrorText kProtocolError{6, "Protocol error"};
constexpr ErrorText kNetworkError{5, "Network error"};
constexpr ErrorText kOpenCancelled{10, "Connection attempt has been cancelled"};

// ContextError, transport calls.
constexpr char const* kUnableToInitContextAttributes = "Unable to initialize context attributes";
constexpr char const* kUnableToInitContext = "Unable to initialize context";
constexpr char const* kUnableToInitMessage = "Unable to initialize message";

// EventQueryError. The first two are followed by the parameter name and a double quote.
constexpr ErrorText kUnknownParameter{3, "Unknown parameter name: \""};
constexpr ErrorText kParameterNotSet{3, "Parameter value is not specified: \""};
constexpr ErrorText kQueryParseError{5, "Error while parsing query statement"};

} // namespace errors
} // namespace es
} // namespace dravik
