// The Send-To window at work against a real server (pyftpdlib): logging in, the prompts,
// browsing, sending the files, quitting and closing.
#include "app/uOverwritePrompt.h"
#include "app/uSendToSplash.h"
#include "app/uSentToMain.h"
#include "support/Scrambler.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/RealFtpServers.h"
#include "views/CVNMFTP.h"
#include "views/FtpListView.h"
#include "views/FtpMsg.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE leaves only this helper when the file cannot be opened: the test is marked failed,
// but its caller runs on.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class SentToMainSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        // Set before each test because it is no member of the fixture: a decision left by one test
        // would otherwise reach the next.
        OverwriteDecision = odOverwrite;
    }
    // The splash outlives the window of a test, and SplashStaysWhenLoginFails ends with it still
    // showing.
    void TearDown() override { HideSplash(); }

    // A profile for the test server; blank user or password leave the key out.
    QString WriteProfile(const QString& name, bool withUser = true, bool withPassword = true,
                         const QString& password = {})
    {
        QString text = "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + QString::number(server.port()) +
                       "\r\nDefaultDirectory=" + RealFtpServer::uploadPath() + "\r\n";
        if (withUser)
            text += "Username=" + server.user() + "\r\n";
        // An empty password means the server's own; a test that wants the login refused passes
        // another. Either is scrambled, so a refusal comes from the server and not from an
        // unreadable profile.
        if (withPassword)
            text += "Password=" + ScrambleToHex(password.isEmpty() ? server.password() : password) + "\r\n";
        const QString path = local.path() + "/" + name + ".S2M";
        WriteFile(path, text.toUtf8());
        return path;
    }

    QString LocalFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = local.path() + "/" + name;
        WriteFile(path, bytes);
        return path;
    }

    // Reads the log from the widget's document, one text block for each line, so the tests see
    // what the window shows.
    static QStringList LogLines(TfrmSentToMain& window)
    {
        QStringList lines;
        auto* log = Child<TMFtpMessenger>(&window, "MFtpMessenger1");
        for (QTextBlock block = log->document()->firstBlock(); block.isValid(); block = block.next())
            lines.append(block.text());
        return lines;
    }

    static QStringList Captions(TfrmSentToMain& window)
    {
        QStringList captions;
        for (const TListItem& item : Child<TMFtpListView>(&window, "FTPListView")->ListItems())
            captions.append(item.Caption);
        return captions;
    }

    // All three conditions must hold at once. The folder name alone does not prove that the rows
    // have come, and a ".." row may still be that of the folder just left. Gives up after 15
    // seconds.
    static bool WaitForListing(TfrmSentToMain& window, const QString& folder)
    {
        return WaitFor([&] {
            return window.theFtp->CurrentDirectory() == folder && !window.theFtp->Busy()
                   && Captions(window).contains("..");
        }, 15000);
    }

    // gtest builds a new fixture for each test, so neither the server object nor the local folder
    // is shared between tests.
    RealFtpServer server{RealServerKind::Pyftpdlib};
    QTemporaryDir local;
};

}  // namespace

TEST_F(SentToMainSession, SessionLogLinesPrefixesAndColours)
{
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Log")});
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload"));
    const QStringList lines = LogLines(window);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QString("STATUS:     Connected to 127.0.0.1, waiting for welcome message"));
    EXPECT_TRUE(lines.contains("SENT:       USER " + server.user()));
    // The second half lets the mask look different as long as there is exactly one PASS line; the
    // next check then makes sure that no line holds the password itself.
    EXPECT_TRUE(lines.contains("SENT:       PASS ********") || lines.filter("SENT:       PASS").size() == 1);
    EXPECT_TRUE(lines.filter(server.password()).isEmpty());  // never in the clear
    EXPECT_TRUE(lines.contains("STATUS:     Login successful"));
    EXPECT_TRUE(lines.contains("SENT:       CWD /upload"));
    // Server replies have no word in front but twelve spaces, the width of "STATUS:" plus five or
    // "SENT:" plus seven, so their text lines up with the rest. At least one 2xx reply must be
    // there.
    EXPECT_FALSE(lines.filter(QRegularExpression("^            2\\d\\d")).isEmpty());
    auto* log = Child<TMFtpMessenger>(&window, "MFtpMessenger1");
    for (QTextBlock block = log->document()->firstBlock(); block.isValid(); block = block.next()) {
        // The colour of the first fragment stands for the whole line. Lines with none of the three
        // beginnings are not checked.
        const QColor color = block.begin().fragment().charFormat().foreground().color();
        if (block.text().startsWith("SENT:")) {
            EXPECT_EQ(color, QColor(0, 128, 0));
        } else if (block.text().startsWith("STATUS:")) {
            EXPECT_EQ(color, QColor(0, 0, 255));
        } else if (block.text().startsWith("            ")) {
            EXPECT_EQ(color, QColor(0, 0, 0));
        }
    }
}

TEST_F(SentToMainSession, DoubleClickIntoFolderAndBack)
{
    // Made on the server's disk before the window connects, so that the first listing already has
    // the folder.
    ASSERT_TRUE(QDir(server.uploadFolder()).mkdir("inner"));
    WriteFile(server.uploadFolder() + "/inner/deep.txt", "x");
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Browse")});
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload"));
    auto* view = Child<TMFtpListView>(&window, "FTPListView");

    // Finds the row by its caption at the time of the click, since the rows change with each
    // folder. A missing caption ends only this lambda and marks the test failed.
    const auto doubleClick = [&](const QString& caption) {
        const int row = Captions(window).indexOf(caption);
        ASSERT_GE(row, 0) << caption.toStdString();
        // visualRect gives viewport coordinates, so the clicks go to the viewport and not to the
        // view around it.
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    };
    doubleClick("inner");
    ASSERT_TRUE(WaitForListing(window, "/upload/inner"));
    // The whole list is compared, so a row left over from /upload would fail here as well.
    EXPECT_EQ(Captions(window), (QStringList{"..", "deep.txt"}));
    EXPECT_EQ(Child<QLabel>(&window, "pnlDirectory")->text(), " /upload/inner");
    doubleClick("..");
    ASSERT_TRUE(WaitForListing(window, "/upload"));
    EXPECT_EQ(Captions(window), (QStringList{"..", "inner"}));
}

TEST_F(SentToMainSession, SplashStaysWhenLoginFails)
{
    ShowSplash();
    bool reconnectionAsked = false;
    // Set up before the window exists: a modal prompt runs its own event loop, so code after the
    // call that opens it could not answer it.
    AnswerNextModal("TfrmDisconnectMessage", [&](QWidget* prompt) {
        reconnectionAsked = true;
        prompt->close();  // no retry
    });
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Wrong", true, true, "not-the-password")});
    window.show();
    ASSERT_TRUE(WaitFor([&] { return LogLines(window).contains("STATUS:     Disconnected"); }, 15000))
        << LogLines(window).join("\n").toStdString();
    // Keeps the event loop going a little after the log line, so that a splash hidden or a window
    // closed late is still noticed.
    QTest::qWait(200);
    EXPECT_TRUE(SplashShowing);
    EXPECT_TRUE(window.isVisible());
    Child<QPushButton>(&window, "btnClose")->click();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SentToMainSession, AsksForMissingUserNameAndPassword)
{
    QStringList questions;
    QLineEdit::EchoMode passwordEcho = QLineEdit::Normal;
    // Makes a handler for one prompt. text and isPassword are copied into it because they are gone
    // once the outer lambda returns, while questions and passwordEcho live in the test and are
    // taken by reference.
    const auto answer = [&](const QString& text, bool isPassword) {
        return [&, text, isPassword](QWidget* prompt) {
            questions.append(prompt->windowTitle() + " | " + Child<QLabel>(prompt, "lblQuestion")->text());
            auto* edit = Child<QLineEdit>(prompt, "edtAnswer");
            if (isPassword)
                passwordEcho = edit->echoMode();
            QTest::keyClicks(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
        };
    };
    AnswerNextModal("TfrmInputString", [&](QWidget* prompt) {
        answer(server.user(), false)(prompt);
        // Set up only after the first answer is typed, so the handlers run in the order of the
        // prompts: user name, then password.
        AnswerNextModal("TfrmInputString", answer(server.password(), true));
    });
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Ask", false, false)});
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
    EXPECT_EQ(questions, (QStringList{"Login to \"\"... | Username needed for login:",
                                      "Login to \"\"... | Password needed for login:"}));
    // passwordEcho starts as Normal and changes only in the password handler, so this also fails
    // when that prompt never came.
    EXPECT_EQ(passwordEcho, QLineEdit::Password);
}

