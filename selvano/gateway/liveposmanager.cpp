#include "gateway/liveposmanager.h"

SELVANO_SINGLETON_IMPL(LivePosManager)

LivePosManager::LivePosManager()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}
