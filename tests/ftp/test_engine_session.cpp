// Session life against the scripted server: folders, Quote, the closing of the control
// connection and the reconnection decision, keep-alive, Abort, Quit, socket errors.
#include "EngineHarness.h"

#include "tests/support/Loopback.h"
#include "support/Errors.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// Every case gets its own server and a fresh login, so each starts in /home/user and a failure
// cannot leak into the next. The log is compared whole: FtpBusy, an error if there is one,
// FtpReady, then DirectoryChanged. The last event comes even after a refusal, so a handler cannot
// take it as proof that the folder changed.
TEST(EngineFolders, ChangeDirectoryExchanges)
{
    struct Case {
        const char* name;
        QString path;
        std::vector<std::pair<QByteArray, QByteArray>> exchange;
        QString directory;
        QString error;
    };
    // The path comes from the CWD reply when that reply quotes one, otherwise from a PWD sent
    // after it. "/pub/" goes out as CWD /pub; "250 OK" quotes nothing, so PWD follows and its
    // "/pub" becomes the current folder. In the backslash case PWD answers \home\sub, which is
    // kept as /home/sub. When CWD or PWD is refused, the old /home/user stays.
    const Case cases[] = {
        {"TrailingSlashRemoved", "/pub/", {{"CWD /pub", "250 OK"}, {"PWD", "257 \"/pub\" is current"}}, "/pub", ""},
        {"QuotedCwdReplyNeedsNoPwd", "/pub", {{"CWD /pub", "250 \"/pub\" is the current directory"}}, "/pub", ""},
        {"BlankIsRoot", "   ", {{"CWD /", "250 OK"}, {"PWD", "257 \"/\""}}, "/", ""},
        {"Refused", "/secret", {{"CWD /secret", "550 No such file or directory"}}, "/home/user",
         "error 29 Access denied or file not found"},
        {"PwdRefused", "/pub", {{"CWD /pub", "250 OK"}, {"PWD", "500 what"}}, "/home/user", "error 12"},
        {"BackslashesBecomeSlashes", "sub", {{"CWD sub", "250 OK"}, {"PWD", "257 \"\\home\\sub\""}}, "/home/sub", ""},
        {"DotDot", "..", {{"CWD ..", "250 OK"}, {"PWD", "257 \"/home\""}}, "/home", ""},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server;
        StandardLogin(server);
        // The exchanges are queued behind the login in the order the engine must send them, so an
        // extra or missing PWD upsets the script instead of going unnoticed.
        for (const auto& [command, reply] : c.exchange)
            server.on(command, reply);
        server.start();
        EngineHarness h;
        ASSERT_TRUE(h.LoginAndWait(server)) << c.name;
        // The login has logged events of its own; they must go before the exact comparison at the
        // end of the loop.
        h.log.clear();
        h.ftp.ChangeDirectory(c.path);
        EXPECT_TRUE(h.WaitFor("event DirectoryChanged")) << c.name;
        EXPECT_TRUE(server.finished(2000)) << c.name << server.report().toStdString();
        EXPECT_EQ(h.ftp.CurrentDirectory(), c.directory) << c.name;
        QStringList expected = {"event FtpBusy"};
        if (!QString(c.error).isEmpty())
            expected << c.error;
        expected << "event FtpReady"
                 << "event DirectoryChanged";
        EXPECT_EQ(h.log, expected) << c.name;
    }
}

TEST(EngineFolders, SynchronousChangeReturnsWhenDoneAndNextOperationMayStartFromTheEvent)
{
    ScriptedFtpServer server;
    StandardLogin(server).on("CWD /a", "250 \"/a\"").on("CWD /b", "250 \"/b\"");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    // The handler also runs when /b completes. Without this flag it would ask for /b again from
    // inside that completion, and so on without end.
    bool first = true;
    h.ftp.OnDirectoryChanged = [&](TMFtp* sender) {
        if (first) {
            first = false;
            sender->ChangeDirectory(QStringLiteral("/b"));
        }
    };
    // From here on ChangeDirectory returns only when the operation is over, so the checks below
    // follow it directly with no WaitFor between.
    h.ftp.SetAsynchronous(false);
    h.ftp.ChangeDirectory(QStringLiteral("/a"));
    // The second change ran, and waited, inside the completion of the first.
    EXPECT_EQ(h.ftp.CurrentDirectory(), "/b");
    EXPECT_FALSE(h.ftp.Busy());
    EXPECT_TRUE(server.finished(2000)) << server.report().toStdString();
}

TEST(EngineFolders, SecondOperationWhileBusyIsRefused)
{
    ScriptedFtpServer server;
    // The pause holds back the reply to the first CWD, so the second ChangeDirectory surely
    // arrives while the first is still running. The script has no step for /other: a refused call
    // must put nothing on the wire.
    StandardLogin(server).expect("CWD /slow").pause(300).reply("250 \"/slow\"");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.ChangeDirectory(QStringLiteral("/slow"));
    h.ftp.ChangeDirectory(QStringLiteral("/other"));
    EXPECT_TRUE(h.WaitFor("event DirectoryChanged"));
    // The refusal is a notice, not an error. It lands between the FtpBusy and FtpReady of the
    // running change, and the refused call adds no events of its own, so DirectoryChanged appears
    // once.
    EXPECT_EQ(h.log, QStringList({"event FtpBusy", "info fiBusy Already busy", "event FtpReady", "event DirectoryChanged"}));
    EXPECT_EQ(h.ftp.CurrentDirectory(), "/slow");
    EXPECT_TRUE(server.finished(2000)) << server.report().toStdString();
}

TEST(EngineFolders, FolderNameWithLineBreakIsNotSent)
{
    ScriptedFtpServer server;
    // The silence step fails if anything is sent for the bad name, be it the CWD or the DELE
    // behind the line break. The CWD /ok after it shows that the refusal did not harm the session.
    StandardLogin(server).expectSilence(300).on("CWD /ok", "250 \"/ok\"");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.ChangeDirectory(QStringLiteral("/pub\r\nDELE everything"));
    // The rejected name still ends with DirectoryChanged, as a refusal by the server does, so
    // callers waiting for the completion are not left hanging.
    EXPECT_TRUE(h.WaitFor("event DirectoryChanged"));
    EXPECT_EQ(h.log.filter("error 12").size(), 1);
    // This outlasts the 300 ms silence step. A CWD /ok sent earlier would fall inside that window
    // and fail the script.
    QTest::qWait(350);
    h.ftp.ChangeDirectory(QStringLiteral("/ok"));  // the session goes on
    EXPECT_TRUE(server.finished(2000)) << server.report().toStdString();
}

TEST(EngineFolders, VmsPathsBothWays)
{
    ScriptedFtpServer server;
    // The type is set by hand below, so the login asks no SYST. Its PWD already needs converting:
    // DISK$USER:[ANON.PUB] becomes /DISK$USER:[ANON]/PUB. The first folder stays in the brackets
    // with the device, and the deeper ones become slash parts. On the way back SUB rejoins the
    // brackets, separated by a dot.
    LoginWithoutSyst(server)
        .on("PWD", "257 \"DISK$USER:[ANON.PUB]\" is current directory.")
        .on("CWD DISK$USER:[ANON.PUB.SUB]", "250 ok")
        .on("PWD", "257 \"DISK$USER:[ANON.PUB.SUB]\"");
    server.start();
    EngineHarness h;
    h.ftp.SetServerType(ftpstVmsMultinet);
    ASSERT_TRUE(h.LoginAndWait(server));
    EXPECT_EQ(h.ftp.CurrentDirectory(), "/DISK$USER:[ANON]/PUB");
    h.ftp.ChangeDirectory(QStringLiteral("/DISK$USER:[ANON]/PUB/SUB"));
    EXPECT_TRUE(h.WaitFor("event DirectoryChanged"));
    EXPECT_EQ(h.ftp.CurrentDirectory(), "/DISK$USER:[ANON]/PUB/SUB");
    EXPECT_TRUE(server.finished(2000)) << server.report().toStdString();
}

TEST(EngineFolders, MvsSendsBareCwdThenConvertedOneInOneOperation)
{
    ScriptedFtpServer server;
    // An MVS name without quotes is relative to the current prefix, so the bare CWD first goes
    // back to the user's own level. Only then does DATA.LIB, made from /DATA/LIB, mean the same
    // place wherever the session was. The last reply, USER.DATA.LIB, turns back into /DATA/LIB
    // without its first part.
    LoginWithoutSyst(server)
        .on("PWD", "257 \"'USER.'\" is working directory.")
        .on("CWD", "250 \"'USER.'\" is working directory.")
        .on("CWD DATA.LIB", "250 \"USER.DATA.LIB\" is working directory.");
    server.start();
    EngineHarness h;
    h.ftp.SetServerType(ftpstMVS);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.ChangeDirectory(QStringLiteral("/DATA/LIB"));
    EXPECT_TRUE(h.WaitFor("event DirectoryChanged"));
    EXPECT_TRUE(server.finished(2000)) << server.report().toStdString();
    // The two CWD commands form one operation, so listeners must hear of one change and never of
    // the stop at the prefix in between.
    EXPECT_EQ(h.log.filter("event DirectoryChanged").size(), 1);
    EXPECT_EQ(h.ftp.CurrentDirectory(), "/DATA/LIB");
}

TEST(EngineFolders, Hp3000CurrentFolderFromTheFirstLineOfAMultiLineReply)
{
    ScriptedFtpServer server;
    // Both lines of the PWD reply hold a quoted text. Reading the last line, as would do for a
    // reply of one line, would make MPE the current folder; the path stands in the first.
    LoginWithoutSyst(server)
        .on("PWD", "257-\"/ACCT/GROUP\" is the current directory\n257 \"MPE\" is the current session");
    server.start();
    EngineHarness h;
    h.ftp.SetServerType(ftpstHP3000);
    ASSERT_TRUE(h.LoginAndWait(server));
    EXPECT_EQ(h.ftp.CurrentDirectory(), "/ACCT/GROUP");
    EXPECT_EQ(h.ftp.RemoteFilePath(QStringLiteral("FILE1")), "/ACCT/GROUP/FILE1");
}

TEST(EnginePaths, ConversionTables)
{
    // The case roundTrip is false marks forms that the way back cannot be expected to restore.
    // "/ACCT/GRP/" loses its trailing slash on the way out, for example, so only the outward
    // direction is checked for it.
    struct Case {
        TMFtpServerType type;
        QString slashForm;
        QString serverForm;
        bool roundTrip;
    };
    const Case cases[] = {
        {ftpstVmsUcx, "/DISK$USER:[ANON]/PUB/SUB", "DISK$USER:[ANON.PUB.SUB]", true},
        {ftpstVmsMultinet, "/DISK$USER:[ANON]", "DISK$USER:[ANON]", true},
        {ftpstVmsUcx, "/plain/path", "/plain/path", true},
        {ftpstMVS, "/DATA/LIB/", "DATA.LIB", false},
        {ftpstMVS, "NOSLASH", "NOSLASH", false},
        {ftpstUNIX, "/pub/x", "/pub/x", true},
        {ftpstHP3000, "/ACCT/GRP/", "/ACCT/GRP", false},
    };
    for (const Case& c : cases) {
        TMFtp ftp;
        ftp.SetServerType(c.type);
        EXPECT_EQ(ftp.ToServerPath(c.slashForm), c.serverForm) << c.slashForm.toStdString();
        if (c.roundTrip)
            EXPECT_EQ(ftp.FromServerPath(c.serverForm), c.slashForm) << c.serverForm.toStdString();
    }
    // The way back for MVS drops the first part of the name, the user's prefix, so it is no mirror
    // of ToServerPath, which never adds one. That is why it is checked here and not through
    // roundTrip.
    TMFtp mvs;
    mvs.SetServerType(ftpstMVS);
    EXPECT_EQ(mvs.FromServerPath(QStringLiteral("USER.DATA.LIB")), "/DATA/LIB");
    TMFtp vms;
    vms.SetServerType(ftpstVmsUcx);
    EXPECT_EQ(vms.StripVmsVersion(QStringLiteral("FILE.TXT;3")), "FILE.TXT");
    EXPECT_EQ(vms.ExtractVmsVersion(QStringLiteral("FILE.TXT;3")), "3");
    // No server type is set here. The semicolon splits off a version only for a VMS type;
    // elsewhere "a;1" is an ordinary file name that must come through whole, with an empty
    // version.
    TMFtp unix;
    EXPECT_EQ(unix.StripVmsVersion(QStringLiteral("a;1")), "a;1");
    EXPECT_TRUE(unix.ExtractVmsVersion(QStringLiteral("a;1")).isEmpty());
}

TEST(EngineQuote, SynchronousQuoteKeepsTheReplyAndRaisesOnRefusal)
{
    ScriptedFtpServer server;
    StandardLogin(server).on("NOOP", "200 NOOP ok").on("SITE CHMOD 600 x", "550 Permission denied");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    // In synchronous mode the caller learns of a refusal by an exception, since the call itself
    // waits for the reply. The error notice is raised as well: the 550 is logged as error 29, the
    // same code a refused CWD gives.
    h.ftp.SetAsynchronous(false);
    EXPECT_NO_THROW(h.ftp.Quote(QStringLiteral("NOOP")));
    EXPECT_EQ(h.ftp.LastValue(), 200);
    EXPECT_EQ(h.ftp.TransactionReply(), "200 NOOP ok");
    // The explicit failure is needed because a Quote that returned normally would otherwise skip
    // the catch block and let the test pass. The exception carries the server's reply word for
    // word after a fixed prefix.
    try {
        h.ftp.Quote(QStringLiteral("SITE CHMOD 600 x"));
        ADD_FAILURE() << "no exception";
    } catch (const EFtpError& e) {
        EXPECT_EQ(e.Message(), "Command failed: 550 Permission denied");
    }
    EXPECT_TRUE(h.Contains("error 29 Access denied or file not found"));
    EXPECT_TRUE(server.finished(2000)) << server.report().toStdString();
}

// ---- Closing, reconnection -------------------------------------------------------------

TEST(EngineClosing, ServerDropsSessionWithoutAutoRetry)
{
    ScriptedFtpServer server;
    // The pause leaves time for the login to complete and the log to be cleared, so that the
    // closing hits an idle session and everything logged afterwards belongs to it.
    StandardLogin(server).pause(200).closeControl();
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    ASSERT_TRUE(h.WaitFor("event FtpReady")) << h.log.join('\n').toStdString();
    // Without auto-retry there is no prompt. The error comes first, then the notice, and FtpReady
    // last, so waiting for FtpReady above means that the whole sequence is in the log.
    EXPECT_EQ(h.log, QStringList({"error 26 The connection was closed by the server", "info fiDisconnected Disconnected",
                                  "event FtpQuit", "event FtpReady"}));
    EXPECT_TRUE(h.ftp.ErrorTrapped());
    EXPECT_FALSE(h.ftp.Connected());
    EXPECT_FALSE(h.ftp.LoggedIn());
}

TEST(EngineClosing, ResetOfTheControlConnectionIsReportedAfterTheClosing)
{
    ScriptedFtpServer server;
    // The reset takes the place of the CWD reply, so the connection breaks in the middle of an
    // operation and not while idle as in the test before.
    StandardLogin(server).expect("CWD /x").resetControl();
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.ChangeDirectory(QStringLiteral("/x"));
    ASSERT_TRUE(h.WaitFor("event FtpReady")) << h.log.join('\n').toStdString();
    // The session is over: the notice ends the operation without its completion event.
    EXPECT_FALSE(h.Contains("event DirectoryChanged"));
    // Closing processing first (with the failure's text), the failure's own code last.
    const QStringList errors = h.log.filter(QRegularExpression("^error|Disconnected"));
    // This guards the two indexed reads below. It asks for at least two entries because the
    // failure's own error may follow the closing notice.
    ASSERT_GE(errors.size(), 2);
    EXPECT_EQ(errors[0], "error 26 The connection was closed by this program after: Connection reset by peer");
    EXPECT_EQ(errors[1], "info fiDisconnected Disconnected");
    EXPECT_FALSE(h.ftp.Busy());
}

TEST(EngineClosing, CancelOnThePromptEndsTheSession)
{
    ScriptedFtpServer server;
    StandardLogin(server).pause(200).closeControl();
    server.start();
    EngineHarness h;
    // With auto-retry on, the break leads to the prompt. The test leaves the harness's answer
    // untouched, without Retry, and that ends the session.
    h.ftp.SetAutoRetry(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    ASSERT_TRUE(h.WaitFor("event FtpQuit")) << h.log.join('\n').toStdString();
    EXPECT_TRUE(h.WaitFor("event FtpReady"));
    EXPECT_EQ(h.log, QStringList({"prompt", "error 26", "info fiDisconnected Disconnected", "event FtpQuit", "event FtpReady"}));
    // A break that the user chose not to repair does not count as a trapped error, unlike the same
    // break without auto-retry, where ErrorTrapped is true.
    EXPECT_FALSE(h.ftp.ErrorTrapped());
}

// The question goes to the host of the engine that broke; an engine whose host gave no
// way of asking ends the session itself and says why, without opening any window.
TEST(EngineClosing, EachEngineAsksItsOwnHostAndOneWithoutAPromptGivesUp)
{
    ScriptedFtpServer first, second;
    StandardLogin(first).pause(200).closeControl();
    StandardLogin(second).pause(200).closeControl();
    first.start();
    second.start();
    EngineHarness asking, silent;
    QList<TMFtp*> askedBy;
    // The prompt receives the engine that asks and a callback for the answer. Recording the sender
    // shows whose question it was; a default answer, with Retry not set, then ends that session.
    asking.ftp.SetReconnectPrompt([&](TMFtp* sender, TEngineAnswer<TReconnectAnswer> answer) {
        askedBy << sender;
        answer(TReconnectAnswer{});
    });
    silent.ftp.SetReconnectPrompt(nullptr);
    for (EngineHarness* h : {&asking, &silent})
        h->ftp.SetAutoRetry(true);
    ASSERT_TRUE(asking.LoginAndWait(first));
    ASSERT_TRUE(silent.LoginAndWait(second));
    asking.log.clear();
    silent.log.clear();
    ASSERT_TRUE(asking.WaitFor("event FtpReady")) << asking.log.join('\n').toStdString();
    ASSERT_TRUE(silent.WaitFor("event FtpReady")) << silent.log.join('\n').toStdString();
    // Both sessions break, but the list must hold the asking engine exactly once. A second entry
    // would mean that the silent engine had borrowed the other one's prompt.
    EXPECT_EQ(askedBy, QList<TMFtp*>{&asking.ftp});
    EXPECT_EQ(silent.log, QStringList({"error 26 The connection broke and nobody can be asked whether to connect again",
                                       "info fiDisconnected Disconnected", "event FtpQuit", "event FtpReady"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The question answered at once and some time later (as a window answers): the same.
TEST(EngineClosing, RetryReconnectsLogsInAgainAndReturnsToTheFolder)
{
    // A value of -1 makes the harness answer inside the prompt call, while 100 answers after that
    // call has returned. The engine must therefore keep what it needs for the reconnection until
    // the answer arrives.
    for (const int laterMs : {-1, 100}) {
        SCOPED_TRACE(laterMs < 0 ? "answered at once" : "answered later");
        ScriptedFtpServer server;
        server.stepTimeout(15000);
        // The connection drops right after /pub is reached. The second login's PWD reports
        // /home/user, so the final CWD /pub is the engine's own step back to the folder it had
        // before the break.
        StandardLogin(server).on("CWD /pub", "250 \"/pub\"").closeControl().acceptControl();
        // The detected server type stays: the second login sends no SYST.
        server.reply("220 again").on("USER user", "331 pw").on("PASS secret", "230 in").on("REST 100", "350 ok")
            .on("REST 0", "350 ok")
            .on("FEAT", "502 Command not implemented").on("PWD", "257 \"/home/user\"").on("CWD /pub", "250 \"/pub\" is current");
        server.start();
        EngineHarness h;
        h.ftp.SetAutoRetry(true);
        h.ftp.SetRetryInterval(0);
        h.promptAnswer.Retry = true;
        h.promptAnswer.RetryCount = 5;
        h.promptLaterMs = laterMs;
        ASSERT_TRUE(h.LoginAndWait(server));
        h.ftp.ChangeDirectory(QStringLiteral("/pub"));
        ASSERT_TRUE(server.finished(15000)) << server.report().toStdString();
        // The first change to /pub has already logged a DirectoryChanged, so only the part of the
        // log from the prompt onwards can show that the reconnection has finished.
        ASSERT_TRUE(WaitUntil([&] { return h.From("prompt").contains("event DirectoryChanged"); }))
            << h.log.join('\n').toStdString();
        const QStringList after = h.From("prompt");
        // The 5 is the RetryCount from the answer. The counter already stands at 2 for the first
        // reconnection, so the connection that broke is counted as the first attempt.
        EXPECT_EQ(after.mid(0, 3), QStringList({"prompt", "error 6", "info fiDisconnected Reconnecting (2/5)."}));
        // The session is muted until the folder has been listed again.
        EXPECT_TRUE(after.filter("info").size() == 1) << after.join('\n').toStdString();
        EXPECT_TRUE(h.ftp.LoggedIn());
        EXPECT_EQ(h.ftp.CurrentDirectory(), "/pub");
    }
}

// A refused greeting, Retry, and the host's usual start (folder, then its listing): the
// listing after the login made again reaches the listeners (the folder view) too.
TEST(EngineClosing, RetriedLoginGivesTheFirstListingToTheListeners)
{
    ScriptedFtpServer server;
    server.stepTimeout(15000);
    // The 421 comes in place of a greeting, so the first attempt never sends USER. The engine must
    // close that connection itself before the script accepts the second one, on which the full
    // login runs.
    server.reply("421 Too many users").expectClose().acceptControl();
    OneFileListing(StandardLogin(server).on("CWD /pub", "250 \"/pub\" is current"));
    server.start();
    EngineHarness h;
    h.ftp.SetAutoRetry(true);
    h.ftp.SetRetryInterval(0);
    h.promptAnswer.Retry = true;
    h.ftp.SetPassive(true);
    // These two handlers form a chain: the login starts the folder change, and its completion
    // starts the listing. Nothing in the test calls them, so they run only if the retried login
    // raises its events as a first login would.
    h.ftp.OnLoggedIn = [&](TMFtp*) { h.ftp.ChangeDirectory(QStringLiteral("/pub")); };
    h.ftp.OnDirectoryChanged = [&](TMFtp*) { h.ftp.List(); };
    int listed = 0;
    // The listener is registered apart from the On... handlers and counts calls, so both a listing
    // that is swallowed and one announced twice would show.
    h.ftp.AddEventListener(evListingDone, [&](void*, TMFtp*) { ++listed; }, nullptr);
    h.Target(server);
    h.ftp.Connect();
    ASSERT_TRUE(server.finished(15000)) << server.report().toStdString();
    ASSERT_TRUE(h.WaitFor("event ListingDone")) << h.log.join('\n').toStdString();
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(h.ftp.FileList()->Count(), 1);
    EXPECT_EQ(h.ftp.SessionState(), TSessionState::Ready);
    // The session speaks again.
    h.log.clear();
    // The log has just been cleared, so this notice stands alone in it. It would be missing if the
    // muting used during a reconnection had not been lifted.
    h.ftp.NotifyInfo(fiLoggedIn);
    EXPECT_EQ(h.log, QStringList{"info fiLoggedIn Logged in"});
}

// RetryInterval is the wait, in seconds, between a break and the next attempt: with 0 the
// server sees the new connection at once (well within a step time shorter than the fixed
// wait of five seconds).
TEST(EngineClosing, RetryIntervalZeroReconnectsAtOnce)
{
    ScriptedFtpServer server;
    server.stepTimeout(3000);
    StandardLogin(server).pause(100).closeControl().acceptControl().reply("220 again").expect("USER user");
    server.start();
    EngineHarness h;
    h.ftp.SetAutoRetry(true);
    h.ftp.SetRetryInterval(0);
    h.promptAnswer.Retry = true;
    ASSERT_TRUE(h.LoginAndWait(server));
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
}

// Through a proxy, Server names the proxy only while its connection stands: after a proxy
// that refuses or never greets, the real target is back, and the retry logs in to it.
TEST(EngineClosing, ProxyThatFailsLeavesTheRealTarget)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedFtpServer&)> firstAttempt;
    };
    const Case cases[] = {
        {"refused greeting", [](ScriptedFtpServer& srv) { srv.reply("421 Proxy busy").expectClose(); }},
        {"no greeting", [](ScriptedFtpServer& srv) { srv.expectClose(); }},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer proxy;
        proxy.stepTimeout(8000);
        c.firstAttempt(proxy);
        // This proxy type puts the real target into the user name. If the first failure had left
        // the proxy's own address in Server, the second USER would name the proxy in place of
        // target.example:2121.
        proxy.acceptControl().reply("220 Proxy ready").expect("USER user@target.example:2121");
        proxy.start();
        EngineHarness h;
        // For the proxy that never greets, only this time limit ends the attempt. It must run out
        // well before the proxy's own step limit, or the script would give up waiting for the
        // close.
        h.ftp.TimeOut = 2;
        h.ftp.SetAutoRetry(true);
        h.ftp.SetRetryInterval(0);
        h.ftp.SetProxyType(proxyUserSite);
        h.ftp.SetProxyServer(ScriptedFtpServer::host());
        h.ftp.SetProxyPort(proxy.port());
        h.ftp.SetServer(QStringLiteral("target.example"));
        h.ftp.Port = 2121;
        QString targetWhenAsked;
        h.promptAnswer.Retry = true;
        // The target is read at the moment of the question, since Server and Port must be restored
        // before the host is asked and not just by the time of the next attempt.
        h.onPrompt = [&] { targetWhenAsked = h.ftp.Server() + u':' + QString::number(h.ftp.Port); };
        h.ftp.Connect();
        EXPECT_TRUE(proxy.finished(15000)) << c.name << "\n" << proxy.report().toStdString();
        EXPECT_EQ(targetWhenAsked, "target.example:2121") << c.name;
    }
}

TEST(EngineClosing, ReconnectionThatCannotConnectEndsWithTheDisconnectionNotice)
{
    ScriptedFtpServer server;
    StandardLogin(server).pause(200).closeControl();
    server.start();
    EngineHarness h;
    h.ftp.SetAutoRetry(true);
    h.ftp.SetRetryInterval(0);
    h.promptAnswer.Retry = true;
    // The port changes only when the prompt comes, after the first login has used the real one.
    // The retry then goes to a port where nobody listens and is refused.
    h.onPrompt = [&] { h.ftp.Port = FreeLoopbackPort(); };
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    ASSERT_TRUE(h.WaitFor("event FtpQuit", 10000)) << h.log.join('\n').toStdString();
    EXPECT_TRUE(h.WaitFor("event FtpReady"));
    // The comparison runs from the refusal to the end of the log. It holds no further prompt, so a
    // reconnection that cannot connect ends the session and does not ask again.
    EXPECT_EQ(h.From("error 11 Connection Refused"),
              QStringList({"error 11 Connection Refused", "info fiDisconnected Disconnected", "event FtpQuit", "event FtpReady"}));
    EXPECT_FALSE(h.ftp.Connected());
    EXPECT_FALSE(h.ftp.LoggedIn());
    EXPECT_FALSE(h.ftp.Busy());
}

TEST(EngineClosing, AbortBeforeLoginClosesAndTellsAborted)
{
    ScriptedFtpServer server;
    server.reply("220 hi").expect("USER user").expectClose();
    server.start();
    EngineHarness h;
    h.Target(server);
    h.ftp.Connect();
    // The login operation has to be under way before the abort. The short wait after it lets the
    // USER command go out, which the script expects before the close.
    ASSERT_TRUE(WaitUntil([&] { return h.ftp.CurrentOperation() == opLogin; }));
    QTest::qWait(50);
    h.log.clear();
    h.ftp.Abort();
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    EXPECT_TRUE(h.WaitFor("event FtpQuit"));
    EXPECT_EQ(h.log.first(), "error 26 The connection was closed by the server");
    EXPECT_TRUE(h.Contains("event Aborted"));
    // Aborted is told only after the disconnection notice, so a handler for it finds the session
    // already closed.
    EXPECT_LT(h.log.indexOf("info fiDisconnected Disconnected"), h.log.indexOf("event Aborted"));
}

TEST(EngineClosing, AbortWhenIdleAndLoggedInDoesNothing)
{
    ScriptedFtpServer server;
    // With no transfer running there is nothing to abort. An ABOR sent here would draw a reply
    // that no operation waits for, so the line must stay silent and the log empty.
    StandardLogin(server).expectSilence(300);
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.Abort();
    EXPECT_TRUE(server.finished(2000)) << server.report().toStdString();
    EXPECT_TRUE(h.log.isEmpty());
    EXPECT_TRUE(h.ftp.Connected());
}

TEST(EngineClosing, WinsockCodesMapToErrorsAndTexts)
{
    struct Case {
        int code;
        int error;  // -1: no error
        QString text;
    };
    const Case cases[] = {
        {0, -1, ""},
        {10035, -1, ""},  // never stored as an error (would block)
        {10038, -1, ""},
        {10013, feInvalidAddress, "Invalid address specified"},
        {10022, feInternalError, ""},
        {10024, feOutOfSockets, "Out of sockets"},
        {10049, feAddressNotAvailable, "Address not available"},
        {10050, feNetworkDown, "Network is down"},
        {10051, feNetworkUnreachable, "Network unreachable"},
        {10052, feWinsockError, "General Winsock Error"},
        {10053, feConnectionAborted, "Connection aborted due to timeout or other failure"},
        {10054, feConnectionReset, "Connection reset by peer"},
        {10055, feWinsockError, "General Winsock Error"},
        {10057, feConnectionReset, "Connection reset by peer"},
        {10060, feTimedOut, "Connection timed out"},
        {10061, feConnectionRefused, "Connection Refused"},
        {10065, feHostUnreachable, "Host unreachable"},
        {11001, feResolveFailed, "Address resolution error"},
        {11004, feResolveFailed, "Address resolution error"},
        {12345, feInternalError, "Unexpected internal error (WinSock Error Code: 12345)"},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        // The would-block code is not kept as an error, so its case stores 0 and expects what the
        // engine makes of that: no failure and no notice.
        h.ftp.LastSocketError = c.code == 10035 ? 0 : c.code;
        const bool failed = h.ftp.CheckSocketError();
        EXPECT_EQ(failed, c.error >= 0) << c.code;
        if (c.error >= 0) {
            // The expected entry is built as the harness writes it: 10061 gives "error 11
            // Connection Refused". Trimming matters for 10022, whose text is empty and would
            // otherwise leave a space at the end.
            EXPECT_EQ(h.log, QStringList({QStringLiteral("error %1 %2").arg(c.error).arg(c.text).trimmed()})) << c.code;
        } else {
            EXPECT_TRUE(h.log.isEmpty()) << c.code;
            EXPECT_EQ(h.ftp.LastError(), feNone);
        }
    }
}

// ---- Keep-alive, Quit ------------------------------------------------------------------

TEST(EngineKeepAlive, NoopEveryIntervalUntilTheServerRefusesIt)
{
    ScriptedFtpServer server;
    server.stepTimeout(4000);
    // The first NOOP is accepted, so a second must follow; the 500 to that one has to stop the
    // timer. The silence of 2500 ms spans two more intervals of one second, enough to catch a
    // timer that goes on.
    StandardLogin(server).on("NOOP", "200 ok").on("NOOP", "500 NOOP not understood").expectSilence(2500);
    server.start();
    EngineHarness h(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.SetNoopInterval(1);
    h.log.clear();
    EXPECT_TRUE(server.finished(10000)) << server.report().toStdString();
    // Keep-alive traffic claims nothing: no busy or ready events.
    EXPECT_TRUE(h.log.filter("event").isEmpty()) << h.log.join('\n').toStdString();
    EXPECT_FALSE(h.ftp.Busy());
}

TEST(EngineKeepAlive, NothingWhenKeepOpenIsOff)
{
    ScriptedFtpServer server;
    // The silence lasts longer than the one-second interval set below, so a timer that ignored
    // SetKeepOpen(false) would send its NOOP within it.
    StandardLogin(server).expectSilence(1800);
    server.start();
    EngineHarness h;
    h.ftp.SetKeepOpen(false);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.SetNoopInterval(1);
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
}

TEST(EngineQuit, QuitEndsWithTheDisconnectionNotice)
{
    ScriptedFtpServer server;
    StandardLogin(server).on("QUIT", "221 Goodbye").closeControl();
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.Quit();
    EXPECT_TRUE(h.WaitFor("event FtpReady")) << h.log.join('\n').toStdString();
    // A closing that the engine asked for is no failure: the same notice and events follow as
    // after a lost connection, but without error 26 in front.
    EXPECT_EQ(h.log, QStringList({"event FtpBusy", "info fiDisconnected Disconnected", "event FtpQuit", "event FtpReady"}));
    EXPECT_FALSE(h.ftp.Connected());
    EXPECT_FALSE(h.ftp.LoggedIn());
}

TEST(EngineQuit, ServerThatStaysOnTheLineAfterGoodbyeIsClosedByUs)
{
    ScriptedFtpServer server;
    // After the 221 the server keeps the connection open and waits for the client to close it. The
    // short TimeOut below bounds how long the engine waits for the server to go first.
    StandardLogin(server).on("QUIT", "221 Goodbye").expectClose();
    server.start();
    EngineHarness h;
    h.ftp.TimeOut = 1;
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.Quit();
    EXPECT_TRUE(h.WaitFor("event FtpQuit", 4000)) << h.log.join('\n').toStdString();
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    EXPECT_TRUE(h.log.filter("error").isEmpty()) << h.log.join('\n').toStdString();
}

TEST(EngineQuit, RefusedQuitClosesWithNoError)
{
    ScriptedFtpServer server;
    StandardLogin(server).on("QUIT", "500 no").expectClose();
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.Quit();
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    // A refused QUIT still ends the session. The notice it leaves carries code 0 and not one of
    // the failure codes, such as the 29 that a refused folder change gives.
    EXPECT_TRUE(h.WaitFor("error 0"));
    EXPECT_TRUE(h.WaitFor("event FtpQuit"));
}

TEST(EngineQuit, QuitWithoutConnectionSendsNothing)
{
    EngineHarness h;
    h.ftp.Quit();
    // The log is checked at once, with no wait, so the notice must be raised inside Quit itself.
    // No FtpBusy appears because no operation is started.
    EXPECT_EQ(h.log, QStringList({"info fiDisconnected Not connected to server"}));
}

}  // namespace

namespace {

// A listing that has sent its first line when the client aborts it: the script goes as
// far as the urgent ABOR.
ScriptedFtpServer& ListingUntilAbort(ScriptedFtpServer& server)
{
    // One line of data is sent so that the client can tell the transfer is running. The 12 raw
    // bytes are the Telnet interrupt and data mark, ABOR with its line end, and a closing data
    // mark. The literal is split before ABOR because A and B are hex digits and would be read as
    // part of the escape. The server is returned so that each test can chain its own replies.
    return StandardLogin(server)
        .on("TYPE A", "200 Type set to A")
        .pasv()
        .on("LIST", "150 Here comes the listing")
        .openData()
        .sendData("drwxr-xr-x 2 o g 0 Jan 1 2001 a\r\n")
        .expectRaw(QByteArray("\xFF\xF4\xFF\xF2" "ABOR\r\n\xFF\xF2", 12));
}

// The aborted transfer's reply and the reply to ABOR may come in one piece or apart: the
// engine is free (and the next command, QUIT after Cancel, goes out) only once both are
// in, so that the reply to ABOR answers nothing else.
TEST(EngineAbort, TheNextCommandWaitsForBothRepliesOfTheAbort)
{
    struct TCase {
        const char* name;
        int gapMs;  // between 426 and 226; 0: one piece
    };
    for (const TCase& c : {TCase{"together", 0}, TCase{"apart", 500}}) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        // The data connection closes before either reply here, so its end alone must not make the
        // engine free. With a gap, the silence between 426 and 226 catches a QUIT that goes out
        // after the first reply.
        ListingUntilAbort(server).closeData();
        if (c.gapMs > 0)
            server.reply("426 Transfer aborted").expectSilence(c.gapMs).reply("226 Abort successful");
        else
            server.reply("426 Transfer aborted\n226 Abort successful");
        server.on("QUIT", "221 Bye").closeControl();
        server.start();
        EngineHarness h;
        h.ftp.SetPassive(true);
        ASSERT_TRUE(h.LoginAndWait(server));
        h.ftp.List();
        // Abort treats an idle session differently, so the test waits until data has arrived and
        // the transfer is certainly under way.
        ASSERT_TRUE(WaitUntil([&] { return h.ftp.BytesTransferred() > 0; })) << server.report().toStdString();
        h.ftp.Abort();
        // Quit would be refused while the engine is busy, and sent too early it could take the 226
        // for its own answer. Busy must therefore turn false only after the second reply.
        ASSERT_TRUE(WaitUntil([&] { return !h.ftp.Busy(); })) << server.report().toStdString();
        h.ftp.Quit();
        EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
        EXPECT_TRUE(h.WaitFor("event FtpQuit")) << h.log.join('\n').toStdString();
    }
}

TEST(EngineAbort, AbortDuringAListingSendsTheTelnetInterruptThenAbor)
{
    ScriptedFtpServer server;
    // Here the replies come before the data connection closes, the reverse of the test above, so
    // the engine has to cope with either order.
    ListingUntilAbort(server)
        .reply("426 Transfer aborted\n226 Abort successful")
        .closeData();
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.List();
    ASSERT_TRUE(WaitUntil([&] { return h.ftp.BytesTransferred() > 0; })) << server.report().toStdString();
    h.ftp.Abort();
    h.ftp.Abort();  // a second abort of the same transfer sends nothing more
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    // An aborted listing still raises its completion event, and the control connection stays open
    // for further commands.
    EXPECT_TRUE(h.WaitFor("event ListingDone")) << h.log.join('\n').toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Busy(); }));
    EXPECT_TRUE(h.ftp.Connected());
}

}  // namespace
