// Cancel while the engine is busy: the abort question, No keeps everything running, Yes
// aborts, sends QUIT without waiting and closes at once. Against the scripted server,
// which holds the listing open.
#include "window/uSentToMain.h"
#include "tests/support/AbortChecks.h"
#include "tests/support/ClosedWhileAsked.h"
#include "support/Scrambler.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/WindowEngine.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "ftp/CVNMFTP.h"

#include <QFile>
#include <QPointer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

TEST(SentToMainCloseCheck, CancelDuringListingAsksThenAbortsAndQuits)
{
    ScriptedFtpServer server;
    server.stepTimeout(20000)
        .reply("220 Scripted")
        .on("USER tester", "331 Password?")
        .on("PASS pw", "230 In")
        .on("SYST", "215 UNIX Type: L8")
        .on("REST 100", "350 Restarting at 100")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", "502 Command not implemented")
        .on("PWD", "257 \"/\" is current")
        .on("TYPE A", "200 Type A")
        .pasv()
        .on("LIST", "150 Here it comes")
        .openData()  // the listing does not end on its own
        .expectRaw(QByteArray("\xff\xf4\xff\xf2" "ABOR\r\n", 10))
        .closeData()
        .reply("426 Transfer aborted\n226 Abort successful")
        .on("QUIT", "221 Bye");
    server.start();

    QTemporaryDir local;
    const QString profile = local.path() + "/Hold.S2M";
    {
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + QString::number(server.port()) +
                    "\r\nUsername=tester\r\nPassword=" + ScrambleToHex("pw") + "\r\n")
                       .toUtf8());
    }
    TfrmSentToMain window({"CVSendFiles", profile});
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);

    // The abort question waits over the window; the listing goes on meanwhile.
    QStringList questions;
    bool stillBusyAfterNo = false, visibleAfterNo = false;
    std::vector<TModalAnswer> answers;
    answers.reserve(2);
    const auto answer = [&](QMessageBox::StandardButton button) {
        answers.push_back(AnswerNextModal("QMessageBox", [&questions, button](QWidget* box) {
            auto* message = static_cast<QMessageBox*>(box);
            questions.append(message->text());
            message->button(button)->click();
        }));
    };
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!EngineOf(window) || EngineOf(window)->CurrentOperation() != opList || !EngineOf(window)->Busy())
            return;
        poll.stop();
        answer(QMessageBox::No);
        Child<QPushButton>(&window, "btnClose")->click();  // returns with the question up
        Child<QPushButton>(&window, "btnClose")->click();  // the same question: no second one
    });
    poll.start();
    QTimer afterNo;
    afterNo.setInterval(20);
    QObject::connect(&afterNo, &QTimer::timeout, [&] {
        if (questions.size() != 1 || QApplication::activeModalWidget())
            return;
        afterNo.stop();
        stillBusyAfterNo = EngineOf(window)->Busy();
        visibleAfterNo = window.isVisible();
        answer(QMessageBox::Yes);
        Child<QPushButton>(&window, "btnClose")->click();
    });
    afterNo.start();
    window.show();
    ASSERT_TRUE(closed.count() == 1 || closed.wait(20000));
    EXPECT_EQ(questions, (QStringList{"Do you want to abort the current process ?",
                                      "Do you want to abort the current process ?"}));
    EXPECT_TRUE(stillBusyAfterNo);  // No leaves everything running
    EXPECT_TRUE(visibleAfterNo);
    EXPECT_FALSE(window.isVisible());  // closed at once: the abort and QUIT happen after it
    // ABOR, then QUIT as soon as the aborted listing has ended.
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    auto* log = Child<QPlainTextEdit>(&window, "MFtpMessenger1");
    EXPECT_TRUE(log->toPlainText().contains("SENT:       QUIT")) << log->toPlainText().toStdString();
    EXPECT_EQ(window.Session()->Phase(), TSessionPhase::Ended);
}

// A profile for the real server and a sparse 1 GiB file to send to it.
static void WriteProfileAndBigFile(const RealFtpServer& server, const QTemporaryDir& local, QString& profile, QString& big)
{
    profile = local.path() + "/Real.S2M";
    {
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + QString::number(server.port()) + "\r\nUsername="
                    + server.user() + "\r\nPassword=" + ScrambleToHex(server.password()) + "\r\nDefaultDirectory="
                    + RealFtpServer::uploadPath() + "\r\n")
                       .toUtf8());
    }
    big = local.path() + "/big.bin";
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(1024LL * 1024 * 1024));  // sparse: no disk space needed
}

// Cancel during an upload to pyftpdlib (Escape, then Yes): the transfer's reply and the
// one to ABOR come in, then QUIT goes out, all before the window reports itself closed
// (with which the program ends).
TEST(SentToMainCloseCheck, CancelDuringAnUploadQuitsAfterTheAbortsRepliesOnARealServer)
{
    // Cancel answered Yes, and a signal (the window's program turns SIGTERM and Ctrl-C into
    // Interrupt), which asks nothing: either way the transfer is aborted, both replies to
    // ABOR come, then QUIT, and the window closes.
    struct TCase {
        const char* name;
        bool asks;
    };
    for (const TCase c : {TCase{"Cancel, Yes", true}, TCase{"a signal", false}}) {
        SCOPED_TRACE(c.name);
        RealFtpServer server(RealServerKind::Pyftpdlib);
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        QTemporaryDir local;
        QString profile;
        QString big;
        ASSERT_NO_FATAL_FAILURE(WriteProfileAndBigFile(server, local, profile, big));
        TfrmSentToMain window({"CVSendFiles", profile, big});
        auto* log = Child<QPlainTextEdit>(&window, "MFtpMessenger1");
        QString logAtClose;
        QSignalSpy closed(&window, &TfrmSentToMain::Closed);
        QObject::connect(&window, &TfrmSentToMain::Closed, [&] { logAtClose = log->toPlainText(); });
        TModalAnswer question;
        bool asked = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!c.asks && QApplication::activeModalWidget())
                asked = true;
            if (!EngineOf(window) || EngineOf(window)->CurrentOperation() != opUpload
                || EngineOf(window)->BytesTransferred() < 1024 * 1024)
                return;
            poll.stop();
            if (!c.asks)
                return window.Interrupt();
            question = AnswerNextModal("QMessageBox", [](QWidget* box) {
                static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
            });
            QTest::keyClick(&window, Qt::Key_Escape);
        });
        poll.start();
        window.show();
        ASSERT_TRUE(WaitFor([&] {
            return window.Session()->Phase() == TSessionPhase::Ready && EngineOf(window) && !EngineOf(window)->Busy();
        }, 20000));
        QTimer::singleShot(0, Child<QPushButton>(&window, "btnStart"), &QPushButton::click);
        ASSERT_TRUE(closed.count() == 1 || closed.wait(30000));
        EXPECT_FALSE(asked);
        ExpectAbortRepliesBeforeQuit(logAtClose);
    }
}

// The server ends the connection while the password prompt is up: the window asks
// whether to connect again, Cancel, the login has failed, and the password prompt, whose
// answer nobody would hear any more, goes by itself.
TEST(SentToMainCloseCheck, APromptWhoseLoginFailedGoesByItself)
{
    std::atomic<bool> promptUp = false;
    ScriptedFtpServer server;
    ScriptClosedWhilePasswordAsked(server, promptUp);
    QTemporaryDir local;
    TfrmSentToMain window({"CVSendFiles", ProfileWithoutPassword(local.path(), server.port())});
    QPointer<QWidget> password;
    TModalAnswer reconnect;
    const TModalAnswer seen = AnswerNextModal("TfrmInputString", [&](QWidget* shown) {
        password = shown;
        promptUp = true;  // and left unanswered
        reconnect = AnswerNextModal("TfrmDisconnectMessage", [](QWidget* question) {
            Child<QPushButton>(question, "btnCancel")->click();
        });
    });
    window.show();
    auto* log = Child<QPlainTextEdit>(&window, "MFtpMessenger1");
    ASSERT_TRUE(WaitFor([&] { return window.Stage() == TfrmSentToMain::TStage::LoginFailed; }, 15000))
        << log->toPlainText().toStdString();
    EXPECT_TRUE(WaitFor([&] { return password.isNull(); }, 5000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    EXPECT_EQ(window.ExitStatus(), 1);
    window.close();
}
