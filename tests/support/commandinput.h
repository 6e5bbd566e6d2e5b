#pragma once
// What the hand-run fakes (demo-site, fake-gateway) share: their standard output, the WxH
// arguments and the commands they read from standard input, one per line.

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <unistd.h>

#include <functional>
#include <memory>

namespace fakes {

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// "WxH" with both sides even and at least `minimum`.
inline bool parseSize(const QString &text, int *w, int *h, int minimum)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    bool okW = false, okH = false;
    if (parts.size() == 2) {
        *w = parts[0].toInt(&okW);
        *h = parts[1].toInt(&okH);
    }
    return okW && okH && *w >= minimum && *h >= minimum && *w % 2 == 0 && *h % 2 == 0;
}

// Hands every line of standard input, trimmed, to `handle` on the event loop of `context`'s
// thread; once the input is closed the program serves on.
inline void readCommands(QObject *context, std::function<void(const QString &line)> handle)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, context, [input, pending, handle = std::move(handle)] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);  // input closed: serve on
            return;
        }
        pending->append(buffer, int(n));
        int end;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending->left(end)).trimmed();
            pending->remove(0, end + 1);
            handle(line);
        }
    });
}

}  // namespace fakes
