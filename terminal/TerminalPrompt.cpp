#include "terminal/TerminalPrompt.h"

#include <QByteArray>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal state to put back if a signal ends the program while echo is off.
int gTerminal = -1;
termios gSavedState {};
constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction gOldActions[std::size(kRestoredSignals)];

void RestoreAndRaise(int signal)
{
    ::tcsetattr(gTerminal, TCSAFLUSH, &gSavedState);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Reads bytes up to a line feed; nullopt when the input ends first (for a pipe, a last
// line without a line feed still counts when partialLastLine is set).
std::optional<QByteArray> ReadLine(int fd, bool partialLastLine)
{
    QByteArray line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0 && partialLastLine && !line.isEmpty())
                break;
            return std::nullopt;
        }
        if (c == '\n')
            break;
        line += c;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

}  // namespace

bool HasTerminal()
{
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::optional<QString> AskOnTerminal(const QString& question, bool echo)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    termios state {};
    const bool hideInput = !echo && ::tcgetattr(fd, &state) == 0;
    if (hideInput) {
        gTerminal = fd;
        gSavedState = state;
        struct sigaction action {};
        action.sa_handler = RestoreAndRaise;
        for (size_t i = 0; i < std::size(kRestoredSignals); ++i)
            ::sigaction(kRestoredSignals[i], &action, &gOldActions[i]);
        termios quiet = state;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    // The question comes only when the echo is already off: an answer typed as soon as
    // it shows can never be echoed.
    const QByteArray prompt = question.toUtf8();
    const bool asked = ::write(fd, prompt.constData(), size_t(prompt.size())) >= 0;
    const std::optional<QByteArray> line = asked ? ReadLine(fd, false) : std::nullopt;
    if (hideInput) {
        ::tcsetattr(fd, TCSANOW, &state);
        for (size_t i = 0; i < std::size(kRestoredSignals); ++i)
            ::sigaction(kRestoredSignals[i], &gOldActions[i], nullptr);
        gTerminal = -1;
    }
    if (!line && ::write(fd, "\n", 1) < 0) {
        // Nothing more to tell a terminal that is gone.
    }
    ::close(fd);
    if (!line)
        return std::nullopt;
    return QString::fromUtf8(*line);
}

std::optional<QString> ReadStandardInputLine()
{
    const std::optional<QByteArray> line = ReadLine(STDIN_FILENO, true);
    if (!line)
        return std::nullopt;
    return QString::fromUtf8(*line);
}
