#include "gateway/doorresponses.h"

#include "gateway/doorslist.h"
#include "gateway/opendoorrequestlist.h"

#include <QDateTime>
#include <QDebug>

#include <memory>

namespace DoorResponses {

namespace {

// Lists a request for a door of the list, unless the door is open; false when not listed.
bool addFor(const std::shared_ptr<DoorInfo> &door, const std::shared_ptr<OpenDoorRequest> &req)
{
    if (!door) {
        // Nothing on the page could name or answer it.
        qWarning() << "Request for a door not in the list, ignored: gateway" << req->gatewaySerial << "id"
                   << req->doorId;
        return false;
    }
    if (door->intValue > 0) {
        // The system's own log text, wording included.
        qWarning() << "Requested on a opened door";
        return false;
    }
    OpenDoorRequestList::instance()->addRequest(req);
    return true;
}

}  // namespace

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
    auto req = std::make_shared<OpenDoorRequest>();
    req->doorId = doorId;
    req->gatewaySerial = gateway;
    req->datetime = QDateTime::currentDateTime();
    const std::shared_ptr<DoorInfo> door = doors->door(gateway, doorId);
    if (!door && doors->loadState() != DoorsList::LoadState::Loaded) {
        // The list may name the door once it loads (a reload after a failure, or the first load
        // still under way): the request waits for it rather than being lost.
        requests->holdRequest(req);
        return;
    }
    addFor(door, req);
}

void releaseHeldRequests()
{
    DoorsList *doors = DoorsList::instance();
    OpenDoorRequestList *requests = OpenDoorRequestList::instance();
    if (doors == nullptr || requests == nullptr)
        return;
    int unknown = 0;
    for (const std::shared_ptr<OpenDoorRequest> &req : requests->takeHeldRequests()) {
        const std::shared_ptr<DoorInfo> door = doors->door(req->gatewaySerial, req->doorId);
        if (!door) {
            ++unknown;
            continue;
        }
        if (requests->hasRequest(req->gatewaySerial, req->doorId))
            continue;
        // Answered while it waited: listed, then completed as the device answered.
        const bool answered = req->completed;
        const int success = req->success;
        req->completed = false;
        req->success = 1;
        if (addFor(door, req) && answered)
            requests->completeRequest(req->gatewaySerial, req->doorId, success);
    }
    if (unknown > 0)
        qWarning() << "Requests for" << unknown << "doors not in the loaded list, ignored";
}

}  // namespace DoorResponses
