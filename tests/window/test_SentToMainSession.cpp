// The Send-To window at work against a real server (pyftpdlib): logging in, the prompts,
// browsing, sending the files, quitting and closing.
#include "window/uOverwritePrompt.h"
#include "window/uSendToSplash.h"
#include "window/uSentToMain.h"
#include "session/CertificateTrust.h"
#include "session/ProgressText.h"
#include "session/SendSession.h"
#include "session/uAppOptions.h"
#include "platform/FormatSettings.h"
#include "support/Scrambler.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/WindowEngine.h"
#include "tests/support/Loopback.h"
#include "tests/support/NotificationMock.h"
#include "tests/support/OfficeDialling.h"
#include "tests/support/RealFtpServers.h"
#include "ftp/CVNMFTP.h"
#include "ftp/FtpClient.h"
#include "window/FtpListView.h"
#include "window/FtpMsg.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTabWidget>
#include <QTreeWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <functional>
#include <gtest/gtest.h>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class SentToMainSession : public ::testing::Test {
protected:
    explicit SentToMainSession(RealServerKind kind = RealServerKind::Pyftpdlib) : server(kind) {}

    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        OverwriteDecision = odOverwrite;
    }
    void TearDown() override { HideSplash(); }

    // A profile for the test server (or another host and port); blank user or password
    // leave the key out.
    QString WriteProfile(const QString& name, bool withUser = true, bool withPassword = true,
                         const QString& password = {}, const QString& folder = RealFtpServer::uploadPath(),
                         const QString& host = RealFtpServer::host(), quint16 port = 0)
    {
        QString text = "[HostInfo]\r\nHost=" + host + "\r\nPort=" + QString::number(port ? port : server.port()) +
                       "\r\nDefaultDirectory=" + folder + "\r\n";
        if (withUser)
            text += "Username=" + server.user() + "\r\n";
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

    static bool WaitForListing(TfrmSentToMain& window, const QString& folder)
    {
        // The folder bar names the folder once its listing is shown (the engine alone
        // stands in the folder a moment before the listing goes out).
        return WaitFor([&] {
            return EngineOf(window) && EngineOf(window)->CurrentDirectory() == folder && !EngineOf(window)->Busy()
                   && Captions(window).contains("..")
                   && Child<QLabel>(&window, "pnlDirectory")->text().endsWith(QStringLiteral(" ") + folder);
        }, 15000);
    }

    // Whether the window was ever minimised while a file of the run was under way.
    static std::shared_ptr<bool> WatchMinimisedDuringRun(TfrmSentToMain& window)
    {
        auto minimised = std::make_shared<bool>(false);
        auto* session = window.findChild<TSendSession*>();
        EXPECT_NE(session, nullptr);
        if (!session)
            return minimised;
        const auto look = [&window, minimised] { *minimised = *minimised || window.isMinimized(); };
        QObject::connect(session, &TSendSession::FileStarted, &window, look);
        QObject::connect(session, &TSendSession::FileFinished, &window, look);
        return minimised;
    }

    void ExistingTargetsFollowTheAnswer();

    RealFtpServer server;
    QTemporaryDir local;
};

// vsftpd takes the login's resume probe, pyftpdlib refuses it in ASCII mode: existing
// targets are found by SIZE on the one, in the folder's listing on the other.
class SentToMainOnVsftpd : public SentToMainSession {
protected:
    SentToMainOnVsftpd() : SentToMainSession(RealServerKind::Vsftpd) {}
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
    EXPECT_TRUE(lines.contains("SENT:       PASS ********") || lines.filter("SENT:       PASS").size() == 1);
    EXPECT_TRUE(lines.filter(server.password()).isEmpty());  // never in the clear
    EXPECT_TRUE(lines.contains("STATUS:     Login successful"));
    EXPECT_TRUE(lines.contains("SENT:       CWD /upload"));
    EXPECT_FALSE(lines.filter(QRegularExpression("^            2\\d\\d")).isEmpty());
    auto* log = Child<TMFtpMessenger>(&window, "MFtpMessenger1");
    for (QTextBlock block = log->document()->firstBlock(); block.isValid(); block = block.next()) {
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
    ASSERT_TRUE(QDir(server.uploadFolder()).mkdir("inner"));
    WriteFile(server.uploadFolder() + "/inner/deep.txt", "x");
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Browse")});
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload"));
    auto* view = Child<TMFtpListView>(&window, "FTPListView");

    const auto doubleClick = [&](const QString& caption) {
        const int row = Captions(window).indexOf(caption);
        ASSERT_GE(row, 0) << caption.toStdString();
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    };
    doubleClick("inner");
    ASSERT_TRUE(WaitForListing(window, "/upload/inner"));
    EXPECT_EQ(Captions(window), (QStringList{"..", "deep.txt"}));
    EXPECT_EQ(Child<QLabel>(&window, "pnlDirectory")->text(), " /upload/inner");
    doubleClick("..");
    ASSERT_TRUE(WaitForListing(window, "/upload"));
    EXPECT_EQ(Captions(window), (QStringList{"..", "inner"}));
}

// An encrypted connection is marked in the folder bar, from what the client says of its
// connection (vsftpd with AUTH TLS, its certificate trusted before).
TEST(SentToMainOverTls, TheFolderBarMarksAnEncryptedConnection)
{
    RealFtpServer server(RealServerKind::Vsftpd, RealServerTls::Explicit);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QString error;
    ASSERT_TRUE(StoreTrustedFingerprint(server.host(), server.port(), server.fingerprint(), &error)) << error.toStdString();
    QTemporaryDir local;
    const QString profile = local.path() + "/Secure.S2M";
    WriteFile(profile, ("[HostInfo]\r\nHost=" + server.host() + "\r\nPort=" + QString::number(server.port())
                        + "\r\nDefaultDirectory=/upload\r\nSecurity=Explicit\r\nUsername=" + server.user()
                        + "\r\nPassword=" + ScrambleToHex(server.password()) + "\r\n").toUtf8());
    TfrmSentToMain window({"CVSendFiles", profile});
    window.show();
    const auto bar = [&] { return Child<QLabel>(&window, "pnlDirectory")->text(); };
    EXPECT_TRUE(WaitFor([&] { return bar() == " [TLS] /upload"; }, 15000)) << bar().toStdString();
    StoreTrustedFingerprint(server.host(), server.port(), QString(), nullptr);
    window.close();
    HideSplash();
}

// A folder whose listing goes beyond the bound the engine reads: the view shows what was
// read, and the folder bar says that the folder is not shown whole.
TEST_F(SentToMainSession, ListingCutOffMarksTheFolderIncomplete)
{
    for (int i = 0; i < 5; ++i)
        WriteFile(server.uploadFolder() + QStringLiteral("/f%1.txt").arg(i), "x");
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Cut")});
    QObject::connect(window.Session(), &TSendSession::ClientMade, [](TRemoteClient* client) {
        if (auto* ftp = qobject_cast<TFtpClient*>(client))
            ftp->Engine().SetListingBounds(2, 1 << 20);
    });
    window.show();
    const auto bar = [&] { return Child<QLabel>(&window, "pnlDirectory")->text(); };
    ASSERT_TRUE(WaitFor([&] { return bar().contains("incomplete"); }, 15000)) << bar().toStdString();
    EXPECT_EQ(bar(), " /upload  (incomplete: the listing was cut off)");
    EXPECT_LE(Captions(window).filter(QRegularExpression("^f\\d\\.txt$")).size(), 2);
}

TEST_F(SentToMainSession, SplashStaysWhenLoginFails)
{
    ShowSplash();
    // The refused password is asked again, with the server's words: no answer.
    QString asked;
    bool splashOverQuestion = true;
    const TModalAnswer password = AnswerNextModal("TfrmInputString", [&](QWidget* prompt) {
        asked = Child<QLabel>(prompt, "lblQuestion")->text();
        splashOverQuestion = SplashWindow() && SplashWindow()->isVisible();
        prompt->close();
    });
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Wrong", true, true, "not-the-password")});
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Stage() == TfrmSentToMain::TStage::LoginFailed; }, 15000))
        << LogLines(window).join("\n").toStdString();
    EXPECT_TRUE(asked.contains("The server refused the password: 530")) << asked.toStdString();
    EXPECT_TRUE(LogLines(window).filter("broke").isEmpty()) << LogLines(window).join("\n").toStdString();
    QTest::qWait(200);
    EXPECT_FALSE(splashOverQuestion);  // it stepped aside for the question
    EXPECT_TRUE(SplashShowing);
    ASSERT_NE(SplashWindow(), nullptr);
    EXPECT_TRUE(SplashWindow()->isVisible());  // and is back: no listing has been shown
    EXPECT_TRUE(window.isVisible());
    Child<QPushButton>(&window, "btnClose")->click();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SentToMainSession, AsksForMissingUserNameAndPassword)
{
    QStringList questions;
    QLineEdit::EchoMode passwordEcho = QLineEdit::Normal;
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
    TModalAnswer passwordPrompt;
    const TModalAnswer userPrompt = AnswerNextModal("TfrmInputString", [&](QWidget* prompt) {
        answer(server.user(), false)(prompt);
        passwordPrompt = AnswerNextModal("TfrmInputString", answer(server.password(), true));
    });
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Ask", false, false)});
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
    // A host given as an address is named by it (an IPv6 one in brackets).
    EXPECT_EQ(questions, (QStringList{"Login to \"127.0.0.1\"... | Username needed for login:",
                                      "Login to \"127.0.0.1\"... | Password needed for login:"}));
    EXPECT_EQ(passwordEcho, QLineEdit::Password);
}

TEST_F(SentToMainSession, FullRunUploadsQuitsAndCloses)
{
    const QString profile = WriteProfile("Demo Site");
    const QString a = LocalFile("a.txt", "alpha\n");
    const QString b = LocalFile("b b.bin", QByteArray(70000, '\x5a'));
    const QString empty = LocalFile("empty.txt", "");
    const QString backslash = LocalFile("back\\slash.txt", "back");
    ShowSplash();
    TfrmSentToMain window({"CVSendFiles", profile, a, b, empty, backslash});
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
    EXPECT_FALSE(SplashShowing);  // gone with the first listing
    EXPECT_EQ(window.windowTitle(), "Send-To \"Demo Site\"");
    EXPECT_EQ(Child<QLabel>(&window, "pnlDirectory")->text(), " /upload");
    // Nothing of a run before Start: the login's traffic is no run.
    for (const char* label : {"lblRunProgress", "lblFileCount", "lblProgress", "lblSpeed"})
        EXPECT_EQ(Child<QLabel>(&window, label)->text(), "") << label;

    Child<QPushButton>(&window, "btnStart")->click();  // returns when the files are sent
    ASSERT_TRUE(closed.count() == 1 || closed.wait(5000));
    EXPECT_EQ(ReadFile(server.localPath("a.txt")), "alpha\n");
    EXPECT_EQ(ReadFile(server.localPath("b b.bin")), QByteArray(70000, '\x5a'));
    EXPECT_EQ(ReadFile(server.localPath("empty.txt")), "");  // an empty file is a file too
    EXPECT_EQ(ReadFile(server.localPath("back\\slash.txt")), "back");
    // The whole run: 6 + 70,000 + 0 + 4 bytes.
    EXPECT_EQ(Child<QLabel>(&window, "lblRunProgress")->text(), "4 of 4 files  68.4 KB of 68.4 KB (100%)");
    // The last file's bytes, named as bytes.
    EXPECT_EQ(Child<QLabel>(&window, "lblProgress")->text(), "4 of 4 bytes");
    EXPECT_TRUE(LogLines(window).contains("SENT:       QUIT")) << LogLines(window).join("\n").toStdString();
    EXPECT_FALSE(window.isVisible());
    // The folder view shows what the run left on the server, with no listing after the
    // first STOR.
    QHash<QString, QString> sizes;
    const TMFtpListModel* model = Child<TMFtpListView>(&window, "FTPListView")->Model();
    for (int row = 0; row < model->RowCount(); ++row)
        sizes.insert(model->Row(row).Cells[0], model->Row(row).Cells[1]);
    EXPECT_EQ(sizes, (QHash<QString, QString>{{"..", ""}, {"a.txt", "6"}, {"b b.bin", "70,000"}, {"empty.txt", "0"},
                                              {"back\\slash.txt", "4"}}));
    const QStringList lines = LogLines(window);
    const qsizetype firstStore = lines.indexOf(QRegularExpression("^SENT:       STOR .*"));
    ASSERT_GE(firstStore, 0);
    EXPECT_TRUE(lines.mid(firstStore).filter(QRegularExpression("^SENT:       (LIST|MLSD)")).isEmpty())
        << lines.join("\n").toStdString();
}

// A folder tree's files go into its folders, which the session enters and lists on the
// way: the view stays on the run's folder all along and shows the tree's top folder
// beside the file stored there.
TEST_F(SentToMainSession, AFolderTreeLeavesTheViewOnTheRunsFolder)
{
    const QString tree = local.path() + "/site";
    ASSERT_TRUE(QDir().mkpath(tree + "/a"));
    WriteFile(tree + "/a/x.bin", "x");
    WriteFile(tree + "/y.bin", "y");
    ASSERT_TRUE(QDir().mkpath(server.localPath("site/a")));  // one folder there already, listed on the way
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Tree"), tree, LocalFile("top.txt", "top")});
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);
    QStringList bars;  // the folder bar as each file's result comes
    QObject::connect(window.Session(), &TSendSession::FileFinished, &window,
                     [&] { bars << Child<QLabel>(&window, "pnlDirectory")->text(); });
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
    Child<QPushButton>(&window, "btnStart")->click();
    ASSERT_TRUE(closed.count() == 1 || closed.wait(5000)) << LogLines(window).join("\n").toStdString();
    EXPECT_EQ(bars, QStringList(3, " /upload"));
    EXPECT_EQ(ReadFile(server.localPath("site/a/x.bin")), "x");
    EXPECT_EQ(ReadFile(server.localPath("site/y.bin")), "y");
    const QStringList lines = LogLines(window);
    EXPECT_FALSE(lines.filter(QRegularExpression("^SENT:       CWD .*site")).isEmpty()) << lines.join("\n").toStdString();
    const auto* view = Child<TMFtpListView>(&window, "FTPListView");
    QStringList shown;
    for (int row = 0; row < view->Model()->RowCount(); ++row)
        shown.append(view->Model()->Row(row).Cells[0]);
    EXPECT_EQ(shown, (QStringList{"..", "site", "top.txt"}));
    EXPECT_TRUE(view->IsFolderItem(1));
    EXPECT_EQ(Child<QLabel>(&window, "pnlDirectory")->text(), " /upload");
}

// The file's counter and the run's are drawn together from the same moment: at any time
// the run line counts exactly the bytes the file line shows (a run of one file).
TEST_F(SentToMainSession, TheFileAndRunCountersAgree)
{
    const qint64 size = 24 << 20;
    const QString big = LocalFile("big.bin", QByteArray(size, 'b'));
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Counters"), big});
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);
    int samples = 0;
    QStringList disagreements;
    QObject::connect(window.Session(), &TSendSession::ClientMade, &window, [&](TRemoteClient* client) {
        // After the window's own handlers: what they drew is on the labels.
        QObject::connect(client, &TRemoteClient::TransferProgress, &window, [&] {
            const QString file = Child<QLabel>(&window, "lblProgress")->text();
            const QString run = Child<QLabel>(&window, "lblRunProgress")->text();
            const QString done = QString(file.section(' ', 0, 0)).remove(FormatSettings().ThousandSeparator);
            ++samples;
            const QString expected = FormatProgressLine(RunFilesText(0, 1), done.toLongLong(), size, 0, 0);
            if (run != expected)
                disagreements << file + " | " + run + " | " + expected;
        });
    });
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
    Child<QPushButton>(&window, "btnStart")->click();
    ASSERT_TRUE(closed.count() == 1 || closed.wait(5000));
    EXPECT_GE(samples, 3);  // how many depends on the machine; a few show the agreement
    EXPECT_TRUE(disagreements.isEmpty()) << disagreements.size() << " of " << samples << ", first: "
                                         << disagreements.value(0).toStdString();
    EXPECT_EQ(Child<QLabel>(&window, "lblRunProgress")->text(), "1 of 1 files  24.0 MB of 24.0 MB (100%)");
}

// vsftpd takes the resume probe: the engine asks after SIZE.
TEST_F(SentToMainOnVsftpd, ExistingTargetsFollowTheAnswer)
{
    ExistingTargetsFollowTheAnswer();
}

// pyftpdlib refuses it: the session finds the targets in the folder's listing.
TEST_F(SentToMainSession, ExistingTargetsFollowTheAnswerWithoutResume)
{
    ExistingTargetsFollowTheAnswer();
}

void SentToMainSession::ExistingTargetsFollowTheAnswer()
{
    struct Case {
        const char* name;
        const char* choice;
        const char* button;
        int expectedPrompts;
        QByteArray expected[3];  // contents of x1..x3 on the server afterwards
        bool allStored;          // the window closes by itself; else it stays with the files marked
    };
    const QByteArray local = "LOCAL-CONTENT-1234567890";
    const QByteArray remote = "LOCAL-";  // a broken earlier transfer: resumable
    const Case cases[] = {
        {"overwrite, OK: asks again", "cbxOverwrite", "BitBtn2", 3, {local, local, local}, true},
        {"resume, All", "cbxResume", "BitBtn1", 1, {local, local, local}, true},
        {"Abort", "cbxOverwrite", "BitBtn4", 1, {remote, remote, remote}, false},
        {"cancel, All: only this one", "cbxCancel", "BitBtn1", 3, {remote, remote, remote}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverwriteDecision = odOverwrite;
        QStringList paths;
        for (const char* name : {"x1.bin", "x2.bin", "x3.bin"}) {
            WriteFile(server.localPath(name), remote);
            // The server's own account must be able to overwrite what the test left there.
            QFile::setPermissions(server.localPath(name), QFile::ReadOwner | QFile::WriteOwner
                                  | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther);
            paths.append(LocalFile(name, local));
        }
        QFile::remove(server.localPath("new.bin"));
        paths.append(LocalFile("new.bin", "new"));

        int prompts = 0;
        std::vector<TModalAnswer> answered;
        answered.reserve(4);
        std::function<void(QWidget*)> answer = [&](QWidget* prompt) {
            ++prompts;
            // The indicator: the prompt widens for long names, the middle of the text moves.
            QTest::mouseClick(Child<QRadioButton>(prompt, c.choice), Qt::LeftButton, {}, QPoint(8, 8));
            Child<QPushButton>(prompt, c.button)->click();
            if (prompts < c.expectedPrompts)
                answered.push_back(AnswerNextModal("TfrmOverwritePrompt", answer));
        };
        answered.push_back(AnswerNextModal("TfrmOverwritePrompt", answer));
        TfrmSentToMain window(QStringList{"CVSendFiles", WriteProfile("Exists")} + paths);
        QSignalSpy closed(&window, &TfrmSentToMain::Closed);
        window.show();
        ASSERT_TRUE(WaitForListing(window, "/upload"));
        const std::shared_ptr<bool> minimised = WatchMinimisedDuringRun(window);
        Child<QPushButton>(&window, "btnStart")->click();
        ASSERT_TRUE(WaitFor([&] { return closed.count() == 1 || window.Stage() == TfrmSentToMain::TStage::NotStored; },
                            5000));
        EXPECT_FALSE(*minimised);  // neither by Start nor after the question
        EXPECT_EQ(closed.count() == 1, c.allStored);
        EXPECT_EQ(window.ExitStatus(), c.allStored ? 0 : 1);
        EXPECT_EQ(prompts, c.expectedPrompts) << LogLines(window).join("\n").toStdString();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ReadFile(server.localPath(QString("x%1.bin").arg(i + 1))), c.expected[i]) << i;
        EXPECT_EQ(ReadFile(server.localPath("new.bin")), "new");
        // A skip is the user's choice: a status line, never an error.
        const QStringList lines = LogLines(window);
        for (const char* name : {"x1.bin", "x2.bin", "x3.bin"}) {
            const QString skipped = QString("STATUS:     %1: exists on the server: skipped").arg(name);
            EXPECT_EQ(lines.contains(skipped), !c.allStored) << name << "\n" << lines.join("\n").toStdString();
            EXPECT_TRUE(lines.filter(QRegularExpression("^ERROR:.*" + QRegularExpression::escape(name))).isEmpty())
                << lines.join("\n").toStdString();
        }
    }
}

// The window stays in view during the run, whoever has the focus; a user who is in
// another window when the run ends gets a desktop notice, where a notification service
// runs. Without one nothing is shown and the run ends as ever.
TEST_F(SentToMainSession, StaysInViewAndNoticesTheEndWhenElsewhere)
{
    struct Case {
        const char* name;
        bool windowActive;
        bool service;
        int notices;
    };
    const Case cases[] = {
        {"the window has the focus: no notice", true, true, 0},
        {"another window has it: one notice", false, true, 1},
        {"no notification service: none, and the run ends", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationMock notices;
        ASSERT_TRUE(c.service ? notices.start() : notices.startBus()) << notices.error().toStdString();
        QFile::remove(server.localPath("n.txt"));
        TfrmSentToMain window({"CVSendFiles", WriteProfile("Notice"), LocalFile("n.txt", "note\n")});
        QSignalSpy closed(&window, &TfrmSentToMain::Closed);
        QWidget elsewhere;
        window.show();
        ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
        QWidget* focused = c.windowActive ? static_cast<QWidget*>(&window) : &elsewhere;
        focused->show();
        focused->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(focused));
        const std::shared_ptr<bool> minimised = WatchMinimisedDuringRun(window);
        Child<QPushButton>(&window, "btnStart")->click();
        ASSERT_TRUE(closed.count() == 1 || closed.wait(5000));
        EXPECT_FALSE(*minimised);
        EXPECT_EQ(ReadFile(server.localPath("n.txt")), "note\n");
        if (!c.service)
            continue;
        const QList<QVariantList> calls = notices.notifications();
        ASSERT_EQ(calls.size(), c.notices);
        if (c.notices) {
            EXPECT_EQ(calls[0].value(3).toString(), "Send-To \"Notice\"");
            EXPECT_EQ(calls[0].value(4).toString(), "1 of 1 files stored.");
        }
    }
}

// A file that is not stored keeps the window open: the server refused it, it was deleted
// before Start, or it was never there. Each row says what became of its file, the
// summary line counts them, QUIT has gone out, and the exit status is 1.
TEST_F(SentToMainSession, FilesNotStoredKeepTheWindowOpenWithThemMarked)
{
    const QString kept = LocalFile("kept.txt", "kept\n");
    const QString gone = LocalFile("gone.txt", "gone\n");
    const QString never = local.path() + "/never.txt";
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Marked"), kept, gone, never});
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
    ASSERT_TRUE(QFile::remove(gone));
    Child<QPushButton>(&window, "btnStart")->click();
    ASSERT_TRUE(WaitFor([&] { return window.Stage() == TfrmSentToMain::TStage::NotStored; }, 15000))
        << LogLines(window).join("\n").toStdString();
    ASSERT_TRUE(WaitFor([&] { return LogLines(window).contains("SENT:       QUIT"); }, 5000));
    QTest::qWait(700);  // longer than the window waits before it closes after a whole run
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(window.ExitStatus(), 1);
    EXPECT_EQ(ReadFile(server.localPath("kept.txt")), "kept\n");
    EXPECT_EQ(ReadFile(server.localPath("gone.txt")), "<missing>");
    EXPECT_EQ(Child<QLabel>(&window, "lblRunProgress")->text(), "1 of 3 files stored, 2 not stored: the Files page says why.");
    auto* pages = Child<QTabWidget>(&window, "PageControl1");
    EXPECT_EQ(pages->currentWidget()->objectName(), "TabSheet2");
    QStringList rows;
    auto* files = Child<QTreeWidget>(&window, "lvFiles");
    for (int i = 0; i < files->topLevelItemCount(); ++i)
        rows << files->topLevelItem(i)->text(0) + " | " + files->topLevelItem(i)->text(2);
    ASSERT_EQ(rows.size(), 3) << rows.join("\n").toStdString();
    EXPECT_EQ(rows[0], "kept.txt | stored");
    EXPECT_EQ(rows[1], "gone.txt | No such file or directory");
    EXPECT_EQ(rows[2], never + " | no such file");
    EXPECT_FALSE(Child<QPushButton>(&window, "btnStart")->isEnabled());
    // Closing it now asks nothing: the run is over.
    Child<QPushButton>(&window, "btnClose")->click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window.isVisible());
}

// A login that fails, or a default folder that is not there, is said as soon as it is
// known: the server and its words in the summary line and the log (and in the folder bar
// when the login never came through), no endless "Logging in...", Start sends nothing,
// and the exit status is 1.
TEST_F(SentToMainSession, LoginFailuresAreSaidAndNothingIsSent)
{
    const QString port = QString::number(server.port());
    const quint16 closedPort = FreeLoopbackPort();
    struct Case {
        const char* name;
        QString profile;
        QString problem;  // the beginning of what the window says
        bool loggedIn;    // the login came through (the folder bar shows where it landed)
    };
    const Case cases[] = {
        {"refused password", WriteProfile("Wrong", true, true, "not-the-password"),
         "127.0.0.1:" + port + ": the login failed: 530 Authentication failed.", false},
        {"closed port", WriteProfile("Closed", true, true, {}, RealFtpServer::uploadPath(), "127.0.0.1", closedPort),
         "127.0.0.1:" + QString::number(closedPort) + ": the login failed: Connection Refused", false},
        // A name the resolver refuses without asking anyone.
        {"unknown host", WriteProfile("Unknown", true, true, {}, RealFtpServer::uploadPath(), "no..such-host", 21),
         "no..such-host:21: the login failed: Address resolution error", false},
        {"missing default folder", WriteProfile("Nowhere", true, true, {}, "/no/such/folder"),
         "127.0.0.1:" + port + ": cannot change into the default folder '/no/such/folder': ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = LocalFile("never.txt", "never");
        TfrmSentToMain window({"CVSendFiles", c.profile, file});
        // A broken login may offer to connect again: no.
        QTimer noRetry;
        QObject::connect(&noRetry, &QTimer::timeout, [] {
            // Nor is a refused password given again.
            if (QWidget* modal = QApplication::activeModalWidget();
                modal && (modal->inherits("TfrmDisconnectMessage") || modal->inherits("TfrmInputString")))
                modal->close();
        });
        noRetry.start(20);
        window.show();
        ASSERT_TRUE(WaitFor([&] { return window.Stage() == TfrmSentToMain::TStage::LoginFailed; }, 15000))
            << LogLines(window).join("\n").toStdString();
        const QString said = Child<QLabel>(&window, "lblRunProgress")->text();
        EXPECT_TRUE(said.startsWith(c.problem)) << said.toStdString();
        EXPECT_EQ(LogLines(window).filter("ERROR:      " + said).size(), 1) << LogLines(window).join("\n").toStdString();
        const QString bar = Child<QLabel>(&window, "pnlDirectory")->text();
        EXPECT_EQ(bar, c.loggedIn ? QString(" /") : " " + said);
        EXPECT_FALSE(window.IsBusyShown());
        EXPECT_FALSE(Child<QPushButton>(&window, "btnStart")->isEnabled());
        Child<QPushButton>(&window, "btnStart")->click();  // does nothing
        if (c.loggedIn)
            EXPECT_TRUE(WaitFor([&] { return LogLines(window).contains("SENT:       QUIT"); }, 5000));
        QTest::qWait(200);
        EXPECT_TRUE(LogLines(window).filter("STOR").isEmpty()) << LogLines(window).join("\n").toStdString();
        EXPECT_EQ(ReadFile(server.localPath("never.txt")), "<missing>");
        EXPECT_EQ(QFile(QDir(server.uploadFolder()).filePath("../never.txt")).exists(), false);
        EXPECT_EQ(window.ExitStatus(), 1);
        window.close();
    }
}

// The folder view sorts by its column whatever the listing command: pyftpdlib lists in
// the order its disk gives.
TEST_F(SentToMainSession, ListingsAreSortedByNameWithListAndMlsd)
{
    const QStringList names{"kilo.txt", "alpha.txt", "mike", "echo.bin", "zulu.txt", "bravo.dat", "oscar.txt",
                            "golf.txt", "yankee.txt", "charlie.txt", "lima.txt", "delta"};
    for (const QString& name : names) {
        if (!name.contains('.'))
            ASSERT_TRUE(QDir().mkpath(server.localPath(name)));
        else
            WriteFile(server.localPath(name), "x");
    }
    // ".." on top, then the folders, then the files.
    const QStringList sorted{"..", "delta", "mike", "alpha.txt", "bravo.dat", "charlie.txt", "echo.bin", "golf.txt",
                             "kilo.txt", "lima.txt", "oscar.txt", "yankee.txt", "zulu.txt"};
    for (const char* command : {"LIST", "MLSD"}) {
        SCOPED_TRACE(command);
        const QString profile = WriteProfile(QString("Sorted %1").arg(command));
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray("ListCommand=") + command + "\r\n");
        file.close();
        TfrmSentToMain window({"CVSendFiles", profile});
        window.show();
        ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
        EXPECT_FALSE(LogLines(window).filter(QString("SENT:       %1").arg(command)).isEmpty())
            << LogLines(window).join("\n").toStdString();
        const TMFtpListModel* model = Child<TMFtpListView>(&window, "FTPListView")->Model();
        QStringList shown;
        for (int row = 0; row < model->RowCount(); ++row)
            shown.append(model->Row(row).Cells[0]);
        EXPECT_EQ(shown, sorted) << shown.join(", ").toStdString();
        // A LIST line of a file of this year gives the minute, an MLSD fact the second.
        const QString pattern = QString(command) == "LIST" ? "^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d$"
                                                           : "^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$";
        EXPECT_TRUE(QRegularExpression(pattern).match(model->Row(shown.indexOf("alpha.txt")).Cells[2]).hasMatch())
            << model->Row(shown.indexOf("alpha.txt")).Cells[2].toStdString();
        // The listing's own transfer is no file of the run: the counters stay empty.
        for (const char* label : {"lblProgress", "lblSpeed", "lblFilename", "lblRunProgress"})
            EXPECT_EQ(Child<QLabel>(&window, label)->text(), "") << label;
        window.close();
    }
}

// The window's questions do not hold the program while they wait: each is answered a
// while after it came up (a timer pressing its buttons), with the event loop running all
// along, and the answer is taken as if it had come at once.
TEST_F(SentToMainSession, QuestionsAnsweredAWhileAfterTheyCameUp)
{
    constexpr int kThinkMs = 700;
    struct Case {
        const char* name;
        bool withPassword;
        bool targetExists;
        const char* prompt;
        std::function<void(QWidget*)> answer;
    };
    const QString password = server.password();
    const Case cases[] = {
        {"the missing password", false, false, "TfrmInputString",
         [password](QWidget* prompt) {
             QTest::keyClicks(Child<QLineEdit>(prompt, "edtAnswer"), password);
             Child<QPushButton>(prompt, "BitBtn1")->click();
         }},
        {"an existing target", true, true, "TfrmOverwritePrompt",
         [](QWidget* prompt) {
             QTest::mouseClick(Child<QRadioButton>(prompt, "cbxOverwrite"), Qt::LeftButton, {}, QPoint(8, 8));
             Child<QPushButton>(prompt, "BitBtn2")->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverwriteDecision = odOverwrite;
        QFile::remove(server.localPath("late.txt"));
        if (c.targetExists) {
            WriteFile(server.localPath("late.txt"), "old");
            QFile::setPermissions(server.localPath("late.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                                    | QFile::WriteGroup | QFile::ReadOther
                                                                    | QFile::WriteOther);
        }
        TfrmSentToMain window({"CVSendFiles", WriteProfile("Late", true, c.withPassword), LocalFile("late.txt", "new\n")});
        QSignalSpy closed(&window, &TfrmSentToMain::Closed);
        int ticks = 0, ticksWhileUp = -1;
        QTimer other;
        QObject::connect(&other, &QTimer::timeout, [&ticks] { ++ticks; });
        other.start(10);
        const TModalAnswer later = AnswerNextModal(c.prompt, [&](QWidget* prompt) {
            const int ticksAsked = ticks;
            QTimer::singleShot(kThinkMs, prompt, [&, prompt, ticksAsked] {
                ticksWhileUp = ticks - ticksAsked;
                c.answer(prompt);
            });
        });
        window.show();
        ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
        QTimer::singleShot(0, Child<QPushButton>(&window, "btnStart"), &QPushButton::click);
        ASSERT_TRUE(closed.count() == 1 || closed.wait(15000)) << LogLines(window).join("\n").toStdString();
        EXPECT_GT(ticksWhileUp, kThinkMs / 10 / 4);
        EXPECT_EQ(ReadFile(server.localPath("late.txt")), "new\n");
        EXPECT_EQ(window.ExitStatus(), 0);
    }
}

// Cancel while the existing-target question is up: the abort question, Yes; the question
// goes, answered once with Cancel (the target stays as it was, no file after it is sent),
// QUIT goes out and the window closes.
TEST_F(SentToMainSession, CancelWithAQuestionUpClosesItAnsweredWithCancel)
{
    OverwriteDecision = odOverwrite;
    WriteFile(server.localPath("first.txt"), "old");
    QFile::remove(server.localPath("second.txt"));
    TfrmSentToMain window({"CVSendFiles", WriteProfile("Cancel"), LocalFile("first.txt", "new\n"),
                           LocalFile("second.txt", "second\n")});
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);
    QPointer<QWidget> question;
    TModalAnswer abort;
    const TModalAnswer exists = AnswerNextModal("TfrmOverwritePrompt", [&](QWidget* prompt) {
        question = prompt;
        abort = AnswerNextModal("QMessageBox", [](QWidget* box) {
            static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        QTimer::singleShot(0, Child<QPushButton>(&window, "btnClose"), &QPushButton::click);
    });
    window.show();
    ASSERT_TRUE(WaitForListing(window, "/upload")) << LogLines(window).join("\n").toStdString();
    QTimer::singleShot(0, Child<QPushButton>(&window, "btnStart"), &QPushButton::click);
    ASSERT_TRUE(closed.count() == 1 || closed.wait(15000)) << LogLines(window).join("\n").toStdString();
    ASSERT_TRUE(WaitFor([&] { return question.isNull(); }, 5000));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(ReadFile(server.localPath("first.txt")), "old");
    EXPECT_EQ(ReadFile(server.localPath("second.txt")), "<missing>");
    const QStringList lines = LogLines(window);
    EXPECT_TRUE(lines.filter("STOR").isEmpty()) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("SENT:       QUIT")) << lines.join("\n").toStdString();
    EXPECT_EQ(window.ExitStatus(), 1);
}

// Off line with automatic dialling on, the dialling question is a box over the window
// that the event loop runs under. Yes, pressed some time later, dials and the login goes
// on to the folder; a box still up when the window goes is answered No once: nothing is
// dialled and nothing is left to crash.
TEST_F(SentToMainSession, DialQuestionIsABoxOverTheWindowAnsweredLater)
{
    const auto box = [](QWidget& window) {
        for (QMessageBox* b : window.findChildren<QMessageBox*>())
            if (b->isVisible())
                return b;
        return static_cast<QMessageBox*>(nullptr);
    };
    {
        OpenSettings({});  // read first: reading them sets the dialling settings back
        TFakeRas& fake = StartOfficeDialling();
        TfrmSentToMain window({"CVSendFiles", WriteProfile("Dial")});
        window.show();
        ASSERT_TRUE(WaitFor([&] { return box(window) != nullptr; }, 15000)) << LogLines(window).join("\n").toStdString();
        QMessageBox* question = box(window);
        EXPECT_EQ(question->text(), "You are not connected to the Internet.\n\nDo you want to connect to \"Office\" ?");
        EXPECT_EQ(question->windowTitle(), "Confirm");
        EXPECT_EQ(window.Stage(), TfrmSentToMain::TStage::Opening);
        QTimer::singleShot(100, question, [question] { question->button(QMessageBox::Yes)->click(); });
        ASSERT_TRUE(WaitFor([&] { return window.Stage() == TfrmSentToMain::TStage::Ready; }, 15000))
            << LogLines(window).join("\n").toStdString();
        EXPECT_EQ(fake.Dials.size(), 1u);
        EXPECT_TRUE(DialedByProgram());
    }
    TFakeRas* again = nullptr;
    {
        again = &StartOfficeDialling();  // off line again
        TfrmSentToMain window({"CVSendFiles", WriteProfile("Dial")});
        window.show();
        ASSERT_TRUE(WaitFor([&] { return box(window) != nullptr; }, 15000));
    }
    QTest::qWait(200);  // a yes taken would have dialled by now
    EXPECT_TRUE(again->Dials.empty());
    EndOfficeDialling();
}
