#include "sftp/SftpClient.h"

#include "sftp/AskPassSetUp.h"

#include "sftp/SftpUpload.h"
#include "support/ConnectionSettings.h"
#include "support/PathRoutines.h"
#include "support/TextRoutines.h"

#include <QDateTime>
#include <QMetaObject>

#include <algorithm>

namespace {

// READDIRs in flight while a folder is listed.
constexpr int kReadsInFlight = 3;
// A listing longer than this is cut off (a server that never says EOF ends somewhere).
constexpr int kMostEntries = 200000;
// The largest write sent, whatever the server claims: OpenSSH allows 255 KiB, and more
// would only hold more memory in flight. ssh's input is a socket with room for several of
// them (platform/ChildStream), so the larger the write the fewer wake-ups per megabyte
// (1 GiB to sftp-server on loopback, 3 rounds: 0.71 s with 32 KiB writes, 0.66 s with
// 64 KiB, 0.63 s with 128 KiB, 0.59 s with 255 KiB).
constexpr quint64 kMostChunk = 256 * 1024;
constexpr quint32 kDefaultChunk = 32 * 1024;

TRemoteResult Failed(const QString& problem)
{
    return {TRemoteOutcome::Failed, problem};
}

TRemoteResult Cancelled()
{
    return {TRemoteOutcome::Cancelled, QStringLiteral("cancelled")};
}

// The client's answers to a status: the server's words, else its code's.
QString Words(const TSftpAnswer& answer)
{
    if (!answer.ok())
        return answer.problem;
    if (answer.reply->type == quint8(TSftpType::Status))
        return answer.reply->StatusText();
    return QStringLiteral("the server answered %1").arg(SftpTypeName(answer.reply->type));
}

// A refusal keeps the connection; a connection that went fails the call.
TRemoteResult Refusal(const TSftpAnswer& answer, const QString& what)
{
    if (!answer.ok())
        return Failed(answer.problem);
    return {TRemoteOutcome::Refused, QStringLiteral("%1: %2").arg(what, Words(answer))};
}

bool IsTextType(const QString& localPath)
{
    const QString name = ExtractLocalFileName(localPath);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && IndexOfFieldInList(ConnectionSettings().AsciiFileTypes, name.mid(dot), u'|') >= 0;
}

TRemoteEntry EntryOf(const TSftpName& name)
{
    const TSftpAttributes& a = name.attributes;
    TRemoteEntry entry;
    entry.name = name.name;
    entry.folder = a.IsFolder();
    if (!entry.folder && a.size)
        entry.size = qint64(*a.size);
    if (a.mtime) {
        entry.modifiedAt = QDateTime::fromSecsSinceEpoch(*a.mtime);
        entry.precision = TTimePrecision::Second;
        entry.modified = SftpTimeText(*a.mtime);
    }
    if (a.permissions)
        entry.attributes = PermissionsText(*a.permissions);
    return entry;
}

}  // namespace

TSftpClient::TSftpClient(TSftpClientSetup setup, QObject* parent) : TRemoteClient(parent), setup_(std::move(setup)) {}

TSftpClient::~TSftpClient()
{
    delete upload_;
    upload_ = nullptr;
}

TRemoteCapabilities TSftpClient::Capabilities() const
{
    TRemoteCapabilities c;
    c.resume = true;
    c.probeNames = true;
    c.textMode = false;
    c.keepTimes = true;
    c.verify = true;
    c.connections = setup_.connections;
    c.security = QStringLiteral("SFTP");  // the folder bar reads " [SFTP] /folder"
    return c;
}

bool TSftpClient::Idle() const
{
    return verb_ == TVerb::None;
}

bool TSftpClient::MayAskAtLogin() const
{
    // ssh may ask for a host key, a password, a passphrase.
    return true;
}

void TSftpClient::HoldTimeOut(bool held)
{
    if (connection_)
        connection_->HoldTimeOut(held);
}

QString TSftpClient::PathOf(const QString& name) const
{
    if (name.startsWith(QLatin1Char('/')) || folder_.isEmpty())
        return name;
    return folder_.endsWith(QLatin1Char('/')) ? folder_ + name : folder_ + QLatin1Char('/') + name;
}

// Every verb ends here: the client is free at once, the result follows from the event loop.
void TSftpClient::End(std::function<void()> deliver)
{
    verb_ = TVerb::None;
    aborting_ = false;
    ++verbsEnded_;
    cancel_ = nullptr;
    QMetaObject::invokeMethod(this, [this, deliver = std::move(deliver)] {
        deliver();
        emit Changed();
        if (quitAfter_ && verb_ == TVerb::None) {
            quitAfter_ = false;
            Quit();
        }
    }, Qt::QueuedConnection);
}

void TSftpClient::Connect(TDone<TRemoteResult> done)
{
    BeginConnect(setup_.defaultFolder, std::move(done));
}

void TSftpClient::ConnectAgain(const QString& folder, TDone<TRemoteResult> done)
{
    BeginConnect(folder, std::move(done));
}

void TSftpClient::BeginConnect(const QString& folder, TDone<TRemoteResult> done)
{
    verb_ = TVerb::Connect;
    connectFolder_ = folder.trimmed();
    aborting_ = quitAfter_ = false;
    folder_.clear();
    if (!setup_.command.ok()) {
        End([done, problem = setup_.command.problem] { done(Failed(problem)); });
        return;
    }
    connectDone_ = std::move(done);
    if (connection_) {
        connection_->disconnect(this);
        connection_.reset();  // ends its ssh, if it still runs
    }
    connection_ = std::make_unique<TSftpConnection>(setup_.replyTimeoutMs);
    connect(connection_.get(), &TSftpConnection::Opened, this, &TSftpClient::Opened);
    connect(connection_.get(), &TSftpConnection::SshLine, this,
            [this](const QString& line) { Log(TLogLineKind::Status, QStringLiteral("ssh: ") + line); });
    connect(connection_.get(), &TSftpConnection::Failed, this, [this](const QString& said) {
        // The user's own Cancel on the host key, not ssh's words for it.
        const QString problem = HostKeyRefusedByUser(*this)
                                    ? QStringLiteral("The host key of %1 was not accepted; nothing was sent.").arg(setup_.host)
                                    : said;
        Log(TLogLineKind::Error, problem);
        state_ = TConnectionState::Disconnected;
        if (verb_ == TVerb::Connect)
            End([this, problem, done = std::exchange(connectDone_, {})] {
                if (done)
                    done(Failed(problem));
            });
        emit Changed();
    });
    connect(connection_.get(), &TSftpConnection::Ended, this, &TSftpClient::ConnectionEnded);
    QProcessEnvironment environment = setup_.environment;
    if (setup_.prepareSsh)
        setup_.prepareSsh(environment, *this);
    Log(TLogLineKind::Status,
        QStringLiteral("Starting %1 %2").arg(setup_.command.program, setup_.command.arguments.join(QLatin1Char(' '))));
    state_ = TConnectionState::Connecting;
    ended_ = false;
    emit Changed();
    connection_->Start(setup_.command, environment);
}

void TSftpClient::Opened()
{
    state_ = TConnectionState::LoggingIn;
    QStringList extensions;
    for (const auto& e : connection_->Version().extensions)
        extensions << QString::fromUtf8(e.first);
    Log(TLogLineKind::Reply, QStringLiteral("VERSION %1 %2").arg(connection_->Version().version).arg(extensions.join(QLatin1Char(' '))));
    emit Changed();
    AskLimits();
}

void TSftpClient::AskLimits()
{
    chunk_ = kDefaultChunk;
    if (!connection_->Version().Has("limits@openssh.com")) {
        FindHome();
        return;
    }
    connection_->Send(TSftpType::Extended, TSftpOut().Text(QStringLiteral("limits@openssh.com")).Data(),
                      [this](const TSftpAnswer& answer) {
        if (verb_ != TVerb::Connect)
            return;
        if (!answer.ok()) {
            End([this, done = std::exchange(connectDone_, {}), problem = answer.problem] { if (done) done(Failed(problem)); });
            return;
        }
        if (answer.reply->type == quint8(TSftpType::ExtendedReply))
            if (const auto limits = ReadSftpLimits(answer.reply->extended)) {
                quint64 most = kMostChunk;
                if (limits->packetLength > 1024)
                    most = std::min(most, limits->packetLength - 1024);
                if (limits->writeLength > 0)
                    chunk_ = quint32(std::min(most, limits->writeLength));
                Log(TLogLineKind::Reply, QStringLiteral("limits: writes of %1 bytes").arg(chunk_));
            }
        FindHome();
    });
}

void TSftpClient::FindHome()
{
    auto fail = [this](const TRemoteResult& result) {
        End([done = std::exchange(connectDone_, {}), result] { if (done) done(result); });
    };
    if (aborting_) {
        connection_->Close();
        fail(Cancelled());
        return;
    }
    Log(TLogLineKind::Sent, QStringLiteral("REALPATH ."));
    connection_->Send(TSftpType::Realpath, TSftpOut().Text(QStringLiteral(".")).Data(), [this, fail](const TSftpAnswer& answer) {
        if (verb_ != TVerb::Connect)
            return;
        if (!answer.ok() || answer.reply->type != quint8(TSftpType::Name) || answer.reply->names.isEmpty()) {
            fail(Failed(QStringLiteral("the server did not name its current folder: %1").arg(Words(answer))));
            return;
        }
        folder_ = answer.reply->names.first().name;
        Log(TLogLineKind::Reply, folder_);
        if (connectFolder_.isEmpty()) {
            state_ = TConnectionState::Ready;
            fail({});
            return;
        }
        EnterFolder(connectFolder_, [this, fail](const TRemoteResult& result, const QString& path) {
            if (result.outcome == TRemoteOutcome::Failed) {
                fail(result);
                return;
            }
            state_ = TConnectionState::Ready;
            if (!result.ok()) {
                fail({TRemoteOutcome::Refused, QStringLiteral("cannot change into the default folder '%1': %2")
                                                   .arg(connectFolder_, result.problem)});
                return;
            }
            folder_ = path;
            fail({});
        });
    });
}

// REALPATH names the folder, STAT says it is one.
void TSftpClient::EnterFolder(const QString& folder, std::function<void(const TRemoteResult&, const QString&)> entered)
{
    const QString wanted = PathOf(folder);
    // The verb that enters: once it ended (Abort), its answers change nothing.
    const quint64 verb = verbsEnded_;
    Log(TLogLineKind::Sent, QStringLiteral("REALPATH %1").arg(wanted));
    connection_->Send(TSftpType::Realpath, TSftpOut().Text(wanted).Data(), [this, verb, wanted, entered](const TSftpAnswer& answer) {
        if (verb != verbsEnded_)
            return;
        if (!answer.ok() || answer.reply->type != quint8(TSftpType::Name) || answer.reply->names.isEmpty()) {
            entered(Refusal(answer, wanted), {});
            return;
        }
        const QString path = answer.reply->names.first().name;
        Log(TLogLineKind::Reply, path);
        Log(TLogLineKind::Sent, QStringLiteral("STAT %1").arg(path));
        connection_->Send(TSftpType::Stat, TSftpOut().Text(path).Data(), [this, verb, path, entered](const TSftpAnswer& stat) {
            if (verb != verbsEnded_)
                return;
            if (!stat.ok() || stat.reply->type != quint8(TSftpType::Attrs)) {
                entered(Refusal(stat, path), {});
                return;
            }
            if (!stat.reply->attributes.IsFolder()) {
                entered({TRemoteOutcome::Refused, QStringLiteral("%1 is not a folder").arg(path)}, {});
                return;
            }
            Log(TLogLineKind::Reply, QStringLiteral("ATTRS folder"));
            entered({}, path);
        });
    });
}

void TSftpClient::Enter(const QString& folder, TDone<TRemoteResult> done)
{
    verb_ = TVerb::Enter;
    cancel_ = [this, done] { End([done] { done(Cancelled()); }); };
    EnterFolder(folder, [this, done](const TRemoteResult& result, const QString& path) {
        if (result.ok())
            folder_ = path;
        End([done, result] { done(result); });
    });
}

void TSftpClient::List(TDone<TRemoteListing> done)
{
    verb_ = TVerb::List;
    list_ = TListing();
    list_.done = std::move(done);
    list_.listing.folder = folder_;
    const quint64 verb = verbsEnded_;
    cancel_ = [this] {
        // A handle the server gave goes back; the answers still owed are dropped.
        if (!list_.handle.isEmpty() && !list_.closing)
            CloseHandleQuietly(list_.handle);
        ListEnd(Cancelled());
    };
    Log(TLogLineKind::Sent, QStringLiteral("OPENDIR %1").arg(folder_));
    connection_->Send(TSftpType::Opendir, TSftpOut().Text(folder_).Data(), [this, verb](const TSftpAnswer& answer) {
        if (verb != verbsEnded_) {
            // Cancelled before the server answered: the folder it opened is closed again.
            if (answer.ok() && answer.reply->type == quint8(TSftpType::Handle))
                CloseHandleQuietly(answer.reply->handle);
            return;
        }
        if (!answer.ok() || answer.reply->type != quint8(TSftpType::Handle)) {
            ListEnd(Refusal(answer, QStringLiteral("cannot list %1").arg(folder_)));
            return;
        }
        list_.handle = answer.reply->handle;
        ListNext();
    });
}

void TSftpClient::ListNext()
{
    while (!list_.eof && list_.problem.isEmpty() && list_.owed < kReadsInFlight) {
        const int index = list_.sent++;
        ++list_.owed;
        connection_->Send(TSftpType::Readdir, TSftpOut().Bytes(list_.handle).Data(),
                          [this, index, verb = verbsEnded_](const TSftpAnswer& answer) {
            if (verb == verbsEnded_)
                ListAnswered(index, answer);
        });
    }
}

void TSftpClient::ListAnswered(int index, const TSftpAnswer& answer)
{
    --list_.owed;
    if (!answer.ok()) {
        ListEnd(Failed(answer.problem));
        return;
    }
    const TSftpReply& reply = *answer.reply;
    if (reply.type == quint8(TSftpType::Name)) {
        QList<TRemoteEntry>& part = list_.parts[index];
        for (const TSftpName& name : reply.names) {
            if (name.name == QLatin1String(".") || name.name == QLatin1String(".."))
                continue;
            if (name.name.isEmpty() || name.name.contains(QLatin1Char('/')) || name.name.contains(QChar(0))) {
                list_.problem = QStringLiteral("the server listed a name that cannot be a file's (\"%1\")")
                                    .arg(QString(name.name).replace(QChar(0), QStringLiteral("\\0")));
                break;
            }
            part.append(EntryOf(name));
        }
        int count = 0;
        for (const auto& p : std::as_const(list_.parts))
            count += p.size();
        if (count > kMostEntries) {
            list_.listing.cutOff = true;
            list_.eof = true;
        }
    } else if (reply.IsStatus(TSftpStatus::Eof)) {
        list_.eof = true;
    } else if (list_.problem.isEmpty()) {
        list_.problem = QStringLiteral("cannot list %1: %2").arg(folder_, Words(answer));
    }
    ListNext();
    if (list_.owed > 0)
        return;
    // Nothing owed and nothing more to ask: the handle goes, the listing is done.
    list_.closing = true;
    connection_->Send(TSftpType::Close, TSftpOut().Bytes(list_.handle).Data(), [this, verb = verbsEnded_](const TSftpAnswer& closed) {
        if (verb != verbsEnded_)
            return;
        if (!list_.problem.isEmpty())
            ListEnd(Failed(list_.problem));
        else if (!closed.ok())
            ListEnd(Failed(closed.problem));
        else
            ListEnd({});
    });
}

// A handle of a verb that was cancelled: its CLOSE's answer changes nothing.
void TSftpClient::CloseHandleQuietly(const QByteArray& handle)
{
    if (connection_ && connection_->State() == TSftpConnection::TState::Open)
        connection_->Send(TSftpType::Close, TSftpOut().Bytes(handle).Data(), [](const TSftpAnswer&) {});
}

void TSftpClient::ListEnd(const TRemoteResult& result)
{
    TRemoteListing listing = std::move(list_.listing);
    listing.result = result;
    listing.entries.clear();
    for (const auto& part : std::as_const(list_.parts))
        listing.entries.append(part);
    listing.whole = result.ok() && !listing.cutOff;
    if (result.ok())
        Log(TLogLineKind::Reply, QStringLiteral("%1 entries").arg(listing.entries.size()));
    End([done = std::move(list_.done), listing] { done(listing); });
    list_ = TListing();
}

void TSftpClient::MakeFolder(const QString& name, TDone<TRemoteResult> done)
{
    verb_ = TVerb::MakeFolder;
    const quint64 verb = verbsEnded_;
    cancel_ = [this, done] { End([done] { done(Cancelled()); }); };
    const QString path = PathOf(name);
    Log(TLogLineKind::Sent, QStringLiteral("MKDIR %1").arg(path));
    connection_->Send(TSftpType::Mkdir, TSftpOut().Text(path).Attributes({}).Data(), [this, verb, path, done](const TSftpAnswer& answer) {
        if (verb != verbsEnded_)
            return;  // cancelled meanwhile: whether the folder was made is found out when it matters
        TRemoteResult result;
        if (!answer.ok() || !answer.reply->IsStatus(TSftpStatus::Ok))
            result = Refusal(answer, QStringLiteral("cannot make the folder %1").arg(path));
        else
            Log(TLogLineKind::Reply, QStringLiteral("STATUS %1").arg(answer.reply->StatusText()));
        End([done, result] { done(result); });
    });
}

// One LSTAT per name, all in flight at once; answers in the names' order.
void TSftpClient::ProbeNames(const QStringList& names, TDone<QList<TNameFacts>> done)
{
    verb_ = TVerb::Probe;
    auto facts = std::make_shared<QList<TNameFacts>>(names.size());
    auto owed = std::make_shared<int>(int(names.size()));
    if (names.isEmpty()) {
        End([done] { done({}); });
        return;
    }
    // Cancelled, nothing is known of any name.
    cancel_ = [this, done, count = names.size()] { End([done, count] { done(QList<TNameFacts>(count)); }); };
    const quint64 verb = verbsEnded_;
    for (int i = 0; i < names.size(); ++i) {
        connection_->Send(TSftpType::Lstat, TSftpOut().Text(PathOf(names[i])).Data(), [this, verb, i, facts, owed, done](const TSftpAnswer& answer) {
            if (verb != verbsEnded_)
                return;
            TNameFacts& fact = (*facts)[i];
            if (answer.ok() && answer.reply->type == quint8(TSftpType::Attrs)) {
                fact.state = TNameFacts::TState::Exists;
                if (answer.reply->attributes.size)
                    fact.size = qint64(*answer.reply->attributes.size);
                if (answer.reply->attributes.mtime)
                    fact.modified = SftpTimeText(*answer.reply->attributes.mtime);
            } else if (answer.ok() && answer.reply->IsStatus(TSftpStatus::NoSuchFile)) {
                fact.state = TNameFacts::TState::Absent;
            }
            if (--*owed == 0)
                End([done, facts] { done(*facts); });
        });
    }
    Log(TLogLineKind::Sent, QStringLiteral("LSTAT of %1 names").arg(names.size()));
}

void TSftpClient::Store(const TStoreRequest& request, TDone<TStoreResult> done)
{
    verb_ = TVerb::Store;
    if (!textNoted_ && IsTextType(request.localPath)) {
        textNoted_ = true;
        emit Note(QStringLiteral("SFTP has no text mode: text files are sent as they are."));
    }
    TSftpUploadSetup setup;
    setup.verify = setup_.verify;
    setup.keepTimes = setup_.keepTimes;
    setup.chunk = chunk_;
    setup.fsync = connection_ && connection_->Version().Has("fsync@openssh.com");
    setup.existing = questions_.Existing;
    if (!connection_ || connection_->State() != TSftpConnection::TState::Open) {
        TStoreResult result;
        result.problem = connection_ && !connection_->Problem().isEmpty() ? connection_->Problem()
                                                                           : QStringLiteral("not connected");
        End([done, result] { done(result); });
        return;
    }
    lastSent_ = 0;
    upload_ = new TSftpUpload(*connection_, std::move(setup), request, PathOf(request.remoteName), this);
    connect(upload_, &TSftpUpload::Started, this, &TSftpClient::TransferStarted);
    connect(upload_, &TSftpUpload::Progress, this, [this](qint64 sent) {
        emit TransferProgress(sent);
        emit Changed();
    });
    connect(upload_, &TSftpUpload::DataEnded, this, &TSftpClient::TransferEnded);
    connect(upload_, &TSftpUpload::Log, this, [this](TLogLineKind kind, const QString& text) { Log(kind, text); });
    connect(upload_, &TSftpUpload::Warning, this, &TSftpClient::Note);
    upload_->Start([this, done](const TStoreResult& result) {
        lastSent_ = result.sent;
        if (upload_) {
            upload_->deleteLater();
            upload_ = nullptr;
        }
        // The file's problem is the faces' to say, with the file's name, once.
        End([done, result] { done(result); });
    });
}

void TSftpClient::Settle(TDone<TRemoteResult> done)
{
    // Every check is made before its store's result: nothing is owed.
    QMetaObject::invokeMethod(this, [done] { done({}); }, Qt::QueuedConnection);
}

qint64 TSftpClient::SentOfCurrentFile() const
{
    // A file that is done keeps its count until the next one starts, as the faces show it.
    return upload_ ? upload_->Sent() : lastSent_;
}

void TSftpClient::Abort()
{
    if (verb_ == TVerb::None)
        return;
    aborting_ = true;
    switch (verb_) {
    case TVerb::Store:
        if (upload_)
            upload_->Abort();
        break;
    case TVerb::Connect:
        if (connection_)
            connection_->Close();
        End([done = std::exchange(connectDone_, {})] {
            if (done)
                done(Cancelled());
        });
        break;
    case TVerb::Enter:
    case TVerb::List:
    case TVerb::MakeFolder:
    case TVerb::Probe:
        // Ends now, as Cancelled: a server slow to answer (or that never does) does not
        // hold the Cancel up. The connection stands: the answers still owed are dropped
        // when they come, and Quit ends ssh.
        if (cancel_)
            std::exchange(cancel_, nullptr)();
        break;
    case TVerb::None:
        break;
    }
}

void TSftpClient::Quit()
{
    if (verb_ != TVerb::None) {
        quitAfter_ = true;
        Abort();
        return;
    }
    if (connection_ && connection_->State() != TSftpConnection::TState::Ended) {
        state_ = TConnectionState::Closing;
        emit Changed();
        connection_->Close();
        return;
    }
    if (!ended_) {
        ended_ = true;
        state_ = TConnectionState::Disconnected;
        QMetaObject::invokeMethod(this, [this] { emit Ended(QStringLiteral("Closed.")); }, Qt::QueuedConnection);
    }
}

void TSftpClient::ConnectionEnded()
{
    const QString problem = connection_ ? connection_->Problem() : QString();
    state_ = TConnectionState::Disconnected;
    if (verb_ == TVerb::Connect)
        End([done = std::exchange(connectDone_, {}), problem] {
            if (done)
                done(Failed(problem.isEmpty() ? QStringLiteral("ssh ended") : problem));
        });
    if (ended_)
        return;
    ended_ = true;
    Log(TLogLineKind::Status, QStringLiteral("Disconnected"));
    // After the result of the verb that it ended.
    QMetaObject::invokeMethod(this, [this, problem] {
        emit Ended(problem.isEmpty() ? QStringLiteral("Closed.") : problem);
        emit Changed();
    }, Qt::QueuedConnection);
}
