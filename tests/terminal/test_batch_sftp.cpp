// SFTP from end to end as a user runs it, through a real sshd on loopback: a profile made
// with --new-profile --protocol=sftp --no-window, then --batch sends files and a folder
// tree into it, with HOME the fixture's (its known_hosts, its ~/.ssh/config). Without a
// terminal an unknown host key passes only with --trust-host-key, and nothing goes out
// otherwise; a changed one never passes.
#include "tests/support/BatchFixture.h"
#include "tests/support/RealSshServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class BatchSftpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
        files = scratch.path() + "/files";
        QDir().mkpath(files + "/tree/inner/deepest");
        WriteAll(files + "/report.bin", report);
        WriteAll(files + "/notes.txt", "first line\nsecond line\n");
        WriteAll(files + "/tree/top.txt", "top\n");
        WriteAll(files + "/tree/inner/middle.bin", middle);
        WriteAll(files + "/tree/inner/deepest/bottom.txt", "bottom\n");
        environment["HOME"] = sshd.home();
    }

    // A profile as a user makes it; extra options after the common ones.
    QString MakeProfile(const QStringList& options)
    {
        const QString profile = scratch.path() + QStringLiteral("/site%1.S2M").arg(++profiles);
        const TProgramRun made = RunCVSendFiles(QStringList{"--new-profile", "--no-window", "--protocol=sftp",
                                                            "--directory=" + sshd.uploadPath()}
                                                    + options + QStringList{profile},
                                                environment);
        EXPECT_TRUE(made.finished);
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return profile;
    }
    QString ProfileByAddress()
    {
        return MakeProfile({"--host=" + sshd.host(), "--port=" + QString::number(sshd.port()), "--user=" + sshd.user(),
                            "--key-file=" + sshd.keyFile()});
    }
    TProgramRun Send(const QString& profile, const QStringList& options = {})
    {
        return RunCVSendFiles(QStringList{"--batch"} + options
                                  + QStringList{profile, files + "/report.bin", files + "/notes.txt", files + "/tree"},
                              environment);
    }
    void ExpectAllStored(const TProgramRun& run)
    {
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString() << sshd.log().toStdString();
        EXPECT_EQ(ReadAll(sshd.localPath("report.bin")), report);
        EXPECT_EQ(ReadAll(sshd.localPath("notes.txt")), "first line\nsecond line\n");
        EXPECT_EQ(ReadAll(sshd.localPath("tree/top.txt")), "top\n");
        EXPECT_EQ(ReadAll(sshd.localPath("tree/inner/middle.bin")), middle);
        EXPECT_EQ(ReadAll(sshd.localPath("tree/inner/deepest/bottom.txt")), "bottom\n");
        EXPECT_TRUE(run.standardError.contains("5 of 5 files stored.")) << run.standardError.toStdString();
    }
    QStringList Uploaded() const
    {
        return QDir(sshd.uploadPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    QTemporaryDir scratch;
    RealSshServer sshd;
    QMap<QString, QString> environment;
    QString files;
    int profiles = 0;
    // Several of the largest writes and a piece: the pipelined writes must land in order.
    const QByteArray report = RandomBytes(3 * 1024 * 1024 + 12345);
    const QByteArray middle = RandomBytes(70001);
};

TEST_F(BatchSftpTest, FilesAndATreeGoUpWithTheKeyAndAKnownHostKey)
{
    const QString profile = ProfileByAddress();
    const QString written = QString::fromUtf8(ReadAll(profile));
    EXPECT_TRUE(written.contains("Protocol=SFTP")) << written.toStdString();
    EXPECT_TRUE(written.contains("KeyFile=" + sshd.keyFile())) << written.toStdString();
    ExpectAllStored(Send(profile));
}

// Host, port, user and key from the alias of ~/.ssh/config under $HOME: the profile names none.
TEST_F(BatchSftpTest, AHostAliasOfTheHomesSshConfigIsEnough)
{
    const QString profile = MakeProfile({"--host=" + sshd.alias()});
    const QString written = QString::fromUtf8(ReadAll(profile));
    EXPECT_FALSE(written.contains("Port=")) << written.toStdString();
    ExpectAllStored(Send(profile));
}

TEST_F(BatchSftpTest, WithoutATerminalAnUnknownHostKeyPassesOnlyWhenGiven)
{
    sshd.setKnownHost(SshKnownHost::Unknown);
    const QString profile = ProfileByAddress();

    const TProgramRun refused = Send(profile);
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1) << refused.standardError.toStdString();
    EXPECT_TRUE(refused.standardError.contains(sshd.hostKeyFingerprint())) << refused.standardError.toStdString();
    EXPECT_EQ(Uploaded(), QStringList());
    EXPECT_FALSE(sshd.log().contains("Accepted publickey")) << "the key went out before the host key was trusted";

    // Another key's fingerprint is no answer.
    const TProgramRun other = Send(profile, {"--trust-host-key=SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8"});
    EXPECT_EQ(other.exitCode, 1) << other.standardError.toStdString();
    EXPECT_EQ(Uploaded(), QStringList());

    // Given without its prefix; then it is in known_hosts and needs no option.
    ExpectAllStored(Send(profile, {"--trust-host-key=" + sshd.hostKeyFingerprint().mid(7)}));
    EXPECT_TRUE(ReadAll(sshd.knownHostsFile()).contains(QStringLiteral("[%1]:%2").arg(sshd.host()).arg(sshd.port()).toUtf8()));
    ExpectAllStored(Send(profile, {"--on-exists=overwrite"}));
}

// A file the server will not take: its problem, with the server's words, is in the log once
// (the file's own line; the summary lists it again), as the FTP side says a refused file.
TEST_F(BatchSftpTest, AFileTheServerRefusesIsToldOnce)
{
    QDir().mkpath(sshd.localPath("notes.txt"));  // a folder where the file would go
    const TProgramRun run = Send(ProfileByAddress(), {"--on-exists=overwrite"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.standardError.toStdString();
    const QString& output = run.standardError;
    const QString log = output.left(output.indexOf("4 of 5 files stored."));
    ASSERT_NE(log.size(), output.size()) << output.toStdString();
    const QString problem = "the server would not open " + sshd.localPath("notes.txt") + " for writing: Failure";
    EXPECT_EQ(log.count(problem), 1) << output.toStdString();
    EXPECT_EQ(log.count("ERROR:"), 1) << output.toStdString();
    EXPECT_TRUE(log.contains(files + "/notes.txt: " + problem)) << output.toStdString();
    EXPECT_EQ(ReadAll(sshd.localPath("report.bin")), report);
}

TEST_F(BatchSftpTest, AChangedHostKeyIsRefusedEvenWhenGiven)
{
    sshd.setKnownHost(SshKnownHost::Changed);
    const QString profile = ProfileByAddress();
    const TProgramRun run = Send(profile, {"--trust-host-key=" + sshd.hostKeyFingerprint()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardError.contains("REMOTE HOST IDENTIFICATION HAS CHANGED")) << run.standardError.toStdString();
    EXPECT_EQ(Uploaded(), QStringList());
    EXPECT_FALSE(sshd.log().contains("Accepted publickey"));
}

TEST_F(BatchSftpTest, AHostKeyOptionThatIsNoFingerprintIsAUsageError)
{
    const TProgramRun run = Send(ProfileByAddress(), {"--trust-host-key=SHA256:not-base64!"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.standardError.contains("--trust-host-key")) << run.standardError.toStdString();
    EXPECT_EQ(Uploaded(), QStringList());
}

}  // namespace
