// The files of a run on several connections at once. This connection (the session's
// own engine, number 1) makes the folders the trees need and learns what each folder
// holds; the others log in with what the user answered for the first login (or with the
// first, when nothing is asked there and the run follows at once), then every
// connection takes the next file in order as soon as it is free. Existing targets are
// asked about here, one at a time, before the file is handed out ("All" answers hold
// for every connection); a connection that breaks gives its file back to the others
// once; Cancel aborts every transfer; QUIT goes out on every connection at the end.
#include "session/SendSession.h"

#include "support/ConnectionSettings.h"
#include "ftp/CVNMFTP.h"
#include "ftp/TransferType.h"
#include "ftp/FtpSiteProfile.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

// How long the further logins may take before the run goes on without them.
constexpr int kLoginsDeadlineMs = 2 * 60 * 1000;
// How long the end waits for the further connections to take their QUIT.
constexpr int kQuitDeadlineMs = 5000;

QString RemotePath(const TSendFile& file)
{
    return RemotePathInRun(file);
}

}  // namespace

void TSendSession::SetConnections(int count)
{
    connectionsOverride_ = std::clamp(count, MinConnections, MaxConnections);
}

int TSendSession::Connections() const
{
    return connectionsOverride_.value_or(profileConnections_);
}

int TSendSession::AliveConnections() const
{
    int alive = 0;
    for (const auto& connection : connections_)
        alive += connection->State() != TUploadConnection::TState::Gone ? 1 : 0;
    return alive;
}

// Makes every folder of the run on this connection, and keeps what each one holds: the
// other connections cannot ask about existing targets themselves without asking twice at
// once. False when a folder's names cannot be known (its listing failed or could not be
// read whole): then the run goes one file after the other.
bool TSendSession::LearnFolders()
{
    folderNames_.clear();
    QStringList needed{QString()};
    for (const QString& folder : std::as_const(folders_))
        needed << folder;
    for (const QString& folder : std::as_const(needed)) {
        if (phase_ != TSessionPhase::Ready)
            return false;
        if (EnsureFolder(folder))
            continue;  // its files are reported with the reason
        if (folder.isEmpty() && !ListingFresh() && EngineFree())
            ListCurrentFolder();
        TFolderNames names;
        if (listingOk_)
            names = {foldedNames_, remoteNames_};
        // The server's own word on each target that matters (the listing may hide it).
        bool unknown = !TargetMatters();
        for (int i = 0; TargetMatters() && i < files_.size(); ++i) {
            if (files_[i].folder != folder)
                continue;
            const TNameProbe known = KnownTarget(i, true);
            if (known.State == TNameProbe::TState::Unknown)
                unknown = true;
            if (known.State != TNameProbe::TState::Exists)
                continue;
            names.folded.insert(files_[i].name.toCaseFolded());
            if (known.Size)
                names.facts[files_[i].name].size = known.Size;
        }
        if (unknown && (!listingOk_ || !listingWhole_))
            return false;
        if (unknown && TargetMatters())
            NoteListingDecides();
        folderNames_.insert(folder, names);
    }
    return EnterFolder(QString()) == std::nullopt;
}

void TSendSession::LogInTogether()
{
    const bool nothingToAsk = !engine_->Username().isEmpty() && !engine_->Password().isEmpty()
                              && engine_->Security() == TFtpSecurity::None;
    if (Connections() < 2 || files_.size() < 2 || phase_ != TSessionPhase::LoggingIn || !nothingToAsk
        || !connections_.empty())
        return;
    // They connect once this one stands, so that the server meets the connections in
    // their order ("[2]" is the second it sees).
    if (engine_->Connected())
        OpenFurtherConnections(Connections(), defaultDirectory_);
    else
        furtherLoginsWait_ = true;  // see Info (fiConnected)
}

void TSendSession::OpenWaitingFurtherConnections()
{
    furtherLoginsWait_ = false;
    if (phase_ == TSessionPhase::LoggingIn && connections_.empty())
        OpenFurtherConnections(Connections(), defaultDirectory_);
}

void TSendSession::ConnectionChanged()
{
    ++connectionChanges_;
    emit Changed();
}

// Number 1 is the session's own engine; the others are already logging in when the
// login went together with the first.
void TSendSession::OpenConnections(int wanted)
{
    if (connections_.empty())
        OpenFurtherConnections(wanted, baseDirectory_);
    connections_.insert(connections_.begin(),
                        std::make_unique<TUploadConnection>(1, *engine_, nullptr, [this] { ConnectionChanged(); }));
    connections_.front()->SetState(TUploadConnection::TState::Free);
}

// Connections 2 to wanted, each logging in and changing into the folder (when one is
// named).
void TSendSession::OpenFurtherConnections(int wanted, const QString& folder)
{
    if (!engine_->Username().isEmpty())
        loginUser_ = engine_->Username();
    if (!engine_->Password().isEmpty())
        loginPassword_ = engine_->Password();
    const TSiteProfile profile = ReadSiteProfile(profilePath_);
    for (int number = 2; number <= wanted; ++number) {
        auto engine = std::make_unique<TCVNMFTP>();
        SetUpEngine(*engine);
        QString unused;
        ApplySiteProfile(profile, ConnectionSettings(), *engine, unused);
        engine->SetUsername(loginUser_);
        engine->SetPassword(loginPassword_);
        engine->SetInitialDirectory(folder);
        engine->SetSetInitialDirOnLogin(!folder.trimmed().isEmpty());
        // A connection that breaks gives its file back; it is not re-established.
        engine->SetAutoRetry(false);
        engine->SetAsynchronous(true);
        TMFtp* raw = engine.get();
        connections_.push_back(
            std::make_unique<TUploadConnection>(number, *raw, std::move(engine), [this] { ConnectionChanged(); }));
        TUploadConnection* connection = connections_.back().get();
        raw->OnFtpNeedInfo = [this, connection](TMFtp*, TMFtpInfoNeeded need, QString& value) {
            // The user was asked once, for the first login; nobody is asked again.
            if (need == niUsername)
                value = loginUser_;
            else if (need == niPassword)
                value = loginPassword_;
            else if (need == niOverwrite)
                value = connection->Answer();
        };
        emit ConnectionOpened(raw, number);
        raw->Connect();
    }
}

// Follows the further logins: a connection is free once it stands in the upload folder
// (one that logged in elsewhere changes into it first); one the server refused (421 "too
// many users") or that broke takes no files.
void TSendSession::UpdateConnections()
{
    using TState = TUploadConnection::TState;
    for (const auto& connection : connections_) {
        TMFtp& engine = connection->Engine();
        const TState state = connection->State();
        if (state != TState::LoggingIn && state != TState::Entering)
            continue;
        if (engine.LoggedIn() && engine.Connected() && !engine.Busy()) {
            if (engine.CurrentDirectory() == baseDirectory_) {
                connection->SetState(TState::Free);
            } else if (state == TState::LoggingIn) {
                connection->SetState(TState::Entering);
                engine.ChangeDirectory(baseDirectory_);
            } else {
                // Its files would land in another folder.
                connection->SetState(TState::Gone);
                engine.Quit();
                emit Notice(QStringLiteral("[%1] could not enter '%2' (it stands in '%3'): the files go on %4 connection(s)")
                                .arg(connection->Number())
                                .arg(baseDirectory_, engine.CurrentDirectory())
                                .arg(AliveConnections()));
            }
        } else if (!connection->AllErrors().isEmpty() && !engine.Busy() && !engine.Connected()) {
            connection->SetState(TState::Gone);
            emit Notice(QStringLiteral("[%1] no connection (%2): the files go on %3 connection(s)")
                            .arg(connection->Number())
                            .arg(connection->AllErrors().join(QLatin1String("; ")))
                            .arg(AliveConnections()));
        }
    }
}

// Hands the next file to a free connection; false when none can be handed out now
// (none left, or the next one's name is on its way on another connection).
bool TSendSession::HandOut(TUploadConnection& connection, std::deque<int>& queue, const QSet<int>& writtenBefore,
                           const std::function<void(int, TFileResult)>& finish)
{
    while (!queue.empty()) {
        const int index = queue.front();
        const TSendFile& file = files_[index];
        const QString remote = RemotePath(file);
        // Two files of one name go one after the other, never at once.
        for (const auto& other : connections_)
            if (other->State() == TUploadConnection::TState::Sending
                && RemotePath(files_[other->File()]).compare(remote, Qt::CaseInsensitive) == 0)
                return false;
        queue.pop_front();
        if (const auto failed = folderProblems_.constFind(file.folder); failed != folderProblems_.constEnd()) {
            finish(index, {file, TFileOutcome::Failed, *failed});
            continue;
        }
        TFolderNames& names = folderNames_[file.folder];
        const QString folded = file.name.toCaseFolded();
        TMFtp& engine = connection.Engine();
        QString answer;
        bool sizeNeeded = false;  // the engine asks SIZE before it stores: only to resume
        // A file whose STOR went out before its connection broke was decided about then;
        // what the server holds of it now is this run's (see BeginFileAgain).
        const bool again = writtenBefore.contains(index);
        if (again)
            sizeNeeded = true;
        else if (names.folded.contains(folded)) {
            const TOverwriteDecision decision = Decide({file, names.facts.value(file.name)});
            if (OverwriteDecisionSkips(decision)) {
                finish(index, {file, TFileOutcome::Skipped, ExistsSkipped});
                continue;
            }
            if (OverwriteDecisionResumes(decision) && !engine.ResumeSupported())
                emit Notice(QStringLiteral("This server cannot resume uploads: '%1' is sent again as a whole.").arg(remote));
            answer = OverwriteAnswer(decision);
            sizeNeeded = OverwriteDecisionResumes(decision);
        }
        if (phase_ != TSessionPhase::Ready || connection.State() != TUploadConnection::TState::Free || engine.Busy()) {
            // Cancel came, or the connection broke, while the question was open.
            queue.push_front(index);
            return false;
        }
        names.folded.insert(folded);  // a later file of this name is asked about
        if (again)
            connection.BeginFileAgain(index, file.size);
        else
            connection.BeginFile(index, answer);
        connection.SetState(TUploadConnection::TState::Sending);
        emit FileStarted(index + 1, static_cast<int>(files_.size()), file);
        // Set right before the upload that uses it: a file given back above must not leave
        // it to another file.
        engine.SetNextTargetAbsent(!sizeNeeded);
        ChooseTransferType(engine, file.path);
        engine.Upload(file.path, remote);
        return true;
    }
    return false;
}

TFileResult TSendSession::ResultOf(const TUploadConnection& connection, const TSendFile& file) const
{
    const bool resumed = connection.Answer() == QLatin1String("Resume");
    return UploadOutcome(file, {connection.Stored(), false, resumed, connection.Engine().ExistingTargetSize(), connection.Errors()},
                         phase_ != TSessionPhase::Ready);
}

QList<TFileResult> TSendSession::SendInParallel(int wanted)
{
    const int count = static_cast<int>(files_.size());
    if (!LearnFolders()) {
        CloseConnections();  // those that logged in together with this one
        if (phase_ == TSessionPhase::Ready)
            emit Notice(QStringLiteral("The names in the upload folders are not known for sure: the files go one after "
                                       "the other on one connection, so that existing files are asked about one at a time."));
        return SendInTurn();
    }
    parallel_ = true;
    engine_->SetAsynchronous(true);
    OpenConnections(wanted);

    QList<std::optional<TFileResult>> results(count);
    int finished = 0;
    const auto finish = [&](int index, TFileResult result) {
        results[index] = result;
        ++finished;
        emit FileFinished(index + 1, count, result);
    };
    std::deque<int> queue;
    for (int i = 0; i < count; ++i)
        queue.push_back(i);
    // Files given back once after their connection broke, with what was told then; those
    // whose STOR had gone out go again unasked.
    QHash<int, QString> givenBack;
    QSet<int> writtenBefore;
    const bool canReconnect = retryRun_ && questions_.Reconnect;
    const QDeadlineTimer loginsDeadline(kLoginsDeadlineMs);
    while (finished < count) {
        const quint64 seen = connectionChanges_;
        UpdateConnections();
        for (const auto& connection : connections_) {
            if (connection->State() != TUploadConnection::TState::Sending || connection->Engine().Busy())
                continue;
            const int index = connection->File();
            connection->EndFile();
            const bool broken = !connection->Engine().Connected();
            connection->SetState(broken ? TUploadConnection::TState::Gone : TUploadConnection::TState::Free);
            if (broken && !connection->Stored() && phase_ == TSessionPhase::Ready && !givenBack.contains(index)
                && (AliveConnections() > 0 || canReconnect)) {
                givenBack.insert(index, ResultOf(*connection, files_[index]).problem);
                if (connection->Written())
                    writtenBefore.insert(index);
                queue.push_front(index);
                if (AliveConnections() > 0)
                    emit Notice(QStringLiteral("[%1] the connection broke: '%2' goes again on another one (%3 left)")
                                    .arg(connection->Number())
                                    .arg(RemotePath(files_[index]))
                                    .arg(AliveConnections()));
                else
                    emit Notice(QStringLiteral("[%1] the connection broke: '%2' goes again once a connection is made again")
                                    .arg(connection->Number())
                                    .arg(RemotePath(files_[index])));
                continue;
            }
            finish(index, ResultOf(*connection, files_[index]));
        }
        const bool running = std::any_of(connections_.begin(), connections_.end(), [](const auto& connection) {
            return connection->State() == TUploadConnection::TState::Sending;
        });
        if (phase_ == TSessionPhase::Ready && AliveConnections() == 0 && !running && !queue.empty() && canReconnect
            && ReconnectFirstConnection())
            continue;
        if ((phase_ != TSessionPhase::Ready || AliveConnections() == 0) && !running) {
            const bool cancelled = phase_ != TSessionPhase::Ready;
            while (!queue.empty()) {
                const int index = queue.front();
                queue.pop_front();
                if (!cancelled && givenBack.contains(index))
                    finish(index, {files_[index], TFileOutcome::Failed,
                                   QStringLiteral("the connection broke while it was sent and could not be made again (%1)")
                                       .arg(givenBack.value(index))});
                else
                    finish(index, {files_[index], TFileOutcome::NotSent, cancelled ? NotSentCancelled : NotSentNotConnected});
            }
            break;
        }
        // The aborted transfers end first; then what is left is reported.
        for (const auto& connection : connections_)
            if (phase_ == TSessionPhase::Ready && connection->State() == TUploadConnection::TState::Free
                && !connection->Engine().Busy())
                HandOut(*connection, queue, writtenBefore, finish);
        if (finished == count)
            break;
        // Logins that never end do not hold the run: it goes on with the others.
        if (loginsDeadline.hasExpired())
            for (const auto& connection : connections_)
                if (connection->State() == TUploadConnection::TState::LoggingIn
                    || connection->State() == TUploadConnection::TState::Entering) {
                    connection->SetState(TUploadConnection::TState::Gone);
                    emit Notice(QStringLiteral("[%1] the login took too long: the files go on without it").arg(connection->Number()));
                }
        if (connectionChanges_ == seen)
            WaitFor([&] { return connectionChanges_ != seen; }, 1000);
    }
    CloseConnections();
    QList<TFileResult> ordered;
    for (int i = 0; i < count; ++i)
        ordered.append(results[i].value_or(TFileResult{files_[i], TFileOutcome::NotSent, NotSentCancelled}));
    return ordered;
}

// Every connection of the run is gone: the session's own (number 1) is made again as
// on one connection, and takes the files left.
bool TSendSession::ReconnectFirstConnection()
{
    if (!Reconnect())
        return false;
    engine_->SetAsynchronous(true);  // the folder's listing made it wait
    connections_.front()->SetState(TUploadConnection::TState::Free);
    return true;
}

// QUIT on every further connection (a login still running is cut off), then this one
// is the session's own again.
void TSendSession::CloseConnections()
{
    if (connections_.empty())
        return;
    for (const auto& connection : connections_) {
        if (!connection->OwnsEngine())
            continue;
        TMFtp& engine = connection->Engine();
        if (engine.Connected() && engine.Busy())
            engine.Abort();
        else if (engine.Connected())
            engine.Quit();
    }
    WaitFor([this] {
        return std::none_of(connections_.begin(), connections_.end(), [](const auto& connection) {
            return connection->OwnsEngine() && connection->Engine().Connected();
        });
    }, kQuitDeadlineMs);
    for (const auto& connection : connections_)
        if (connection->OwnsEngine())
            emit ConnectionClosing(&connection->Engine(), connection->Number());
    connections_.clear();
    parallel_ = false;
    if (phase_ == TSessionPhase::Ready && !engine_->Busy())
        engine_->SetAsynchronous(false);
}
