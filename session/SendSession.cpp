#include "session/SendSession.h"

#include "session/CertificateTrust.h"

#include "remote/ClientFactory.h"

#include "platform/FormatSettings.h"
#include "remote/SiteProfile.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// How long the login and the default folder may take before the run gives up on them;
// the client's own time limits normally end them much earlier.
constexpr int kLoginDeadlineMs = 5 * 60 * 1000;
// How long one call of the client may take (a listing, a folder change, a group of
// probes); its own time limits normally end it much earlier.
constexpr int kCallDeadlineMs = 5 * 60 * 1000;
// How long a listing of the upload folder stands for the folder when a run on several
// connections begins.
constexpr qint64 kFreshListingMs = 60 * 1000;
// How many names one write of existence probes asks about.
constexpr int kProbeGroup = 32;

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

namespace {

// A file stopped under way may have left a part of itself on the server: the user is told.
QString PartialText(const TSendFile& file, const TStoreResult& stored)
{
    if (!stored.written)
        return {};
    return QStringLiteral("; partial: the server may hold its first %1 of %2 bytes")
        .arg(GroupThousands(std::clamp<qint64>(stored.sent, 0, file.size)), GroupThousands(file.size));
}

}  // namespace

TFileResult FileResultOf(const TSendFile& file, const TStoreResult& stored, bool stopping)
{
    switch (stored.outcome) {
    case TStoreOutcome::Stored:
        return {file, TFileOutcome::Stored, {}};
    case TStoreOutcome::Skipped:
        return {file, TFileOutcome::Skipped, kExistsSkipped};
    case TStoreOutcome::Cancelled:
        return {file, TFileOutcome::Failed,
                kCancelled + PartialText(file, stored)
                    + (stored.problem.isEmpty() || stored.problem == QLatin1String("cancelled")
                           ? QString()
                           : QStringLiteral(" (%1)").arg(stored.problem))};
    case TStoreOutcome::Failed:
        break;
    }
    if (stopping)
        return {file, TFileOutcome::Failed,
                kCancelled + PartialText(file, stored)
                    + (stored.problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(stored.problem))};
    return {file, TFileOutcome::Failed, stored.problem.isEmpty() ? QStringLiteral("the upload did not complete") : stored.problem};
}

TSendSession::TSendSession(QObject* parent, TRemoteClientFactory* factory)
    : QObject(parent), factory_(factory ? *factory : ClientFactory())
{
    // Counted before the faces hear of the file, so that they show the count with it.
    connect(this, &TSendSession::FileFinished, this, [this](int, int, const TFileResult& result) {
        ++finished_.filesDone;
        finished_.bytesDone += result.file.size;
    });
}

TSendSession::~TSendSession()
{
    connections_.clear();
    if (client_)
        client_->SetQuestions({});
}

TRemoteQuestions TSendSession::ClientQuestions()
{
    TRemoteQuestions questions;
    questions.Login = [this](const TLoginQuestion& question, TAnswerTo<QString> answer) {
        if (!questions_.Login || phase_ == TSessionPhase::Stopping)
            return answer(QString());
        questions_.Login(question, answer);
    };
    questions.Identity = [this](const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer) {
        answer(DecideIdentity(identity));
    };
    questions.Existing = [this](const QString& name, std::optional<qint64> size, TAnswerTo<std::optional<TOnExisting>> answer) {
        answer(DecideFoundTarget(name, size));
    };
    if (questions_.Reconnect)
        questions.Reconnect = [this](TAnswerTo<std::optional<int>> answer) { questions_.Reconnect(answer); };
    return questions;
}

// An identity that does not verify: the one trusted before for this host and port is
// accepted silently, and so is the one the user accepted earlier in this session (the
// further connections of a run are not asked again); anything else is the face's
// question, and "Trust always" is kept.
TIdentityAnswer TSendSession::DecideIdentity(const TServerIdentity& asked)
{
    TServerIdentity identity = asked;
    identity.trustedBefore = TrustedFingerprint(identity.host, identity.port);
    if (!identity.trustedBefore.isEmpty() && identity.trustedBefore == identity.fingerprint)
        return TIdentityAnswer::TrustOnce;
    if (!acceptedIdentity_.isEmpty() && acceptedIdentity_ == identity.fingerprint)
        return TIdentityAnswer::TrustOnce;
    if (!questions_.Identity)
        return TIdentityAnswer::Cancel;
    const TIdentityAnswer answer = AnswerOf<TIdentityAnswer>(
        [&](auto done) { questions_.Identity(identity, done); }, TIdentityAnswer::Cancel);
    if (answer != TIdentityAnswer::Cancel)
        acceptedIdentity_ = identity.fingerprint;
    if (answer == TIdentityAnswer::TrustAlways) {
        QString error;
        if (StoreTrustedFingerprint(identity.host, identity.port, identity.fingerprint, &error))
            emit Notice(QStringLiteral("The certificate of %1:%2 is trusted from now on.").arg(identity.host).arg(identity.port));
        else
            emit Notice(QStringLiteral("The trust in the certificate could not be stored: %1").arg(error));
    }
    return answer;
}

// A target that the store itself found, where the session had not decided (the server
// told nothing of the name before): asked as any existing target.
std::optional<TOnExisting> TSendSession::DecideFoundTarget(const QString& name, std::optional<qint64> size)
{
    TSendFile local;
    if (current_ >= 0 && current_ < files_.size()) {
        local = files_[current_];
    } else {
        local.name = name;
    }
    TRemoteFacts remote = remoteNames_.value(local.name);
    if (size)
        remote.size = size;
    const TOverwriteDecision decision = Decide({local, remote});
    currentDecision_ = decision;
    return OnExistingOf(decision);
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
    if (client_ && client_->State() != TConnectionState::Disconnected)
        throw EFtpError(QStringLiteral("Already connected."));
    std::unique_ptr<TRemoteClient> client = factory_.Make(profilePath);
    profilePath_ = profilePath;
    const TSiteProfile profile = ReadSiteProfile(profilePath);
    profileConnections_ = profile.Connections;
    defaultDirectory_ = profile.DefaultDirectory;
    client_ = std::move(client);
    client_->SetQuestions(ClientQuestions());
    connect(client_.get(), &TRemoteClient::Changed, this, [this] {
        // Not inside the client's own notice.
        if (furtherLoginsWait_ && client_->State() == TConnectionState::LoggingIn)
            QMetaObject::invokeMethod(this, &TSendSession::OpenWaitingFurtherConnections, Qt::QueuedConnection);
        if (quitPending_)
            QMetaObject::invokeMethod(this, &TSendSession::QuitWhenFree, Qt::QueuedConnection);
        if (browseWanted_ && ClientFree())
            QMetaObject::invokeMethod(this, [this] {
                if (browseWanted_)
                    Browse(*browseWanted_);
            }, Qt::QueuedConnection);
        emit Changed();
    });
    connect(client_.get(), &TRemoteClient::Ended, this, &TSendSession::ClientEnded);
    emit ClientMade(client_.get());
    phase_ = TSessionPhase::LoggingIn;
    loginDone_ = false;
    loginProblem_.clear();
    quitDone_ = false;
    client_->Connect([this](const TRemoteResult& result) { Connected(result); });
}

void TSendSession::ClientEnded()
{
    quitDone_ = true;
    if (phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::LoggingIn)
        phase_ = TSessionPhase::Ended;
    emit Changed();
}

void TSendSession::Connected(const TRemoteResult& result)
{
    if (result.outcome == TRemoteOutcome::Failed || result.outcome == TRemoteOutcome::Cancelled) {
        loginDone_ = true;
        loginProblem_ = phase_ == TSessionPhase::Stopping || result.outcome == TRemoteOutcome::Cancelled
                            ? QStringLiteral("the login was cancelled")
                            : QStringLiteral("the login failed: %1").arg(result.problem);
        if (phase_ == TSessionPhase::LoggingIn)
            phase_ = TSessionPhase::Ended;
        emit LoginDone(false, loginProblem_);
        emit Changed();
        if (phase_ == TSessionPhase::Stopping)
            QuitWhenFree();
        return;
    }
    // The default folder refused: as in the window, the folder that is current now is
    // listed all the same, and nothing is sent.
    if (result.outcome == TRemoteOutcome::Refused)
        loginProblem_ = result.problem;
    // The listing goes after the login's own notice is over.
    QMetaObject::invokeMethod(this, &TSendSession::ListAfterLogin, Qt::QueuedConnection);
}

void TSendSession::ListAfterLogin()
{
    if (phase_ == TSessionPhase::LoggingIn)
        ListCurrentFolder();
    loginDone_ = true;
    if (phase_ == TSessionPhase::LoggingIn)  // not when Cancel came meanwhile
        phase_ = TSessionPhase::Ready;
    emit LoginDone(loginProblem_.isEmpty() && phase_ == TSessionPhase::Ready, loginProblem_);
    emit Changed();
    if (phase_ == TSessionPhase::Stopping)
        QuitWhenFree();
}

template <typename T, typename Call>
std::optional<T> TSendSession::Await(Call call, int deadlineMs)
{
    // The result may come after the wait gave up: it lands in memory that outlives it.
    auto result = std::make_shared<std::optional<T>>();
    call([result](const T& value) { *result = value; });
    WaitFor([&] { return result->has_value(); }, deadlineMs);
    return *result;
}

template <typename T, typename Ask>
T TSendSession::AnswerOf(Ask ask, T none)
{
    return Await<T>(ask, INT_MAX).value_or(none);
}

// Lists the current folder and keeps its names: on a server that cannot tell whether a
// name exists, they are the only way to know which targets exist.
void TSendSession::ListCurrentFolder()
{
    TakeListing(std::nullopt);
    if (!ClientReady())
        return;
    TakeListing(Await<TRemoteListing>([this](auto done) { client_->List(done); }, kCallDeadlineMs));
}

// What a listing of the current folder tells of its names (nothing, when it failed).
void TSendSession::TakeListing(const std::optional<TRemoteListing>& listing)
{
    remoteNames_.clear();
    foldedNames_.clear();
    listingOk_ = listing && listing->result.ok();
    listingWhole_ = listingOk_ && listing->whole;
    if (!listingOk_)
        return;
    listedAt_.start();
    for (const TRemoteEntry& entry : listing->entries) {
        if (!entry.folder)
            remoteNames_.insert(entry.name, {entry.size, entry.modified});
        foldedNames_.insert(entry.name.toCaseFolded());
    }
    emit FolderListed(*listing);
}

void TSendSession::Browse(const QString& folder)
{
    if (sending_ || phase_ != TSessionPhase::Ready || !ClientReady())
        return;
    if (!ClientFree()) {
        // The call before (the last listing's end) is still being handed over: the folder
        // is entered once the client is free.
        browseWanted_ = folder;
        return;
    }
    browseWanted_.reset();
    client_->Enter(folder, [this](const TRemoteResult& entered) {
        if (!entered.ok() || !ClientReady()) {
            TakeListing(std::nullopt);  // where it stands now is not listed
            emit Changed();
            return;
        }
        client_->List([this](const TRemoteListing& listing) {
            TakeListing(listing);
            emit Changed();
        });
    });
}

TRunProgress TSendSession::RunProgress() const
{
    TRunProgress progress = finished_;
    if (current_ >= 0 && client_ && !parallel_)
        progress.bytesDone += std::clamp<qint64>(client_->SentOfCurrentFile(), 0, files_[current_].size);
    if (held_)
        progress.bytesDone += files_[*held_].size;  // sent whole, its check to come
    for (const auto& connection : connections_)
        if (connection->State() == TUploadConnection::TState::Sending && connection->File() >= 0)
            progress.bytesDone += std::clamp<qint64>(connection->Client().SentOfCurrentFile(), 0,
                                                     files_[connection->File()].size);
    return progress;
}

bool TSendSession::ListingFresh() const
{
    return listingOk_ && listingWhole_ && listedAt_.isValid() && listedAt_.elapsed() < kFreshListingMs;
}

TOverwriteDecision TSendSession::Decide(const TExistingTarget& target)
{
    if (phase_ == TSessionPhase::Stopping)
        return odCancel;
    if (OverwriteDecisionAsks(OverwriteDecision))
        OverwriteDecision = questions_.Overwrite
                                ? AnswerOf<TOverwriteDecision>([&](auto done) { questions_.Overwrite(target, done); }, odCancel)
                                : odCancel;
    return OverwriteDecision;
}

bool TSendSession::ClientFree() const
{
    return client_ && client_->Idle();
}

bool TSendSession::ClientReady() const
{
    return client_ && client_->State() == TConnectionState::Ready;
}

bool TSendSession::Running() const
{
    return sending_ || (client_ && !client_->Idle());
}

bool TSendSession::WaitFor(const std::function<bool()>& done, int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs, Qt::PreciseTimer);
    // Wakes the wait at the deadline when nothing else happens. A timer may still fire a
    // moment before the deadline: it is armed again for what is left, or the wait would
    // sleep until some unrelated event (the keep-alive, minutes later).
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        if (!wake.isActive())
            wake.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool TSendSession::WaitUntilReady(QString* problem)
{
    if (!WaitFor([&] { return loginDone_ || phase_ == TSessionPhase::Idle; }, kLoginDeadlineMs)) {
        if (problem)
            *problem = QStringLiteral("%1: the login failed: no answer in time").arg(ServerText());
        return false;
    }
    return Readiness(problem) == TReadiness::Ready;
}

TSendSession::TReadiness TSendSession::Readiness(QString* problem) const
{
    if (phase_ != TSessionPhase::Idle && !loginDone_)
        return TReadiness::Pending;
    if (phase_ == TSessionPhase::Ready && loginProblem_.isEmpty() && ClientReady())
        return TReadiness::Ready;
    if (problem) {
        if (phase_ == TSessionPhase::Idle)
            *problem = QStringLiteral("no profile was opened");
        else
            *problem = QStringLiteral("%1: %2").arg(ServerText(), loginProblem_.isEmpty()
                                                                     ? QStringLiteral("the login failed: the connection is gone")
                                                                     : loginProblem_);
    }
    return TReadiness::Failed;
}

// "host:port" as the messages name the server (an IPv6 address in brackets).
QString TSendSession::ServerText() const
{
    return client_ ? BracketedAddress(client_->Host()) + u':' + QString::number(client_->Port()) : QString();
}

QList<TFileResult> TSendSession::SendFiles()
{
    if (sending_)
        return {};  // Start pressed again while the files go
    sending_ = true;
    finished_ = {0, static_cast<int>(files_.size()), 0, 0};
    for (const TSendFile& file : std::as_const(files_))
        finished_.bytes += file.size;
    // Start may come during the login: the files wait for it.
    WaitFor([this] {
        return phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended || phase_ == TSessionPhase::Idle
               || (loginDone_ && ClientFree());
    }, kCallDeadlineMs);
    baseDirectory_ = client_ ? client_->CurrentFolder() : QString();
    currentFolder_ = QString();
    folderStates_.clear();
    folderProblems_.clear();
    madeContents_.clear();
    probed_.clear();
    const int wanted = Connections();
    const bool parallel = wanted > 1 && files_.size() > 1 && phase_ == TSessionPhase::Ready && ClientReady();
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
    const int count = static_cast<int>(files_.size());
    runResults_ = QList<std::optional<TFileResult>>(count);
    runCount_ = count;
    reported_ = 0;
    held_.reset();
    for (int i = 0; i < count; ++i) {
        const TSendFile& file = files_[i];
        // It broke between two files (a folder, a probe, a keep-alive).
        if (phase_ == TSessionPhase::Ready && !ClientReady() && !Reconnect() && phase_ == TSessionPhase::Ready)
            phase_ = TSessionPhase::Ended;  // the files left are not connected
        if (!cancelled_) {
            emit FileStarted(i + 1, count, file);
            SendInFolder(i, i + 1 < count);
            if (broken_ && broken_->index == i)
                SendAgainAfterBreak(i, i + 1 < count);
        } else {
            FileDone(i, {file, TFileOutcome::NotSent, kCancelled});
        }
        // The file before this one: its check went out with this one.
        if (held_ && *held_ != i)
            SettleHeldFile();
        if (!runResults_[i])
            held_ = i;  // reported once its check is answered
    }
    SettleHeldFile();
    QList<TFileResult> results;
    for (int i = 0; i < count; ++i)
        results.append(runResults_[i].value_or(TFileResult{files_[i], TFileOutcome::NotSent, kCancelled}));
    runResults_.clear();
    return results;
}

// Results are reported in the order of the files: a file whose check was still out
// is reported before the one that followed it.
void TSendSession::FileDone(int index, const TFileResult& result)
{
    if (index >= runResults_.size() || runResults_[index])
        return;
    runResults_[index] = result;
    if (held_ == index)
        held_.reset();
    if (result.outcome == TFileOutcome::Stored)
        remoteNames_.insert(result.file.name, {result.file.size, QString()});
    while (reported_ < runResults_.size() && runResults_[reported_]) {
        ++reported_;
        emit FileFinished(reported_, runCount_, *runResults_[reported_ - 1]);
    }
}

// The held file's check: answered, or (when nothing went out to carry it) sent now, or
// left undone when the run was cancelled or the connection is gone. Then it is reported.
void TSendSession::SettleHeldFile()
{
    if (!held_ || runResults_[*held_])
        return held_.reset();
    if (ClientFree())
        Await<TRemoteResult>([this](auto done) { client_->Settle(done); }, kCallDeadlineMs);
    if (held_ && !runResults_[*held_]) {
        const TSendFile& file = files_[*held_];
        const QString text = QStringLiteral("%1: stored, but not checked: %2")
                                 .arg(file.name, phase_ == TSessionPhase::Stopping ? QStringLiteral("the run was cancelled")
                                                                                   : QStringLiteral("the connection is gone"));
        emit Notice(text);
        FileDone(*held_, {file, TFileOutcome::Failed, QStringLiteral("stored but not verified (%1)").arg(text)});
    }
    held_.reset();
}

void TSendSession::SendInFolder(int index, bool checkLater)
{
    const TSendFile& file = files_[index];
    if (const std::optional<QString> problem = EnsureFolder(file.folder))
        return CurrentFileDone(index, {file, TFileOutcome::Failed, *problem});
    SendOne(index, checkLater);
}

void TSendSession::CurrentFileDone(int index, const TFileResult& result, const TStoreResult& stored)
{
    if (takeResult_) {
        taken_ = TBrokenFile{index, result, stored};
        return;
    }
    if (BrokeUnder(result)) {
        broken_ = TBrokenFile{index, result, stored};
        return;
    }
    FileDone(index, result);
}

// The file did not get there because its connection went (a drop, a reset, a server
// that closes after refusing it), not because the server refused it on a connection
// that stands.
bool TSendSession::BrokeUnder(const TFileResult& result) const
{
    return result.outcome == TFileOutcome::Failed && phase_ == TSessionPhase::Ready && !ClientReady();
}

// Once connected again, the file goes once more. When its STOR had gone out, the server
// may hold a part of it that this run wrote: nobody is asked, it is resumed where the
// server can resume and that part is no longer than the file (the checksum check, when
// asked for, covers the whole file), and sent whole otherwise or when a resumed copy
// differs. A file that had not gone out yet goes as it would have gone the first time.
void TSendSession::SendAgainAfterBreak(int index, bool checkLater)
{
    TBrokenFile broken = *std::exchange(broken_, std::nullopt);
    if (!Reconnect()) {
        if (phase_ == TSessionPhase::Ready)
            phase_ = TSessionPhase::Ended;  // the files left are not connected
        if (phase_ != TSessionPhase::Stopping)
            broken.result.problem = QStringLiteral("the connection broke while it was sent and could not be made again (%1)")
                                        .arg(broken.result.problem);
        return FileDone(index, broken.result);
    }
    const TSendFile& file = files_[index];
    emit Notice(QStringLiteral("%1: the connection broke while it was sent; it goes again").arg(RemotePathInRun(file)));
    const bool written = broken.stored.written;
    if (written)
        resend_ = TResend::Resume;
    const auto sendTaken = [&] {
        takeResult_ = true;
        taken_.reset();
        SendInFolder(index, checkLater);
        takeResult_ = false;
        return std::exchange(taken_, std::nullopt);
    };
    std::optional<TBrokenFile> again = sendTaken();
    if (written && again && again->result.outcome == TFileOutcome::Failed && !BrokeUnder(again->result)
        && again->stored.resumed && again->stored.check == TStoreCheck::Differs) {
        // The part on the server was not this file's beginning after all.
        emit Notice(QStringLiteral("%1: the resumed copy differs; it is sent whole").arg(RemotePathInRun(file)));
        resend_ = TResend::Whole;
        again = sendTaken();
    }
    resend_.reset();
    if (!again)
        return;  // stored; reported once its check, riding with the next file, is in
    if (BrokeUnder(again->result))
        again->result.problem = QStringLiteral("the connection broke again while it was sent (%1)").arg(again->result.problem);
    FileDone(index, again->result);
}

TRetrySettings TSendSession::RetrySettings() const
{
    TRetrySettings settings = client_ ? client_->RetrySettings() : TRetrySettings{};
    settings.reconnect = reconnectOverride_.value_or(settings.reconnect);
    settings.intervalSeconds = retryIntervalOverride_.value_or(settings.intervalSeconds);
    return settings;
}

// The run's connection broke: it is made again as the face answers (the batch without
// asking, the window with the reconnection question), each attempt after the site's
// retry interval. False when the run cannot go on (no retry, Cancel, every attempt
// failed): the files left are then not sent.
bool TSendSession::Reconnect()
{
    if (phase_ != TSessionPhase::Ready)
        return false;
    const TRetrySettings settings = RetrySettings();
    int failed = 0;
    int attempt = 0;
    int attempts = 0;
    while (settings.reconnect && questions_.ReconnectRun && phase_ == TSessionPhase::Ready) {
        if (attempt == attempts) {
            const std::optional<int> answer = AnswerOf<std::optional<int>>(
                [&](auto done) { questions_.ReconnectRun(failed, done); }, std::nullopt);
            if (!answer || *answer <= 0 || phase_ != TSessionPhase::Ready)
                break;
            attempt = 0;
            attempts = *answer;
        }
        ++attempt;
        emit Notice(QStringLiteral("Reconnecting (%1/%2).").arg(attempt).arg(attempts));
        if (const int waitMs = settings.intervalSeconds * 1000; waitMs > 0)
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
    // The old connection's last notices come from the loop: they are over first.
    WaitFor([this] { return ClientFree() || phase_ != TSessionPhase::Ready; }, kCallDeadlineMs);
    if (phase_ != TSessionPhase::Ready)
        return false;
    phase_ = TSessionPhase::Reconnecting;
    currentFolder_.reset();
    const std::optional<TRemoteResult> connected =
        Await<TRemoteResult>([this](auto done) { client_->ConnectAgain(baseDirectory_, done); }, kLoginDeadlineMs);
    if (phase_ != TSessionPhase::Reconnecting)
        return false;  // Cancel
    phase_ = TSessionPhase::Ready;
    const bool entered = connected && connected->ok() && ClientReady();
    if (entered) {
        currentFolder_ = QString();
        ListCurrentFolder();
    } else if (client_->State() != TConnectionState::Disconnected) {
        // Logged in, but the folder cannot be entered: this connection carries no file.
        client_->Quit();
        WaitFor([this] { return client_->State() == TConnectionState::Disconnected; }, kCallDeadlineMs);
    }
    return entered && phase_ == TSessionPhase::Ready;
}

void TSendSession::SendOne(int index, bool checkLater)
{
    const TSendFile& file = files_[index];
    if (!ClientReady())
        return CurrentFileDone(index, {file, TFileOutcome::Failed, kNotConnected});
    if (!ClientFree())
        return CurrentFileDone(index, {file, TFileOutcome::Failed,
                                       QStringLiteral("not sent: the server was still busy with another operation")});
    TStoreRequest request;
    request.localPath = file.path;
    request.remoteName = file.name;
    request.moreFollow = checkLater;
    currentDecision_.reset();
    if (resend_) {
        // Decided about the first time it went; what the server holds now is this run's.
        request.resumeOwnPart = *resend_ == TResend::Resume;
        request.targetMatters = *resend_ == TResend::Resume;
        if (*resend_ == TResend::Whole)
            request.onExisting = TOnExisting::Overwrite;
    } else {
        const TNameFacts target = TargetMatters() ? KnownTarget(index) : FreeOrShown(index);
        std::optional<TOverwriteDecision> decision;
        if (const std::optional<QString> problem = ProtectExistingName(file, target, decision))
            return CurrentFileDone(index, {file, TFileOutcome::Failed, *problem});
        if (decision && OverwriteDecisionSkips(*decision))
            return CurrentFileDone(index, {file, TFileOutcome::Skipped, kExistsSkipped});
        currentDecision_ = decision;
        request.targetMatters = TargetMatters();
        request.target = target;
        if (decision)
            request.onExisting = OnExistingOf(*decision);
        else if (!TargetMatters())
            request.onExisting = OnExistingOf(OverwriteDecision);
    }
    current_ = index;
    bool ended = false;
    client_->Store(request, [this, index, file, &ended, alive = std::weak_ptr<bool>(sendAlive_)](const TStoreResult& stored) {
        const TFileResult result = FileResultOf(file, stored, phase_ == TSessionPhase::Stopping);
        if (current_ != index || alive.expired()) {
            FileDone(index, result);  // a held file whose check came later
            return;
        }
        ended = true;
        current_ = -1;  // its bytes count with its result from here on, not twice
        CurrentFileDone(index, result, stored);
    });
    // Whatever came of it, the name may exist now (a broken STOR leaves a part).
    foldedNames_.insert(file.name.toCaseFolded());
    if (currentFolder_ && madeContents_.contains(*currentFolder_))
        madeContents_[*currentFolder_].insert(file.name.toCaseFolded());
    // The file's own part is over when its result came, or when the client is free
    // again while the result waits for its check (which goes out with the next file).
    WaitFor([&] { return ended || ClientFree(); }, INT_MAX);
    sendAlive_ = std::make_shared<bool>(true);  // `ended` is gone for a later answer
    current_ = -1;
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
        const std::optional<TRemoteResult> result =
            Await<TRemoteResult>([this, &name](auto done) { client_->MakeFolder(name, done); }, kCallDeadlineMs);
        made = result && result->ok();
        if (!made)
            refusal = result ? result->problem : QStringLiteral("no answer in time");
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

// Changes into a folder of the run; its listing follows, unless the run made it (then
// it holds what the run put there, nothing else).
std::optional<QString> TSendSession::EnterFolder(const QString& folder)
{
    if (folder == currentFolder_)
        return std::nullopt;
    if (!ClientReady())
        return kNotConnected;
    const std::optional<TRemoteResult> entered =
        Await<TRemoteResult>([this, &folder](auto done) { client_->Enter(RemoteFolderPath(folder), done); }, kCallDeadlineMs);
    if (!entered || !entered->ok()) {
        // Where the client stands now is not known: the next folder is entered again,
        // and nothing is sent here.
        currentFolder_.reset();
        listingOk_ = false;
        return entered && !entered->problem.isEmpty() ? entered->problem : QStringLiteral("the connection is gone");
    }
    currentFolder_ = folder;
    if (madeContents_.contains(folder)) {
        remoteNames_.clear();
        foldedNames_ = madeContents_.value(folder);
        listingOk_ = listingWhole_ = true;
        listedAt_.start();
    } else {
        ListCurrentFolder();
    }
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
        // An overwrite decided for every file asks only whether the listing's unknowns
        // are free (see FreeOrShown).
        if (!TargetMatters() && listingOk_ && foldedNames_.contains(file.name.toCaseFolded()))
            continue;
        names << file.name;
        paths << path;
    }
    const std::optional<QList<TNameFacts>> answers =
        Await<QList<TNameFacts>>([this, &names](auto done) { client_->ProbeNames(names, done); }, kCallDeadlineMs);
    for (int i = 0; i < paths.size(); ++i)
        probed_.insert(paths[i], answers ? answers->value(i) : TNameFacts{});
}

// What is known of the target of files_[index] in the folder the client stands in: the
// server's own answer (asked now for this file and the next ones, when not yet asked),
// and what the listing or this run showed there. A listing never proves a name absent.
TNameFacts TSendSession::KnownTarget(int index, bool keep)
{
    using TState = TNameFacts::TState;
    const TSendFile& file = files_[index];
    const QString folded = file.name.toCaseFolded();
    if (currentFolder_ && madeContents_.contains(*currentFolder_))
        // Made by this run: it holds what the run put there, nothing else.
        return {madeContents_.value(*currentFolder_).contains(folded) ? TState::Exists : TState::Absent, std::nullopt};
    const QString path = RemotePathInRun(file);
    if (!probed_.contains(path) && client_->Capabilities().probeNames && ClientReady() && ClientFree())
        ProbeAhead(index);
    // Asked once for an upload: after it the name exists, which a later file of the same
    // name learns from its own probe.
    TNameFacts known = keep ? probed_.value(path) : probed_.take(path);
    if (known.state != TState::Exists && listingOk_ && foldedNames_.contains(folded)) {
        known.state = TState::Exists;
        known.size = remoteNames_.value(file.name).size;
    }
    return known;
}

// Under an overwrite decided for every file, what becomes of a target does not depend on
// it; only how the file goes does: a name the server says is free lets the store's
// command go out with its data connection's, where an existing target must wait (a
// command sent ahead of a refused data connection would empty it). A name the listing
// shows exists and costs nothing more; the others are asked about, a group at a time.
TNameFacts TSendSession::FreeOrShown(int index)
{
    const TSendFile& file = files_[index];
    if (listingOk_ && foldedNames_.contains(file.name.toCaseFolded()))
        return {TNameFacts::TState::Exists, remoteNames_.value(file.name).size};
    return KnownTarget(index);
}

void TSendSession::NoteListingDecides()
{
    if (std::exchange(blindNoted_, true))
        return;
    emit Notice(QStringLiteral("The server tells neither SIZE nor MLST of a name: the folder's listing decides which files "
                               "exist, and names that the server hides there (such as those beginning with a dot) cannot "
                               "be seen."));
}

// Before a file goes, what becomes of an existing target is decided here, between the
// client's calls: from the server's own word on the name, or, only where the server told
// nothing of it, from the folder's listing; and a listing that failed or is not whole
// protects nothing: the file is not sent.
std::optional<QString> TSendSession::ProtectExistingName(const TSendFile& file, const TNameFacts& target,
                                                         std::optional<TOverwriteDecision>& decision)
{
    using TState = TNameFacts::TState;
    decision.reset();
    if (!TargetMatters() || target.state == TState::Absent)
        return std::nullopt;
    TRemoteFacts facts;
    if (target.state == TState::Exists) {
        facts = remoteNames_.value(file.name);
        if (target.size)
            facts.size = target.size;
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
    decision = Decide({file, facts});
    if (OverwriteDecisionResumes(*decision) && !client_->Capabilities().resume)
        emit Notice(QStringLiteral("This server cannot resume uploads: '%1' is sent again as a whole.").arg(file.name));
    return std::nullopt;
}

void TSendSession::Stop()
{
    if (phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended)
        return;
    phase_ = TSessionPhase::Stopping;
    cancelled_ = true;
    // A transfer is aborted and ends with the server's reply, a login is cut off; QUIT
    // follows when the client is free. Nobody waits for that: a server that never
    // answers the abort is ended by the client's own time limit.
    if (client_ && !client_->Idle())
        client_->Abort();
    for (const auto& connection : connections_)
        if (connection->OwnsClient() && !connection->Client().Idle())
            connection->Client().Abort();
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

// QUIT goes out once the running call (an aborted transfer: both of its replies) has
// ended; until then the session is Stopping.
void TSendSession::QuitWhenFree()
{
    if (!client_ || client_->State() == TConnectionState::Disconnected) {
        quitPending_ = false;
        phase_ = TSessionPhase::Ended;
        emit Changed();
        return;
    }
    if (phase_ != TSessionPhase::Stopping)
        return;
    quitPending_ = !client_->Idle();
    if (quitPending_)
        return;  // the client's Changed calls again
    client_->Quit();
    phase_ = TSessionPhase::Ended;
    emit Changed();
}

bool TSendSession::WaitUntilEnded(int ms)
{
    return WaitFor([this] { return quitDone_ || !client_ || client_->State() == TConnectionState::Disconnected; }, ms);
}
