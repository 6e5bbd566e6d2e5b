#pragma once

// The test site file (tests/support/live-site.txt, passed by the test's CMake as LIVE_SITE)
// rewritten for one test: its gateway ports and any other settings replaced, written into a folder.

#include <QFile>
#include <QPair>
#include <QString>
#include <QVector>

namespace sitefile {

// Writes the site with each (from, to) replacement made into `dir`/site.txt; the file's path, or an
// empty string when it cannot be read or written.
inline QString writeSite(const QString &dir, const QVector<QPair<QString, QString>> &replacements)
{
    QFile in(QStringLiteral(LIVE_SITE));
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    QString site = QString::fromUtf8(in.readAll());
    for (const auto &r : replacements)
        site.replace(r.first, r.second);
    const QString sitePath = dir + QStringLiteral("/site.txt");
    QFile out(sitePath);
    const QByteArray bytes = site.toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return QString();
    return sitePath;
}

// The replacements that point the site's gateway at these ports.
inline QVector<QPair<QString, QString>> gatewayPorts(int port, int dataPort)
{
    return {{QStringLiteral("port      18080"), QStringLiteral("port      %1").arg(port)},
            {QStringLiteral("dataPort  18081"), QStringLiteral("dataPort  %1").arg(dataPort)}};
}

} // namespace sitefile
