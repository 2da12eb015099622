/*
 * Opens TCP sockets on the loopback addresses, IPv4 or IPv6: connections, listeners, and a port
 * that refuses connections. Where a new port is needed, the code binds to port 0, lets the kernel
 * choose, and reads the number back with getsockname. Descriptors returned by the functions belong
 * to the caller, while TRefusingLoopbackPort closes its own.
 */
#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// 127.0.0.1 or ::1 at the port; the length of the address goes to *length.
sockaddr_storage LoopbackAddress(quint16 port, bool v6, socklen_t* length)
{
    sockaddr_storage storage{};
    if (v6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_addr = in6addr_loopback;
        sa->sin6_port = htons(port);
        *length = sizeof(sockaddr_in6);
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa->sin_port = htons(port);
        *length = sizeof(sockaddr_in);
    }
    return storage;
}

} // namespace

// Returns -1 on failure. A timeout of 0 or less sets no limit, so a receive may block for good.
int ConnectLoopback(quint16 port, int receiveTimeoutSeconds, bool v6)
{
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveTimeoutSeconds > 0) {
        timeval tv{receiveTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    socklen_t length = 0;
    const sockaddr_storage sa = LoopbackAddress(port, v6, &length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// On failure returns -1 and leaves *port as it was.
int ListenLoopback(quint16* port, int backlog, bool v6)
{
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    sockaddr_storage sa = LoopbackAddress(0, v6, &length);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0 || ::listen(fd, backlog) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    return fd;
}

// The listener is closed before returning, so the number is free but not reserved. 0 means that
// listening failed.
quint16 FreeLoopbackPort(bool v6)
{
    quint16 port = 0;
    const int fd = ListenLoopback(&port, 1, v6);
    if (fd >= 0)
        ::close(fd);
    return port;
}

TRefusingLoopbackPort::TRefusingLoopbackPort()
{
    for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
        v4_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = 0;
        sockaddr_storage sa = LoopbackAddress(0, false, &length);
        // Without an IPv4 socket another round is pointless; port_ stays 0.
        if (v4_ < 0 || ::bind(v4_, reinterpret_cast<sockaddr*>(&sa), length) != 0)
            break;
        socklen_t len = sizeof sa;
        ::getsockname(v4_, reinterpret_cast<sockaddr*>(&sa), &len);
        const quint16 port = ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
        v6_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int only = 1;
        ::setsockopt(v6_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        // Same number as on IPv4: if the kernel gave 40001 there, ::1 must have 40001 free too, or
        // both sockets are dropped and a new number is tried.
        sockaddr_storage sa6 = LoopbackAddress(port, true, &length);
        if (v6_ >= 0 && ::bind(v6_, reinterpret_cast<sockaddr*>(&sa6), length) == 0) {
            port_ = port;
            break;
        }
        // Taken on ::1: another number.
        if (v6_ >= 0)
            ::close(v6_);
        ::close(v4_);
        // Keeps the destructor from closing these numbers again, when they might already belong to
        // other files.
        v4_ = v6_ = -1;
    }
}

TRefusingLoopbackPort::~TRefusingLoopbackPort()
{
    if (v4_ >= 0)
        ::close(v4_);
    if (v6_ >= 0)
        ::close(v6_);
}
