#include "gateway/doorresponses.h"

#include "gateway/doorslist.h"
#include "gateway/opendoorrequestlist.h"

#include <QDateTime>
#include <QDebug>

#include <memory>

namespace DoorResponses {

void handle(const QString &className, const QString &gateway, int doorId)
{
    DoorsList *doors = DoorsList::instance();
    OpenDoorRequestList *requests = OpenDoorRequestList::instance();
    if (doors == nullptr || requests == nullptr)
        return;
    const bool opened = className == QLatin1String("dev.resp.opened");
    if (opened || className == QLatin1String("dev.resp.closed")) {
        if (doorId == -1 || gateway.isEmpty()) {
            qWarning() << "Not found id(" << doorId << ") gateway(" << gateway << ")";
            return;
        }
        doors->setDoorState(gateway, doorId, opened ? 1 : 0);
        // A request answered by the door closing is not a successful open.
        requests->completeRequest(gateway, doorId, opened ? 1 : 0);
        return;
    }
    if (className != QLatin1String("dev.resp.request_open"))
        return;
    if (doorId == -1 || gateway.isEmpty())
        return;
    if (requests->hasRequest(gateway, doorId))
        return;
    const std::shared_ptr<DoorInfo> door = doors->door(gateway, doorId);
    if (!door) {
        // Nothing on the page could name or answer it.
        qWarning() << "Request for a door not in the list, ignored: gateway" << gateway << "id" << doorId;
        return;
    }
    if (door->intValue > 0) {
        // The system's own log text, wording included.
        qWarning() << "Requested on a opened door";
        return;
    }
    auto req = std::make_shared<OpenDoorRequest>();
    req->doorId = doorId;
    req->gatewaySerial = gateway;
    req->datetime = QDateTime::currentDateTime();
    requests->addRequest(req);
}

}  // namespace DoorResponses
