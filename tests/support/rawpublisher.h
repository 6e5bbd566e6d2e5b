// A gateway's ZeroMQ publisher scripted message by message, for what a broken or hostile gateway
// could send: messages of any size and content, as fast as the subscriber takes them.
//
// An XPUB socket bound to 127.0.0.1 with a port chosen by the system; every subscription that
// reaches it, and every one that ends (also by a dropped connection), is counted, so a test waits
// for the subscriber's arrival or departure instead of sleeping. Use it from one thread only.
#pragma once

#include <cstddef>
#include <string>

namespace fakes {

class RawPublisher {
public:
    enum class Flow {
        Drop,  // as a gateway publishes: a message finds no room for a slow subscriber and is dropped
        Hold,  // a message waits for room: send() reports a full queue instead of dropping
    };

    RawPublisher() = default;
    ~RawPublisher();

    RawPublisher(const RawPublisher &) = delete;
    RawPublisher &operator=(const RawPublisher &) = delete;

    // Binds the socket. sendQueue bounds the messages queued on the publisher's side per subscriber.
    bool start(Flow flow = Flow::Drop, int sendQueue = 1000);
    void stop();

    int port() const { return m_port; }
    // "tcp://127.0.0.1:<port>"
    std::string endpoint() const;

    // Waits until `count` subscriptions have arrived since start (a subscriber that reconnects
    // subscribes again). False when the time ran out first.
    bool waitForSubscriptions(int count, int timeoutMs);
    int subscriptions() const { return m_subscriptions; }
    // Waits until `count` subscriptions have ended since start: a subscriber unsubscribed or its
    // connection went away.
    bool waitForUnsubscriptions(int count, int timeoutMs);
    int unsubscriptions() const { return m_unsubscriptions; }

    // Queues one message. With Flow::Hold a full queue is tried again until timeoutMs has passed
    // (the socket cannot be waited on for room); false when the message was not queued.
    bool send(const void *data, std::size_t size, int timeoutMs = 0);

private:
    // Reads the subscriptions that have arrived, without waiting.
    void readSubscriptions();
    bool waitForCount(const int &counter, int count, int timeoutMs);

    void *m_socket = nullptr;
    int m_port = 0;
    int m_subscriptions = 0;
    int m_unsubscriptions = 0;
};

}  // namespace fakes
