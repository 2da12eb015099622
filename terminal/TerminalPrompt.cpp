#include "terminal/TerminalPrompt.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal state to put back if a signal comes while echo is off.
int gTerminal = -1;
termios gSavedState {};
constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction gOldActions[std::size(kRestoredSignals)];

// The echo comes back first; then the signal does what it did before the question: the
// batch mode's own handler (which stops the run, and whose answer ends this question),
// or the default.
void RestoreAndPassOn(int signal)
{
    ::tcsetattr(gTerminal, TCSAFLUSH, &gSavedState);
    for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
        if (kRestoredSignals[i] != signal)
            continue;
        ::sigaction(signal, &gOldActions[i], nullptr);
        const auto handler = gOldActions[i].sa_handler;
        if (handler != SIG_DFL && handler != SIG_IGN && !(gOldActions[i].sa_flags & SA_SIGINFO)) {
            handler(signal);
            return;
        }
    }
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
    return line;
}

QString LineText(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

}  // namespace

// Echo off on a terminal for as long as this lives (nothing when echo is wanted or the
// device is no terminal); a signal meanwhile puts it back before it acts.
struct TEchoOff {
    TEchoOff(int fd, bool echo)
    {
        if (echo || ::tcgetattr(fd, &state_) != 0)
            return;
        hidden_ = true;
        gTerminal = fd;
        gSavedState = state_;
        struct sigaction action {};
        action.sa_handler = RestoreAndPassOn;
        for (size_t i = 0; i < std::size(kRestoredSignals); ++i)
            ::sigaction(kRestoredSignals[i], &action, &gOldActions[i]);
        termios quiet = state_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ~TEchoOff()
    {
        if (!hidden_)
            return;
        ::tcsetattr(gTerminal, TCSANOW, &state_);
        // A signal that came has put back its own handling already (which may have changed
        // since, as the batch mode's does after the first Ctrl-C): that one stays.
        for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
            struct sigaction current {};
            ::sigaction(kRestoredSignals[i], nullptr, &current);
            if (current.sa_handler == RestoreAndPassOn)
                ::sigaction(kRestoredSignals[i], &gOldActions[i], nullptr);
        }
        gTerminal = -1;
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

private:
    termios state_ {};
    bool hidden_ = false;
};

bool HasTerminal(const QString& device)
{
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::optional<QString> AskOnTerminal(const QString& question, bool echo, const QString& device)
{
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> line;
    {
        // The question comes only when the echo is already off: an answer typed as soon
        // as it shows can never be echoed.
        const TEchoOff quiet(fd, echo);
        if (WriteAll(fd, question.toUtf8()))
            line = ReadLine(fd, false);
    }
    if (!line)
        WriteAll(fd, "\n");  // nothing more to tell a terminal that is gone
    ::close(fd);
    if (!line)
        return std::nullopt;
    return LineText(*line);
}

std::optional<QString> ReadStandardInputLine()
{
    const std::optional<QByteArray> line = ReadLine(STDIN_FILENO, true);
    if (!line)
        return std::nullopt;
    return LineText(*line);
}

TTerminalQuestion::TTerminalQuestion(const QString& device, const QString& question, bool echo,
                                     TAnswerTo<std::optional<QString>> answer)
    : answer_(std::move(answer))
{
    fd_ = ::open(device.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        // Answered from the event loop, never inside the call that asks.
        QTimer::singleShot(0, this, [this] { Finish(std::nullopt); });
        return;
    }
    echo_ = std::make_unique<TEchoOff>(fd_, echo);
    if (!WriteAll(fd_, question.toUtf8())) {
        QTimer::singleShot(0, this, [this] { Finish(std::nullopt); });
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TTerminalQuestion::Read);
}

TTerminalQuestion::~TTerminalQuestion()
{
    Cancel();
}

void TTerminalQuestion::Cancel()
{
    if (answer_)
        Finish(std::nullopt);
}

void TTerminalQuestion::Read()
{
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;  // the rest of the line is still being typed
        if (n <= 0) {
            Finish(std::nullopt);  // the terminal closed
            return;
        }
        typed_.append(buffer, n);
        if (const qsizetype end = typed_.indexOf('\n'); end >= 0) {
            Finish(LineText(typed_.left(end)));
            return;
        }
    }
}

void TTerminalQuestion::Finish(std::optional<QString> line)
{
    if (!answer_)
        return;
    const TAnswerTo<std::optional<QString>> answer = std::exchange(answer_, {});
    if (notifier_)
        notifier_->setEnabled(false);
    if (fd_ >= 0) {
        if (!line)
            WriteAll(fd_, "\n");  // what follows starts on a line of its own
        echo_.reset();
        ::close(fd_);
        fd_ = -1;
    }
    typed_.fill('\0');  // a password does not stay in memory longer than needed
    typed_.clear();
    answer(line);
}

TTerminalQuestions::~TTerminalQuestions()
{
    DismissAll();
}

void TTerminalQuestions::Ask(const QString& question, bool echo, TAnswerTo<std::optional<QString>> answer)
{
    waiting_.push_back({question, echo, std::move(answer)});
    if (!open_)
        Next();
}

void TTerminalQuestions::Next()
{
    if (waiting_.empty())
        return;
    TWaiting next = std::move(waiting_.front());
    waiting_.pop_front();
    open_ = std::make_unique<TTerminalQuestion>(device_, next.question, next.echo,
                                                [this, answer = std::move(next.answer)](const std::optional<QString>& line) {
                                                    ended_.push_back(std::move(open_));
                                                    answer(line);
                                                    if (!open_)
                                                        Next();
                                                });
}

void TTerminalQuestions::DismissAll()
{
    std::deque<TWaiting> waiting = std::exchange(waiting_, {});
    if (open_)
        open_->Cancel();
    for (TWaiting& question : waiting)
        question.answer(std::nullopt);
}
