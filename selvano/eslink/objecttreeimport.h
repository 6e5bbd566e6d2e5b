#pragma once

#include <dravik/es/object.h>

#include <vector>

// The site's object tree as the event server answered it, turned into the program's own tree on
// the GUI thread: the object repository, a pipeline and the views of every stream.
struct ObjectTreeImportResult
{
    std::vector<long long> sensorIds;   // kept sensors, in collection order (their values are fetched next)
    std::vector<long long> actuatorIds; // kept actuators, in collection order
};

// Runs on the GUI thread only. Replaces the repositories' contents with the answer's objects.
ObjectTreeImportResult importObjectTree(const std::vector<dravik::es::Object> &objects, long long rootId);
