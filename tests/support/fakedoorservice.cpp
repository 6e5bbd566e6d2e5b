/*
 * Sets the canned answer for the one door path: a compact JSON array built from the given doors,
 * or an endless body that opens with "[" and never closes, either in large repeated copies or one
 * space at a time.
 */
#include "fakedoorservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fakes {

void FakeDoorService::setDoors(const QVector<FakeDoor> &doors)
{
    QJsonArray list;
    for (const FakeDoor &door : doors)
        list.append(QJsonObject{{"id", door.id}, {"name", door.name}, {"gateway_serial", door.gatewaySerial}});
    m_http.setResponse(kPath, HttpResponse::json(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

void FakeDoorService::answerEndless()
{
    // Large copies keep the pace up: the fake writes one copy per millisecond at most.
    const QByteArray door = R"({"id": 1, "name": "Front", "gateway_serial": "GW-0010"},)";
    HttpResponse response = HttpResponse::endless(door.repeated(1024));
    response.lead = "[";
    m_http.setResponse(kPath, response);
}

void FakeDoorService::answerDrip(int intervalMs)
{
    // Spaces keep the array open without ever completing it.
    HttpResponse response = HttpResponse::endless(" ", intervalMs);
    response.lead = "[";
    m_http.setResponse(kPath, response);
}

}  // namespace fakes
