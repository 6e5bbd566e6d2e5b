#pragma once

// Binding a fake's ZeroMQ socket to a free loopback port, as the fakes' publishers do.

#include <zmq.h>

#include <cstdlib>
#include <cstring>

namespace fakes {

// Binds the socket to a free port of 127.0.0.1; that port, or 0 when it cannot be bound.
inline int bindToLoopback(void *socket)
{
    if (zmq_bind(socket, "tcp://127.0.0.1:*") != 0)
        return 0;
    char last[256] = {};
    size_t lastSize = sizeof last;
    zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, last, &lastSize);
    const char *colon = std::strrchr(last, ':');
    return colon != nullptr ? std::atoi(colon + 1) : 0;
}

} // namespace fakes
