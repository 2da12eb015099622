// Hostile or broken servers: every case ends in a defined state (an error notification,
// the connection closed or the operation finished), never a hang or a crash.
#include "EngineHarness.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// The 13 bytes of greeting never form a line, so the engine has no reply to act on when the close
// arrives. The case wants that close handled as one failure: a single error entry, no login and no
// operation left open.
TEST(EngineBadInput, GreetingWithoutLineEndThenClose)
{
    ScriptedFtpServer server;
    // The pause keeps the text and the close apart, so the engine normally reads the unended
    // greeting before it learns of the closing.
    server.sendRaw("220 never ends").pause(100).closeControl();
    server.start();
    EngineHarness h;
    h.Target(server);
    h.ftp.Connect();
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    // The script's end only shows what the server did. The engine may handle the close later, so
    // its state is polled here, and the plain checks below rely on it having settled.
    EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Connected() && h.ftp.CurrentOperation() == opNone; }));
    EXPECT_FALSE(h.ftp.LoggedIn());
    EXPECT_EQ(h.log.filter("error").size(), 1) << h.log.join('\n').toStdString();
}

TEST(EngineBadInput, OddBytesInsideRepliesStillLogIn)
{
    struct Case {
        const char* name;
        QByteArray greeting;
    };
    const Case cases[] = {
        {"ZeroByteIsShown", QByteArray("220 hi\0garbage", 14)},
        {"LoneLineFeedStaysInTheLine", "220 first\nsecond"},
        {"SplitCarriageReturn", "220 hi\r"},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server;
        server.sendRaw(c.greeting).pause(50).sendRaw("\r\n").on("USER user", "230 in").on("SYST", "215 UNIX")
            .on("REST 100", "350 ok").on("REST 0", "350 ok")
        .on("FEAT", "502 Command not implemented").on("PWD", "257 \"/\"");
        server.start();
        EngineHarness h;
        EXPECT_TRUE(h.LoginAndWait(server)) << c.name << server.report().toStdString();
    }
}

// A zero byte (or another control byte) inside a reply is shown escaped, and the rest of
// what came in the same read is read as usual: FEAT's further lines and its end line.
TEST(EngineBadInput, ControlBytesInAReplyAreShownAndTheRestIsRead)
{
    ScriptedFtpServer server;
    server.reply("220 hi").on("USER user", "331 pw").on("PASS secret", "230 in").on("SYST", "215 UNIX Type: L8")
        .on("REST 100", "350 ok").on("REST 0", "350 ok").expect("FEAT")
        .sendRaw(QByteArray("211-Features:\r\n X-ODD\0after\x1b\r\n MDTM\r\n SIZE\r\n211 End\r\n", 53))
        .on("PWD", "257 \"/\"");
    server.start();
    EngineHarness h(true);
    h.ftp.TimeOut = 3;
    ASSERT_TRUE(h.LoginAndWait(server)) << h.log.join('\n').toStdString();
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    EXPECT_TRUE(h.ftp.Features().Has(QStringLiteral("MDTM")));
    EXPECT_TRUE(h.ftp.Features().Has(QStringLiteral("SIZE")));
    EXPECT_TRUE(h.log.join('\n').contains(QStringLiteral(" X-ODD\\x00after\\x1B"))) << h.log.join('\n').toStdString();
}

TEST(EngineBadInput, EndlessLineOrEndlessMultiLineReplyIsCutOff)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"OneLine", QByteArray(2 * 1024 * 1024, 'x')},
        {"MultiLine", "220-start\r\n" + QByteArray("220-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n").repeated(40000)},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server;
        server.sendRaw(c.bytes).expectClose();
        server.start();
        EngineHarness h;
        h.Target(server);
        h.ftp.Connect();
        EXPECT_TRUE(server.finished(10000)) << c.name << server.report().toStdString();
        // The closing is told first, naming who closed it and why; the failure's own code
        // comes last, its reason told already. No command was refused: it is the greeting.
        EXPECT_TRUE(h.WaitFor("error 25")) << c.name << h.log.join('\n').toStdString();
        EXPECT_TRUE(h.Contains("error 26 The connection was closed by this program after: The greeting is longer than 1 MiB"))
            << c.name << h.log.join('\n').toStdString();
        EXPECT_FALSE(h.ftp.Connected()) << c.name;
    }
}

TEST(EngineBadInput, ServerThatNeverAnswersIsTimedOut)
{
    struct Case {
        const char* name;
        bool loginFirst;
    };
    for (const Case& c : {Case{"Greeting", false}, Case{"Command", true}}) {
        ScriptedFtpServer server;
        server.stepTimeout(5000);
        if (c.loginFirst)
            StandardLogin(server).expect("CWD /slow");
        server.expectClose();
        server.start();
        EngineHarness h;
        h.ftp.TimeOut = 1;
        h.Target(server);
        h.ftp.Connect();
        if (c.loginFirst) {
            ASSERT_TRUE(WaitUntil([&] { return h.ftp.LoggedIn(); })) << c.name;
            h.ftp.ChangeDirectory(QStringLiteral("/slow"));
        }
        EXPECT_TRUE(server.finished(6000)) << c.name << server.report().toStdString();
        EXPECT_TRUE(h.WaitFor("error 7")) << c.name << h.log.join('\n').toStdString();
        EXPECT_TRUE(h.Contains("error 26 The connection was closed by this program after: Connection timed out")) << c.name;
        EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Busy(); })) << c.name;
        EXPECT_FALSE(h.ftp.Connected()) << c.name;
    }
}

// A multi-line reply has one deadline: a server that sends one line at a time, each
// well within the time limit, is timed out once the whole reply took longer (greeting,
// FEAT, CWD). The drip would take three seconds; the limit is one.
TEST(EngineBadInput, ReplyDrippingLineByLineIsTimedOutAsAWhole)
{
    const auto drip = [](ScriptedFtpServer& server, const QByteArray& code) -> ScriptedFtpServer& {
        server.sendRaw(code + "-Here it comes\r\n");
        for (int i = 0; i < 12; ++i)
            server.pause(250).sendRaw(" one more line\r\n");
        return server.sendRaw(code + " End\r\n");
    };
    struct Case {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        bool cwd;
    };
    const Case cases[] = {
        {"greeting", [&](ScriptedFtpServer& s) { drip(s, "220"); }, false},
        {"FEAT",
         [&](ScriptedFtpServer& s) {
             s.reply("220 hi").on("USER user", "331 pw").on("PASS secret", "230 in").on("SYST", "215 UNIX Type: L8")
                 .on("REST 100", "350 ok").on("REST 0", "350 ok").expect("FEAT");
             drip(s, "211");
         },
         false},
        {"CWD", [&](ScriptedFtpServer& s) { drip(StandardLogin(s).expect("CWD /drip"), "250"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        c.script(server);
        server.start();
        EngineHarness h;
        h.ftp.TimeOut = 1;
        h.Target(server);
        h.ftp.Connect();
        if (c.cwd) {
            ASSERT_TRUE(WaitUntil([&] { return h.ftp.LoggedIn(); })) << server.report().toStdString();
            h.ftp.ChangeDirectory(QStringLiteral("/drip"));
        }
        EXPECT_TRUE(h.WaitFor("error 7", 2500)) << h.log.join('\n').toStdString();
        EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Connected(); }, 1000));
        (void)server.ok();  // the rest of the drip meets a closed connection
    }
}

// The two arrays run in parallel: replies[i] answers steps[i]. With resetAt 2, for example, the
// server answers USER and PASS, reads SYST and then resets the connection. The loop bound of 7 has
// to follow the number of steps when one is added.
TEST(EngineBadInput, ResetAtEveryLoginStep)
{
    const QByteArray steps[] = {"USER user", "PASS secret", "SYST", "REST 100", "REST 0", "FEAT", "PWD"};
    const QByteArray replies[] = {"331 pw", "230 in", "215 UNIX", "350 ok", "350 ok", "211 no features", "257 \"/\""};
    for (int resetAt = 0; resetAt < 7; ++resetAt) {
        ScriptedFtpServer server;
        server.reply("220 hi");
        for (int i = 0; i < resetAt; ++i)
            server.on(steps[i], replies[i]);
        server.expect(steps[resetAt]).resetControl();
        server.start();
        EngineHarness h;
        h.Target(server);
        h.ftp.Connect();
        EXPECT_TRUE(server.finished(3000)) << resetAt << server.report().toStdString();
        EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Connected(); })) << resetAt;
        // From resetAt 2 on the server has already accepted the password with 230, so this also
        // checks that a lost connection leaves no login standing.
        EXPECT_FALSE(h.ftp.LoggedIn()) << resetAt;
        EXPECT_FALSE(h.log.filter("error").isEmpty()) << resetAt;
    }
}

// No server takes part: the engine is only made to believe it is connected, so the failure shows
// up when the command is sent. The whole log is compared, which fixes the order: busy, reason,
// disconnected, quit and ready last. Waiting for that last event ensures the log is complete
// before the comparison.
TEST(EngineBadInput, CommandOnAClosedControlSocketEndsWithAnError)
{
    EngineHarness h;
    h.ftp.ForceConnectedForTest();
    h.ftp.ChangeDirectory(QStringLiteral("/pub"));
    EXPECT_TRUE(h.WaitFor("event FtpReady"));
    EXPECT_EQ(h.log, QStringList({"event FtpBusy", "error 26 Not connected to server", "info fiDisconnected Disconnected",
                                  "event FtpQuit", "event FtpReady"}));
    EXPECT_FALSE(h.ftp.Busy());
    EXPECT_FALSE(h.ftp.Connected());
}

// A server that floods the control connection must not keep the event loop from its own
// work: the engine reads a bounded amount per notification, and a timer set when the
// flood began runs long before the flood ends.
TEST(EngineBadInput, FloodingServerLeavesTheEventLoopRunning)
{
    QByteArray flood;
    // One line is exactly 1000 bytes: 4 for the code and space, 994 of filling and 2 for the line
    // end. The loop below stops at the first total of at least 16777216, which is 16778 lines or
    // 16778000 bytes.
    const QByteArray line = "250 " + QByteArray(994, 'x') + "\r\n";
    while (flood.size() < (16 << 20))
        flood += line;
    ScriptedFtpServer server;
    StandardLogin(server).pause(500).sendRaw(flood).on("NOOP", "200 still here");
    server.start();
    EngineHarness h;
    qint64 received = 0;
    // Stays at -1 until the timer has run, so that a timer that never ran can be told from one
    // that ran early with a small count.
    qint64 receivedWhenTimerRan = -1;
    h.ftp.AddInfoListener(
        [&](void*, TMFtp*, FtpInfo info, const QString& text) {
            if (info != fiReceived || !h.ftp.LoggedIn())
                return;
            // The timer is set before the first text is added. With a delay of 0 it runs as soon
            // as the event loop gets control again, so the count it stores is what the engine
            // handled without giving way.
            if (received == 0)
                QTimer::singleShot(0, [&] { receivedWhenTimerRan = received; });
            received += text.size();
        },
        nullptr);
    ASSERT_TRUE(h.LoginAndWait(server));
    ASSERT_TRUE(WaitUntil([&] { return received >= flood.size(); }, 60000)) << received;
    EXPECT_GE(receivedWhenTimerRan, 0);
    // The limit of 2097152 is about an eighth of the flood, which leaves room for a few large
    // reads but not for draining the socket in one go.
    EXPECT_LT(receivedWhenTimerRan, 2 << 20) << "the flood held the event loop";
    h.ftp.SetAsynchronous(false);
    EXPECT_NO_THROW(h.ftp.Quote(QStringLiteral("NOOP")));
    // The flood consists of 250 replies nobody asked for. Getting 200 here shows that none of them
    // was left over to be taken as the answer to NOOP.
    EXPECT_EQ(h.ftp.LastValue(), 200);
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
}

// A command that the socket cannot take at once (the server does not read) waits for the
// socket to become writable instead of trying again and again: the engine's thread uses
// next to no processor time meanwhile.
TEST(EngineBadInput, CommandThatWaitsForTheSocketDoesNotSpin)
{
    const QByteArray path = "/" + QByteArray(2 << 20, 'd');
    ScriptedFtpServer server;
    StandardLogin(server).pause(3000).on("CWD " + path, "550 No such folder");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    // A small send buffer, so that the line cannot all go out while the server is silent.
    const int small = 4096;
    ASSERT_EQ(setsockopt(h.ftp.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    rusage before{}, after{};
    // RUSAGE_THREAD counts the calling thread only, so work done in other threads stays out of the
    // result. The two readings enclose just the ChangeDirectory call.
    getrusage(RUSAGE_THREAD, &before);
    h.ftp.ChangeDirectory(QString::fromLatin1(path));
    getrusage(RUSAGE_THREAD, &after);
    // Adds user and system time, since a loop of failing sends would spend much of its time in the
    // kernel. Seconds are multiplied by 1000 and microseconds divided by 1000: 0 s and 250000 us
    // give 250 ms.
    const auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
    };
    // The event is expected although the server refuses the folder with 550, so it marks the end
    // of the operation and not its success.
    EXPECT_TRUE(h.WaitFor("event DirectoryChanged")) << h.log.join('\n').toStdString();
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    // Spinning through the server's three seconds of silence takes a large share of them
    // even on a busy machine; waiting takes only what copying the line costs.
    EXPECT_LT(cpuMs(after) - cpuMs(before), 300.0);
}

TEST(EngineBadInput, UnreadablePasvReplyFailsTheOperation)
{
    // A usable reply carries six numbers from 0 to 255 in brackets, the last two giving the port:
    // 4,1 means 4 * 256 + 1 = 1025. The cases lack the numbers, have five or seven, hold a letter,
    // hold 300, or leave the bracket open. The 425 is a plain refusal.
    const QByteArray replies[] = {
        "227 Entering Passive Mode",
        "227 Entering Passive Mode (127,0,0,1,4)",
        "227 Entering Passive Mode (127,0,0,1,4,1,9)",
        "227 Entering Passive Mode (127,0,0,1,x,1)",
        "227 Entering Passive Mode (127,0,0,1,300,1)",
        "227 Entering Passive Mode (127,0,0,1,4,1",
        "425 Cannot open passive connection",
    };
    for (const QByteArray& reply : replies) {
        ScriptedFtpServer server;
        // NOOP directly after PASV means the engine may send nothing else once the data connection
        // has failed.
        StandardLogin(server).on("PASV", reply).on("NOOP", "200 still here");
        server.start();
        EngineHarness h;
        h.ftp.SetPassive(true);
        ASSERT_TRUE(h.LoginAndWait(server));
        h.log.clear();
        h.ftp.StartDataConnection();
        EXPECT_TRUE(h.WaitFor("event FtpReady")) << reply.constData();
        EXPECT_EQ(h.log.filter("error 12").size(), 1) << reply.constData() << h.log.join('\n').toStdString();
        h.ftp.SetAsynchronous(false);
        EXPECT_NO_THROW(h.ftp.Quote(QStringLiteral("NOOP")));  // the session goes on
        EXPECT_TRUE(server.finished(2000)) << server.report().toStdString();
    }
}

// Logs in, runs one data connection to its end and checks that nothing failed.
void RunDataConnection(ScriptedFtpServer& server, EngineHarness& h, bool passive)
{
    // The caller must have scripted the server fully, as it starts here. A failed ASSERT leaves
    // only this helper, so the calling test still runs its own checks afterwards.
    server.start();
    h.ftp.SetPassive(passive);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.StartDataConnection();
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    EXPECT_TRUE(h.WaitFor("event FtpReady")) << h.log.join('\n').toStdString();
    EXPECT_TRUE(h.log.filter("error").isEmpty()) << h.log.join('\n').toStdString();
}

TEST(EngineDataConnection, PassiveConnectsToTheControlPeerWhateverTheReplyNames)
{
    ScriptedFtpServer server;
    // The reply names a host other than the server's. Only its port may be used: the data
    // connection has to go to the address the control connection already has.
    StandardLogin(server).pasv("10,9,9,9").openData().closeData();
    EngineHarness h;
    RunDataConnection(server, h, true);
    EXPECT_EQ(h.ftp.DataSocket()->HostAddress, "127.0.0.1");
}

TEST(EngineDataConnection, ActiveModeTakesOnlyTheControlPeer)
{
    ScriptedFtpServer server;
    // A stranger connects to the announced port first, from another loopback address. The pause
    // gives the engine time to drop it, and it must still be listening when the real peer comes.
    StandardLogin(server).expectPort().openData("127.0.0.2").pause(200).openData("127.0.0.1").sendData("data").closeData();
    EngineHarness h;
    RunDataConnection(server, h, false);
    EXPECT_EQ(h.ftp.acceptedPeers, QStringList({"127.0.0.1"}));
    EXPECT_EQ(h.log.filter("fiTransferDone").size(), 1) << h.log.join('\n').toStdString();
}

// Unlike an orderly close, a reset of the data connection ends the control connection too.
// RunDataConnection cannot be used here because it demands a log without errors.
TEST(EngineDataConnection, ResetDataConnectionClosesTheSession)
{
    ScriptedFtpServer server;
    StandardLogin(server).pasv().openData().resetData().expectClose();
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.StartDataConnection();
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Connected() && !h.ftp.Busy(); })) << h.log.join('\n').toStdString();
}

}  // namespace
