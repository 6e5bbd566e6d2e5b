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
// Every view that shows a stream subscribes it once and unsubscribes it once when it goes: the
// subscriptions are counted per stream, so a stream shown twice keeps its lines while one of its
// views remains, and a gateway's socket closes only with the last view of any of its streams.
//
// ZeroMQ's descriptor only signals a change of readiness (edge-triggered), so every socket
// operation that may have taken that signal (connecting, subscribing, unsubscribing, receiving) is
// followed by a drain of the socket. A drain takes a bounded number of messages per turn of the
// event loop and goes on in the next turn, so that a burst never holds the GUI thread; of one
// turn's lines only the newest that a picture shows are handed on per stream, so that a picture
// keeps up with its till. A line is handed on without direction controls (see peertext.h), so
// that a till cannot show its amounts reversed. No ZeroMQ exception leaves a slot.
class LivePosManager : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(LivePosManager)
    // The lines a picture keeps over its video; older ones give way to newer ones.
    Q_PROPERTY(int maxLinesShown READ maxLinesShown CONSTANT)

public:
    static constexpr int kDefaultDataPort = 5560;
    static constexpr int kMaxLinesShown = 20;
    // Messages received in one turn of the event loop, before the GUI thread gets its turn.
    static constexpr int kMaxMessagesPerTurn = 1000;
    // A point-of-sale line is short; a peer sending a larger frame is disconnected by ZeroMQ
    // before the frame is buffered (and reconnected to).
    static constexpr qint64 kMaxMessageSize = 16 * 1024;
    // Messages ZeroMQ queues for the socket while the GUI thread is busy; beyond, new ones drop.
    static constexpr int kReceiveHighWaterMark = 1000;
    // Of a flood of malformed messages, this many are logged per stretch of kLogWindowMs; the
    // rest are counted in one line.
    static constexpr int kBadMessagesTold = 3;
    static constexpr int kLogWindowMs = 10000;

    ~LivePosManager() override;

    // "tcp://host:dataPort" of a gateway, the port 5560 when its "dataPort" setting is empty.
    static QString gatewayEndpoint(const Object &gateway);
    // The topic of a stream's lines: "pos." and the serial, in UTF-8.
    static QByteArray topicOf(const QString &serial);
    // The serial of a received topic: the topic without its leading "pos.".
    static QString serialOfTopic(const QByteArray &topic);

    // ZeroMQ's readiness descriptor of the gateway's open socket, 0 while it has none.
    qint64 socketDescriptor(const QString &idGateway) const;
    // Views that subscribed the stream and did not unsubscribe it yet.
    int subscriptionCount(const QString &idObj) const;
    // Messages a drain receives per turn, kMaxMessagesPerTurn unless a test lowers it: the socket's
    // queue holds no more than that, so only a lower bound lets a test see a burst span turns.
    void setMessagesPerTurn(int count);

    int maxLinesShown() const { return kMaxLinesShown; }

signals:
    void errorOccured(QString msg);
    void lineReceived(QString serial, QString line);

public slots:
    // Makes sure that the lines of the stream arrive, for one more view of it; false when its
    // gateway's socket could not be opened or the topic not subscribed.
    bool subscribe(QString idObj);
    // Ends one view's subscription of the stream; the gateway's socket closes with the last
    // subscription of any of its streams.
    void unsubscribe(QString idObj);

private slots:
    void readSocket(int socket);

private:
    LivePosManager();

    // Receives up to kMaxMessagesPerTurn messages waiting on the socket and hands on the newest
    // kMaxLinesShown lines of each stream among them, in order; when more may be waiting, drains
    // again in the next turn of the event loop. Stops early when a receiver of lineReceived closed
    // the socket.
    void drain(const std::shared_ptr<SockInfo> &info);
    // Drains the socket on the next pass of the event loop, if it is still open then.
    void drainLater(const std::shared_ptr<SockInfo> &info);
    // Connects again when the monitor tells that the gateway's connection was lost.
    void readMonitor(const std::shared_ptr<SockInfo> &info);
    bool addTopic(const std::shared_ptr<SockInfo> &info, const QString &serial);
    // Closes the record's notifiers, monitor and socket.
    static void closeSockets(SockInfo &info);
    void closeSocket(const QString &idGw);
    void reportError(const QString &text, QtMsgType level);

    std::unique_ptr<LivePosManagerPriv> m_p;  // sockets and subscriptions
};
