// A gateway's live point-of-sale feed for tests: a ZeroMQ XPUB socket bound to 127.0.0.1 with a
// port chosen by the system (the gateway's "dataPort"). A line goes out as two frames, "pos." and
// the stream's serial, then the line; publish() sends any frames, for malformed messages.
//
// Being an XPUB socket it sees what subscribers ask for: every subscription and unsubscription
// (also repeated ones) is recorded in order, and a socket monitor counts the subscribers
// connected. The socket lives on a thread of its own; every public method may be called from any
// thread, and nothing here runs the caller's event loop (wait with fakes::waitUntil).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <thread>

namespace zmq {
class context_t;
class socket_t;
}  // namespace zmq

namespace fakes {

class PosFeed {
public:
    PosFeed();
    ~PosFeed();

    PosFeed(const PosFeed &) = delete;
    PosFeed &operator=(const PosFeed &) = delete;

    // Binds the socket (on the given port, or one the system chooses) and starts its thread.
    // Returns false on failure.
    bool start(int port = 0);
    // Stops the thread and closes the socket. Called by the destructor.
    void stop();

    int port() const { return m_port; }

    // Publishes one message of exactly these frames.
    void publish(const QList<QByteArray> &frames);
    // Publishes "pos.<serial>" and the line, both UTF-8.
    void publishLine(const QString &serial, const QString &line);

    // Subscription changes received, in order: '+' (subscribe) or '-' (unsubscribe), then the topic.
    QList<QByteArray> subscriptionEvents() const;
    // Subscriptions of the topic now held by the subscribers (repeated subscriptions count).
    int subscriptionCount(const QByteArray &topic) const;
    // Subscribers connected now.
    int peerCount() const;
    // Subscribers that connected since start.
    int connectionCount() const;

private:
    void run();

    std::unique_ptr<zmq::context_t> m_context;
    std::unique_ptr<zmq::socket_t> m_commands;  // the callers' end of the command pipe, under m_sendMutex
    std::unique_ptr<zmq::socket_t> m_publisher;  // used by the thread only once it runs
    std::unique_ptr<zmq::socket_t> m_monitor;   // used by the thread only
    std::unique_ptr<zmq::socket_t> m_commandsIn;  // used by the thread only
    std::thread m_thread;
    int m_port = 0;

    QMutex m_sendMutex;
    mutable QMutex m_mutex;              // guards the three members below
    QList<QByteArray> m_events;
    int m_peers = 0;
    int m_connections = 0;
};

}  // namespace fakes
