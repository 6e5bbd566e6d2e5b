// What the parts of a connection (connection*.cpp) share: the lock, the helpers that move messages
// in and out of the connection's hold, the completion handlers and the frame every handler runs in.
// Private to those files.
#ifndef SARVO_CLIENT_CONNECTION_PARTS_H
#define SARVO_CLIENT_CONNECTION_PARTS_H

#include "connection.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/locks.hpp>

#include <chrono>
#include <string>
#include <utility>

namespace mc {

namespace {

typedef boost::unique_lock<boost::recursive_mutex> Lock;

const int KIND_REQUEST = MessageItem::KIND_REQUEST;
const int KIND_POST = MessageItem::KIND_POST;
const int KIND_RESPONSE = MessageItem::KIND_RESPONSE;

const Connection::Clock::time_point NEVER = Connection::Clock::time_point::max();

// Takes over the reference that a container link owned.
inline MessagePtr adoptLinked(Message& msg)
{
    return MessagePtr(&msg, false);
}

// The connection's hold on a message ends (its outcome is reported, or it is dropped).
inline void letGo(Message& msg)
{
    msg.held.store(false, std::memory_order_release);
}

[[noreturn]] inline void protocolError(const std::string& text)
{
    throw Error() << text;
}

inline long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline bool isLocalCancel(const boost::system::error_code& ec)
{
    return ec == boost::asio::error::operation_aborted;
}

// Passes API failures carrying a result through and turns other library and system errors
// into MC_RESULT_FAILURE after writing them to the standard error stream.
template <typename Fn>
auto apiCall(const char* signature, Fn&& fn) -> decltype(fn())
{
    try {
        return fn();
    } catch (const Error& e) {
        if (e.result()) throw;
        writeDiagnostic(signature, "mc::Error", boost::diagnostic_information(e));
        MC_THROW_RESULT(MC_RESULT_FAILURE);
    } catch (const boost::system::system_error& e) {
        writeDiagnostic(signature, "boost::system::system_error", e.what());
        MC_THROW_RESULT(MC_RESULT_FAILURE);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Completion handlers
// ---------------------------------------------------------------------------------------------------

struct Connection::IoHandler {
    boost::intrusive_ptr<Connection> conn;
    // Keeps the buffer of the message read into or written from alive until completion.
    MessagePtr hold;
    IoFn fn;
    uint gen;

    void operator()(const boost::system::error_code& ec, std::size_t n) { ((*conn).*fn)(ec, n, gen); }
};

struct Connection::TimerHandler {
    boost::intrusive_ptr<Connection> conn;
    TimerFn fn;
    uint gen;

    void operator()(const boost::system::error_code& ec) { ((*conn).*fn)(ec, gen); }
};

struct Connection::PostedHandler {
    boost::intrusive_ptr<Connection> conn;
    void (Connection::*fn)(uint);
    uint gen;

    void operator()() { ((*conn).*fn)(gen); }
};

struct Connection::WriteRestHandler {
    boost::intrusive_ptr<Connection> conn;
    MessagePtr hold;
    uint gen;

    void operator()()
    {
        Lock lock(conn->mutex_);
        if (gen != conn->generation_) return;
        conn->runHandler("void mc::Connection::continueWrite(const mc::MessagePtr&)", [&] { conn->continueWrite(hold); });
    }
};

struct Connection::WritableHandler {
    boost::intrusive_ptr<Connection> conn;
    // Keeps the buffer of the frame being written alive until it is out.
    MessagePtr hold;
    uint gen;

    void operator()(const boost::system::error_code& ec) { conn->onWritable(ec, gen, hold); }
};

struct Connection::DrainHandler {
    boost::intrusive_ptr<Connection> conn;

    void operator()() { conn->doDrain(); }
};

struct Connection::ResolveHandler {
    boost::intrusive_ptr<Connection> conn;
    uint gen;

    void operator()(const boost::system::error_code& ec, boost::asio::ip::tcp::resolver::results_type results)
    {
        conn->onResolved(ec, results, gen);
    }
};

struct Connection::ConnectHandler {
    boost::intrusive_ptr<Connection> conn;
    uint gen;

    void operator()(const boost::system::error_code& ec) { conn->onConnected(ec, gen); }
    void operator()(const boost::system::error_code& ec, const boost::asio::ip::tcp::endpoint&)
    {
        conn->onConnected(ec, gen);
    }
};

// The frame of every handler on the I/O thread: an exception that escapes is written to the standard
// error stream and fails the session.
template <typename Fn>
void Connection::runHandler(const char* signature, Fn&& fn)
{
    try {
        fn();
        return;
    } catch (const Error& e) {
        writeDiagnostic(signature, "mc::Error", boost::diagnostic_information(e));
    } catch (const boost::system::system_error& e) {
        writeDiagnostic(signature, "boost::system::system_error", e.what());
    } catch (const std::exception& e) {
        writeDiagnostic(signature, "std::exception", e.what());
    }
    if (state_ != MC_CONN_STATE_CLOSED) fail(MC_CONN_ERROR_UNSPECIFIED);
}

}  // namespace mc

#endif  // SARVO_CLIENT_CONNECTION_PARTS_H
