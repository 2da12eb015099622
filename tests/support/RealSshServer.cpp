/*
 * Runs one real sshd for a test. start() checks what it needs, picks a free port, writes keys,
 * configurations and, for password logins, a shadow copy into one temporary folder, then launches
 * sshd and polls the port until it speaks SSH. That order is needed: both configurations hold the
 * port, and the authorized key and the known-hosts entry are copied from keys made just before.
 * stop() looks up sshd's descendants before it signals them, and the destructor calls it.
 */
#include "RealSshServer.h"
#include "Loopback.h"
#include "TestProcesses.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kStartMs = 15000;
// Longest wait for one helper program; run() counts going over it as a failure.
constexpr int kToolMs = 30000;
const QString kSshd = QStringLiteral("/usr/sbin/sshd");
const QString kSftpServer = QStringLiteral("/usr/lib/openssh/sftp-server");

// sshd refuses to start without its privilege separation folder, which Debian's init
// script makes at boot; where no system sshd ever ran (a container) it is missing.
constexpr char kPrivsepFolder[] = "/run/sshd";

// Replaces the whole file. The mode is set after the contents are written, so the umask has no say
// in the final bits.
bool WriteText(const QString& path, const QString& text, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text.toUtf8());
    file.close();
    return file.setPermissions(permissions);
}

// A file that cannot be read gives the same empty string as an empty one. Descendants() leans on
// this when a process ends during the scan: its empty stat text splits into one field and is
// skipped. Trimming also takes the last newline, so callers that copy a file add it back.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kReadable = kOwnerOnly | QFile::ReadGroup | QFile::ReadOther;

// Every descendant of pid (sshd's per-connection children lead sessions of
// their own, so a signal to the listener's group does not reach them).
QList<pid_t> Descendants(pid_t pid)
{
    QList<pid_t> found;
    QList<pid_t> parents{pid};
    // Breadth first: each process found becomes a parent to search for in a fresh pass over /proc,
    // so grandchildren are found as well.
    while (!parents.isEmpty()) {
        const pid_t parent = parents.takeFirst();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t child = entry.toInt(&number);
            if (!number)
                continue;
            // "pid (comm) state ppid ...": comm may hold spaces, so read after the last ')'.
            const QString stat = ReadText("/proc/" + entry + "/stat");
            // For "12 (sshd) S 7 ..." the text after the last ')' and its space is "S 7 ...", so
            // fields[0] is the state and fields[1] the parent's pid, 7.
            const QStringList fields = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
            if (fields.size() > 1 && fields[1].toInt() == parent) {
                found << child;
                parents << child;
            }
        }
    }
    return found;
}

}  // namespace

RealSshServer::RealSshServer() : scratch_(QDir::tempPath() + "/skiffer-sshd-XXXXXX")
{
    // stop() signals the group -pid, which works only if the child leads a group of its own, so
    // this has to be set before the process starts.
    RunAsOwnSessionDyingWithTest(process_);
    // sshd logs to stderr because of -e; merging lets log() read it from the one channel.
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

RealSshServer::~RealSshServer()
{
    stop();
}

// Runs a tool to its end and returns stdout and stderr together, trimmed. *ok needs a normal exit
// with code 0 within the limit; otherwise error_ is set, from errorString() if the tool never
// started and so printed nothing.
QString RealSshServer::run(const QString& program, const QStringList& arguments, const QByteArray& input, bool* ok)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!input.isEmpty()) {
        tool.write(input);
        // openssl passwd -stdin reads until end of input, so without this it would wait until the
        // time limit.
        tool.closeWriteChannel();
    }
    *ok = tool.waitForFinished(kToolMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    const QString output = QString::fromLocal8Bit(tool.readAll()).trimmed();
    if (!*ok)
        error_ = program + " " + arguments.join(u' ') + " failed (is openssh-client installed?): "
            + (tool.error() == QProcess::FailedToStart ? tool.errorString() : output);
    return output;
}

bool RealSshServer::makeKeys()
{
    bool ok = false;
    const QString hostKey = scratch_.path() + "/host_key";
    run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "skiffer test host", "-f", hostKey}, {}, &ok);
    // sshd_config never names this second key. It exists for SshKnownHost::Changed, where
    // known_hosts must hold a key of the same type that is not the server's.
    if (ok)
        run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "another host", "-f", scratch_.path() + "/other_host_key"},
            {}, &ok);
    if (ok)
        run("ssh-keygen", {"-q", "-t", "ed25519", "-N", passphrase_, "-C", "skiffer test user", "-f", keyFile()}, {}, &ok);
    if (!ok)
        return false;
    // "256 SHA256:... comment (ED25519)"
    const QString listed = run("ssh-keygen", {"-lf", hostKey + ".pub"}, {}, &ok);
    // The second space-separated word: "256 SHA256:abc name (ED25519)" gives "SHA256:abc".
    fingerprint_ = listed.section(u' ', 1, 1);
    if (!ok || !fingerprint_.startsWith(QStringLiteral("SHA256:"))) {
        error_ = "ssh-keygen -lf gave no fingerprint: " + listed;
        return false;
    }
    return true;
}

// Before start() has a port this only stores the state, and writeFiles() calls it again later.
// With a port it rewrites the whole file at once.
void RealSshServer::setKnownHost(SshKnownHost state)
{
    knownHost_ = state;
    if (port_ == 0)
        return;  // written by start()
    const QString name = QStringLiteral("[%1]:%2").arg(host()).arg(port_);
    const QString key = state == SshKnownHost::Known ? ReadText(scratch_.path() + "/host_key.pub")
        : state == SshKnownHost::Changed            ? ReadText(scratch_.path() + "/other_host_key.pub")
                                                    : QString();
    WriteText(knownHostsFile(), key.isEmpty() ? QString() : name + " " + key + "\n", kOwnerOnly);
}

// A copy of /etc/shadow whose line for root holds the made-up password's hash.
bool RealSshServer::makeShadow()
{
    // Base 36 gives only digits and lower-case letters, so the password needs no quoting and
    // cannot break the line fed to openssl.
    password_ = QString::number(QRandomGenerator::system()->generate64(), 36);
    bool ok = false;
    // The password goes in through stdin, not as an argument, which would show in the process list
    // and in run()'s error text.
    const QString hash = run("openssl", {"passwd", "-6", "-stdin"}, password_.toUtf8() + "\n", &ok);
    if (!ok)
        return false;
    QStringList lines = ReadText(QStringLiteral("/etc/shadow")).split(u'\n');
    bool replaced = false;
    for (QString& line : lines) {
        QStringList fields = line.split(u':');
        // The second field of a shadow line is the hash: "root:*:19000:..." becomes
        // "root:$6$...:19000:...". Other accounts' lines are kept unchanged.
        if (fields.size() > 2 && fields[0] == user()) {
            fields[1] = hash;
            line = fields.join(u':');
            replaced = true;
        }
    }
    if (!replaced) {
        error_ = "sshd: /etc/shadow has no line for root to log in with a password";
        return false;
    }
    return WriteText(scratch_.path() + "/shadow", lines.join(u'\n') + "\n", kOwnerOnly);
}

bool RealSshServer::writeFiles()
{
    const QString dir = scratch_.path();
    QDir().mkpath(uploadPath());
    QDir().mkpath(home() + "/.ssh");
    // kOwnerOnly has no execute bit, and a folder cannot be entered without one; together they
    // make mode 700.
    QFile::setPermissions(home() + "/.ssh", kOwnerOnly | QFile::ExeOwner);
    const QString yesNo = passwordLogin_ ? QStringLiteral("yes") : QStringLiteral("no");
    // Each arg() call fills the lowest placeholders still left, so the calls must keep the order
    // %1 to %5.
    const QString config = QStringLiteral(
        "ListenAddress %1:%2\n"
        "HostKey %3/host_key\n"
        "PidFile none\n"
        "AuthorizedKeysFile %3/authorized_keys\n"
        "PermitRootLogin yes\n"
        // The temporary folder is the test user's, not a home whose modes sshd expects.
        "StrictModes no\n"
        // Without PAM sshd itself checks a password against /etc/shadow (see allowPassword).
        "UsePAM no\n"
        "PubkeyAuthentication yes\n"
        "PasswordAuthentication %4\n"
        "KbdInteractiveAuthentication no\n"
        "PermitEmptyPasswords no\n"
        "UseDNS no\n"
        "PrintMotd no\n"
        "PrintLastLog no\n"
        "X11Forwarding no\n"
        "AllowTcpForwarding no\n"
        "AcceptEnv none\n"
        // Parallel uploads start several connections at once.
        "MaxStartups 64\n"
        "MaxSessions 16\n"
        "LogLevel VERBOSE\n"
        "Subsystem sftp %5\n")
        .arg(host())
        .arg(port_)
        .arg(dir, yesNo, kSftpServer);
    const QString clientConfig = QStringLiteral(
        "Host %1\n"
        "  HostName %2\n"
        "  Port %3\n"
        "  User %4\n"
        "  IdentityFile %5\n"
        "  IdentitiesOnly yes\n"
        "  UserKnownHostsFile %6\n"
        "  GlobalKnownHostsFile /dev/null\n")
        .arg(alias(), host())
        .arg(port_)
        .arg(user(), keyFile(), knownHostsFile());
    const bool written = WriteText(dir + "/sshd_config", config, kOwnerOnly)
        && WriteText(dir + "/authorized_keys", ReadText(keyFile() + ".pub") + "\n", kOwnerOnly)
        && WriteText(sshConfigFile(), clientConfig, kOwnerOnly);
    if (!written)
        error_ = "sshd: cannot write the configurations in " + dir;
    // The port is known by now, so this call writes the file for the state chosen before start().
    setKnownHost(knownHost_);
    return written;
}

bool RealSshServer::start()
{
    if (!scratch_.isValid()) {
        error_ = "no temporary folder for sshd: " + scratch_.errorString();
        return false;
    }
    if (::geteuid() != 0) {
        error_ = "sshd: the tests must run as root to start sshd";
        return false;
    }
    if (!QFile::exists(kSshd) || !QFile::exists(kSftpServer)) {
        error_ = kSshd + " or " + kSftpServer + " is missing (is openssh-server installed?)";
        return false;
    }
    if (::mkdir(kPrivsepFolder, 0755) != 0 && errno != EEXIST) {
        error_ = QStringLiteral("sshd: cannot make %1: %2").arg(kPrivsepFolder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    port_ = FreeLoopbackPort();
    if (!makeKeys() || !writeFiles() || (passwordLogin_ && !makeShadow()))
        return false;

    const QString config = scratch_.path() + "/sshd_config";
    // -D keeps sshd in the foreground, so process_ follows the listener itself and its pid stays
    // valid for stop().
    const QStringList sshd{kSshd, "-D", "-e", "-f", config};
    // The shell gets the shadow copy as $1, mounts it, shifts it away and replaces itself with
    // sshd, so the pid stays that of process_. Private propagation keeps the mount out of the
    // machine's own namespace.
    if (passwordLogin_) {
        // The copy of /etc/shadow is seen by this sshd and its children only.
        process_.start("unshare", QStringList{"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                              "mount --bind \"$1\" /etc/shadow && shift && exec \"$@\"", "sh",
                                              scratch_.path() + "/shadow"}
                                      + sshd);
    } else {
        process_.start(sshd.first(), sshd.mid(1));
    }
    if (!process_.waitForStarted(kStartMs)) {
        error_ = "sshd does not start: " + process_.errorString();
        return false;
    }
    if (!waitUntilListening(kStartMs)) {
        stop();
        return false;
    }
    return true;
}

// Listening once a connection gets sshd's version line.
bool RealSshServer::waitUntilListening(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            error_ = "sshd stopped at start: " + log();
            return false;
        }
        const int fd = ConnectLoopback(port_, 2);
        // Seven bytes read into eight zeroed ones leave a terminator for the comparison.
        char version[8] = {};
        const bool answered = fd >= 0 && ::recv(fd, version, 7, MSG_WAITALL) == 7 && QByteArray(version) == "SSH-2.0";
        if (fd >= 0)
            ::close(fd);
        if (answered)
            return true;
        QThread::msleep(50);
    }
    error_ = QStringLiteral("sshd did not answer on port %1 within %2 ms: ").arg(port_).arg(ms) + log();
    return false;
}

QString RealSshServer::log()
{
    // Waits up to 50 ms for fresh output while sshd runs. readAll() empties the channel, so
    // output_ keeps the full text for later calls.
    if (process_.state() != QProcess::NotRunning)
        process_.waitForReadyRead(50);
    output_ += QString::fromLocal8Bit(process_.readAll());
    return output_;
}

void RealSshServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    const pid_t pid = static_cast<pid_t>(process_.processId());
    // Must come before the first signal: once a parent dies its children get another parent, and
    // the walk from pid would miss them.
    const QList<pid_t> children = pid > 0 ? Descendants(pid) : QList<pid_t>{};
    for (pid_t child : children)
        ::kill(child, SIGTERM);
    if (pid > 0)
        ::kill(-pid, SIGTERM);
    if (!process_.waitForFinished(3000)) {
        if (pid > 0)
            ::kill(-pid, SIGKILL);
        process_.waitForFinished(3000);
    }
    // Takes in sshd's last lines, so log() still has them after the stop.
    log();
}
