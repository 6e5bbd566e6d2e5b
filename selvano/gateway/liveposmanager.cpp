#include "gateway/liveposmanager.h"

#include "core/guithread.h"
#include "core/logrepeats.h"
#include "core/peertext.h"
#include "core/utils.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QVector>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

SELVANO_SINGLETON_IMPL(LivePosManager)

namespace {

const QByteArray kTopicPrefix = QByteArrayLiteral("pos.");

}  // namespace

// The open socket of one gateway.
struct SockInfo {
    qint64 descriptor = 0;                       // ZeroMQ's readiness descriptor (ZMQ_FD)
    std::shared_ptr<zmq::socket_t> zmqSocket;    // the gateway's SUB socket
    std::shared_ptr<QSocketNotifier> notifier;   // read notifier on descriptor, without parent
    std::string endpoint;                        // what zmqSocket connects to
    std::shared_ptr<zmq::socket_t> monitor;      // PAIR socket told of zmqSocket's lost connections
    std::shared_ptr<QSocketNotifier> monitorNotifier;  // read notifier on the monitor's ZMQ_FD
};

struct LivePosManagerPriv {
    explicit LivePosManagerPriv(QObject *manager)
        : badMessages(QStringLiteral("Point-of-sale feed: messages not of a topic and a line, skipped"),
                      LivePosManager::kBadMessagesTold, LivePosManager::kLogWindowMs, manager)
    {
    }

    zmq::context_t zmqContext;                                        // lives as long as the manager
    QHash<QString, QHash<QString, int>> streamsByGateway;             // gateway id -> stream id -> its views
    QHash<QString, std::shared_ptr<SockInfo>> sockInfoByGateway;      // gateway id -> its open socket
    QHash<int, std::shared_ptr<SockInfo>> sockInfoBySocket;           // descriptor -> the same records
    LogRepeats badMessages;                                           // a flood of them logs a few lines
    int messagesPerTurn = LivePosManager::kMaxMessagesPerTurn;        // most messages a drain receives
};

LivePosManager::LivePosManager()
    : QObject(nullptr)
    , m_p(std::make_unique<LivePosManagerPriv>(this))
{
    SELVANO_SINGLETON_ATTACH();
}

LivePosManager::~LivePosManager()
{
    // Notifiers go before their sockets, the sockets before the context.
    for (const auto &info : qAsConst(m_p->sockInfoByGateway))
        closeSockets(*info);
}

void LivePosManager::closeSockets(SockInfo &info)
{
    info.notifier.reset();
    info.monitorNotifier.reset();
    if (info.monitor) {
        zmq_socket_monitor(info.zmqSocket->handle(), nullptr, 0);
        info.monitor->close();
    }
    // Linger 0: messages still queued are dropped at once.
    info.zmqSocket->close();
}

QString LivePosManager::gatewayEndpoint(const Object &gateway)
{
    const QString host = gateway.readSetting(Utils::gwSettingsHost().toLower());
    const QString dataPort = gateway.readSetting(Utils::gwSettingsDataPort().toLower());
    const int port = dataPort.isEmpty() ? kDefaultDataPort : dataPort.toInt();
    return QStringLiteral("tcp://%1:%2").arg(host).arg(port);
}

QByteArray LivePosManager::topicOf(const QString &serial)
{
    return kTopicPrefix + serial.toUtf8();
}

QString LivePosManager::serialOfTopic(const QByteArray &topic)
{
    // Only the leading prefix goes: a serial may itself contain "pos.".
    return QString::fromUtf8(topic.startsWith(kTopicPrefix) ? topic.mid(kTopicPrefix.size()) : topic);
}

qint64 LivePosManager::socketDescriptor(const QString &idGateway) const
{
    const auto info = m_p->sockInfoByGateway.value(idGateway);
    return info ? info->descriptor : 0;
}

void LivePosManager::setMessagesPerTurn(int count)
{
    SOFT_ASSERT_OR_RETURN_VOID(count > 0);
    m_p->messagesPerTurn = count;
}

int LivePosManager::subscriptionCount(const QString &idObj) const
{
    for (const QHash<QString, int> &streams : qAsConst(m_p->streamsByGateway)) {
        if (streams.contains(idObj))
            return streams.value(idObj);
    }
    return 0;
}

bool LivePosManager::subscribe(QString idObj)
{
    Utils *utils = Utils::instance();
    SOFT_ASSERT_OR_RETURN(utils != nullptr, false);
    SOFT_ASSERT_OR_RETURN(utils->isStreamId(idObj), false);
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN(repo != nullptr, false);
    const std::shared_ptr<Object> obj = repo->object(idObj);
    SOFT_ASSERT_OR_RETURN(obj != nullptr, false);

    qDebug() << "Subscribe:" << obj->serial();

    const QString idGw = obj->idParent();
    SOFT_ASSERT_OR_RETURN(utils->isGatewayId(idGw), false);
    const std::shared_ptr<Object> gw = repo->object(idGw);
    SOFT_ASSERT_OR_RETURN(gw != nullptr, false);
    const QString host = gw->readSetting(Utils::gwSettingsHost().toLower());
    SOFT_ASSERT_OR_RETURN(!host.isEmpty(), false);

    if (const auto open = m_p->sockInfoByGateway.value(idGw)) {
        if (!addTopic(open, obj->serial()))
            return false;
        int &views = m_p->streamsByGateway[idGw][idObj];
        if (views > 0)
            qDebug() << "Already subscribed!, do nothing";
        ++views;
        drainLater(open);
        return true;
    }

    auto info = std::make_shared<SockInfo>();
    try {
        info->zmqSocket = std::make_shared<zmq::socket_t>(m_p->zmqContext, zmq::socket_type::sub);
        info->zmqSocket->set(zmq::sockopt::linger, 0);
        info->zmqSocket->set(zmq::sockopt::maxmsgsize, int64_t(kMaxMessageSize));
        info->zmqSocket->set(zmq::sockopt::rcvhwm, kReceiveHighWaterMark);
        const zmq::fd_t socket = info->zmqSocket->get(zmq::sockopt::fd);
        SOFT_ASSERT(socket > 0);
        info->descriptor = socket;
        const QString endpoint = gatewayEndpoint(*gw);
        qDebug() << "URL:" << endpoint;
        info->endpoint = endpoint.toUtf8().toStdString();
        info->zmqSocket->connect(info->endpoint);

        // ZeroMQ gives a peer up for good once it broke the protocol (a message over the size
        // bound): the monitor tells of every lost connection, which is then made again.
        static int monitors = 0;
        const std::string monitorAddress = "inproc://livepos-monitor-" + std::to_string(++monitors);
        if (zmq_socket_monitor(info->zmqSocket->handle(), monitorAddress.c_str(), ZMQ_EVENT_DISCONNECTED) != 0)
            throw zmq::error_t();
        info->monitor = std::make_shared<zmq::socket_t>(m_p->zmqContext, zmq::socket_type::pair);
        info->monitor->set(zmq::sockopt::linger, 0);
        info->monitor->connect(monitorAddress);
    } catch (const zmq::error_t &e) {
        reportError(QString::fromUtf8(e.what()), QtWarningMsg);
        if (info->zmqSocket)
            closeSockets(*info);
        return false;
    }

    info->notifier = std::make_shared<QSocketNotifier>(info->descriptor, QSocketNotifier::Read);
    const int descriptor = int(info->descriptor);
    connect(info->notifier.get(), &QSocketNotifier::activated, this,
            [this, descriptor](QSocketDescriptor, QSocketNotifier::Type) { readSocket(descriptor); });
    info->notifier->setEnabled(true);

    const std::weak_ptr<SockInfo> weak = info;
    info->monitorNotifier = std::make_shared<QSocketNotifier>(info->monitor->get(zmq::sockopt::fd),
                                                              QSocketNotifier::Read);
    connect(info->monitorNotifier.get(), &QSocketNotifier::activated, this,
            [this, weak](QSocketDescriptor, QSocketNotifier::Type) {
                if (const std::shared_ptr<SockInfo> open = weak.lock())
                    readMonitor(open);
            });
    info->monitorNotifier->setEnabled(true);

    if (!addTopic(info, obj->serial())) {
        closeSockets(*info);
        return false;
    }

    m_p->sockInfoByGateway.insert(idGw, info);
    m_p->sockInfoBySocket.insert(descriptor, info);
    m_p->streamsByGateway[idGw][idObj] = 1;
    drainLater(info);
    // The monitor's descriptor, edge-triggered too, signals only once its socket has been read.
    GuiThread::post(this, [this, weak] {
        if (const std::shared_ptr<SockInfo> open = weak.lock())
            readMonitor(open);
    });
    return true;
}

void LivePosManager::unsubscribe(QString idObj)
{
    Utils *utils = Utils::instance();
    SOFT_ASSERT_OR_RETURN_VOID(utils != nullptr);
    SOFT_ASSERT_OR_RETURN_VOID(utils->isStreamId(idObj));
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo != nullptr);
    const std::shared_ptr<Object> obj = repo->object(idObj);
    SOFT_ASSERT_OR_RETURN_VOID(obj != nullptr);
    const QString idGw = obj->idParent();
    SOFT_ASSERT_OR_RETURN_VOID(utils->isGatewayId(idGw));

    const auto info = m_p->sockInfoByGateway.value(idGw);
    if (!info)
        return;

    QHash<QString, int> &streams = m_p->streamsByGateway[idGw];
    const auto it = streams.find(idObj);
    if (it != streams.end()) {
        // ZeroMQ counts the topic's subscriptions as well: one of them goes with each view.
        try {
            info->zmqSocket->set(zmq::sockopt::unsubscribe, topicOf(obj->serial()).toStdString());
        } catch (const zmq::error_t &e) {
            reportError(QString::fromUtf8(e.what()), QtDebugMsg);
        }
        if (--it.value() <= 0)
            streams.erase(it);
    }

    if (streams.isEmpty())
        closeSocket(idGw);
    else
        drainLater(info);
}

void LivePosManager::readSocket(int socket)
{
    SOFT_ASSERT_OR_RETURN_VOID(m_p->sockInfoBySocket.contains(socket));
    const std::shared_ptr<SockInfo> info = m_p->sockInfoBySocket.value(socket);
    info->notifier->setEnabled(false);
    drain(info);
    // A receiver of lineReceived may have closed the socket meanwhile.
    if (m_p->sockInfoBySocket.value(socket) == info)
        info->notifier->setEnabled(true);
}

void LivePosManager::drain(const std::shared_ptr<SockInfo> &info)
{
    const int descriptor = int(info->descriptor);
    const auto stillOpen = [this, descriptor, &info] { return m_p->sockInfoBySocket.value(descriptor) == info; };

    // This turn's lines, serial and line, in order of arrival.
    QVector<QPair<QString, QString>> lines;
    bool mayHoldMore = true;
    for (int taken = 0; taken < m_p->messagesPerTurn; ++taken) {
        std::vector<zmq::message_t> mp;
        try {
            // One whole message: all its frames or none, never a frame of the next one.
            if (!zmq::recv_multipart(*info->zmqSocket, std::back_inserter(mp), zmq::recv_flags::dontwait)) {
                mayHoldMore = false;
                break;
            }
        } catch (const zmq::error_t &e) {
            reportError(QString::fromUtf8(e.what()), QtWarningMsg);
            mayHoldMore = false;
            break;
        }
        if (mp.size() != 2) {
            if (m_p->badMessages.tell())
                SELVANO_ASSERT_FAILED("mp.size() == 2");
            continue;
        }
        const QByteArray topic(mp[0].data<char>(), int(mp[0].size()));
        // Direction controls could show the till's amounts reversed.
        lines.append({serialOfTopic(topic),
                      neutraliseDisplayControls(QString::fromUtf8(mp[1].data<char>(), int(mp[1].size())))});
    }

    // A picture keeps only its newest lines: the older ones of a stream in this turn would be
    // drawn only to be dropped at once.
    QVector<bool> shown(lines.size(), false);
    QHash<QString, int> newerOfStream;
    for (int i = lines.size() - 1; i >= 0; --i)
        shown[i] = newerOfStream[lines.at(i).first]++ < kMaxLinesShown;
    for (int i = 0; i < lines.size() && stillOpen(); ++i) {
        if (shown.at(i))
            emit lineReceived(lines.at(i).first, lines.at(i).second);
    }

    // More may be waiting: the rest in the next turn, after the GUI thread's other work.
    if (mayHoldMore && stillOpen())
        drainLater(info);
}

void LivePosManager::readMonitor(const std::shared_ptr<SockInfo> &info)
{
    if (m_p->sockInfoBySocket.value(int(info->descriptor)) != info)
        return;
    bool lost = false;
    for (;;) {
        // An event: a frame of its 16-bit number and 32-bit value, then the peer's address.
        std::vector<zmq::message_t> event;
        try {
            if (!zmq::recv_multipart(*info->monitor, std::back_inserter(event), zmq::recv_flags::dontwait))
                break;
        } catch (const zmq::error_t &) {
            break;
        }
        uint16_t number = 0;
        if (!event.empty() && event[0].size() >= sizeof number) {
            std::memcpy(&number, event[0].data(), sizeof number);
            lost = lost || number == ZMQ_EVENT_DISCONNECTED;
        }
    }
    if (!lost)
        return;
    qDebug() << "Point-of-sale feed lost, connecting again:" << QString::fromStdString(info->endpoint);
    try {
        try {
            info->zmqSocket->disconnect(info->endpoint);
        } catch (const zmq::error_t &) {
            // Already given up by ZeroMQ.
        }
        info->zmqSocket->connect(info->endpoint);
    } catch (const zmq::error_t &e) {
        reportError(QString::fromUtf8(e.what()), QtWarningMsg);
    }
    drainLater(info);
}

void LivePosManager::drainLater(const std::shared_ptr<SockInfo> &info)
{
    const std::weak_ptr<SockInfo> weak = info;
    GuiThread::post(this, [this, weak] {
        const std::shared_ptr<SockInfo> info = weak.lock();
        if (info && m_p->sockInfoBySocket.value(int(info->descriptor)) == info)
            drain(info);
    });
}

bool LivePosManager::addTopic(const std::shared_ptr<SockInfo> &info, const QString &serial)
{
    try {
        info->zmqSocket->set(zmq::sockopt::subscribe, topicOf(serial).toStdString());
    } catch (const zmq::error_t &e) {
        reportError(QString::fromUtf8(e.what()), QtDebugMsg);
        return false;
    }
    return true;
}

void LivePosManager::closeSocket(const QString &idGw)
{
    const std::shared_ptr<SockInfo> info = m_p->sockInfoByGateway.take(idGw);
    m_p->streamsByGateway.remove(idGw);
    if (!info)
        return;
    m_p->sockInfoBySocket.remove(int(info->descriptor));
    info->notifier->setEnabled(false);
    closeSockets(*info);
}

void LivePosManager::reportError(const QString &text, QtMsgType level)
{
    if (level == QtWarningMsg)
        qWarning() << "ZMQ err:" << text;
    else
        qDebug() << "ZMQ err:" << text;
    emit errorOccured(text);
}
