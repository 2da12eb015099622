// The window over SFTP with a keyboard-interactive login (ssh stood in for by
// KbdInteractiveSsh, this program as its askpass): the profile's password answers ssh's
// first password prompt; what the server refused, and the one-time code, are asked in the
// window's login prompt in ssh's own words, a refused answer after the server's refusal.
#include "app/Protocols.h"
#include "sftp/AskPassRelay.h"
#include "support/Scrambler.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/KbdInteractiveSsh.h"
#include "window/uSentToMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(WindowKbdInteractive, RefusedAnswersAndTheCodeAreAskedInSshsWords)
{
    ASSERT_TRUE(SftpServerFixture::Present());
    QTemporaryDir scratch;
    const KbdInteractiveSsh ssh(scratch.path(), QStringLiteral("the password"));
    const QMap<QString, QString> environment = ssh.Environment();
    for (auto it = environment.begin(); it != environment.end(); ++it)
        qputenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit());
    AskPassProgram() = QStringLiteral(SKIFFER_PROGRAM);
    UseProgramProtocols();

    const QString profile = scratch.filePath("Kbd site.S2M");
    QFile text(profile);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("[HostInfo]\r\nProtocol=SFTP\r\nHost=h\r\nUsername=alice\r\nPassword="
               + ScrambleToHex(QStringLiteral("not the password")).toLatin1() + "\r\n");
    text.close();
    const QString file = scratch.filePath("hello.txt");
    QFile local(file);
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("hello\n");
    local.close();

    // Each login prompt in turn: its caption and words, then the answer typed.
    QStringList asked;
    const QStringList answers {"the password", "654321", KbdInteractiveSsh::Code};
    std::vector<TModalAnswer> prompts;
    std::function<void(QWidget*)> answer = [&](QWidget* prompt) {
        asked << prompt->windowTitle() + " | " + Child<QLabel>(prompt, "lblQuestion")->text();
        auto* edit = Child<QLineEdit>(prompt, "edtAnswer");
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit, answers.value(asked.size() - 1));
        if (asked.size() < answers.size())
            prompts.push_back(AnswerNextModal("TfrmInputString", answer, 20000));
        QTest::keyClick(edit, Qt::Key_Return);
    };
    prompts.push_back(AnswerNextModal("TfrmInputString", answer, 20000));

    TfrmSentToMain window({"CVSendFiles", profile, file});
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return Child<QLabel>(&window, "pnlDirectory")->text().endsWith(ssh.Root()); }, 30000))
        << asked.join('\n').toStdString();
    EXPECT_EQ(asked, (QStringList {
                         "Login to \"h\"... | The server refused the password: Permission denied\n(alice@h) Password:",
                         "Login to \"h\"... | (alice@h) Verification code:",
                         "Login to \"h\"... | The server refused the password: Permission denied\n(alice@h) Verification code:",
                     }));
    // The profile's password went to the first password prompt only.
    EXPECT_EQ(ssh.Asked(), (QStringList {"(alice@h) Password: |not the password|0", "(alice@h) Password: |the password|0",
                                         "(alice@h) Verification code: |654321|0", "(alice@h) Verification code: |123456|0"}));
    Child<QPushButton>(&window, "btnStart")->click();
    ASSERT_TRUE(closed.count() == 1 || closed.wait(10000));
    EXPECT_TRUE(QFile::exists(ssh.Root() + "/hello.txt"));
    for (auto it = environment.begin(); it != environment.end(); ++it)
        qunsetenv(it.key().toLocal8Bit().constData());
}

}  // namespace
