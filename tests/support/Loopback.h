// Plain blocking loopback sockets for the peer side of tests and for the test servers.
#pragma once

#include <QtGlobal>

// A connected socket to 127.0.0.1:port, or -1. A receive time limit (seconds) keeps a
// test from hanging on a peer that stays silent.
int ConnectLoopback(quint16 port, int receiveTimeoutSeconds = 10);
// A socket listening on 127.0.0.1 at a port the system chose (returned in *port), or -1.
int ListenLoopback(quint16* port, int backlog = 8);
// A port nobody listens on at the moment.
quint16 FreeLoopbackPort();
