// POSIX back end of the socket face. A Windows back end would call Winsock directly.
#include "platform/SocketApi.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

namespace SocketApi {

namespace {

// Carries out stream socket work with POSIX calls while callers see only Address values and
// Winsock error numbers. Addresses pass through ToSockaddr on the way in and FromSockaddr on the
// way out. A failed call leaves its reason in errno, which LastError() or WinsockError() looks up
// in this table, so errno has to be read before another system call can overwrite it. Sockets are
// created or accepted non-blocking: WouldBlock is an ordinary result, and WaitWritable is where a
// caller can sleep until a socket can take more.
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

// The address as the system's socket address; the length goes to *length.
sockaddr_storage ToSockaddr(const Address& a, socklen_t* length)
{
    // Zeroed first, so fields not set below, such as the IPv6 flow information, reach the system
    // as 0.
    sockaddr_storage storage{};
    if (a.v6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
        sa->sin6_family = AF_INET6;
        // The port is already in network byte order, so htons() here would swap it a second time.
        sa->sin6_port = a.port;
        std::memcpy(&sa->sin6_addr, a.bytes.data(), 16);
        sa->sin6_scope_id = a.scope;
        *length = sizeof(sockaddr_in6);
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
        sa->sin_family = AF_INET;
        sa->sin_port = a.port;
        std::memcpy(&sa->sin_addr, a.bytes.data(), 4);
        *length = sizeof(sockaddr_in);
    }
    return storage;
}

// Any family other than AF_INET6 is read as IPv4. The port stays in network byte order, so an
// address survives the trip through ToSockaddr and back unchanged.
Address FromSockaddr(const sockaddr_storage& storage)
{
    Address a;
    if (storage.ss_family == AF_INET6) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(&storage);
        a.v6 = true;
        a.port = sa->sin6_port;
        std::memcpy(a.bytes.data(), &sa->sin6_addr, 16);
        a.scope = sa->sin6_scope_id;
    } else {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(&storage);
        a.port = sa->sin_port;
        std::memcpy(a.bytes.data(), &sa->sin_addr, 4);
    }
    return a;
}

// Shared body of LocalAddress and PeerAddress, which differ only in the system call passed as
// `query`. On failure *out is left untouched.
int SocketName(int (*query)(int, sockaddr*, socklen_t*), Handle handle, Address* out)
{
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    if (query(handle, reinterpret_cast<sockaddr*>(&storage), &len) != 0)
        return LastError();
    *out = FromSockaddr(storage);
    return Error::None;
}

// Call this directly on the system call's return value: errno is read here, and a call in between
// could replace it.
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
    // A missing file or fewer than three numbers gives 0, so any positive size is then set
    // explicitly.
    if (!(in >> minimum >> initial >> maximum) || maximum <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(maximum, std::numeric_limits<int>::max()));
}

} // namespace

// Listed values take their Winsock number, so ECONNREFUSED gives 10061. An unlisted one is
// shifted: errno 1 becomes 20001.
int WinsockError(int errnoValue)
{
    if (errnoValue == 0)
        return Error::None;
    // POSIX lets EWOULDBLOCK differ from EAGAIN, and the table lists only EAGAIN.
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

Handle CreateStream(bool v6)
{
    // A successful call does not reset errno, so an older failure is cleared before the attempt.
    errno = 0;
    const Handle handle = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle >= 0 && v6) {
        // An IPv6 socket takes IPv6 only: IPv4 peers have sockets of their own.
        const int on = 1;
        ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (handle >= 0)
        NoDelay(handle);
    return handle;
}

int Close(Handle handle)
{
    // Not repeated after EINTR: Linux has already released the descriptor by then, and a second
    // close could hit a new socket that was given the same number.
    return Result(::close(handle));
}

int ShutdownSend(Handle handle)
{
    return Result(::shutdown(handle, SHUT_WR));
}

// A connect still under way comes back as WouldBlock, not None. Its outcome is known once
// WaitWritable returns true and PendingError has been asked.
int Connect(Handle handle, const Address& to)
{
    socklen_t length = 0;
    const sockaddr_storage sa = ToSockaddr(to, &length);
    int rc;
    do
        rc = ::connect(handle, reinterpret_cast<const sockaddr*>(&sa), length);
    while (rc != 0 && errno == EINTR);
    return Result(rc);
}

int Bind(Handle handle, const Address& at)
{
    socklen_t length = 0;
    const sockaddr_storage sa = ToSockaddr(at, &length);
    return Result(::bind(handle, reinterpret_cast<const sockaddr*>(&sa), length));
}

int Listen(Handle handle, int backlog)
{
    return Result(::listen(handle, backlog));
}

Handle Accept(Handle listener, Address* from, int* error)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    Handle h;
    // The flags are given here because on Linux an accepted socket does not inherit non-blocking
    // mode from its listener.
    do
        h = ::accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (h < 0 && errno == EINTR);
    *error = h < 0 ? LastError() : Error::None;
    // `from` may be null when the peer's address is not wanted; `error` may not.
    if (h >= 0 && from)
        *from = FromSockaddr(sa);
    if (h >= 0)
        NoDelay(h);
    return h < 0 ? InvalidHandle : h;
}

// Reading SO_ERROR also clears it, so keep the result: a second call would normally report 0.
int PendingError(Handle handle)
{
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &value, &len) != 0)
        return LastError();
    return WinsockError(value);
}

int LocalAddress(Handle handle, Address* out)
{
    return SocketName(::getsockname, handle, out);
}

int PeerAddress(Handle handle, Address* out)
{
    return SocketName(::getpeername, handle, out);
}

// May send fewer bytes than `count`; the caller has to send the rest. With `urgent`, TCP marks the
// last byte as out-of-band data.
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

FileSendResult SendFile(Handle handle, int file, std::int64_t& offset, std::size_t count)
{
#if defined(__linux__)
    // sendfile() has no MSG_NOSIGNAL: a peer that hung up must give an error, not end
    // the program.
    static const bool pipeIgnored = [] {
        // This changes the signal for the whole process, once, on the first call.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)pipeIgnored;
    // The system advances this copy, and `offset` follows only when bytes went. With offset 1000
    // and 500 bytes asked, sending 300 leaves offset at 1300. The descriptor's own file position
    // does not move.
    off_t at = static_cast<off_t>(offset);
    ssize_t n;
    do
        n = ::sendfile(handle, file, &at, count);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        offset = at;
        return {FileSend::Sent, static_cast<std::size_t>(n), Error::None};
    }
    // Zero bytes mean the end of the file only if some were asked for.
    if (n == 0)
        return {count == 0 ? FileSend::Sent : FileSend::End, 0, Error::None};
    const int failure = errno;
    // The errno value decides which side is blamed: the listed read errors go to the file, and
    // anything not listed goes to the socket.
    switch (failure) {
    case EAGAIN:
        return {FileSend::WouldBlock, 0, Error::WouldBlock};
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        return {FileSend::Unsupported, 0, WinsockError(failure)};
    case EIO:
    case ENOMEM:
    case EOVERFLOW:
        return {FileSend::FileFailed, 0, WinsockError(failure)};
    default:
        return {FileSend::SocketFailed, 0, WinsockError(failure)};
    }
#else
    (void)handle;
    (void)file;
    (void)offset;
    (void)count;
    return {FileSend::Unsupported, 0, Error::None};
#endif
}

// With a non-zero `size`, 0 means the peer has ended its stream, and *error is then None.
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
    // The zero timeout makes this a check without waiting. The end of the stream also counts as
    // readable, since a receive would return at once.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool WaitWritable(Handle handle, int milliseconds)
{
    // poll() skips negative descriptors, so without this test an unlimited wait would never
    // return.
    if (handle == InvalidHandle)
        return false;
    pollfd p{handle, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    // An error or hang-up also ends the wait with true, so the caller's next call on the socket
    // finds the failure.
    return ready > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP));
}

int SetReceiveBufferSize(Handle handle, int size)
{
    // With a limit of 4194304, a request for 32768 changes nothing, while 8388608 is set
    // explicitly.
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

// IPv4 is tried first, then IPv6; the port stays 0. "[fe80::1%3]" loses its brackets, then splits
// into "fe80::1" and interface "3"; if no interface has that name, the scope becomes 3.
std::optional<Address> ParseAddress(const std::string& given)
{
    std::string text = given;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    Address a;
    if (::inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1)
        return a;
    // An interface after '%' (link-local addresses) is a name or a number.
    const std::size_t percent = text.find('%');
    const std::string interface = percent == std::string::npos ? std::string() : text.substr(percent + 1);
    text = text.substr(0, percent);
    if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), a.bytes.data()) != 1)
        return std::nullopt;
    a.v6 = true;
    if (!interface.empty()) {
        a.scope = ::if_nametoindex(interface.c_str());
        // At most nine digits are accepted, so the number always fits 32 bits and std::stoul
        // cannot throw. Scope 0 means no interface, so "%0" is rejected below.
        if (a.scope == 0 && std::all_of(interface.begin(), interface.end(), [](char c) { return c >= '0' && c <= '9'; })
            && interface.size() < 10)
            a.scope = static_cast<std::uint32_t>(std::stoul(interface));
        if (a.scope == 0)
            return std::nullopt;
    }
    return a;
}

// Port and scope are left out, so parsing the text of a link-local address again loses its
// interface.
std::string AddressText(const Address& a)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), buffer, sizeof buffer);
    return buffer;
}

Address AddressFromV4(std::uint32_t networkOrderAddress)
{
    Address a;
    // The bytes are copied as they lie in memory, which already is network order, so no swap is
    // needed on any machine.
    std::memcpy(a.bytes.data(), &networkOrderAddress, 4);
    return a;
}

} // namespace SocketApi
