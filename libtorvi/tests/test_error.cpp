// Errors: texts, codes and causes through every base class, and streaming into an error.

#include <dravik/es/error.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace dravik::es;

namespace {

// Throws a copy of error and catches it in turn as E, Error, DetailedException<int>, Exception and
// std::exception. If a type is missing from the hierarchy, the exception escapes that try and
// fails the test. what() must give the bare text at every level, and message() the text plus the
// code line. code() must match the original wherever the caught type offers it.
template <typename E>
void checkThroughEveryBase(E const& error, std::string const& text, std::string const& message)
{
    try {
        throw error;
    } catch (E const& caught) {
        EXPECT_EQ(caught.what(), text);
        EXPECT_EQ(caught.message(), message);
    }
    try {
        throw error;
    } catch (Error const& caught) {
        EXPECT_EQ(caught.what(), text);
        EXPECT_EQ(caught.message(), message);
        EXPECT_EQ(caught.code(), error.code());
    }
    try {
        throw error;
    } catch (DetailedException<int> const& caught) {
        EXPECT_EQ(caught.what(), text);
        EXPECT_EQ(caught.message(), message);
        EXPECT_EQ(caught.code(), error.code());
    }
    try {
        throw error;
    } catch (Exception const& caught) {
        EXPECT_EQ(caught.what(), text);
        EXPECT_EQ(caught.message(), message);
    }
    try {
        // std::exception offers only what(), so only the text is checked at this level.
        throw error;
    } catch (std::exception const& caught) {
        EXPECT_EQ(caught.what(), text);
    }
}

} // namespace

TEST(Error, TextAndCodeThroughEveryBaseOfEveryKind)
{
    checkThroughEveryBase(HandlerError(2, "Operation has timed out", nullptr),
                          "Operation has timed out", "Operation has timed out\nCode: 2");
    checkThroughEveryBase(ConnectionError(8, "Connection refused", nullptr), "Connection refused",
                          "Connection refused\nCode: 8");
    checkThroughEveryBase(ContextError(3, "Unable to initialize context", nullptr),
                          "Unable to initialize context", "Unable to initialize context\nCode: 3");
    checkThroughEveryBase(EventQueryError(5, "Error while parsing query statement", nullptr),
                          "Error while parsing query statement",
                          "Error while parsing query statement\nCode: 5");
    // No line feed before the code when there is no text.
    checkThroughEveryBase(HandlerError(0, std::exception_ptr()), "", "Code: 0");
    // A negative code keeps its sign in the message, and an empty text is treated like no text.
    checkThroughEveryBase(ConnectionError(-7, "", nullptr), "", "Code: -7");
}

TEST(Error, BaseClassMessages)
{
    Exception const plain("some text");
    EXPECT_STREQ(plain.what(), "some text");
    EXPECT_EQ(plain.message(), "some text");
    // A default Exception reports an empty text.
    EXPECT_STREQ(Exception().what(), "");

    DetailedException<int> const detailed(1000, "text");
    EXPECT_EQ(detailed.code(), 1000);
    // DetailedException<int> adds a line feed, then Code: and the number. Text "text" with code
    // 1000 gives the text, a line feed and Code: 1000; with no text only Code: 5 remains.
    EXPECT_EQ(detailed.message(), "text\nCode: 1000");
    EXPECT_EQ(DetailedException<int>(5).message(), "Code: 5");
}

TEST(Error, StreamingBuildsTheText)
{
    std::string const name = "abc";
    try {
        // throw copies the object by the static type of its expression. The dynamic_cast below
        // therefore succeeds only if operator<< keeps the EventQueryError type through the whole
        // chain.
        throw EventQueryError(3, std::exception_ptr()) << "Unknown parameter name: \"" << name << '"';
    } catch (Error const& error) {
        EXPECT_STREQ(error.what(), "Unknown parameter name: \"abc\"");
        EXPECT_EQ(error.message(), "Unknown parameter name: \"abc\"\nCode: 3");
        EXPECT_NE(dynamic_cast<EventQueryError const*>(&error), nullptr);
    }

    // Long texts grow past the reserved room.
    HandlerError error(1, "start", nullptr);
    // 300 characters plus the start text exceed the reserved room, so the text must grow rather
    // than be cut.
    std::string const longPart(300, 'x');
    error << longPart << '.';
    EXPECT_EQ(std::string(error.what()), "start" + longPart + ".");
    // append returns the error itself, so appends and streams can be chained.
    EXPECT_EQ(&error.append("!"), &error);
    EXPECT_EQ(error.message(), "start" + longPart + ".!\nCode: 1");
}

TEST(Error, CopiesKeepTextCodeAndCause)
{
    auto const cause = std::make_exception_ptr(std::runtime_error("socket gone"));
    HandlerError const original(10, "Connection error", cause);
    HandlerError const copy(original);
    EXPECT_STREQ(copy.what(), "Connection error");
    EXPECT_EQ(copy.code(), 10);
    EXPECT_EQ(copy.cause(), cause);
    // Rethrowing the copied cause must raise the very runtime_error stored in the original.
    try {
        std::rethrow_exception(copy.cause());
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "socket gone");
    }

    HandlerError assigned(0, std::exception_ptr());
    // Assignment replaces both the code 0 and the empty cause of the target.
    assigned = original;
    EXPECT_EQ(assigned.message(), "Connection error\nCode: 10");
    EXPECT_EQ(assigned.cause(), cause);

    // Copied into its base, an error keeps its text and code.
    Error const base = original;
    EXPECT_EQ(base.message(), "Connection error\nCode: 10");
    // A default-constructed exception_ptr converts to false, so an error built with it reports no
    // cause.
    EXPECT_FALSE(HandlerError(0, std::exception_ptr()).cause());
}
