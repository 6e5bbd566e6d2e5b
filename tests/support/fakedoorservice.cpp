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

}  // namespace fakes
