#pragma once

#include "core/singleton.h"

#include <QObject>
#include <QString>

#include <memory>

class Object;
struct LivePosManagerPriv;
struct SockInfo;

// The gateways' live point-of-sale lines for the streams on screen. One ZeroMQ SUB socket per
// gateway ("tcp://host:dataPort"), shared by all subscribed streams of that gateway, each stream a
// topic "pos.<serial>"; a message is two UTF-8 frames, the topic and one line. The sockets are read
// on the GUI thread when a QSocketNotifier on ZeroMQ's descriptor fires.
//
// ZeroMQ's descriptor only signals a change of readiness (edge-triggered), so every socket
// operation that may have taken that signal (connecting, subscribing, unsubscribing, receiving) is
// followed by a complete drain of the socket. No ZeroMQ exception leaves a slot.
class LivePosManager : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(LivePosManager)

public:
    static constexpr int kDefaultDataPort = 5560;

    ~LivePosManager() override;

    // "tcp://host:dataPort" of a gateway, the port 5560 when its "dataPort" setting is empty.
    static QString gatewayEndpoint(const Object &gateway);
    // The topic of a stream's lines: "pos." and the serial, in UTF-8.
    static QByteArray topicOf(const QString &serial);
    // The serial of a received topic: the topic without its leading "pos.".
    static QString serialOfTopic(const QByteArray &topic);

    // ZeroMQ's readiness descriptor of the gateway's open socket, 0 while it has none.
    qint64 socketDescriptor(const QString &idGateway) const;

signals:
    void errorOccured(QString msg);
    void lineReceived(QString serial, QString line);

public slots:
    // Makes sure that the lines of the stream arrive; false when its gateway's socket could not be
    // opened or the topic not subscribed.
    bool subscribe(QString idObj);
    // Ends one subscription of the stream; the gateway's socket closes with its last stream.
    void unsubscribe(QString idObj);

private slots:
    void readSocket(int socket);

private:
    LivePosManager();

    // Receives every message waiting on the socket; stops early when a receiver of lineReceived
    // closed the socket.
    void drain(const std::shared_ptr<SockInfo> &info);
    // Drains the socket on the next pass of the event loop, if it is still open then.
    void drainLater(const std::shared_ptr<SockInfo> &info);
    bool addTopic(const std::shared_ptr<SockInfo> &info, const QString &serial);
    void closeSocket(const QString &idGw);
    void reportError(const QString &text, QtMsgType level);

    std::unique_ptr<LivePosManagerPriv> m_p;  // sockets and subscriptions
};
