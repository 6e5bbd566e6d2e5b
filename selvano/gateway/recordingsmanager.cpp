#include "gateway/recordingsmanager.h"

SELVANO_SINGLETON_IMPL(RecordingsManager)

RecordingsManager::RecordingsManager()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}
