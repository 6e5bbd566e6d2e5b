// PLACEHOLDER: stands in for the connection engine until it lands, so that the context's registry
// compiles. No connection can be made yet: the exported connection functions refuse to.
#ifndef SARVO_CLIENT_CONNECTION_H
#define SARVO_CLIENT_CONNECTION_H

#include "common.h"

namespace mc {

class Connection : public mc_conn, public ConnectionAttr, public Counted<Connection, &deletePtr<Connection>> {
public:
    Connection() : Counted(1) {}

    // Asked by the context when it is destroyed.
    void shutdownForContext() {}
};

}  // namespace mc

#endif  // SARVO_CLIENT_CONNECTION_H
