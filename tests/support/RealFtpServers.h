// Real FTP servers for whole-session tests: pyftpdlib and vsftpd, each started on a free
// loopback port with a temporary root folder, and stopped again by the fixture.
//
// Usage:
//   class UploadOnRealServer : public RealServerTest {};
//   TEST_P(UploadOnRealServer, StoresTheFile) {
//       RealFtpServer& s = server();          // running; SetUp failed loudly otherwise
//       engine.Connect(s.host(), s.port(), s.user(), s.password()) ...
//       engine.ChangeDirectory(s.uploadPath()) ...
//       QFile stored(s.localPath("name.bin"));  // what the server wrote to disk
//   }
//   INSTANTIATE_TEST_SUITE_P(Servers, UploadOnRealServer, AllRealServers(), RealServerParamName);
//
// Both servers have the same face: the login lands in "/", which holds a writable folder
// "/upload" (uploadPath()); active (PORT) and passive (PASV) mode both work.
//  - pyftpdlib runs as the current user through Debian's /usr/bin/python3 (the python3
//    on PATH may not see Debian's packages) with a user "skiffer" and a password made up
//    for the run, all permissions in the root.
//  - vsftpd runs as root in the foreground (listen=YES, background=NO) from a throwaway
//    configuration. Its login is the anonymous one (user "anonymous", any password), with
//    anonymous upload, overwrite, append and resume switched on. vsftpd refuses a chroot
//    folder that the logged-in user can write to, so the root belongs to root (mode 755)
//    and the upload folder belongs to the "ftp" account that the Debian package creates.
//    Sandboxing that a container may not allow (seccomp, namespaces) is switched off.
// A server that cannot be started is a test failure with the server's own output, never
// a skipped test.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

enum class RealServerKind { Pyftpdlib, Vsftpd };
// The loopback address a server listens on.
enum class RealServerFamily { IPv4, IPv6 };

// TLS on the server: none, required after AUTH TLS for login and data, or implicit (the
// handshake first; vsftpd only). The certificate is made for the run, self-signed for
// "localhost"; session reuse on data connections is required (vsftpd's default).
enum class RealServerTls { None, Explicit, Implicit };

class RealFtpServer {
public:
    explicit RealFtpServer(RealServerKind kind, RealServerFamily family = RealServerFamily::IPv4,
                           RealServerTls tls = RealServerTls::None);
    RealFtpServer(RealServerKind kind, RealServerTls tls) : RealFtpServer(kind, RealServerFamily::IPv4, tls) {}
    ~RealFtpServer();
    RealFtpServer(const RealFtpServer&) = delete;
    RealFtpServer& operator=(const RealFtpServer&) = delete;

    // At most this many logins at once (0: no limit of ours); the next one gets 421.
    // Set before start().
    void setMaxConnections(int count) { maxConnections_ = count; }

    // Starts the server and waits until it greets; false with error() when it cannot.
    bool start();
    void stop();
    QString error() const { return error_; }

    RealServerKind kind() const { return kind_; }
    RealServerTls tls() const { return tls_; }
    // The SHA-256 fingerprint of the server's certificate ("AB:CD:..."), once started.
    QString fingerprint() const { return fingerprint_; }
    QString certificateFile() const { return scratch_.path() + "/cert.pem"; }
    QString name() const;
    static QString host() { return QStringLiteral("127.0.0.1"); }
    // The address it listens on: 127.0.0.1, or ::1 for an IPv6 server.
    QString address() const { return v6() ? QStringLiteral("::1") : host(); }
    bool v6() const { return family_ == RealServerFamily::IPv6; }
    quint16 port() const { return port_; }
    QString user() const { return user_; }
    QString password() const { return password_; }
    // The remote folder the login may write to, and where its files are on this disk.
    static QString uploadPath() { return QStringLiteral("/upload"); }
    QString uploadFolder() const;
    QString localPath(const QString& remoteName) const;

private:
    bool startPyftpdlib();
    bool startVsftpd();
    bool waitForGreeting(int ms);
    bool makeCertificate();
    QString processOutput();

    RealServerKind kind_;
    RealServerFamily family_;
    RealServerTls tls_;
    QString fingerprint_;
    QTemporaryDir scratch_;
    QString root_;
    QProcess process_;
    quint16 port_ = 0;
    QString user_;
    QString password_;
    QString error_;
    int maxConnections_ = 0;
};

// A test case that runs once per real server; the server runs for the whole case.
class RealServerTest : public ::testing::TestWithParam<RealServerKind> {
protected:
    void SetUp() override;
    void TearDown() override;
    RealFtpServer& server() { return *server_; }

private:
    std::unique_ptr<RealFtpServer> server_;
};

::testing::internal::ParamGenerator<RealServerKind> AllRealServers();
std::string RealServerParamName(const ::testing::TestParamInfo<RealServerKind>& info);
