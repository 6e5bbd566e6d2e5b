#pragma once

// The live site for program tests: the gateway of tests/support/live-site.txt served in the test
// process on free loopback ports (stream list, ZeroMQ cameras, point-of-sale feed), and the fake
// event server program serving that site rewritten with those ports; and the wait for the program's
// object tree to hold the cameras' ports.
//
// The test's CMake passes FAKE_ES_PROGRAM (the fake event server) and LIVE_SITE (the site file);
// GStreamer must be initialised before start().

#include "fakeesprocess.h"
#include "fakegateway.h"
#include "videostreams.h"
#include "program/sitefile.h"
#include "waituntil.h"

#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <string>

namespace livesite {

class LiveSite
{
public:
    // Publishes the cameras CAM-01 to CAM-0n (n up to 9) with these options; the site's other
    // cameras stay without video. Writes the site into `dir` and starts the event server on it.
    bool start(const QString &dir, int cameras,
               const fakes::VideoPublisher::Options &options = fakes::VideoPublisher::Options{320, 180, 25, 10})
    {
        return start(dir, cameras, [options](int) { return options; });
    }

    // The same with each camera's options (by its number, from 1) and more changes to the site file,
    // each (from, to) replaced.
    bool start(const QString &dir, int cameras, const std::function<fakes::VideoPublisher::Options(int)> &optionsOf,
               const QVector<QPair<QString, QString>> &siteChanges = {})
    {
        if (!m_gateway.start())
            return false;
        for (int i = 1; i <= cameras && i <= 9; ++i) {
            if (!m_streams.add("CAM-0" + std::to_string(i), optionsOf(i)))
                return false;
        }
        QVector<fakes::GatewayStream> list;
        for (const auto &s : m_streams.ports())
            list.append({QString::fromStdString(s.first), s.second});
        m_gateway.setStreams(list, QStringLiteral("GW-LIVE"));

        const QString sitePath = sitefile::writeSite(
            dir, sitefile::gatewayPorts(m_gateway.port(), m_gateway.dataPort()) + siteChanges);
        if (sitePath.isEmpty())
            return false;
        m_server = std::make_unique<FakeEsProcess>(sitePath);
        return m_server->port() > 0;
    }

    // Where the event server listens; 0 before start().
    int esPort() const { return m_server ? m_server->port() : 0; }
    fakes::FakeGateway &gateway() { return m_gateway; }
    fakes::VideoStreams &streams() { return m_streams; }
    // The event server program (its commands drop the clients' connections, for instance).
    FakeEsProcess &server() { return *m_server; }

private:
    fakes::FakeGateway m_gateway;              // stream list and point-of-sale feed
    fakes::VideoStreams m_streams;             // the published cameras
    std::unique_ptr<FakeEsProcess> m_server;   // the event server on the rewritten site
};

// Whether the program's object tree comes to hold the cameras "11" to "1n" with their ZeroMQ ports
// (from the gateway's stream list) in time.
inline bool waitForCameraPorts(int cameras, int waitMs)
{
    return fakes::waitUntil([cameras] {
        for (int i = 1; i <= cameras; ++i) {
            const auto obj = RepoObjects::instance()->object(QStringLiteral("1%1").arg(i));
            if (!obj || obj->zmqPort() == 0)
                return false;
        }
        return true;
    }, waitMs);
}

} // namespace livesite
