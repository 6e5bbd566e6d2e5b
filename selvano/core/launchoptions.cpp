/*
 * Turns the arguments after the program's name into a LaunchOptions value and, when a descriptor
 * is named, reads the password from it. parse walks the list once, taking each option's value
 * after "=" or from the next argument, and checks it as it goes. The descriptor is read only after
 * every argument has been accepted, so a refused option leaves it unread and open. *options is
 * written only on success.
 */
#include "core/launchoptions.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// One line from the descriptor (without its line end), then the descriptor is closed. A writer
// that keeps the descriptor open without ending the line is not waited for beyond the bound.
bool readPassword(int fd, QString *password, QString *error)
{
    QByteArray bytes;
    constexpr int kMaxBytes = 4096;
    QElapsedTimer waited;
    waited.start();
    char c = 0;
    for (;;) {
        // The remaining budget is recomputed on every pass, so the bound covers the whole line,
        // not each byte: after 4200 ms waited, the next poll waits at most 800 ms.
        const qint64 left = LaunchOptions::passwordWaitMs() - waited.elapsed();
        pollfd ready{fd, POLLIN, 0};
        // Once the budget is spent, poll is not called and the timeout branch is taken.
        const int polled = left > 0 ? ::poll(&ready, 1, int(left)) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            *error = QStringLiteral("no password line from descriptor %1 within %2 seconds (the line end is missing)")
                         .arg(fd)
                         .arg(LaunchOptions::passwordWaitMs() / 1000);
            ::close(fd);
            return false;
        }
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = QStringLiteral("cannot read the password from descriptor %1: %2")
                         .arg(fd)
                         .arg(QString::fromLocal8Bit(strerror(errno)));
            ::close(fd);
            return false;
        }
        // End of input ends the line as a line end does, so a writer that closes without one still
        // gives its password; empty input gives an empty password.
        if (n == 0 || c == '\n')
            break;
        // Checked before appending, so 4096 bytes are kept and a 4097th refuses the line.
        if (bytes.size() >= kMaxBytes) {
            *error = QStringLiteral("the password from descriptor %1 is too long").arg(fd);
            ::close(fd);
            return false;
        }
        bytes.append(c);
    }
    ::close(fd);
    // A line ended by CR LF loses its CR.
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    *password = QString::fromUtf8(bytes);
    return true;
}

} // namespace

QString LaunchOptions::usage()
{
    return QStringLiteral("usage: selvano [--host HOST] [--port PORT] [--user NAME] [--password-fd N] "
                          "[--door-service URL]");
}

bool LaunchOptions::parse(const QStringList &arguments, LaunchOptions *options, QString *error)
{
    LaunchOptions o;
    int passwordFd = -1;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        const int eq = name.indexOf(QLatin1Char('='));
        // "--port=80" splits at the first "="; without "=", the next argument is the value
        // whatever it looks like, so "--host --port" makes "--port" the host.
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        } else if (i + 1 < arguments.size()) {
            value = arguments.at(++i);
        } else {
            *error = QStringLiteral("%1 needs a value").arg(name);
            return false;
        }
        bool ok = true;
        if (name == QLatin1String("--host")) {
            o.host = value.trimmed();
            ok = !o.host.isEmpty();
        } else if (name == QLatin1String("--port")) {
            o.port = value.toInt(&ok);
            // Only 1 to 65535 passes: "0" and "70000" are refused.
            ok = ok && o.port > 0 && o.port <= 65535;
        } else if (name == QLatin1String("--user")) {
            o.user = value.trimmed();
            ok = !o.user.isEmpty();
        } else if (name == QLatin1String("--password-fd")) {
            passwordFd = value.toInt(&ok);
            // A repeated option replaces the earlier value; only the last descriptor is read.
            ok = ok && passwordFd >= 0;
        } else if (name == QLatin1String("--door-service")) {
            o.doorService = QUrl(value, QUrl::StrictMode);
            const QString scheme = o.doorService.scheme();
            ok = o.doorService.isValid() && !o.doorService.host().isEmpty()
                && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
        } else {
            *error = QStringLiteral("unknown option %1").arg(name);
            return false;
        }
        if (!ok) {
            *error = QStringLiteral("bad value for %1: %2").arg(name, value);
            return false;
        }
    }
    if (passwordFd >= 0) {
        if (!readPassword(passwordFd, &o.password, error))
            return false;
        o.hasPassword = true;
    }
    *options = o;
    return true;
}
