// A fake gateway for tests: a real HTTP/1.1 server on 127.0.0.1 with an ephemeral port.
//
// The server runs on a thread of its own, so code under test may block its own thread (or wait
// for an external program that downloads from the gateway) without starving the server. Every
// public method may be called from any thread.
//
// Answers are scripted per path (the part of the request target before '?'): a fixed response, a
// handler that builds one from the request, or the stream list ("/streams") built from
// setStreams(). A path without a script answers 404. Every request is recorded, whatever the
// answer. A response can also be withheld forever (the connection stays open), or the connection
// can be closed without an answer.
//
// It also publishes point-of-sale lines on its ZeroMQ data port (posFeed(), port dataPort()),
// bound on 127.0.0.1 by start() beside the HTTP server.
#pragma once

#include "waituntil.h"

#include "posfeed.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVector>

#include <functional>
#include <memory>

class QThread;

namespace fakes {

struct HttpRequest {
    QByteArray method;                  // "GET", "POST" ...
    QByteArray target;                  // the request target exactly as sent ("/a?b=c")
    QString path;                       // decoded path of the target ("/a")
    QUrlQuery query;                    // query of the target
    QList<QPair<QByteArray, QByteArray>> headers;  // in the order sent, names as sent
    QByteArray body;

    QByteArray header(const QByteArray &name) const;  // first header of that name, any case
    QString queryItem(const QString &key) const { return query.queryItemValue(key, QUrl::FullyDecoded); }
};

// The part of an answer that a hostile peer sends without end.
enum class EndlessPart {
    StatusLine,      // "HTTP/1.1 200 " and 'a' bytes
    Header,          // one header line (endlessHeader())
    HeaderLines,     // complete header lines, one after the other
    HeaderDrip,      // one header line, a byte every 100 ms
    ChunkSize,       // a complete chunked header ("Transfer-Encoding: chunked"), then a chunk-size line
    ChunkExtension,  // a chunked header, then a chunk size and its extension
    Trailer,         // a chunked header and a last chunk ("0"), then a trailer line
    TrailerLines,    // a whole chunked body and its last chunk, then complete trailer lines, one after the other
    PacedBody,       // a body of 1 KiB every 50 ms: no time-out ever fires
};
// Its name, as a test's name shows it.
const char *endlessPartName(EndlessPart part);

struct HttpResponse {
    enum class Kind {
        Answer,      // status line, headers and body
        NoAnswer,    // read the request and never answer; the connection stays open
        HangUp,      // close the connection without answering
        Endless,     // status line and headers (with the extra ones), then `lead` once and `body` again and again until the client leaves
        EndlessHeader,  // status line and one header whose value is `body` again and again, never ended
        EndlessStatusLine,  // "HTTP/1.1 200 " and `body` again and again, never ended
    };

    Kind kind = Kind::Answer;
    int status = 200;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> extraHeaders;
    QByteArray body;
    int delayMs = 0;  // answer (or hang up) this long after the request has been read
    int repeatMs = 0;  // Endless: pause between two copies of the body (0: as fast as the client reads)
    QByteArray lead;   // Endless: sent once right after the headers, before the first copy of the body
    bool chunked = false;  // Answer: the body goes as one chunk and the last one, with no length given
    int linePaceMs = 0;    // Answer: the status line at once, then each header line, the end of the header and the body this long after the one before

    static HttpResponse json(const QByteArray &body, int status = 200);
    static HttpResponse text(const QByteArray &body, const QByteArray &contentType = "text/plain",
                             int status = 200);
    static HttpResponse error(int status, const QByteArray &body = QByteArray());
    static HttpResponse noAnswer();
    static HttpResponse hangUp();
    // A body without end: chunk sent every intervalMs (0: whenever the client has read the last
    // one), without Content-Length. A 1-byte chunk every 1000 ms is a drip that never stalls.
    static HttpResponse endless(const QByteArray &chunk, int intervalMs = 0,
                                const QByteArray &contentType = "application/json");
    // A header without end: "HTTP/1.1 200 OK", then "X-Pad: " and 'a' bytes for as long as the
    // client reads them, as fast as it does (or `chunk` every intervalMs: a drip).
    static HttpResponse endlessHeader(const QByteArray &chunk = QByteArray(64 * 1024, 'a'), int intervalMs = 0);
    // One part of an answer without end, sent as fast as the client reads it (see EndlessPart).
    static HttpResponse endlessPart(EndlessPart part);
    // Recorded video over a poor link (the gateway's slow mode): clip at once, then an MPEG-TS null
    // packet a second, which readers skip, without end: a reader stays at work, neither fed nor
    // timed out.
    static HttpResponse slowVideo(const QByteArray &clip);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest &)>;

// One recorded chunk of the fake recordings service: its start minute of the day (0..1439).
struct RecordedChunk {
    int minute = 0;
    bool completed = true;
    bool hasPos = false;
};

// One stream of the gateway's stream list.
struct GatewayStream {
    QString serial;
    int zmqPort = 0;
};

class FakeGatewayServer;

class FakeGateway : public QObject {
    Q_OBJECT
public:
    explicit FakeGateway(QObject *parent = nullptr);
    ~FakeGateway() override;

    FakeGateway(const FakeGateway &) = delete;
    FakeGateway &operator=(const FakeGateway &) = delete;

    // Starts listening on 127.0.0.1, on the given ports or (0) ones chosen by the system. Returns
    // false on failure.
    bool start(quint16 httpPort = 0, int dataPort = 0);
    // Stops listening and drops every open connection (also those kept waiting). Called by the
    // destructor.
    void stop();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const;
    // The point-of-sale feed's port (the gateway's "dataPort" setting), 0 before start().
    int dataPort() const { return m_posFeed.port(); }
    PosFeed &posFeed() { return m_posFeed; }
    // "http://127.0.0.1:<port>" followed by path.
    QUrl url(const QString &path = QString()) const;

    // Scripting, by path. A later call for the same path replaces the earlier script.
    void setResponse(const QString &path, const HttpResponse &response);
    // The handler runs on the server's thread; it must not touch objects of the caller's thread.
    void setHandler(const QString &path, HttpHandler handler);
    void clearScript(const QString &path);

    // The stream list: "/streams" answers a JSON array with one gateway entry
    // {"serial": gatewaySerial, "streams": [{"serial": ..., "zmq_port": ...}, ...]}.
    // Replaces any other script of "/streams".
    void setStreams(const QVector<GatewayStream> &streams,
                    const QString &gatewaySerial = QStringLiteral("GW"));
    static QByteArray streamsJson(const QVector<GatewayStream> &streams,
                                  const QString &gatewaySerial = QStringLiteral("GW"));

    // The recordings service. "/recordings" answers indexJson; "/day" answers one chunk per
    // entry of chunks on the asked day (start times in local time, without a zone); "/chunks"
    // answers clip as "video/mp2t" and "/sub" subtitleAss(). Each path can be scripted over
    // afterwards (errors, bad JSON, silence).
    void setRecordings(const QByteArray &indexJson, const QVector<RecordedChunk> &chunks, const QByteArray &clip);
    static QByteArray dayJson(const QDate &day, const QVector<RecordedChunk> &chunks);
    static QByteArray subtitleAss();
    // A two-second 320x240 MPEG-TS clip with a test picture, made by the "ffmpeg" on PATH once per
    // process. Empty, with the reason in *error, when ffmpeg fails.
    static QByteArray testClip(QString *error = nullptr);
    // The same picture for ten seconds: long enough that an encoder reading it is past its start
    // (and writing) before a stall that follows it.
    static QByteArray longTestClip(QString *error = nullptr);

    // Requests received so far, in order of arrival.
    QList<HttpRequest> requests() const;
    QList<HttpRequest> requestsFor(const QString &path) const;
    int requestCount() const;
    int requestCount(const QString &path) const;
    void clearRequests();
    // Connections accepted so far (open or closed).
    int connectionCount() const;
    // Connections open at the moment: accepted, and neither closed by the client nor dropped.
    int openConnectionCount() const;
    // Of those, the ones still sent an endless answer (body or header).
    int endlessConnectionCount() const;
    // Requests done with: answered (or hung up on, or their endless answer begun), or whose
    // delayed answer found the connection already closed by the client. Withheld ones never are.
    int settledCount() const;

    // Runs the calling thread's event loop until count requests in total (or for the path) have
    // arrived, or until timeoutMs has passed. Returns whether the count was reached.
    bool waitForRequests(int count, int timeoutMs = 5000);
    bool waitForRequests(const QString &path, int count, int timeoutMs = 5000);

signals:
    // Emitted (on the server's thread) for every request, before it is answered.
    void requestReceived(const fakes::HttpRequest &request);

private:
    friend class FakeGatewayServer;
    HttpResponse responseFor(const HttpRequest &request);
    void record(const HttpRequest &request);
    void countConnection();
    void countClosedConnection(bool endless);
    void countEndlessConnection();
    void countSettled();

    mutable QMutex m_mutex;
    QHash<QString, HttpResponse> m_responses;
    QHash<QString, HttpHandler> m_handlers;
    QList<HttpRequest> m_requests;
    int m_connections = 0;
    int m_openConnections = 0;
    int m_endlessConnections = 0;
    int m_settled = 0;

    QThread *m_thread = nullptr;
    FakeGatewayServer *m_server = nullptr;  // lives on m_thread
    quint16 m_port = 0;
    PosFeed m_posFeed;  // the ZeroMQ data port
};

}  // namespace fakes

Q_DECLARE_METATYPE(fakes::HttpRequest)
