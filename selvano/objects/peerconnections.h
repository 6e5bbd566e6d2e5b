#pragma once

#include <QHostAddress>

// Shuts down, both ways, every TCP connection of this process to `peer`:`port` that has bytes
// waiting unread, and returns how many there were. Qt's network thread reads a response header
// byte by byte for as long as bytes are waiting, so a peer that sends one endless header faster
// than that keeps the thread from ever seeing an abort; a connection shut down under it reads its
// end at once, and the thread lets go. A busy connection of another request to the same peer ends
// too (its request fails as after a hang-up); silent and idle ones are left alone.
// Any thread; only the descriptors are touched, never closed.
int shutDownConnectionsTo(const QHostAddress &peer, quint16 port);
