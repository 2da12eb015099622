/*
 * Passes one question of ssh's to the running session over a Unix socket and prints the answer.
 * RunAskPassMode decides from the environment and the argument count whether this start is an
 * askpass run. Ask then checks the socket's folder, connects and checks who serves the socket, and
 * only after that sends the token and the prompt. The answer goes to stdout, where ssh reads it;
 * problems go to stderr through Refuse, whose result is the exit status.
 */
#include "sftp/AskPassProgram.h"

#include "sftp/AskPassWire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Refuse(const std::string& why)
{
    std::fprintf(stderr, "CVSendFiles (askpass): %s\n", why.c_str());
    return 1;
}

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted call wrote nothing, so the same bytes are tried again. After a partial
        // write, say 10 of 70 bytes, the next round starts at byte 10.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Only a relay of this user answers: a socket somebody else bound in its place is refused.
bool PeerIsThisUser(int fd)
{
#ifdef SO_PEERCRED
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
#else
    return true;
#endif
}

int Ask(const std::string& socketPath, const std::string& token, const std::string& prompt)
{
    if (const std::string problem = PrivateFolderProblem(socketPath); !problem.empty())
        return Refuse("refused: " + problem);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The closing NUL must fit too, as the copy below takes size() + 1 bytes: where sun_path has
    // 108 bytes, 107 characters is the longest path.
    if (socketPath.size() >= sizeof address.sun_path)
        return Refuse("refused: the socket path is too long");
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Refuse(std::string("no socket: ") + std::strerror(errno));
    const auto fail = [fd](const std::string& why) {
        ::close(fd);
        return Refuse(why);
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("the session is not there any more (" + std::string(std::strerror(errno)) + ")");
    if (!PeerIsThisUser(fd))
        return fail("refused: the socket is served by another user");
    if (!WriteAll(fd, EncodeAskPassRequest({token, prompt})))
        return fail("the session went away");
    std::string reply;
    char buffer[4096];
    // The reply carries no length, so the relay's closing of the connection marks its end.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
        if (reply.size() > kAskPassMaxPrompt)
            return fail("the answer is too long");
    }
    ::close(fd);
    const std::string ok = EncodeAskPassAnswer({});
    // An empty or cut-off reply compares unequal as well, so it never passes for an answer.
    if (reply.compare(0, ok.size(), ok) != 0)
        return 1;  // cancelled, refused, or the session went before it answered
    std::string answer = reply.substr(ok.size()) + '\n';
    return WriteAll(STDOUT_FILENO, answer) ? 0 : 1;
}

}  // namespace

std::optional<int> RunAskPassMode(int argc, char** argv)
{
    const char* socketPath = std::getenv(kAskPassSocketVariable);
    const char* token = std::getenv(kAskPassTokenVariable);
    // Two arguments are the program's name and the prompt; nullopt tells the caller that this is
    // no askpass run.
    if (socketPath == nullptr || token == nullptr || argc != 2)
        return std::nullopt;
    return Ask(socketPath, token, argv[1]);
}
