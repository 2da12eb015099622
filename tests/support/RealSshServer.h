// A real OpenSSH server for whole-session SFTP tests: /usr/sbin/sshd in the foreground on
// a free loopback port, as the user the tests run as (root in CI), from a configuration,
// host key and authorized keys of its own in a temporary folder, stopped by the fixture.
//
// Usage:
//   RealSshServer sshd;                      // sshd.setKeyPassphrase(...) etc. before start()
//   ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
//   env: HOME=sshd.home()                    // ~/.ssh/config names sshd.alias(),
//                                            // ~/.ssh/known_hosts holds its host key
//   profile: Host=sshd.alias() (or host()/port()/user()), KeyFile=sshd.keyFile()
//   QFile stored(sshd.localPath("name.bin"));  // what the server wrote to disk
//
// The login is root's, so a remote path is a path on this disk: uploadPath() is the folder
// the tests send to, its files are where localPath() says. The user key (ed25519, made with
// ssh-keygen for the run) is the one authorized key; the host key is made for the run too.
// Only what the test asks for is allowed: the key, and root's password only after
// allowPassword() (see there). sshd's own log (-e, LogLevel VERBOSE) is in log().
// A server that cannot be started is a test failure with sshd's own output, never a skip.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// What the temporary HOME's known_hosts says of the server's host key.
enum class SshKnownHost {
    Known,    // the server's key under "[127.0.0.1]:port" (the alias leads there too)
    Unknown,  // nothing for the server
    Changed,  // another key of the same type under the same name
};

class RealSshServer {
public:
    RealSshServer();
    ~RealSshServer();
    RealSshServer(const RealSshServer&) = delete;
    RealSshServer& operator=(const RealSshServer&) = delete;

    // Before start(): the user key is written encrypted with this passphrase.
    void setKeyPassphrase(const QString& passphrase) { passphrase_ = passphrase; }
    // Before start(): root's password (made up for the run, password()) logs in too. sshd
    // checks it against /etc/shadow, so sshd runs in a mount namespace of its own where a
    // copy of that file with this password for root is mounted over it: the machine's
    // /etc/shadow and root's real password stay as they are.
    void allowPassword() { passwordLogin_ = true; }
    // Before start(): what known_hosts says (Known by default). May be called again later.
    void setKnownHost(SshKnownHost state);

    // Makes the keys, the configurations and the HOME, starts sshd and waits until it
    // answers with its version; false with error() when it cannot.
    bool start();
    void stop();
    QString error() const { return error_; }
    // What sshd wrote so far (the reason a login was refused, for a failure message).
    QString log();

    static QString host() { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return port_; }
    static QString user() { return QStringLiteral("root"); }
    QString password() const { return password_; }
    // A host alias of the HOME's ~/.ssh/config: HostName, Port, User and the key.
    static QString alias() { return QStringLiteral("skiffer-sshd"); }
    QString home() const { return scratch_.path() + "/home"; }
    QString sshConfigFile() const { return home() + "/.ssh/config"; }
    QString knownHostsFile() const { return home() + "/.ssh/known_hosts"; }
    QString keyFile() const { return scratch_.path() + "/user_key"; }
    // The host key's fingerprint as `ssh-keygen -lf` prints it ("SHA256:..."), and its type.
    QString hostKeyFingerprint() const { return fingerprint_; }
    static QString hostKeyType() { return QStringLiteral("ssh-ed25519"); }
    // The folder the tests upload to (created empty, absolute, on this disk), and a name in it.
    QString uploadPath() const { return scratch_.path() + "/upload"; }
    QString localPath(const QString& remoteName) const { return uploadPath() + "/" + remoteName; }

private:
    bool makeKeys();
    bool writeFiles();
    bool makeShadow();
    bool waitUntilListening(int ms);
    QString run(const QString& program, const QStringList& arguments, const QByteArray& input, bool* ok);

    QTemporaryDir scratch_;
    QProcess process_;
    QString passphrase_;
    bool passwordLogin_ = false;
    SshKnownHost knownHost_ = SshKnownHost::Known;
    QString password_;
    QString fingerprint_;
    QString output_;
    QString error_;
    quint16 port_ = 0;
};
