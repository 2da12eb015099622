// The files of a run on several connections at once. This connection (the session's
// own client, number 1) makes the folders the trees need and learns what each folder
// holds; the others log in with what the first login went on with (or together with
// the first, when nothing is asked there and the run follows at once), then every
// connection takes the next file in order as soon as it is free. Existing targets are
// asked about here, one at a time, before the file is handed out ("All" answers hold
// for every connection); a connection that breaks gives its file back to the others
// once; Cancel aborts every transfer; QUIT goes out on every connection at the end.
#include "session/SendSession.h"

#include "remote/SiteProfile.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

// How long the further logins may take before the run goes on without them.
constexpr int kLoginsDeadlineMs = 2 * 60 * 1000;
// How long the end waits for the further connections to take their QUIT.
constexpr int kQuitDeadlineMs = 5000;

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
TTask<bool> TSendSession::LearnFolders()
{
    folderNames_.clear();
    QStringList needed{QString()};
    for (const QString& folder : std::as_const(folders_))
        needed << folder;
    for (const QString& folder : std::as_const(needed)) {
        if (phase_ != TSessionPhase::Ready)
            co_return false;
        const std::optional<QString> problem = co_await EnsureFolder(folder);
        if (problem)
            continue;  // its files are reported with the reason
        if (folder.isEmpty() && !ListingFresh() && ClientFree())
            co_await ListCurrentFolder();
        TFolderNames names;
        if (listingOk_)
            names = {foldedNames_, remoteNames_};
        // The server's own word on each target that matters (the listing may hide it).
        bool unknown = !TargetMatters();
        for (int i = 0; TargetMatters() && i < files_.size(); ++i) {
            if (files_[i].folder != folder)
                continue;
            const TNameFacts known = co_await KnownTarget(i, true);
            if (phase_ != TSessionPhase::Ready)
                co_return false;  // Cancel: the files are reported as not sent
            if (known.state == TNameFacts::TState::Unknown)
                unknown = true;
            if (known.state != TNameFacts::TState::Exists)
                continue;
            names.folded.insert(files_[i].name.toCaseFolded());
            if (known.size)
                names.facts[files_[i].name].size = known.size;
            if (!known.modified.isEmpty())
                names.facts[files_[i].name].modified = known.modified;
        }
        if (unknown && (!listingOk_ || !listingWhole_))
            co_return false;
        if (unknown && TargetMatters())
            NoteListingDecides();
        folderNames_.insert(folder, names);
    }
    const QString base;
    const std::optional<QString> problem = co_await EnterFolder(base);
    co_return !problem;
}

void TSendSession::LogInTogether()
{
    if (Connections() < 2 || files_.size() < 2 || phase_ != TSessionPhase::LoggingIn || !client_
        || !connections_.empty())
        return;
    // A login that may ask the user (a host key, a password) goes first: the others then
    // go on with its answers, and nobody is asked twice.
    if (client_->MayAskAtLogin()) {
        if (client_->LoginOutlastsListing())
            furtherLogins_ = TFurtherLogins::WhenLoggedIn;  // see Connected; else at the run
        return;
    }
    // They connect once this one stands, so that the server meets the connections in
    // their order ("[2]" is the second it sees).
    if (client_->State() == TConnectionState::LoggingIn || client_->State() == TConnectionState::Ready)
        OpenFurtherConnections(Connections(), defaultDirectory_);
    else
        furtherLogins_ = TFurtherLogins::WhenConnecting;  // see the client's Changed in Open
}

void TSendSession::OpenWaitingFurtherConnections(TFurtherLogins when)
{
    if (furtherLogins_ != when)
        return;
    furtherLogins_ = TFurtherLogins::None;
    if (phase_ == TSessionPhase::LoggingIn && connections_.empty())
        OpenFurtherConnections(Connections(), defaultDirectory_);
}

void TSendSession::ConnectionChanged()
{
    ++connectionChanges_;
    emit Changed();
}

// Number 1 is the session's own client; the others are already logging in when the
// login went together with the first.
void TSendSession::OpenConnections(int wanted)
{
    if (connections_.empty())
        OpenFurtherConnections(wanted, baseDirectory_);
    connections_.insert(connections_.begin(),
                        std::make_unique<TUploadConnection>(1, *client_, nullptr, [this] { ConnectionChanged(); }));
    connections_.front()->SetState(TUploadConnection::TState::Free);
}

// Connections 2 to wanted, each logging in and changing into the folder (when one is
// named; "" while the first login has not said where it stands).
void TSendSession::OpenFurtherConnections(int wanted, const QString& folder)
{
    const TLoginAnswers login = client_->LoginAnswers();
    for (int number = 2; number <= wanted; ++number) {
        std::unique_ptr<TRemoteClient> client = factory_.MakeFurther(profilePath_, login, folder);
        TRemoteQuestions questions = ClientQuestions();
        // The user was asked once, for the first login; nobody is asked again.
        questions.Login = nullptr;
        questions.Reconnect = nullptr;
        client->SetQuestions(questions);
        TRemoteClient* raw = client.get();
        connections_.push_back(
            std::make_unique<TUploadConnection>(number, *raw, std::move(client), [this] { ConnectionChanged(); }));
        emit ConnectionOpened(raw, number);
        connections_.back()->Connect();
    }
}

// Follows the further logins: a connection is free once it stands in the upload folder
// (one that logged in elsewhere changes into it first); one the server refused (421 "too
// many users") or that broke takes no files.
void TSendSession::UpdateConnections()
{
    using TState = TUploadConnection::TState;
    for (const auto& connection : connections_) {
        TRemoteClient& client = connection->Client();
        const TState state = connection->State();
        if (state != TState::LoggingIn && state != TState::Entering)
            continue;
        const std::optional<TRemoteResult>& login = connection->LoginResult();
        if (state == TState::LoggingIn && login && login->ok() && client.Idle()) {
            if (client.CurrentFolder() == baseDirectory_) {
                connection->SetState(TState::Free);
            } else {
                connection->SetState(TState::Entering);
                connection->Enter(baseDirectory_);
            }
        } else if (state == TState::Entering && connection->EnterResult() && client.Idle()) {
            if (connection->EnterResult()->ok() && client.CurrentFolder() == baseDirectory_) {
                connection->SetState(TState::Free);
                continue;
            }
            // Its files would land in another folder.
            connection->SetState(TState::Gone);
            client.Quit();
            emit Notice(QStringLiteral("[%1] could not enter '%2' (it stands in '%3'): the files go on %4 connection(s)")
                            .arg(connection->Number())
                            .arg(baseDirectory_, client.CurrentFolder())
                            .arg(AliveConnections()));
        } else if (state == TState::LoggingIn && login && !login->ok()) {
            connection->SetState(TState::Gone);
            emit Notice(QStringLiteral("[%1] no connection (%2): the files go on %3 connection(s)")
                            .arg(connection->Number())
                            .arg(login->problem)
                            .arg(AliveConnections()));
        }
    }
}

// Hands the next file to a free connection; false when none can be handed out now
// (none left, or the next one's name is on its way on another connection).
TTask<bool> TSendSession::HandOut(TUploadConnection& connection, std::deque<int>& queue, const QSet<int>& writtenBefore,
                                  const std::function<void(int, TFileResult)>& finish)
{
    while (!queue.empty()) {
        const int index = queue.front();
        const TSendFile& file = files_[index];
        const QString remote = RemotePathInRun(file);
        // Two files of one name go one after the other, never at once.
        for (const auto& other : connections_)
            if (other->State() == TUploadConnection::TState::Sending
                && RemotePathInRun(files_[other->File()]).compare(remote, Qt::CaseInsensitive) == 0)
                co_return false;
        queue.pop_front();
        if (const auto failed = folderProblems_.constFind(file.folder); failed != folderProblems_.constEnd()) {
            finish(index, {file, TFileOutcome::Failed, *failed});
            continue;
        }
        TFolderNames& names = folderNames_[file.folder];
        const QString folded = file.name.toCaseFolded();
        TStoreRequest request;
        request.localPath = file.path;
        request.remoteName = remote;
        request.onExisting = TOnExisting::Overwrite;
        // The client looks at the target itself (SIZE) only to resume.
        request.targetMatters = false;
        if (writtenBefore.contains(index)) {
            // Its STOR went out before its connection broke: it was decided about then, and
            // what the server holds of it now is this run's.
            request.resumeOwnPart = true;
            request.targetMatters = true;
            request.onExisting.reset();
        } else if (names.folded.contains(folded)) {
            const TExistingTarget existing{file, names.facts.value(file.name)};
            const TOverwriteDecision decision = co_await Decide(existing);
            if (OverwriteDecisionSkips(decision)) {
                finish(index, {file, TFileOutcome::Skipped, ExistsSkipped});
                continue;
            }
            if (OverwriteDecisionResumes(decision) && !connection.Client().Capabilities().resume)
                emit Notice(QStringLiteral("This server cannot resume uploads: '%1' is sent again as a whole.").arg(remote));
            request.onExisting = OnExistingOf(decision);
            request.targetMatters = OverwriteDecisionResumes(decision);
        }
        if (phase_ != TSessionPhase::Ready || connection.State() != TUploadConnection::TState::Free
            || !connection.Client().Idle()) {
            // Cancel came, or the connection broke, while the question was open.
            queue.push_front(index);
            co_return false;
        }
        names.folded.insert(folded);  // a later file of this name is asked about
        connection.SetState(TUploadConnection::TState::Sending);
        emit FileStarted(index + 1, static_cast<int>(files_.size()), file);
        connection.Store(index, request);
        co_return true;
    }
    co_return false;
}

TTask<QList<TFileResult>> TSendSession::SendInParallel(int wanted)
{
    const int count = static_cast<int>(files_.size());
    const bool learnt = co_await LearnFolders();
    if (!learnt) {
        co_await CloseConnections();  // those that logged in together with this one
        if (phase_ == TSessionPhase::Ready)
            emit Notice(QStringLiteral("The names in the upload folders are not known for sure: the files go one after "
                                       "the other on one connection, so that existing files are asked about one at a time."));
        const QList<TFileResult> results = co_await SendInTurn();
        co_return results;
    }
    parallel_ = true;
    OpenConnections(wanted);

    QList<std::optional<TFileResult>> results(count);
    int finished = 0;
    const std::function<void(int, TFileResult)> finish = [&](int index, TFileResult result) {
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
    const bool canReconnect = RetrySettings().reconnect && questions_.ReconnectRun;
    const QDeadlineTimer loginsDeadline(kLoginsDeadlineMs);
    while (finished < count) {
        const quint64 seen = connectionChanges_;
        UpdateConnections();
        for (const auto& connection : connections_) {
            if (connection->State() != TUploadConnection::TState::Sending || !connection->Result())
                continue;
            const int index = connection->File();
            const TStoreResult stored = *connection->Result();
            connection->EndFile();
            const bool broken = connection->Client().State() == TConnectionState::Disconnected;
            connection->SetState(broken ? TUploadConnection::TState::Gone : TUploadConnection::TState::Free);
            if (broken && stored.outcome != TStoreOutcome::Stored && phase_ == TSessionPhase::Ready
                && !givenBack.contains(index) && (AliveConnections() > 0 || canReconnect)) {
                givenBack.insert(index, FileResultOf(files_[index], stored, false).problem);
                if (stored.written)
                    writtenBefore.insert(index);
                queue.push_front(index);
                if (AliveConnections() > 0)
                    emit Notice(QStringLiteral("[%1] the connection broke: '%2' goes again on another one (%3 left)")
                                    .arg(connection->Number())
                                    .arg(RemotePathInRun(files_[index]))
                                    .arg(AliveConnections()));
                else
                    emit Notice(QStringLiteral("[%1] the connection broke: '%2' goes again once a connection is made again")
                                    .arg(connection->Number())
                                    .arg(RemotePathInRun(files_[index])));
                continue;
            }
            finish(index, FileResultOf(files_[index], stored, phase_ != TSessionPhase::Ready));
        }
        const bool running = std::any_of(connections_.begin(), connections_.end(), [](const auto& connection) {
            return connection->State() == TUploadConnection::TState::Sending;
        });
        if (phase_ == TSessionPhase::Ready && AliveConnections() == 0 && !running && !queue.empty() && canReconnect) {
            const bool again = co_await ReconnectFirstConnection();
            if (again)
                continue;
        }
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
                && connection->Client().Idle())
                co_await HandOut(*connection, queue, writtenBefore, finish);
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
        if (connectionChanges_ == seen) {
            auto changed = waits_.Until([this, seen] { return connectionChanges_ != seen; }, 1000);
            co_await changed;
        }
    }
    co_await CloseConnections();
    QList<TFileResult> ordered;
    for (int i = 0; i < count; ++i)
        ordered.append(results[i].value_or(TFileResult{files_[i], TFileOutcome::NotSent, NotSentCancelled}));
    co_return ordered;
}

// Every connection of the run is gone: the session's own (number 1) is made again as
// on one connection, and takes the files left.
TTask<bool> TSendSession::ReconnectFirstConnection()
{
    const bool reconnected = co_await Reconnect();
    if (!reconnected)
        co_return false;
    connections_.front()->SetState(TUploadConnection::TState::Free);
    co_return true;
}

// QUIT on every further connection (a login still running is cut off), then this one
// is the session's own again.
TTask<> TSendSession::CloseConnections()
{
    if (connections_.empty())
        co_return;
    for (const auto& connection : connections_) {
        if (!connection->OwnsClient())
            continue;
        TRemoteClient& client = connection->Client();
        if (!client.Idle())
            client.Abort();
        client.Quit();
    }
    auto closed = waits_.Until([this] {
        return std::none_of(connections_.begin(), connections_.end(), [](const auto& connection) {
            return connection->OwnsClient() && connection->Client().State() != TConnectionState::Disconnected;
        });
    }, kQuitDeadlineMs);
    co_await closed;
    for (const auto& connection : connections_)
        if (connection->OwnsClient())
            emit ConnectionClosing(&connection->Client(), connection->Number());
    connections_.clear();
    parallel_ = false;
}
