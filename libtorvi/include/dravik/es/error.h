#pragma once

// Errors of the event-server client: each carries a text, a code whose meaning belongs to its
// kind, and optionally the exception that caused it.

#include <dravik/es/export.h>

#include <exception>
#include <string>
#include <type_traits>

namespace dravik {
namespace es {

class TORVI_EXPORT Exception : public std::exception {
public:
    Exception();
    explicit Exception(std::string const& text);
    Exception(Exception const& other);
    Exception& operator=(Exception const& other);
    ~Exception() override;

    // The text alone.
    char const* what() const noexcept override;
    // What a person should read; the text here, extended by the kinds below.
    virtual std::string message() const;

    Exception& append(char const* text);
    Exception& append(std::string const& text);
    Exception& append(char c);
    // Makes room for at least 128 characters of text.
    void reserve();

protected:
    std::string const& text() const { return text_; }

private:
    // Streaming into a freshly built exception extends the text (see operator<< below).
    mutable std::string text_;
};

template <typename Code, typename = void>
class DetailedException;

// An exception with an integer code.
template <>
class TORVI_EXPORT DetailedException<int, void> : public Exception {
public:
    explicit DetailedException(int code);
    DetailedException(int code, std::string const& text);
    DetailedException(DetailedException const& other);
    DetailedException& operator=(DetailedException const& other);
    ~DetailedException() override;

    int code() const { return code_; }
    // The text and a line feed when the text is not empty, then "Code: " and the code.
    std::string message() const override;

private:
    int code_;
};

// An exception with a code and the exception that caused it (empty when none).
class TORVI_EXPORT Error : public DetailedException<int, void> {
public:
    Error(int code, std::exception_ptr cause);
    Error(int code, std::string const& text, std::exception_ptr cause);
    Error(Error const& other);
    Error& operator=(Error const& other);
    ~Error() override;

    std::exception_ptr const& cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

// Everything that ends a request.
class TORVI_EXPORT HandlerError : public Error {
public:
    using Error::Error;
    HandlerError(HandlerError const& other);
    HandlerError& operator=(HandlerError const& other);
    ~HandlerError() override;
};

// Connection set-up, transport failures and state changes.
class TORVI_EXPORT ConnectionError : public Error {
public:
    using Error::Error;
    ConnectionError(ConnectionError const& other);
    ConnectionError& operator=(ConnectionError const& other);
    ~ConnectionError() override;
};

// The transport context and message buffers.
class TORVI_EXPORT ContextError : public Error {
public:
    using Error::Error;
    ContextError(ContextError const& other);
    ContextError& operator=(ContextError const& other);
    ~ContextError() override;
};

// Query text and parameters.
class TORVI_EXPORT EventQueryError : public Error {
public:
    using Error::Error;
    EventQueryError(EventQueryError const& other);
    EventQueryError& operator=(EventQueryError const& other);
    ~EventQueryError() override;
};

// Streaming into an exception extends its text, so that one expression builds and throws an
// error: throw EventQueryError(3, {}) << "Unknown parameter name: \"" << name << '"';
// Meant only for a freshly built exception.
template <typename E>
typename std::enable_if<std::is_base_of<Exception, E>::value, E const&>::type
operator<<(E const& error, std::string text)
{
    const_cast<E&>(error).append(text);
    return error;
}

template <typename E>
typename std::enable_if<std::is_base_of<Exception, E>::value, E const&>::type
operator<<(E const& error, char const* text)
{
    const_cast<E&>(error).append(text);
    return error;
}

template <typename E>
typename std::enable_if<std::is_base_of<Exception, E>::value, E const&>::type
operator<<(E const& error, char c)
{
    const_cast<E&>(error).append(c);
    return error;
}

} // namespace es
} // namespace dravik
