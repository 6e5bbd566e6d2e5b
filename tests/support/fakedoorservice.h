// A fake door service for tests: "GET {base}/doors/" on 127.0.0.1 answers the door list, or on cue
// an HTTP error, a body that is no JSON, nothing at all, a list without end or one that drips.
// Built on the fake gateway's HTTP server, so its request log (method, headers) is at hand through
// http().
#pragma once

#include "fakegateway.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVector>

namespace fakes {

struct FakeDoor {
    int id = 0;
    QString name;
    QString gatewaySerial;
};

class FakeDoorService {
public:
    bool start() { return m_http.start(); }
    // The base URL ("http://127.0.0.1:<port>").
    QUrl baseUrl() const { return m_http.url(); }
    FakeGateway &http() { return m_http; }

    // Answers the list as a JSON array of {"id", "name", "gateway_serial"}.
    void setDoors(const QVector<FakeDoor> &doors);
    // Answers this body as it stands (for malformed lists).
    void setBody(const QByteArray &body) { m_http.setResponse(kPath, HttpResponse::json(body)); }
    void failWith(int status) { m_http.setResponse(kPath, HttpResponse::error(status, "door service error")); }
    void answerBadJson() { m_http.setResponse(kPath, HttpResponse::json("[{\"id\": 1, \"name\": ")); }
    void stayQuiet() { m_http.setResponse(kPath, HttpResponse::noAnswer()); }
    // A list that never ends: "[" then door objects as fast as the client reads them.
    void answerEndless();
    // A list that never ends and never stalls: "[" then one byte every intervalMs.
    void answerDrip(int intervalMs);

    static constexpr const char *kPath = "/doors/";

private:
    FakeGateway m_http;
};

}  // namespace fakes
