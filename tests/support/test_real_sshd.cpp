// The sshd fixture keeps its promises, checked with OpenSSH's own clients: the host alias of
// its HOME reaches it with the key, the SFTP subsystem stores files where localPath() says,
// known_hosts says what the test asked for, a password and a key's passphrase log in only
// when asked for (and the machine's /etc/shadow stays as it was), and stop() leaves no
// sshd behind, not even the child of a connection still open.
#include "Loopback.h"
#include "RealSshServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

struct SshRun {
    int exitCode = -1;
    QString output;
};

// ssh or sftp as a user of the fixture's HOME runs it: ~/.ssh/config named explicitly (ssh
// reads the passwd entry's home, not $HOME); with an answer, every question goes to an
// askpass program that gives it, else none may be asked.
class SshClient {
public:
    explicit SshClient(const RealSshServer& server) : server_(server) {}

    SshRun run(const QString& program, const QStringList& arguments, const QString& answer = QString(),
               const QByteArray& input = QByteArray())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", server_.home());
        environment.remove("SSH_AUTH_SOCK");
        QStringList options{"-F", server_.sshConfigFile()};
        if (answer.isNull()) {
            options << "-o" << "BatchMode=yes";
        } else {
            const QString askpass = scratch_.path() + "/askpass";
            QFile script(askpass);
            script.open(QIODevice::WriteOnly);
            script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' '%1'\n").arg(answer).toUtf8());
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            environment.insert("SSH_ASKPASS", askpass);
            environment.insert("SSH_ASKPASS_REQUIRE", "force");
            // Three wrong answers are as good as one.
            options << "-o" << "NumberOfPasswordPrompts=1";
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, options + arguments);
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAll())};
    }
    SshRun ssh(const QStringList& arguments, const QString& answer = QString())
    {
        return run("ssh", arguments, answer);
    }

private:
    const RealSshServer& server_;
    QTemporaryDir scratch_;
};

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool ProcessAlive(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

TEST(RealSshServer, TheAliasReachesItWithTheKeyAndSftpStoresWhereLocalPathSays)
{
    RealSshServer sshd;
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    EXPECT_TRUE(sshd.hostKeyFingerprint().startsWith("SHA256:"));
    SshClient client(sshd);

    const SshRun reached = client.ssh({sshd.alias(), "--", "id", "-u"});
    EXPECT_EQ(reached.exitCode, 0) << reached.output.toStdString() << sshd.log().toStdString();
    EXPECT_EQ(reached.output.trimmed(), "0");

    // The same server by address, port, user and the key, as a profile without the alias names it.
    const SshRun byAddress = client.ssh({"-p", QString::number(sshd.port()), "-l", sshd.user(), "-i", sshd.keyFile(),
                                         "-o", "UserKnownHostsFile=" + sshd.knownHostsFile(), "--", sshd.host(), "true"});
    EXPECT_EQ(byAddress.exitCode, 0) << byAddress.output.toStdString();

    QTemporaryDir local;
    QFile file(local.path() + "/hello.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello over sftp\n");
    file.close();
    const SshRun put = client.run("sftp", {"-b", "-", sshd.alias()}, QString(),
                                  QStringLiteral("put %1 %2/\n").arg(file.fileName(), sshd.uploadPath()).toUtf8());
    EXPECT_EQ(put.exitCode, 0) << put.output.toStdString();
    EXPECT_EQ(ReadFile(sshd.localPath("hello.txt")), "hello over sftp\n");
}

// What known_hosts says decides whether ssh goes on, as the fixture promises.
TEST(RealSshServer, KnownHostsSaysWhatTheTestAskedFor)
{
    struct Case {
        SshKnownHost state;
        int exitCode;
        const char* says;
    };
    constexpr Case cases[] = {
        {SshKnownHost::Known, 0, ""},
        {SshKnownHost::Unknown, 255, "Host key verification failed"},
        {SshKnownHost::Changed, 255, "REMOTE HOST IDENTIFICATION HAS CHANGED"},
    };
    RealSshServer sshd;
    sshd.setKnownHost(SshKnownHost::Unknown);
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    SshClient client(sshd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        sshd.setKnownHost(c.state);
        const SshRun run = client.ssh({"-o", "StrictHostKeyChecking=yes", sshd.alias(), "true"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(c.says)) << run.output.toStdString();
        if (c.state == SshKnownHost::Changed) {  // OpenSSH offers the fingerprint it got
            EXPECT_TRUE(run.output.contains(sshd.hostKeyFingerprint())) << run.output.toStdString();
        }
    }
}

TEST(RealSshServer, RootsPasswordLogsInOnlyWhenAllowedAndTheMachinesShadowStays)
{
    const QByteArray shadowBefore = ReadFile("/etc/shadow");
    const QStringList passwordOnly{"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password"};
    {
        RealSshServer keyOnly;
        ASSERT_TRUE(keyOnly.start()) << keyOnly.error().toStdString();
        const SshRun refused = SshClient(keyOnly).ssh(passwordOnly + QStringList{keyOnly.alias(), "true"}, "anything");
        EXPECT_EQ(refused.exitCode, 255) << refused.output.toStdString();
    }
    RealSshServer sshd;
    sshd.allowPassword();
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    ASSERT_FALSE(sshd.password().isEmpty());
    SshClient client(sshd);
    const SshRun right = client.ssh(passwordOnly + QStringList{sshd.alias(), "true"}, sshd.password());
    EXPECT_EQ(right.exitCode, 0) << right.output.toStdString() << sshd.log().toStdString();
    const SshRun wrong = client.ssh(passwordOnly + QStringList{sshd.alias(), "true"}, sshd.password() + "x");
    EXPECT_EQ(wrong.exitCode, 255) << wrong.output.toStdString();
    EXPECT_TRUE(wrong.output.contains("Permission denied")) << wrong.output.toStdString();
    EXPECT_EQ(ReadFile("/etc/shadow"), shadowBefore);
}

TEST(RealSshServer, AKeyWithAPassphraseNeedsIt)
{
    RealSshServer sshd;
    sshd.setKeyPassphrase("open sesame");
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    SshClient client(sshd);
    EXPECT_EQ(client.ssh({sshd.alias(), "true"}).exitCode, 255);  // nobody to ask
    const SshRun wrong = client.ssh({sshd.alias(), "true"}, "open sesamo");
    EXPECT_EQ(wrong.exitCode, 255) << wrong.output.toStdString();
    const SshRun right = client.ssh({sshd.alias(), "true"}, "open sesame");
    EXPECT_EQ(right.exitCode, 0) << right.output.toStdString() << sshd.log().toStdString();
}

// A connection still open when the test ends: its sshd child and the command it runs go
// with the listener.
TEST(RealSshServer, StopEndsTheListenerAndEverythingOfOpenConnections)
{
    RealSshServer sshd;
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", sshd.home());
    environment.remove("SSH_AUTH_SOCK");
    QProcess open;
    open.setProcessEnvironment(environment);
    open.setProcessChannelMode(QProcess::MergedChannels);
    open.start("ssh", {"-F", sshd.sshConfigFile(), "-o", "BatchMode=yes", sshd.alias(), "echo $$; exec sleep 60"});
    ASSERT_TRUE(open.waitForReadyRead(15000)) << sshd.log().toStdString();
    bool number = false;
    const qint64 remote = open.readAll().trimmed().toLongLong(&number);
    ASSERT_TRUE(number && ProcessAlive(remote));

    sshd.stop();
    EXPECT_TRUE(open.waitForFinished(10000)) << "the connection outlived sshd";
    const QDeadlineTimer deadline(10000);
    while (ProcessAlive(remote) && !deadline.hasExpired())
        QThread::msleep(20);
    EXPECT_FALSE(ProcessAlive(remote)) << "the connection's command outlived sshd";
    const int fd = ConnectLoopback(sshd.port(), 1);
    EXPECT_LT(fd, 0) << "something still listens on the port";
    if (fd >= 0)
        ::close(fd);
    if (open.state() != QProcess::NotRunning) {
        open.kill();
        open.waitForFinished();
    }
}

}  // namespace
