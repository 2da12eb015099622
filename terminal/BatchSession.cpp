#include "terminal/BatchSession.h"
#include "terminal/IdentityRule.h"
#include "session/ConnectionLog.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <unistd.h>

#include "session/CertificateTrust.h"
#include "terminal/ConsoleSessionLog.h"
#include "terminal/TerminalPrompt.h"
#include "session/uAppOptions.h"
#include "dialup/ConnectionCheck.h"
#include "support/TextRoutines.h"
#include "session/ProgressText.h"

namespace {

constexpr struct {
    const char* word;
    TOnExists value;
    TOverwriteDecision decision;
} kOnExistsWords[] = {
    {"ask", TOnExists::Ask, odOverwrite},
    {"overwrite", TOnExists::Overwrite, odOverwriteAll},
    {"resume", TOnExists::Resume, odResumeAll},
    {"skip", TOnExists::Skip, odCancelAll},
};

// The answers to the existing-target question typed on the terminal; a capital letter
// gives the same answer for every later existing target.
constexpr struct {
    char letter;
    TOverwriteDecision decision;
} kOverwriteLetters[] = {
    {'o', odOverwrite}, {'r', odResume}, {'s', odCancel}, {'O', odOverwriteAll}, {'R', odResumeAll}, {'S', odCancelAll},
};

constexpr int kQuitDeadlineMs = 10 * 1000;
// How long the login and the default folder may take; the client's own time limits
// normally end them much earlier.
constexpr int kLoginDeadlineMs = 5 * 60 * 1000;
constexpr int kRetriesAfterYes = 3;

}  // namespace

TQuestionTerminal::TQuestionTerminal(std::function<bool()> available, TAsk ask, std::function<void()> dismissAll,
                                     TAskAtOnce askAtOnce)
    : Available(std::move(available)), Ask(std::move(ask)), DismissAll(std::move(dismissAll)),
      AskAtOnce(std::move(askAtOnce))
{
}

TQuestionTerminal::TQuestionTerminal(std::function<bool()> available, TAskAtOnce answerAtOnce)
    : Available(std::move(available)),
      Ask([answerAtOnce](const QString& question, bool echo, TAnswerTo<std::optional<QString>> answer) {
          answer(answerAtOnce(question, echo));
      }),
      DismissAll([] {}), AskAtOnce(std::move(answerAtOnce))
{
}

TQuestionTerminal TQuestionTerminal::Controlling(const QString& device)
{
    auto questions = std::make_shared<TTerminalQuestions>(device);
    return {[device] { return HasTerminal(device); },
            [questions](const QString& question, bool echo, TAnswerTo<std::optional<QString>> answer) {
                questions->Ask(question, echo, std::move(answer));
            },
            [questions] { questions->DismissAll(); },
            [device](const QString& question, bool echo) { return AskOnTerminal(question, echo, device); }};
}

namespace {

bool IsYes(const std::optional<QString>& answer)
{
    return answer && answer->trimmed().startsWith(QLatin1Char('y'), Qt::CaseInsensitive);
}

QString YesNoQuestion(const QString& question)
{
    return question + QStringLiteral(" [y/N] ");
}

}  // namespace

void TBatchSession::DismissQuestions()
{
    const QScopedValueRollback quiet(dismissing_, true);
    terminal_.DismissAll();
}

void TBatchSession::AskYesNo(const QString& question, TAnswerTo<bool> answer)
{
    if (!terminal_.Available())
        return answer(false);
    terminal_.Ask(YesNoQuestion(question), true,
                  [answer = std::move(answer)](const std::optional<QString>& typed) { answer(IsYes(typed)); });
}

std::optional<TOnExists> OnExistsFromWord(const QString& word)
{
    for (const auto& entry : kOnExistsWords)
        if (word.compare(QLatin1String(entry.word), Qt::CaseInsensitive) == 0)
            return entry.value;
    return std::nullopt;
}

TOverwriteDecision DecisionForOnExists(TOnExists onExists)
{
    for (const auto& entry : kOnExistsWords)
        if (entry.value == onExists)
            return entry.decision;
    return odOverwrite;
}

bool TBatchResult::AllStored() const
{
    if (!sessionProblem.isEmpty())
        return false;
    for (const TBatchFileResult& file : files)
        if (!file.stored)
            return false;
    return true;
}

TBatchSession::TBatchSession(const QString& profilePath, const QStringList& files, TOnExists onExists)
    : profilePath_(profilePath), files_(files)
{
    OverwriteDecision = DecisionForOnExists(onExists);
    log_ = std::make_unique<TConsoleSessionLog>(stderr, ::isatty(STDERR_FILENO) == 1);
    // The questions are read from the terminal as they are typed, while the run goes on.
    TSessionQuestions questions;
    questions.Login = [this](const TLoginQuestion& question, TAnswerTo<QString> answer) {
        AskLogin(question, std::move(answer));
    };
    questions.Overwrite = [this](const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer) {
        AskOverwrite(target, std::move(answer));
    };
    questions.Identity = [this](const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer) {
        AskIdentity(identity, std::move(answer));
    };
    questions.Reconnect = [this](TAnswerTo<std::optional<int>> answer) {
        log_->Progress().Clear();
        // The connection is gone, and with it the login's question still on the terminal
        // (a password): that one would hold this one back for an answer nobody hears.
        DismissQuestions();
        AskYesNo(QStringLiteral("The connection to the server broke. Connect again?"),
                 [answer = std::move(answer)](bool yes) { answer(yes ? std::optional<int>(kRetriesAfterYes) : std::nullopt); });
    };
    questions.ReconnectRun = [this](int failedAttempts, TAnswerTo<std::optional<int>> answer) {
        answer(ReconnectDuringRun(failedAttempts));
    };
    questions.Dial = [this](const QString& question, TAnswerTo<bool> answer) {
        log_->Progress().Clear();
        AskYesNo(question, std::move(answer));
    };
    session_.SetQuestions(questions);
    // A run that is being stopped (Ctrl-C) has nothing left to ask: an open question ends,
    // its echo back on, answered with what changes nothing.
    connect(&session_, &TSendSession::Changed, this, [this] {
        const TSessionPhase phase = session_.Phase();
        if (phase != std::exchange(questionsPhase_, phase) && phase == TSessionPhase::Stopping)
            DismissQuestions();
    });
    connect(&session_, &TSendSession::ClientMade, this, [this](TRemoteClient* client) { log_->Follow(*client); });
    connect(&session_, &TSendSession::Notice, this, [this](const QString& text) { log_->Say(text); });
    connect(&session_, &TSendSession::ConnectionOpened, this, [this](TRemoteClient* client, int number) {
        connectionLogs_.push_back(std::make_unique<TConnectionLog>(
            *client, number, [this](const QString& text, int kind) { log_->AddMessage(text, kind); }));
    });
    connect(&session_, &TSendSession::ConnectionClosing, this, [this](TRemoteClient* client, int) {
        std::erase_if(connectionLogs_, [client](const auto& log) { return &log->Client() == client; });
    });
    connect(&session_, &TSendSession::FileStarted, this, [this](int, int, const TSendFile&) {
        const TRunProgress run = session_.RunProgress();
        if (runLine_ && !log_->Progress().Running())
            log_->Progress().Start(RunFilesText(run.filesDone, run.files), run.bytes, 0);
    });
    connect(&session_, &TSendSession::Changed, this, [this] {
        if (runLine_ && log_->Progress().Running())
            log_->Progress().Update(session_.RunProgress().bytesDone);
    });
    connect(&session_, &TSendSession::FileFinished, this, [this](int, int, const TFileResult& result) {
        if (!runLine_)
            log_->Progress().Finish();
        if (result.outcome != TFileOutcome::Stored)
            log_->AddMessage(QStringLiteral("%1: %2").arg(result.file.argument, result.problem), TLogLineKind::Error);
        const TRunProgress run = session_.RunProgress();
        if (runLine_ && log_->Progress().Running())
            log_->Progress().Update(RunFilesText(run.filesDone, run.files), run.bytesDone);
    });

    // Only the hang-up question at the program's end is asked at once: nothing runs after it.
    SetDialQuestion([this](const QString& question) {
        log_->Progress().Clear();
        return terminal_.Available() && IsYes(terminal_.AskAtOnce(YesNoQuestion(question), true));
    });
}

// Nobody watches a batch run: a connection that breaks under it is made again without a
// question, the site's retry count of times; when all of them fail, the run ends.
std::optional<int> TBatchSession::ReconnectDuringRun(int failedAttempts)
{
    if (failedAttempts == 0)
        return session_.RetrySettings().attempts;
    log_->Say(QStringLiteral("The connection could not be made again after %1 attempt(s).").arg(failedAttempts));
    return std::nullopt;
}

// Accepted: a fingerprint given with --trust-certificate (a certificate) or
// --trust-host-key (an SSH host key), or the user's answer on the terminal. An identity
// that is not the one trusted before for the server is refused unless its fingerprint
// was given; without a terminal, so is every other.
void TBatchSession::AskIdentity(const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer)
{
    log_->Progress().Clear();
    log_->AddMessage(IdentityDescription(identity), identity.trustedBefore.isEmpty() ? TLogLineKind::Status : TLogLineKind::Error);
    const TIdentityVerdict verdict = BatchIdentityVerdict(identity, trusted_, terminal_.Available());
    switch (verdict.step) {
    case TIdentityStep::Accept:
        log_->Say(verdict.said);
        return answer(TIdentityAnswer::TrustOnce);
    case TIdentityStep::Refuse:
        log_->AddMessage(verdict.said, TLogLineKind::Error);
        return answer(TIdentityAnswer::Cancel);
    case TIdentityStep::Ask:
        break;
    }
    terminal_.Ask(verdict.question, true, [identity, answer = std::move(answer)](const std::optional<QString>& typed) {
        answer(TypedIdentityAnswer(identity, typed.value_or(QString())));
    });
}

TBatchSession::~TBatchSession()
{
    SetDialQuestion({});
    DismissQuestions();  // while the session that asked is still there to hear it
    session_.SetQuestions({});
    log_.reset();
}

TBatchResult TBatchSession::Run()
{
    TBatchResult result;
    try {
        OpenSettings(QString());
    } catch (const std::exception& failure) {
        log_->Say(QStringLiteral("Warning: the settings could not be loaded (%1); the defaults apply.")
                      .arg(QString::fromLocal8Bit(failure.what())));
    }
    session_.SelectFiles(files_);
    for (const QString& note : session_.SelectionNotes())
        log_->AddMessage(note, TLogLineKind::Status);
    for (const TRefusedFile& refused : session_.Refused()) {
        log_->AddMessage(QStringLiteral("%1: %2").arg(refused.argument, refused.reason), TLogLineKind::Error);
        result.files.append({refused.argument, false, refused.reason});
    }
    // The run is the batch mode's whole program: its event loop runs until the flow is over.
    QEventLoop loop;
    bool over = false;
    TTask<> flow = Send(result);
    flow.Launch([&] {
        over = true;
        loop.quit();
    });
    if (!over)
        loop.exec();
    flow.Rethrow();
    try {
        CloseSettings();
    } catch (const std::exception&) {
        // Nothing is left to do with the settings at the end of the run.
    }
    return result;
}

TTask<> TBatchSession::Send(TBatchResult& result)
{
    const bool ready = co_await Begin(result);
    if (ready) {
        runLine_ = session_.Connections() > 1;
        log_->SetFileProgress(!runLine_);
        QList<TFileResult> files;
        const QMetaObject::Connection taken =
            connect(&session_, &TSendSession::RunEnded, this, [&files](const QList<TFileResult>& ended) { files = ended; });
        auto ended = Signalled(this, &session_, &TSendSession::RunEnded);
        session_.Send();
        co_await ended;
        disconnect(taken);
        for (const TFileResult& file : std::as_const(files))
            result.files.append({file.file.argument, file.outcome == TFileOutcome::Stored, file.problem});
        log_->Progress().Finish();
    } else {
        for (const TSendFile& file : session_.Files())
            result.files.append({file.argument, false, QStringLiteral("not sent")});
    }
    session_.Quit();
    if (!session_.ConnectionClosed()) {
        auto closed = Signalled(this, &session_, &TSendSession::Closed, kQuitDeadlineMs);
        co_await closed;
    }
}

TTask<bool> TBatchSession::Begin(TBatchResult& result)
{
    if (!QFileInfo(profilePath_).isFile()) {
        result.sessionProblem = QStringLiteral("there is no profile '%1'").arg(profilePath_);
        co_return false;
    }
    try {
        session_.Open(profilePath_);
    } catch (const std::exception& failure) {
        result.sessionProblem = QStringLiteral("the profile '%1' cannot be used: %2")
                                    .arg(profilePath_, QString::fromLocal8Bit(failure.what()));
        co_return false;
    }
    session_.LogInTogether();
    if (session_.Readiness(nullptr) == TSendSession::TReadiness::Pending) {
        auto loggedIn = Signalled(this, &session_, &TSendSession::LoginDone, kLoginDeadlineMs);
        const std::optional<bool> done = co_await loggedIn;
        if (!done) {
            result.sessionProblem = QStringLiteral("the login failed: no answer in time");
            co_return false;
        }
    }
    // Uploading into whatever folder the login landed in would put the files where
    // nobody looks for them: a default folder that cannot be entered ends the run.
    co_return session_.Readiness(&result.sessionProblem) == TSendSession::TReadiness::Ready;
}

void TBatchSession::AskLogin(const TLoginQuestion& asked, TAnswerTo<QString> answer)
{
    log_->Progress().Clear();
    const QString& host = asked.host;
    const QString& user = asked.user;
    const bool password = asked.need == TLoginNeed::Password;
    if (!asked.refused.isEmpty())
        log_->Say(QStringLiteral("The server refused the %1: %2")
                      .arg(password ? QStringLiteral("password") : QStringLiteral("user name"), asked.refused));
    const QString what = password ? QStringLiteral("password") : QStringLiteral("user name");
    // ssh's own prompts (a key's passphrase, keyboard-interactive) are asked in its words.
    const bool sshWords = !asked.prompt.isEmpty();
    if (!terminal_.Available()) {
        log_->Say(sshWords ? QStringLiteral("ssh asks \"%1\" and there is no terminal to ask.").arg(asked.prompt)
                           : QStringLiteral("The profile has no %1 and there is no terminal to ask for it.").arg(what));
        return answer({});
    }
    const QString question = sshWords  ? asked.prompt + u' '
                             : password ? QStringLiteral("Password for %1@%2: ").arg(user, BracketedAddress(host))
                                        : QStringLiteral("User name for %1: ").arg(host);
    terminal_.Ask(question, !password, [this, what, answer = std::move(answer)](const std::optional<QString>& typed) {
        if (!typed) {
            if (!dismissing_)
                log_->Say(QStringLiteral("The terminal closed before a %1 was given.").arg(what));
            return answer({});
        }
        // As in the window: a blank answer is no answer.
        answer(typed->trimmed().isEmpty() ? QString() : *typed);
    });
}

void TBatchSession::AskOverwrite(const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer)
{
    log_->Progress().Clear();
    const QString& name = target.local.name;
    if (!terminal_.Available()) {
        log_->Say(QStringLiteral("'%1' exists on the server; there is no terminal to ask (see --on-exists).").arg(name));
        return answer(odCancel);
    }
    log_->Say(QStringLiteral("'%1' exists on the server.\n  this file:     %2\n  on the server: %3")
                  .arg(name, LocalFactsText(target.local), RemoteFactsText(target.remote)));
    AskOverwriteLetter(name, std::move(answer));
}

// Asked again until one of the letters comes.
void TBatchSession::AskOverwriteLetter(const QString& name, TAnswerTo<TOverwriteDecision> answer)
{
    terminal_.Ask(
        QStringLiteral("'%1' exists on the server: [o]verwrite, [r]esume or [s]kip it (O, R, S: the same for all)? ")
            .arg(name),
        true, [this, name, answer = std::move(answer)](const std::optional<QString>& typed) {
            if (!typed) {
                if (dismissing_)
                    return answer(odCancel);
                // Nobody is left to answer: every later existing target is skipped too.
                log_->Say(QStringLiteral("'%1' exists on the server; the terminal closed before an answer came.").arg(name));
                return answer(odCancelAll);
            }
            const QString word = typed->trimmed();
            for (const auto& entry : kOverwriteLetters)
                if (word.size() == 1 && word.at(0) == QLatin1Char(entry.letter))
                    return answer(entry.decision);
            AskOverwriteLetter(name, answer);
        });
}
