// ssh's questions through the relay against the real OpenSSH: sshd on a free loopback
// port with its own host key and authorized key in a temporary folder, ssh made from a
// profile as the SFTP client makes it, this program as its askpass. An unknown host key
// is asked about before the key's passphrase, trusted always it lands in $HOME's
// known_hosts as [host]:port and is not asked about again; Cancel ends the login with
// nothing else asked; a changed key is never asked about and gives OpenSSH's warning.
#include "sftp/AskPassRelay.h"
#include "sftp/SftpClientFactory.h"
#include "sftp/SshCommand.h"
#include "sftp/SshPrompts.h"
#include "tests/support/Loopback.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs a tool to its end. True needs a normal exit with code 0: a tool that cannot start, crashes
// or runs past 30 seconds gives false, so SetUp can put the call straight into ASSERT_TRUE.
bool RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// GoogleTest makes a new fixture for each test, so each one gets its own folder, keys, port and
// sshd, and a known_hosts entry left by one test cannot answer for another.
class RealSshAskPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once and the test body is skipped, but TearDown still
        // runs, so TearDown also has to cope with an sshd that was never started.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/sbin/sshd"))) << "openssh-server is not installed";
        home = dir.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home + "/.ssh"));
        // host_key has no passphrase because sshd loads it unattended. other_key is never served;
        // its public half plays the outdated entry in known_hosts. user_key does have a
        // passphrase, which forces ssh to ask, and the login handlers below must answer with the
        // same words.
        ASSERT_TRUE(RunTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir.filePath("host_key")}));
        ASSERT_TRUE(RunTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir.filePath("other_key")}));
        ASSERT_TRUE(RunTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "pass phrase", "-f", dir.filePath("user_key")}));
        // The port has to be chosen before the configuration is written: sshd, the profile and the
        // known_hosts entries all use it.
        port = FreeLoopbackPort();
        QFile config(dir.filePath("sshd_config"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // The public half of user_key serves directly as the authorized keys file. StrictModes is
        // off so that sshd does not judge the owner and mode of the temporary folders, and
        // password and keyboard-interactive logins are off so that the key's passphrase is the
        // only secret ssh can ask for.
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4\n"
                                    "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                    "Subsystem sftp /usr/lib/openssh/sftp-server\n")
                         .arg(port)
                         .arg(dir.filePath("host_key"), dir.filePath("sshd.pid"), dir.filePath("user_key.pub"))
                         .toUtf8());
        config.close();
        // -D keeps sshd in the foreground, so this QProcess stays its parent and TearDown can end
        // it; -e sends its log to standard error, which the wait below prints when the port never
        // opens.
        sshd.start("/usr/sbin/sshd", {"-D", "-e", "-f", dir.filePath("sshd_config")});
        ASSERT_TRUE(sshd.waitForStarted());
        // A started process is not yet a listening one. Connecting is tried until it succeeds, for
        // up to 20 seconds, because an ssh started earlier would fail with a refused connection.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), port);
                return probe.waitForConnected(200);
            },
            20000))
            << sshd.readAllStandardError().toStdString();
        // The relay hands this program to ssh as SSH_ASKPASS, so it is set before a test makes a
        // relay.
        AskPassProgram() = QStringLiteral(SKIFFER_PROGRAM);
    }
    void TearDown() override
    {
        // Asks sshd to stop and kills it after 5 seconds, waiting both times, so it is gone before
        // its QProcess and the folder with its keys are destroyed.
        sshd.terminate();
        if (!sshd.waitForFinished(5000)) {
            sshd.kill();
            sshd.waitForFinished();
        }
    }

    struct TLogin {
        int exitCode = -1;
        QString err;
        QStringList asked;  // "identity" or the login prompt's words, in order
    };

    // One ssh as the SFTP client starts it; its standard input closed at once, so the
    // sftp subsystem ends and ssh with it once logged in.
    TLogin Login(TIdentityAnswer identityAnswer)
    {
        const TSiteProfile profile = Profile();
        TSshCommandContext context;
        // This environment is used twice: SshCommandFor builds the command from it, and a copy
        // with the relay's variables added becomes ssh's own. HOME is set before both, so they
        // agree on the test's home.
        context.environment.insert(QStringLiteral("HOME"), home);
        const TSshCommand command = SshCommandFor(profile, context);
        EXPECT_TRUE(command.ok()) << command.problem.toStdString();

        TLogin login;
        // The site has no password and no keyring reader, so nothing is answered from the profile
        // and the passphrase prompt reaches questions.Login.
        TAskPassRelay relay({profile.Host, port, profile.Username, {}, {}});
        EXPECT_TRUE(relay.Start().ok());
        TRemoteQuestions questions;
        // The identity carries the fingerprint without its "SHA256:" prefix. Putting it back gives
        // "identity ED25519 SHA256:...", which can be compared with what ssh-keygen prints.
        questions.Identity = [&](const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer) {
            login.asked << "identity " + identity.facts.value(0).second + " SHA256:" + identity.fingerprint;
            answer(identityAnswer);
        };
        questions.Login = [&](const TLoginQuestion& question, TAnswerTo<QString> answer) {
            login.asked << question.prompt;
            answer(QStringLiteral("pass phrase"));
        };
        relay.SetQuestions(questions);
        QProcessEnvironment environment = context.environment;
        relay.AddTo(environment);
        QProcess ssh;
        ssh.setProcessEnvironment(environment);
        ssh.start(command.program, command.arguments);
        EXPECT_TRUE(ssh.waitForStarted());
        ssh.closeWriteChannel();
        QSignalSpy finished(&ssh, &QProcess::finished);
        // An ssh that ended before the spy was made would never signal again, hence the look at
        // its state first. The wait runs the event loop, in which the relay answers; a blocking
        // waitForFinished would leave ssh waiting for its answer.
        EXPECT_TRUE(ssh.state() == QProcess::NotRunning || finished.wait(30000));
        login.exitCode = ssh.exitCode();
        login.err = QString::fromUtf8(ssh.readAllStandardError());
        return login;
    }

    // Used for both the bare ssh and the whole client, so they log in to the same site. The user
    // is root, and an sshd started by another user cannot open a session for root, so the tests
    // have to run as root.
    TSiteProfile Profile()
    {
        TSiteProfile profile;
        profile.Protocol = TProtocol::Sftp;
        profile.Host = QStringLiteral("127.0.0.1");
        profile.Port = port;
        profile.PortNamed = true;
        profile.Username = QStringLiteral("root");
        profile.KeyFile = dir.filePath("user_key");
        return profile;
    }

    // The whole login of the SFTP client as the program makes it, $HOME being the test's.
    TRemoteResult ClientLogin(TIdentityAnswer identityAnswer, QStringList& asked)
    {
        // HOME is the test's only while SetupFor builds the setup and is put back before Connect,
        // so whatever the login needs from it must be taken at that moment.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.toLocal8Bit());
        TSftpClient client(TSftpClientFactory::SetupFor(Profile()));
        qputenv("HOME", oldHome);
        TRemoteQuestions questions;
        questions.Identity = [&](const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer) {
            asked << "identity " + identity.host + ":" + QString::number(identity.port);
            answer(identityAnswer);
        };
        questions.Login = [&](const TLoginQuestion& question, TAnswerTo<QString> answer) {
            asked << question.prompt;
            answer(QStringLiteral("pass phrase"));
        };
        client.SetQuestions(questions);
        // Empty means that Connect has not reported yet, which is different from a reported
        // failure.
        std::optional<TRemoteResult> result;
        client.Connect([&](const TRemoteResult& done) { result = done; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        // Only a login that succeeded has a session to quit. Waiting for Ended lets it close
        // before the client is destroyed at the end of this method.
        if (result && result->ok()) {
            QSignalSpy ended(&client, &TRemoteClient::Ended);
            client.Quit();
            EXPECT_TRUE(ended.wait(20000));
        }
        // A login that never reported comes back as Failed with "no answer", so the caller's
        // checks fail with words instead of reading an empty optional.
        return result.value_or(TRemoteResult {TRemoteOutcome::Failed, "no answer"});
    }

    // ssh-keygen -F prints the matching entries and nothing when there are none, also when the
    // file does not exist. A port other than 22 is filed as [host]:port, so the bare address would
    // not find it.
    QString KnownHostsLookup()
    {
        QProcess find;
        find.start("ssh-keygen", {"-F", QStringLiteral("[127.0.0.1]:%1").arg(port), "-f", home + "/.ssh/known_hosts"});
        find.waitForFinished(10000);
        return QString::fromUtf8(find.readAllStandardOutput());
    }

    // ssh-keygen -l prints "256 SHA256:... comment (ED25519)"; field 1, counted from 0, is the
    // fingerprint with its prefix.
    QString HostKeyFingerprint()
    {
        QProcess print;
        print.start("ssh-keygen", {"-lf", dir.filePath("host_key.pub")});
        print.waitForFinished(10000);
        return QString::fromUtf8(print.readAllStandardOutput()).section(u' ', 1, 1);
    }

    // Declared first and so destroyed last: the folder is removed after the sshd process object is
    // gone.
    QTemporaryDir dir;
    QString home;
    quint16 port = 0;
    QProcess sshd;
};

TEST_F(RealSshAskPass, AnUnknownKeyTrustedAlwaysIsKeptAndThePassphraseGoesThroughTheRelay)
{
    const TLogin first = Login(TIdentityAnswer::TrustAlways);
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_EQ(first.asked.size(), 2) << first.asked.join('|').toStdString();
    EXPECT_EQ(first.asked[0], "identity ED25519 " + HostKeyFingerprint());
    // ssh's prompt ends in a space, which the question no longer has.
    EXPECT_EQ(first.asked[1], QStringLiteral("Enter passphrase for key '%1':").arg(dir.filePath("user_key")));
    EXPECT_TRUE(KnownHostsLookup().contains("ssh-ed25519")) << "kept in $HOME/.ssh/known_hosts as [127.0.0.1]:port";

    // Cancel makes this a real check: had ssh asked about the host key again, the answer would
    // have ended the login. Exit code 0 and the passphrase as the only question show that the
    // stored entry was used.
    const TLogin again = Login(TIdentityAnswer::Cancel);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(again.asked, QStringList {first.asked[1]}) << "a known key is accepted silently";
}

TEST_F(RealSshAskPass, CancelOnTheHostKeyEndsTheLoginBeforeAnyKeyGoesOut)
{
    const TLogin login = Login(TIdentityAnswer::Cancel);
    EXPECT_NE(login.exitCode, 0);
    ASSERT_EQ(login.asked.size(), 1);
    EXPECT_TRUE(login.asked[0].startsWith("identity"));
    EXPECT_TRUE(login.err.contains("Host key verification failed")) << login.err.toStdString();
    // A refused key leaves no trace, so the next login would have to ask about it again.
    EXPECT_TRUE(KnownHostsLookup().isEmpty());
}

TEST_F(RealSshAskPass, AChangedKeyIsNeverAskedAboutAndGivesOpenSshsWarning)
{
    QFile other(dir.filePath("other_key.pub"));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    // A .pub file holds "type key comment". The first two fields are kept; the comment goes, and
    // the line's end with it.
    const QByteArray key = other.readAll().split(' ').mid(0, 2).join(' ');
    QFile known(home + "/.ssh/known_hosts");
    ASSERT_TRUE(known.open(QIODevice::WriteOnly));
    // The entry has the same key type as the one sshd offers, ed25519, so ssh finds a different
    // key for a known host and not just an unknown host.
    const QByteArray line = QStringLiteral("[127.0.0.1]:%1 ").arg(port).toUtf8() + key;
    known.write(line + '\n');
    known.close();

    // TrustAlways is the answer that would let the login through, so a failed login with nothing
    // asked shows that the user gets no chance to wave a changed key past.
    const TLogin login = Login(TIdentityAnswer::TrustAlways);
    EXPECT_NE(login.exitCode, 0);
    EXPECT_TRUE(login.asked.isEmpty()) << login.asked.join('|').toStdString();
    const std::optional<QString> failure = ChangedHostKeyFailure(login.err);
    ASSERT_TRUE(failure) << login.err.toStdString();
    EXPECT_TRUE(failure->contains("REMOTE HOST IDENTIFICATION HAS CHANGED"));
    EXPECT_TRUE(failure->contains("The ED25519 key offered: " + HostKeyFingerprint())) << failure->toStdString();
    EXPECT_TRUE(failure->contains(QString::fromUtf8(line))) << failure->toStdString();
}

}  // namespace

namespace {

TEST_F(RealSshAskPass, TheSftpClientLogsInThroughTheRelayAndSaysWhyAHostKeyStoppedIt)
{
    QStringList asked;
    // The three logins share one home and build on each other: the cancelled one stores nothing,
    // so the second is asked about the key again, and what the second stores is then overwritten.
    const TRemoteResult cancelled = ClientLogin(TIdentityAnswer::Cancel, asked);
    EXPECT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.problem, "The host key of 127.0.0.1 was not accepted; nothing was sent.");
    EXPECT_EQ(asked, QStringList {QStringLiteral("identity 127.0.0.1:%1").arg(port)});

    asked.clear();
    const TRemoteResult trusted = ClientLogin(TIdentityAnswer::TrustAlways, asked);
    EXPECT_TRUE(trusted.ok()) << trusted.problem.toStdString();
    ASSERT_EQ(asked.size(), 2) << asked.join('|').toStdString();
    EXPECT_TRUE(asked[1].startsWith("Enter passphrase for key"));

    // The key it trusted is replaced by another in known_hosts: refused loudly, nothing asked.
    QFile other(dir.filePath("other_key.pub"));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    QFile known(home + "/.ssh/known_hosts");
    ASSERT_TRUE(known.open(QIODevice::WriteOnly));
    known.write(QStringLiteral("[127.0.0.1]:%1 ").arg(port).toUtf8() + other.readAll().split(' ').mid(0, 2).join(' ') + '\n');
    known.close();
    asked.clear();
    const TRemoteResult changed = ClientLogin(TIdentityAnswer::TrustAlways, asked);
    EXPECT_FALSE(changed.ok());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(changed.problem.contains("REMOTE HOST IDENTIFICATION HAS CHANGED")) << changed.problem.toStdString();
    EXPECT_TRUE(changed.problem.contains("The ED25519 key offered: " + HostKeyFingerprint()));
    EXPECT_TRUE(changed.problem.contains(home + "/.ssh/known_hosts line 1"));
}

}  // namespace
