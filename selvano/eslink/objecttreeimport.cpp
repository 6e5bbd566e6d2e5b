#include "eslink/objecttreeimport.h"

#include <QtGlobal>

ObjectTreeImportResult importObjectTree(const std::vector<dravik::es::Object> &objects, long long rootId)
{
    Q_UNUSED(objects);
    Q_UNUSED(rootId);
    return {};
}
