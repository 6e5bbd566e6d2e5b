// fake-gateway: a gateway for trying Selvano by hand and for program tests. It serves on 127.0.0.1
// the stream list over HTTP, each stream's live video on its own ZeroMQ port, and the
// point-of-sale feed on the data port, and takes commands on standard input.
//
//   fake-gateway [--http-port N] [--data-port N] [--size WxH] [--fisheye-size WxH]
//                [--stream SERIAL[:PATTERN|:fisheye]]...
//
// PATTERN is one of videotestsrc's patterns (ball by default); a fisheye stream shows a still
// fisheye picture of a test scene, its 180-degree circle as high as the picture and centred. It
// prints "http 127.0.0.1:PORT", "data 127.0.0.1:PORT", one "stream SERIAL PORT" per stream, then
// "ready". Commands, one per line: pause SERIAL, resume SERIAL, stop SERIAL, start SERIAL,
// pos SERIAL TEXT, streams, quit. Without input it serves until it is terminated.
#include "commandinput.h"
#include "fakegateway.h"
#include "videostreams.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVector>

#include <gst/gst.h>

#include <cstdio>

namespace {

using fakes::out;

void publishStreamList(fakes::FakeGateway &gateway, const fakes::VideoStreams &streams)
{
    QVector<fakes::GatewayStream> list;
    for (const auto &s : streams.ports())
        list.append(fakes::GatewayStream{QString::fromStdString(s.first), s.second});
    gateway.setStreams(list);
}

void printStreams(const fakes::VideoStreams &streams)
{
    for (const auto &s : streams.ports())
        out() << "stream " << QString::fromStdString(s.first) << ' ' << s.second << '\n';
    out().flush();
}

}  // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);

    quint16 httpPort = 0;
    int dataPort = 0;
    int width = 640, height = 360, fishWidth = 960, fishHeight = 720;
    QStringList streamArgs;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        bool ok = true;
        if (a == QLatin1String("--http-port")) {
            httpPort = quint16(value.toUInt(&ok));
            ++i;
        } else if (a == QLatin1String("--data-port")) {
            dataPort = value.toInt(&ok);
            ++i;
        } else if (a == QLatin1String("--size")) {
            ok = fakes::parseSize(value, &width, &height, 2);
            ++i;
        } else if (a == QLatin1String("--fisheye-size")) {
            ok = fakes::parseSize(value, &fishWidth, &fishHeight, 2);
            ++i;
        } else if (a == QLatin1String("--stream")) {
            ok = !value.isEmpty();
            streamArgs << value;
            ++i;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "fake-gateway: bad argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (streamArgs.isEmpty())
        streamArgs << QStringLiteral("CAM-1") << QStringLiteral("CAM-2:smpte") << QStringLiteral("CAM-3:fisheye");

    fakes::VideoStreams streams;
    for (const QString &s : qAsConst(streamArgs)) {
        const QString serial = s.section(QLatin1Char(':'), 0, 0);
        const QString kind = s.section(QLatin1Char(':'), 1);
        fakes::VideoPublisher::Options options;
        options.width = width;
        options.height = height;
        if (kind == QLatin1String("fisheye")) {
            options.fisheye = true;
            options.width = fishWidth;
            options.height = fishHeight;
        } else if (!kind.isEmpty()) {
            options.pattern = kind.toStdString();
        }
        if (!streams.add(serial.toStdString(), options)) {
            std::fprintf(stderr, "fake-gateway: cannot start the stream %s\n", qPrintable(s));
            return 1;
        }
    }

    fakes::FakeGateway gateway;
    if (!gateway.start(httpPort, dataPort)) {
        std::fprintf(stderr, "fake-gateway: cannot listen on the ports asked for\n");
        return 1;
    }
    publishStreamList(gateway, streams);
    out() << "http " << gateway.host() << ':' << gateway.port() << '\n';
    out() << "data " << gateway.host() << ':' << gateway.dataPort() << '\n';
    printStreams(streams);
    out() << "ready\n";
    out().flush();

    fakes::readCommands(&app, [&](const QString &line) {
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const std::string serial = line.section(QLatin1Char(' '), 1, 1).toStdString();
        bool ok = true;
        if (command == QLatin1String("pause")) {
            ok = streams.pause(serial);
        } else if (command == QLatin1String("resume")) {
            ok = streams.resume(serial);
        } else if (command == QLatin1String("stop")) {
            ok = streams.stop(serial);
            publishStreamList(gateway, streams);
        } else if (command == QLatin1String("start")) {
            ok = streams.restart(serial);
            publishStreamList(gateway, streams);
        } else if (command == QLatin1String("pos")) {
            ok = !serial.empty();
            gateway.posFeed().publishLine(QString::fromStdString(serial), line.section(QLatin1Char(' '), 2));
        } else if (command == QLatin1String("streams")) {
            printStreams(streams);
        } else if (command == QLatin1String("quit")) {
            app.quit();
        } else if (!command.isEmpty()) {
            ok = false;
        }
        out() << (ok ? "ok " : "error ") << line << '\n';
        out().flush();
    });

    const int status = app.exec();
    streams.stopAll();
    gateway.stop();
    return status;
}
