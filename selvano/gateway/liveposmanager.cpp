#include "gateway/liveposmanager.h"

#include "core/guithread.h"
#include "core/utils.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <iterator>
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
};

struct LivePosManagerPriv {
    zmq::context_t zmqContext;                                        // lives as long as the manager
    QHash<QString, QSet<QString>> streamsByGateway;                   // gateway id -> subscribed stream ids
    QHash<QString, std::shared_ptr<SockInfo>> sockInfoByGateway;      // gateway id -> its open socket
    QHash<int, std::shared_ptr<SockInfo>> sockInfoBySocket;           // descriptor -> the same records
};

LivePosManager::LivePosManager()
    : QObject(nullptr)
    , m_p(std::make_unique<LivePosManagerPriv>())
{
    SELVANO_SINGLETON_ATTACH();
}

LivePosManager::~LivePosManager()
{
    // Notifiers go before their sockets, the sockets before the context.
    for (const auto &info : qAsConst(m_p->sockInfoByGateway)) {
        info->notifier.reset();
        info->zmqSocket->close();
    }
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
        QSet<QString> &streams = m_p->streamsByGateway[idGw];
        if (streams.contains(idObj))
            qDebug() << "Already subscribed!, do nothing";
        else
            streams.insert(idObj);
        drainLater(open);
        return true;
    }

    auto info = std::make_shared<SockInfo>();
    try {
        info->zmqSocket = std::make_shared<zmq::socket_t>(m_p->zmqContext, zmq::socket_type::sub);
        info->zmqSocket->set(zmq::sockopt::linger, 0);
        const zmq::fd_t socket = info->zmqSocket->get(zmq::sockopt::fd);
        SOFT_ASSERT(socket > 0);
        info->descriptor = socket;
        const QString endpoint = gatewayEndpoint(*gw);
        qDebug() << "URL:" << endpoint;
        info->zmqSocket->connect(endpoint.toUtf8().toStdString());
    } catch (const zmq::error_t &e) {
        reportError(QString::fromUtf8(e.what()), QtWarningMsg);
        return false;
    }

    info->notifier = std::make_shared<QSocketNotifier>(info->descriptor, QSocketNotifier::Read);
    const int descriptor = int(info->descriptor);
    connect(info->notifier.get(), &QSocketNotifier::activated, this,
            [this, descriptor](QSocketDescriptor, QSocketNotifier::Type) { readSocket(descriptor); });
    info->notifier->setEnabled(true);

    if (!addTopic(info, obj->serial())) {
        info->notifier.reset();
        info->zmqSocket->close();
        return false;
    }

    m_p->sockInfoByGateway.insert(idGw, info);
    m_p->sockInfoBySocket.insert(descriptor, info);
    m_p->streamsByGateway[idGw].insert(idObj);
    drainLater(info);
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

    QSet<QString> &streams = m_p->streamsByGateway[idGw];
    if (streams.remove(idObj)) {
        try {
            info->zmqSocket->set(zmq::sockopt::unsubscribe, topicOf(obj->serial()).toStdString());
        } catch (const zmq::error_t &e) {
            reportError(QString::fromUtf8(e.what()), QtDebugMsg);
        }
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
    while (stillOpen()) {
        std::vector<zmq::message_t> mp;
        try {
            // One whole message: all its frames or none, never a frame of the next one.
            if (!zmq::recv_multipart(*info->zmqSocket, std::back_inserter(mp), zmq::recv_flags::dontwait))
                return;
        } catch (const zmq::error_t &e) {
            reportError(QString::fromUtf8(e.what()), QtWarningMsg);
            return;
        }
        if (mp.size() != 2) {
            SELVANO_ASSERT_FAILED("mp.size() == 2");
            continue;
        }
        const QByteArray topic(mp[0].data<char>(), int(mp[0].size()));
        const QString line = QString::fromUtf8(mp[1].data<char>(), int(mp[1].size()));
        emit lineReceived(serialOfTopic(topic), line);
    }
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
    info->notifier.reset();
    // Linger 0: messages still queued are dropped at once.
    info->zmqSocket->close();
}

void LivePosManager::reportError(const QString &text, QtMsgType level)
{
    if (level == QtWarningMsg)
        qWarning() << "ZMQ err:" << text;
    else
        qDebug() << "ZMQ err:" << text;
    emit errorOccured(text);
}
