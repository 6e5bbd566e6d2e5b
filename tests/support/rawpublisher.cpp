/*
 * Drives a raw XPUB socket from the calling thread. start() configures and binds it, and send()
 * queues one message. The wait methods poll the socket and read the subscription messages it
 * delivers, counting subscriptions and unsubscriptions until the target is reached. The counters
 * only grow between calls to start().
 */
#include "rawpublisher.h"
#include "zmqloopback.h"

#include <zmq.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fakes {

namespace {

void *rawContext()
{
    // One context for every instance, made on first use and kept for the life of the process.
    static void *const ctx = zmq_ctx_new();
    return ctx;
}

}  // namespace

RawPublisher::~RawPublisher()
{
    stop();
}

std::string RawPublisher::endpoint() const
{
    return "tcp://127.0.0.1:" + std::to_string(m_port);
}

bool RawPublisher::start(Flow flow, int sendQueue)
{
    if (m_socket != nullptr)
        return true;
    m_socket = zmq_socket(rawContext(), ZMQ_XPUB);
    if (m_socket == nullptr)
        return false;
    const int linger = 0;
    const int verbose = 1;  // every subscription is reported, also a repeated one
    // Hold sets no-drop, so a full queue makes zmq_send fail with EAGAIN instead of losing the
    // message.
    const int noDrop = flow == Flow::Hold ? 1 : 0;
    zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(m_socket, ZMQ_XPUB_VERBOSE, &verbose, sizeof verbose);
    zmq_setsockopt(m_socket, ZMQ_XPUB_NODROP, &noDrop, sizeof noDrop);
    zmq_setsockopt(m_socket, ZMQ_SNDHWM, &sendQueue, sizeof sendQueue);
    m_port = bindToLoopback(m_socket);
    if (m_port == 0) {
        stop();
        return false;
    }
    // The counts restart with each start().
    m_subscriptions = 0;
    m_unsubscriptions = 0;
    return true;
}

void RawPublisher::stop()
{
    if (m_socket != nullptr) {
        zmq_close(m_socket);
        m_socket = nullptr;
    }
}

void RawPublisher::readSubscriptions()
{
    for (;;) {
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        // Nothing is pending, so reading stops here.
        if (zmq_msg_recv(&msg, m_socket, ZMQ_DONTWAIT) < 0) {
            zmq_msg_close(&msg);
            return;
        }
        // A subscription starts with 1, an unsubscription with 0.
        if (zmq_msg_size(&msg) >= 1) {
            // Kinds other than 0 and 1 are ignored.
            const unsigned char kind = static_cast<const unsigned char *>(zmq_msg_data(&msg))[0];
            if (kind == 1)
                ++m_subscriptions;
            else if (kind == 0)
                ++m_unsubscriptions;
        }
        zmq_msg_close(&msg);
    }
}

bool RawPublisher::waitForSubscriptions(int count, int timeoutMs)
{
    return waitForCount(m_subscriptions, count, timeoutMs);
}

bool RawPublisher::waitForUnsubscriptions(int count, int timeoutMs)
{
    return waitForCount(m_unsubscriptions, count, timeoutMs);
}

// The counter is taken by reference, so the loop sees the increments made in readSubscriptions().
bool RawPublisher::waitForCount(const int &counter, int count, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads first, so subscriptions that arrived before the call are counted without any poll.
    readSubscriptions();
    while (counter < count) {
        // Waits only for the time that is left: with 500 ms given and 200 spent, the poll gets
        // 300.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        zmq_pollitem_t item = {m_socket, 0, ZMQ_POLLIN, 0};
        zmq_poll(&item, 1, long(left));
        readSubscriptions();
    }
    return true;
}

bool RawPublisher::send(const void *data, std::size_t size, int timeoutMs)
{
    if (m_socket == nullptr)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // In Drop mode a send succeeds even when a subscriber's queue is full and the message is
        // dropped.
        if (zmq_send(m_socket, data, size, ZMQ_DONTWAIT) >= 0)
            return true;
        // Any error but EAGAIN ends the tries, and so does the deadline. A timeoutMs of 0 gives
        // one try.
        if (zmq_errno() != EAGAIN || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace fakes
