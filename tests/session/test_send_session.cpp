// The one session flow behind both faces, against the scripted server: what the window
// and the batch mode each do with the same files (empty files, names with "\" and ":",
// existing names on a server that cannot resume, a listing that fails), Start during
// the login, Cancel during the first of three files, and the batch mode's error paths;
// then the exchanges of a run on several connections (an existing target and "All",
// Cancel, a refused login).
#include "terminal/BatchSession.h"
#include "editors/ProfileFields.h"
#include "session/SendSession.h"
#include "window/uSentToMain.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/WindowEngine.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/SessionWaits.h"
#include "ftp/CVNMFTP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <vector>

namespace {

const QByteArray kAbort("\xff\xf4\xff\xf2" "ABOR\r\n", 10);

// The login every case begins with. resume: whether the server takes the resume probe
// (then the engine itself asks SIZE before each upload).
ScriptedFtpServer& Login(ScriptedFtpServer& server, bool resume, const QByteArray& feat = "502 Command not implemented")
{
    return server.stepTimeout(20000)
        .reply("220 Scripted")
        .on("USER tester", "331 Password?")
        .on("PASS pw", "230 In")
        .on("SYST", "215 UNIX Type: L8")
        .on("REST 100", resume ? "350 Restarting at 100" : "502 REST not implemented")
        .on("REST 0", resume ? "350 Restarting at 0" : "502 REST not implemented")
        .on("FEAT", feat)
        .on("PWD", "257 \"/\" is current");
}

// The login of a connection made again after a break: the server's type is known from
// the first login, so no SYST.
ScriptedFtpServer& LoginAgain(ScriptedFtpServer& server, bool resume)
{
    return server.acceptControl()
        .reply("220 Scripted")
        .on("USER tester", "331 Password?")
        .on("PASS pw", "230 In")
        .on("REST 100", resume ? "350 Restarting at 100" : "502 REST not implemented")
        .on("REST 0", resume ? "350 Restarting at 0" : "502 REST not implemented")
        .on("FEAT", "502 Command not implemented")
        .on("PWD", "257 \"/\" is current");
}

// The login of a further connection of a run, up to where it asks where it stands (PWD,
// when it logs in together with the first) or enters a folder (CWD: the default folder,
// or the one the first connection stands in when it logs in after it). The server
// accepts the password only once `until` holds, when one is given.
ScriptedFtpServer& FurtherLogin(ScriptedFtpServer& server, std::function<bool()> until = {}, const std::string& what = {})
{
    server.stepTimeout(20000).reply("220 Scripted").on("USER tester", "331 Password?").expect("PASS pw");
    if (until)
        server.waitUntil(until, what);
    return server.reply("230 In")
        .on("SYST", "215 UNIX Type: L8")
        .on("REST 100", "502 REST not implemented")
        .on("REST 0", "502 REST not implemented")
        .on("FEAT", "502 Command not implemented");
}

// A listing of the current folder with these lines.
ScriptedFtpServer& Listing(ScriptedFtpServer& server, const QByteArray& lines, const QByteArray& command = "LIST")
{
    return server.on("TYPE A", "200 Type A")
        .pasv()
        .on(command, "150 Here it comes")
        .openData()
        .sendData(lines)
        .closeData()
        .reply("226 Done");
}

// typeFirst: TYPE A is not in force yet.
ScriptedFtpServer& FailedListing(ScriptedFtpServer& server, bool typeFirst = true)
{
    if (typeFirst)
        server.on("TYPE A", "200 Type A");
    return server.pasv().on("LIST", "550 Permission denied");
}

// typeFirst: TYPE I is not in force yet (after a listing, the first file of a run).
ScriptedFtpServer& Store(ScriptedFtpServer& server, const QByteArray& name, const QByteArray& content,
                         bool resume = false, bool typeFirst = true)
{
    if (typeFirst)
        server.on("TYPE I", "200 Type I");
    if (resume)
        server.on("SIZE " + name, "550 No such file");
    return server.pasv().on("STOR " + name, "150 Go ahead").openData().receiveData(content).reply("226 Stored");
}

// The targets of the run's files asked about in one write (TYPE I first unless it is in
// force), answered in order: by `replies`, or "550 No such file" for each.
ScriptedFtpServer& Probe(ScriptedFtpServer& server, const std::vector<QByteArray>& names,
                         const std::vector<QByteArray>& replies = {}, bool typeFirst = true)
{
    QByteArrayList answers;
    if (typeFirst) {
        server.expect("TYPE I");
        answers << "200 Type I";
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        server.expect("SIZE " + names[i]);
        answers << (i < replies.size() ? replies[i] : QByteArray("550 No such file"));
    }
    return server.reply(answers.join('\n'));
}

enum class TFace { Window, Batch };

// No terminal: the batch mode's questions get the answer that changes nothing, also
// when the tests run on one.
TQuestionTerminal NoTerminal()
{
    return {[] { return false; }, [](const QString&, bool) { return std::optional<QString>(); }};
}

std::string FaceName(const ::testing::TestParamInfo<TFace>& info)
{
    return info.param == TFace::Window ? "Window" : "Batch";
}

// What one run did with each file, whichever face ran it.
struct TRunOutcome {
    std::map<QString, TFileResult> files;  // by file name
    QString log;
    int exitStatus = -1;     // what the program would end with
    QStringList notStored;   // what the face shows of each file not stored
    bool Stored(const QString& name) const
    {
        const auto found = files.find(name);
        return found != files.end() && found->second.outcome == TFileOutcome::Stored;
    }
    QString Problem(const QString& name) const
    {
        const auto found = files.find(name);
        return found == files.end() ? QStringLiteral("<no result>") : found->second.problem;
    }
};

class SendSessionFaces : public ::testing::TestWithParam<TFace> {
protected:
    void SetUp() override { OverwriteDecision = odOverwrite; }
    void TearDown() override { OverwriteDecision = odOverwrite; }

    QString Profile(quint16 port, const QString& folder = {}, int connections = 1, const QString& password = "pw")
    {
        TProfileFields fields;
        fields.Connections = connections;
        fields.Host = "127.0.0.1";
        fields.Port = port;
        fields.Username = "tester";
        fields.Password = password;
        fields.DefaultDirectory = folder;
        const QString path = local.path() + "/Scripted.S2M";
        QString error;
        EXPECT_TRUE(WriteProfileFields(path, fields, &error)) << error.toStdString();
        return path;
    }

    QString LocalFile(const QString& name, const QByteArray& content)
    {
        const QString path = local.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
        return path;
    }

    // Runs the files through the face under test; the window's existing-target prompt and
    // the batch's --on-exists both skip.
    TRunOutcome Run(const QString& profile, const QStringList& files)
    {
        TRunOutcome outcome;
        const auto keep = [&outcome](int, int, const TFileResult& result) { outcome.files[result.file.name] = result; };
        if (GetParam() == TFace::Batch) {
            TBatchSession batch(profile, files, TOnExists::Skip);
            batch.SetTerminal(NoTerminal());
            QObject::connect(&batch.Session(), &TSendSession::FileFinished, keep);
            if (beforeRun)
                beforeRun(batch.Session());
            const TBatchResult result = batch.Run();
            outcome.log = result.sessionProblem;
            outcome.exitStatus = result.AllStored() ? 0 : 1;
            for (const TBatchFileResult& file : result.files)
                if (!file.stored)
                    outcome.notStored << QFileInfo(file.argument).fileName() + ": " + file.problem;
            return outcome;
        }
        TfrmSentToMain window(QStringList{"CVSendFiles", profile} + files);
        QObject::connect(window.Session(), &TSendSession::FileFinished, keep);
        if (beforeRun)
            beforeRun(*window.Session());
        QSignalSpy closed(&window, &TfrmSentToMain::Closed);
        window.show();
        EXPECT_TRUE(WaitFor([&] { return window.Session()->Phase() == TSessionPhase::Ready && EngineOf(window) && !EngineOf(window)->Busy(); },
                            15000));
        Child<QPushButton>(&window, "btnStart")->click();
        // Every file stored: the window closes by itself; otherwise it stays with them marked.
        EXPECT_TRUE(WaitFor([&] { return closed.count() == 1 || window.Stage() == TfrmSentToMain::TStage::NotStored; },
                            15000));
        outcome.log = Child<QPlainTextEdit>(&window, "MFtpMessenger1")->toPlainText();
        outcome.exitStatus = window.ExitStatus();
        auto* rows = Child<QTreeWidget>(&window, "lvFiles");
        for (int i = 0; i < rows->topLevelItemCount(); ++i)
            if (const QString mark = rows->topLevelItem(i)->text(2); !mark.isEmpty() && mark != "stored")
                outcome.notStored << rows->topLevelItem(i)->text(0) + ": " + mark;
        return outcome;
    }

    QTemporaryDir local;
    std::function<void(TSendSession&)> beforeRun;  // after the face is made, before it runs
};

}  // namespace

TEST_P(SendSessionFaces, EmptyFilesAndNamesWithBackslashOrColonAreSentAsTheyAre)
{
    ScriptedFtpServer server;
    Login(server, false);
    Listing(server, "");
    Probe(server, {"empty.txt", "a\\b.txt", "c:d.txt"});
    Store(server, "empty.txt", "", false, false);
    Store(server, "a\\b.txt", "back", false, false);
    Store(server, "c:d.txt", "colon", false, false);
    server.on("QUIT", "221 Bye").closeControl();
    server.start();
    const TRunOutcome run = Run(Profile(server.port()), {LocalFile("empty.txt", ""), LocalFile("a\\b.txt", "back"),
                                                         LocalFile("c:d.txt", "colon")});
    EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
    for (const char* name : {"empty.txt", "a\\b.txt", "c:d.txt"})
        EXPECT_TRUE(run.Stored(name)) << name << ": " << run.Problem(name).toStdString();
}

TEST_P(SendSessionFaces, ServerThatCannotResumeFindsExistingNamesInTheListing)
{
    ScriptedFtpServer server;
    Login(server, false);
    Listing(server, "-rw-r--r--   1 ftp ftp  6 Dec  1 10:00 exists.bin\r\n");
    Probe(server, {"exists.bin", "new.bin"}, {"213 6"});
    Store(server, "new.bin", "new", false, false);
    server.on("QUIT", "221 Bye").closeControl();
    server.start();
    QString facts;
    TModalAnswer prompt;
    if (GetParam() == TFace::Window)
        prompt = AnswerNextModal("TfrmOverwritePrompt", [&](QWidget* shown) {
            facts = Child<QLabel>(shown, "lblFacts")->text();
            QTest::mouseClick(Child<QRadioButton>(shown, "cbxCancel"), Qt::LeftButton, {}, QPoint(8, 8));
            Child<QPushButton>(shown, "BitBtn2")->click();
        }, 15000);
    const TRunOutcome run = Run(Profile(server.port()), {LocalFile("exists.bin", "local!!"), LocalFile("new.bin", "new")});
    EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();  // no STOR exists.bin
    EXPECT_FALSE(run.Stored("exists.bin"));
    EXPECT_EQ(run.files.at("exists.bin").outcome, TFileOutcome::Skipped);
    EXPECT_TRUE(run.Stored("new.bin")) << run.Problem("new.bin").toStdString();
    if (GetParam() == TFace::Window) {
        EXPECT_TRUE(facts.contains("This file: 7 bytes")) << facts.toStdString();
        EXPECT_TRUE(facts.contains("On the server: 6 bytes")) << facts.toStdString();
    }
}

TEST_P(SendSessionFaces, ListingThatFailsProtectsNothingSoTheFileIsNotSent)
{
    ScriptedFtpServer server;
    Login(server, false);
    FailedListing(server);  // after the login
    // The server answers neither SIZE nor MLST: only the listing could tell.
    Probe(server, {"maybe.bin"}, {"502 Command not implemented"});
    FailedListing(server);  // asked again before the first file
    server.on("QUIT", "221 Bye").closeControl();
    server.start();
    const TRunOutcome run = Run(Profile(server.port()), {LocalFile("maybe.bin", "data")});
    EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();  // no STOR at all
    EXPECT_EQ(run.files.at("maybe.bin").outcome, TFileOutcome::Failed);
    EXPECT_TRUE(run.Problem("maybe.bin").contains("listing failed")) << run.Problem("maybe.bin").toStdString();
}

// A refused upload is a file not stored in both faces: the window stays with the file
// marked, the batch lists it, and both end with exit status 1.
TEST_P(SendSessionFaces, RefusedUploadIsReportedAsNotStored)
{
    ScriptedFtpServer server;
    Login(server, false);
    Listing(server, "");
    Probe(server, {"refused.bin"});
    server.pasv().on("STOR refused.bin", "553 Not allowed here").on("QUIT", "221 Bye").closeControl();
    server.start();
    const TRunOutcome run = Run(Profile(server.port()), {LocalFile("refused.bin", "data")});
    EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
    EXPECT_EQ(run.files.at("refused.bin").outcome, TFileOutcome::Failed);
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_EQ(run.notStored.size(), 1) << run.log.toStdString();
    EXPECT_EQ(run.notStored[0], "refused.bin: " + run.Problem("refused.bin"));
}

// A listing never proves a name absent: the server hides names beginning with a dot, a
// folder that may be written but not read lists nothing and says so in a positive reply.
// Each target is asked about (the names of the run together, one round trip); the one
// the server has is kept, the others go. Where the server answers neither SIZE nor MLST,
// a listing that is not whole protects nothing.
TEST_P(SendSessionFaces, TargetsTheListingDoesNotShowAreAskedAboutNotOverwritten)
{
    struct TCase {
        const char* name;
        bool resume;         // the server takes the resume probe: the engine asks itself
        QByteArray listEnd;  // the listing's final reply
        QByteArray sizeOfHidden;
        bool sent;           // new.bin goes
    };
    const TCase cases[] = {
        {"hidden name", true, "226 Done", "213 6", true},
        {"hidden name, no resume", false, "226 Done", "213 6", true},
        {"write-only folder", true, "226 Transfer done (but failed to open directory)", "213 6", true},
        {"write-only folder, neither SIZE nor MLST", false, "226 Transfer done (but failed to open directory)",
         "502 Command not implemented", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        Login(server, c.resume);
        server.on("TYPE A", "200 Type A").pasv().on("LIST", "150 Here it comes").openData().closeData().reply(c.listEnd);
        Probe(server, {".hidden", "new.bin"}, {c.sizeOfHidden, c.sent ? "550 No such file" : c.sizeOfHidden});
        if (c.sent)
            server.pasv().on("STOR new.bin", "150 Go ahead").openData().receiveData("new").reply("226 Stored");
        server.on("QUIT", "221 Bye").closeControl();
        server.start();
        TModalAnswer prompt;
        if (GetParam() == TFace::Window && c.sent)
            prompt = AnswerNextModal("TfrmOverwritePrompt", [&](QWidget* shown) {
                QTest::mouseClick(Child<QRadioButton>(shown, "cbxCancel"), Qt::LeftButton, {}, QPoint(8, 8));
                Child<QPushButton>(shown, "BitBtn2")->click();
            }, 15000);
        const TRunOutcome run = Run(Profile(server.port()), {LocalFile(".hidden", "local!!"), LocalFile("new.bin", "new")});
        EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();  // never STOR .hidden
        if (c.sent) {
            EXPECT_EQ(run.files.at(".hidden").outcome, TFileOutcome::Skipped) << run.Problem(".hidden").toStdString();
            EXPECT_TRUE(run.Stored("new.bin")) << run.Problem("new.bin").toStdString();
        } else {
            for (const char* name : {".hidden", "new.bin"}) {
                EXPECT_EQ(run.files.at(name).outcome, TFileOutcome::Failed) << name;
                EXPECT_TRUE(run.Problem(name).contains("listing failed or is not complete")) << run.Problem(name).toStdString();
            }
        }
    }
}

// A connection that breaks under the second of three files does not end the run: the
// session connects again (the batch without asking, the window after its reconnection
// question), logs in, enters the upload folder, and sends the broken file again, resumed
// where the server can resume and holds no more than the file, else whole, then the third.
TEST_P(SendSessionFaces, RunGoesOnOverANewConnectionWhenItsConnectionBreaks)
{
    struct TCase {
        const char* name;
        std::function<void(ScriptedFtpServer&)> breaks;  // once STOR b.bin has its data connection
        QByteArray sizeAfter;  // the new connection's SIZE b.bin
        bool resumed;          // REST 3 and the rest of b.bin, else all of it again
        quint16 retryInterval = 0;  // seconds before the attempt (the wait must end by itself)
    };
    const TCase cases[] = {
        {"control connection dropped", [](ScriptedFtpServer& s) { s.receiveDataBytes(3).closeControl(); }, "213 3", true},
        {"data connection reset, then the session closed",
         [](ScriptedFtpServer& s) { s.receiveDataBytes(3).resetData().closeControl(); }, "213 3", true},
        {"452, then the session closed",
         [](ScriptedFtpServer& s) { s.receiveData("bbbbbb").reply("452 Insufficient storage space").closeControl(); },
         "550 No such file", false, 1},
        {"the server holds more than the file", [](ScriptedFtpServer& s) { s.receiveDataBytes(3).closeControl(); },
         "213 99", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        Login(server, true).on("CWD /up", "250 \"/up\" is current");
        Listing(server, "");
        Probe(server, {"a.bin", "b.bin", "c.bin"});
        Store(server, "a.bin", "aaaaaa", false, false);
        server.pasv().on("STOR b.bin", "150 Go ahead").openData();
        c.breaks(server);
        LoginAgain(server, true).on("CWD /up", "250 \"/up\" is current");
        Listing(server, "");
        server.on("TYPE I", "200 Type I").on("SIZE b.bin", c.sizeAfter).pasv();
        if (c.resumed)
            server.on("REST 3", "350 Restarting at 3").on("STOR b.bin", "150 Go ahead").openData().receiveData("bbb");
        else
            server.on("STOR b.bin", "150 Go ahead").openData().receiveData("bbbbbb");
        server.reply("226 Stored");
        Store(server, "c.bin", "cccccc", false, false);
        server.on("QUIT", "221 Bye").closeControl();
        server.start();
        int asked = 0;
        TModalAnswer retry;
        if (GetParam() == TFace::Window)
            retry = AnswerNextModal("TfrmDisconnectMessage", [&](QWidget* prompt) {
                ++asked;
                Child<QPushButton>(prompt, "btnRetry")->click();
            }, 15000);
        beforeRun = [&c](TSendSession& session) { session.SetRetryInterval(c.retryInterval); };
        const TRunOutcome run = Run(Profile(server.port(), "/up"), {LocalFile("a.bin", "aaaaaa"), LocalFile("b.bin", "bbbbbb"),
                                                                    LocalFile("c.bin", "cccccc")});
        EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
        for (const char* name : {"a.bin", "b.bin", "c.bin"})
            EXPECT_TRUE(run.Stored(name)) << name << ": " << run.Problem(name).toStdString();
        EXPECT_EQ(asked, GetParam() == TFace::Window ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Faces, SendSessionFaces, ::testing::Values(TFace::Window, TFace::Batch), FaceName);

class SendSessionWindow : public SendSessionFaces {};

TEST_F(SendSessionWindow, StartDuringTheLoginWaitsForIt)
{
    ScriptedFtpServer server;
    server.stepTimeout(20000).reply("220 Scripted").on("USER tester", "331 Password?");
    // The login is still running when Start is pressed.
    server.expect("PASS pw").pause(700).reply("230 In");
    server.on("SYST", "215 UNIX Type: L8")
        .on("REST 100", "502 no")
        .on("REST 0", "502 no")
        .on("FEAT", "502 Command not implemented")
        .on("PWD", "257 \"/\" is current");
    Listing(server, "");
    Probe(server, {"early.bin"});
    Store(server, "early.bin", "early", false, false);
    server.on("QUIT", "221 Bye").closeControl();
    server.start();
    TfrmSentToMain window({"CVSendFiles", Profile(server.port()), LocalFile("early.bin", "early")});
    std::vector<TFileResult> results;
    QObject::connect(window.Session(), &TSendSession::FileFinished,
                     [&](int, int, const TFileResult& result) { results.push_back(result); });
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);
    window.show();
    // The server holds back its answer to PASS: the login is still running.
    ASSERT_TRUE(WaitFor([&] { return window.Session()->Phase() == TSessionPhase::LoggingIn; }));
    Child<QPushButton>(&window, "btnStart")->click();
    ASSERT_TRUE(closed.count() == 1 || closed.wait(15000));
    EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, TFileOutcome::Stored) << results[0].problem.toStdString();
}

TEST_F(SendSessionWindow, CancelDuringTheFirstOfThreeFilesSendsNoOther)
{
    ScriptedFtpServer server;
    Login(server, true);
    Listing(server, "");
    // The first file is big; the server reads a little of it and then waits for the abort.
    // The names are asked about together first; the engine asks no SIZE of its own then.
    Probe(server, {"first.bin", "second.bin", "third.bin"})
        .pasv()
        .on("STOR first.bin", "150 Go ahead")
        .openData()
        .receiveDataBytes(65536)
        .expectRaw(kAbort)
        .closeData()
        .reply("426 Transfer aborted\n226 Abort successful")
        .on("QUIT", "221 Bye").closeControl();
    server.start();
    const QString first = local.path() + "/first.bin";
    {
        QFile big(first);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(256LL * 1024 * 1024));  // sparse: no disk space needed
    }
    TfrmSentToMain window({"CVSendFiles", Profile(server.port()), first, LocalFile("second.bin", "2"),
                           LocalFile("third.bin", "3")});
    std::vector<TFileResult> results;
    QObject::connect(window.Session(), &TSendSession::FileFinished,
                     [&](int, int, const TFileResult& result) { results.push_back(result); });
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);
    TModalAnswer question;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!EngineOf(window) || EngineOf(window)->CurrentOperation() != opUpload || EngineOf(window)->BytesTransferred() == 0)
            return;
        poll.stop();
        question = AnswerNextModal("QMessageBox", [](QWidget* box) {
            static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        Child<QPushButton>(&window, "btnClose")->click();
    });
    poll.start();
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Session()->Phase() == TSessionPhase::Ready && EngineOf(window) && !EngineOf(window)->Busy(); },
                        15000));
    Child<QPushButton>(&window, "btnStart")->click();  // returns once the send sequence has ended
    ASSERT_TRUE(closed.count() == 1 || closed.wait(15000));
    EXPECT_FALSE(window.isVisible());
    // The script has no STOR for the other two: any would be a mismatch.
    EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NE(results[0].outcome, TFileOutcome::Stored);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(results[i].outcome, TFileOutcome::NotSent) << i;
        EXPECT_TRUE(results[i].problem.contains("cancelled")) << results[i].problem.toStdString();
    }
    EXPECT_EQ(window.Session()->Phase(), TSessionPhase::Ended);
}

// The session alone (what the batch mode drives): files handed to it during the login
// wait for it instead of being refused as busy.
TEST_F(SendSessionWindow, SessionSendsFilesGivenDuringTheLogin)
{
    ScriptedFtpServer server;
    Login(server, false);
    Listing(server, "");
    Probe(server, {"during.bin"});
    Store(server, "during.bin", "during", false, false);
    server.on("QUIT", "221 Bye").closeControl();
    server.start();
    TSendSession session;
    session.SelectFiles({LocalFile("during.bin", "during")});
    session.Open(Profile(server.port()));
    ASSERT_EQ(session.Phase(), TSessionPhase::LoggingIn);  // the login runs
    ASSERT_NE(session.Client()->State(), TConnectionState::Ready);
    const QList<TFileResult> results = SendAndWait(session);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].outcome, TFileOutcome::Stored) << results[0].problem.toStdString();
    session.Quit();
    EXPECT_TRUE(WaitUntilClosed(session));
    EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
}

// The batch mode's error paths, in the process, against exact exchanges.
TEST_F(SendSessionWindow, BatchErrorPaths)
{
    struct TCase {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        const char* folder;
        const char* sessionProblem;  // empty: the session went on to the file
        const char* fileProblem;
        bool connectsAgain = true;  // false: the run is not continued over a new connection
    };
    const TCase cases[] = {
        {"login refused",
         [](ScriptedFtpServer& s) {
             s.reply("220 Scripted").on("USER tester", "331 Password?").on("PASS pw", "530 Login incorrect");
         },
         "", "the login failed", "not sent"},
        {"greeting refused",
         [](ScriptedFtpServer& s) { s.reply("421 Too many users, sorry").closeControl(); },
         "", "the login failed: 421 Too many users, sorry", "not sent"},
        {"default folder refused",
         [](ScriptedFtpServer& s) {
             // As in the window, the folder that is current now is listed all the same.
             Login(s, false).on("CWD /nowhere", "550 No such folder");
             Listing(s, "").on("QUIT", "221 Bye").closeControl();
         },
         "/nowhere", "cannot change into the default folder '/nowhere'", "not sent"},
        {"upload refused",
         [](ScriptedFtpServer& s) {
             Login(s, false);
             Listing(s, "");
             // The name is asked about (the listing cannot tell that it is free): STOR then
             // goes out with PASV.
             Probe(s, {"file.bin"}).pasvWithCommandAhead("STOR file.bin").reply("553 Not allowed");
             s.on("QUIT", "221 Bye").closeControl();
         },
         "", "", "the server does not accept this file name (553 Not allowed)"},
        {"connection closed during the upload",
         [](ScriptedFtpServer& s) {
             Login(s, false);
             Listing(s, "");
             Probe(s, {"file.bin"}).pasvWithCommandAhead("STOR file.bin").closeControl();
         },
         "", "", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        server.stepTimeout(20000);
        c.script(server);
        server.start();
        const QString file = LocalFile("file.bin", "payload");
        TBatchSession batch(Profile(server.port(), c.folder), {file}, TOnExists::Overwrite);
        batch.SetTerminal(NoTerminal());
        batch.Session().SetReconnecting(c.connectsAgain);
        const TBatchResult result = batch.Run();
        EXPECT_FALSE(result.AllStored());
        EXPECT_TRUE(result.sessionProblem.contains(c.sessionProblem)) << result.sessionProblem.toStdString();
        EXPECT_EQ(result.sessionProblem.isEmpty(), QByteArray(c.sessionProblem).isEmpty())
            << result.sessionProblem.toStdString();
        ASSERT_EQ(result.files.size(), 1);
        EXPECT_FALSE(result.files[0].stored);
        EXPECT_FALSE(result.files[0].problem.isEmpty());
        EXPECT_TRUE(result.files[0].problem.contains(c.fileProblem)) << result.files[0].problem.toStdString();
        EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
    }
}

// A listing does not prove a name absent, however fresh and whole: every name of the
// run is asked about (in one write, before the first file), whatever the listing showed;
// a name the server has in any case is asked about and skipped.
TEST_F(SendSessionWindow, EveryNameIsAskedAboutWhateverTheListingShows)
{
    struct TCase {
        const char* name;
        QByteArray listing;
        bool mlsd = false;
    };
    const QByteArray mlsd = "type=cdir;modify=20261201100000; /\r\ntype=pdir;modify=20261201100000; ..\r\n"
                            "type=file;size=6;modify=20261201100000; exists.bin\r\n"
                            "type=file;size=6;modify=20261201100000; CASE.BIN\r\n";
    const TCase cases[] = {
        {"listing read whole",
         "-rw-r--r--   1 ftp ftp  6 Dec  1 10:00 exists.bin\r\n-rw-r--r--   1 ftp ftp  6 Dec  1 10:00 CASE.BIN\r\n"},
        {"listing with a line it cannot read",
         "-rw-r--r--   1 ftp ftp  6 Dec  1 10:00 exists.bin\r\n-rw-r--r--   1 ftp ftp  6 Dec  1 10:00 CASE.BIN\r\n"
         "?? what is this\r\n"},
        {"empty listing", ""},
        // The folder itself and its parent are no unread lines.
        {"MLSD listing read whole", mlsd, true},
        {"MLSD listing with a line without facts", mlsd + "nofacts\r\n", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        Login(server, true, c.mlsd ? "211-Features:\n MLST type*;size*;modify*;\n211 End" : "502 Command not implemented");
        Listing(server, c.listing, c.mlsd ? "MLSD" : "LIST");
        Probe(server, {"new1.bin", "exists.bin", "case.bin", "new2.bin"},
              {"550 No such file", "213 6", "213 6", "550 No such file"});
        const auto store = [&](const QByteArray& name) {
            server.pasv().on("STOR " + name, "150 Go").openData().receiveData(name).reply("226 Stored");
        };
        store("new1.bin");  // exists.bin and case.bin are skipped: no STOR
        store("new2.bin");
        server.on("QUIT", "221 Bye").closeControl();
        server.start();
        QStringList files;
        for (const char* name : {"new1.bin", "exists.bin", "case.bin", "new2.bin"})
            files << LocalFile(name, name);
        TBatchSession batch(Profile(server.port()), files, TOnExists::Skip);
        batch.SetTerminal(NoTerminal());
        const TBatchResult result = batch.Run();
        EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
        ASSERT_EQ(result.files.size(), 4);
        EXPECT_TRUE(result.files[0].stored);
        EXPECT_FALSE(result.files[1].stored);
        EXPECT_FALSE(result.files[2].stored);
        EXPECT_TRUE(result.files[3].stored);
    }
}

// Existing files sent again with the decision made for all of them (--on-exists=overwrite,
// or "O" at the first question) get no SIZE before STOR: its answer changes nothing.
TEST_F(SendSessionWindow, OverwritingEveryExistingTargetAsksNoSize)
{
    struct TCase {
        const char* name;
        TOnExists onExists;
        std::function<void(ScriptedFtpServer&)> probe;
    };
    const TCase cases[] = {
        {"--on-exists=overwrite", TOnExists::Overwrite, [](ScriptedFtpServer& server) { server.on("TYPE I", "200 Type I"); }},
        {"overwrite all at the first question", TOnExists::Ask,
         [](ScriptedFtpServer& server) { Probe(server, {"a.bin", "b.bin"}, {"213 3", "213 3"}); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        Login(server, true);
        Listing(server, "-rw-r--r--   1 ftp ftp  3 Dec  1 10:00 a.bin\r\n-rw-r--r--   1 ftp ftp  3 Dec  1 10:00 b.bin\r\n");
        c.probe(server);
        server.pasv().on("STOR a.bin", "150 Go").openData().receiveData("a.bin").reply("226 Stored");
        // b.bin exists: its STOR waits for the 227 (behind a refused PASV it would empty it).
        server.pasv().on("STOR b.bin", "150 Go").openData().receiveData("b.bin").reply("226 Stored");
        server.on("QUIT", "221 Bye").closeControl();
        server.start();
        TBatchSession batch(Profile(server.port()), {LocalFile("a.bin", "a.bin"), LocalFile("b.bin", "b.bin")}, c.onExists);
        QStringList questions;
        batch.SetTerminal({[] { return true; }, [&](const QString& question, bool) -> std::optional<QString> {
                               questions << question;
                               return QStringLiteral("O");
                           }});
        const TBatchResult result = batch.Run();
        EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
        EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString();
        EXPECT_EQ(questions.size(), c.onExists == TOnExists::Ask ? 1 : 0) << questions.join('\n').toStdString();
    }
}

// On one connection, the size check of a stored file goes out with the next file's PASV
// and STOR (the server reads all three before it answers), so it costs no round trip of
// its own; the last file is checked at once. The file is reported when its check is
// answered: a copy that differs fails that file, not the one whose commands carried the
// check. A next file that sends nothing (its name exists and is skipped) leaves the
// check to go alone.
TEST_F(SendSessionWindow, StoredFilesAreCheckedWithTheNextFilesCommands)
{
    struct TCase {
        const char* name;
        QByteArray listing;
        QStringList files;
        std::function<void(ScriptedFtpServer&)> script;
        std::vector<std::pair<QString, QString>> outcomes;  // name, "" or part of the problem
        bool quits = true;  // the connection stands at the end (else the run does not connect again)
    };
    const auto store = [](ScriptedFtpServer& server, const QByteArray& name) {
        server.openData().reply("150 Go").receiveData(name).reply("226 Stored");
    };
    const TCase cases[] = {
        {"three files, the second differs",
         "",
         {"a.bin", "b.bin", "c.bin"},
         [&](ScriptedFtpServer& server) {
             Probe(server, {"a.bin", "b.bin", "c.bin"}).pasvWithCommandAhead("STOR a.bin");
             store(server, "a.bin");
             server.expect("SIZE a.bin").expect("PASV").expect("STOR b.bin").reply("213 5").announcePasv();
             store(server, "b.bin");
             server.expect("SIZE b.bin").expect("PASV").expect("STOR c.bin").reply("213 999").announcePasv();
             store(server, "c.bin");
             server.on("SIZE c.bin", "213 5");
         },
         {{"a.bin", ""}, {"b.bin", "b.bin: stored, but the server's copy differs (it has 999 bytes, the local file 5)"},
          {"c.bin", ""}}},
        {"the next file is skipped",
         "-rw-r--r--   1 ftp ftp  6 Dec  1 10:00 x.bin\r\n",
         {"a.bin", "x.bin"},
         [&](ScriptedFtpServer& server) {
             Probe(server, {"a.bin", "x.bin"}, {"550 No such file", "213 6"}).pasvWithCommandAhead("STOR a.bin");
             store(server, "a.bin");
             server.on("SIZE a.bin", "213 5");
         },
         {{"a.bin", ""}, {"x.bin", ExistsSkipped}}},
        // The server confirmed a.bin, but the connection went before its check was
        // answered: a.bin is not counted as stored.
        {"the connection breaks before the check is answered",
         "",
         {"a.bin", "b.bin"},
         [&](ScriptedFtpServer& server) {
             Probe(server, {"a.bin", "b.bin"}).pasvWithCommandAhead("STOR a.bin");
             store(server, "a.bin");
             server.expect("SIZE a.bin").expect("PASV").expect("STOR b.bin").closeControl();
         },
         {{"a.bin", "stored but not verified (a.bin: stored, but not checked: the connection"}, {"b.bin", "connection"}},
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        Login(server, false, "211-Features:\n SIZE\n211 End");
        Listing(server, c.listing);
        c.script(server);
        if (c.quits)
            server.on("QUIT", "221 Bye").closeControl();
        server.start();
        QStringList files;
        for (const QString& name : c.files)
            files << LocalFile(name, name.toUtf8());
        TBatchSession batch(Profile(server.port()), files, TOnExists::Skip);
        batch.SetTerminal(NoTerminal());
        batch.Session().SetReconnecting(c.quits);
        QStringList order;
        std::map<QString, TFileResult> results;
        QObject::connect(&batch.Session(), &TSendSession::FileFinished, [&](int, int, const TFileResult& result) {
            order << result.file.name;
            results[result.file.name] = result;
        });
        batch.Run();
        EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
        EXPECT_EQ(order, c.files);
        for (const auto& [name, problem] : c.outcomes) {
            SCOPED_TRACE(name.toStdString());
            const TFileResult& result = results[name];
            EXPECT_EQ(result.outcome == TFileOutcome::Stored, problem.isEmpty());
            EXPECT_TRUE(result.problem.contains(problem)) << result.problem.toStdString();
        }
    }
}

// A folder among the arguments, on one connection: MKD with the folder's own name from
// inside its parent, CWD into it, no listing of a folder the run has just made, the
// folders without files at the end, then back to the upload folder. A folder the server
// will not make is reported by the paths of its files; the rest goes on.
TEST_F(SendSessionWindow, FolderTreeExchange)
{
    const QString tree = local.path() + "/site";
    QDir().mkpath(tree + "/a");
    QDir().mkpath(tree + "/no");
    QDir().mkpath(tree + "/zero");
    QFile::copy(LocalFile("x.bin", "x"), tree + "/a/x.bin");
    QFile::copy(LocalFile("n.bin", "n"), tree + "/no/n.bin");
    QFile::copy(LocalFile("y.bin", "y"), tree + "/y.bin");
    ScriptedFtpServer server;
    Login(server, false);
    Listing(server, "drwxr-xr-x   2 ftp ftp  0 Dec  1 10:00 other\r\n");
    server.on("MKD site", "257 \"/site\" created")
        .on("CWD /site", "250 \"/site\" is current")
        .on("MKD a", "257 \"/site/a\" created")
        .on("CWD /site/a", "250 \"/site/a\" is current");
    Store(server, "x.bin", "x");
    server.on("CWD /site", "250 \"/site\" is current").on("MKD no", "550 Permission denied").on("CWD /site/no", "550 No such folder");
    server.on("CWD /site", "250 \"/site\" is current");
    Store(server, "y.bin", "y", false, false);
    server.on("MKD zero", "257 \"/site/zero\" created").on("CWD /site/zero", "250 \"/site/zero\" is current");
    server.on("CWD /", "250 \"/\" is current");
    Listing(server, "drwxr-xr-x   2 ftp ftp  0 Dec  1 10:00 site\r\n");
    server.on("QUIT", "221 Bye").closeControl();
    server.start();
    TBatchSession batch(Profile(server.port()), {tree}, TOnExists::Skip);
    batch.SetTerminal(NoTerminal());
    const TBatchResult result = batch.Run();
    EXPECT_TRUE(server.finished(15000)) << server.report().toStdString();
    ASSERT_EQ(result.files.size(), 3);
    EXPECT_EQ(result.files[0].argument, "site/a/x.bin");
    EXPECT_TRUE(result.files[0].stored) << result.files[0].problem.toStdString();
    EXPECT_EQ(result.files[1].argument, "site/no/n.bin");
    EXPECT_FALSE(result.files[1].stored);
    EXPECT_TRUE(result.files[1].problem.contains("the remote folder 'site/no' could not be made (550 Permission denied)"))
        << result.files[1].problem.toStdString();
    EXPECT_EQ(result.files[2].argument, "site/y.bin");
    EXPECT_TRUE(result.files[2].stored) << result.files[2].problem.toStdString();
}

// Several connections, each against its own exact script. The scripts hold replies until
// another connection has come so far, so that every file goes to a known connection.
class SendSessionConnections : public SendSessionFaces {
protected:
    // A batch of these files over `connections` connections; the existing-target question
    // gets `answer`; the session's notices are kept. A profile without the password has
    // it asked at the first login.
    // Each connection's server went through its whole script.
    static void ExpectBothScriptsPlayed(ScriptedFtpServer& first, ScriptedFtpServer& second)
    {
        EXPECT_TRUE(first.finished(20000)) << first.report().toStdString();
        EXPECT_TRUE(second.finished(20000)) << second.report().toStdString();
    }

    TBatchResult RunBatch(quint16 port, int connections, const QStringList& names, const QString& answer = {},
                          const QString& password = "pw")
    {
        QStringList files;
        for (const QString& name : names)
            files << (QFileInfo::exists(local.path() + "/" + name) ? local.path() + "/" + name
                                                                    : LocalFile(name, name.toUtf8()));
        TBatchSession batch(Profile(port, {}, connections, password), files, TOnExists::Ask);
        batch.SetTerminal({[] { return true; }, [&](const QString& question, bool) -> std::optional<QString> {
                               questions << question;
                               return question.startsWith("Password") ? QStringLiteral("pw") : answer;
                           }});
        QObject::connect(&batch.Session(), &TSendSession::Notice, [&](const QString& text) { notices << text; });
        if (onStart)
            onStart(batch.Session());
        return batch.Run();
    }

    static bool Received(const ScriptedFtpServer& server, const QByteArray& command)
    {
        const std::vector<QByteArray> commands = server.commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    // The server stores `name` with this content (TYPE I first when typeFirst), but its
    // 226 waits until the condition holds, and then holdMs longer.
    static ScriptedFtpServer& StoreHeldUntil(ScriptedFtpServer& server, const QByteArray& name, const QByteArray& content,
                                             std::function<bool()> until, const std::string& what, int holdMs = 0,
                                             bool typeFirst = true)
    {
        if (typeFirst)
            server.on("TYPE I", "200 Type I");
        server.pasv().on("STOR " + name, "150 Go ahead").openData().receiveData(content).waitUntil(std::move(until), what);
        if (holdMs > 0)
            server.pause(holdMs);
        return server.reply("226 Stored");
    }

    // The server stores `name` (its content is its name), but its 226 waits until the
    // other connection has sent STOR otherName: that file surely goes there. Then QUIT.
    static void StoreWhileOtherSends(ScriptedFtpServer& server, const QByteArray& name, const ScriptedFtpServer& other,
                                     const QByteArray& otherName, bool typeFirst = true)
    {
        StoreHeldUntil(server, name, name, [&other, otherName] { return Received(other, "STOR " + otherName); },
                       "the other connection sends " + otherName.toStdString(), 0, typeFirst)
            .on("QUIT", "221 Bye")
            .closeControl();
    }

    // The first connection of a run of a.bin, b.bin and c.bin up to its drop in the middle
    // of a.bin, once the second connection has sent STOR b.bin; `dropped` is set then.
    static void FirstDropsUnderA(ScriptedFtpServer& first, const ScriptedFtpServer& second, bool resume,
                                 std::atomic<bool>& dropped)
    {
        Login(first, resume);
        Listing(first, "");
        Probe(first, {"a.bin", "b.bin", "c.bin"});
        first.pasv()
            .on("STOR a.bin", "150 Go ahead")
            .openData()
            .waitUntil([&second] { return Received(second, "STOR b.bin"); }, "the second connection sends b.bin")
            .receiveDataBytes(2)
            .closeControl()
            .call([&dropped] { dropped = true; });
    }

    QStringList questions;
    QStringList notices;
    std::function<void(TSendSession&)> onStart;
};

// Two existing targets on two connections: the first is asked about, "overwrite all" is
// the answer, and the second connection overwrites the other one without a question.
// Nothing is asked at the login: the second logs in together with the first.
TEST_F(SendSessionConnections, ExistingTargetAskedOnceAndAllHoldsForTheOtherConnection)
{
    ScriptedFtpServer first;
    ScriptedFtpServer& second = first.furtherConnection();
    Login(first, false);
    // The profile holds the password: the second connection logs in together with the
    // first, not after its listing.
    first.waitUntil([&] { return Received(second, "USER tester"); }, "the second connection logs in");
    Listing(first, "-rw-r--r--   1 ftp ftp  3 Dec  1 10:00 b.bin\r\n-rw-r--r--   1 ftp ftp  3 Dec  1 10:00 c.bin\r\n");
    Probe(first, {"a.bin", "b.bin", "c.bin"}, {"550 No such file", "213 3", "213 3"});
    Store(first, "a.bin", "a.bin", false, false);
    // b.bin was asked about before it came here; its end waits until c.bin is on its way.
    StoreWhileOtherSends(first, "b.bin", second, "c.bin", false);
    // The second connection stands ready only once the first has taken b.bin.
    FurtherLogin(second, [&] { return Received(first, "STOR b.bin"); }, "the first connection sends b.bin")
        .on("PWD", "257 \"/\" is current");
    Store(second, "c.bin", "c.bin");
    second.on("QUIT", "221 Bye").closeControl();
    first.start();
    const TBatchResult result = RunBatch(first.port(), 2, {"a.bin", "b.bin", "c.bin"}, "O");
    ExpectBothScriptsPlayed(first, second);
    EXPECT_EQ(questions.size(), 1) << questions.join('\n').toStdString();
    EXPECT_TRUE(questions.value(0).contains("'b.bin' exists")) << questions.join('\n').toStdString();
    EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString();
}

// Cancel while both connections send: each aborts its transfer, the file that no
// connection took yet is not sent, both connections QUIT.
TEST_F(SendSessionConnections, CancelAbortsTheTransferOnEveryConnection)
{
    for (const char* name : {"big1.bin", "big2.bin"}) {
        QFile big(local.path() + "/" + name);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(256LL * 1024 * 1024));  // sparse: no disk space needed
    }
    std::atomic<int> sending{0};
    const auto abortedTransfer = [&](ScriptedFtpServer& server, const QByteArray& name, bool typeFirst) {
        if (typeFirst)
            server.on("TYPE I", "200 Type I");
        server.pasv()
            .on("STOR " + name, "150 Go ahead")
            .openData()
            .receiveDataBytes(65536)
            .call([&] { ++sending; })
            .expectRaw(kAbort)
            .closeData()
            .reply("426 Transfer aborted\n226 Abort successful")
            .on("QUIT", "221 Bye")
            .closeControl();
    };
    ScriptedFtpServer first;
    ScriptedFtpServer& second = first.furtherConnection();
    Login(first, false);
    Listing(first, "");
    Probe(first, {"big1.bin", "big2.bin", "c.bin"});
    abortedTransfer(first, "big1.bin", false);
    FurtherLogin(second).on("CWD /", "250 \"/\" is current");
    abortedTransfer(second, "big2.bin", true);
    first.start();
    onStart = [&](TSendSession& session) {
        auto* poll = new QTimer(&session);
        QObject::connect(poll, &QTimer::timeout, [&session, poll, &sending] {
            if (sending < 2)
                return;
            poll->stop();
            session.Stop();
        });
        poll->start(20);
    };
    // The password is asked at the first login: the second logs in after it, with the answer.
    const TBatchResult result = RunBatch(first.port(), 2, {"big1.bin", "big2.bin", "c.bin"}, {}, {});
    ExpectBothScriptsPlayed(first, second);
    ASSERT_EQ(result.files.size(), 3);
    for (const TBatchFileResult& file : result.files)
        EXPECT_FALSE(file.stored) << file.argument.toStdString();
    EXPECT_TRUE(result.files[2].problem.contains("cancelled")) << result.files[2].problem.toStdString();
    EXPECT_EQ(questions.filter(QRegularExpression("^Password")).size(), 1) << questions.join('\n').toStdString();
}

// Three connections asked for, the server refuses the third login: the run goes on with
// two and says so.
TEST_F(SendSessionConnections, RefusedThirdLoginLeavesTheRunToTheOthers)
{
    ScriptedFtpServer first;
    ScriptedFtpServer& second = first.furtherConnection();
    ScriptedFtpServer& third = first.furtherConnection();
    Login(first, false);
    Listing(first, "");
    Probe(first, {"a.bin", "b.bin"});
    // a.bin ends only once b.bin is on its way on another connection.
    StoreWhileOtherSends(first, "a.bin", second, "b.bin", false);
    FurtherLogin(second).on("PWD", "257 \"/\" is current");
    Store(second, "b.bin", "b.bin");
    second.on("QUIT", "221 Bye").closeControl();
    third.reply("421 Too many users, sorry").closeControl();
    first.start();
    const TBatchResult result = RunBatch(first.port(), 3, {"a.bin", "b.bin"});
    ExpectBothScriptsPlayed(first, second);
    EXPECT_TRUE(third.finished(20000)) << third.report().toStdString();
    EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString();
    // Which further connection the server meets second is the kernel's order.
    const QRegularExpression refused(
        R"(^\[[23]\] no connection \(The connection was closed by the server; 421 Too many users, sorry\): the files go on 2 connection\(s\)$)");
    EXPECT_EQ(notices.filter(refused).size(), 1) << notices.join('\n').toStdString();
}

// A further connection that logged in together with the first but stands elsewhere (the
// default folder's change failed there) changes into the upload folder before it takes
// a file.
TEST_F(SendSessionConnections, FurtherConnectionInAnotherFolderEntersTheUploadFolder)
{
    ScriptedFtpServer first;
    ScriptedFtpServer& second = first.furtherConnection();
    Login(first, false).on("CWD /up", "250 \"/up\" is current");
    Listing(first, "");
    Probe(first, {"a.bin", "b.bin"});
    StoreWhileOtherSends(first, "a.bin", second, "b.bin", false);
    FurtherLogin(second)
        .on("CWD /up", "450 Try again later")
        .on("PWD", "257 \"/\" is current")
        .on("CWD /up", "250 \"/up\" is current");
    Store(second, "b.bin", "b.bin");
    second.on("QUIT", "221 Bye").closeControl();
    first.start();
    QStringList files{LocalFile("a.bin", "a.bin"), LocalFile("b.bin", "b.bin")};
    TBatchSession batch(Profile(first.port(), "/up", 2), files, TOnExists::Ask);
    batch.SetTerminal(NoTerminal());
    const TBatchResult result = batch.Run();
    ExpectBothScriptsPlayed(first, second);
    EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString();
}

// Two files of one name in one run, on two connections: the second waits until the
// first has arrived (never both at once; the other connection stays idle meanwhile),
// and it is asked about, since the run itself has made the name exist.
TEST_F(SendSessionConnections, TwoFilesOfOneNameGoOneAfterTheOther)
{
    for (const auto& [folder, content] : {std::pair{"d1", "one"}, std::pair{"d2", "two"}}) {
        ASSERT_TRUE(QDir(local.path()).mkpath(folder));
        QFile file(local.path() + "/" + folder + "/x.bin");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ScriptedFtpServer first;
    ScriptedFtpServer& second = first.furtherConnection();
    Login(first, false);
    Listing(first, "");
    Probe(first, {"x.bin"});
    // The first x.bin ends only after the second connection has stood idle a while.
    StoreHeldUntil(first, "x.bin", "one", [&] { return Received(second, "PWD"); }, "the second connection stands ready", 300,
                   false)
        // The run made x.bin exist: its second STOR waits for the 227.
        .pasv()
        .on("STOR x.bin", "150 Go ahead")
        .openData()
        .receiveData("two")
        .reply("226 Stored")
        .on("QUIT", "221 Bye")
        .closeControl();
    FurtherLogin(second).on("PWD", "257 \"/\" is current").on("QUIT", "221 Bye").closeControl();
    first.start();
    const TBatchResult result = RunBatch(first.port(), 2, {"d1/x.bin", "d2/x.bin"}, "o");
    ExpectBothScriptsPlayed(first, second);
    EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString();
    EXPECT_EQ(questions.size(), 1) << questions.join('\n').toStdString();
}

// A connection that drops in the middle of its file gives the file back: another
// connection sends it again, once, and the run goes on without the broken one. Nobody is
// asked again: what the broken STOR left under the name is this run's (resumed where the
// server can resume, overwritten here).
TEST_F(SendSessionConnections, DroppedConnectionGivesItsFileBack)
{
    std::atomic<bool> dropped{false};
    ScriptedFtpServer first;
    ScriptedFtpServer& second = first.furtherConnection();
    Login(first, false);
    Listing(first, "");
    Probe(first, {"a.bin", "b.bin", "c.bin"});
    StoreHeldUntil(first, "a.bin", "a.bin", [&] { return dropped.load(); }, "the second connection has dropped", 300,
                   false);
    for (const QByteArray name : {"b.bin", "c.bin"})
        first.pasvWithCommandAhead("STOR " + name).reply("150 Go ahead").openData().receiveData(name).reply("226 Stored");
    first.on("QUIT", "221 Bye").closeControl();
    FurtherLogin(second).on("PWD", "257 \"/\" is current");
    second.on("TYPE I", "200 Type I")
        .pasv()
        .on("STOR b.bin", "150 Go ahead")
        .openData()
        .receiveData("b.bin")
        .resetControl()
        .call([&] { dropped = true; });
    first.start();
    const TBatchResult result = RunBatch(first.port(), 2, {"a.bin", "b.bin", "c.bin"}, "o");
    ExpectBothScriptsPlayed(first, second);
    EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString();
    EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
    EXPECT_EQ(notices.filter("[2] the connection broke: 'b.bin' goes again on another one (1 left)").size(), 1)
        << notices.join('\n').toStdString();
}

// The first connection is the session's own: its drop in the middle of its file no
// longer ends the run. The second connection sends that file again and the rest.
TEST_F(SendSessionConnections, FirstConnectionDroppingLeavesTheRunToTheOthers)
{
    std::atomic<bool> dropped{false};
    ScriptedFtpServer first;
    ScriptedFtpServer& second = first.furtherConnection();
    FirstDropsUnderA(first, second, false, dropped);
    FurtherLogin(second).on("PWD", "257 \"/\" is current");
    StoreHeldUntil(second, "b.bin", "b.bin", [&] { return dropped.load(); }, "the first connection has dropped");
    for (const QByteArray name : {"a.bin", "c.bin"})
        second.pasv().on("STOR " + name, "150 Go ahead").openData().receiveData(name).reply("226 Stored");
    second.on("QUIT", "221 Bye").closeControl();
    first.start();
    const TBatchResult result = RunBatch(first.port(), 2, {"a.bin", "b.bin", "c.bin"}, "o");
    ExpectBothScriptsPlayed(first, second);
    EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString();
    EXPECT_EQ(notices.filter("[1] the connection broke: 'a.bin' goes again on another one (1 left)").size(), 1)
        << notices.join('\n').toStdString();
}

// Both connections drop under their files: the session's own connection is made again
// (the batch without asking) and sends the two broken files again, resumed at what the
// server holds of them, and then the file no connection had taken.
TEST_F(SendSessionConnections, EveryConnectionDroppingMakesTheFirstAgain)
{
    std::atomic<bool> firstDropped{false};
    ScriptedFtpServer first;
    ScriptedFtpServer& second = first.furtherConnection();
    FirstDropsUnderA(first, second, true, firstDropped);
    LoginAgain(first, true).on("CWD /", "250 \"/\" is current");
    Listing(first, "");
    first.on("TYPE I", "200 Type I").on("SIZE b.bin", "213 2").pasv().on("REST 2", "350 Restarting at 2");
    first.on("STOR b.bin", "150 Go ahead").openData().receiveData("bin").reply("226 Stored");
    first.on("SIZE a.bin", "213 2").pasv().on("REST 2", "350 Restarting at 2");
    first.on("STOR a.bin", "150 Go ahead").openData().receiveData("bin").reply("226 Stored");
    first.pasv().on("STOR c.bin", "150 Go ahead").openData().receiveData("c.bin").reply("226 Stored");
    first.on("QUIT", "221 Bye").closeControl();
    FurtherLogin(second).on("PWD", "257 \"/\" is current");
    second.on("TYPE I", "200 Type I")
        .pasv()
        .on("STOR b.bin", "150 Go ahead")
        .openData()
        .waitUntil([&] { return firstDropped.load(); }, "the first connection has dropped")
        .receiveDataBytes(2)
        .closeControl();
    first.start();
    onStart = [](TSendSession& session) { session.SetRetryInterval(0); };
    const TBatchResult result = RunBatch(first.port(), 2, {"a.bin", "b.bin", "c.bin"});
    ExpectBothScriptsPlayed(first, second);
    EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString();
    EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
    EXPECT_EQ(notices.filter("[2] the connection broke: 'b.bin' goes again once a connection is made again").size(), 1)
        << notices.join('\n').toStdString();
}
