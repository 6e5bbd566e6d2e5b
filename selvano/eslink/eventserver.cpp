#include "eslink/eventserver.h"

SELVANO_SINGLETON_IMPL(EventServer)

EventServer::EventServer()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}
