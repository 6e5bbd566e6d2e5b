#pragma once

#include <QString>

// The text of a stream's pipeline, built from the stream's settings without touching GStreamer.
// Every setting is checked before it goes into a description, and text values are quoted, so that
// no setting can add or change elements.
namespace PipelineDescription {

// The source part for a stream's settings: zmqsrc for "ref://" urls (host and zmqPort are the
// gateway's host and the stream's ZeroMQ port, used only there), rtspsrc for "rtsp://", urisourcebin
// for "http://", filesrc for a path. Any other scheme ("https://", "rtsps://", "file://", a scheme in
// capitals) is refused as unsupported. Returns an empty string, with the reason in *error (its url
// without password), when a setting is refused.
QString source(const QString &url, const QString &protocol, const QString &useTcp, const QString &host,
               int zmqPort, QString *error = nullptr);

// The whole description: the source followed by decoding, conversion to RGBA, the "tf" type finder
// and the "sink" appsink; a gateway's ZeroMQ stream is handed out as it arrives (sync=false), not
// paced by its own clock.
QString pipeline(const QString &source);

// The checks and quoting that source() applies.
// Control characters, '"' and '\\': they could end or escape a quoted value, and no url or path of
// a stream contains them.
bool hasUnsafeCharacter(const QString &text);
// A double-quoted value of a description holding exactly text.
QString quoted(const QString &text);
// A host name, an IPv4 address or a bracketed IPv6 address.
bool isValidHost(const QString &host);
// rtspsrc's lower-transport flags, for example "tcp" or "udp+udp-mcast".
bool isValidProtocol(const QString &protocol);
// The scheme of a url that names one the description does not play; empty for "ref", "rtsp",
// "http" and for paths.
QString unsupportedScheme(const QString &url);
// A url without unsafe characters that parses strictly and names a host.
bool isValidNetworkUrl(const QString &url);

}  // namespace PipelineDescription
