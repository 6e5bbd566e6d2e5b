#include "video/producersmanager.h"

SELVANO_SINGLETON_IMPL(ProducersManager)

ProducersManager::ProducersManager()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}
