// demo-site: everything Selvano talks to, on 127.0.0.1, in one program (see demosite.h).
//
//   demo-site [--size WxH] [--fps N] [--cache DIR] [--quiet]
//
// Prints one line "demo-site ready es=127.0.0.1:PORT doors=URL user=NAME password=TEXT" once every
// service listens (or "demo-site failed: REASON" and exits 1). --quiet leaves the site still: no
// point-of-sale lines or door events on timers. Commands on standard input, one per line, each
// answered "ok COMMAND" or "error COMMAND":
//
//   es stop | es start        the event server goes away / comes back on its port
//   silent GATEWAY | back GATEWAY   a gateway's cameras stop / start sending (a gateway by
//                             serial or name: GW-NORTH "North building", GW-SOUTH "Warehouse",
//                             GW-GATE "Gate house"; an unknown one is answered with these)
//   slow GATEWAY | fast GATEWAY     a gateway's recorded video comes slowly (its first part, then
//                             nothing more) / at once again
//   pos CAMERA TEXT           a point-of-sale line on a camera's stream
//   request GATEWAY DOOR      a door device asks for the door to be opened
//   echo TEXT                 prints TEXT
//   quit
//
// It ends on quit, on SIGTERM or SIGINT, and when the process that started it ends.
#include "commandinput.h"
#include "demosite.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStringList>

#include <gst/gst.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

using fakes::out;

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    const ssize_t n = write(g_signalPipe[1], &byte, 1);
    (void)n;
}

// Carries out one command: false when it could not, with *why set when there is more to say than
// "error COMMAND". A gateway is named by serial or by name, which may hold spaces ("silent Gate
// house", "request North building 2").
bool runCommand(fakes::DemoSite &site, const QString &line, QString *why)
{
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString argument = line.section(QLatin1Char(' '), 1).trimmed();
    const QString first = line.section(QLatin1Char(' '), 1, 1);
    const QString rest = line.section(QLatin1Char(' '), 2);
    const auto known = [&site, why](const QString &gateway) {
        if (site.hasGateway(gateway)) return true;
        *why = QStringLiteral("no gateway \"%1\"; the gateways are %2").arg(gateway, site.gatewayList());
        return false;
    };
    if (command == QLatin1String("es") && first == QLatin1String("stop")) {
        site.stopEventServer();
        return true;
    }
    if (command == QLatin1String("es") && first == QLatin1String("start"))
        return site.startEventServer();
    if (command == QLatin1String("silent") || command == QLatin1String("back"))
        return known(argument) && site.setGatewaySilent(argument, command == QLatin1String("silent"));
    if (command == QLatin1String("slow") || command == QLatin1String("fast"))
        return known(argument) && site.setGatewaySlow(argument, command == QLatin1String("slow"));
    if (command == QLatin1String("pos"))
        return site.publishPos(first, rest);
    if (command == QLatin1String("request")) {
        // The door's number last; the gateway before it.
        const QString gateway = argument.section(QLatin1Char(' '), 0, -2).trimmed();
        bool ok = false;
        const int door = argument.section(QLatin1Char(' '), -1).toInt(&ok);
        if (!ok || gateway.isEmpty()) {
            *why = QStringLiteral("say the gateway, then the door's number: request GW-NORTH 2");
            return false;
        }
        return known(gateway) && site.requestOpen(gateway, door);
    }
    if (command == QLatin1String("echo")) {
        out() << line.section(QLatin1Char(' '), 1) << '\n';
        return true;
    }
    if (command == QLatin1String("quit")) {
        QCoreApplication::quit();
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    // Ends with whoever started it (the run script, a test), even when that one is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);

    fakes::DemoSite::Options options;
    options.cacheDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/selvano-demo");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        bool ok = true;
        if (a == QLatin1String("--size")) {
            ok = fakes::parseSize(value, &options.width, &options.height, 64);
            ++i;
        } else if (a == QLatin1String("--fps")) {
            options.framerate = value.toInt(&ok);
            ok = ok && options.framerate > 0 && options.framerate <= 60;
            ++i;
        } else if (a == QLatin1String("--cache")) {
            options.cacheDir = value;
            ok = !value.isEmpty();
            ++i;
        } else if (a == QLatin1String("--quiet")) {
            options.life = false;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr,
                         "demo-site: bad argument %s\nusage: demo-site [--size WxH] [--fps N] [--cache DIR] [--quiet]\n",
                         qPrintable(a));
            return 2;
        }
    }

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    fakes::DemoSite site(options);
    QString error;
    if (!site.start(&error)) {
        out() << "demo-site failed: " << error << '\n';
        out().flush();
        return 1;
    }
    out() << site.readyLine() << '\n';
    out().flush();

    fakes::readCommands(&app, [&site](const QString &line) {
        if (line.isEmpty()) return;
        QString why;
        if (runCommand(site, line, &why))
            out() << "ok " << line << '\n';
        else
            out() << "error " << line << (why.isEmpty() ? QString() : QStringLiteral(": ") + why) << '\n';
        out().flush();
    });

    const int status = app.exec();
    site.stop();
    return status;
}
