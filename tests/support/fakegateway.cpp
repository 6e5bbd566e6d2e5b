/*
 * Runs a scripted HTTP/1.1 server for tests on a thread of its own, plus helpers that build canned
 * answers and fixtures. FakeGateway owns that thread and a FakeGatewayServer moved onto it. The
 * server gathers each request in a per-socket buffer, parses and records it, asks
 * FakeGateway::responseFor for the scripted answer, then sends it whole, paced, delayed, endlessly
 * or not at all. Scripts, recorded requests and counters are read from the test's thread and
 * written from the server's thread, so they sit behind m_mutex. start() must run before anything
 * is answered, and stop() destroys the server on its own thread before joining it.
 */
#include "fakegateway.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace fakes {

namespace {

// Limits that keep a broken client from growing the buffers without end.
constexpr int kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

// Gives only the reason text of the status line; a code not listed still yields a well-formed
// line, e.g. 418 becomes "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

// Scans in the order sent, so with a repeated header the first one wins. A missing header returns
// an empty array, the same as a header sent with an empty value.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// Keeps the default kind Answer and the default content type "application/json"; only status and
// body are set.
HttpResponse HttpResponse::json(const QByteArray &body, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

HttpResponse HttpResponse::text(const QByteArray &body, const QByteArray &contentType, int status)
{
    HttpResponse r;
    r.status = status;
    r.contentType = contentType;
    r.body = body;
    return r;
}

HttpResponse HttpResponse::error(int status, const QByteArray &body)
{
    return text(body, "text/plain", status);
}

HttpResponse HttpResponse::noAnswer()
{
    HttpResponse r;
    r.kind = Kind::NoAnswer;
    return r;
}

HttpResponse HttpResponse::hangUp()
{
    HttpResponse r;
    r.kind = Kind::HangUp;
    return r;
}

HttpResponse HttpResponse::endless(const QByteArray &chunk, int intervalMs, const QByteArray &contentType)
{
    HttpResponse r;
    r.kind = Kind::Endless;
    r.contentType = contentType;
    r.body = chunk;
    r.repeatMs = intervalMs;
    return r;
}

HttpResponse HttpResponse::endlessHeader(const QByteArray &chunk, int intervalMs)
{
    HttpResponse r;
    r.kind = Kind::EndlessHeader;
    r.body = chunk;
    r.repeatMs = intervalMs;
    return r;
}

// The 'a' bytes are 64 KiB per copy and go out as fast as the client drains them, because
// endless() is called with interval 0.
HttpResponse HttpResponse::endlessPart(EndlessPart part)
{
    const QByteArray a(64 * 1024, 'a');
    // Builds an endless answer whose headers announce chunked coding, so the client reads whatever
    // follows the header as chunk framing. The lead decides where the repeated 'a' bytes land:
    // empty puts them in a chunk-size line, and "5;x=" puts them in a chunk extension.
    auto chunked = [&a](const QByteArray &lead) {
        HttpResponse r = endless(a);
        r.extraHeaders.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
        r.lead = lead;
        return r;
    };
    switch (part) {
    case EndlessPart::StatusLine: {
        // Reuses endlessHeader's body; the kind switch makes sendEndless stop after "HTTP/1.1 200
        // " so the 'a' bytes continue the status line.
        HttpResponse r = endlessHeader();
        r.kind = Kind::EndlessStatusLine;
        return r;
    }
    case EndlessPart::Header: return endlessHeader();
    case EndlessPart::HeaderLines: return endlessHeader(QByteArray("a\r\nX-Pad: ").repeated(4096));
    case EndlessPart::HeaderDrip: return endlessHeader("a", 100);
    case EndlessPart::ChunkSize: return chunked(QByteArray());
    case EndlessPart::ChunkExtension: return chunked("5;x=");
    case EndlessPart::Trailer: return chunked("0\r\nX-Trailer: ");
    case EndlessPart::TrailerLines: {
        // The lead is a complete 5-byte chunk "[1,2]" plus the last chunk. Each body copy is 8192
        // trailer lines of 8 bytes, i.e. 64 KiB of well-formed lines.
        HttpResponse r = chunked("5\r\n[1,2]\r\n0\r\n");
        r.body = QByteArray("X-t: b\r\n").repeated(8192);
        return r;
    }
    case EndlessPart::PacedBody: return endless(QByteArray(1024, '['), 50);
    }
    // Reached only for a value outside the listed cases; a default answer is 200 with an empty
    // JSON body.
    return HttpResponse();
}

const char *endlessPartName(EndlessPart part)
{
    switch (part) {
    case EndlessPart::StatusLine: return "StatusLine";
    case EndlessPart::Header: return "HeaderLine";
    case EndlessPart::HeaderLines: return "CompleteHeaderLines";
    case EndlessPart::HeaderDrip: return "HeaderDrip";
    case EndlessPart::ChunkSize: return "ChunkSizeLine";
    case EndlessPart::ChunkExtension: return "ChunkExtension";
    case EndlessPart::Trailer: return "TrailerLine";
    case EndlessPart::TrailerLines: return "CompleteTrailerLines";
    case EndlessPart::PacedBody: return "PacedBody";
    }
    return "Unknown";
}

HttpResponse HttpResponse::slowVideo(const QByteArray &clip)
{
    // Builds a 188-byte packet of 0xff bytes with its first four bytes set as below. The clip goes
    // once as the lead, then this packet once every 1000 ms.
    QByteArray null(188, char(0xff));
    null[0] = 0x47;
    null[1] = 0x1f;
    null[2] = char(0xff);
    null[3] = 0x10;
    HttpResponse r = endless(null, 1000, "video/mp2t");
    r.lead = clip;
    return r;
}

// ---------------------------------------------------------------------------------------------
// The server side, living on the gateway's own thread.

class FakeGatewayServer : public QTcpServer {
public:
    // The owner is not made the QObject parent, so the server has no parent and can be moved to
    // the gateway's thread. stop() deletes the server before the owner goes away.
    explicit FakeGatewayServer(FakeGateway *owner) : m_owner(owner) {}

    // Stops listening, then destroys every socket still parented to the server. Each delete fires
    // the socket's destroyed handler, so buffers and open/endless counts are updated before the
    // server itself is deleted.
    void closeAll()
    {
        close();
        const auto sockets = findChildren<QTcpSocket *>();
        for (QTcpSocket *s : sockets) {
            s->abort();
            delete s;
        }
    }

protected:
    // Runs on the server's thread, so every socket, timer and handler made below lives there too.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_owner->countConnection();
        // Each arrival of bytes tries to parse and answer; process() decides whether the socket
        // may be served now.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { process(socket); });
        // A client close frees the socket later, which in turn runs the destroyed handler below.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The endless flag is read so that closing an endless connection also lowers the endless
        // count, not just the open count.
        connect(socket, &QObject::destroyed, this, [this, socket] {
            m_buffers.remove(socket);
            m_owner->countClosedConnection(socket->property(kEndless).toBool());
        });
    }

private:
    // Per-connection state is kept in dynamic properties of the socket so that it goes with it.
    static constexpr const char *kBusy = "fakegateway_busy";  // an answer is pending or withheld
    static constexpr const char *kEndless = "fakegateway_endless";  // an endless answer is being sent

    void process(QTcpSocket *socket)
    {
        // Bytes that arrive while busy stay unread in the socket; finish() schedules process()
        // again, which picks them up.
        if (socket->property(kBusy).toBool())
            return;  // requests wait in the socket's buffer until the pending answer is out
        QByteArray &buf = m_buffers[socket];
        buf += socket->readAll();
        HttpRequest req;
        bool keepAlive = true;
        // The buffer grows with every read until one full request is in it; a pipelined second
        // request stays in the buffer after remove().
        const int consumed = parse(buf, &req, &keepAlive);
        // Broken input, such as a header block over 64 KiB without "\r\n\r\n" or a bad
        // Content-Length, gets a 400 and the connection is closed, since keepAlive is false.
        if (consumed < 0) {
            send(socket, HttpResponse::error(400, "bad request"), false);
            return;
        }
        if (consumed == 0)
            return;  // incomplete
        buf.remove(0, consumed);

        // The request is recorded and signalled before the answer is chosen, so even withheld or
        // hung-up requests show up in requests().
        m_owner->record(req);
        emit m_owner->requestReceived(req);
        const HttpResponse resp = m_owner->responseFor(req);

        // A withheld answer leaves kBusy set for good, so the connection is never read again and
        // countSettled() is never called for it.
        if (resp.kind == HttpResponse::Kind::NoAnswer) {
            socket->setProperty(kBusy, true);  // nothing more is read or answered here
            return;
        }
        if (resp.delayMs > 0) {
            socket->setProperty(kBusy, true);
            QPointer<QTcpSocket> guard(socket);
            // The response is copied into the lambda, so a later rescript of the path does not
            // change an answer already on its way.
            QTimer::singleShot(resp.delayMs, this, [this, guard, resp, keepAlive] {
                // QPointer turns null once the socket is destroyed, e.g. after the client
                // disconnected during the delay. The request still counts as settled.
                if (!guard) {
                    m_owner->countSettled();  // the client went away first
                    return;
                }
                guard->setProperty(kBusy, false);
                finish(guard, resp, keepAlive);
            });
            return;
        }
        finish(socket, resp, keepAlive);
    }

    void finish(QTcpSocket *socket, const HttpResponse &resp, bool keepAlive)
    {
        m_owner->countSettled();
        // Hang-up applies after any delay too, because a delayed HangUp arrives here through the
        // timer.
        if (resp.kind == HttpResponse::Kind::HangUp) {
            m_buffers.remove(socket);
            socket->abort();
            socket->deleteLater();
            return;
        }
        // An endless answer keeps kBusy set, so no later request on this connection is ever
        // answered.
        if (resp.kind == HttpResponse::Kind::Endless || resp.kind == HttpResponse::Kind::EndlessHeader ||
            resp.kind == HttpResponse::Kind::EndlessStatusLine) {
            sendEndless(socket, resp);
            return;
        }
        send(socket, resp, keepAlive);
        // Answers the next pipelined request. It may already be in the buffer, or still in the
        // socket if bytes arrived while the connection was busy. The socket is the timer's
        // context, so the call is dropped if the socket is gone.
        if (keepAlive && !m_buffers.value(socket).isEmpty())
            QTimer::singleShot(0, socket, [this, socket] { process(socket); });
        else if (keepAlive && socket->bytesAvailable() > 0)
            QTimer::singleShot(0, socket, [this, socket] { process(socket); });
    }

    void send(QTcpSocket *socket, const HttpResponse &resp, bool keepAlive)
    {
        // The answer is assembled as a list of pieces: status line, headers, blank line, then
        // body. The pacing path below relies on this split.
        QList<QByteArray> lines{"HTTP/1.1 " + QByteArray::number(resp.status) + ' ' + reasonPhrase(resp.status)
                                + "\r\n"};
        if (!resp.contentType.isEmpty())
            lines += "Content-Type: " + resp.contentType + "\r\n";
        if (resp.chunked)
            lines += "Transfer-Encoding: chunked\r\n";
        else
            lines += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
        for (const auto &h : resp.extraHeaders)
            lines += h.first + ": " + h.second + "\r\n";
        // A paced answer holds the connection's turn until it is out; it is the connection's last.
        keepAlive = keepAlive && resp.linePaceMs == 0;
        lines += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        lines += "\r\n";
        // The whole body goes as a single chunk followed by the last chunk, e.g. "[1,2]" becomes
        // "5\r\n[1,2]\r\n0\r\n\r\n".
        if (resp.chunked) {
            lines += QByteArray::number(resp.body.size(), 16) + "\r\n" + resp.body + "\r\n0\r\n\r\n";
        } else {
            lines += resp.body;
        }
        // Unpaced: one write. A close request, or an HTTP/1.0 request without keep-alive, ends
        // with a graceful disconnect once the bytes are flushed.
        if (resp.linePaceMs == 0) {
            socket->write(lines.join());
            if (!keepAlive) {
                m_buffers.remove(socket);
                socket->disconnectFromHost();
            }
            return;
        }
        // Paced: the status line goes now and one piece per tick. With a content type and no extra
        // headers that is 6 pieces, so at 100 ms the body leaves at 500 ms and the connection then
        // closes.
        socket->setProperty(kBusy, true);
        socket->write(lines.takeFirst());
        auto *timer = new QTimer(socket);
        timer->setInterval(resp.linePaceMs);
        // The lambda owns its own copy of the remaining pieces. The timer is a child of the
        // socket, so it stops with it.
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, lines]() mutable {
            socket->write(lines.takeFirst());
            if (!lines.isEmpty())
                return;
            timer->stop();
            m_buffers.remove(socket);
            socket->disconnectFromHost();
        });
        timer->start();
    }

    // Headers without a length, then the body repeated until the client closes the connection (or,
    // for a header without end, the body as that header's value). At most a few copies wait in the
    // socket, so the fake's memory stays bounded too.
    void sendEndless(QTcpSocket *socket, const HttpResponse &resp)
    {
        // kBusy stops further requests from being read. kEndless marks the socket so its close
        // lowers the endless count.
        socket->setProperty(kBusy, true);
        socket->setProperty(kEndless, true);
        m_owner->countEndlessConnection();
        // EndlessStatusLine omits the reason and line end, so the lead and body continue the
        // status line.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ';
        if (resp.kind != HttpResponse::Kind::EndlessStatusLine)
            head += reasonPhrase(resp.status) + "\r\n";
        if (resp.kind == HttpResponse::Kind::EndlessStatusLine) {
            // the body goes on as the status line's reason
        } else if (resp.kind == HttpResponse::Kind::EndlessHeader) {
            head += "X-Pad: ";  // the body goes on as this header's value
        } else {
            if (!resp.contentType.isEmpty())
                head += "Content-Type: " + resp.contentType + "\r\n";
            for (const auto &h : resp.extraHeaders)
                head += h.first + ": " + h.second + "\r\n";
            head += "Connection: close\r\n\r\n";
        }
        // The lead goes once; every later write is a copy of the body.
        socket->write(head + resp.lead);
        // An empty body would write nothing, so a single space stands in as the repeated unit.
        const QByteArray chunk = resp.body.isEmpty() ? QByteArray(" ") : resp.body;
        auto *timer = new QTimer(socket);
        // Interval 0 becomes a 1 ms poll. Together with the queue check this means "as fast as the
        // client reads".
        timer->setInterval(qMax(resp.repeatMs, 1));
        connect(timer, &QTimer::timeout, socket, [socket, chunk] {
            // A new copy is queued only while under 256 KiB are unsent, so a client that stops
            // reading holds the fake's memory to about that much plus one copy.
            constexpr qint64 kQueued = 256 * 1024;
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kQueued)
                socket->write(chunk);
        });
        timer->start();
    }

    // Returns the bytes of one complete request taken from buf, 0 when incomplete, -1 when broken.
    static int parse(const QByteArray &buf, HttpRequest *req, bool *keepAlive)
    {
        // Only a full header block can be parsed; without one, input past kMaxHeaderBytes is
        // rejected instead of buffered further.
        const int headerEnd = buf.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return buf.size() > kMaxHeaderBytes ? -1 : 0;
        // Lines are split on '\n' and trimmed, which drops the '\r' of each line.
        const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // Expects exactly method, target and version, e.g. "GET /a?b=c HTTP/1.1"; any other shape
        // is a broken request.
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
            return -1;
        req->method = requestLine[0];
        req->target = requestLine[1];
        const QUrl url = QUrl::fromEncoded(req->target);
        req->path = url.path(QUrl::FullyDecoded);
        req->query = QUrlQuery(url);
        qint64 length = 0;
        // Every header line needs a name before a colon. An empty or colon-less line makes the
        // whole request broken.
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                return -1;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            req->headers.append({name, value});
            // The body length comes only from Content-Length; without it the body is empty. With
            // repeated Content-Length headers the last valid one wins.
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0 || length > kMaxBodyBytes)
                    return -1;
            }
        }
        // HTTP/1.1 keeps the connection unless "close" is asked. HTTP/1.0 keeps it only for
        // "keep-alive".
        const QByteArray connection = req->header("Connection").toLower();
        *keepAlive = requestLine[2] == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
        // For "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n" the blank line starts at 28, so total is 28
        // + 4 + 0 = 32, the whole buffer.
        const qint64 total = headerEnd + 4 + length;
        if (buf.size() < total)
            return 0;
        req->body = buf.mid(headerEnd + 4, int(length));
        return int(total);
    }

    FakeGateway *m_owner;
    // Bytes read but not yet consumed, per connection; entries are removed on close, hang-up or
    // destroy.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// ---------------------------------------------------------------------------------------------

FakeGateway::FakeGateway(QObject *parent) : QObject(parent)
{
    // Registration lets requestReceived carry a request across threads through queued connections.
    qRegisterMetaType<fakes::HttpRequest>();
}

FakeGateway::~FakeGateway()
{
    stop();
}

bool FakeGateway::start(quint16 httpPort, int dataPort)
{
    // A second start() changes nothing and reports whether the first one got a port.
    if (m_thread)
        return m_port != 0;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("FakeGateway"));
    m_thread->start();
    // The server is created here and then moved, so it, and every socket it later makes, belong to
    // the new thread.
    m_server = new FakeGatewayServer(this);
    m_server->moveToThread(m_thread);
    bool ok = false;
    // The blocking call runs listen() on the server's thread and waits, so m_port is set and ok is
    // safe to read by reference on return.
    QMetaObject::invokeMethod(m_server, [this, &ok, httpPort] {
        ok = m_server->listen(QHostAddress::LocalHost, httpPort);
        m_port = ok ? m_server->serverPort() : 0;
    }, Qt::BlockingQueuedConnection);
    // Both the HTTP port and the point-of-sale feed must come up for start() to succeed.
    return ok && m_posFeed.start(dataPort);
}

void FakeGateway::stop()
{
    // The feed is stopped even when the HTTP side never started.
    m_posFeed.stop();
    if (!m_thread)
        return;
    FakeGatewayServer *server = m_server;
    // Sockets and the server are destroyed on their own thread, and the caller waits until that is
    // done.
    QMetaObject::invokeMethod(server, [server] {
        server->closeAll();
        delete server;
    }, Qt::BlockingQueuedConnection);
    m_server = nullptr;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // Resetting the port lets a later start() bind again; port() reads 0 in between.
    m_port = 0;
}

quint16 FakeGateway::port() const
{
    return m_port;
}

QUrl FakeGateway::url(const QString &path) const
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(host());
    u.setPort(m_port);
    u.setPath(path);
    return u;
}

// Removing the handler keeps at most one script per path.
void FakeGateway::setResponse(const QString &path, const HttpResponse &response)
{
    QMutexLocker lock(&m_mutex);
    m_handlers.remove(path);
    m_responses.insert(path, response);
}

void FakeGateway::setHandler(const QString &path, HttpHandler handler)
{
    QMutexLocker lock(&m_mutex);
    m_responses.remove(path);
    m_handlers.insert(path, std::move(handler));
}

void FakeGateway::clearScript(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_responses.remove(path);
    m_handlers.remove(path);
}

// Example: one stream {"A", 5555} with serial "GW" gives
// [{"serial":"GW","streams":[{"serial":"A","zmq_port":5555}]}].
QByteArray FakeGateway::streamsJson(const QVector<GatewayStream> &streams, const QString &gatewaySerial)
{
    QJsonArray list;
    for (const GatewayStream &s : streams)
        list.append(QJsonObject{{QStringLiteral("serial"), s.serial}, {QStringLiteral("zmq_port"), s.zmqPort}});
    const QJsonObject gateway{{QStringLiteral("serial"), gatewaySerial}, {QStringLiteral("streams"), list}};
    return QJsonDocument(QJsonArray{gateway}).toJson(QJsonDocument::Compact);
}

void FakeGateway::setStreams(const QVector<GatewayStream> &streams, const QString &gatewaySerial)
{
    setResponse(QStringLiteral("/streams"), HttpResponse::json(streamsJson(streams, gatewaySerial)));
}

// Ids count up from 1 in list order, and every chunk reports a filesize of 1048576.
QByteArray FakeGateway::dayJson(const QDate &day, const QVector<RecordedChunk> &chunks)
{
    QJsonArray list;
    int id = 1;
    for (const RecordedChunk &c : chunks) {
        // Minute 605 becomes 10:05 local time on that day; timestamp_min is that moment's seconds
        // since the epoch divided by 60.
        const QDateTime start(day, QTime(c.minute / 60, c.minute % 60), Qt::LocalTime);
        list.append(QJsonObject{{QStringLiteral("id"), id++},
                                {QStringLiteral("created_at"), start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                                {QStringLiteral("timestamp_min"), qint64(start.toSecsSinceEpoch() / 60)},
                                {QStringLiteral("filesize"), 1048576},
                                {QStringLiteral("completed"), c.completed},
                                {QStringLiteral("has_pos"), c.hasPos}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// A fixed subtitle script for 320x240 with two one-second cues.
QByteArray FakeGateway::subtitleAss()
{
    return "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
           "[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
           "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
           "MarginL, MarginR, MarginV, Encoding\n"
           "Style: Default,DejaVu Sans,16,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,7,"
           "10,10,10,1\n\n"
           "[Events]\n"
           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
           "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Coffee 1 x 2.50\n"
           "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Total 2.50\n";
}

namespace {
// A 320x240 MPEG-TS clip of the test picture, made by the "ffmpeg" on PATH; empty, with the
// reason in *failure, when ffmpeg fails.
QByteArray makeClip(int seconds, QString *failure)
{
    // The inner scope destroys the process, then the temporary directory with its file, before the
    // clip is returned.
    QByteArray clip;
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.ts"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                "testsrc=size=320x240:rate=25", "-t", QString::number(seconds), "-c:v",
                                                "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-f", "mpegts", path});
        // Allows 10 s to start and 60 s to finish; stderr is shown only at "-v error" level.
        if (!ffmpeg.waitForStarted(10000))
            *failure = QStringLiteral("ffmpeg did not start: %1").arg(ffmpeg.errorString());
        else if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit
                 || ffmpeg.exitCode() != 0)
            *failure = QStringLiteral("ffmpeg failed: %1").arg(QString::fromLocal8Bit(ffmpeg.readAllStandardError()));
        else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                clip = file.readAll();
            if (clip.isEmpty()) *failure = QStringLiteral("ffmpeg wrote no clip");
        }
        // Kills ffmpeg when it is still running, e.g. after the 60 s wait ran out.
        if (ffmpeg.state() != QProcess::NotRunning) {
            ffmpeg.kill();
            ffmpeg.waitForFinished(5000);
        }
    }
    return clip;
}

// Each length of clip is made once per process.
QByteArray cachedClip(int seconds, QString *error)
{
    // The lock is held while ffmpeg runs, so concurrent callers wait for one build.
    static QMutex mutex;
    static QHash<int, QPair<QByteArray, QString>> made;  // clip and failure by length
    QMutexLocker lock(&mutex);
    if (!made.contains(seconds)) {
        QString failure;
        const QByteArray clip = makeClip(seconds, &failure);
        // Failures are cached as well, so a missing ffmpeg is reported on every call without being
        // retried.
        made.insert(seconds, qMakePair(clip, failure));
    }
    if (error != nullptr)
        *error = made.value(seconds).second;
    return made.value(seconds).first;
}
}  // namespace

QByteArray FakeGateway::testClip(QString *error)
{
    return cachedClip(2, error);
}

QByteArray FakeGateway::longTestClip(QString *error)
{
    return cachedClip(10, error);
}

// Each path is scripted through setResponse/setHandler, so any earlier script of these four paths
// is replaced.
void FakeGateway::setRecordings(const QByteArray &indexJson, const QVector<RecordedChunk> &chunks,
                                const QByteArray &clip)
{
    setResponse(QStringLiteral("/recordings"), HttpResponse::json(indexJson));
    // The chunk list is captured by value, so the test may change or drop its own copy afterwards.
    setHandler(QStringLiteral("/day"), [chunks](const HttpRequest &request) {
        const QDate day(request.queryItem(QStringLiteral("year")).toInt(),
                        request.queryItem(QStringLiteral("month")).toInt(),
                        request.queryItem(QStringLiteral("day")).toInt());
        // A missing or non-numeric query item turns into 0, which makes an invalid date and a 400.
        if (!day.isValid())
            return HttpResponse::error(400, "bad day");
        return HttpResponse::json(dayJson(day, chunks));
    });
    setResponse(QStringLiteral("/chunks"), HttpResponse::text(clip, "video/mp2t"));
    setResponse(QStringLiteral("/sub"), HttpResponse::text(subtitleAss(), "text/x-ssa"));
}

// A fixed response beats a handler, but the setters never leave both on one path.
HttpResponse FakeGateway::responseFor(const HttpRequest &request)
{
    HttpHandler handler;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_responses.constFind(request.path);
        if (it != m_responses.constEnd())
            return it.value();
        handler = m_handlers.value(request.path);
    }
    // The handler is copied under the lock and called after releasing it. The mutex is not
    // recursive, so a handler that scripts the gateway would otherwise lock itself out.
    if (handler)
        return handler(request);  // outside the lock: a handler may script the gateway
    return HttpResponse::error(404, "no such path");
}

void FakeGateway::record(const HttpRequest &request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

void FakeGateway::countSettled()
{
    QMutexLocker lock(&m_mutex);
    ++m_settled;
}

int FakeGateway::settledCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_settled;
}

// The total count only grows; the open count drops again in countClosedConnection().
void FakeGateway::countConnection()
{
    QMutexLocker lock(&m_mutex);
    ++m_connections;
    ++m_openConnections;
}

QList<HttpRequest> FakeGateway::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<HttpRequest> FakeGateway::requestsFor(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    QList<HttpRequest> out;
    for (const HttpRequest &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

int FakeGateway::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests.size();
}

// Filters the whole request list on each call, so the cost grows with the requests recorded.
int FakeGateway::requestCount(const QString &path) const
{
    return requestsFor(path).size();
}

void FakeGateway::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

int FakeGateway::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

// The endless count drops only for sockets that set kEndless, matching countEndlessConnection().
void FakeGateway::countClosedConnection(bool endless)
{
    QMutexLocker lock(&m_mutex);
    --m_openConnections;
    if (endless)
        --m_endlessConnections;
}

void FakeGateway::countEndlessConnection()
{
    QMutexLocker lock(&m_mutex);
    ++m_endlessConnections;
}

int FakeGateway::endlessConnectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_endlessConnections;
}

int FakeGateway::openConnectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_openConnections;
}

bool FakeGateway::waitForRequests(int count, int timeoutMs)
{
    return waitUntil([this, count] { return requestCount() >= count; }, timeoutMs);
}

bool FakeGateway::waitForRequests(const QString &path, int count, int timeoutMs)
{
    // The path is captured by reference; it is the caller's argument and is only read while
    // waitUntil runs.
    return waitUntil([this, &path, count] { return requestCount(path) >= count; }, timeoutMs);
}

}  // namespace fakes
