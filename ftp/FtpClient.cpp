#include "ftp/FtpClient.h"

#include "ftp/DateHelpers.h"
#include "ftp/FtpLogLines.h"
#include "ftp/TransferType.h"
#include "support/Errors.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>

namespace {

// An FTP server takes as many logins as it allows; the run asks for at most this many.
constexpr int kMostConnections = 8;
// How often a refused login looks whether its connection has gone yet.
constexpr int kGoneCheckMs = 50;
// How often a refused password is asked again.
constexpr int kPasswordAsks = 3;

// The engine's word for what to do with an existing target.
QString ExistingAnswer(const std::optional<TOnExisting>& answer)
{
    if (!answer)
        return QStringLiteral("Cancel");
    return *answer == TOnExisting::Resume ? QStringLiteral("Resume") : QStringLiteral("Overwrite");
}

TStoreCheck CheckOf(TLateCheckOutcome::TState state)
{
    using TState = TLateCheckOutcome::TState;
    switch (state) {
    case TState::Passed:
        return TStoreCheck::Passed;
    case TState::Differs:
        return TStoreCheck::Differs;
    case TState::Unchecked:
        return TStoreCheck::Refused;
    case TState::Lost:
    case TState::Waiting:
        return TStoreCheck::Lost;
    case TState::None:
        break;
    }
    return TStoreCheck::NotAsked;
}

}  // namespace

TFtpClient::TFtpClient(std::unique_ptr<TMFtp> engine, TFtpClientSetup setup, QObject* parent)
    : TRemoteClient(parent), engine_(std::move(engine)), setup_(std::move(setup))
{
    engine_->SetAsynchronous(true);
    infoSlot_ = engine_->AddInfoListener(
        [](void* data, TMFtp*, FtpInfo info, const QString& text) { static_cast<TFtpClient*>(data)->Heard(info, text); },
        this);
    errorSlot_ = engine_->AddErrorListener(
        [](void* data, TMFtp*, FtpError error, const QString& text) { static_cast<TFtpClient*>(data)->Told(error, text); },
        this);
    for (const int index : {int(evFtpReady), int(evLoggedIn), int(evFileStored), int(evListingDone), int(evFtpQuit)}) {
        const int slot = engine_->AddEventListener(
            index, [index](void* data, TMFtp*) { static_cast<TFtpClient*>(data)->Event(index); }, this);
        eventSlots_.append({index, slot});
    }
    engine_->OnFtpNeedInfo = [this](TMFtp*, TMFtpInfoNeeded need, const QString&, TEngineAnswer<QString> answer) {
        NeedInfo(need, answer);
    };
    engine_->SetCertificatePrompt(
        [this](TMFtp*, const TCertificateQuestion& question, TEngineAnswer<TCertificateAnswer> answer) {
            AskIdentity(question, answer);
        });
}

TFtpClient::~TFtpClient()
{
    engine_->RemoveInfoListener(infoSlot_);
    engine_->RemoveErrorListener(errorSlot_);
    for (const auto& [index, slot] : eventSlots_)
        engine_->RemoveEventListener(index, slot);
    engine_->OnFtpNeedInfo = nullptr;
    engine_->SetCertificatePrompt({});
    engine_->SetReconnectPrompt(nullptr);
    engine_->SetDialPrompt(nullptr);
}

void TFtpClient::SetQuestions(TRemoteQuestions questions)
{
    questions_ = std::move(questions);
    if (questions_.Dial)
        engine_->SetDialPrompt([this](TMFtp*, const QString& question, TEngineAnswer<bool> answer) {
            questions_.Dial(question, [answer](const bool& yes) { answer(yes); });
        });
    else
        engine_->SetDialPrompt(nullptr);
    if (!questions_.Reconnect) {
        engine_->SetReconnectPrompt(nullptr);
        return;
    }
    engine_->SetReconnectPrompt([this](TMFtp*, TEngineAnswer<TReconnectAnswer> answer) {
        if (!passwordRefused_.isEmpty()) {
            answer(TReconnectAnswer{});  // not broken: refused (asked again once the connection is gone)
            return;
        }
        questions_.Reconnect([answer](const std::optional<int>& attempts) {
            TReconnectAnswer reconnect;
            reconnect.Retry = attempts.has_value();
            reconnect.RetryCount = attempts.value_or(0);
            answer(reconnect);
        });
    });
}

bool TFtpClient::MayAskAtLogin() const
{
    return engine_->Username().isEmpty() || engine_->Password().isEmpty() || engine_->Security() != TFtpSecurity::None;
}

TLoginAnswers TFtpClient::LoginAnswers() const
{
    return {engine_->Username().isEmpty() ? answered_.user : engine_->Username(),
            engine_->Password().isEmpty() ? answered_.password : engine_->Password()};
}

TRemoteCapabilities TFtpClient::Capabilities() const
{
    TRemoteCapabilities can;
    can.resume = engine_->ResumeSupported();
    can.probeNames = engine_->CanProbeNames();
    can.textMode = true;
    can.keepTimes = engine_->KeepTimes();
    can.verify = engine_->Verify() != TVerifyMode::None;
    can.connections = kMostConnections;
    can.security = engine_->Encrypted() ? QStringLiteral("TLS") : QString();
    return can;
}

QString TFtpClient::CurrentFolder() const
{
    return loggedIn_ ? engine_->CurrentDirectory() : QString();
}

TConnectionState TFtpClient::State() const
{
    if (ended_ || (!engine_->Connected() && !engine_->Busy() && verb_ != TVerb::Connect))
        return quitAsked_ && !ended_ ? TConnectionState::Closing : TConnectionState::Disconnected;
    if (quitAsked_)
        return TConnectionState::Closing;
    if (loggedIn_ && engine_->LoggedIn() && verb_ != TVerb::Connect && verb_ != TVerb::EnterDefault)
        return TConnectionState::Ready;
    return engine_->Connected() ? TConnectionState::LoggingIn : TConnectionState::Connecting;
}

// ---- Verbs -------------------------------------------------------------------------

// A verb called while the engine is busy with something of its own (a keep-alive) starts
// once that has ended.
void TFtpClient::Begin(TVerb verb, std::function<void()> complete, std::function<void()> start)
{
    Q_ASSERT(verb_ == TVerb::None);
    verb_ = verb;
    complete_ = std::move(complete);
    aborting_ = false;
    errors_.clear();
    stored_ = listed_ = copyDiffers_ = false;
    if (engine_->Busy() && engine_->Connected()) {
        start_ = std::move(start);
        return;
    }
    start();
}

void TFtpClient::Connect(TDone<TRemoteResult> done)
{
    // Until the login stands a broken connection is tried again as the settings say.
    BeginConnect(std::move(done), setup_.defaultFolder, setup_.retryLogin);
}

void TFtpClient::ConnectAgain(const QString& folder, TDone<TRemoteResult> done)
{
    // Once: a run that reconnects decides itself how often to try.
    BeginConnect(std::move(done), folder, false);
}

void TFtpClient::BeginConnect(TDone<TRemoteResult> done, const QString& folder, bool retry)
{
    Begin(TVerb::Connect, [this, done] {
        if (!loggedIn_ && aborting_)
            done({TRemoteOutcome::Cancelled, QStringLiteral("cancelled")});  // not the server's doing
        else if (!loggedIn_)
            done({TRemoteOutcome::Failed, Problem(QStringLiteral("the connection is gone"))});
        else if (!defaultFolderProblem_.isEmpty())
            done({TRemoteOutcome::Refused, defaultFolderProblem_});
        else
            done({});
    }, [this, folder, retry] {
        ended_ = quitAsked_ = quitDeferred_ = false;
        loggedIn_ = false;
        passwordRefused_.clear();
        passwordAsks_ = 0;
        defaultFolderProblem_.clear();
        connectFolder_ = folder;
        engine_->SetAutoRetry(retry);
        engine_->Connect();
    });
}

TRetrySettings TFtpClient::RetrySettings() const
{
    return {setup_.retryLogin, engine_->Retries(), engine_->RetryInterval()};
}

void TFtpClient::Enter(const QString& folder, TDone<TRemoteResult> done)
{
    Begin(TVerb::Enter, [this, done] { done(ResultOfCommand()); }, [this, folder] { engine_->ChangeDirectory(folder); });
}

// An entry's time as a value, and how much of it the server gave. MLSD gives the second.
// A LIST line's text does not say it: a time with seconds other than zero has them, a
// time of day without (nearly all UNIX lines) is to the minute, no time of day (a line
// with a year) is the day; a LIST line that gave seconds of zero shows the minute.
std::pair<QDateTime, TTimePrecision> TFtpClient::ListedTime(const QString& text, bool mlsd)
{
    if (text.trimmed().isEmpty())
        return {QDateTime(), TTimePrecision::None};
    TDateTime value = 0;
    try {
        value = TextToDateTime(text);
    } catch (const std::exception&) {
        return {QDateTime(), TTimePrecision::None};
    }
    // The wall-clock time as listed: a listing names no zone.
    const QDateTime when(DateOf(value), TimeOf(value), Qt::UTC);
    if (mlsd)
        return {when, TTimePrecision::Second};
    if (when.time() == QTime(0, 0))
        return {when, TTimePrecision::Day};
    return {when, when.time().second() != 0 ? TTimePrecision::Second : TTimePrecision::Minute};
}

void TFtpClient::List(TDone<TRemoteListing> done)
{
    Begin(TVerb::List, [this, done] {
        TRemoteListing listing;
        listing.result = ResultOfCommand();
        if (listing.result.ok() && !listed_)
            listing.result = {TRemoteOutcome::Failed, Problem(QStringLiteral("the listing did not complete"))};
        if (!listing.result.ok()) {
            done(listing);
            return;
        }
        listing.whole = engine_->ListingWhole();
        listing.cutOff = engine_->LastListingCutOff();
        listing.folder = engine_->ToServerPath(engine_->CurrentDirectory());
        const auto add = [&](const TMFtpFileInfoList* list, bool folder) {
            for (int i = 0; list && i < list->Count(); ++i) {
                const MFtpFileInfo& record = list->At(i);
                bool isNumber = false;
                const qint64 size = record.Size.toLongLong(&isNumber);
                TRemoteEntry entry;
                entry.name = record.FileName;
                entry.folder = folder;
                entry.size = isNumber && !folder ? std::optional(size) : std::nullopt;
                entry.modified = record.Date;
                std::tie(entry.modifiedAt, entry.precision) = ListedTime(record.Date, listedByMlsd_);
                entry.attributes = record.Attrib;
                entry.description = record.Description;
                listing.entries.append(entry);
            }
        };
        add(engine_->DirectoryList(), true);
        add(engine_->FileList(), false);
        done(listing);
    }, [this] {
        engine_->SetFileMask(QString());
        engine_->List();
    });
}

void TFtpClient::MakeFolder(const QString& name, TDone<TRemoteResult> done)
{
    Begin(TVerb::MakeFolder, [this, done] {
        TRemoteResult result = ResultOfCommand();
        if (result.outcome == TRemoteOutcome::Refused)
            result.problem = engine_->LastLineRecv().trimmed();
        done(result);
    }, [this, name] {
        try {
            engine_->Quote(QStringLiteral("MKD ") + name);
        } catch (const EFtpError&) {
            // Asynchronously Quote returns before the reply; what it judged was the reply
            // before (the answer to MKD is judged when the command ends).
        }
    });
}

void TFtpClient::ProbeNames(const QStringList& names, TDone<QList<TNameFacts>> done)
{
    Begin(TVerb::Probe, [this, done, count = names.size()] {
        QList<TNameFacts> facts(count);
        const QList<TNameProbe>& probes = engine_->ProbedNames();
        for (qsizetype i = 0; i < count && i < probes.size(); ++i) {
            facts[i].state = static_cast<TNameFacts::TState>(probes[i].State);
            facts[i].size = probes[i].Size;
        }
        done(facts);
    }, [this, names] {
        if (names.isEmpty() || !engine_->CanProbeNames() || !engine_->LoggedIn())
            CompleteSoon();
        else
            engine_->ProbeNames(names);
    });
}

void TFtpClient::Store(const TStoreRequest& request, TDone<TStoreResult> done)
{
    // The file before this one, whose check rides with this one's first command, is
    // handed over as soon as its check is answered (Heard).
    Begin(TVerb::Store, [this, done] {
        TStoreResult result = ResultOfStore();
        if (result.outcome == TStoreOutcome::Stored && engine_->LateCheck().State == TLateCheckOutcome::TState::Waiting) {
            if (held_)
                DeliverHeldStore(TLateCheckOutcome{});  // one check rides at a time: this one was never answered
            held_ = THeldStore{result, done, store_.remoteName};
            return;
        }
        done(result);
    }, [this, request] {
        store_ = request;
        storeSkipped_ = false;
        storeAnswer_ = request.onExisting;
        ChooseTransferType(*engine_, request.localPath);
        // Where the engine asks about an existing target itself, it asks with the size found.
        if (request.target.state == TNameFacts::TState::Exists && request.target.size && engine_->ProbesExistingTarget())
            engine_->SetNextTargetSize(*request.target.size);
        // No SIZE of the engine's own where its answer changes nothing, or the server has
        // just said that the name is not there.
        engine_->SetNextTargetAbsent(request.resumeOwnPart ? false
                                                            : !request.targetMatters
                                                                  || request.target.state == TNameFacts::TState::Absent);
        written_ = false;
        resumedAt_ = 0;
        noopAfterRefusal_ = false;
        engine_->SetCheckLater(request.moreFollow);
        engine_->Upload(request.localPath, request.remoteName);
    });
}

void TFtpClient::Settle(TDone<TRemoteResult> done)
{
    Begin(TVerb::Settle, [this, done] {
        DeliverHeldStore();
        done({});
    }, [this] {
        if (held_ && engine_->LateCheck().State == TLateCheckOutcome::TState::Waiting && engine_->Connected()
            && engine_->LoggedIn() && !aborting_)
            engine_->CheckNow();  // ends with the engine's ready event
        else
            CompleteSoon();
    });
}

qint64 TFtpClient::SentOfCurrentFile() const
{
    // After the store the engine still holds its transfer's count, until the next one.
    switch (engine_->TransferState()) {
    case TTransferState::Sending:
    case TTransferState::WaitingForReply:
    case TTransferState::WaitingForDataEnd:
    case TTransferState::Done:
        return std::max<qint64>(engine_->ResumePosition() + engine_->BytesTransferred(), 0);
    default:
        return 0;
    }
}

void TFtpClient::Abort()
{
    aborting_ = true;
    asking_ = TAsking::None;  // its answer, when it comes, changes nothing
    if (engine_->OpenQuestion() != TEngineQuestion::None && !engine_->Busy()) {
        // The login waits on the user: it ends here, and is not made again.
        engine_->SetAutoRetry(false);
        engine_->Abort();
    } else if (engine_->Busy() && engine_->Connected())
        engine_->Abort();
    else if (verb_ != TVerb::None)
        CompleteSoon();
}

void TFtpClient::Quit()
{
    quitAsked_ = true;
    if (!engine_->Connected()) {
        if (!std::exchange(ended_, true))
            QMetaObject::invokeMethod(this, [this] { emit Ended(QStringLiteral("not connected")); }, Qt::QueuedConnection);
        return;
    }
    if (engine_->Busy() || verb_ != TVerb::None) {
        quitDeferred_ = true;  // when the running call has ended (QuitIfDeferred)
        return;
    }
    engine_->Quit();
}

void TFtpClient::QuitIfDeferred()
{
    if (!std::exchange(quitDeferred_, false))
        return;
    QMetaObject::invokeMethod(this, [this] {
        if (engine_->Connected() && !engine_->Busy() && verb_ == TVerb::None)
            engine_->Quit();
        else if (engine_->Connected())
            quitDeferred_ = true;
    }, Qt::QueuedConnection);
}

// ---- Completion --------------------------------------------------------------------

// The engine tells "ready" before its per-operation events (logged in, stored, listed):
// the verb's result is made once the whole notification is over.
void TFtpClient::CompleteSoon()
{
    if (completing_ || verb_ == TVerb::None)
        return;
    completing_ = true;
    QMetaObject::invokeMethod(this, &TFtpClient::Complete, Qt::QueuedConnection);
}

void TFtpClient::Complete()
{
    completing_ = false;
    // While the user is asked (a refused password) the verb waits for the answer.
    if (verb_ == TVerb::None || inComplete_ || asking_ != TAsking::None)
        return;
    const QScopedValueRollback<bool> inside(inComplete_, true);
    // A login is over when it stands, or when the engine neither works nor is connected
    // (between the host lookup and the greeting only an error tells that).
    if (verb_ == TVerb::Connect && !loggedIn_ && !aborting_ && ConnectionGone() && AskPasswordAgain())
        return;
    if (verb_ == TVerb::Connect && !loggedIn_ && !aborting_ && (errors_.isEmpty() || !ConnectionGone())) {
        // Before the login the engine closes a refused connection without a word: once
        // it has told why, the login is over as soon as the connection is gone.
        if (!errors_.isEmpty())
            QTimer::singleShot(kGoneCheckMs, this, &TFtpClient::CompleteSoon);
        return;
    }
    if (verb_ == TVerb::Connect && loggedIn_ && !connectFolder_.trimmed().isEmpty()) {
        verb_ = TVerb::EnterDefault;
        errors_.clear();
        engine_->ChangeDirectory(connectFolder_);
        return;
    }
    if (verb_ == TVerb::Store && !std::exchange(noopAfterRefusal_, true) && !stored_ && written_ && !aborting_
        && engine_->LastValue() >= 400 && engine_->LastValue() < 500 && engine_->Connected() && engine_->LoggedIn()
        && !engine_->Busy()) {
        // A transient refusal (452 as a rule) that the server may follow by closing the
        // session: one NOOP tells whether the connection stands, so that the run can send
        // the file again on a new one when it does not.
        const QStringList told = errors_;
        try {
            engine_->Quote(QStringLiteral("NOOP"));
        } catch (const EFtpError&) {
            // Judged when it ends, as MKD's reply is.
        }
        restoreErrors_ = told;
        return;
    }
    if (!restoreErrors_.isEmpty()) {
        // What the NOOP was told is not the file's own problem.
        errors_ = std::exchange(restoreErrors_, {});
    }
    if (verb_ == TVerb::EnterDefault) {
        // The login stands even where the folder does not: that is the call's result.
        if (const TRemoteResult entered = ResultOfCommand(); !entered.ok())
            defaultFolderProblem_ = QStringLiteral("cannot change into the default folder '%1': %2")
                                        .arg(connectFolder_,
                                             entered.problem.isEmpty() ? QStringLiteral("refused") : entered.problem);
    }
    std::function<void()> complete = std::move(complete_);
    verb_ = TVerb::None;
    complete();
    QuitIfDeferred();
    emit Changed();
}

void TFtpClient::OperationEnded()
{
    if (start_) {
        // The engine's own operation is over: the verb that waited for it starts.
        QMetaObject::invokeMethod(this, [this] {
            if (std::function<void()> start = std::exchange(start_, nullptr))
                start();
        }, Qt::QueuedConnection);
        return;
    }
    if (verb_ != TVerb::None)
        CompleteSoon();
    else
        QuitIfDeferred();
    // An operation of the engine's own (a keep-alive) has ended: the client is free.
    emit Changed();
}

// The server refused the password (530 after PASS): that is no broken connection. The
// user is asked again, with the server's words, and the login goes again with the new
// answer, three times at the most; an empty answer gives up.
bool TFtpClient::AskPasswordAgain()
{
    if (passwordRefused_.isEmpty() || !questions_.Login || ++passwordAsks_ > kPasswordAsks)
        return false;
    TLoginQuestion question;
    question.need = TLoginNeed::Password;
    question.host = engine_->Server();
    question.user = engine_->Username();
    question.refused = std::exchange(passwordRefused_, {});
    asking_ = TAsking::PasswordAgain;
    const quint64 ticket = ++askTicket_;
    QMetaObject::invokeMethod(this, [this, question, ticket] {
        if (asking_ == TAsking::PasswordAgain && ticket == askTicket_)
            questions_.Login(question, [guard = QPointer<TFtpClient>(this), ticket](const QString& answer) {
                if (guard)
                    guard->PasswordAnsweredAgain(ticket, answer);
            });
    }, Qt::QueuedConnection);
    return true;
}

void TFtpClient::PasswordAnsweredAgain(quint64 ticket, const QString& answer)
{
    if (asking_ != TAsking::PasswordAgain || ticket != askTicket_)
        return;
    asking_ = TAsking::None;
    if (answer.isEmpty() || aborting_) {
        // No answer: the refusal is the login's result.
        CompleteSoon();
        return;
    }
    answered_.password = answer;
    engine_->SetPassword(answer);
    errors_.clear();
    engine_->Connect();
}

bool TFtpClient::ConnectionGone() const
{
    // A broken login made again: its connection is being made after the error was told,
    // and it ends with a connection or with an error of its own.
    if (engine_->SessionState() == TSessionState::Connecting && engine_->ControlSerial() != errorSerial_)
        return false;
    return !engine_->Busy() && !engine_->Connected();
}

QString TFtpClient::Problem(const QString& fallback) const
{
    // A refused greeting closes the connection too: each failure is told once.
    return errors_.isEmpty() ? fallback : JoinOnce(errors_);
}

TRemoteResult TFtpClient::ResultOfCommand() const
{
    if (aborting_)
        return {TRemoteOutcome::Cancelled, QStringLiteral("cancelled")};
    if (!engine_->Connected())
        return {TRemoteOutcome::Failed, Problem(QStringLiteral("the connection is gone"))};
    if (!errors_.isEmpty() || (engine_->LastValue() > 399 && engine_->LastValue() < 600 && verb_ == TVerb::MakeFolder))
        return {TRemoteOutcome::Refused, Problem(engine_->LastLineRecv().trimmed())};
    return {};
}

TStoreResult TFtpClient::ResultOfStore() const
{
    TStoreResult result;
    result.existing = engine_->ExistingTargetSize();
    result.resumed = storeAnswer_ == TOnExisting::Resume && engine_->ResumePosition() > 0;
    const QString errors = JoinOnce(errors_);
    // Resuming a file that the server already holds whole sends nothing and is done.
    const bool alreadyWhole = storeAnswer_ == TOnExisting::Resume && result.existing
                              && QFileInfo(store_.localPath).size() == *result.existing && errors.isEmpty();
    if (storeSkipped_) {
        result.outcome = TStoreOutcome::Skipped;
    } else if (!errors.isEmpty()) {
        result.outcome = aborting_ && !stored_ ? TStoreOutcome::Cancelled : TStoreOutcome::Failed;
        result.problem = errors;
    } else if (!stored_ && !alreadyWhole) {
        result.outcome = aborting_ ? TStoreOutcome::Cancelled : TStoreOutcome::Failed;
        result.problem = aborting_ ? QStringLiteral("cancelled") : QStringLiteral("the upload did not complete");
    } else {
        result.outcome = TStoreOutcome::Stored;
    }
    result.written = written_;
    result.sent = written_ ? resumedAt_ + engine_->BytesTransferred() : 0;
    if (copyDiffers_)
        result.check = TStoreCheck::Differs;
    return result;
}

// The held file's check was answered, or can no longer be: its result goes out.
void TFtpClient::DeliverHeldStore(std::optional<TLateCheckOutcome> known)
{
    if (!held_)
        return;
    THeldStore held = *std::exchange(held_, std::nullopt);
    TLateCheckOutcome outcome = known ? *known : engine_->TakeLateCheck();
    if (outcome.State == TLateCheckOutcome::TState::Waiting || outcome.State == TLateCheckOutcome::TState::None) {
        outcome.State = TLateCheckOutcome::TState::Lost;
        outcome.Text = QStringLiteral("%1: stored, but not checked: %2")
                           .arg(held.name,
                                aborting_ ? QStringLiteral("the run was cancelled") : QStringLiteral("the connection is gone"));
        emit Note(outcome.Text);
    }
    held.result.check = CheckOf(outcome.State);
    held.result.checkText = outcome.Text;
    // A check asked for and not made leaves the file unconfirmed.
    if (held.result.check == TStoreCheck::Differs) {
        held.result.outcome = TStoreOutcome::Failed;
        held.result.problem = outcome.Text;
    } else if (held.result.check == TStoreCheck::Lost) {
        held.result.outcome = TStoreOutcome::Failed;
        held.result.problem = QStringLiteral("stored but not verified (%1)").arg(outcome.Text);
    }
    held.done(held.result);
}

// ---- The engine's notices ------------------------------------------------------------

void TFtpClient::Heard(FtpInfo info, const QString& text)
{
    failureText_.Heard(info, text);
    if (info == fiSent)
        passSent_ = text.startsWith(QLatin1String("PASS "));
    if (info == fiSent && verb_ == TVerb::List)
        listedByMlsd_ = text.startsWith(QLatin1String("MLSD"));
    else if (info == fiReceived && passSent_ && verb_ == TVerb::Connect && text.startsWith(QLatin1String("530")))
        passwordRefused_ = text.trimmed();
    if (info == fiSent && verb_ == TVerb::Store
        && (text.startsWith(QLatin1String("STOR ")) || text.startsWith(QLatin1String("APPE "))))
        written_ = true;
    // The keep-alive exchanges are not part of the session the user follows.
    if (!FtpKeepAliveRunning(*engine_)) {
        if (const std::optional<TRemoteLogLine> line = FtpNoticeLine(*engine_, info, text, connectedShown_))
            emit LogLine(*line);
        else if (info == fiTransferStarted && verb_ == TVerb::Store)
            emit TransferStarted(QFileInfo(engine_->TheFile()).fileName(), text.toLongLong(),
                                 resumedAt_ = engine_->ResumePosition());
        else if (info == fiProgress && verb_ == TVerb::Store)
            emit TransferProgress(engine_->ResumePosition() + engine_->BytesTransferred());
        else if (info == fiTransferDone && verb_ == TVerb::Store)
            emit TransferEnded();
    }
    // The held file's check was answered (the engine notes how before it tells anything
    // else): it is handed over once this notice is over.
    if (held_ && engine_->LateCheck().State != TLateCheckOutcome::TState::Waiting
        && engine_->LateCheck().State != TLateCheckOutcome::TState::None)
        QMetaObject::invokeMethod(this, [this] { DeliverHeldStore(); }, Qt::QueuedConnection);
    if (info == fiDisconnected && !engine_->Connected()) {
        if (held_)
            QMetaObject::invokeMethod(this, [this] { DeliverHeldStore(); }, Qt::QueuedConnection);
        if (verb_ != TVerb::None && !engine_->Busy())
            CompleteSoon();
        if (engine_->SessionState() != TSessionState::Reconnecting && !std::exchange(ended_, true))
            QMetaObject::invokeMethod(this, [this, text] { emit Ended(text); }, Qt::QueuedConnection);
    }
    emit Changed();
}

void TFtpClient::Told(FtpError error, const QString& text)
{
    errors_ << failureText_.Of(error, text);
    errorSerial_ = engine_->ControlSerial();
    copyDiffers_ = copyDiffers_ || error == feStoredCopyDiffers;
    if (const std::optional<TRemoteLogLine> line = FtpErrorLine(*engine_, error, text))
        emit LogLine(*line);
    if (verb_ == TVerb::Connect)
        CompleteSoon();  // a login that gave up before the greeting ends nowhere else
}

void TFtpClient::Event(int index)
{
    switch (index) {
    case evFtpReady:
        OperationEnded();
        break;
    case evLoggedIn:
        loggedIn_ = true;
        // From here on a broken connection is not re-established behind the user's back.
        engine_->SetAutoRetry(false);
        break;
    case evFileStored:
        stored_ = true;
        break;
    case evListingDone:
        listed_ = true;
        break;
    case evFtpQuit:
        if (!std::exchange(ended_, true))
            QMetaObject::invokeMethod(this, [this] { emit Ended(QStringLiteral("QUIT")); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void TFtpClient::NeedInfo(TMFtpInfoNeeded need, const TEngineAnswer<QString>& answer)
{
    switch (need) {
    case niUsername:
    case niPassword:
        AskLogin(need, answer);
        return;
    case niOverwrite:
        AskExisting(answer);
        return;
    default:
        answer(QString());
        return;
    }
}

void TFtpClient::AskLogin(TMFtpInfoNeeded need, const TEngineAnswer<QString>& answer)
{
    if (need == niPassword && setup_.storedPassword && !std::exchange(storedPasswordAsked_, true)) {
        const TStoredPassword stored = setup_.storedPassword();
        if (stored.password) {
            answer(*stored.password);
            return;
        }
        emit Note(stored.problem + QStringLiteral("; the password is asked instead"));
    }
    // A login made again goes on with what the first one was answered.
    if (const QString& answered = need == niUsername ? answered_.user : answered_.password; !answered.isEmpty()) {
        answer(answered);
        return;
    }
    if (!questions_.Login || aborting_) {
        answer(QString());
        return;
    }
    TLoginQuestion question;
    question.need = need == niUsername ? TLoginNeed::User : TLoginNeed::Password;
    question.host = engine_->Server();
    question.user = engine_->Username();
    questions_.Login(question, [guard = QPointer<TFtpClient>(this), need, answer](const QString& value) {
        if (guard && answer(value))
            (need == niUsername ? guard->answered_.user : guard->answered_.password) = value;
    });
}

void TFtpClient::AskExisting(const TEngineAnswer<QString>& answer)
{
    if (store_.resumeOwnPart) {
        // What the server holds is this run's own part of the file, unless it is longer
        // (or the file is text, whose sizes differ on the way).
        const std::optional<qint64> there = engine_->ExistingTargetSize();
        const bool resume = engine_->TransferMode() == BinaryTransfer && there
                            && *there <= QFileInfo(store_.localPath).size();
        storeAnswer_ = resume ? TOnExisting::Resume : TOnExisting::Overwrite;
        storeSkipped_ = false;
        answer(ExistingAnswer(storeAnswer_));
        return;
    }
    if (store_.onExisting || !questions_.Existing) {
        storeSkipped_ = !storeAnswer_;
        answer(ExistingAnswer(storeAnswer_));
        return;
    }
    questions_.Existing(store_.remoteName, TNameFacts{TNameFacts::TState::Exists, engine_->ExistingTargetSize(), {}},
                        [guard = QPointer<TFtpClient>(this), answer](const std::optional<TOnExisting>& decided) {
                            if (!guard)
                                return;
                            // Set before the engine goes on: a skip ends the store at once.
                            const std::optional<TOnExisting> before = guard->storeAnswer_;
                            const bool skippedBefore = guard->storeSkipped_;
                            guard->storeAnswer_ = decided;
                            guard->storeSkipped_ = !decided;
                            if (!answer(ExistingAnswer(decided))) {
                                guard->storeAnswer_ = before;  // too late: the store is over
                                guard->storeSkipped_ = skippedBefore;
                            }
                        });
}

void TFtpClient::AskIdentity(const TCertificateQuestion& question, const TEngineAnswer<TCertificateAnswer>& answer)
{
    if (!questions_.Identity) {
        answer(TCertificateAnswer::Cancel);
        return;
    }
    TServerIdentity identity;
    identity.kind = TServerIdentity::TKind::Certificate;
    identity.host = question.Host;
    identity.port = question.Port;
    identity.fingerprint = question.Certificate.Fingerprint;
    identity.facts = {{QStringLiteral("Subject"), question.Certificate.Subject},
                      {QStringLiteral("Issuer"), question.Certificate.Issuer},
                      {QStringLiteral("Valid from"), question.Certificate.ValidFrom},
                      {QStringLiteral("Valid until"), question.Certificate.ValidUntil}};
    identity.problem = question.Certificate.Problem;
    questions_.Identity(identity, [answer](const TIdentityAnswer& decided) {
        // In the order of TIdentityAnswer.
        static constexpr TCertificateAnswer kAnswers[] = {
            TCertificateAnswer::Cancel, TCertificateAnswer::TrustOnce, TCertificateAnswer::TrustAlways};
        answer(kAnswers[static_cast<int>(decided)]);
    });
}
