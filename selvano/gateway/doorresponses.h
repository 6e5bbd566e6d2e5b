#pragma once

#include <QString>

// The door devices' responses ("dev.resp.*" signal events), applied to DoorsList and
// OpenDoorRequestList. GUI thread only.
namespace DoorResponses {

// doorId -1 or an empty gateway: the event named no door.
void handle(const QString &className, const QString &gateway, int doorId);

// Lists the requests held while the door list was not loaded; called once it has loaded.
void releaseHeldRequests();

}  // namespace DoorResponses
