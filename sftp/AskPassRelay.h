// The session's end of ssh's askpass: a socket in a private folder (0700, made for this
// relay) that the askpass program (this program, started by ssh) connects to with a token
// and a prompt. Each prompt becomes the client's question (a login answer, a host key to
// trust) and the answer, whenever it comes, goes back to the askpass process that waits
// for it. ssh never gets a terminal of its own.
#pragma once

#include "remote/RemoteTypes.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <string>

class QLocalServer;
class QLocalSocket;

// The program ssh starts as its askpass. Filled at start-up with this program's path;
// empty: the running executable (a test names the program's binary).
QString& AskPassProgram();

class TAskPassRelay : public QObject {
    Q_OBJECT
public:
    struct TSite {
        QString host;       // as the user named it (questions show it)
        quint16 port = 0;   // 0: ssh's own choice
        QString user;       // the profile's user name, empty when ssh decides
        QString password;   // the profile's password: it answers the first password prompt
        // A password kept elsewhere (the keyring), read when the first password prompt
        // comes; empty when there is none.
        std::function<QString()> storedPassword;
    };
    // How many times a refused password is asked of the user before the relay says no.
    static constexpr int kPasswordAsks = 3;

    explicit TAskPassRelay(TSite site, QObject* parent = nullptr);
    ~TAskPassRelay() override;

    // Makes the private folder and listens in it; the problem in words when it cannot.
    TRemoteResult Start();
    void SetQuestions(TRemoteQuestions questions) { questions_ = std::move(questions); }
    // Adds what makes ssh ask here: SSH_ASKPASS, SSH_ASKPASS_REQUIRE=force, the socket and
    // the token.
    void AddTo(QProcessEnvironment& environment) const;

    QString SocketPath() const { return socketPath_; }
    // The last password that went to a password prompt (for the further connections).
    QString LastPassword() const { return passwordGiven_; }
    // The user said no to the host key (the login's failure says so, not ssh's words).
    bool HostKeyRefused() const { return hostKeyRefused_; }

signals:
    // A prompt came that the relay refused (a wrong token, a malformed request): for the
    // session log.
    void Refused(const QString& why);
    // A password went to ssh (the profile's or the user's).
    void PasswordGiven(const QString& password);
    // A question of ssh's is up (true) or none is any more (false): the server's silence
    // meanwhile is the user's time, not a server that stopped answering.
    void Waiting(bool waiting);

private:
    void Accept();
    void Read(QLocalSocket* socket);
    void Handle(QLocalSocket* socket, const QString& prompt);
    void AskLogin(QLocalSocket* socket, const QString& prompt, const QString& user, bool password, bool refused);
    void Reply(const QPointer<QLocalSocket>& socket, const QByteArray& bytes);
    void Open();
    void Close();

    TSite site_;
    TRemoteQuestions questions_;
    QLocalServer* server_ = nullptr;
    QString folder_;
    QString socketPath_;
    QByteArray token_;
    int passwordPrompts_ = 0;
    std::map<QString, int> challenges_;  // how often each keyboard-interactive prompt came
    std::set<QString> declined_;         // prompts the user gave no answer to
    QString passwordGiven_;
    int open_ = 0;  // questions up
    bool hostKeyRefused_ = false;
    std::map<QLocalSocket*, std::string> pending_;  // what each connection sent so far
};
