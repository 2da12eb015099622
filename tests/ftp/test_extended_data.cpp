// Extended data connections on the scripted server: EPSV stands in for a PASV that the
// server refuses when FEAT listed it; bad EPSV replies and EPRT refusals end the
// transfer with a clear error and the session goes on.
#include "tests/ftp/EngineHarness.h"

#include <gtest/gtest.h>

namespace {

// Queues the login dialogue in the order the engine sends it and returns the server, so that a
// test can chain its own steps after PWD. The FEAT replies used with it do not list UTF8, so no
// OPTS UTF8 ON step is needed. REST 0 sets the restart point back after the trial with 100.
ScriptedFtpServer& LoginWithFeatures(ScriptedFtpServer& server, const QByteArray& feat)
{
    return server.reply("220 Scripted server ready")
        .on("USER user", "331 Password required")
        .on("PASS secret", "230 Logged in")
        .on("SYST", "215 UNIX Type: L8")
        .on("REST 100", "350 Restarting at 100")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", feat)
        .on("PWD", "257 \"/\"");
}

// A Unix style listing with one line, so a listing that was received and parsed gives a count of
// 1.
const QByteArray kOneFile = "-rw-r--r-- 1 o g 5 Jan 1 2001 a.txt\r\n";

TEST(EngineExtendedData, RefusedPasvFallsBackToEpsvForTheSession)
{
    // Both codes count as "the server does not know PASV" and must lead to the same fallback.
    for (const QByteArray refusal : {"500 PASV not understood", "502 Not implemented"}) {
        SCOPED_TRACE(refusal.toStdString());
        ScriptedFtpServer server;
        LoginWithFeatures(server, "211-Features:\n EPSV\n211 End");
        // The first listing tries PASV, is refused, and sends EPSV within the same transfer. The
        // refusal is not reported as an error, because the transfer still succeeds.
        server.on("TYPE A", "200 ok").on("PASV", refusal).epsv().on("LIST", "150 ok").openData().sendData(kOneFile)
            .closeData().reply("226 ok");
        // The second listing goes straight to EPSV (TYPE A is in force).
        server.epsv("229 Extended Passive Mode (!!!PORT!)").on("LIST", "150 ok").openData()
            .sendData(kOneFile).closeData().reply("226 ok");
        server.start();
        EngineHarness h;
        h.ftp.SetPassive(true);
        ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
        // The second pass meets an EPSV reply that uses ! where | is usual, so the port must be
        // found with whatever delimiter the reply has.
        for (int i = 0; i < 2; ++i) {
            // Without clearing, the second wait would be satisfied by the ListingDone of the first
            // pass.
            h.log.clear();
            h.ftp.List();
            ASSERT_TRUE(h.WaitFor("event ListingDone")) << server.report().toStdString();
            EXPECT_EQ(h.log.filter("error").size(), 0) << h.log.join('\n').toStdString();
            EXPECT_EQ(h.ftp.FileList()->Count(), 1);
        }
        // The script holds one PASV for two listings, so using it up exactly shows that the
        // refusal was remembered.
        EXPECT_TRUE(server.finished()) << server.report().toStdString();
    }
}

TEST(EngineExtendedData, WithoutEpsvInFeatARefusedPasvIsAnError)
{
    ScriptedFtpServer server;
    LoginWithFeatures(server, "211-Features:\n SIZE\n211 End");
    // The script stops at the refused PASV: with no EPSV in FEAT the engine has nothing to fall
    // back on and must send neither EPSV nor LIST.
    server.on("TYPE A", "200 ok").on("PASV", "502 Not implemented");
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    h.ftp.List();
    // ListingDone also ends a failed listing, so success has to be judged from the error lines in
    // the log.
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_TRUE(server.finished()) << server.report().toStdString();
    EXPECT_EQ(h.log.filter("error 12").size(), 1) << h.log.join('\n').toStdString();
    EXPECT_TRUE(h.ftp.Connected());
}

TEST(EngineExtendedData, BadEpsvRepliesEndTheTransferClearly)
{
    // The port 70000 does not fit in 16 bits, the second bad reply mixes | and !, and the third
    // lacks the parentheses around the port. These give the text about an unreadable reply; a
    // plain refusal is checked for its error code alone.
    const struct {
        const char* name;
        QByteArray reply;
        const char* error;
    } cases[] = {
        {"refused", "500 EPSV not understood", "error 12"},
        {"port beyond 65535", "229 Extended Passive Mode (|||70000|)", "error 12 The server's extended passive mode reply cannot be read"},
        {"different delimiters", "229 Extended Passive Mode (|!|5000|)", "error 12 The server's extended passive mode reply cannot be read"},
        {"no parentheses", "229 Extended Passive Mode |||5000|", "error 12 The server's extended passive mode reply cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        LoginWithFeatures(server, "211-Features:\n EPSV\n211 End");
        // No LIST is scripted after EPSV: without a usable port there is no data connection to
        // list over.
        server.on("TYPE A", "200 ok").on("PASV", "502 no").on("EPSV", c.reply);
        // The session goes on: the next command is answered.
        server.on("NOOP", "200 ok");
        server.start();
        EngineHarness h;
        h.ftp.SetPassive(true);
        ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
        h.ftp.List();
        ASSERT_TRUE(h.WaitFor("event ListingDone"));
        // The filter matches part of a line, and the count of 1 means that the failure is reported
        // once, not again when the transfer is wound up.
        EXPECT_EQ(h.log.filter(c.error).size(), 1) << h.log.join('\n').toStdString();
        h.ftp.Quote("NOOP");
        EXPECT_TRUE(server.finished()) << server.report().toStdString();
        EXPECT_TRUE(h.ftp.Connected());
    }
}

TEST(EngineExtendedData, EprtRefusedWith522EndsTheTransferAndSuggestsPassive)
{
    // An IPv6 server is needed here, because PORT can carry only an IPv4 address and active mode
    // then has to use EPRT.
    ScriptedFtpServer server(ScriptedFtpServer::Family::V6);
    LoginWithFeatures(server, "211-Features:\n EPRT\n EPSV\n211 End");
    // In EPRT, 2 stands for IPv6 and ::1 is the loopback address. Only this prefix is compared,
    // since the port after it depends on the socket the engine opened.
    server.on("TYPE A", "200 ok").expectPrefix("EPRT |2|::1|").reply("522 Network protocol not supported, use (1)");
    server.on("NOOP", "200 ok");
    server.start();
    EngineHarness h;
    // Active mode makes the engine send its own address. Although FEAT lists EPSV as well, the
    // engine does not change over by itself; the error text proposes passive mode to the user.
    h.ftp.SetPassive(false);
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_EQ(h.log.filter("error 12 The server cannot connect back over this network protocol (522); passive mode may work").size(), 1)
        << h.log.join('\n').toStdString();
    EXPECT_EQ(h.ftp.FileList()->Count(), 0);
    // The NOOP is the last scripted step, so a finished script shows that the control connection
    // still works after the failed transfer.
    h.ftp.Quote("NOOP");
    EXPECT_TRUE(server.finished()) << server.report().toStdString();
    EXPECT_TRUE(h.ftp.Connected());
}

}  // namespace
