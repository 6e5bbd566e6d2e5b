/*
 * Runs a ZeroMQ XPUB publisher on a thread of its own and lets any thread feed it. Callers never
 * touch the publisher: publish() and stop() write commands, under m_sendMutex, into one end of an
 * inproc PAIR pipe, and the thread forwards them from the other end. The thread polls three
 * sockets: the publisher for subscription messages, a monitor PAIR for connect and disconnect
 * events, and the pipe. It records what it sees under m_mutex for the query methods. start()
 * creates every socket before the thread exists, and stop() joins the thread before any socket is
 * closed.
 */
#include "posfeed.h"

#include <QMutexLocker>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <atomic>
#include <cstring>
#include <vector>

namespace fakes {

namespace {

// Commands on the inproc pipe: the first frame says what the others are.
const char kPublish = 'P';
const char kQuit = 'Q';

// Each call gives a fresh inproc name because the counter is shared by both uses, so the first
// start() gets "posfeed-monitor-0" and "posfeed-commands-1", and feeds in one process never bind
// the same address.
std::string uniqueInproc(const char *what)
{
    static std::atomic<int> counter{0};
    return std::string("inproc://posfeed-") + what + "-" + std::to_string(counter++);
}

}  // namespace

PosFeed::PosFeed() = default;

PosFeed::~PosFeed()
{
    stop();
}

bool PosFeed::start(int port)
{
    // Already running: reports success only if a port was recorded.
    if (m_thread.joinable())
        return m_port != 0;
    try {
        m_context = std::make_unique<zmq::context_t>();
        m_publisher = std::make_unique<zmq::socket_t>(*m_context, zmq::socket_type::xpub);
        m_publisher->set(zmq::sockopt::linger, 0);
        // Every subscription and unsubscription reaches us, also repeated ones.
        m_publisher->set(zmq::sockopt::xpub_verboser, 1);
        // A port of 0 or less binds a wildcard port, which the system chooses.
        m_publisher->bind(port > 0 ? "tcp://127.0.0.1:" + std::to_string(port) : std::string("tcp://127.0.0.1:*"));
        const std::string endpoint = m_publisher->get(zmq::sockopt::last_endpoint);
        m_port = std::stoi(endpoint.substr(endpoint.rfind(':') + 1));

        const std::string monitorAddress = uniqueInproc("monitor");
        // The monitor sends the accepted and disconnected events to this inproc address, where the
        // PAIR below reads them.
        if (zmq_socket_monitor(m_publisher->handle(), monitorAddress.c_str(),
                               ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0)
            throw zmq::error_t();
        m_monitor = std::make_unique<zmq::socket_t>(*m_context, zmq::socket_type::pair);
        m_monitor->connect(monitorAddress);

        // Both ends of the command pipe are in the same context, as inproc requires.
        const std::string commandAddress = uniqueInproc("commands");
        m_commandsIn = std::make_unique<zmq::socket_t>(*m_context, zmq::socket_type::pair);
        m_commandsIn->bind(commandAddress);
        m_commands = std::make_unique<zmq::socket_t>(*m_context, zmq::socket_type::pair);
        m_commands->connect(commandAddress);
    } catch (const std::exception &) {
        // Sockets are released before the context, whose destruction waits for its sockets to
        // close.
        m_commands.reset();
        m_commandsIn.reset();
        m_monitor.reset();
        m_publisher.reset();
        m_context.reset();
        m_port = 0;
        return false;
    }
    // The thread starts last, so every socket it polls already exists.
    m_thread = std::thread([this] { run(); });
    return true;
}

void PosFeed::stop()
{
    if (!m_thread.joinable())
        return;
    {
        QMutexLocker lock(&m_sendMutex);
        // Sent under the same mutex as publish(), so the quit can't land between the frames of a
        // message.
        m_commands->send(zmq::buffer(&kQuit, 1));
    }
    m_thread.join();
    // Only after the join, when no thread uses the sockets any more.
    m_commands.reset();
    m_commandsIn.reset();
    m_monitor.reset();
    m_publisher.reset();
    m_context.reset();
    m_port = 0;
}

void PosFeed::publish(const QList<QByteArray> &frames)
{
    QMutexLocker lock(&m_sendMutex);
    if (!m_commands)
        return;
    // The command byte goes first. With no frames it is sent alone, and run() forwards nothing.
    m_commands->send(zmq::buffer(&kPublish, 1), frames.isEmpty() ? zmq::send_flags::none : zmq::send_flags::sndmore);
    for (int i = 0; i < frames.size(); ++i) {
        const QByteArray &f = frames[i];
        // Every frame but the last carries sndmore, so the pipe delivers them as one multipart
        // message.
        m_commands->send(zmq::buffer(f.constData(), size_t(f.size())),
                         i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }
}

void PosFeed::publishLine(const QString &serial, const QString &line)
{
    publish({QByteArrayLiteral("pos.") + serial.toUtf8(), line.toUtf8()});
}

QList<QByteArray> PosFeed::subscriptionEvents() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

int PosFeed::subscriptionCount(const QByteArray &topic) const
{
    QMutexLocker lock(&m_mutex);
    int count = 0;
    for (const QByteArray &e : m_events) {
        // Drops the sign and matches the topic exactly: "+pos.A", "+pos.A", "-pos.A" give 1 for
        // pos.A.
        if (e.mid(1) == topic)
            count += e.startsWith('+') ? 1 : -1;
    }
    return count;
}

int PosFeed::peerCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_peers;
}

int PosFeed::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

void PosFeed::run()
{
    std::vector<zmq::pollitem_t> items{{m_publisher->handle(), 0, ZMQ_POLLIN, 0},
                                       {m_monitor->handle(), 0, ZMQ_POLLIN, 0},
                                       {m_commandsIn->handle(), 0, ZMQ_POLLIN, 0}};
    for (;;) {
        zmq::poll(items, std::chrono::milliseconds(-1));

        if (items[0].revents & ZMQ_POLLIN) {
            // A subscription change: one frame, 1 or 0 then the topic.
            std::vector<zmq::message_t> msg;
            // Reads every pending message without blocking and stops when none is left.
            while (zmq::recv_multipart(*m_publisher, std::back_inserter(msg), zmq::recv_flags::dontwait)) {
                if (msg.size() == 1 && msg[0].size() >= 1) {
                    const char *data = msg[0].data<char>();
                    // Byte 1 marks a subscription, and any other first byte is stored as '-'. An
                    // empty topic gives just "+".
                    QByteArray event(1, data[0] == 1 ? '+' : '-');
                    event.append(data + 1, int(msg[0].size() - 1));
                    QMutexLocker lock(&m_mutex);
                    m_events.append(event);
                }
                msg.clear();
            }
        }

        if (items[1].revents & ZMQ_POLLIN) {
            // Monitor event: a frame of the 16-bit event and 32-bit value, then the address.
            std::vector<zmq::message_t> msg;
            while (zmq::recv_multipart(*m_monitor, std::back_inserter(msg), zmq::recv_flags::dontwait)) {
                if (!msg.empty() && msg[0].size() >= 2) {
                    uint16_t event = 0;
                    // Reads the 16-bit event id by copy, which needs no alignment of the frame
                    // data.
                    std::memcpy(&event, msg[0].data(), sizeof event);
                    QMutexLocker lock(&m_mutex);
                    if (event == ZMQ_EVENT_ACCEPTED) {
                        ++m_peers;
                        // Only the live count falls on a disconnect, while m_connections keeps
                        // growing.
                        ++m_connections;
                    } else if (event == ZMQ_EVENT_DISCONNECTED) {
                        --m_peers;
                    }
                }
                msg.clear();
            }
        }

        if (items[2].revents & ZMQ_POLLIN) {
            for (;;) {
                std::vector<zmq::message_t> msg;
                if (!zmq::recv_multipart(*m_commandsIn, std::back_inserter(msg), zmq::recv_flags::dontwait))
                    break;
                // A first frame that is not one byte long is skipped.
                if (msg[0].size() != 1)
                    continue;
                const char command = *msg[0].data<char>();
                if (command == kQuit) {
                    // Turns the monitor off before the thread ends. Any command queued after the
                    // quit is never read.
                    zmq_socket_monitor(m_publisher->handle(), nullptr, 0);
                    return;
                }
                if (command == kPublish && msg.size() > 1) {
                    for (size_t i = 1; i < msg.size(); ++i)
                        m_publisher->send(msg[i], i + 1 < msg.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
                }
            }
        }
    }
}

}  // namespace fakes
