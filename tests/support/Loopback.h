// Plain blocking loopback sockets for the peer side of tests and for the test servers.
#pragma once

#include <QtGlobal>

// A connected socket to 127.0.0.1:port (::1 with v6), or -1. A receive time limit (seconds) keeps a
// test from hanging on a peer that stays silent.
int ConnectLoopback(quint16 port, int receiveTimeoutSeconds = 10, bool v6 = false);
// A socket listening on 127.0.0.1 (::1 with v6) at a port the system chose (returned in *port), or -1.
int ListenLoopback(quint16* port, int backlog = 8, bool v6 = false);
// A port nobody listens on at the moment.
quint16 FreeLoopbackPort(bool v6 = false);
