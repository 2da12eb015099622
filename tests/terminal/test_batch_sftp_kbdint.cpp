// Keyboard-interactive logins in --batch (ssh stood in for by KbdInteractiveSsh): the
// profile's password answers ssh's first password prompt and never the one-time code; the
// code is asked on the terminal in ssh's words, a refused answer is asked again after the
// server's refusal, and without a terminal the run fails, saying what ssh asked.
#include "editors/ProfileFields.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/KbdInteractiveSsh.h"
#include "tests/support/ProgramRunner.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class BatchSftpKbdInteractive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, but TearDown still runs.
        ASSERT_TRUE(SftpServerFixture::Present());
        file = scratch.path() + "/hello.txt";
        WriteAll(file, "hello through PAM\n");
    }
    void TearDown() override
    {
        // Left in place, the variables would leak into later tests of the same process. Unsetting
        // a name that was never set does no harm, so cases that skip OnTerminal need no special
        // path.
        for (const QString& name : ssh.Environment().keys())
            qunsetenv(name.toLocal8Bit().constData());
    }

    // Host "h" and user "alice" are what the expected prompts "(alice@h) ..." are built from, so
    // changing either here means changing those strings too. Each call writes to the same path, so
    // a case works with one profile at a time.
    QString Profile(const QString& password)
    {
        TProfileFields fields;
        fields.Protocol = TProtocol::Sftp;
        fields.Host = QStringLiteral("h");
        fields.Username = QStringLiteral("alice");
        fields.Password = password;
        const QString path = scratch.path() + "/kbd site.S2M";
        QString error;
        EXPECT_TRUE(WriteProfileFields(path, fields, &error)) << error.toStdString();
        return path;
    }
    TProgramRun OnTerminal(const QString& password, const QList<TTerminalStep>& steps)
    {
        // The terminal's run takes the test's own environment.
        const QMap<QString, QString> environment = ssh.Environment();
        for (auto it = environment.begin(); it != environment.end(); ++it)
            qputenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit());
        return RunCVSendFilesOnTerminal({"--batch", Profile(password), file}, steps);
    }
    bool Stored() const { return QFile::exists(ssh.Root() + "/hello.txt"); }

    QTemporaryDir scratch;
    KbdInteractiveSsh ssh {scratch.path(), QStringLiteral("the password")};
    QString file;
};

TEST_F(BatchSftpKbdInteractive, OnATerminalTheCodeIsAskedInSshsWordsAndARefusedOneAgain)
{
    // Only the two codes are scripted: the profile's password answers the first prompt without the
    // terminal being asked.
    const TProgramRun run = OnTerminal("the password", {{"(alice@h) Verification code: ", "654321\n"},
                                                        {"(alice@h) Verification code: ", "123456\n"}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput.toStdString();
    EXPECT_TRUE(Stored());
    // indexOf gives the first match or -1, so a missing refusal also fails the next check, as does
    // one printed before the first code prompt.
    const qsizetype refused = run.standardOutput.indexOf("The server refused the password: Permission denied");
    EXPECT_GT(refused, run.standardOutput.indexOf("(alice@h) Verification code: ")) << run.standardOutput.toStdString();
    // An entry reads prompt|answer|flag: 0 follows an answer, and a prompt left unanswered ends in
    // "||1".
    EXPECT_EQ(ssh.Asked(), (QStringList {"(alice@h) Password: |the password|0", "(alice@h) Verification code: |654321|0",
                                         "(alice@h) Verification code: |123456|0"}));
}

TEST_F(BatchSftpKbdInteractive, OnATerminalAPasswordTheServerRefusedIsAskedInSshsWords)
{
    const TProgramRun run = OnTerminal("not the password", {{"(alice@h) Password: ", "the password\n"},
                                                            {"(alice@h) Verification code: ", "123456\n"}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput.toStdString();
    // The terminal turns a newline into "\r\n"; matching across it proves that the refusal stands
    // directly above the repeated prompt.
    EXPECT_TRUE(run.standardOutput.contains("The server refused the password: Permission denied\r\n(alice@h) Password: "))
        << run.standardOutput.toStdString();
    EXPECT_TRUE(Stored());
    EXPECT_EQ(ssh.Asked().first(), "(alice@h) Password: |not the password|0");
}

TEST_F(BatchSftpKbdInteractive, WithoutATerminalTheRunFailsSayingWhatSshAsked)
{
    // The two passwords stop the run at different prompts: the right one gets as far as the code,
    // the wrong one is refused first.
    const struct {
        const char* password;
        const char* says;
        const char* firstAsked;
    } cases[] = {
        // The profile's password is right: the code has nobody to answer it.
        {"the password", "ssh asks \"(alice@h) Verification code:\" and there is no terminal to ask.",
         "(alice@h) Password: |the password|0"},
        {"not the password", "The server refused the password: Permission denied", "(alice@h) Password: |not the password|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        QFile::remove(ssh.Log());
        const TProgramRun run = RunCVSendFiles({"--batch", Profile(c.password), file}, ssh.Environment());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.standardError.contains(c.says)) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains("Permission denied (keyboard-interactive)")) << run.standardError.toStdString();
        EXPECT_FALSE(Stored());
        const QStringList asked = ssh.Asked();
        // first() needs a non-empty list, so the case stops here if nothing was asked.
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked.first(), c.firstAsked);
        // Nothing but the profile's password ever went to ssh.
        for (const QString& line : asked.mid(1))
            EXPECT_TRUE(line.endsWith("||1")) << line.toStdString();
    }
}

}  // namespace
