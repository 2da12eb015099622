#include "app/SendSession.h"

#include "app/CertificateTrust.h"

#include "platform/Keyring.h"

#include "platform/FormatSettings.h"
#include "support/ConnectionSettings.h"
#include "views/CVNMFTP.h"
#include "views/FtpListView.h"
#include "views/SendFiles.h"
#include "views/SiteProfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// How long the login and the default folder may take before the run gives up on them;
// the engine's own time limits normally end them much earlier.
constexpr int kLoginDeadlineMs = 5 * 60 * 1000;
// How long a file waits for an operation that runs when it is due (a keep-alive
// listing, a folder change).
constexpr int kBusyDeadlineMs = 5 * 60 * 1000;
// How long a listing for the existing names may take.
constexpr int kListingDeadlineMs = 5 * 60 * 1000;

const QString kCancelled = QStringLiteral("not sent: the run was cancelled");
const QString kNotConnected = QStringLiteral("not sent: not connected to the server");

// Why a file of this kind is not sent (nullptr: it is sent).
const char* RefusalOf(const struct stat& info)
{
    if (S_ISREG(info.st_mode))
        return nullptr;
    if (S_ISDIR(info.st_mode))
        return "is a folder";
#ifdef S_ISFIFO
    if (S_ISFIFO(info.st_mode))
        return "is a named pipe, not a file";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(info.st_mode))
        return "is a socket, not a file";
#endif
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "is a device, not a file";
    return "is not a regular file";
}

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

TFileSelection SelectFilesToSend(const QStringList& arguments)
{
    TFileSelection selection;
    for (const QString& argument : arguments) {
        QString name = argument;
        while (name.size() > 1 && name.endsWith(u'/'))
            name.chop(1);
        const QByteArray encoded = QFile::encodeName(name);
        struct stat info {};
        const char* refusal = nullptr;
        QString reason;
        if (name.isEmpty() || ::stat(encoded.constData(), &info) != 0) {
            struct stat link {};
            const bool dangling = !name.isEmpty() && ::lstat(encoded.constData(), &link) == 0;
            reason = dangling ? QStringLiteral("is a link to nothing") : QStringLiteral("no such file");
        } else if ((refusal = RefusalOf(info)) != nullptr) {
            reason = QLatin1String(refusal);
#ifdef Q_OS_UNIX
        } else if (::access(encoded.constData(), R_OK) != 0) {
            reason = QStringLiteral("cannot be read: ") + QString::fromLocal8Bit(std::strerror(errno));
#endif
        }
        if (!reason.isEmpty()) {
            selection.refused.append({argument, reason});
            continue;
        }
        const QFileInfo file(name);
        // The name as this system sees it: "\" and ":" are ordinary characters here.
        selection.files.append({argument, file.absoluteFilePath(), file.fileName(), qint64(info.st_size),
                                file.lastModified()});
    }
    return selection;
}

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
    SetUpEngine();
    infoSlot_ = engine_->AddInfoListener(
        [](void* data, TMFtp*, FtpInfo info, const QString& text) { static_cast<TSendSession*>(data)->Info(info, text); },
        this);
    errorSlot_ = engine_->AddErrorListener(
        [](void* data, TMFtp*, FtpError error, const QString& text) {
            auto* self = static_cast<TSendSession*>(data);
            QString said = text.trimmed().isEmpty() ? FtpErrorDefaultText(error) : text.trimmed();
            self->errorsSeen_ << (said.isEmpty() ? QStringLiteral("error %1 of the FTP engine").arg(int(error)) : said);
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
void TSendSession::SetUpEngine()
{
    engine_->SetAsynchronous(true);
    engine_->SetNoopInterval(120);
    engine_->SetKeepOpen(true);
    engine_->SetNoopStyle(true);
    engine_->SetSetInitialDirOnLogin(false);
    engine_->SetAutoRetry(true);
    engine_->SetUsername(QStringLiteral("anonymous"));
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
    engine_->SetCurrentFileSize(0);
    engine_->SetCertificatePrompt([this](TMFtp*, const TCertificateQuestion& question) { return DecideCertificate(question); });
}

// A certificate that does not verify: the one trusted before for this host and port is
// accepted silently; anything else is the face's question, and "Trust always" is kept.
TCertificateAnswer TSendSession::DecideCertificate(const TCertificateQuestion& question)
{
    const QString trusted = TrustedFingerprint(question.Host, question.Port);
    if (!trusted.isEmpty() && trusted == question.Certificate.Fingerprint)
        return TCertificateAnswer::TrustOnce;
    if (!questions_.Certificate)
        return TCertificateAnswer::Cancel;
    const TCertificateAnswer answer = questions_.Certificate(question, trusted);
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
}

void TSendSession::Open(const QString& profilePath)
{
    if (profilePath.isEmpty())
        return;
    // The login may end before Connect returns: the phase has to be set already.
    phase_ = TSessionPhase::LoggingIn;
    errorsAtOpen_ = errorsSeen_.size();
    keyringAsked_ = false;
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
    // Every operation the session starts after this one waits for its end.
    engine_->SetAsynchronous(false);
}

void TSendSession::LoggedIn()
{
    // From here on a broken connection is not re-established behind the user's back.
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
    if (phase_ == TSessionPhase::LoggingIn)  // not when Cancel came meanwhile
        phase_ = TSessionPhase::Ready;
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
    ListCurrentFolder();
    if (phase_ == TSessionPhase::LoggingIn)
        phase_ = TSessionPhase::Ready;
}

// Lists the current folder and keeps its file names: on a server that cannot resume,
// they are the only way to know which targets exist.
void TSendSession::ListCurrentFolder()
{
    listingOk_ = false;
    remoteNames_.clear();
    if (!engine_->LoggedIn() || engine_->Busy())
        return;
    const qsizetype errorsBefore = errorsSeen_.size();
    listingDone_ = false;
    engine_->ListFolder(QString());
    WaitFor([this] { return !engine_->Busy(); }, kListingDeadlineMs);
    listingOk_ = listingDone_ && errorsSeen_.size() == errorsBefore && engine_->Connected();
    if (!listingOk_)
        return;
    const TMFtpFileInfoList* list = engine_->FileList();
    for (int i = 0; list && i < list->Count(); ++i) {
        const MFtpFileInfo& entry = list->At(i);
        bool isNumber = false;
        const qint64 size = entry.Size.toLongLong(&isNumber);
        remoteNames_.insert(entry.FileName, {isNumber ? std::optional(size) : std::nullopt, entry.Date});
    }
}

void TSendSession::Info(FtpInfo info, const QString& text)
{
    // The remote size the engine learns before it asks about an existing target.
    if (info == fiSent) {
        sizeAsked_ = text.startsWith(QLatin1String("SIZE "));
    } else if (info == fiReceived && sizeAsked_) {
        sizeAsked_ = false;
        bool isNumber = false;
        const qint64 size = text.mid(4).trimmed().toLongLong(&isNumber);
        if (text.startsWith(QLatin1String("213")) && isNumber)
            sizeReply_ = size;
    } else if (info == fiDisconnected && phase_ == TSessionPhase::Stopping && !engine_->Connected()) {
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
        if (need == niPassword && PasswordFromKeyring(value))
            break;
        if (questions_.Login && phase_ != TSessionPhase::Stopping)
            value = questions_.Login(need);
        break;
    case niOverwrite: {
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
        if (sizeReply_)
            remote.size = sizeReply_;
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
    const bool answered = WaitFor([&] { return phase_ != TSessionPhase::LoggingIn || LoginGaveUp(); }, kLoginDeadlineMs);
    if (phase_ == TSessionPhase::Ready && engine_->LoggedIn()) {
        if (!defaultFolderFailed_)
            return true;
        if (problem)
            *problem = QStringLiteral("cannot change into the default folder '%1': %2")
                           .arg(defaultDirectory_, folderProblem_.isEmpty() ? QStringLiteral("refused") : folderProblem_);
        return false;
    }
    if (problem) {
        if (phase_ == TSessionPhase::Idle)
            *problem = QStringLiteral("no profile was opened");
        else if (!answered)
            *problem = QStringLiteral("the login failed: no answer in time");
        else
            *problem = QStringLiteral("the login failed: %1")
                           .arg(errorsSeen_.size() == errorsAtOpen_ ? QStringLiteral("the connection is gone")
                                                                    : errorsSeen_.mid(errorsAtOpen_).join(QLatin1String("; ")));
    }
    return false;
}

QList<TFileResult> TSendSession::SendFiles()
{
    QList<TFileResult> results;
    if (sending_)
        return results;  // Start pressed again while the files go
    sending_ = true;
    const int count = static_cast<int>(files_.size());
    for (int i = 0; i < count; ++i) {
        const TSendFile file = files_[i];
        TFileResult result{file, TFileOutcome::NotSent, kCancelled};
        // Start may come during the login or a keep-alive: the file waits for them.
        WaitFor([this] {
            return phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended
                   || (phase_ != TSessionPhase::LoggingIn && EngineFree()) || LoginGaveUp();
        }, kBusyDeadlineMs);
        if (phase_ != TSessionPhase::Stopping) {
            emit FileStarted(i + 1, count, file);
            result = SendOne(file);
        }
        results.append(result);
        emit FileFinished(i + 1, count, result);
    }
    sending_ = false;
    emit Changed();
    return results;
}

TFileResult TSendSession::SendOne(const TSendFile& file)
{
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
    if (const std::optional<QString> problem = ProtectExistingName(file, skipped)) {
        result.problem = *problem;
        return result;
    }
    if (skipped) {
        result.outcome = TFileOutcome::Skipped;
        result.problem = QStringLiteral("exists on the server: skipped");
        return result;
    }
    const qsizetype errorsBefore = errorsSeen_.size();
    current_ = &file;
    currentStored_ = false;
    currentSkipped_ = false;
    currentDecision_.reset();
    sizeAsked_ = false;
    sizeReply_.reset();
    ChooseTransferType(*engine_, file.path);
    engine_->Upload(file.path, file.name);
    // A synchronous engine returns at the end of the upload; this covers any other.
    WaitFor([this] { return !engine_->Busy() || engine_->CurrentOperation() != opUpload; }, INT_MAX);
    current_ = nullptr;
    const QStringList errors = errorsSeen_.mid(errorsBefore);
    // Resuming a file that the server already holds whole sends nothing and is done.
    const bool alreadyWhole = currentDecision_ && OverwriteDecisionResumes(*currentDecision_) && sizeReply_
                              && *sizeReply_ == file.size && errors.isEmpty();
    if (currentSkipped_) {
        result.outcome = TFileOutcome::Skipped;
        result.problem = QStringLiteral("exists on the server: skipped");
    } else if (!errors.isEmpty()) {
        result.problem = errors.join(QLatin1String("; "));
    } else if (!currentStored_ && !alreadyWhole) {
        result.problem = phase_ == TSessionPhase::Stopping ? kCancelled : QStringLiteral("the upload did not complete");
    } else {
        result.outcome = TFileOutcome::Stored;
        remoteNames_.insert(file.name, {file.size, QString()});
    }
    if (result.outcome == TFileOutcome::Failed && phase_ == TSessionPhase::Stopping && currentStored_ == false)
        result.problem = kCancelled + (errors.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(errors.join(QLatin1String("; "))));
    return result;
}

// The engine asks about an existing target only on servers that accepted its resume
// probe (it learns the remote size from SIZE). Elsewhere it would overwrite without
// asking: the folder's listing tells which names exist, and a folder that cannot be
// listed protects nothing, so the file is not sent.
std::optional<QString> TSendSession::ProtectExistingName(const TSendFile& file, bool& skipped)
{
    skipped = false;
    if (engine_->ResumeSupported())
        return std::nullopt;
    if (!OverwriteDecisionAsks(OverwriteDecision) && !OverwriteDecisionSkips(OverwriteDecision))
        return std::nullopt;  // every existing target is overwritten or resumed anyway
    if (!listingOk_)
        ListCurrentFolder();
    if (!listingOk_)
        return QStringLiteral("not sent: the folder's listing failed, so it is not known whether '%1' exists on the server")
            .arg(file.name);
    const auto found = remoteNames_.constFind(file.name);
    if (found == remoteNames_.constEnd())
        return std::nullopt;
    const TOverwriteDecision decision = Decide({file, *found});
    skipped = OverwriteDecisionSkips(decision);
    if (OverwriteDecisionResumes(decision))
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
    QuitWhenFree();
    emit Changed();
}

void TSendSession::Quit()
{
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
