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
#include <QPointer>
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

// The listing's facts of a name, with what the server tells of it now in their place: the
// size and the time come from the same answer.
TRemoteFacts WithToldFacts(TRemoteFacts listed, const TNameFacts& told)
{
    if (told.size)
        listed.size = told.size;
    if (!told.modified.isEmpty())
        listed.modified = told.modified;
    return listed;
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
    : QObject(parent), factory_(factory ? *factory : ClientFactory()), waits_(this)
{
    // Every wait of the flow looks again once something changed.
    connect(this, &TSendSession::Changed, this, [this] { waits_.Check(); });
    // Counted before the faces hear of the file, so that they show the count with it.
    connect(this, &TSendSession::FileFinished, this, [this](int, int, const TFileResult& result) {
        ++finished_.filesDone;
        finished_.bytesDone += result.file.size;
    });
}

TSendSession::~TSendSession()
{
    tasks_.clear();  // the steps under way go first: nothing resumes them later
    connections_.clear();
    if (client_)
        client_->SetQuestions({});
}

// A flow that nobody awaits: it belongs to the session until it ends (or the session
// goes), and what it threw is said in the log.
void TSendSession::Launch(TTask<> task)
{
    tasks_.push_back(std::make_unique<TTask<>>(std::move(task)));
    TTask<>* launched = tasks_.back().get();
    launched->Launch([this, launched] {
        // Called from inside its last step: it is let go in a turn of its own.
        QMetaObject::invokeMethod(this, [this, launched] {
            const auto found = std::find_if(tasks_.begin(), tasks_.end(), [launched](const auto& task) { return task.get() == launched; });
            if (found == tasks_.end())
                return;
            const std::unique_ptr<TTask<>> ended = std::move(*found);
            tasks_.erase(found);
            try {
                ended->Rethrow();
            } catch (const std::exception& failure) {
                emit Notice(QStringLiteral("The session stopped a step on an error: %1").arg(QString::fromLocal8Bit(failure.what())));
            }
        }, Qt::QueuedConnection);
    });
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
        DecideIdentity(identity, std::move(answer));
    };
    questions.Existing = [this](const QString& name, const TNameFacts& target, TAnswerTo<std::optional<TOnExisting>> answer) {
        DecideFoundTarget(name, target, std::move(answer));
    };
    if (questions_.Reconnect)
        questions.Reconnect = [this](TAnswerTo<std::optional<int>> answer) { questions_.Reconnect(answer); };
    questions.Dial = [this](const QString& question, TAnswerTo<bool> answer) {
        if (!questions_.Dial || phase_ == TSessionPhase::Stopping)
            return answer(false);
        questions_.Dial(question, answer);
    };
    return questions;
}

// An identity that does not verify: the one trusted before for this host and port is
// accepted silently, and so is the one the user accepted earlier in this session (the
// further connections of a run are not asked again); anything else is the face's
// question, and "Trust always" is kept.
void TSendSession::DecideIdentity(TServerIdentity identity, TAnswerTo<TIdentityAnswer> answerTo)
{
    // A host key's trust is ssh's own (known_hosts): the program's store holds
    // certificates only, and "Trust always" leaves the key to ssh.
    const bool certificate = identity.kind == TServerIdentity::TKind::Certificate;
    identity.trustedBefore = certificate ? TrustedFingerprint(identity.host, identity.port) : QString();
    if ((!identity.trustedBefore.isEmpty() && identity.trustedBefore == identity.fingerprint)
        || (!acceptedIdentity_.isEmpty() && acceptedIdentity_ == identity.fingerprint))
        return answerTo(TIdentityAnswer::TrustOnce);
    if (!questions_.Identity)
        return answerTo(TIdentityAnswer::Cancel);
    questions_.Identity(identity, [self = QPointer<TSendSession>(this), identity, answerTo](const TIdentityAnswer& answer) {
        if (!self)
            return;  // the session is gone: its client with it
        if (answer != TIdentityAnswer::Cancel)
            self->acceptedIdentity_ = identity.fingerprint;
        if (answer == TIdentityAnswer::TrustAlways && identity.kind == TServerIdentity::TKind::Certificate) {
            QString error;
            if (StoreTrustedFingerprint(identity.host, identity.port, identity.fingerprint, &error))
                emit self->Notice(
                    QStringLiteral("The certificate of %1:%2 is trusted from now on.").arg(identity.host).arg(identity.port));
            else
                emit self->Notice(QStringLiteral("The trust in the certificate could not be stored: %1").arg(error));
        }
        answerTo(answer);
    });
}

// A target that the store itself found, where the session had not decided (the server
// told nothing of the name before): asked as any existing target.
void TSendSession::DecideFoundTarget(const QString& name, const TNameFacts& target,
                                     TAnswerTo<std::optional<TOnExisting>> answer)
{
    TSendFile local;
    if (current_ >= 0 && current_ < files_.size()) {
        local = files_[current_];
    } else {
        local.name = name;
    }
    const TRemoteFacts remote = WithToldFacts(remoteNames_.value(local.name), target);
    AskOverwrite({local, remote}, [self = QPointer<TSendSession>(this), answer](const TOverwriteDecision& decision) {
        if (!self)
            return;
        self->currentDecision_ = decision;
        answer(OnExistingOf(decision));
    });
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
        if (furtherLogins_ == TFurtherLogins::WhenConnecting && client_->State() == TConnectionState::LoggingIn)
            QMetaObject::invokeMethod(this, [this] { OpenWaitingFurtherConnections(TFurtherLogins::WhenConnecting); },
                                      Qt::QueuedConnection);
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
    furtherLogins_ = TFurtherLogins::None;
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
    emit Closed();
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
    else  // every question of the login was answered: the others log in during the listing
        OpenWaitingFurtherConnections(TFurtherLogins::WhenLoggedIn);
    // The listing goes after the login's own notice is over.
    QMetaObject::invokeMethod(this, [this] { Launch(ListAfterLogin()); }, Qt::QueuedConnection);
}

TTask<> TSendSession::ListAfterLogin()
{
    if (phase_ == TSessionPhase::LoggingIn)
        co_await ListCurrentFolder();
    loginDone_ = true;
    if (phase_ == TSessionPhase::LoggingIn)  // not when Cancel came meanwhile
        phase_ = TSessionPhase::Ready;
    emit LoginDone(loginProblem_.isEmpty() && phase_ == TSessionPhase::Ready, loginProblem_);
    emit Changed();
    if (phase_ == TSessionPhase::Stopping)
        QuitWhenFree();
}

// Lists the current folder and keeps its names: on a server that cannot tell whether a
// name exists, they are the only way to know which targets exist.
TTask<> TSendSession::ListCurrentFolder()
{
    TakeListing(std::nullopt);
    if (!ClientReady())
        co_return;
    auto listed = Result<TRemoteListing>([this](auto done) { client_->List(done); }, kCallDeadlineMs);
    TakeListing(co_await listed);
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

// The decision for an existing target: the one that holds for every file, or the face's
// answer, which holds from then on as it says ("All", "Skip all").
void TSendSession::AskOverwrite(const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer)
{
    if (phase_ == TSessionPhase::Stopping)
        return answer(odCancel);
    if (OverwriteDecisionAsks(OverwriteDecision) && !questions_.Overwrite)
        OverwriteDecision = odCancel;
    if (!OverwriteDecisionAsks(OverwriteDecision))
        return answer(OverwriteDecision);
    questions_.Overwrite(target, [self = QPointer<TSendSession>(this), answer](const TOverwriteDecision& decided) {
        if (!self)
            return;
        OverwriteDecision = decided;
        answer(decided);
    });
}

TTask<TOverwriteDecision> TSendSession::Decide(TExistingTarget target)
{
    auto asked = Result<TOverwriteDecision>([this, &target](auto done) { AskOverwrite(target, done); });
    const std::optional<TOverwriteDecision> answer = co_await asked;
    co_return answer.value_or(odCancel);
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

void TSendSession::Send()
{
    if (sending_)
        return;  // Start pressed again while the files go
    sending_ = true;
    finished_ = {0, static_cast<int>(files_.size()), 0, 0};
    for (const TSendFile& file : std::as_const(files_))
        finished_.bytes += file.size;
    Launch(Run());
}

TTask<> TSendSession::Run()
{
    QList<TFileResult> results;
    try {
        results = co_await SendAll();
    } catch (const std::exception& failure) {
        emit Notice(QStringLiteral("The run stopped on an error: %1").arg(QString::fromLocal8Bit(failure.what())));
    }
    // Every file has its result, also those a failure left behind.
    for (qsizetype i = results.size(); i < files_.size(); ++i)
        results.append({files_[i], TFileOutcome::NotSent, kCancelled});
    sending_ = false;
    emit Changed();
    emit RunEnded(results);
    if (quitPending_)
        QuitWhenFree();
}

TTask<QList<TFileResult>> TSendSession::SendAll()
{
    // Start may come during the login: the files wait for it.
    auto loggedIn = waits_.Until([this] {
        return phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended || phase_ == TSessionPhase::Idle
               || (loginDone_ && ClientFree());
    }, kCallDeadlineMs);
    co_await loggedIn;
    baseDirectory_ = client_ ? client_->CurrentFolder() : QString();
    currentFolder_ = QString();
    folderStates_.clear();
    folderProblems_.clear();
    madeContents_.clear();
    probed_.clear();
    const int wanted = Connections();
    const bool parallel = wanted > 1 && files_.size() > 1 && phase_ == TSessionPhase::Ready && ClientReady();
    if (!parallel)
        co_await CloseConnections();  // logged in together with this one for a run that is not coming
    // Faults of the compiler we build with (GCC 12) shape the flows here: a co_await
    // inside a condition (if, &&, ?:) breaks the coroutine, and a temporary made before
    // a co_await in the same expression (a braced argument, a lambda that captures a
    // copy, a lambda turned into a std::function) is destroyed twice. So a co_await
    // stands alone or gives a variable its value, and what goes into an awaited call is
    // a named value.
    QList<TFileResult> results;
    if (parallel)
        results = co_await SendInParallel(wanted);
    else
        results = co_await SendInTurn();
    // The folders without files, then back to the upload folder.
    for (const QString& folder : std::as_const(folders_)) {
        if (phase_ == TSessionPhase::Stopping || phase_ == TSessionPhase::Ended)
            break;
        if (folderStates_.contains(folder))
            continue;
        const std::optional<QString> problem = co_await EnsureFolder(folder);
        if (problem)
            emit Notice(QStringLiteral("%1: %2").arg(folder, *problem));
    }
    const QString base;
    if (currentFolder_ != base && phase_ != TSessionPhase::Stopping && phase_ != TSessionPhase::Ended)
        co_await EnterFolder(base);
    co_return results;
}

TTask<QList<TFileResult>> TSendSession::SendInTurn()
{
    const int count = static_cast<int>(files_.size());
    runResults_ = QList<std::optional<TFileResult>>(count);
    runCount_ = count;
    reported_ = 0;
    held_.reset();
    for (int i = 0; i < count; ++i) {
        const TSendFile& file = files_[i];
        // It broke between two files (a folder, a probe, a keep-alive).
        if (phase_ == TSessionPhase::Ready && !ClientReady()) {
            const bool reconnected = co_await Reconnect();
            if (!reconnected && phase_ == TSessionPhase::Ready)
                phase_ = TSessionPhase::Ended;  // the files left are not connected
        }
        if (!cancelled_) {
            emit FileStarted(i + 1, count, file);
            co_await SendInFolder(i, i + 1 < count);
            if (broken_ && broken_->index == i)
                co_await SendAgainAfterBreak(i, i + 1 < count);
        } else {
            FileDone(i, {file, TFileOutcome::NotSent, kCancelled});
        }
        // The file before this one: its check went out with this one.
        if (held_ && *held_ != i)
            co_await SettleHeldFile();
        if (!runResults_[i])
            held_ = i;  // reported once its check is answered
    }
    co_await SettleHeldFile();
    QList<TFileResult> results;
    for (int i = 0; i < count; ++i)
        results.append(runResults_[i].value_or(TFileResult{files_[i], TFileOutcome::NotSent, kCancelled}));
    runResults_.clear();
    co_return results;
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
TTask<> TSendSession::SettleHeldFile()
{
    if (!held_ || runResults_[*held_]) {
        held_.reset();
        co_return;
    }
    if (ClientFree()) {
        auto settled = Result<TRemoteResult>([this](auto done) { client_->Settle(done); }, kCallDeadlineMs);
        co_await settled;
    }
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

TTask<> TSendSession::SendInFolder(int index, bool checkLater)
{
    const TSendFile file = files_[index];
    const std::optional<QString> problem = co_await EnsureFolder(file.folder);
    if (problem) {
        // A folder that Cancel stopped is no reason of the file's own.
        CurrentFileDone(index, phase_ == TSessionPhase::Stopping ? TFileResult{file, TFileOutcome::NotSent, kCancelled}
                                                                 : TFileResult{file, TFileOutcome::Failed, *problem});
        co_return;
    }
    co_await SendOne(index, checkLater);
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
// Sends a file again after a break and takes its result instead of reporting it.
TTask<std::optional<TSendSession::TBrokenFile>> TSendSession::SendTaken(int index, bool checkLater)
{
    takeResult_ = true;
    taken_.reset();
    co_await SendInFolder(index, checkLater);
    takeResult_ = false;
    co_return std::exchange(taken_, std::nullopt);
}

TTask<> TSendSession::SendAgainAfterBreak(int index, bool checkLater)
{
    TBrokenFile broken = *std::exchange(broken_, std::nullopt);
    const bool reconnected = co_await Reconnect();
    if (!reconnected) {
        if (phase_ == TSessionPhase::Ready)
            phase_ = TSessionPhase::Ended;  // the files left are not connected
        if (phase_ != TSessionPhase::Stopping)
            broken.result.problem = QStringLiteral("the connection broke while it was sent and could not be made again (%1)")
                                        .arg(broken.result.problem);
        FileDone(index, broken.result);
        co_return;
    }
    const TSendFile file = files_[index];
    emit Notice(QStringLiteral("%1: the connection broke while it was sent; it goes again").arg(RemotePathInRun(file)));
    const bool written = broken.stored.written;
    if (written)
        resend_ = TResend::Resume;
    std::optional<TBrokenFile> again = co_await SendTaken(index, checkLater);
    if (written && again && again->result.outcome == TFileOutcome::Failed && !BrokeUnder(again->result)
        && again->stored.resumed && again->stored.check == TStoreCheck::Differs) {
        // The part on the server was not this file's beginning after all.
        emit Notice(QStringLiteral("%1: the resumed copy differs; it is sent whole").arg(RemotePathInRun(file)));
        resend_ = TResend::Whole;
        again = co_await SendTaken(index, checkLater);
    }
    resend_.reset();
    if (!again)
        co_return;  // stored; reported once its check, riding with the next file, is in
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
TTask<bool> TSendSession::Reconnect()
{
    if (phase_ != TSessionPhase::Ready)
        co_return false;
    const TRetrySettings settings = RetrySettings();
    int failed = 0;
    int attempt = 0;
    int attempts = 0;
    while (settings.reconnect && questions_.ReconnectRun && phase_ == TSessionPhase::Ready) {
        if (attempt == attempts) {
            auto asked = Result<std::optional<int>>([this, &failed](auto done) { questions_.ReconnectRun(failed, done); });
            const std::optional<int> answer = (co_await asked).value_or(std::nullopt);
            if (!answer || *answer <= 0 || phase_ != TSessionPhase::Ready)
                break;
            attempt = 0;
            attempts = *answer;
        }
        ++attempt;
        emit Notice(QStringLiteral("Reconnecting (%1/%2).").arg(attempt).arg(attempts));
        if (const int waitMs = settings.intervalSeconds * 1000; waitMs > 0) {
            auto waited = waits_.Until([this] { return phase_ != TSessionPhase::Ready; }, waitMs);  // Cancel ends it
            co_await waited;
        }
        const bool connected = co_await ConnectAgain();
        if (connected)
            co_return true;
        ++failed;
    }
    emit Changed();
    co_return false;
}

// One attempt: connect, log in (with what the first login was answered), enter the
// run's upload folder and list it. The folder the run stood in below it is entered
// again before the next file.
TTask<bool> TSendSession::ConnectAgain()
{
    // The old connection's last notices come from the loop: they are over first.
    auto oldOver = waits_.Until([this] { return ClientFree() || phase_ != TSessionPhase::Ready; }, kCallDeadlineMs);
    co_await oldOver;
    if (phase_ != TSessionPhase::Ready)
        co_return false;
    phase_ = TSessionPhase::Reconnecting;
    currentFolder_.reset();
    auto connecting = Result<TRemoteResult>([this](auto done) { client_->ConnectAgain(baseDirectory_, done); }, kLoginDeadlineMs);
    const std::optional<TRemoteResult> connected = co_await connecting;
    if (phase_ != TSessionPhase::Reconnecting)
        co_return false;  // Cancel
    phase_ = TSessionPhase::Ready;
    const bool entered = connected && connected->ok() && ClientReady();
    if (entered) {
        currentFolder_ = QString();
        co_await ListCurrentFolder();
    } else if (client_->State() != TConnectionState::Disconnected) {
        // Logged in, but the folder cannot be entered: this connection carries no file.
        client_->Quit();
        auto gone = waits_.Until([this] { return client_->State() == TConnectionState::Disconnected; }, kCallDeadlineMs);
        co_await gone;
    }
    co_return entered && phase_ == TSessionPhase::Ready;
}

TTask<> TSendSession::SendOne(int index, bool checkLater)
{
    const TSendFile file = files_[index];
    if (phase_ == TSessionPhase::Stopping) {
        CurrentFileDone(index, {file, TFileOutcome::NotSent, kCancelled});
        co_return;
    }
    if (!ClientReady()) {
        CurrentFileDone(index, {file, TFileOutcome::Failed, kNotConnected});
        co_return;
    }
    if (!ClientFree()) {
        CurrentFileDone(index, {file, TFileOutcome::Failed,
                                QStringLiteral("not sent: the server was still busy with another operation")});
        co_return;
    }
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
        TNameFacts target;
        if (TargetMatters())
            target = co_await KnownTarget(index);
        else
            target = co_await FreeOrShown(index);
        if (phase_ == TSessionPhase::Stopping) {
            // Cancel came while the server was asked: what it said (or did not) decides nothing.
            CurrentFileDone(index, {file, TFileOutcome::NotSent, kCancelled});
            co_return;
        }
        const TProtection protection = co_await ProtectExistingName(file, target);
        const std::optional<TOverwriteDecision>& decision = protection.decision;
        if (protection.problem) {
            CurrentFileDone(index, {file, TFileOutcome::Failed, *protection.problem});
            co_return;
        }
        if (decision && OverwriteDecisionSkips(*decision)) {
            CurrentFileDone(index, {file, TFileOutcome::Skipped, kExistsSkipped});
            co_return;
        }
        if (phase_ == TSessionPhase::Stopping) {
            // Cancel came while the question was open.
            CurrentFileDone(index, {file, TFileOutcome::NotSent, kCancelled});
            co_return;
        }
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
        waits_.Check();
    });
    // Whatever came of it, the name may exist now (a broken STOR leaves a part).
    foldedNames_.insert(file.name.toCaseFolded());
    if (currentFolder_ && madeContents_.contains(*currentFolder_))
        madeContents_[*currentFolder_].insert(file.name.toCaseFolded());
    // The file's own part is over when its result came, or when the client is free
    // again while the result waits for its check (which goes out with the next file).
    auto over = waits_.Until([&] { return ended || ClientFree(); });
    co_await over;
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
TTask<std::optional<QString>> TSendSession::EnsureFolder(QString folder)
{
    if (phase_ == TSessionPhase::Stopping)
        co_return kCancelled;  // nothing more goes to the server
    if (folder.isEmpty() || folderStates_.contains(folder)) {
        if (folderStates_.value(folder) == TFolderState::Failed)
            co_return folderProblems_.value(folder);
        const std::optional<QString> problem = co_await EnterFolder(folder);
        co_return problem;
    }
    const qsizetype slash = folder.lastIndexOf(u'/');
    const QString parent = slash < 0 ? QString() : folder.left(slash);
    const QString name = folder.mid(slash + 1);
    const auto fail = [&](const QString& problem) {
        folderStates_.insert(folder, TFolderState::Failed);
        folderProblems_.insert(folder, problem);
        return std::optional<QString>(problem);
    };
    const std::optional<QString> above = co_await EnsureFolder(parent);
    if (above)
        co_return fail(*above);  // it names the folder above
    const bool parentNew = folderStates_.value(parent) == TFolderState::Made && !parent.isEmpty();
    QString refusal;
    bool made = false;
    if (parentNew || !listingOk_ || !foldedNames_.contains(name.toCaseFolded())) {
        auto making = Result<TRemoteResult>([this, &name](auto done) { client_->MakeFolder(name, done); }, kCallDeadlineMs);
        const std::optional<TRemoteResult> result = co_await making;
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
    const std::optional<QString> problem = co_await EnterFolder(folder);
    if (problem) {
        co_return fail(QStringLiteral("not sent: the remote folder '%1' could not be %2 (%3)")
                           .arg(folder, refusal.isEmpty() ? QStringLiteral("entered") : QStringLiteral("made"),
                                refusal.isEmpty() ? *problem : refusal));
    }
    co_return std::nullopt;
}

// Changes into a folder of the run; its listing follows, unless the run made it (then
// it holds what the run put there, nothing else).
TTask<std::optional<QString>> TSendSession::EnterFolder(QString folder)
{
    if (folder == currentFolder_)
        co_return std::nullopt;
    if (phase_ == TSessionPhase::Stopping)
        co_return kCancelled;
    if (!ClientReady())
        co_return kNotConnected;
    auto entering = Result<TRemoteResult>([this, &folder](auto done) { client_->Enter(RemoteFolderPath(folder), done); },
                                          kCallDeadlineMs);
    const std::optional<TRemoteResult> entered = co_await entering;
    if (!entered || !entered->ok()) {
        // Where the client stands now is not known: the next folder is entered again,
        // and nothing is sent here.
        currentFolder_.reset();
        listingOk_ = false;
        co_return entered && !entered->problem.isEmpty() ? entered->problem : QStringLiteral("the connection is gone");
    }
    currentFolder_ = folder;
    if (madeContents_.contains(folder)) {
        remoteNames_.clear();
        foldedNames_ = madeContents_.value(folder);
        listingOk_ = listingWhole_ = true;
        listedAt_.start();
    } else {
        co_await ListCurrentFolder();
    }
    co_return std::nullopt;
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
TTask<> TSendSession::ProbeAhead(int from)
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
    auto probing = Result<QList<TNameFacts>>([this, &names](auto done) { client_->ProbeNames(names, done); }, kCallDeadlineMs);
    const std::optional<QList<TNameFacts>> answers = co_await probing;
    for (int i = 0; i < paths.size(); ++i)
        probed_.insert(paths[i], answers ? answers->value(i) : TNameFacts{});
}

// What is known of the target of files_[index] in the folder the client stands in: the
// server's own answer (asked now for this file and the next ones, when not yet asked),
// and what the listing or this run showed there. A listing never proves a name absent.
TTask<TNameFacts> TSendSession::KnownTarget(int index, bool keep)
{
    using TState = TNameFacts::TState;
    const TSendFile file = files_[index];
    const QString folded = file.name.toCaseFolded();
    if (currentFolder_ && madeContents_.contains(*currentFolder_))
        // Made by this run: it holds what the run put there, nothing else.
        co_return TNameFacts{madeContents_.value(*currentFolder_).contains(folded) ? TState::Exists : TState::Absent,
                             std::nullopt};
    const QString path = RemotePathInRun(file);
    if (!probed_.contains(path) && client_->Capabilities().probeNames && ClientReady() && ClientFree())
        co_await ProbeAhead(index);
    // Asked once for an upload: after it the name exists, which a later file of the same
    // name learns from its own probe.
    TNameFacts known = keep ? probed_.value(path) : probed_.take(path);
    if (known.state != TState::Exists && listingOk_ && foldedNames_.contains(folded)) {
        known.state = TState::Exists;
        known.size = remoteNames_.value(file.name).size;
    }
    co_return known;
}

// Under an overwrite decided for every file, what becomes of a target does not depend on
// it; only how the file goes does: a name the server says is free lets the store's
// command go out with its data connection's, where an existing target must wait (a
// command sent ahead of a refused data connection would empty it). A name the listing
// shows exists and costs nothing more; the others are asked about, a group at a time.
TTask<TNameFacts> TSendSession::FreeOrShown(int index)
{
    const TSendFile& file = files_[index];
    if (listingOk_ && foldedNames_.contains(file.name.toCaseFolded()))
        co_return TNameFacts{TNameFacts::TState::Exists, remoteNames_.value(file.name).size};
    const TNameFacts known = co_await KnownTarget(index);
    co_return known;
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
TTask<TSendSession::TProtection> TSendSession::ProtectExistingName(TSendFile file, TNameFacts target)
{
    using TState = TNameFacts::TState;
    if (!TargetMatters() || target.state == TState::Absent)
        co_return TProtection{};
    TRemoteFacts facts;
    if (target.state == TState::Exists) {
        facts = WithToldFacts(remoteNames_.value(file.name), target);
    } else {
        NoteListingDecides();
        if (!listingOk_)
            co_await ListCurrentFolder();  // a listing that said it failed would say so again
        if (!listingOk_ || !listingWhole_)
            co_return TProtection{
                QStringLiteral("not sent: the folder's listing failed or is not complete, so it is not known whether '%1' "
                               "exists on the server")
                    .arg(file.name),
                std::nullopt};
        const auto found = remoteNames_.constFind(file.name);
        if (found == remoteNames_.constEnd() && !foldedNames_.contains(file.name.toCaseFolded()))
            co_return TProtection{};
        if (found != remoteNames_.constEnd())
            facts = *found;
    }
    const TExistingTarget existing{file, facts};
    const TOverwriteDecision decision = co_await Decide(existing);
    if (OverwriteDecisionResumes(decision) && !client_->Capabilities().resume)
        emit Notice(QStringLiteral("This server cannot resume uploads: '%1' is sent again as a whole.").arg(file.name));
    co_return TProtection{std::nullopt, decision};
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
    if (!parallel_ && !connections_.empty())
        return Launch(CloseThenQuit());  // logged in together with this one for a run that never came
    phase_ = TSessionPhase::Stopping;
    QuitWhenFree();
}

TTask<> TSendSession::CloseThenQuit()
{
    co_await CloseConnections();
    phase_ = TSessionPhase::Stopping;
    QuitWhenFree();
}

// QUIT goes out once the running call (an aborted transfer: both of its replies) has
// ended; until then the session is Stopping.
void TSendSession::QuitWhenFree()
{
    // A run that is being stopped reports every file first (those not begun as not
    // sent): the session ends after it, so that the faces hear all of them.
    if (sending_ && (phase_ == TSessionPhase::Stopping || !client_ || client_->State() == TConnectionState::Disconnected)) {
        quitPending_ = true;
        return;  // the run's end calls again
    }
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

bool TSendSession::ConnectionClosed() const
{
    return quitDone_ || !client_ || client_->State() == TConnectionState::Disconnected;
}
