#include "sftp/SftpClient.h"

#include <QMetaObject>

TSftpClient::TSftpClient(TSftpClientSetup setup, QObject* parent) : TRemoteClient(parent), setup_(std::move(setup)) {}

TSftpClient::~TSftpClient() = default;

TRemoteCapabilities TSftpClient::Capabilities() const
{
    TRemoteCapabilities c;
    c.resume = true;
    c.probeNames = true;
    c.textMode = false;
    c.keepTimes = true;
    c.verify = setup_.verify != TProfileVerify::None;
    c.connections = setup_.connections;
    c.security = QStringLiteral("SSH");
    return c;
}

bool TSftpClient::Idle() const
{
    return true;
}

bool TSftpClient::MayAskAtLogin() const
{
    // ssh may ask for a host key, a password or a passphrase.
    return true;
}

namespace {

template <typename T>
void Later(QObject* context, std::function<void(const T&)> done, T value)
{
    QMetaObject::invokeMethod(context, [done = std::move(done), value = std::move(value)] { done(value); }, Qt::QueuedConnection);
}

TRemoteResult NotYet()
{
    return {TRemoteOutcome::Failed, QStringLiteral("SFTP is not available in this build yet.")};
}

}  // namespace

void TSftpClient::Connect(TDone<TRemoteResult> done)
{
    Later<TRemoteResult>(this, done, setup_.command.ok() ? NotYet() : TRemoteResult{TRemoteOutcome::Failed, setup_.command.problem});
}

void TSftpClient::ConnectAgain(const QString&, TDone<TRemoteResult> done)
{
    Connect(std::move(done));
}

void TSftpClient::Enter(const QString&, TDone<TRemoteResult> done)
{
    Later<TRemoteResult>(this, done, NotYet());
}

void TSftpClient::List(TDone<TRemoteListing> done)
{
    Later<TRemoteListing>(this, done, TRemoteListing{NotYet(), {}, false, false, folder_});
}

void TSftpClient::MakeFolder(const QString&, TDone<TRemoteResult> done)
{
    Later<TRemoteResult>(this, done, NotYet());
}

void TSftpClient::ProbeNames(const QStringList& names, TDone<QList<TNameFacts>> done)
{
    Later<QList<TNameFacts>>(this, done, QList<TNameFacts>(names.size()));
}

void TSftpClient::Store(const TStoreRequest&, TDone<TStoreResult> done)
{
    TStoreResult result;
    result.problem = NotYet().problem;
    Later<TStoreResult>(this, done, result);
}

void TSftpClient::Settle(TDone<TRemoteResult> done)
{
    Later<TRemoteResult>(this, done, TRemoteResult{});
}

qint64 TSftpClient::SentOfCurrentFile() const
{
    return 0;
}

void TSftpClient::Abort() {}

void TSftpClient::Quit()
{
    QMetaObject::invokeMethod(this, [this] { emit Ended(QStringLiteral("Closed.")); }, Qt::QueuedConnection);
}
