// The parts of every request task that need no template: the error of a failure, and the parsing of
// a reply.
#include "handlertask.h"

#include "conversions.h"

namespace dravik {
namespace es {

namespace detail {

HandlerError currentRequestError()
{
    try {
        throw;
    } catch (HandlerError const& error) {
        return error;
    } catch (ConnectionError const& error) {
        return makeError<HandlerError>(errors::kConnectionError, std::make_exception_ptr(error));
    } catch (ContextError const& error) {
        return makeError<HandlerError>(errors::kContextError, std::make_exception_ptr(error));
    } catch (std::exception const& error) {
        // Only the std::exception part is kept.
        return makeError<HandlerError>(errors::kSystemError, std::make_exception_ptr(std::exception(error)));
    }
}

HandlerError unableToParse()
{
    return makeError<HandlerError>(errors::kUnableToParse);
}

bool parseReply(google::protobuf::MessageLite& message, void const* data, int size)
{
    // Lenient about kinds a newer server may send (objects and values of unknown kinds), strict
    // about everything else: an empty reply counts only where the message has no required field.
    return size >= 0 && parseMessage(data, static_cast<std::size_t>(size), &message) && message.IsInitialized();
}

} // namespace detail

} // namespace es
} // namespace dravik
