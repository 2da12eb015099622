#include "session/SendSession.h"

#include "session/CertificateTrust.h"

#include "platform/Keyring.h"

#include "platform/FormatSettings.h"
#include "support/ConnectionSettings.h"
#include "ftp/CVNMFTP.h"
#include "ftp/TransferType.h"
#include "ftp/FtpSiteProfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// How long the login and the default folder may take before the run gives up on them;
// the engine's own time limits normally end them much earlier.
constexpr int kLoginDeadlineMs = 5 * 60 * 1000;
// How long a file waits for an operation that runs when it is due (a keep-alive
// listing, a folder change).
constexpr int kBusyDeadlineMs = 5 * 60 * 1000;
// How long a listing for the existing names may take.
constexpr int kListingDeadlineMs = 5 * 60 * 1000;
// How long a listing of the upload folder stands for the folder when a run on several
// connections begins.
constexpr qint64 kFreshListingMs = 60 * 1000;
// How many names one write of existence probes asks about.
constexpr int kProbeGroup = 32;
// How long a broken connection's last notices may take to arrive before a new one is
// made (they are posted: the new connection must not take them for its own).
constexpr int kOldConnectionEndMs = 5000;

const QString& kCancelled = NotSentCancelled;
const QString& kNotConnected = NotSentNotConnected;
const QString& kExistsSkipped = ExistsSkipped;

QString LocalTimeText(const QDateTime& time)
{
    return time.toString(FormatSettings().ShortDateFormat + u' ' + FormatSettings().LongTimeFormat);
}

QString FactsText(const std::optional<qint64>& size, const QString& modified)
{
    const QString unknown = QStringLiteral("unknown");
    return QStringLiteral("%1, modified %2")
        .arg(size ? GroupThousands(*size) + QStringLiteral(" bytes") : QStringLiteral("size ") + unknown,
             modified.isEmpty() ? unknown : modified);
}

}  // namespace

QString LocalFactsText(const TSendFile& file)
{
    return FactsText(file.size, LocalTimeText(file.modified));
}

QString RemoteFactsText(const TRemoteFacts& facts)
{
    return FactsText(facts.size, facts.modified);
}

TSendSession::TSendSession(QObject* parent) : QObject(parent), engine_(new TCVNMFTP(this))
{
    SetUpEngine(*engine_);
    // Counted before the faces hear of the file, so that they show the count with it.
    connect(this, &TSendSession::FileFinished, this, [this](int, int, const TFileResult& result) {
        ++finished_.filesDone;
        finished_.bytesDone += result.file.size;
    });
    infoSlot_ = engine_->AddInfoListener(
        [](void* data, TMFtp*, FtpInfo info, const QString& text) { static_cast<TSendSession*>(data)->Info(info, text); },
        this);
    errorSlot_ = engine_->AddErrorListener(
        [](void* data, TMFtp*, FtpError error, const QString& text) {
            auto* self = static_cast<TSendSession*>(data);
            self->errorsSeen_ << self->failureText_.Of(error, text);
            self->errorCodes_ << error;
            emit self->Changed();
        },
        this);
    const struct {
        int index;
        void (TSendSession::*handler)();
    } events[] = {
        {evFtpReady, &TSendSession::EngineReady},
        {evLoggedIn, &TSendSession::LoggedIn},
        {evDirectoryChanged, &TSendSession::DirectoryChanged},
        {evFileStored, nullptr},
        {evListingDone, nullptr},
        {evFtpQuit, nullptr},
        {evAborted, nullptr},
    };
    for (const auto& event : events) {
        const int index = event.index;
        const auto handler = event.handler;
        const int slot = engine_->AddEventListener(
            index,
            [index, handler](void* data, TMFtp*) {
                auto* self = static_cast<TSendSession*>(data);
                self->EngineEvent(index);
                if (handler)
                    (self->*handler)();
                emit self->Changed();
            },
            this);
        eventSlots_.append({index, slot});
    }
    engine_->OnFtpNeedInfo = [this](TMFtp*, TMFtpInfoNeeded need, QString& value) { NeedInfo(need, value); };
}

TSendSession::~TSendSession()
{
    engine_->RemoveInfoListener(infoSlot_);
    engine_->RemoveErrorListener(errorSlot_);
    for (const auto& [index, slot] : eventSlots_)
        engine_->RemoveEventListener(index, slot);
    engine_->OnFtpNeedInfo = nullptr;
}

// The engine as the Send-To window sets it up; the profile changes some of it.
void TSendSession::SetUpEngine(TCVNMFTP& engine)
{
    engine.SetAsynchronous(true);
    engine.SetNoopInterval(120);
    engine.SetKeepOpen(true);
    engine.SetNoopStyle(true);
    engine.SetSetInitialDirOnLogin(false);
    engine.SetAutoRetry(true);
    engine.SetUsername(QStringLiteral("anonymous"));
    engine.SetRetries(3);
    engine.SetRetryInterval(15);
    engine.SetServerType(ftpstAutoDetect);
    engine.SetCache(false);
    engine.SetCacheExpire(7);
    engine.SetTransferMode(BinaryTransfer);
    engine.SetProxyType(proxyNone);
    engine.SetProxyPort(21);
    engine.SetPassive(false);
    engine.SetStampUpload(false);
    engine.SetCurrentFileSize(0);
    engine.SetCertificatePrompt([this](TMFtp*, const TCertificateQuestion& question) { return DecideCertificate(question); });
}

// A certificate that does not verify: the one trusted before for this host and port is
// accepted silently, and so is the one the user accepted earlier in this session (the
// further connections of a run are not asked again); anything else is the face's
// question, and "Trust always" is kept.
TCertificateAnswer TSendSession::DecideCertificate(const TCertificateQuestion& question)
{
    const QString trusted = TrustedFingerprint(question.Host, question.Port);
    if (!trusted.isEmpty() && trusted == question.Certificate.Fingerprint)
        return TCertificateAnswer::TrustOnce;
    if (!acceptedCertificate_.isEmpty() && acceptedCertificate_ == question.Certificate.Fingerprint)
        return TCertificateAnswer::TrustOnce;
    if (!questions_.Certificate)
        return TCertificateAnswer::Cancel;
    const TCertificateAnswer answer = questions_.Certificate(question, trusted);
    if (answer != TCertificateAnswer::Cancel)
        acceptedCertificate_ = question.Certificate.Fingerprint;
    if (answer == TCertificateAnswer::TrustAlways) {
        QString error;
        if (StoreTrustedFingerprint(question.Host, question.Port, question.Certificate.Fingerprint, &error))
            emit Notice(QStringLiteral("The certificate of %1:%2 is trusted from now on.").arg(question.Host).arg(question.Port));
        else
            emit Notice(QStringLiteral("The trust in the certificate could not be stored: %1").arg(error));
    }
    return answer;
}

void TSendSession::SelectFiles(const QStringList& arguments)
{
    TFileSelection selection = SelectFilesToSend(arguments);
    files_ = std::move(selection.files);
    refused_ = std::move(selection.refused);
    folders_ = std::move(selection.folders);
    notes_ = std::move(selection.notes);
}

void TSendSession::Open(const QString& profilePath)
{
    if (profilePath.isEmpty())
        return;
    // The login may end before Connect returns: the phase has to be set already.
    phase_ = TSessionPhase::LoggingIn;
    errorsAtOpen_ = errorsSeen_.size();
    keyringAsked_ = false;
    profileConnections_ = ReadSiteProfile(profilePath).Connections;
    try {
        AssignSiteProfile(profilePath, engine_, profilePath_, defaultDirectory_);
    } catch (...) {
        phase_ = TSessionPhase::Idle;
        throw;
    }
}

void TSendSession::EngineEvent(int index)
{
    switch (index) {
    case evFileStored:
        currentStored_ = true;
        break;
    case evListingDone:
        listingDone_ = true;
        break;
    case evFtpQuit:
        quitDone_ = true;
        // A connection that breaks under a run does not end it: the run decides (it
        // connects again, or the other connections take its files).
        if (!sending_ || (phase_ != TSessionPhase::Ready && phase_ != TSessionPhase::Reconnecting))
            phase_ = TSessionPhase::Ended;
        break;
    case evAborted:
        // An aborted login closed the connection: nothing is left to quit.
        if (phase_ == TSessionPhase::Stopping)
            QuitWhenFree();
        break;
    default:
        break;
    }
}

void TSendSession::EngineReady()
{
    if (phase_ == TSessionPhase::Stopping) {
        // After the completion has run to its end, not inside it.
        QMetaObject::invokeMethod(this, &TSendSession::QuitWhenFree, Qt::QueuedConnection);
        return;
    }
    // Every operation the session starts after this one waits for its end (not while
    // several connections upload: then every engine runs on its own).
    if (!parallel_)
        engine_->SetAsynchronous(false);
}

void TSendSession::LoggedIn()
{
    // The engine's own reconnection cannot carry a run (it comes back muted, with the
    // upload that broke still claimed): from here on the run reconnects itself, as the
    // engine's AutoRetry said at the first login (Reconnect).
    if (phase_ == TSessionPhase::LoggingIn)
        retryRun_ = engine_->AutoRetry();
    engine_->SetAutoRetry(false);
    if (phase_ != TSessionPhase::LoggingIn)
        return;
    if (!defaultDirectory_.trimmed().isEmpty()) {
        enteringDefault_ = true;
        errorsBeforeFolder_ = errorsSeen_.size();
        engine_->ChangeFolder(defaultDirectory_);
        return;  // the folder's listing follows its change
    }
    ListCurrentFolder();
    if (phase_ == TSessionPhase::LoggingIn) {  // not when Cancel came meanwhile
        phase_ = TSessionPhase::Ready;
        emit Changed();
    }
}

void TSendSession::DirectoryChanged()
{
    if (enteringDefault_) {
        enteringDefault_ = false;
        defaultFolderFailed_ = errorsSeen_.size() != errorsBeforeFolder_;
        folderProblem_ = errorsSeen_.mid(errorsBeforeFolder_).join(QLatin1String("; "));
    }
    if (phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended)
        return;
    if (errorsBeforeRunFolder_ && errorsSeen_.size() != *errorsBeforeRunFolder_) {
        // The run could not enter a folder of its trees: nothing is sent here, and
        // the engine's folder is entered again before the next file.
        listingOk_ = false;
    } else if (namesOfNextFolder_) {
        // Made by this run: it holds what the run put there, nothing else.
        remoteNames_.clear();
        foldedNames_ = *std::exchange(namesOfNextFolder_, std::nullopt);
        listingOk_ = listingWhole_ = true;
        listedAt_.start();
    } else {
        ListCurrentFolder();
    }
    if (phase_ == TSessionPhase::LoggingIn) {
        phase_ = TSessionPhase::Ready;
        emit Changed();
    }
}

// Lists the current folder and keeps its file names: on a server that cannot resume,
// they are the only way to know which targets exist.
void TSendSession::ListCurrentFolder()
{
    listingOk_ = false;
    listingWhole_ = false;
    remoteNames_.clear();
    foldedNames_.clear();
    if (!engine_->LoggedIn() || engine_->Busy())
        return;
    const qsizetype errorsBefore = errorsSeen_.size();
    listingDone_ = false;
    engine_->ListFolder(QString());
    WaitFor([this] { return !engine_->Busy(); }, kListingDeadlineMs);
    listingOk_ = listingDone_ && errorsSeen_.size() == errorsBefore && engine_->Connected();
    if (!listingOk_)
        return;
    listingWhole_ = engine_->ListingWhole();
    listedAt_.start();
    const TMFtpFileInfoList* list = engine_->FileList();
    for (int i = 0; list && i < list->Count(); ++i) {
        const MFtpFileInfo& entry = list->At(i);
        bool isNumber = false;
        const qint64 size = entry.Size.toLongLong(&isNumber);
        remoteNames_.insert(entry.FileName, {isNumber ? std::optional(size) : std::nullopt, entry.Date});
        foldedNames_.insert(entry.FileName.toCaseFolded());
    }
    const TMFtpFileInfoList* folders = engine_->DirectoryList();
    for (int i = 0; folders && i < folders->Count(); ++i)
        foldedNames_.insert(folders->At(i).FileName.toCaseFolded());
}

namespace {

// What an upload has sent of its file so far, a resumed start included; nothing before
// its data connection stands (the counter still holds the transfer before).
qint64 SentOfFile(const TMFtp& engine, qint64 size)
{
    switch (engine.TransferState()) {
    case TTransferState::Sending:
    case TTransferState::WaitingForReply:
    case TTransferState::WaitingForDataEnd:
    case TTransferState::Done:
        return std::clamp<qint64>(engine.ResumePosition() + engine.BytesTransferred(), 0, size);
    default:
        return 0;
    }
}

}  // namespace

TRunProgress TSendSession::RunProgress() const
{
    TRunProgress progress = finished_;
    if (current_)
        progress.bytesDone += SentOfFile(*engine_, current_->size);
    if (held_)
        progress.bytesDone += runResults_[held_->index].file.size;  // sent whole, its check to come
    for (const auto& connection : connections_)
        if (connection->State() == TUploadConnection::TState::Sending && connection->File() >= 0)
            progress.bytesDone += SentOfFile(connection->Engine(), files_[connection->File()].size);
    return progress;
}

bool TSendSession::ListingFresh() const
{
    return listingOk_ && listingWhole_ && listedAt_.isValid() && listedAt_.elapsed() < kFreshListingMs;
}

void TSendSession::Info(FtpInfo info, const QString& text)
{
    failureText_.Heard(info, text);
    if (info == fiSent && current_ && (text.startsWith(QLatin1String("STOR ")) || text.startsWith(QLatin1String("APPE "))))
        currentStage_ = TUploadStage::Written;
    // Not inside the engine's own notification.
    if (info == fiConnected && furtherLoginsWait_)
        QMetaObject::invokeMethod(this, &TSendSession::OpenWaitingFurtherConnections, Qt::QueuedConnection);
    // The check of the file held back was answered (the engine notes how before it tells
    // anything else); it is reported once this notification is over.
    if (held_ && !held_->checked && engine_->LateCheck().State != TLateCheckOutcome::TState::Waiting
        && engine_->LateCheck().State != TLateCheckOutcome::TState::None) {
        held_->checked = engine_->TakeLateCheck();
        QMetaObject::invokeMethod(this, &TSendSession::ReportHeldFile, Qt::QueuedConnection);
    }
    if (info == fiDisconnected && phase_ == TSessionPhase::Stopping && !engine_->Connected()) {
        phase_ = TSessionPhase::Ended;
    }
    emit Changed();
}

// A profile that keeps its password in the desktop keyring: the first time the server
// asks for the password it comes from there, keyed by the host, port and user the
// engine logs in with. When the keyring has none, is locked or does not run, the face
// asks as for a missing password, and the log says why.
bool TSendSession::PasswordFromKeyring(QString& value)
{
    if (keyringAsked_ || profilePath_.isEmpty() || !ReadSiteProfile(profilePath_).PasswordInKeyring)
        return false;
    keyringAsked_ = true;
    const TKeyringResult result = ReadKeyringPassword(SiteKeyringKey(engine_->Server(), engine_->Port, engine_->Username()));
    if (result.Status == TKeyringStatus::Found) {
        value = result.Password;
        return true;
    }
    emit Notice(result.Error + QStringLiteral("; the password is asked instead"));
    return false;
}

void TSendSession::NeedInfo(TMFtpInfoNeeded need, QString& value)
{
    switch (need) {
    case niUsername:
    case niPassword:
        // The engine asks only when it has no value.
        value.clear();
        if (!(need == niPassword && PasswordFromKeyring(value)) && questions_.Login && phase_ != TSessionPhase::Stopping)
            value = questions_.Login(need);
        // Further connections log in with the same answer.
        (need == niUsername ? loginUser_ : loginPassword_) = value;
        break;
    case niOverwrite: {
        if (parallel_ && !connections_.empty()) {
            value = connections_.front()->Answer();  // decided before the file was handed out
            break;
        }
        if (resend_ && current_) {
            // Sent again after a break: what the server holds is this run's own part of
            // the file, unless it is longer (or text, whose sizes differ on the way).
            const std::optional<qint64> there = engine_->ExistingTargetSize();
            const bool resume = *resend_ == TResend::Resume && engine_->TransferMode() == BinaryTransfer && there
                                && *there <= current_->size;
            currentDecision_ = resume ? odResume : odOverwrite;
            value = OverwriteAnswer(*currentDecision_);
            break;
        }
        TSendFile local;
        if (current_) {
            local = *current_;
        } else if (const TFileSelection selection = SelectFilesToSend({engine_->CurrentFile()});
                   !selection.files.isEmpty()) {
            local = selection.files.first();
        } else {
            local.argument = local.path = engine_->CurrentFile();
            local.name = QFileInfo(local.path).fileName();
        }
        TRemoteFacts remote = remoteNames_.value(local.name);
        if (const std::optional<qint64> size = engine_->ExistingTargetSize())
            remote.size = size;
        const TOverwriteDecision decision = Decide({local, remote});
        currentDecision_ = decision;
        currentSkipped_ = OverwriteDecisionSkips(decision);
        value = OverwriteAnswer(decision);
        break;
    }
    default:
        break;
    }
}

TOverwriteDecision TSendSession::Decide(const TExistingTarget& target)
{
    if (phase_ == TSessionPhase::Stopping)
        return odCancel;
    if (OverwriteDecisionAsks(OverwriteDecision))
        OverwriteDecision = questions_.Overwrite ? questions_.Overwrite(target) : odCancel;
    return OverwriteDecision;
}

bool TSendSession::EngineFree() const
{
    return !engine_->Busy();
}

bool TSendSession::Running() const
{
    return sending_ || engine_->Busy();
}

bool TSendSession::WaitFor(const std::function<bool()>& done, int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    // Wakes the wait at the deadline when nothing else happens.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool TSendSession::LoginGaveUp() const
{
    // Between the host lookup and the greeting the engine is neither busy nor connected:
    // only an error tells that the attempt is over.
    return phase_ == TSessionPhase::LoggingIn && errorsSeen_.size() > errorsAtOpen_ && !engine_->Busy()
           && !engine_->Connected();
}

bool TSendSession::WaitUntilReady(QString* problem)
{
    if (!WaitFor([&] { return phase_ != TSessionPhase::LoggingIn || LoginGaveUp(); }, kLoginDeadlineMs)) {
        if (problem)
            *problem = QStringLiteral("%1: the login failed: no answer in time").arg(ServerText());
        return false;
    }
    return Readiness(problem) == TReadiness::Ready;
}

TSendSession::TReadiness TSendSession::Readiness(QString* problem) const
{
    if (phase_ == TSessionPhase::LoggingIn && !LoginGaveUp())
        return TReadiness::Pending;
    if (phase_ == TSessionPhase::Ready && engine_->LoggedIn()) {
        if (!defaultFolderFailed_)
            return TReadiness::Ready;
        if (problem)
            *problem = QStringLiteral("%1: cannot change into the default folder '%2': %3")
                           .arg(ServerText(), defaultDirectory_,
                                folderProblem_.isEmpty() ? QStringLiteral("refused") : folderProblem_);
        return TReadiness::Failed;
    }
    if (problem) {
        if (phase_ == TSessionPhase::Idle) {
            *problem = QStringLiteral("no profile was opened");
        } else {
            QStringList reasons = errorsSeen_.mid(errorsAtOpen_);
            reasons.removeDuplicates();  // a refused greeting closes the connection too
            *problem = QStringLiteral("%1: the login failed: %2")
                           .arg(ServerText(), reasons.isEmpty() ? QStringLiteral("the connection is gone")
                                                                : reasons.join(QLatin1String("; ")));
        }
    }
    return TReadiness::Failed;
}

// "host:port" as the messages name the server (an IPv6 address in brackets).
QString TSendSession::ServerText() const
{
    return BracketedAddress(engine_->Server()) + u':' + QString::number(engine_->Port);
}

QList<TFileResult> TSendSession::SendFiles()
{
    if (sending_)
        return {};  // Start pressed again while the files go
    sending_ = true;
    finished_ = {0, static_cast<int>(files_.size()), 0, 0};
    for (const TSendFile& file : std::as_const(files_))
        finished_.bytes += file.size;
    // Start may come during the login or a keep-alive: the files wait for them.
    WaitFor([this] {
        return phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended
               || (phase_ != TSessionPhase::LoggingIn && EngineFree()) || LoginGaveUp();
    }, kBusyDeadlineMs);
    baseDirectory_ = engine_->CurrentDirectory();
    currentFolder_ = QString();
    folderStates_.clear();
    folderProblems_.clear();
    madeContents_.clear();
    probed_.clear();
    const int wanted = Connections();
    const bool parallel = wanted > 1 && files_.size() > 1 && phase_ == TSessionPhase::Ready && engine_->LoggedIn();
    if (!parallel)
        CloseConnections();  // logged in together with this one for a run that is not coming
    QList<TFileResult> results = parallel ? SendInParallel(wanted) : SendInTurn();
    // The folders without files, then back to the upload folder.
    for (const QString& folder : std::as_const(folders_)) {
        if (phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended)
            break;
        if (!folderStates_.contains(folder))
            if (const std::optional<QString> problem = EnsureFolder(folder))
                emit Notice(QStringLiteral("%1: %2").arg(folder, *problem));
    }
    if (currentFolder_ != QString() && phase_ != TSessionPhase::Stopping && phase_ != TSessionPhase::Ended)
        EnterFolder(QString());
    sending_ = false;
    emit Changed();
    return results;
}

QList<TFileResult> TSendSession::SendInTurn()
{
    runResults_.clear();
    held_.reset();
    const int count = static_cast<int>(files_.size());
    for (int i = 0; i < count; ++i) {
        const TSendFile file = files_[i];
        TFileResult result{file, TFileOutcome::NotSent, kCancelled};
        // A keep-alive may run when the file is due: the file waits for it.
        WaitFor([this] {
            return phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended
                   || (phase_ != TSessionPhase::LoggingIn && EngineFree()) || LoginGaveUp();
        }, kBusyDeadlineMs);
        if (phase_ != TSessionPhase::Stopping) {
            // It broke between two files (a folder, a probe, a keep-alive).
            if (phase_ == TSessionPhase::Ready && !ConnectionStands() && !Reconnect() && phase_ == TSessionPhase::Ready)
                phase_ = TSessionPhase::Ended;  // the files left are not connected
            emit FileStarted(i + 1, count, file);
            result = SendInFolder(i, i + 1 < count);
            if (BrokeUnder(result))
                result = SendAgainAfterBreak(i, i + 1 < count, result);
        }
        SettleHeldFile();  // the file before this one: its check went out with this one
        runResults_.append(result);
        if (result.outcome == TFileOutcome::Stored && engine_->LateCheck().State == TLateCheckOutcome::TState::Waiting)
            held_ = THeldFile{i, count, std::nullopt};  // reported once its check is answered
        else
            emit FileFinished(i + 1, count, result);
    }
    SettleHeldFile();
    return std::exchange(runResults_, {});
}

// The held file's check: answered, or (when nothing went out to carry it) sent now, or
// left undone when the run was cancelled or the connection is gone. Then it is reported.
void TSendSession::SettleHeldFile()
{
    if (!held_)
        return;
    if (!held_->checked && phase_ != TSessionPhase::Stopping && engine_->Connected() && engine_->LoggedIn()
        && EngineFree())
        engine_->CheckNow();  // the Info handler takes the answer
    if (!held_)
        return;
    if (!held_->checked) {
        TLateCheckOutcome outcome = engine_->TakeLateCheck();
        if (outcome.State == TLateCheckOutcome::TState::Waiting || outcome.State == TLateCheckOutcome::TState::None) {
            const TSendFile& file = runResults_[held_->index].file;
            outcome.State = TLateCheckOutcome::TState::Lost;
            outcome.Text = QStringLiteral("%1: stored, but not checked: %2")
                               .arg(file.name, phase_ == TSessionPhase::Stopping ? QStringLiteral("the run was cancelled")
                                                                                 : QStringLiteral("the connection is gone"));
            emit Notice(outcome.Text);
        }
        held_->checked = outcome;
    }
    ReportHeldFile();
}

void TSendSession::ReportHeldFile()
{
    if (!held_ || !held_->checked)
        return;
    const THeldFile held = *std::exchange(held_, std::nullopt);
    TFileResult& result = runResults_[held.index];
    // A check asked for and not made leaves the file unconfirmed: it is reported with
    // the files not stored, so that it is sent again.
    if (held.checked->State == TLateCheckOutcome::TState::Differs) {
        result.outcome = TFileOutcome::Failed;
        result.problem = held.checked->Text;
    } else if (held.checked->State == TLateCheckOutcome::TState::Lost) {
        result.outcome = TFileOutcome::Failed;
        result.problem = QStringLiteral("stored but not verified (%1)").arg(held.checked->Text);
    }
    emit FileFinished(held.index + 1, held.count, result);
}

TFileResult TSendSession::SendInFolder(int index, bool checkLater)
{
    const TSendFile& file = files_[index];
    currentStage_ = TUploadStage::Preparing;
    if (const std::optional<QString> problem = EnsureFolder(file.folder))
        return {file, TFileOutcome::Failed, *problem};
    return SendOne(index, checkLater);
}

bool TSendSession::ConnectionStands() const
{
    return engine_->Connected() && engine_->LoggedIn();
}

// The file did not get there because its connection went (a drop, a reset, a server
// that closes after refusing it), not because the server refused it on a connection
// that stands.
bool TSendSession::BrokeUnder(const TFileResult& result) const
{
    return result.outcome == TFileOutcome::Failed && phase_ == TSessionPhase::Ready && !ConnectionStands();
}

// Once connected again, the file goes once more. When STOR had gone out, the server may
// hold a part of it that this run wrote: nobody is asked, it is resumed where the server
// can resume and that part is no longer than the file (the checksum check, when asked
// for, covers the whole file), and sent whole otherwise or when a resumed copy differs.
// A file that had not gone out yet goes as it would have gone the first time.
TFileResult TSendSession::SendAgainAfterBreak(int index, bool checkLater, TFileResult broken)
{
    const bool written = currentStage_ == TUploadStage::Written;
    if (!Reconnect()) {
        if (phase_ == TSessionPhase::Ready)
            phase_ = TSessionPhase::Ended;  // the files left are not connected
        if (phase_ != TSessionPhase::Stopping)
            broken.problem = QStringLiteral("the connection broke while it was sent and could not be made again (%1)")
                                 .arg(broken.problem);
        return broken;
    }
    const TSendFile& file = files_[index];
    emit Notice(QStringLiteral("%1: the connection broke while it was sent; it goes again").arg(RemotePathInRun(file)));
    if (written)
        resend_ = TResend::Resume;
    const qsizetype errorsBefore = errorCodes_.size();
    TFileResult result = SendInFolder(index, checkLater);
    if (written && result.outcome == TFileOutcome::Failed && !BrokeUnder(result) && currentDecision_
        && OverwriteDecisionResumes(*currentDecision_) && errorCodes_.mid(errorsBefore).contains(feStoredCopyDiffers)) {
        // The part on the server was not this file's beginning after all.
        emit Notice(QStringLiteral("%1: the resumed copy differs; it is sent whole").arg(RemotePathInRun(file)));
        resend_ = TResend::Whole;
        result = SendInFolder(index, checkLater);
    }
    resend_.reset();
    if (BrokeUnder(result))
        result.problem = QStringLiteral("the connection broke again while it was sent (%1)").arg(result.problem);
    return result;
}

// The run's connection broke: it is made again as the face answers (the batch without
// asking, the window with the reconnection question), each attempt after the engine's
// RetryInterval. False when the run cannot go on (no retry, Cancel, every attempt
// failed): the files left are then not sent.
bool TSendSession::Reconnect()
{
    if (phase_ != TSessionPhase::Ready)
        return false;
    int failed = 0;
    int attempt = 0;
    int attempts = 0;
    while (retryRun_ && questions_.Reconnect && phase_ == TSessionPhase::Ready) {
        if (attempt == attempts) {
            const TReconnectAnswer answer = questions_.Reconnect(failed);
            if (!answer.Retry || answer.RetryCount <= 0 || phase_ != TSessionPhase::Ready)
                break;
            attempt = 0;
            attempts = answer.RetryCount;
        }
        ++attempt;
        emit Notice(QStringLiteral("Reconnecting (%1/%2).").arg(attempt).arg(attempts));
        if (const int waitMs = engine_->RetryInterval() * 1000; waitMs > 0)
            WaitFor([this] { return phase_ != TSessionPhase::Ready; }, waitMs);  // Cancel ends it
        if (ConnectAgain())
            return true;
        ++failed;
    }
    emit Changed();
    return false;
}

// One attempt: connect, log in (with what the first login was answered), enter the
// run's upload folder and list it. The folder the run stood in below it is entered
// again before the next file.
bool TSendSession::ConnectAgain()
{
    // The old connection's end is posted: it must be over before the new one begins.
    WaitFor([this] { return quitDone_ || phase_ != TSessionPhase::Ready; }, kOldConnectionEndMs);
    if (phase_ != TSessionPhase::Ready)
        return false;
    phase_ = TSessionPhase::Reconnecting;
    quitDone_ = false;
    currentFolder_.reset();
    const qsizetype errorsBefore = errorsSeen_.size();
    engine_->SetAsynchronous(true);
    engine_->Connect();
    WaitFor([&] {
        return phase_ != TSessionPhase::Reconnecting || (ConnectionStands() && !engine_->Busy()) || quitDone_
               || (errorsSeen_.size() > errorsBefore && !engine_->Busy() && !engine_->Connected());
    }, kLoginDeadlineMs);
    if (phase_ != TSessionPhase::Reconnecting)
        return false;  // Cancel
    const bool entered = ConnectionStands() && !engine_->Busy() && !EnterFolder(QString());
    if (phase_ == TSessionPhase::Reconnecting)
        phase_ = TSessionPhase::Ready;
    if (!entered && engine_->Connected()) {
        // Logged in, but the folder cannot be entered: this connection carries no file.
        engine_->SetAsynchronous(true);
        engine_->Quit();
        WaitFor([this] { return quitDone_ || !engine_->Connected(); }, kOldConnectionEndMs);
    }
    return entered && phase_ == TSessionPhase::Ready;
}

TFileResult TSendSession::SendOne(int index, bool checkLater)
{
    const TSendFile& file = files_[index];
    TFileResult result{file, TFileOutcome::Failed, {}};
    if (!engine_->Connected() || !engine_->LoggedIn()) {
        result.problem = kNotConnected;
        return result;
    }
    if (engine_->Busy()) {
        result.problem = QStringLiteral("not sent: the server was still busy with another operation");
        return result;
    }
    bool skipped = false;
    // A file sent again after a break was decided about the first time (see NeedInfo).
    const TNameProbe target = !resend_ && TargetMatters() ? KnownTarget(index) : TNameProbe{};
    if (const std::optional<QString> problem = resend_ ? std::nullopt : ProtectExistingName(file, target, skipped)) {
        result.problem = *problem;
        return result;
    }
    if (skipped) {
        result.outcome = TFileOutcome::Skipped;
        result.problem = kExistsSkipped;
        return result;
    }
    const qsizetype errorsBefore = errorsSeen_.size();
    current_ = &file;
    currentStored_ = false;
    currentSkipped_ = false;
    currentDecision_.reset();
    ChooseTransferType(*engine_, file.path);
    // Where the engine asks about an existing target itself, it asks with the size found.
    if (target.State == TNameProbe::TState::Exists && target.Size && engine_->ProbesExistingTarget())
        engine_->SetNextTargetSize(*target.Size);
    // No SIZE of the engine's own where its answer changes nothing (an overwrite decided
    // for every file) or the server has just said that the name is not there. A file sent
    // again is resumed only after the engine's SIZE, where the server can resume.
    if (resend_)
        engine_->SetNextTargetAbsent(*resend_ == TResend::Whole);
    else
        engine_->SetNextTargetAbsent(!TargetMatters() || target.State == TNameProbe::TState::Absent);
    engine_->SetCheckLater(checkLater);
    engine_->Upload(file.path, file.name);
    // Whatever came of it, the name may exist now (a broken STOR leaves a part).
    foldedNames_.insert(file.name.toCaseFolded());
    if (currentFolder_ && madeContents_.contains(*currentFolder_))
        madeContents_[*currentFolder_].insert(file.name.toCaseFolded());
    // A synchronous engine returns at the end of the upload; this covers any other.
    WaitFor([this] { return !engine_->Busy() || engine_->CurrentOperation() != opUpload; }, INT_MAX);
    current_ = nullptr;
    const bool resumed = currentDecision_ && OverwriteDecisionResumes(*currentDecision_);
    if (!currentStored_ && currentStage_ == TUploadStage::Written && engine_->LastValue() >= 400
        && engine_->LastValue() < 500 && ConnectionStands() && EngineFree()) {
        // A transient refusal (452 as a rule) that the server may follow by closing the
        // session: one NOOP tells whether the connection stands, so that a close that
        // comes with the refusal sends the file again on a new one.
        try {
            engine_->Quote(QStringLiteral("NOOP"));
        } catch (const std::exception&) {
            // Told as an error like any other; the connection decides below.
        }
        WaitFor([this] { return !engine_->Busy(); }, kBusyDeadlineMs);
    }
    result = UploadOutcome(file,
                           {currentStored_, currentSkipped_, resumed, engine_->ExistingTargetSize(), errorsSeen_.mid(errorsBefore)},
                           phase_ == TSessionPhase::Stopping);
    if (result.outcome == TFileOutcome::Stored)
        remoteNames_.insert(file.name, {file.size, QString()});
    return result;
}

TFileResult UploadOutcome(const TSendFile& file, const TUploadFacts& facts, bool stopping)
{
    TFileResult result{file, TFileOutcome::Failed, {}};
    const QString errors = facts.errors.join(QLatin1String("; "));
    // Resuming a file that the server already holds whole sends nothing and is done.
    const bool alreadyWhole = facts.resumed && facts.remoteSize && *facts.remoteSize == file.size && errors.isEmpty();
    if (facts.skipped) {
        result.outcome = TFileOutcome::Skipped;
        result.problem = kExistsSkipped;
    } else if (!errors.isEmpty()) {
        result.problem = errors;
    } else if (!facts.stored && !alreadyWhole) {
        result.problem = stopping ? kCancelled : QStringLiteral("the upload did not complete");
    } else {
        result.outcome = TFileOutcome::Stored;
    }
    if (result.outcome == TFileOutcome::Failed && stopping && !facts.stored)
        result.problem = kCancelled + (errors.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(errors));
    return result;
}

QString TSendSession::RemoteFolderPath(const QString& folder) const
{
    if (folder.isEmpty())
        return baseDirectory_;
    return (baseDirectory_.endsWith(u'/') ? baseDirectory_ : baseDirectory_ + u'/') + folder;
}

// Makes the folder (and the ones above it) where the upload folder lacks it, and
// enters it. A folder that the parent's listing shows is used as it is; one that is
// missing gets MKD with its own name from inside its parent, which every server's path
// rules allow. The reason when the folder cannot be had: its files are not sent.
std::optional<QString> TSendSession::EnsureFolder(const QString& folder)
{
    if (folder.isEmpty() || folderStates_.contains(folder)) {
        if (folderStates_.value(folder) == TFolderState::Failed)
            return folderProblems_.value(folder);
        return EnterFolder(folder);
    }
    const qsizetype slash = folder.lastIndexOf(u'/');
    const QString parent = slash < 0 ? QString() : folder.left(slash);
    const QString name = folder.mid(slash + 1);
    const auto fail = [&](const QString& problem) {
        if (!ConnectionStands()) {
            // A connection that went says nothing of the folder: it is tried again on the
            // next connection.
            folderStates_.remove(folder);
            return std::optional<QString>(problem);
        }
        folderStates_.insert(folder, TFolderState::Failed);
        folderProblems_.insert(folder, problem);
        return std::optional<QString>(problem);
    };
    if (const std::optional<QString> problem = EnsureFolder(parent))
        return fail(*problem);  // it names the folder above
    const bool parentNew = folderStates_.value(parent) == TFolderState::Made && !parent.isEmpty();
    QString refusal;
    bool made = false;
    if (parentNew || !listingOk_ || !foldedNames_.contains(name.toCaseFolded())) {
        try {
            engine_->Quote(QStringLiteral("MKD ") + name);
            made = true;
        } catch (const std::exception&) {
            refusal = engine_->LastLineRecv();
        }
    }
    folderStates_.insert(folder, made ? TFolderState::Made : TFolderState::Existing);
    if (made) {
        madeContents_.insert(folder, {});
        if (madeContents_.contains(parent))
            madeContents_[parent].insert(name.toCaseFolded());
    }
    if (const std::optional<QString> problem = EnterFolder(folder)) {
        return fail(QStringLiteral("not sent: the remote folder '%1' could not be %2 (%3)")
                        .arg(folder, refusal.isEmpty() ? QStringLiteral("entered") : QStringLiteral("made"),
                             refusal.isEmpty() ? *problem : refusal));
    }
    return std::nullopt;
}

// Changes into a folder of the run (its listing follows, unless it is new).
std::optional<QString> TSendSession::EnterFolder(const QString& folder)
{
    if (folder == currentFolder_)
        return std::nullopt;
    if (!engine_->Connected() || !engine_->LoggedIn())
        return kNotConnected;
    const qsizetype errorsBefore = errorsSeen_.size();
    if (madeContents_.contains(folder))
        namesOfNextFolder_ = madeContents_.value(folder);
    errorsBeforeRunFolder_ = errorsBefore;
    engine_->ChangeFolder(RemoteFolderPath(folder));
    errorsBeforeRunFolder_.reset();
    namesOfNextFolder_.reset();
    WaitFor([this] { return !engine_->Busy(); }, kBusyDeadlineMs);
    if (errorsSeen_.size() != errorsBefore || !engine_->Connected()) {
        // Where the engine stands now is not known: the next folder is entered again.
        currentFolder_.reset();
        const QString said = errorsSeen_.mid(errorsBefore).join(QLatin1String("; "));
        return said.isEmpty() ? QStringLiteral("the connection is gone") : said;
    }
    currentFolder_ = folder;
    return std::nullopt;
}

// Whether the next file needs to know if its target exists: a question, a skip or a
// resume does; an overwrite decided for every file does not.
bool TSendSession::TargetMatters() const
{
    return OverwriteDecisionAsks(OverwriteDecision) || OverwriteDecisionSkips(OverwriteDecision)
           || OverwriteDecisionResumes(OverwriteDecision);
}

// Asks the server about the targets of the files from `from` on in the same folder
// (those not asked yet, a group at a time).
void TSendSession::ProbeAhead(int from)
{
    const QString folder = files_[from].folder;
    QStringList names;
    QStringList paths;
    for (int i = from; i < files_.size() && names.size() < kProbeGroup; ++i) {
        const TSendFile& file = files_[i];
        const QString path = RemotePathInRun(file);
        if (file.folder != folder || probed_.contains(path) || paths.contains(path))
            continue;
        names << file.name;
        paths << path;
    }
    engine_->ProbeNames(names);
    WaitFor([this] { return !engine_->Busy(); }, kBusyDeadlineMs);
    const QList<TNameProbe>& answers = engine_->ProbedNames();
    for (int i = 0; i < paths.size(); ++i)
        probed_.insert(paths[i], answers.value(i));
}

// What is known of the target of files_[index] in the folder the engine stands in: the
// server's own answer (asked now for this file and the next ones, when not yet asked),
// and what the listing or this run showed there. A listing never proves a name absent.
TNameProbe TSendSession::KnownTarget(int index, bool keep)
{
    using TState = TNameProbe::TState;
    const TSendFile& file = files_[index];
    const QString folded = file.name.toCaseFolded();
    if (currentFolder_ && madeContents_.contains(*currentFolder_))
        // Made by this run: it holds what the run put there, nothing else.
        return {madeContents_.value(*currentFolder_).contains(folded) ? TState::Exists : TState::Absent, std::nullopt};
    const QString path = RemotePathInRun(file);
    if (!probed_.contains(path) && engine_->CanProbeNames() && engine_->LoggedIn() && EngineFree())
        ProbeAhead(index);
    // Asked once for an upload: after it the name exists, which a later file of the same
    // name learns from its own probe.
    TNameProbe known = keep ? probed_.value(path) : probed_.take(path);
    if (known.State != TState::Exists && listingOk_ && foldedNames_.contains(folded)) {
        known.State = TState::Exists;
        known.Size = remoteNames_.value(file.name).size;
    }
    return known;
}

void TSendSession::NoteListingDecides()
{
    if (std::exchange(blindNoted_, true))
        return;
    emit Notice(QStringLiteral("The server tells neither SIZE nor MLST of a name: the folder's listing decides which files "
                               "exist, and names that the server hides there (such as those beginning with a dot) cannot "
                               "be seen."));
}

// Before a file goes: where the engine will not ask about an existing target itself (it
// asks when it has the target's size, from the probe or its own SIZE), the session asks.
// Only where the server told nothing of the name does the folder's listing decide, and a
// listing that failed or is not whole protects nothing: the file is not sent.
std::optional<QString> TSendSession::ProtectExistingName(const TSendFile& file, const TNameProbe& target, bool& skipped)
{
    using TState = TNameProbe::TState;
    skipped = false;
    if (!TargetMatters() || target.State == TState::Absent)
        return std::nullopt;
    if (target.State == TState::Exists && engine_->ProbesExistingTarget())
        return std::nullopt;  // the engine asks
    TRemoteFacts facts;
    if (target.State == TState::Exists) {
        facts = remoteNames_.value(file.name);
        if (target.Size)
            facts.size = target.Size;
    } else {
        NoteListingDecides();
        if (!listingOk_)
            ListCurrentFolder();  // a listing that said it failed would say so again
        if (!listingOk_ || !listingWhole_)
            return QStringLiteral("not sent: the folder's listing failed or is not complete, so it is not known whether '%1' "
                                  "exists on the server")
                .arg(file.name);
        const auto found = remoteNames_.constFind(file.name);
        if (found == remoteNames_.constEnd() && !foldedNames_.contains(file.name.toCaseFolded()))
            return std::nullopt;
        if (found != remoteNames_.constEnd())
            facts = *found;
    }
    const TOverwriteDecision decision = Decide({file, facts});
    skipped = OverwriteDecisionSkips(decision);
    if (OverwriteDecisionResumes(decision) && !engine_->ResumeSupported())
        emit Notice(QStringLiteral("This server cannot resume uploads: '%1' is sent again as a whole.").arg(file.name));
    return std::nullopt;
}

void TSendSession::Stop()
{
    if (phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended)
        return;
    phase_ = TSessionPhase::Stopping;
    // A transfer gets ABOR and ends with the server's reply, a login is cut off; QUIT
    // follows when the engine is free. Nobody waits for that: a server that never
    // answers the abort is ended by the engine's own time limit.
    if (engine_->Busy() && engine_->Connected())
        engine_->Abort();
    for (const auto& connection : connections_)
        if (connection->OwnsEngine() && connection->Engine().Busy() && connection->Engine().Connected())
            connection->Engine().Abort();
    QuitWhenFree();
    emit Changed();
}

void TSendSession::Quit()
{
    if (!parallel_)
        CloseConnections();  // logged in together with this one for a run that never came
    if (phase_ != TSessionPhase::Stopping)
        phase_ = TSessionPhase::Stopping;
    QuitWhenFree();
}

void TSendSession::QuitWhenFree()
{
    if (!engine_->Connected()) {
        phase_ = TSessionPhase::Ended;
        emit Changed();
        return;
    }
    if (engine_->Busy() || phase_ != TSessionPhase::Stopping)
        return;  // EngineReady calls again when the running operation ends
    engine_->SetAsynchronous(true);
    engine_->Quit();
    phase_ = TSessionPhase::Ended;
    emit Changed();
}

bool TSendSession::WaitUntilEnded(int ms)
{
    return WaitFor([this] { return quitDone_ || !engine_->Connected(); }, ms);
}
