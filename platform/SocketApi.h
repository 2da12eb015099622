// A thin, portable face over the operating system's stream sockets.
//
// The engine speaks Winsock's vocabulary: socket handles, IPv4 addresses in network
// byte order and Winsock error numbers. This layer gives exactly that on POSIX, so the
// engine's error table and address handling stay as they are on every platform. Every
// socket made here is non-blocking; nothing in this layer ever waits.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <string>

namespace SocketApi {

using Handle = int;
inline constexpr Handle InvalidHandle = -1;

// An IPv4 or IPv6 address and a port in network byte order (as in a sockaddr_in or
// sockaddr_in6). An IPv4 address is the first four bytes.
struct Address {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;
    std::uint32_t scope = 0;  // IPv6 link-local addresses: the interface

    bool operator==(const Address&) const = default;
};

// Winsock error numbers the engine knows. The lookup failures (11001..11004) come from
// the host lookup, not from errno.
namespace Error {
inline constexpr int None = 0;
inline constexpr int AccessDenied = 10013;        // WSAEACCES
inline constexpr int InvalidArgument = 10022;     // WSAEINVAL
inline constexpr int TooManyOpenSockets = 10024;  // WSAEMFILE
inline constexpr int WouldBlock = 10035;          // WSAEWOULDBLOCK
inline constexpr int NotASocket = 10038;          // WSAENOTSOCK
inline constexpr int AddressNotAvailable = 10049; // WSAEADDRNOTAVAIL
inline constexpr int NetworkDown = 10050;         // WSAENETDOWN
inline constexpr int NetworkUnreachable = 10051;  // WSAENETUNREACH
inline constexpr int NetworkReset = 10052;        // WSAENETRESET
inline constexpr int ConnectionAborted = 10053;   // WSAECONNABORTED
inline constexpr int ConnectionReset = 10054;     // WSAECONNRESET
inline constexpr int NoBufferSpace = 10055;       // WSAENOBUFS
inline constexpr int NotConnected = 10057;        // WSAENOTCONN
inline constexpr int TimedOut = 10060;            // WSAETIMEDOUT
inline constexpr int ConnectionRefused = 10061;   // WSAECONNREFUSED
inline constexpr int HostUnreachable = 10065;     // WSAEHOSTUNREACH
inline constexpr int HostNotFound = 11001;        // WSAHOST_NOT_FOUND
inline constexpr int TryAgain = 11002;            // WSATRY_AGAIN
inline constexpr int NoRecovery = 11003;          // WSANO_RECOVERY
inline constexpr int NoData = 11004;              // WSANO_DATA
} // namespace Error

// The Winsock number for an errno value (0 for 0). An errno without a Winsock
// counterpart becomes UnmappedBase + errno: outside every Winsock range, so it can never
// be mistaken for a named error, yet the number in a message still tells what happened.
inline constexpr int UnmappedBase = 20000;
int WinsockError(int errnoValue);

// The Winsock number of the calling thread's last socket failure (0 after success).
int LastError();

// A non-blocking stream socket of the family given, or InvalidHandle (LastError() tells
// why).
Handle CreateStream(bool v6 = false);
// Closes the handle; returns the Winsock error of the close (0 on success).
int Close(Handle handle);

// Ends the sending direction (the peer reads the end of the stream); 0 or the error.
int ShutdownSend(Handle handle);

// Each returns 0 on success, otherwise the Winsock error number.
int Connect(Handle handle, const Address& to);
int Bind(Handle handle, const Address& at);
int Listen(Handle handle, int backlog);
// A non-blocking accepted socket, or InvalidHandle; `from` receives the peer's address.
Handle Accept(Handle listener, Address* from, int* error);
// The error that ended a non-blocking connect (SO_ERROR), as a Winsock number.
int PendingError(Handle handle);
int LocalAddress(Handle handle, Address* out);
int PeerAddress(Handle handle, Address* out);

// Sends never raise SIGPIPE. Return the byte count, or -1 with *error set.
long Send(Handle handle, const void* data, std::size_t count, bool urgent, int* error);
long Receive(Handle handle, void* buffer, std::size_t size, int* error);

// Sends up to `count` bytes of an open file, from `offset` on, straight from the system's
// file cache to the socket, without copying them through the process; `offset` moves
// past what went. Never raises SIGPIPE.
enum class FileSend {
    Sent,          // `sent` bytes went
    End,           // the file ends at `offset`
    WouldBlock,    // the socket takes nothing now: wait until it is writable
    SocketFailed,  // `error` is the socket's Winsock error
    FileFailed,    // the file could not be read (`error` tells why)
    Unsupported,   // this system cannot send this file this way: copy it instead
};
struct FileSendResult {
    FileSend outcome = FileSend::Unsupported;
    std::size_t sent = 0;
    int error = Error::None;
};
FileSendResult SendFile(Handle handle, int file, std::int64_t& offset, std::size_t count);
// Looks at the next byte without taking it: 1 when data waits, 0 at the end of the
// stream, -1 with *error set otherwise (WouldBlock when nothing is there yet).
long Peek(Handle handle, int* error);

// True when a connection waits to be accepted (or data to be read) right now.
bool Readable(Handle handle);
// Sleeps until the socket can take more bytes, at most `milliseconds` (negative: no
// limit); false when the time ran out (or the handle is no socket).
bool WaitWritable(Handle handle, int milliseconds);

// Returns 0 on success, otherwise the Winsock error number. Where the system sizes the
// buffers by itself and reaches the size asked, the socket is left to it.
int SetReceiveBufferSize(Handle handle, int size);
int SetSendBufferSize(Handle handle, int size);

// An IPv4 address in dotted-quad text, or an IPv6 address in its text forms (with or
// without brackets, "fe80::1%eth0" with its interface); nullopt for anything else.
std::optional<Address> ParseAddress(const std::string& text);
// The address as text without brackets ("192.0.2.7", "2001:db8::7").
std::string AddressText(const Address& address);
// An IPv4 address from its four bytes in network order.
Address AddressFromV4(std::uint32_t networkOrderAddress);

} // namespace SocketApi
