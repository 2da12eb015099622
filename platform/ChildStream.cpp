#include "platform/ChildStream.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ChildStream {

namespace {

// Room for several large SFTP writes on each side before anyone has to wait.
constexpr int kBufferBytes = 1024 * 1024;

}  // namespace

Pair Make()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    const int flags = ::fcntl(ends[0], F_GETFL);
    if (flags < 0 || ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    // The kernel caps these at its own limits; a refusal only leaves the default.
    for (const int end : ends) {
        ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof kBufferBytes);
        ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof kBufferBytes);
    }
    return {ends[0], ends[1]};
}

void BecomeStandardStreams(int child)
{
    // dup2 leaves the new descriptors open across exec; the pair's own are closed by it.
    ::dup2(child, STDIN_FILENO);
    ::dup2(child, STDOUT_FILENO);
}

TResult WriteSome(int handle, const char* data, std::size_t size, std::size_t& written)
{
    written = 0;
    while (written < size) {
        const ssize_t n = ::send(handle, data + written, size - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TResult::WouldBlock;
        return errno == EPIPE || errno == ECONNRESET ? TResult::Ended : TResult::Failed;
    }
    return TResult::Done;
}

TResult ReadSome(int handle, char* data, std::size_t size, std::size_t& read)
{
    read = 0;
    for (;;) {
        const ssize_t n = ::recv(handle, data, size, 0);
        if (n > 0) {
            read = std::size_t(n);
            return TResult::Done;
        }
        if (n == 0)
            return TResult::Ended;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return TResult::WouldBlock;
        return errno == ECONNRESET ? TResult::Ended : TResult::Failed;
    }
}

void EndWriting(int handle)
{
    if (handle != InvalidHandle)
        ::shutdown(handle, SHUT_WR);
}

void Close(int& handle)
{
    if (handle != InvalidHandle)
        ::close(handle);
    handle = InvalidHandle;
}

const char* LastError()
{
    return std::strerror(errno);
}

}  // namespace ChildStream
