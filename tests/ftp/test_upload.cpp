// Upload against the scripted server: every branch of the exchange, checked command by
// command, with the bytes that reach the server compared to the local file.
#include "tests/support/UploadTestSupport.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The steps before the transfer command: TYPE, SIZE with its answer, the data mode.
void ScriptPrelude(ScriptedFtpServer& server, const QByteArray& remote, const QByteArray& sizeReply, bool passive = true)
{
    server.on("TYPE I", "200 Type set to I");
    if (!sizeReply.isEmpty())
        server.on("SIZE " + remote, sizeReply);
    if (passive)
        server.pasv();
    else
        server.expectPort();
}

} // namespace

TEST(Upload, StoresNewFileInBothDataModes)
{
    for (const bool passive : {true, false}) {
        ScriptedUploadSession s;
        const QByteArray content = PatternBytes(100000);
        ScriptPrelude(s.server, "new.bin", "550 No such file", passive);
        s.server.on("STOR new.bin", "150 Opening BINARY connection").openData().receiveData(content).reply("226 Transfer complete");
        ASSERT_TRUE(s.login(passive));
        ASSERT_TRUE(s.upload(s.writeFile("new.bin", content), "new.bin")) << s.server.report().toStdString();
        EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
        EXPECT_EQ(s.events.stored, 1) << "passive " << passive;
        EXPECT_TRUE(s.events.errors.empty());
        EXPECT_EQ(s.events.asked, 0);
        EXPECT_EQ(s.events.count(fiTransferStarted), 1);
        EXPECT_EQ(s.events.count(fiTransferDone), 1);
        EXPECT_GE(s.events.count(fiProgress), 1);
        EXPECT_EQ(s.ftp.BytesTransferred(), content.size());
        EXPECT_EQ(s.ftp.LastLineRecv(), "226 Transfer complete");
        const auto started = std::find_if(s.events.infos.begin(), s.events.infos.end(),
            [](const auto& i) { return i.first == fiTransferStarted; });
        ASSERT_NE(started, s.events.infos.end());
        EXPECT_EQ(started->second, "100000");
    }
}

TEST(Upload, AnswersToAnExistingRemoteFile)
{
    const QByteArray local = PatternBytes(5000);
    struct Case {
        const char* answer;
        const char* transfer;    // the command that carries the data
        QByteArray expectedData; // what the server must receive
        qint64 resumePosition;
    };
    const Case cases[] = {
        {"Overwrite", "STOR exists.bin", local, 0},
        {"", "STOR exists.bin", local, 0},
        {"Append", "APPE exists.bin", local, 0},
        {"Resume", "STOR exists.bin", local.mid(1000), 1000},
    };
    for (const Case& c : cases) {
        ScriptedUploadSession s;
        s.events.overwriteAnswer = c.answer;
        ScriptPrelude(s.server, "exists.bin", "213 1000");
        if (c.resumePosition)
            s.server.on("REST 1000", "350 Restarting at 1000");
        s.server.on(c.transfer, "150 Go ahead").openData().receiveData(c.expectedData).reply("226 Done");
        ASSERT_TRUE(s.login());
        ASSERT_TRUE(s.upload(s.writeFile("exists.bin", local), "exists.bin")) << c.answer;
        EXPECT_TRUE(s.server.finished(5000)) << c.answer << "\n" << s.server.report().toStdString();
        EXPECT_EQ(s.events.asked, 1) << c.answer;
        EXPECT_EQ(s.events.stored, 1) << c.answer;
        EXPECT_TRUE(s.events.errors.empty()) << c.answer;
        EXPECT_EQ(s.events.resumePositions, std::vector<qint64>{c.resumePosition}) << c.answer;
        EXPECT_EQ(s.ftp.ResumePosition(), 0) << "no upload runs any more";
    }
}

TEST(Upload, OtherAnswerSkipsTheFile)
{
    ScriptedUploadSession s;
    s.events.overwriteAnswer = "Cancel";
    s.server.on("TYPE I", "200 ok").on("SIZE keep.bin", "213 10");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("keep.bin", "local"), "keep.bin"));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 0); // no upload event for a skipped file
    EXPECT_GE(s.events.ready, 2);
    EXPECT_EQ(s.events.count(fiTransferStarted), 0);
}

TEST(Upload, ResumeAgainstRemoteFileOfOtherSize)
{
    struct Case {
        const char* sizeReply;
        bool failed;
    };
    // A remote file larger than the local one cannot be its beginning; one of the same
    // size is already complete. Neither sends anything.
    for (const Case c : {Case{"213 6", true}, Case{"213 5", false}}) {
        ScriptedUploadSession s;
        s.events.overwriteAnswer = "Resume";
        s.server.on("TYPE I", "200 ok").on("SIZE five.txt", c.sizeReply);
        ASSERT_TRUE(s.login());
        ASSERT_TRUE(s.upload(s.writeFile("five.txt", "12345"), "five.txt"));
        EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
        EXPECT_EQ(s.events.hasError(feResumeFailed), c.failed) << c.sizeReply;
        if (c.failed)
            EXPECT_EQ(s.events.errorText(feResumeFailed), "Failed to resume upload of file");
        EXPECT_EQ(s.events.count(fiTransferStarted), 0);
    }
}

TEST(Upload, SizeRepliesWithoutAUsableSizeNeedNoQuestion)
{
    for (const char* reply : {"213 0", "213", "213 lots", "550 Not found", "213 -5"}) {
        ScriptedUploadSession s;
        s.events.overwriteAnswer = "Resume";
        ScriptPrelude(s.server, "f.txt", reply);
        s.server.on("STOR f.txt", "150 ok").openData().receiveData("data").reply("226 ok");
        ASSERT_TRUE(s.login());
        ASSERT_TRUE(s.upload(s.writeFile("f.txt", "data"), "f.txt")) << reply;
        EXPECT_TRUE(s.server.finished(3000)) << reply << "\n" << s.server.report().toStdString();
        EXPECT_EQ(s.events.asked, 0) << reply;
        EXPECT_EQ(s.events.stored, 1) << reply;
    }
}

TEST(Upload, UnknownSizeCommandIsNotSentAgainUntilNextLogin)
{
    ScriptedUploadSession s;
    ScriptPrelude(s.server, "a.txt", "500 Unknown command");
    s.server.on("STOR a.txt", "150 ok").openData().receiveData("a").reply("226 ok");
    s.server.pasv(); // the second upload: no SIZE, and TYPE I is still in force
    s.server.on("STOR b.txt", "150 ok").openData().receiveData("b").reply("226 ok");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("a.txt", "a"), "a.txt"));
    ASSERT_TRUE(s.upload(s.writeFile("b.txt", "b"), "b.txt"));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 2);
}

// Once a passive transfer has worked on the connection, STOR follows PASV at once (one
// round trip less per file); the server sees the pair before it answers PASV.
TEST(Upload, StorFollowsPasvOnceAPassiveTransferWorked)
{
    ScriptedUploadSession s;
    ScriptPrelude(s.server, "a.bin", "550 none");
    s.server.on("STOR a.bin", "150 ok").openData().receiveData("first").reply("226 ok");
    s.server.on("SIZE b.bin", "550 none").pasvWithCommandAhead("STOR b.bin").openData().reply("150 ok")
        .receiveData("second").reply("226 ok");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("a.bin", "first"), "a.bin"));
    ASSERT_TRUE(s.upload(s.writeFile("b.bin", "second"), "b.bin"));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 2);
    EXPECT_TRUE(s.events.errors.empty());
}

// A passive command refused after STOR went out behind it: the orphaned STOR's own
// replies come next, whether the server refuses it at once or says 150 and then gives up
// on a data connection that never comes. They are the failed file's: they must not be
// taken for the next file's replies, the file fails naming both, and the next file goes
// without the pair. With EPSV announced, a refused PASV is followed by EPSV only once
// the orphan has ended, and the file goes on.
TEST(Upload, RefusedPasvWithStorAheadReadsTheOrphanedStorToItsEnd)
{
    struct Case {
        const char* name;
        QByteArray feat;
        QByteArray pasvReply;
        QByteArray orphanReplies;  // the server's answer to the orphaned STOR, in steps
        int pauseMs;               // before its final reply
        QByteArray orphanEnd;
        const char* error;         // the failed file's text; empty when it goes by EPSV
    };
    const Case cases[] = {
        {"refused at once", "502 no", "501 No passive now", "", 0, "425 Use PORT or PASV first",
         "The server refused passive mode (501 No passive now), and the STOR sent behind it got 425 Use PORT or PASV first"},
        {"150, then the data connection fails", "502 no", "501 No passive now", "150 Opening data connection", 300,
         "425 Cannot open data connection",
         "The server refused passive mode (501 No passive now), and the STOR sent behind it got 425 Cannot open data connection"},
        {"PASV unknown, EPSV announced", "211-Features:\n EPSV\n211 End", "500 PASV not understood", "150 Opening", 100,
         "425 Cannot open data connection", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool byEpsv = *c.error == 0;
        ScriptedUploadSession s(true, c.feat);
        ScriptPrelude(s.server, "a.bin", "550 none");
        s.server.on("STOR a.bin", "150 ok").openData().receiveData("a").reply("226 ok");
        s.server.on("SIZE b.bin", "550 none").expect("PASV").expect("STOR b.bin").reply(c.pasvReply);
        if (!c.orphanReplies.isEmpty())
            s.server.reply(c.orphanReplies);
        // The next command must wait for the orphan's end: nothing comes meanwhile.
        s.server.expectSilence(c.pauseMs + 100).reply(c.orphanEnd);
        if (byEpsv)
            s.server.epsv().on("STOR b.bin", "150 ok").openData().receiveData("b").reply("226 ok");
        s.server.on("SIZE c.bin", "550 none");
        if (byEpsv)
            s.server.epsv();
        else
            s.server.expect("PASV").expectSilence(200).announcePasv();  // no STOR ahead any more
        s.server.on("STOR c.bin", "150 ok").openData().receiveData("c").reply("226 ok");
        ASSERT_TRUE(s.login());
        ASSERT_TRUE(s.upload(s.writeFile("a.bin", "a"), "a.bin"));
        ASSERT_TRUE(s.upload(s.writeFile("b.bin", "b"), "b.bin"));
        ASSERT_TRUE(s.upload(s.writeFile("c.bin", "c"), "c.bin"));
        EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
        EXPECT_EQ(s.events.stored, byEpsv ? 3 : 2);
        if (!byEpsv) {
            ASSERT_EQ(s.events.errors.size(), 1u);
            EXPECT_EQ(s.events.errorText(feCommandFailed), c.error);
        } else {
            EXPECT_TRUE(s.events.errors.empty());
        }
        EXPECT_EQ(s.ftp.LastLineRecv(), "226 ok");
    }
}

// STOR goes ahead of the passive reply only for a name the server said is free: behind
// a refused PASV an orphaned STOR may empty its target. An existing file being overwritten
// (and a name nobody asked about) waits for the 227.
TEST(Upload, StorWaitsForThePassiveReplyUnlessTheNameIsFree)
{
    struct Case {
        const char* name;
        QByteArray sizeReply;  // empty: the host knows no SIZE is needed
        bool ahead;
    };
    const Case cases[] = {
        {"the server says there is no such file", "550 No such file", true},
        {"an existing file is overwritten", "213 5", false},
        {"no SIZE was asked", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUploadSession s;
        s.events.overwriteAnswer = "Overwrite";
        ScriptPrelude(s.server, "a.bin", "550 none");
        s.server.on("STOR a.bin", "150 ok").openData().receiveData("a").reply("226 ok");
        if (!c.sizeReply.isEmpty())
            s.server.on("SIZE b.bin", c.sizeReply);
        if (c.ahead)
            s.server.pasvWithCommandAhead("STOR b.bin").reply("150 ok");
        else
            s.server.expect("PASV").expectSilence(200).announcePasv().on("STOR b.bin", "150 ok");
        s.server.openData().receiveData("b").reply("226 ok");
        ASSERT_TRUE(s.login());
        ASSERT_TRUE(s.upload(s.writeFile("a.bin", "a"), "a.bin"));
        s.ftp.SetNextTargetAbsent(c.sizeReply.isEmpty());
        ASSERT_TRUE(s.upload(s.writeFile("b.bin", "b"), "b.bin"));
        EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
        EXPECT_EQ(s.events.stored, 2);
    }
}

// An abort while STOR is on its way behind PASV, unanswered: the server waits for the data
// connection (vsftpd reads no ABOR meanwhile), so the abort must not leave it waiting
// and every later reply stuck behind its time limit. The data connection is opened and
// ends at once; the transfer ends aborted, not stored, and the session goes on.
TEST(Upload, AbortWhileStorIsAheadOfPasvGivesTheServerItsDataConnection)
{
    ScriptedUploadSession s;
    ScriptPrelude(s.server, "a.bin", "550 none");
    s.server.on("STOR a.bin", "150 ok").openData().receiveData("a").reply("226 ok");
    s.server.on("SIZE b.bin", "550 none").pasvWithCommandAhead("STOR b.bin", 400).openData().reply("150 ok")
        .expectRaw(QByteArray("\xFF\xF4\xFF\xF2" "ABOR\r\n\xFF\xF2", 12)).receiveData("")
        .reply("226 Transfer complete\r\n225 No transfer to abort");
    s.server.on("NOOP", "200 still here");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("a.bin", "a"), "a.bin"));
    s.ftp.SetAsynchronous(true);
    s.ftp.Upload(s.writeFile("b.bin", PatternBytes(100000)), "b.bin");
    ASSERT_TRUE(WaitForEngine([&] {
        const auto commands = s.server.commands();
        return !commands.empty() && commands.back() == "STOR b.bin";
    }, 5000)) << s.server.report().toStdString();
    s.ftp.Abort();
    ASSERT_TRUE(WaitForEngine([&] { return !s.ftp.Busy(); }, 5000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 1);
    EXPECT_EQ(s.ftp.BytesTransferred(), 0);
    s.ftp.Quote(QStringLiteral("NOOP"));
    EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
}

// An abort after the data connection stood but before the server's 150: the sender has
// sent nothing and hears no write-ready notice again, so the abort itself must end the
// data, or a server that waits for it (vsftpd, for two minutes) answers ABOR only then.
TEST(Upload, AbortBeforeThePreliminaryReplyEndsTheDataConnection)
{
    ScriptedUploadSession s;
    ScriptPrelude(s.server, "b.bin", "550 none");
    s.server.expect("STOR b.bin").openData()
        .expectRaw(QByteArray("\xFF\xF4\xFF\xF2" "ABOR\r\n\xFF\xF2", 12)).reply("150 ok").receiveData("")
        .reply("226 Transfer complete\r\n225 No transfer to abort");
    s.server.on("NOOP", "200 still here");
    ASSERT_TRUE(s.login());
    s.ftp.SetAsynchronous(true);
    s.ftp.Upload(s.writeFile("b.bin", PatternBytes(100000)), "b.bin");
    ASSERT_TRUE(WaitForEngine([&] { return s.ftp.TransferState() == TTransferState::Sending; }, 5000))
        << s.server.report().toStdString();
    s.ftp.Abort();
    ASSERT_TRUE(WaitForEngine([&] { return !s.ftp.Busy(); }, 5000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 0);
    EXPECT_EQ(s.ftp.BytesTransferred(), 0);
    s.ftp.Quote(QStringLiteral("NOOP"));
    EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
}

TEST(Upload, ServerWithoutRestGetsNoSize)
{
    ScriptedUploadSession s(false);
    ScriptPrelude(s.server, "", "");
    s.server.on("STOR x.txt", "150 ok").openData().receiveData("x").reply("226 ok");
    ASSERT_TRUE(s.login());
    EXPECT_FALSE(s.ftp.ResumeSupported());
    ASSERT_TRUE(s.upload(s.writeFile("x.txt", "x"), "x.txt"));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 1);
}

// Several servers refuse SIZE under TYPE A ("550 SIZE not allowed in ASCII mode"); taken
// for a missing file, that would overwrite the target unasked. The existence check runs
// under TYPE I, and a text file gets its own TYPE afterwards.
TEST(Upload, ExistingTargetIsFoundWhateverTheFileType)
{
    for (const bool ascii : {true, false}) {
        ScriptedUploadSession s;
        s.events.overwriteAnswer = "Overwrite";
        s.ftp.SetTransferMode(ascii ? AsciiTransfer : BinaryTransfer);
        s.server.on("TYPE I", "200 Type set to I").on("SIZE notes.txt", "213 4");
        if (ascii)
            s.server.on("TYPE A", "200 Type set to A");
        s.server.pasv().on("STOR notes.txt", "150 ok").openData().receiveData("text").reply("226 ok");
        ASSERT_TRUE(s.login());
        ASSERT_TRUE(s.upload(s.writeFile("notes.txt", "text"), "notes.txt")) << "ascii " << ascii;
        EXPECT_TRUE(s.server.finished(3000)) << "ascii " << ascii << "\n" << s.server.report().toStdString();
        EXPECT_EQ(s.events.asked, 1) << "ascii " << ascii;
        EXPECT_EQ(s.events.stored, 1) << "ascii " << ascii;
    }
}

TEST(Upload, RefusedRestartSendsNoStor)
{
    ScriptedUploadSession s;
    s.events.overwriteAnswer = "Resume";
    ScriptPrelude(s.server, "r.bin", "213 2");
    s.server.on("REST 2", "502 Command not implemented");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("r.bin", "12345"), "r.bin"));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.errorText(feResumeFailed), "Failed to resume upload of file");
    QTest::qWait(100); // the passive connection stands by now: still no transfer is announced
    EXPECT_EQ(s.events.count(fiTransferStarted), 0);
}

TEST(Upload, LocalFileThatShrinksIsReported)
{
    ScriptedUploadSession s;
    const QString local = s.writeFile("shrinks.bin", PatternBytes(1 << 20));
    s.ftp.OnFtpInfo = [&](TMFtp*, FtpInfo info, const QString&) {
        if (info == fiTransferStarted)
            QFile::resize(local, 1000); // another program cuts the file while it goes out
    };
    ScriptPrelude(s.server, "shrinks.bin", "550 none");
    s.server.on("STOR shrinks.bin", "150 ok").openData().receiveAnyData().reply("226 ok");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(local, "shrinks.bin"));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.errorText(feLocalReadError), "The local file became shorter during the upload");
}

TEST(Upload, ResumeStartsSendingAfterStorEvenWhenConnectedBeforeRest)
{
    // The passive connection is ready (and writable) while REST is still unanswered; the
    // data must still go out once STOR is sent, and not before REST was accepted.
    ScriptedUploadSession s;
    s.events.overwriteAnswer = "Resume";
    const QByteArray local = PatternBytes(70000);
    ScriptPrelude(s.server, "late.bin", "213 30000");
    s.server.expect("REST 30000").pause(400).reply("350 Restarting");
    s.server.on("STOR late.bin", "150 ok").openData().receiveData(local.mid(30000)).reply("226 ok");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("late.bin", local), "late.bin"));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 1);
    EXPECT_EQ(s.ftp.BytesTransferred(), 40000);
}

TEST(Upload, DataWaitsForThePreliminaryReply)
{
    // The data connection stands (passive: the client connected right after PASV; active:
    // the server connected at STOR) before the server has answered STOR. A server that
    // meets the file's data, or its end, before it handles the command may lose it; the
    // file must go out only after the 150.
    for (const bool passive : {true, false}) {
        ScriptedUploadSession s;
        const QByteArray content = PatternBytes(20000);
        ScriptPrelude(s.server, "wait.bin", "550 none", passive);
        s.server.expect("STOR wait.bin").openData().expectDataSilence(400).reply("150 Now")
            .receiveData(content).reply("226 ok");
        ASSERT_TRUE(s.login(passive));
        ASSERT_TRUE(s.upload(s.writeFile("wait.bin", content), "wait.bin"));
        EXPECT_TRUE(s.server.finished(5000)) << "passive " << passive << "\n" << s.server.report().toStdString();
        EXPECT_EQ(s.events.stored, 1) << "passive " << passive;
        EXPECT_TRUE(s.events.errors.empty());
    }
}

TEST(Upload, BothCompletionOrdersEndOnce)
{
    const QByteArray content = PatternBytes(50000);
    // The final reply without a preliminary one, before the data (in active mode, where
    // only the server could open the data connection and never does): the server cannot
    // hold a file it has not received, so that is a failure, not a file stored. Then the
    // usual order.
    for (const bool replyFirst : {true, false}) {
        ScriptedUploadSession s;
        ScriptPrelude(s.server, "o.bin", "550 none", !replyFirst);
        s.server.expect("STOR o.bin");
        if (replyFirst)
            s.server.reply("226 Stored already");
        else
            s.server.reply("150 ok").openData().receiveData(content).pause(200).reply("226 Stored");
        ASSERT_TRUE(s.login(!replyFirst));
        const int readyBefore = s.events.ready;
        ASSERT_TRUE(s.upload(s.writeFile("o.bin", content), "o.bin"));
        EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
        QTest::qWait(200);
        EXPECT_EQ(s.events.ready, readyBefore + 1) << "reply first " << replyFirst;
        EXPECT_EQ(s.events.stored, replyFirst ? 0 : 1) << "reply first " << replyFirst;
        EXPECT_EQ(s.events.hasError(feDataConnectionFailed), replyFirst);
    }
}

// A refusal names what happened: plain words beside the server's own for a broken-off
// transfer, a full disk, an exceeded allocation and a refused name.
TEST(Upload, RefusalsEndWithAccessDenied)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        const char* text;
    };
    const auto finalReply = [](const QByteArray& reply) {
        return [reply](ScriptedFtpServer& srv) { srv.on("STOR d.bin", "150 ok").openData().receiveData("denied").reply(reply); };
    };
    const Case cases[] = {
        {"STOR refused", [](ScriptedFtpServer& srv) { srv.on("STOR d.bin", "553 Not allowed"); },
         "the server does not accept this file name (553 Not allowed)"},
        {"negative final reply", finalReply("451 Local error in processing"), "Access denied or file not found"},
        {"426", finalReply("426 Connection closed; transfer aborted."),
         "the server broke off the transfer (426 Connection closed; transfer aborted.)"},
        {"452", finalReply("452 Transfer aborted. No space left on device"),
         "disk full on the server (452 Transfer aborted. No space left on device)"},
        {"552", finalReply("552 Quota exceeded"), "the server's space for this file or folder is used up (552 Quota exceeded)"},
    };
    for (const Case& c : cases) {
        ScriptedUploadSession s;
        ScriptPrelude(s.server, "d.bin", "550 none");
        c.script(s.server);
        ASSERT_TRUE(s.login());
        ASSERT_TRUE(s.upload(s.writeFile("d.bin", "denied"), "d.bin")) << c.name;
        EXPECT_TRUE(s.server.finished(3000)) << c.name << "\n" << s.server.report().toStdString();
        EXPECT_EQ(s.events.errorText(feAccessDenied), c.text) << c.name;
        EXPECT_EQ(s.events.stored, 0) << c.name; // refused: the error says so, nothing is stored
    }
}

TEST(Upload, EmptyLocalFileCreatesAnEmptyRemoteFile)
{
    ScriptedUploadSession s;
    ScriptPrelude(s.server, "empty.txt", "550 none");
    s.server.on("STOR empty.txt", "150 ok").openData().receiveData("").reply("226 ok");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("empty.txt", ""), "empty.txt"));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 1);
    EXPECT_TRUE(s.events.errors.empty());
}

TEST(Upload, BadNamesAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        QString local;
        QString remote;
        FtpError error;
    };
    ScriptedUploadSession s;
    const QString good = s.writeFile("good.txt", "x");
    const Case cases[] = {
        {"line feed in the remote name", good, "evil\nDELE important", feNoRemoteFile},
        {"carriage return in the remote name", good, "evil\rx", feNoRemoteFile},
        {"empty remote name", good, "", feNoRemoteFile},
        {"missing local file", s.folder.path() + "/missing.txt", "m.txt", feLocalFileError},
        {"empty local name", "", "m.txt", feLocalFileError},
    };
    ASSERT_TRUE(s.login());
    for (const Case& c : cases) {
        s.events.errors.clear();
        ASSERT_TRUE(s.upload(c.local, c.remote)) << c.name;
        EXPECT_TRUE(s.events.hasError(c.error)) << c.name;
    }
    EXPECT_TRUE(s.server.finished(1000)) << s.server.report().toStdString();
    QTest::qWait(200); // nothing may follow the login
    EXPECT_TRUE(s.server.ok()) << s.server.report().toStdString();
}

TEST(Upload, DataConnectionResetEndsTheSessionWithAnError)
{
    ScriptedUploadSession s;
    // Larger than every socket buffer on the way, so the engine is still sending.
    const QByteArray content = PatternBytes(32 << 20);
    ScriptPrelude(s.server, "big.bin", "550 none");
    s.server.on("STOR big.bin", "150 ok").openData().receiveDataBytes(100000).resetData().expectClose();
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("big.bin", content), "big.bin"));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    std::string said;
    for (const auto& [error, text] : s.events.errors)
        said += std::to_string(error) + " " + text.toStdString() + "; ";
    EXPECT_TRUE(s.events.hasError(feDataConnectionFailed)) << said;
    EXPECT_LT(s.ftp.BytesTransferred(), content.size());
}

TEST(Upload, MissingFinalReplyTimesOut)
{
    ScriptedUploadSession s;
    s.ftp.TimeOut = 1;
    ScriptPrelude(s.server, "t.bin", "550 none");
    s.server.on("STOR t.bin", "150 ok").openData().receiveData("t").expectClose();
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("t.bin", "t"), "t.bin", 10000));
    EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
    EXPECT_TRUE(s.events.hasError(feTimedOut));
}

TEST(Upload, LargeFileArrivesIntactThroughManyWouldBlocks)
{
    ScriptedUploadSession s;
    const QByteArray content = PatternBytes((1 << 20) + 1, 7);
    ScriptPrelude(s.server, "large.bin", "550 none");
    s.server.on("STOR large.bin", "150 ok").openData().pause(300).receiveData(content).reply("226 ok");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("large.bin", content), "large.bin"));
    EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
    EXPECT_EQ(s.ftp.BytesTransferred(), content.size());
}

// TYPE goes out only when the file needs another type than the one in force on this
// connection: a listing leaves TYPE A, a text file needs TYPE A for its data but SIZE
// under TYPE I, a refused TYPE leaves none in force, and a new connection starts with none.
TEST(Upload, TypeIsSentOnlyWhenItChanges)
{
    ScriptedUploadSession s;
    struct Step {
        const char* name;
        bool ascii;
        std::vector<QByteArray> commands;  // before PASV, after any earlier step
    };
    const Step steps[] = {
        {"a.bin", false, {"TYPE I", "SIZE a.bin"}},
        {"b.bin", false, {"SIZE b.bin"}},
        {"c.txt", true, {"SIZE c.txt", "TYPE A"}},
        {"d.txt", true, {"TYPE I", "SIZE d.txt", "TYPE A"}},
        {"e.bin", false, {"TYPE I", "SIZE e.bin"}},
    };
    for (const Step& step : steps) {
        for (const QByteArray& command : step.commands)
            s.server.on(command, command.startsWith("SIZE") ? "550 No such file" : "200 Type set");
        s.server.pasv().on(QByteArray("STOR ") + step.name, "150 ok").openData().receiveData(step.name).reply("226 ok");
    }
    // A listing: TYPE A once; the next binary file needs TYPE I again, which is refused,
    // so the one after it asks again.
    s.server.on("TYPE A", "200 Type set").pasv().on("LIST", "150 Here").openData().closeData().reply("226 Done");
    s.server.on("TYPE I", "504 Not now").on("SIZE f.bin", "550 No").pasv().on("STOR f.bin", "150 ok").openData()
        .receiveData("f.bin").reply("226 ok");
    s.server.on("TYPE I", "200 Type set").on("SIZE g.bin", "550 No").pasv().on("STOR g.bin", "150 ok").openData()
        .receiveData("g.bin").reply("226 ok");
    // A new connection: nothing is in force any more.
    s.server.on("QUIT", "221 Bye").closeControl().acceptControl().reply("220 Again")
        .on("USER anonymous", "331 Password please").on("PASS guest@example.org", "230 Logged in")
        .on("REST 100", "350 Restarting at 100").on("REST 0", "350 Restarting at 0")
        .on("FEAT", "502 Command not implemented").on("PWD", "257 \"/\"")
        .on("TYPE I", "200 Type set").on("SIZE h.bin", "550 No").pasv().on("STOR h.bin", "150 ok").openData()
        .receiveData("h.bin").reply("226 ok");
    ASSERT_TRUE(s.login());
    for (const Step& step : steps) {
        s.ftp.SetTransferMode(step.ascii ? AsciiTransfer : BinaryTransfer);
        ASSERT_TRUE(s.upload(s.writeFile(step.name, step.name), step.name)) << step.name;
    }
    EXPECT_EQ(s.ftp.TypeInEffect(), "I");
    s.ftp.SetTransferMode(BinaryTransfer);
    s.ftp.List();
    ASSERT_TRUE(WaitForEngine([&] { return !s.ftp.Busy(); }, 5000)) << s.server.report().toStdString();
    EXPECT_EQ(s.ftp.TypeInEffect(), "A");
    ASSERT_TRUE(s.upload(s.writeFile("f.bin", "f.bin"), "f.bin"));
    EXPECT_EQ(s.ftp.TypeInEffect(), "");
    ASSERT_TRUE(s.upload(s.writeFile("g.bin", "g.bin"), "g.bin"));
    s.ftp.Quit();
    ASSERT_TRUE(WaitForEngine([&] { return !s.ftp.Connected(); }, 5000)) << s.server.report().toStdString();
    s.ftp.Connect();
    ASSERT_TRUE(WaitForEngine([&] { return s.ftp.LoggedIn() && !s.ftp.Busy(); }, 5000)) << s.server.report().toStdString();
    EXPECT_EQ(s.ftp.TypeInEffect(), "");
    ASSERT_TRUE(s.upload(s.writeFile("h.bin", "h.bin"), "h.bin"));
    EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 8);
    EXPECT_TRUE(s.events.errors.empty());
}

// A target that the host knows to be absent (from a fresh listing) needs no SIZE: the
// upload goes straight to its own type and the data connection.
TEST(Upload, TargetKnownAbsentGoesWithoutSize)
{
    ScriptedUploadSession s;
    s.server.on("TYPE A", "200 Type set").pasv().on("STOR new.txt", "150 ok").openData().receiveData("t").reply("226 ok");
    s.server.on("TYPE I", "200 Type set").on("SIZE old.bin", "213 1").pasv().on("STOR old.bin", "150 ok").openData()
        .receiveData("b").reply("226 ok");
    ASSERT_TRUE(s.login());
    s.ftp.SetTransferMode(AsciiTransfer);
    s.ftp.SetNextTargetAbsent(true);
    ASSERT_TRUE(s.upload(s.writeFile("new.txt", "t"), "new.txt"));
    // Used once: the next file is probed again, and asked about.
    s.ftp.SetTransferMode(BinaryTransfer);
    s.events.overwriteAnswer = "Overwrite";
    ASSERT_TRUE(s.upload(s.writeFile("old.bin", "b"), "old.bin"));
    EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.asked, 1);
    EXPECT_EQ(s.events.stored, 2);
}

// A listing does not show every name, so the host asks the server about the names it
// will send: SIZE for a group of names, read by the server before it answers any (one
// round trip for the group), under TYPE I; MLST for those whose SIZE was refused; and
// nothing known where the server answers neither.
TEST(Upload, NamesAreProbedTogether)
{
    using TState = TNameProbe::TState;
    struct TExpected {
        TState state;
        std::optional<qint64> size;
    };
    struct TCase {
        const char* name;
        QByteArray feat;
        std::function<void(ScriptedFtpServer&)> script;
        std::vector<TExpected> expected;  // for .hidden, new.bin, empty.bin
    };
    const auto readAll = [](ScriptedFtpServer& server, const QByteArray& verb) -> ScriptedFtpServer& {
        return server.expect(verb + " .hidden").expect(verb + " new.bin").expect(verb + " empty.bin");
    };
    const TCase cases[] = {
        {"size", "502 Command not implemented",
         [&](ScriptedFtpServer& server) {
             readAll(server.expect("TYPE I"), "SIZE").reply("200 Type I\n213 12\n550 No such file\n213 0");
         },
         {{TState::Exists, 12}, {TState::Absent, {}}, {TState::Exists, 0}}},
        {"size refused, mlst", "211-Features:\n MLST type*;size*;modify*;perm*;unix.mode*\n211 End",
         [&](ScriptedFtpServer& server) {
             readAll(server.expect("TYPE I"), "SIZE").reply("200 Type I\n502 No\n502 No\n502 No");
             readAll(server, "MLST")
                 .reply("250-Listing .hidden\n type=file;size=7;modify=20261201100000; .hidden\n250 End")
                 .reply("550 No such file")
                 .reply("250-Listing empty.bin\n type=file;modify=20261201100000; empty.bin\n250 End");
         },
         {{TState::Exists, 7}, {TState::Absent, {}}, {TState::Exists, {}}}},
        {"neither", "502 Command not implemented",
         [&](ScriptedFtpServer& server) {
             readAll(server.expect("TYPE I"), "SIZE").reply("200 Type I\n500 What?\n500 What?\n500 What?");
         },
         {{TState::Unknown, {}}, {TState::Unknown, {}}, {TState::Unknown, {}}}},
        {"type refused", "502 Command not implemented",
         [&](ScriptedFtpServer& server) {
             // SIZE under TYPE A: a refusal does not say that the file is absent.
             readAll(server.expect("TYPE I"), "SIZE").reply("504 No\n550 SIZE not allowed in ASCII mode\n550 No\n213 3");
         },
         {{TState::Unknown, {}}, {TState::Unknown, {}}, {TState::Exists, 3}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUploadSession s(true, c.feat);
        c.script(s.server);
        ASSERT_TRUE(s.login());
        s.ftp.ProbeNames({".hidden", "new.bin", "empty.bin"});
        ASSERT_TRUE(WaitForEngine([&] { return !s.ftp.Busy(); }, 5000)) << s.server.report().toStdString();
        EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
        const QList<TNameProbe>& probed = s.ftp.ProbedNames();
        ASSERT_EQ(probed.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(probed[i].State, c.expected[i].state) << i;
            EXPECT_EQ(probed[i].Size, c.expected[i].size) << i;
        }
        EXPECT_TRUE(s.events.errors.empty());
    }
}

// A target the host's probe found: the question comes at once with its size, no SIZE of
// the upload's own; an empty target is asked about too, and resuming it sends it whole.
TEST(Upload, TargetFoundByTheProbeIsAskedAboutWithoutSize)
{
    ScriptedUploadSession s;
    s.server.on("TYPE I", "200 Type set").pasv().on("STOR empty.bin", "150 ok").openData().receiveData("data")
        .reply("226 ok");
    ASSERT_TRUE(s.login());
    s.events.overwriteAnswer = "Cancel";
    s.ftp.SetNextTargetSize(5);
    ASSERT_TRUE(s.upload(s.writeFile("kept.bin", "kept!"), "kept.bin"));
    s.events.overwriteAnswer = "Resume";
    s.ftp.SetNextTargetSize(0);
    ASSERT_TRUE(s.upload(s.writeFile("empty.bin", "data"), "empty.bin"));
    EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.asked, 2);
    EXPECT_EQ(s.events.stored, 1);
}
