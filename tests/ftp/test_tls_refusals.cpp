// A session that asks for TLS never goes on in clear text: a server that refuses AUTH TLS,
// answers it with bytes that are no handshake, or hangs up in the middle of one, ends the
// session with a clear error; no USER or PASS has gone out and nothing hangs.
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace {

struct RefusalCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> script;  // after the greeting
    const char* errorText;                            // part of the error told
};

const RefusalCase kRefusals[] = {
    {"AuthRefused",
     [](ScriptedFtpServer& s) { s.on("AUTH TLS", "534 Policy requires clear text").expectClose(); },
     "The server refused TLS: 534 Policy requires clear text"},
    {"AuthNotUnderstood",
     [](ScriptedFtpServer& s) { s.on("AUTH TLS", "500 AUTH not understood").expectClose(); },
     "The server refused TLS: 500"},
    {"HandshakeGarbage",
     [](ScriptedFtpServer& s) {
         s.on("AUTH TLS", "234 Go ahead").sendRaw("220 This is no TLS record at all\r\n").drainUntilClose();
     },
     "The TLS handshake with 127.0.0.1 failed"},
    {"ClosedMidHandshake",
     [](ScriptedFtpServer& s) { s.on("AUTH TLS", "234 Go ahead").pause(100).closeControl(); },
     "The TLS handshake with 127.0.0.1 failed"},
    {"ClearTextAfterTheReply",
     // Bytes after the reply to AUTH TLS are no reply of the secured session.
     [](ScriptedFtpServer& s) { s.on("AUTH TLS", "234 Go ahead\r\n230 Logged in").drainUntilClose(); },
     "The TLS handshake with 127.0.0.1 failed"},
};

class TlsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TlsRefusal, EndsTheSessionWithoutSendingTheLogin)
{
    ScriptedFtpServer server;
    server.stepTimeout(3000);
    server.reply("220 Scripted server ready");
    GetParam().script(server);
    server.start();
    EngineHarness h;
    h.ftp.SetSecurity(TFtpSecurity::Explicit);
    h.Target(server);
    h.ftp.Connect();
    ASSERT_TRUE(WaitUntil([&] { return h.log.contains("event FtpQuit") || (!h.ftp.Connected() && h.ftp.LastError() != feNone); }, 8000))
        << h.log.join('\n').toStdString();
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    for (const QByteArray& command : server.commands()) {
        EXPECT_FALSE(command.startsWith("USER")) << command.constData();
        EXPECT_FALSE(command.startsWith("PASS")) << command.constData();
    }
    for (const QByteArray& bytes : server.received())
        EXPECT_FALSE(bytes.contains("USER") || bytes.contains("PASS") || bytes.contains("secret"));
    EXPECT_FALSE(h.ftp.LoggedIn());
    EXPECT_FALSE(h.ftp.Connected());
    const QString errors = h.log.filter("error ").join('\n');
    EXPECT_TRUE(errors.contains(QLatin1String(GetParam().errorText))) << h.log.join('\n').toStdString();
    // No second attempt: without TLS it would be refused the same way.
    EXPECT_FALSE(h.log.contains("prompt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A handshake that never completes is timed out like a silent server.
TEST(TlsRefusal, SilentServerAfterAuthIsTimedOut)
{
    ScriptedFtpServer server;
    server.reply("220 Scripted server ready").on("AUTH TLS", "234 Go ahead").drainUntilClose();
    server.start();
    EngineHarness h;
    h.ftp.TimeOut = 1;
    h.ftp.SetSecurity(TFtpSecurity::Explicit);
    h.Target(server);
    h.ftp.Connect();
    ASSERT_TRUE(WaitUntil([&] { return !h.ftp.Connected() && h.ftp.LastError() != feNone; }, 8000)) << h.log.join('\n').toStdString();
    EXPECT_EQ(h.ftp.LastError(), feTimedOut);
    EXPECT_FALSE(h.ftp.LoggedIn());
}

} // namespace
