// The demo site: everything Selvano talks to, on 127.0.0.1 with ports chosen by the system, built
// from the other fakes, for trying the program without a site of one's own and for the end-to-end
// test. Three gateways with twelve cameras (one a fisheye lens), door sensors, switches and
// locations on the event server; each gateway's HTTP services (stream list, recordings of the last
// days, video of a span, subtitles, point-of-sale search), its live ZeroMQ video and point-of-sale
// feed; the door service; and life: point-of-sale lines, door requests and doors opening now and
// then, door devices answering the operator's commands.
//
// The demo user's password is made anew for every run (the site has no built-in password).
//
// GUI thread only (a QCoreApplication's); the fakes run their own threads.
#pragma once

#include "fakedoorservice.h"
#include "fakegateway.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

namespace fakes {

class FakeEsServer;
class VideoStreams;

class DemoSite : public QObject {
    Q_OBJECT
public:
    struct Options {
        int width = 320;            // plain cameras' picture
        int height = 180;
        int framerate = 15;
        int fisheyeWidth = 640;     // the fisheye camera's picture; its lens circle as high as it
        int fisheyeHeight = 480;
        QString cacheDir;           // where the generated recordings clip is kept between runs
        bool life = true;           // point-of-sale lines and door events on timers
    };

    // One camera of the site.
    struct Camera {
        std::uint64_t id = 0;
        QString serial;
        QString name;
        QString pattern;  // the test picture's pattern, or "fisheye"
        bool till = false;  // a point-of-sale till stands in its view
    };
    // One door: an event-server door sensor and the door service's entry.
    struct Door {
        std::uint64_t sensorId = 0;
        int doorId = 0;  // the door service's "id"
        QString serial;
        QString name;
    };
    struct Gateway {
        std::uint64_t id = 0;
        std::uint64_t location = 0;
        QString serial;
        QString name;
        QVector<Camera> cameras;
        QVector<Door> doors;
        QVector<QPair<std::uint64_t, QString>> switches;  // actuator id and name
        std::unique_ptr<FakeGateway> http;                // stream list, recordings, search, feed
        std::unique_ptr<VideoStreams> video;              // one ZeroMQ port per camera
    };

    explicit DemoSite(const Options &options, QObject *parent = nullptr);
    ~DemoSite() override;

    // Makes the recordings clip (or takes it from the cache), starts every service. On failure
    // returns false with the reason in *error.
    bool start(QString *error);
    void stop();

    // The machine-readable line: "demo-site ready es=HOST:PORT doors=URL user=NAME password=TEXT".
    QString readyLine() const;
    QString user() const { return QStringLiteral("operator"); }
    QString password() const { return m_password; }
    int eventServerPort() const { return m_esPort; }

    // Commands name a gateway by serial ("GW-SOUTH") or by name ("Warehouse"), in any case.
    bool hasGateway(const QString &serialOrName) const;
    // "GW-NORTH (North building), ...": the gateways commands take, for an answer to a wrong one.
    QString gatewayList() const;

    // The event server goes away (every client loses its connection) and comes back on its port.
    void stopEventServer();
    bool startEventServer();
    // A gateway goes silent: its cameras send nothing (the ports stay open); back resumes them.
    bool setGatewaySilent(const QString &name, bool silent);
    // A gateway's recorded video comes slowly, as a long span over a poor link: the first part at
    // once, then nothing more (the connection stays open, a null packet a second); fast ends it.
    bool setGatewaySlow(const QString &name, bool slow);
    // A point-of-sale line on a camera's stream.
    bool publishPos(const QString &serial, const QString &line);
    // A door device asks for its door to be opened.
    bool requestOpen(const QString &name, int doorId);

    // The site in the fake event server's text format, with the gateways' ports filled in.
    QString siteText() const;

private:
    void buildSite();
    void serveGateway(Gateway &gw);
    void lifeTick();
    void answerCommands();
    void pushDoorEvent(const Gateway &gw, const QString &cls, int doorId);
    QByteArray recordingsIndex() const;
    QByteArray searchAnswer(const Gateway &gw, const HttpRequest &request) const;
    Gateway *gateway(const QString &serialOrName) const;
    bool makeClip(QString *error);

    Options m_options;
    QString m_password;                        // the demo user's password, made for this run
    std::vector<std::unique_ptr<Gateway>> m_gateways;
    FakeDoorService m_doors;
    std::unique_ptr<FakeEsServer> m_es;        // null while stopped
    int m_esPort = 0;                          // kept across a stop, so clients find it again
    QByteArray m_clip;                         // the recorded video of every span (MPEG-TS)
    QVector<QDate> m_recordedDays;             // the last days, oldest first
    QTimer m_lifeTimer;                        // point-of-sale lines and door events
    QTimer m_commandTimer;                     // looks for the operator's door commands
    std::size_t m_commandsSeen = 0;            // control events of the current server handled
    int m_tick = 0;                            // life ticks so far
};

}  // namespace fakes
