#include "sftp/AskPassRelay.h"

#include "sftp/AskPassWire.h"
#include "sftp/SshPrompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

QString& AskPassProgram()
{
    static QString program;
    return program;
}

namespace {

// The per-user runtime folder where there is one (it is 0700 and goes with the login
// session), else the temporary folder.
QString FolderBase()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

QByteArray NewToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

}  // namespace

TAskPassRelay::TAskPassRelay(TSite site, QObject* parent) : QObject(parent), site_(std::move(site)) {}

TAskPassRelay::~TAskPassRelay()
{
    // The askpass processes still waiting read the end of the stream: each ends with 1.
    if (server_)
        server_->close();
    for (QLocalSocket* socket : findChildren<QLocalSocket*>())
        socket->abort();
    if (!socketPath_.isEmpty())
        QFile::remove(socketPath_);
    if (!folder_.isEmpty())
        QDir().rmdir(folder_);
}

TRemoteResult TAskPassRelay::Start()
{
    QByteArray pattern = QDir(FolderBase()).filePath(QStringLiteral("skiffer-askpass-XXXXXX")).toLocal8Bit();
    // mkdtemp makes the folder 0700, under a name nobody could have taken before.
    if (mkdtemp(pattern.data()) == nullptr)
        return {TRemoteOutcome::Failed,
                QStringLiteral("The folder for ssh's questions cannot be made in %1: %2")
                    .arg(FolderBase(), QString::fromLocal8Bit(std::strerror(errno)))};
    folder_ = QString::fromLocal8Bit(pattern);
    socketPath_ = QDir(folder_).filePath(QStringLiteral("s"));
    token_ = NewToken();
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_))
        return {TRemoteOutcome::Failed,
                QStringLiteral("ssh's questions cannot be relayed: %1").arg(server_->errorString())};
    if (const std::string problem = PrivateFolderProblem(socketPath_.toStdString()); !problem.empty())
        return {TRemoteOutcome::Failed, QStringLiteral("ssh's questions cannot be relayed: %1").arg(QString::fromStdString(problem))};
    connect(server_, &QLocalServer::newConnection, this, &TAskPassRelay::Accept);
    return {};
}

void TAskPassRelay::AddTo(QProcessEnvironment& environment) const
{
    const QString program = AskPassProgram().isEmpty() ? QCoreApplication::applicationFilePath() : AskPassProgram();
    environment.insert(QString::fromLatin1(kSshAskPassVariable), program);
    environment.insert(QString::fromLatin1(kSshAskPassRequireVariable), QStringLiteral("force"));
    environment.insert(QString::fromLatin1(kAskPassSocketVariable), socketPath_);
    environment.insert(QString::fromLatin1(kAskPassTokenVariable), QString::fromLatin1(token_));
}

void TAskPassRelay::Accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { pending_.erase(socket); });
    }
}

void TAskPassRelay::Read(QLocalSocket* socket)
{
    std::string& bytes = pending_[socket];
    bytes += socket->readAll().toStdString();
    TAskPassRequest request;
    switch (ParseAskPassRequest(bytes, request)) {
    case TAskPassParse::Incomplete:
        return;
    case TAskPassParse::Malformed:
        emit Refused(QStringLiteral("A malformed request on the askpass socket was refused."));
        return Reply(socket, QByteArray::fromStdString(EncodeAskPassCancel()));
    case TAskPassParse::Complete:
        break;
    }
    // One request per connection: whatever else arrives is not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    pending_.erase(socket);
    if (!SameToken(request.token, token_.toStdString())) {
        emit Refused(QStringLiteral("A prompt with a wrong token on the askpass socket was refused."));
        return Reply(socket, QByteArray::fromStdString(EncodeAskPassCancel()));
    }
    Handle(socket, QString::fromUtf8(request.prompt));
}

// The prompt's kind decides the question; its answer, whenever it comes, goes to the
// askpass process that is still waiting for it (one that is gone hears nothing).
void TAskPassRelay::Handle(QLocalSocket* socket, const QString& text)
{
    const TSshPrompt prompt = ClassifySshPrompt(text);
    switch (prompt.kind) {
    case TSshPromptKind::HostKey: {
        const TServerIdentity identity = HostKeyIdentity(prompt, site_.host, site_.port);
        if (!questions_.Identity) {
            hostKeyRefused_ = true;
            return Reply(socket, QByteArray::fromStdString(EncodeAskPassAnswer("no")));
        }
        Open();
        questions_.Identity(identity, [self = QPointer(this), socket = QPointer(socket)](const TIdentityAnswer& answer) {
            if (!self)
                return;
            self->Close();
            // ssh adds an accepted key to the known hosts file itself.
            self->hostKeyRefused_ = answer == TIdentityAnswer::Cancel;
            self->Reply(socket, QByteArray::fromStdString(EncodeAskPassAnswer(self->hostKeyRefused_ ? "no" : "yes")));
        });
        return;
    }
    case TSshPromptKind::Password:
        ++passwordPrompts_;
        if (passwordPrompts_ == 1 && site_.password.isEmpty() && site_.storedPassword)
            site_.password = site_.storedPassword();
        if (passwordPrompts_ == 1 && !site_.password.isEmpty()) {
            passwordGiven_ = site_.password;
            emit PasswordGiven(passwordGiven_);
            return Reply(socket, QByteArray::fromStdString(EncodeAskPassAnswer(site_.password.toStdString())));
        }
        if (passwordPrompts_ > kPasswordAsks + (site_.password.isEmpty() ? 0 : 1))
            return Reply(socket, QByteArray::fromStdString(EncodeAskPassCancel()));
        // ssh asks again only when the one before was refused.
        return AskLogin(socket, prompt.words, prompt.user.isEmpty() ? site_.user : prompt.user, true, passwordPrompts_ > 1);
    case TSshPromptKind::Challenge:
        // Never answered from the profile (a one-time code is not its password); the same
        // words again mean the server refused the answer given to them.
        return AskLogin(socket, prompt.words, prompt.user, false, ++challenges_[prompt.words] > 1);
    case TSshPromptKind::Passphrase:
    case TSshPromptKind::Other:
        return AskLogin(socket, prompt.words, site_.user, false, false);
    }
}

void TAskPassRelay::AskLogin(QLocalSocket* socket, const QString& words, const QString& user, bool password, bool refused)
{
    // Cancelled once (or nobody to ask, no terminal): ssh's asking the same again is not
    // put to the user again; other words (a password after a key's passphrase) still are.
    if (!questions_.Login || declined_.count(words) > 0)
        return Reply(socket, QByteArray::fromStdString(EncodeAskPassCancel()));
    TLoginQuestion question;
    question.need = TLoginNeed::Password;
    question.host = site_.host;
    question.user = user;
    question.prompt = words;
    if (refused)
        question.refused = QStringLiteral("Permission denied");
    Open();
    questions_.Login(question, [self = QPointer(this), socket = QPointer(socket), password, words](const QString& answer) {
        if (!self)
            return;
        self->Close();
        if (answer.isEmpty()) {
            self->declined_.insert(words);
            return self->Reply(socket, QByteArray::fromStdString(EncodeAskPassCancel()));
        }
        if (password) {
            self->passwordGiven_ = answer;
            emit self->PasswordGiven(answer);
        }
        self->Reply(socket, QByteArray::fromStdString(EncodeAskPassAnswer(answer.toStdString())));
    });
}

void TAskPassRelay::Reply(const QPointer<QLocalSocket>& socket, const QByteArray& bytes)
{
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return;  // its askpass process is gone (ssh ended it, or it was killed)
    socket->write(bytes);
    socket->flush();
    socket->disconnectFromServer();
}

void TAskPassRelay::Open()
{
    if (open_++ == 0)
        emit Waiting(true);
}

void TAskPassRelay::Close()
{
    if (--open_ == 0)
        emit Waiting(false);
}
