// POSIX back end of the socket face. A Windows back end would call Winsock directly.
#include "platform/SocketApi.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <utility>

namespace SocketApi {

namespace {

constexpr std::array<std::pair<int, int>, 19> errnoToWinsock{{
    {ECONNREFUSED, Error::ConnectionRefused},
    {ETIMEDOUT, Error::TimedOut},
    {ENETUNREACH, Error::NetworkUnreachable},
    {EHOSTUNREACH, Error::HostUnreachable},
    {ECONNRESET, Error::ConnectionReset},
    {EPIPE, Error::ConnectionReset}, // a send after the peer's reset
    {ECONNABORTED, Error::ConnectionAborted},
    {EAGAIN, Error::WouldBlock},
    {EINPROGRESS, Error::WouldBlock},
    {EBADF, Error::NotASocket},
    {ENOTSOCK, Error::NotASocket},
    {ENOTCONN, Error::NotConnected},
    {EMFILE, Error::TooManyOpenSockets},
    {EADDRNOTAVAIL, Error::AddressNotAvailable},
    {ENETDOWN, Error::NetworkDown},
    {EACCES, Error::AccessDenied},
    {EINVAL, Error::InvalidArgument},
    {ENOBUFS, Error::NoBufferSpace},
    {ENETRESET, Error::NetworkReset},
}};

sockaddr_in ToSockaddr(const AddressV4& a)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a.port;
    sa.sin_addr.s_addr = a.address;
    return sa;
}

AddressV4 FromSockaddr(const sockaddr_in& sa)
{
    return AddressV4{sa.sin_addr.s_addr, sa.sin_port};
}

int Result(int rc)
{
    return rc == 0 ? Error::None : LastError();
}

// Commands and replies are short, whole lines: waiting to merge them with later bytes
// (Nagle's algorithm) only adds round trips, which the server's delayed ACK stretches
// to tens of milliseconds per exchange.
void NoDelay(Handle handle)
{
    const int on = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Linux sizes TCP buffers by itself, up to the third value of tcp_wmem / tcp_rmem (4 MiB
// by default), and a fixed size switches that off for good: a "32 KiB" buffer that
// Winsock needed would halve an upload's speed here. A size the system reaches by
// itself is therefore taken as granted. 0 where the limit cannot be read.
int AutoTunedLimit(const char* path)
{
    std::ifstream in(path);
    long long minimum = 0, initial = 0, maximum = 0;
    if (!(in >> minimum >> initial >> maximum) || maximum <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(maximum, std::numeric_limits<int>::max()));
}

} // namespace

int WinsockError(int errnoValue)
{
    if (errnoValue == 0)
        return Error::None;
    if (errnoValue == EWOULDBLOCK)
        return Error::WouldBlock;
    for (const auto& [from, to] : errnoToWinsock)
        if (from == errnoValue)
            return to;
    return UnmappedBase + errnoValue;
}

int LastError()
{
    return WinsockError(errno);
}

Handle CreateStream()
{
    errno = 0;
    const Handle handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle >= 0)
        NoDelay(handle);
    return handle;
}

int Close(Handle handle)
{
    return Result(::close(handle));
}

int Connect(Handle handle, const AddressV4& to)
{
    const sockaddr_in sa = ToSockaddr(to);
    int rc;
    do
        rc = ::connect(handle, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    while (rc != 0 && errno == EINTR);
    return Result(rc);
}

int Bind(Handle handle, const AddressV4& at)
{
    const sockaddr_in sa = ToSockaddr(at);
    return Result(::bind(handle, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int Listen(Handle handle, int backlog)
{
    return Result(::listen(handle, backlog));
}

Handle Accept(Handle listener, AddressV4* from, int* error)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    Handle h;
    do
        h = ::accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (h < 0 && errno == EINTR);
    *error = h < 0 ? LastError() : Error::None;
    if (h >= 0 && from)
        *from = FromSockaddr(sa);
    if (h >= 0)
        NoDelay(h);
    return h < 0 ? InvalidHandle : h;
}

int PendingError(Handle handle)
{
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &value, &len) != 0)
        return LastError();
    return WinsockError(value);
}

int LocalAddress(Handle handle, AddressV4* out)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return LastError();
    *out = FromSockaddr(sa);
    return Error::None;
}

int PeerAddress(Handle handle, AddressV4* out)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return LastError();
    *out = FromSockaddr(sa);
    return Error::None;
}

long Send(Handle handle, const void* data, std::size_t count, bool urgent, int* error)
{
    const int flags = MSG_NOSIGNAL | (urgent ? MSG_OOB : 0);
    ssize_t n;
    do
        n = ::send(handle, data, count, flags);
    while (n < 0 && errno == EINTR);
    *error = n < 0 ? LastError() : Error::None;
    return static_cast<long>(n);
}

long Receive(Handle handle, void* buffer, std::size_t size, int* error)
{
    ssize_t n;
    do
        n = ::recv(handle, buffer, size, 0);
    while (n < 0 && errno == EINTR);
    *error = n < 0 ? LastError() : Error::None;
    return static_cast<long>(n);
}

long Peek(Handle handle, int* error)
{
    char byte;
    ssize_t n;
    do
        n = ::recv(handle, &byte, 1, MSG_PEEK);
    while (n < 0 && errno == EINTR);
    *error = n < 0 ? LastError() : Error::None;
    return static_cast<long>(n);
}

bool Readable(Handle handle)
{
    pollfd p{handle, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool WaitWritable(Handle handle, int milliseconds)
{
    if (handle == InvalidHandle)
        return false;
    pollfd p{handle, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP));
}

int SetReceiveBufferSize(Handle handle, int size)
{
    if (size <= AutoTunedLimit("/proc/sys/net/ipv4/tcp_rmem"))
        return Error::None;
    return Result(::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size));
}

int SetSendBufferSize(Handle handle, int size)
{
    if (size <= AutoTunedLimit("/proc/sys/net/ipv4/tcp_wmem"))
        return Error::None;
    return Result(::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &size, sizeof size));
}

std::uint32_t ParseDottedAddress(const std::string& text)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return INADDR_NONE;
    return a.s_addr;
}

std::string DottedAddressText(std::uint32_t networkOrderAddress)
{
    in_addr a{};
    a.s_addr = networkOrderAddress;
    char buffer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
}

} // namespace SocketApi
