#include "video/gst/pipelinedescription.h"

#include "core/urlredaction.h"

#include <QRegularExpression>
#include <QUrl>

namespace PipelineDescription {

namespace {

const char kDecodeToSink[] = " ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! typefind name=tf ! appsink ";
// The sink keeps no last picture of its own: a picture not handed on (while the views are behind)
// goes back to the conversion at once instead of holding a buffer of its pool.
const char kSinkSettings[] = "emit-signals=false drop=true max-buffers=5 enable-last-sample=false name=sink";
// A gateway's live stream is shown as it arrives. Paced by the stream's own clock, every picture
// after a stalled link would keep the stall's delay for good, and the gateway, its queue filled by
// that delay, would drop packets (pictures broken until the next key frame).
const char kAsItArrives[] = "sync=false ";

}  // namespace

bool hasUnsafeCharacter(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return true;
    }
    return false;
}

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool isValidHost(const QString &host)
{
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?$"));
    static const QRegularExpression ipv6(QStringLiteral("^\\[[0-9A-Fa-f:.]+\\]$"));
    return name.match(host).hasMatch() || ipv6.match(host).hasMatch();
}

bool isValidProtocol(const QString &protocol)
{
    static const QRegularExpression flags(QStringLiteral("^[a-z][a-z0-9-]*(?:\\+[a-z][a-z0-9-]*)*$"));
    return flags.match(protocol).hasMatch();
}

QString unsupportedScheme(const QString &url)
{
    // A scheme the description does not play ("https", "rtsps", "file", "HTTP" ...): a url that
    // begins with letters, digits, '+', '-' or '.' after a first letter, then "://". A path never
    // does ("/data/a://b" and "cams/x.ts" are paths).
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch match = scheme.match(url);
    if (!match.hasMatch())
        return QString();
    const QString name = match.captured(1);
    if (name == QLatin1String("ref") || name == QLatin1String("rtsp") || name == QLatin1String("http"))
        return QString();
    return name;
}

bool isValidNetworkUrl(const QString &url)
{
    if (hasUnsafeCharacter(url))
        return false;
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.host().isEmpty();
}

QString source(const QString &url, const QString &protocol, const QString &useTcp, const QString &host,
               int zmqPort, QString *error)
{
    auto refuse = [error](const QString &reason) {
        if (error != nullptr)
            *error = reason;
        return QString();
    };
    if (url.isEmpty())
        return refuse(QStringLiteral("The stream has no url"));

    if (url.startsWith(QLatin1String("ref://"))) {
        if (!isValidHost(host))
            return refuse(QStringLiteral("The gateway's host is not a host name or address: %1").arg(host));
        if (zmqPort <= 0 || zmqPort > 65535)
            return refuse(QStringLiteral("The stream's ZeroMQ port is out of range: %1").arg(zmqPort));
        return QStringLiteral("zmqsrc is-live=true endpoint=tcp://%1:%2").arg(host).arg(zmqPort);
    }
    if (url.startsWith(QLatin1String("rtsp://"))) {
        if (!isValidNetworkUrl(url))
            return refuse(QStringLiteral("The stream's url is not a valid RTSP url: %1").arg(redactedUrl(url)));
        QString transport = protocol;
        if (transport.isEmpty() && !useTcp.isEmpty() && useTcp != QLatin1String("0"))
            transport = QStringLiteral("tcp");
        if (!transport.isEmpty() && !isValidProtocol(transport))
            return refuse(QStringLiteral("The stream's protocol is not an RTSP transport: %1").arg(transport));
        const QString protocolPart =
            transport.isEmpty() ? QString() : QStringLiteral("protocols=%1 ").arg(transport);
        return QStringLiteral("rtspsrc %1location=%2").arg(protocolPart, quoted(url));
    }
    if (url.startsWith(QLatin1String("http://"))) {
        if (!isValidNetworkUrl(url))
            return refuse(QStringLiteral("The stream's url is not a valid HTTP url: %1").arg(redactedUrl(url)));
        return QStringLiteral("urisourcebin uri=%1").arg(quoted(url));
    }
    // Handed to filesrc as a path, such a url would fail and restart for ever.
    const QString scheme = unsupportedScheme(url);
    if (!scheme.isEmpty())
        return refuse(QStringLiteral("The stream's url scheme \"%1\" is unsupported (ref://, rtsp://, http:// "
                                     "or a file path): %2").arg(scheme, redactedUrl(url)));
    if (hasUnsafeCharacter(url))
        return refuse(QStringLiteral("The stream's file path contains characters that are not allowed: %1").arg(url));
    return QStringLiteral("filesrc location=%1").arg(quoted(url));
}

QString pipeline(const QString &source)
{
    const bool gatewayStream = source.startsWith(QLatin1String("zmqsrc "));
    return source + QLatin1String(kDecodeToSink) + QLatin1String(gatewayStream ? kAsItArrives : "")
           + QLatin1String(kSinkSettings);
}

}  // namespace PipelineDescription
