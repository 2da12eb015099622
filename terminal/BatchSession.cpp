#include "terminal/BatchSession.h"
#include "session/ConnectionLog.h"

#include <QFileInfo>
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
constexpr int kRetriesAfterYes = 3;

}  // namespace

TQuestionTerminal TQuestionTerminal::Controlling()
{
    return {&HasTerminal, &AskOnTerminal};
}

bool TBatchSession::AskYesNo(const QString& question)
{
    if (!terminal_.Available())
        return false;
    const std::optional<QString> answer = terminal_.Ask(question + QStringLiteral(" [y/N] "), true);
    return answer && answer->trimmed().startsWith(QLatin1Char('y'), Qt::CaseInsensitive);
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
    TSessionQuestions questions;
    questions.Login = [this](const TLoginQuestion& question, TAnswerTo<QString> answer) { answer(AskLogin(question)); };
    questions.Overwrite = [this](const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer) {
        answer(AskOverwrite(target));
    };
    questions.Identity = [this](const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer) {
        answer(AskIdentity(identity));
    };
    questions.Reconnect = [this](TAnswerTo<std::optional<int>> answer) {
        log_->Progress().Clear();
        answer(AskYesNo(QStringLiteral("The connection to the server broke. Connect again?"))
                   ? std::optional<int>(kRetriesAfterYes)
                   : std::nullopt);
    };
    questions.ReconnectRun = [this](int failedAttempts, TAnswerTo<std::optional<int>> answer) {
        answer(ReconnectDuringRun(failedAttempts));
    };
    session_.SetQuestions(questions);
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

    SetDialQuestion([this](const QString& question) {
        log_->Progress().Clear();
        return AskYesNo(question);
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

// Accepted: a fingerprint given with --trust-certificate, or the user's answer on the
// terminal. A certificate that is not the one trusted before for the server is refused
// unless its fingerprint was given.
TIdentityAnswer TBatchSession::AskIdentity(const TServerIdentity& identity)
{
    log_->Progress().Clear();
    const QString& fingerprint = identity.fingerprint;
    const bool given = trustedCertificates_.contains(fingerprint);
    log_->AddMessage(IdentityDescription(identity), identity.trustedBefore.isEmpty() ? TLogLineKind::Status : TLogLineKind::Error);
    if (given) {
        log_->Say(QStringLiteral("Accepted for this run: its fingerprint was given with --trust-certificate."));
        return TIdentityAnswer::TrustOnce;
    }
    if (!identity.trustedBefore.isEmpty()) {
        log_->AddMessage(QStringLiteral("Refused: the server's certificate has changed. If the change is known to be "
                                        "right, give --trust-certificate=SHA256:%1").arg(fingerprint), TLogLineKind::Error);
        return TIdentityAnswer::Cancel;
    }
    if (!terminal_.Available()) {
        log_->AddMessage(QStringLiteral("Refused: there is no terminal to ask; to accept it, give "
                                        "--trust-certificate=SHA256:%1").arg(fingerprint), TLogLineKind::Error);
        return TIdentityAnswer::Cancel;
    }
    const std::optional<QString> answer =
        terminal_.Ask(QStringLiteral("Trust this certificate? [a]lways, [o]nce, [N]o: "), true);
    const QString word = answer.value_or(QString()).trimmed().toLower();
    if (word.startsWith(u'a'))
        return TIdentityAnswer::TrustAlways;
    if (word.startsWith(u'o'))
        return TIdentityAnswer::TrustOnce;
    return TIdentityAnswer::Cancel;
}

TBatchSession::~TBatchSession()
{
    SetDialQuestion({});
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
    if (Begin(result)) {
        runLine_ = session_.Connections() > 1;
        log_->SetFileProgress(!runLine_);
        for (const TFileResult& file : session_.SendFiles())
            result.files.append({file.file.argument, file.outcome == TFileOutcome::Stored, file.problem});
        log_->Progress().Finish();
    } else {
        for (const TSendFile& file : session_.Files())
            result.files.append({file.argument, false, QStringLiteral("not sent")});
    }
    session_.Quit();
    session_.WaitUntilEnded(kQuitDeadlineMs);
    try {
        CloseSettings();
    } catch (const std::exception&) {
        // Nothing is left to do with the settings at the end of the run.
    }
    return result;
}

bool TBatchSession::Begin(TBatchResult& result)
{
    if (!QFileInfo(profilePath_).isFile()) {
        result.sessionProblem = QStringLiteral("there is no profile '%1'").arg(profilePath_);
        return false;
    }
    try {
        session_.Open(profilePath_);
    } catch (const std::exception& failure) {
        result.sessionProblem = QStringLiteral("the profile '%1' cannot be used: %2")
                                    .arg(profilePath_, QString::fromLocal8Bit(failure.what()));
        return false;
    }
    session_.LogInTogether();
    // Uploading into whatever folder the login landed in would put the files where
    // nobody looks for them: a default folder that cannot be entered ends the run.
    return session_.WaitUntilReady(&result.sessionProblem);
}

QString TBatchSession::AskLogin(const TLoginQuestion& asked)
{
    log_->Progress().Clear();
    const QString& host = asked.host;
    const QString& user = asked.user;
    const bool password = asked.need == TLoginNeed::Password;
    if (!asked.refused.isEmpty())
        log_->Say(QStringLiteral("The server refused the %1: %2")
                      .arg(password ? QStringLiteral("password") : QStringLiteral("user name"), asked.refused));
    const QString what = password ? QStringLiteral("password") : QStringLiteral("user name");
    if (!terminal_.Available()) {
        log_->Say(QStringLiteral("The profile has no %1 and there is no terminal to ask for it.").arg(what));
        return {};
    }
    const QString question = password ? QStringLiteral("Password for %1@%2: ").arg(user, BracketedAddress(host))
                                      : QStringLiteral("User name for %1: ").arg(host);
    const std::optional<QString> answer = terminal_.Ask(question, !password);
    if (!answer) {
        log_->Say(QStringLiteral("The terminal closed before a %1 was given.").arg(what));
        return {};
    }
    // As in the window: a blank answer is no answer.
    return answer->trimmed().isEmpty() ? QString() : *answer;
}

TOverwriteDecision TBatchSession::AskOverwrite(const TExistingTarget& target)
{
    log_->Progress().Clear();
    const QString& name = target.local.name;
    if (!terminal_.Available()) {
        log_->Say(QStringLiteral("'%1' exists on the server; there is no terminal to ask (see --on-exists).").arg(name));
        return odCancel;
    }
    log_->Say(QStringLiteral("'%1' exists on the server.\n  this file:     %2\n  on the server: %3")
                  .arg(name, LocalFactsText(target.local), RemoteFactsText(target.remote)));
    for (;;) {
        const std::optional<QString> answer = terminal_.Ask(
            QStringLiteral("'%1' exists on the server: [o]verwrite, [r]esume or [s]kip it (O, R, S: the same for all)? ")
                .arg(name),
            true);
        if (!answer) {
            // Nobody is left to answer: every later existing target is skipped too.
            log_->Say(QStringLiteral("'%1' exists on the server; the terminal closed before an answer came.").arg(name));
            return odCancelAll;
        }
        const QString word = answer->trimmed();
        for (const auto& entry : kOverwriteLetters)
            if (word.size() == 1 && word.at(0) == QLatin1Char(entry.letter))
                return entry.decision;
    }
}
