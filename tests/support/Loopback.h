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

// A port that refuses connections on both 127.0.0.1 and ::1 for as long as this lives: it
// is bound there without listening, so no other program can take it meanwhile (a port that
// was merely free could be listened on by another test's server on one of the two).
class TRefusingLoopbackPort {
public:
    TRefusingLoopbackPort();
    ~TRefusingLoopbackPort();
    TRefusingLoopbackPort(const TRefusingLoopbackPort&) = delete;
    TRefusingLoopbackPort& operator=(const TRefusingLoopbackPort&) = delete;
    quint16 Port() const { return port_; }  // 0 when none could be held

private:
    int v4_ = -1;
    int v6_ = -1;
    quint16 port_ = 0;
};
