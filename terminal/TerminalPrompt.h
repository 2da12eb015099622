// Questions asked on the controlling terminal by the modes without a window (a missing
// user name or password, what to do with an existing target, a password for a profile).
#pragma once

#include "remote/RemoteTypes.h"

#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
struct TEchoOff;

// The terminal questions go to unless a test names another (a pseudo-terminal).
inline const QString ControllingTerminal = QStringLiteral("/dev/tty");

// Shows question on the terminal and reads one line from it, waiting for it; with echo
// false the typed characters are not shown (and the terminal's echo is restored even
// when the program is interrupted meanwhile). nullopt when there is no terminal or it
// closed before a whole line came. For the modes that have nothing else to do meanwhile.
std::optional<QString> AskOnTerminal(const QString& question, bool echo, const QString& device = ControllingTerminal);

// One line of standard input, without its line break; nullopt at the end of the input.
std::optional<QString> ReadStandardInputLine();

// Whether a terminal can be asked (the process has a controlling terminal).
bool HasTerminal(const QString& device = ControllingTerminal);

// One question on a terminal that does not hold the program: the question is written at
// once and the answer is read from the event loop as it is typed, so that everything
// else (the other connections of a run, the keep-alive) goes on meanwhile. Echo is off
// (when asked) from before the question shows until the answer is in, or the question
// ends otherwise. The answer comes once: the line; nullopt when the terminal cannot be
// opened or closes before a whole line, or when the question is cancelled.
class TTerminalQuestion : public QObject {
    Q_OBJECT
public:
    TTerminalQuestion(const QString& device, const QString& question, bool echo,
                      TAnswerTo<std::optional<QString>> answer);
    ~TTerminalQuestion() override;  // cancels

    void Cancel();
    bool Open() const { return fd_ >= 0; }

private:
    void Read();
    void Finish(std::optional<QString> line);

    int fd_ = -1;
    std::unique_ptr<TEchoOff> echo_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QByteArray typed_;
    TAnswerTo<std::optional<QString>> answer_;
};

// The questions of a run on one terminal, one at a time: a question asked while another
// is open waits until that one is answered.
class TTerminalQuestions {
public:
    explicit TTerminalQuestions(QString device = ControllingTerminal) : device_(std::move(device)) {}
    ~TTerminalQuestions();

    void Ask(const QString& question, bool echo, TAnswerTo<std::optional<QString>> answer);
    // The open question and those waiting are answered nullopt, in the order asked.
    void DismissAll();

private:
    void Next();

    struct TWaiting {
        QString question;
        bool echo = true;
        TAnswerTo<std::optional<QString>> answer;
    };
    QString device_;
    std::unique_ptr<TTerminalQuestion> open_;
    // A question ends inside its own notification, so it is kept (without its terminal)
    // until the questions go; a run asks a handful.
    std::vector<std::unique_ptr<TTerminalQuestion>> ended_;
    std::deque<TWaiting> waiting_;
};
