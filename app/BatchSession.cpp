/*
 * Carries a batch run through settings, login, default folder, uploads and QUIT, and collects a
 * result for each file argument. The engine reports through callbacks set in the constructor,
 * which do little more than set flags and gather error texts. Each step starts an engine command,
 * then turns the event loop in WaitUntil until those flags or the engine's state show that it
 * ended. The shared error list is cleared before the folder change and before each upload, so what
 * it holds afterwards belongs to that step. Questions raised by the engine in the middle of a step
 * are answered from the command line's choice or on the terminal.
 */
#include "app/BatchSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <climits>
#include <unistd.h>

#include "app/ConsoleSessionLog.h"
#include "app/TerminalPrompt.h"
#include "app/uAppOptions.h"
#include "dialup/ConnectionCheck.h"
#include "views/CVNMFTP.h"
#include "views/FtpMsg.h"
#include "views/SendFiles.h"
#include "views/SiteProfile.h"

namespace {

// Whole words are compared without regard to case: "SKIP" is found, "over" is not.
constexpr struct {
    const char* word;
    TOnExists value;
} kOnExistsWords[] = {
    {"ask", TOnExists::Ask}, {"overwrite", TOnExists::Overwrite}, {"resume", TOnExists::Resume}, {"skip", TOnExists::Skip},
};

// The answers to the existing-target question typed on the terminal; a capital letter
// gives the same answer for every later existing target.
constexpr struct {
    // Kept in lower case, because the typed letter is lowered before the comparison. Ask must not
    // appear here, or the question loop could not end on a match.
    char letter;
    TOnExists value;
} kOverwriteLetters[] = {{'o', TOnExists::Overwrite}, {'r', TOnExists::Resume}, {'s', TOnExists::Skip}};

// How long the login and the QUIT may take before the run gives up on them; the engine's
// own time limits normally end them much earlier.
constexpr int kLoginDeadlineMs = 5 * 60 * 1000;
constexpr int kQuitDeadlineMs = 10 * 1000;
constexpr int kRetriesAfterYes = 3;

// Only an answer that begins with y or Y after trimming is a yes. An empty line or a closed
// terminal counts as no.
bool AskYesNo(const QString& question)
{
    const std::optional<QString> answer = AskOnTerminal(question + QStringLiteral(" [y/N] "), true);
    return answer && answer->trimmed().startsWith(QLatin1Char('y'), Qt::CaseInsensitive);
}

}  // namespace

std::optional<TOnExists> OnExistsFromWord(const QString& word)
{
    for (const auto& entry : kOnExistsWords)
        if (word.compare(QLatin1String(entry.word), Qt::CaseInsensitive) == 0)
            return entry.value;
    return std::nullopt;
}

// The session problem is tested on its own because an empty file list would otherwise pass the
// loop and count as success.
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
    : profilePath_(profilePath), files_(files), onExists_(onExists), engine_(std::make_unique<TCVNMFTP>())
{
    // The engine as the Send-To window sets it up.
    engine_->SetAsynchronous(true);
    engine_->SetNoopInterval(120);
    engine_->SetKeepOpen(true);
    engine_->SetNoopStyle(true);
    engine_->SetSetInitialDirOnLogin(false);
    engine_->SetAutoRetry(true);
    engine_->SetRetries(3);
    engine_->SetRetryInterval(15);
    engine_->SetServerType(ftpstAutoDetect);
    engine_->SetCache(false);
    engine_->SetCacheExpire(7);
    engine_->SetTransferMode(BinaryTransfer);
    engine_->SetProxyType(proxyNone);
    engine_->SetProxyPort(21);
    engine_->SetPassive(false);
    engine_->SetStampUpload(false);

    // The log works on a reference to the engine, so it has to be gone before the engine is
    // destroyed.
    log_ = std::make_unique<TConsoleSessionLog>(*engine_, stderr, ::isatty(STDERR_FILENO) == 1);

    // Reverses the asynchronous mode set above once the engine reports ready; QuitSession turns it
    // on again for the QUIT.
    engine_->OnFtpReady = [this](TMFtp*) { engine_->SetAsynchronous(false); };
    engine_->OnLoggedIn = [this](TMFtp*) {
        loggedIn_ = true;
        // From here on a broken connection is not re-established behind the user's back.
        engine_->SetAutoRetry(false);
    };
    engine_->OnFileStored = [this](TMFtp*) { stored_ = true; };
    engine_->OnFtpQuit = [this](TMFtp*) { quitDone_ = true; };
    engine_->OnFtpError = [this](TMFtp*, FtpError error, const QString& text) {
        // An entry is added even when the engine gives no text, since the steps recognise a
        // failure by this list not being empty.
        errorsSeen_ << (text.trimmed().isEmpty() ? FtpErrorDefaultText(error) : text.trimmed());
    };
    engine_->OnFtpNeedInfo = [this](TMFtp*, TMFtpInfoNeeded need, QString& value) {
        // Other kinds of request leave the value as the engine passed it. AnswerNeed relies on
        // this filter: what is neither an overwrite nor a password request is taken as the user
        // name.
        if (need == niUsername || need == niPassword || need == niOverwrite)
            value = AnswerNeed(need);
    };

    // This question is registered outside the object while the function holds a pointer to it, so
    // the destructor has to take it back.
    SetDialQuestion([this](const QString& question) {
        if (!HasTerminal())
            return false;
        log_->Progress().Clear();
        return AskYesNo(question);
    });
    // Without a terminal the answer is no. The progress line is cleared first so that the question
    // does not end up on the same line.
    engine_->SetReconnectPrompt([this](TMFtp*) {
        TReconnectAnswer answer;
        log_->Progress().Clear();
        answer.Retry = HasTerminal() && AskYesNo(QStringLiteral("The connection to the server broke. Connect again?"));
        answer.RetryCount = kRetriesAfterYes;
        return answer;
    });
}

TBatchSession::~TBatchSession()
{
    // Unregistered before the log goes, because the registered function uses both this object and
    // its log.
    SetDialQuestion({});
    log_.reset();
}

// Settings that cannot be loaded do not stop the run. After a failed login or folder change, the
// result still gets one "not sent" entry for each argument, so the caller's totals match the
// command line.
TBatchResult TBatchSession::Run()
{
    TBatchResult result;
    try {
        OpenSettings(QString());
    } catch (const std::exception& failure) {
        log_->Say(QStringLiteral("Warning: the settings could not be loaded (%1); the defaults apply.")
                      .arg(QString::fromLocal8Bit(failure.what())));
    }
    if (Login(result) && EnterDefaultFolder(result))
        UploadAll(result);
    else
        for (const QString& file : files_)
            result.files.append({file, false, QStringLiteral("not sent")});
    // Also reached after a failed login, where it returns at once if there is no connection.
    QuitSession();
    try {
        CloseSettings();
    } catch (const std::exception&) {
        // Nothing is left to do with the settings at the end of the run.
    }
    return result;
}

bool TBatchSession::Login(TBatchResult& result)
{
    // A missing path and a folder are both turned down here, before the engine is touched.
    if (!QFileInfo(profilePath_).isFile()) {
        result.sessionProblem = QStringLiteral("there is no profile '%1'").arg(profilePath_);
        return false;
    }
    QString profile;
    try {
        // Fills in the default directory as well as the engine. No connect call follows in this
        // method, so the wait below counts on the login having been set going by this point.
        AssignSiteProfile(profilePath_, engine_.get(), profile, defaultDirectory_);
    } catch (const std::exception& failure) {
        result.sessionProblem = QStringLiteral("the profile '%1' cannot be used: %2").arg(profilePath_, QString::fromLocal8Bit(failure.what()));
        return false;
    }
    // Failure needs all three signs: idle, not connected and an error reported. Idle and
    // unconnected alone can also describe an engine that has not begun yet, and the wait would
    // then end too early.
    const bool answered = WaitUntil(
        [this] { return loggedIn_ || (!engine_->Busy() && !engine_->Connected() && !errorsSeen_.isEmpty()); },
        kLoginDeadlineMs);
    // The flag decides and not the wait's result, which is true for a reported failure as well.
    // That result only chooses the message: the collected errors, or "no answer in time" after
    // five minutes.
    if (loggedIn_)
        return true;
    result.sessionProblem = QStringLiteral("the login failed: %1")
                                .arg(answered ? errorsSeen_.join(QLatin1String("; ")) : QStringLiteral("no answer in time"));
    return false;
}

bool TBatchSession::EnterDefaultFolder(TBatchResult& result)
{
    // A blank folder in the profile means staying where the login landed, which is a success.
    if (defaultDirectory_.trimmed().isEmpty())
        return true;
    // Errors from the login, such as a first attempt that failed before a retry worked, would
    // otherwise be taken for a failed folder change.
    errorsSeen_.clear();
    engine_->ChangeFolder(defaultDirectory_);
    WaitUntil([this] { return !engine_->Busy(); }, kLoginDeadlineMs);
    // Uploading into whatever folder the login landed in would put the files where
    // nobody looks for them.
    if (errorsSeen_.isEmpty() && engine_->LoggedIn())
        return true;
    result.sessionProblem = QStringLiteral("cannot change into the default folder '%1': %2")
                                .arg(defaultDirectory_, errorsSeen_.isEmpty() ? QStringLiteral("the connection is gone")
                                                                              : errorsSeen_.join(QLatin1String("; ")));
    return false;
}

// The engine asks about an existing target only on servers that accepted its resume
// probe at login (it learns the remote size from SIZE). Elsewhere it would overwrite
// without asking, which --on-exists=skip or ask must not allow: the folder's listing
// tells which names exist.
QSet<QString> TBatchSession::ListExistingNames()
{
    QSet<QString> names;
    engine_->ListFolder(QString());
    WaitUntil([this] { return !engine_->Busy(); }, kLoginDeadlineMs);
    // The list may be null, which the loop condition covers. Names are stored as listed, so the
    // later lookup is case-sensitive.
    const TMFtpFileInfoList* list = engine_->FileList();
    for (int i = 0; list && i < list->Count(); ++i)
        names.insert(list->At(i).FileName);
    return names;
}

void TBatchSession::UploadAll(TBatchResult& result)
{
    const bool engineAsks = engine_->ResumeSupported();
    QSet<QString> existing;
    // With Overwrite the answer is the same whether or not a name exists, so the listing is saved.
    if (!engineAsks && onExists_ != TOnExists::Overwrite)
        existing = ListExistingNames();
    for (const QString& argument : files_) {
        TBatchFileResult file{argument, false, {}};
        const QFileInfo info(argument);
        // The order matters: a missing file also reports size 0 and would be called empty if that
        // test came first. The connection is tested again for each file, so once it is lost the
        // remaining files are reported without an attempt.
        if (!info.exists())
            file.problem = QStringLiteral("no such file");
        else if (info.isDir())
            file.problem = QStringLiteral("is a folder");
        else if (info.size() == 0)
            file.problem = QStringLiteral("empty file: nothing to send");
        else if (!engine_->Connected() || !engine_->LoggedIn())
            file.problem = QStringLiteral("not sent: the connection is gone");
        if (!file.problem.isEmpty()) {
            log_->AddMessage(QStringLiteral("%1: %2").arg(argument, file.problem), mkError);
            result.files.append(file);
            continue;
        }
        // These three belong to a single upload. A leftover error or skip would fail the next
        // file, and a leftover stored flag could make a broken upload look complete.
        errorsSeen_.clear();
        skipped_ = false;
        stored_ = false;
        const QString path = info.absoluteFilePath();
        // Asked here only when the engine does not ask by itself; otherwise the same question
        // comes through AnswerNeed during the upload.
        if (!engineAsks && existing.contains(info.fileName())) {
            if (AnswerOverwrite(info.fileName()) == QLatin1String("Resume"))
                log_->Say(QStringLiteral("This server cannot resume uploads: '%1' is sent again as a whole.").arg(info.fileName()));
            if (skipped_) {
                file.problem = skipReason_;
                log_->AddMessage(QStringLiteral("%1: %2").arg(argument, file.problem), mkError);
                result.files.append(file);
                continue;
            }
        }
        ChooseTransferType(*engine_, path);
        engine_->Upload(path, info.fileName());
        // INT_MAX milliseconds is about 24 days, in effect no limit, since the time an upload
        // takes depends on its size and the line.
        WaitUntil([this] { return !engine_->Busy(); }, INT_MAX);
        log_->Progress().Finish();
        // The skip comes first so that errors left by the cancelled transfer cannot hide the real
        // reason. No error is not enough for success: the engine must also have reported the file
        // as stored.
        if (skipped_)
            file.problem = skipReason_;
        else if (!errorsSeen_.isEmpty())
            file.problem = errorsSeen_.join(QLatin1String("; "));
        else if (!stored_)
            file.problem = QStringLiteral("the upload did not complete");
        file.stored = file.problem.isEmpty();
        // Files go up under their bare names, so a/x.txt and b/x.txt share one target. Adding the
        // name makes the second one count as existing.
        if (file.stored)
            existing.insert(info.fileName());
        result.files.append(file);
    }
}

void TBatchSession::QuitSession()
{
    if (!engine_->Connected())
        return;
    engine_->SetAsynchronous(true);
    engine_->Quit();
    // A server that drops the connection without a proper goodbye also ends the wait.
    WaitUntil([this] { return quitDone_ || !engine_->Connected(); }, kQuitDeadlineMs);
}

QString TBatchSession::AnswerNeed(int need)
{
    log_->Progress().Clear();
    if (need == niOverwrite)
        return AnswerOverwrite(QFileInfo(engine_->CurrentFile()).fileName());
    const bool password = need == niPassword;
    const QString what = password ? QStringLiteral("password") : QStringLiteral("user name");
    if (!HasTerminal()) {
        log_->Say(QStringLiteral("The profile has no %1 and there is no terminal to ask for it.").arg(what));
        return {};
    }
    const QString question = password ? QStringLiteral("Password for %1@%2: ").arg(engine_->Username(), engine_->Server())
                                      : QStringLiteral("User name for %1: ").arg(engine_->Server());
    // An answer that is not blank is passed on untrimmed, because spaces can be part of a
    // password.
    const std::optional<QString> answer = AskOnTerminal(question, !password);
    if (!answer) {
        log_->Say(QStringLiteral("The terminal closed before a %1 was given.").arg(what));
        return {};
    }
    // As in the window: a blank answer is no answer.
    return answer->trimmed().isEmpty() ? QString() : *answer;
}

// Serves both the engine's question and UploadAll's own check. Besides the returned word it leaves
// two side results: skipped_ is set for "Cancel", and skipReason_ holds the text for the file's
// result.
QString TBatchSession::AnswerOverwrite(const QString& name)
{
    // An earlier "same for all" answer takes precedence over the command line's choice.
    TOnExists decision = decisionForAll_.value_or(onExists_);
    if (decision == TOnExists::Ask && !HasTerminal()) {
        decision = TOnExists::Skip;
        skipReason_ = QStringLiteral("exists on the server; there is no terminal to ask (see --on-exists)");
    } else {
        skipReason_ = QStringLiteral("exists on the server: skipped");
    }
    // Repeats until exactly one known letter is typed; an empty line, "x" or "ov" brings the
    // question again.
    while (decision == TOnExists::Ask) {
        const std::optional<QString> answer = AskOnTerminal(
            QStringLiteral("'%1' exists on the server: [o]verwrite, [r]esume or [s]kip it (O, R, S: the same for all)? ").arg(name),
            true);
        if (!answer) {
            // Nobody is left to answer: every later existing target is skipped too.
            decisionForAll_ = decision = TOnExists::Skip;
            skipReason_ = QStringLiteral("exists on the server; the terminal closed before an answer came");
            break;
        }
        const QString word = answer->trimmed();
        for (const auto& entry : kOverwriteLetters) {
            if (word.size() == 1 && word.at(0).toLower() == QLatin1Char(entry.letter)) {
                decision = entry.value;
                // "R" resumes this file and is remembered for later ones, while "r" counts for
                // this file only.
                if (word.at(0).isUpper())
                    decisionForAll_ = decision;
            }
        }
    }
    switch (decision) {
    case TOnExists::Overwrite:
        return QStringLiteral("Overwrite");
    case TOnExists::Resume:
        return QStringLiteral("Resume");
    default:
        skipped_ = true;
        return QStringLiteral("Cancel");
    }
}

// The condition is tested before the deadline and before events are processed, so one that already
// holds returns true at once.
bool TBatchSession::WaitUntil(const std::function<bool()>& done, int deadlineMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(50);
    // Each tick ends loop.exec(), so the condition and the deadline are looked at about every 50
    // ms even when nothing else happens. A wait can therefore run slightly past its deadline.
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start();
    while (!done()) {
        if (elapsed.elapsed() >= deadlineMs)
            return false;
        loop.exec();
    }
    return true;
}
