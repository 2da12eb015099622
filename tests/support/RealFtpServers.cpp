/*
 * Runs a real pyftpdlib or vsftpd on a loopback port, with its files, configuration and
 * certificate in a temporary folder. start() makes the upload folder, then the certificate if TLS
 * is wanted, and hands over to the start method of the chosen kind. Both kinds set user_,
 * password_ and port_ and end in waitForGreeting(), so a successful start means that the server
 * takes connections. A failure puts its reason in error_ and stops the process. RealServerTest
 * wraps this in a fixture that starts a new server for each test.
 */
#include "RealFtpServers.h"
#include "Loopback.h"
#include "TestProcesses.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Applies to each stage separately: launching the process, reading the port line of pyftpdlib and
// waiting for the greeting. A slow start can therefore take longer than this in total.
constexpr int kStartMs = 15000;

// The pyftpdlib server: binds a port chosen by the system and prints it, so no other
// program can take the port between choosing and binding.
constexpr char kPyftpdlibScript[] = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, user, password, address, most = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
handler = FTPHandler
if len(sys.argv) > 7:
    from pyftpdlib.handlers import TLS_FTPHandler
    handler = TLS_FTPHandler
    handler.certfile = sys.argv[6]
    handler.keyfile = sys.argv[7]
    handler.tls_control_required = True
    handler.tls_data_required = True
handler.authorizer = authorizer
handler.banner = "pyftpdlib ready."
server = FTPServer((address, 0), handler)
if most:
    server.max_cons = most
    server.max_cons_per_ip = most
print("PORT", server.socket.getsockname()[1], flush=True)
server.serve_forever()
)";

// 64 random bits in base 36 give at most 13 digits and lowercase letters, which pass through a
// command line unchanged.
QString MadeUpPassword()
{
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

} // namespace

RealFtpServer::RealFtpServer(RealServerKind kind, RealServerFamily family, RealServerTls tls)
    : kind_(kind), family_(family), tls_(tls), scratch_(QDir::tempPath() + "/skiffer-ftpd-XXXXXX")
{
    // Stopping it ends its per-connection children as well.
    RunAsOwnSessionDyingWithTest(process_);
    // With one merged stream, the port line and any error text are read from the same place, and
    // processOutput() can report both.
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

RealFtpServer::~RealFtpServer()
{
    stop();
}

QString RealFtpServer::name() const
{
    return kind_ == RealServerKind::Pyftpdlib ? QStringLiteral("pyftpdlib") : QStringLiteral("vsftpd");
}

QString RealFtpServer::uploadFolder() const
{
    return root_ + uploadPath();
}

QString RealFtpServer::localPath(const QString& remoteName) const
{
    return uploadFolder() + "/" + remoteName;
}

bool RealFtpServer::start()
{
    if (!scratch_.isValid()) {
        error_ = "no temporary folder for the server: " + scratch_.errorString();
        return false;
    }
    root_ = scratch_.path() + "/root";
    QDir().mkpath(root_ + uploadPath());
    if (tls_ != RealServerTls::None && !makeCertificate())
        return false;
    // A failed start leaves no server behind. stop() does not touch error_, so the reason survives
    // it.
    const bool started = kind_ == RealServerKind::Pyftpdlib ? startPyftpdlib() : startVsftpd();
    if (!started)
        stop();
    return started;
}

bool RealFtpServer::startPyftpdlib()
{
    user_ = "skiffer";
    password_ = MadeUpPassword();
    // In the script sys.argv[0] is "-c", so root_ is argv[1] and the connection limit argv[5],
    // where 0 means that no limit is set. That makes 6 entries; the certificate and key raise it
    // to 8, and the script's test for more than 7 then turns TLS on.
    QStringList arguments{"-c", kPyftpdlibScript, root_, user_, password_, address(), QString::number(maxConnections_)};
    if (tls_ == RealServerTls::Explicit)
        arguments << certificateFile() << scratch_.path() + "/key.pem";
    process_.start("/usr/bin/python3", arguments);
    if (!process_.waitForStarted(kStartMs)) {
        error_ = "pyftpdlib: /usr/bin/python3 does not start: " + process_.errorString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    while (clock.elapsed() < kStartMs) {
        // Only whole lines are read, as a port number cut off in the middle would still parse as a
        // number.
        if (!process_.canReadLine()) {
            // A false result may just mean that 200 ms passed without output, so the loop ends
            // only if the process is gone too.
            if (!process_.waitForReadyRead(200) && process_.state() != QProcess::Running)
                break;
            continue;
        }
        const QByteArray line = process_.readLine();
        // Lines before the port line, such as a Python traceback, are kept for the error message.
        output += line;
        if (line.startsWith("PORT ")) {
            // "PORT 40123" followed by a line end becomes 40123: mid(5) drops the word and the
            // space, trimmed() the line end.
            port_ = static_cast<quint16>(line.mid(5).trimmed().toUInt());
            return waitForGreeting(kStartMs);
        }
    }
    error_ = "pyftpdlib did not start (is python3-pyftpdlib installed?): " + QString::fromUtf8(output)
        + processOutput();
    return false;
}

// Needs root, because the upload folder is handed to the account "ftp", as which anonymous
// sessions work. Everything else vsftpd needs is written to a configuration file before it is
// launched.
bool RealFtpServer::startVsftpd()
{
    if (::geteuid() != 0) {
        error_ = "vsftpd: the tests must run as root to start vsftpd";
        return false;
    }
    const passwd* ftp = ::getpwnam("ftp");
    if (!ftp) {
        error_ = "vsftpd: the account \"ftp\" is missing (it comes with Debian's vsftpd package)";
        return false;
    }
    // The chroot folder must not be writable by the anonymous user; the upload folder is.
    ::chmod(QFile::encodeName(scratch_.path()).constData(), 0755);
    ::chmod(QFile::encodeName(root_).constData(), 0755);
    const QByteArray upload = QFile::encodeName(uploadFolder());
    ::chown(upload.constData(), ftp->pw_uid, ftp->pw_gid);
    ::chmod(upload.constData(), 0755);
    const QString empty = scratch_.path() + "/empty";
    QDir().mkpath(empty);
    ::chmod(QFile::encodeName(empty).constData(), 0755);

    user_ = "anonymous";
    password_ = "skiffer@example.org";
    // The configuration needs a fixed number, so the port is chosen beforehand, in the address
    // family the server will listen on.
    port_ = FreeLoopbackPort(v6());
    const QString config = scratch_.path() + "/vsftpd.conf";
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = "vsftpd: cannot write " + config;
        return false;
    }
    // The first arg() fills %1 with the port. The second fills the lowest markers left, %2 to %4,
    // in the order of its arguments, so the listen lines come last there although they open the
    // text. background=NO keeps the server as the child that process_ watches and stop() ends.
    const QString text = QStringLiteral(
        "%4\nbackground=NO\n"
        "listen_port=%1\n"
        "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\n"
        "anon_root=%2\nftp_username=ftp\n"
        "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
        "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
        "pasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
        "secure_chroot_dir=%3\n"
        "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
        "xferlog_enable=NO\nsyslog_enable=NO\ndual_log_enable=NO\n"
        "idle_session_timeout=300\ndata_connection_timeout=120\n"
        "ftpd_banner=vsftpd ready.\n")
        .arg(port_)
        .arg(root_, empty,
             v6() ? QStringLiteral("listen=NO\nlisten_ipv6=YES\nlisten_address6=::1")
                  : QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1"));
    // All test connections come from one loopback address, so the limit per address has to equal
    // the total. With 0 neither line is written.
    const QString limit = maxConnections_ > 0
        ? QStringLiteral("max_clients=%1\nmax_per_ip=%1\n").arg(maxConnections_) : QString();
    file.write((text + limit).toUtf8());
    if (tls_ != RealServerTls::None) {
        // TLS required for the anonymous login and its data; session reuse stays required.
        file.write(QStringLiteral("ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                                  "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
                                  "rsa_cert_file=%1\nrsa_private_key_file=%2\nimplicit_ssl=%3\n")
                       .arg(certificateFile(), scratch_.path() + "/key.pem",
                            tls_ == RealServerTls::Implicit ? "YES" : "NO")
                       .toUtf8());
    }
    // Closing writes out what is still buffered; vsftpd reads the file as soon as it starts.
    file.close();

    process_.start("/usr/sbin/vsftpd", {config});
    if (!process_.waitForStarted(kStartMs)) {
        error_ = "vsftpd: /usr/sbin/vsftpd does not start (is vsftpd installed?): " + process_.errorString();
        return false;
    }
    return waitForGreeting(kStartMs);
}

// A key and a self-signed certificate for "localhost" and 127.0.0.1, made with the
// openssl tool, and the certificate's SHA-256 fingerprint.
bool RealFtpServer::makeCertificate()
{
    const QString key = scratch_.path() + "/key.pem";
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", key, "-out", certificateFile(), "-days", "2", "-subj", "/CN=localhost",
                           "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    // The wait also fails when openssl could not be launched at all, so a missing tool ends here
    // as well.
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
        error_ = "openssl cannot make a test certificate (is openssl installed?): " + QString::fromLocal8Bit(tool.readAll());
        return false;
    }
    ::chmod(QFile::encodeName(key).constData(), 0600);
    tool.start("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", certificateFile()});
    tool.waitForFinished(30000);
    const QString output = QString::fromLatin1(tool.readAll()).trimmed();
    // The tool prints a label, "=" and the fingerprint. Without a "=" indexOf() gives -1, mid(0)
    // keeps the whole text, and the length check below normally rejects it.
    fingerprint_ = output.mid(output.indexOf(u'=') + 1).toUpper();
    // A SHA-256 fingerprint has 32 bytes: 64 hex digits and 31 colons make 95 characters.
    if (fingerprint_.size() != 95) {
        error_ = "openssl gave no fingerprint: " + output;
        return false;
    }
    return true;
}

// Connects again and again until the server answers. A server that has ended is reported at once,
// with its output, instead of after the full time. The time is checked only between attempts, so a
// silent connection can stretch it by its 2-second receive limit.
bool RealFtpServer::waitForGreeting(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (process_.state() != QProcess::Running) {
            error_ = name() + " stopped at start: " + processOutput();
            return false;
        }
        if (tls_ == RealServerTls::Implicit) {
            // The server speaks only after a handshake: that it takes connections will do.
            const int fd = ConnectLoopback(port_, 2, v6());
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            QThread::msleep(50);
            continue;
        }
        const int fd = ConnectLoopback(port_, 2, v6());
        char greeting[4] = {};
        // MSG_WAITALL keeps a reply that arrives in pieces from being taken for a wrong one. The
        // code 220 is enough; the rest of the banner stays unread.
        const bool greeted = fd >= 0
            && ::recv(fd, greeting, 3, MSG_WAITALL) == 3 && QByteArray(greeting, 3) == "220";
        // QUIT lets the server end this session itself, so the probe does not go on counting
        // against a connection limit. MSG_NOSIGNAL keeps a connection closed by the server from
        // ending the test with SIGPIPE.
        if (greeted)
            ::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
        if (fd >= 0)
            ::close(fd);
        if (greeted)
            return true;
        QThread::msleep(50);
    }
    error_ = name() + " did not greet on port " + QString::number(port_) + " within " + QString::number(ms)
        + " ms: " + processOutput();
    return false;
}

// Waits briefly for last words, since a process that has just failed may still have output on the
// way. Reading consumes the text, so a second call returns only what came later.
QString RealFtpServer::processOutput()
{
    process_.waitForReadyRead(100);
    return QString::fromLocal8Bit(process_.readAll());
}

// Does nothing when no server runs, so the destructor may follow an earlier stop().
void RealFtpServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // Taken before the waiting, because QProcess forgets the number once the process has ended.
    const qint64 pid = process_.processId();
    // The negative number signals the whole process group, which the server leads because it was
    // started in its own session. The check for 0 matters: kill() with 0 would signal the test's
    // own group.
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGTERM);
    // The group has 3 seconds to end by itself before SIGKILL; the second wait lets QProcess
    // collect the ended process.
    if (!process_.waitForFinished(3000)) {
        if (pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        process_.waitForFinished(3000);
    }
}

// Only the kind comes from the parameter; family and TLS keep the constructor's defaults. A failed
// ASSERT here makes googletest skip the test body, so tests can rely on a running server.
void RealServerTest::SetUp()
{
    server_ = std::make_unique<RealFtpServer>(GetParam());
    ASSERT_TRUE(server_->start()) << server_->name().toStdString() << ": " << server_->error().toStdString();
}

void RealServerTest::TearDown()
{
    // Destroying the server stops its process, so the next test starts with empty folders and a
    // new port.
    server_.reset();
}

::testing::internal::ParamGenerator<RealServerKind> AllRealServers()
{
    return ::testing::Values(RealServerKind::Pyftpdlib, RealServerKind::Vsftpd);
}

// Becomes the last part of the test name, where googletest allows only letters, digits and
// underscores and wants each value to differ.
std::string RealServerParamName(const ::testing::TestParamInfo<RealServerKind>& info)
{
    return info.param == RealServerKind::Pyftpdlib ? "pyftpdlib" : "vsftpd";
}
