// The batch mode's host key and login rules against the real OpenSSH (sshd on loopback,
// HOME a temporary folder): without a terminal an unknown key is refused and nothing is
// sent unless its fingerprint is given with --trust-host-key; a changed key is refused in
// OpenSSH's words even then; on a terminal the key is asked about ([a]lways keeps it) and
// a key's passphrase is asked in ssh's words; the profile's password logs in, a refused
// one fails the run without a terminal.
#include "editors/ProfileFields.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/RealSshServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class BatchSftpHostKey : public ::testing::Test {
protected:
    void Start(SshKnownHost known, const std::function<void(RealSshServer&)>& before = {})
    {
        ASSERT_TRUE(scratch.isValid());
        sshd.setKnownHost(known);
        if (before)
            before(sshd);
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
        oldHome = qgetenv("HOME");
        // The program's ssh reads and writes the test's known_hosts, never the account's.
        qputenv("HOME", sshd.home().toLocal8Bit());
        file = scratch.path() + "/hello.txt";
        WriteAll(file, "hello over ssh\n");
    }
    void TearDown() override
    {
        if (!oldHome.isNull())
            qputenv("HOME", oldHome);
    }

    QString Profile(const std::function<void(TProfileFields&)>& change = {})
    {
        TProfileFields fields;
        fields.Protocol = TProtocol::Sftp;
        fields.Host = sshd.host();
        fields.Port = sshd.port();
        fields.Username = sshd.user();
        fields.KeyFile = sshd.keyFile();
        fields.DefaultDirectory = sshd.uploadPath();
        if (change)
            change(fields);
        const QString path = scratch.path() + "/ssh site.S2M";
        QString error;
        EXPECT_TRUE(WriteProfileFields(path, fields, &error)) << error.toStdString();
        return path;
    }

    TProgramRun Batch(QStringList options)
    {
        return RunCVSendFiles(QStringList {"--batch"} + options + QStringList {Profile(), file},
                              {{"HOME", sshd.home()}});
    }

    bool Stored() const { return QFile::exists(sshd.localPath("hello.txt")); }

    QTemporaryDir scratch;
    RealSshServer sshd;
    QByteArray oldHome;
    QString file;
};

TEST_F(BatchSftpHostKey, WithoutATerminalAnUnknownKeyIsAcceptedOnlyByItsFingerprint)
{
    Start(SshKnownHost::Unknown);
    const QString fingerprint = sshd.hostKeyFingerprint();

    const TProgramRun refused = Batch({});
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1) << refused.standardError.toStdString();
    EXPECT_TRUE(refused.standardError.contains("give --trust-host-key=" + fingerprint)) << refused.standardError.toStdString();
    EXPECT_TRUE(refused.standardError.contains("was not accepted; nothing was sent"));
    EXPECT_FALSE(Stored());

    const TProgramRun otherKey = Batch({"--trust-host-key=SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"});
    EXPECT_EQ(otherKey.exitCode, 1) << otherKey.standardError.toStdString();
    EXPECT_FALSE(Stored());

    // Given without its label, as a user may copy it.
    const TProgramRun given = Batch({"--trust-host-key=" + fingerprint.mid(7)});
    ASSERT_TRUE(given.finished);
    EXPECT_EQ(given.exitCode, 0) << given.standardError.toStdString();
    EXPECT_TRUE(given.standardError.contains("given with --trust-host-key"));
    EXPECT_TRUE(Stored());
}

TEST_F(BatchSftpHostKey, AChangedKeyIsRefusedLoudlyEvenWithAFingerprintGiven)
{
    Start(SshKnownHost::Changed);
    const TProgramRun run = Batch({"--trust-host-key=" + sshd.hostKeyFingerprint()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardError.contains("REMOTE HOST IDENTIFICATION HAS CHANGED")) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardError.contains("The ED25519 key offered: " + sshd.hostKeyFingerprint()));
    EXPECT_TRUE(run.standardError.contains(sshd.knownHostsFile() + " line"));
    EXPECT_FALSE(Stored());
}

TEST_F(BatchSftpHostKey, OnATerminalTheKeyIsAskedAboutAndThePassphraseInSshsWords)
{
    Start(SshKnownHost::Unknown, [](RealSshServer& server) { server.setKeyPassphrase("the phrase"); });
    const TProgramRun run = RunCVSendFilesOnTerminal(
        {"--batch", Profile(), file},
        {{"Trust this host key? [a]lways, [N]o: ", "a\n"}, {"Enter passphrase for key", "the phrase\n"}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput.toStdString();
    EXPECT_TRUE(run.standardOutput.contains(sshd.hostKeyFingerprint())) << run.standardOutput.toStdString();
    EXPECT_TRUE(Stored());
    // Kept: the next run is not asked.
    const TProgramRun next = Batch({});
    EXPECT_EQ(next.exitCode, 1) << "the key file is encrypted and no terminal asks for its passphrase";
    EXPECT_FALSE(next.standardError.contains("Trust this host key"));
    EXPECT_FALSE(next.standardError.contains("--trust-host-key="));
}

TEST_F(BatchSftpHostKey, TheProfilesPasswordLogsInARefusedOneFailsWithoutATerminal)
{
    Start(SshKnownHost::Known, [](RealSshServer& server) { server.allowPassword(); });
    const QString profile = Profile([&](TProfileFields& fields) {
        fields.KeyFile = scratch.path() + "/no such key";
        fields.Password = sshd.password();
    });
    const TProgramRun run = RunCVSendFiles({"--batch", profile, file}, {{"HOME", sshd.home()}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString() << sshd.log().toStdString();
    EXPECT_TRUE(Stored());
    QFile::remove(sshd.localPath("hello.txt"));

    // A refused one is asked for again, and without a terminal the run fails.
    const QString wrong = Profile([&](TProfileFields& fields) {
        fields.KeyFile = scratch.path() + "/no such key";
        fields.Password = QStringLiteral("not the password");
    });
    const TProgramRun refused = RunCVSendFiles({"--batch", wrong, file}, {{"HOME", sshd.home()}});
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.standardError.contains("The server refused the password")) << refused.standardError.toStdString();
    EXPECT_TRUE(refused.standardError.contains("there is no terminal to ask"));
    EXPECT_FALSE(Stored());
}

}  // namespace
