// A secured session against the scripted server, exchange by exchange: the login inside
// TLS with PBSZ and PROT, data connections that resume the control connection's
// session, ABOR inside the stream, and what ends a session or a transfer after the
// handshake (PBSZ or PROT P refused, a record cut short, a data connection that cannot
// resume the session). Nothing hangs, and the error says what happened.
#include "EngineHarness.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using TlsReuse = ScriptedFtpServer::TlsReuse;

// Greeting, AUTH TLS and the handshake: what every secured session starts with.
ScriptedFtpServer& SecuredGreeting(ScriptedFtpServer& server)
{
    return server.reply("220 Scripted server ready").on("AUTH TLS", "234 Proceed with negotiation").startTls();
}

// The whole login of an explicit TLS session, up to PWD.
ScriptedFtpServer& SecuredLogin(ScriptedFtpServer& server)
{
    return SecuredGreeting(server)
        .on("USER user", "331 Password required")
        .on("PASS secret", "230 Logged in")
        .on("PBSZ 0", "200 PBSZ=0")
        .on("PROT P", "200 Protection set to Private")
        .on("SYST", "215 UNIX Type: L8")
        .on("REST 100", "350 Restarting at 100")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", "502 Command not implemented")
        .on("PWD", "257 \"/home/user\" is the current directory");
}

// The scripted certificate is self-signed: these tests trust it once.
void SecureEngine(EngineHarness& h)
{
    h.ftp.SetSecurity(TFtpSecurity::Explicit);
    h.ftp.SetCertificatePrompt([](TMFtp*, const TCertificateQuestion&, TEngineAnswer<TCertificateAnswer> answer) {
        answer(TCertificateAnswer::TrustOnce);
    });
}

// Starts the script and logs the secured engine in to it.
bool StartAndLogIn(EngineHarness& h, ScriptedFtpServer& server, bool passive)
{
    server.start();
    SecureEngine(h);
    h.ftp.SetPassive(passive);
    return h.LoginAndWait(server);
}

// A passive listing up to its secured data connection.
ScriptedFtpServer& SecuredPassiveListing(ScriptedFtpServer& server, TlsReuse reuse)
{
    return SecuredLogin(server).on("TYPE A", "200 ok").pasv().on("LIST", "150 Here it comes").openData().startDataTls(reuse);
}

std::string Log(const EngineHarness& h, const ScriptedFtpServer& server)
{
    return (h.log.join('\n') + "\n" + server.report()).toStdString();
}

TEST(TlsScripted, ListsInBothModesOverDataConnectionsThatResumeTheSession)
{
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ScriptedFtpServer server;
        SecuredLogin(server).on("TYPE A", "200 ok");
        if (passive)
            server.pasv();
        else
            server.expectPort();
        server.on("LIST", "150 Here it comes")
            .openData()
            .startDataTls(TlsReuse::Required)
            .sendData("-rw-r--r-- 1 o g 5 Jan 1 2001 a.txt\r\n")
            .closeData()
            .reply("226 Done");
        EngineHarness h;
        ASSERT_TRUE(StartAndLogIn(h, server, passive)) << Log(h, server);
        EXPECT_TRUE(h.ftp.Encrypted());
        h.ftp.List();
        ASSERT_TRUE(h.WaitFor("event ListingDone")) << Log(h, server);
        EXPECT_TRUE(server.finished(5000)) << Log(h, server);
        ASSERT_EQ(h.ftp.FileList()->Count(), 1);
        EXPECT_EQ(h.ftp.FileList()->At(0).FileName, "a.txt");
        EXPECT_TRUE(h.log.filter("error ").isEmpty()) << Log(h, server);
        EXPECT_TRUE(h.log.filter("info fiSecured").join('\n').contains("trusted by the user")) << Log(h, server);
    }
}

// After the handshake the server takes back what TLS needs: the session ends, before
// any file or listing moves, and is not tried again.
struct LoginRefusalCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> script;  // after PASS
    const char* errorText;  // part of the error told; "" for any
};

const LoginRefusalCase kLoginRefusals[] = {
    {"PbszRefused", [](ScriptedFtpServer& s) { s.on("PBSZ 0", "500 PBSZ not understood").expectClose(); },
     "The server refused protected data connections: 500 PBSZ not understood"},
    {"ProtRefused",
     [](ScriptedFtpServer& s) {
         s.on("PBSZ 0", "200 PBSZ=0").on("PROT P", "536 Requested PROT level not supported by mechanism").expectClose();
     },
     "The server refused protected data connections: 536"},
    // A broken connection, not a refusal: the error is the connection's.
    {"ReplyRecordCutShort",
     [](ScriptedFtpServer& s) { s.expect("PBSZ 0").replyTruncatedAndClose("200 PBSZ=0"); }, ""},
};

class TlsLoginRefusal : public ::testing::TestWithParam<LoginRefusalCase> {};

TEST_P(TlsLoginRefusal, EndsTheSession)
{
    ScriptedFtpServer server;
    server.stepTimeout(3000);
    SecuredGreeting(server).on("USER user", "331 Password required").on("PASS secret", "230 Logged in");
    GetParam().script(server);
    server.start();
    EngineHarness h;
    SecureEngine(h);
    h.Target(server);
    h.ftp.Connect();
    ASSERT_TRUE(WaitUntil([&] { return !h.ftp.Connected() && h.ftp.LastError() != feNone; }, 8000)) << Log(h, server);
    EXPECT_TRUE(server.finished(5000)) << Log(h, server);
    EXPECT_FALSE(h.ftp.LoggedIn());
    // Nothing after the refusal: no SYST, no listing, no second attempt.
    for (const QByteArray& command : server.commands())
        EXPECT_NE(command, "SYST");
    EXPECT_FALSE(h.log.contains("prompt")) << Log(h, server);
    const QString errors = h.log.filter("error ").join('\n');
    EXPECT_FALSE(errors.isEmpty()) << Log(h, server);
    EXPECT_TRUE(errors.contains(QLatin1String(GetParam().errorText))) << Log(h, server);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsLoginRefusal, ::testing::ValuesIn(kLoginRefusals),
                         [](const ::testing::TestParamInfo<LoginRefusalCase>& info) { return std::string(info.param.name); });

// A server that requires session reuse refuses a data connection that comes with a new
// session (as vsftpd does: it drops the connection and says why). The transfer fails
// as any data connection that breaks: with an error, and nothing waits for ever.
TEST(TlsScripted, ADataConnectionWithoutTheSessionFailsTheTransfer)
{
    ScriptedFtpServer server;
    SecuredPassiveListing(server, TlsReuse::Refused)
        .resetData()
        .reply("522 SSL connection failed: session reuse required");
    EngineHarness h;
    ASSERT_TRUE(StartAndLogIn(h, server, true)) << Log(h, server);
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor(QStringLiteral("error %1").arg(int(feDataConnectionFailed)))) << Log(h, server);
    EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Busy(); })) << Log(h, server);
    EXPECT_FALSE(h.log.contains("event ListingDone")) << Log(h, server);
    EXPECT_TRUE(server.finished(5000)) << Log(h, server);
}

// Urgent data cannot travel inside TLS: ABOR goes as a plain command of the stream,
// without the Telnet interrupt and synch bytes of a clear-text session.
TEST(TlsScripted, AbortDuringATransferSendsAborInsideTheStream)
{
    ScriptedFtpServer server;
    SecuredPassiveListing(server, TlsReuse::Required)
        .sendData("drwxr-xr-x 2 o g 0 Jan 1 2001 a\r\n")
        .expectRaw("ABOR\r\n")
        .reply("426 Transfer aborted\n226 Abort successful")
        .closeData();
    EngineHarness h;
    ASSERT_TRUE(StartAndLogIn(h, server, true)) << Log(h, server);
    h.ftp.List();
    ASSERT_TRUE(WaitUntil([&] { return h.ftp.BytesTransferred() > 0; })) << Log(h, server);
    h.ftp.Abort();
    EXPECT_TRUE(server.finished(5000)) << Log(h, server);
    EXPECT_TRUE(h.WaitFor("event ListingDone")) << Log(h, server);
    EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Busy(); }));
    EXPECT_TRUE(h.ftp.Connected());
}

// TLS 1.3 unless TlsMaxVersion holds a session to 1.2; the log names the version.
TEST(TlsScripted, TheLogNamesTheVersionThatTlsMaxVersionAllows)
{
    const struct {
        TTlsMaxVersion version;
        const char* name;
    } cases[] = {{TTlsMaxVersion::Tls13, "TLSv1.3"}, {TTlsMaxVersion::Tls12, "TLSv1.2"}};
    for (const auto& c : cases) {
        const TTlsMaxVersion version = c.version;
        const char* const name = c.name;
        SCOPED_TRACE(name);
        ScriptedFtpServer server;
        SecuredLogin(server);
        EngineHarness h;
        h.ftp.SetTlsMaxVersion(version);
        ASSERT_TRUE(StartAndLogIn(h, server, true)) << Log(h, server);
        EXPECT_TRUE(std::any_of(h.log.begin(), h.log.end(), [&](const QString& entry) {
            return entry.startsWith(QStringLiteral("info fiSecured TLS connection: ") + name + ",");
        })) << Log(h, server);
    }
}

// An upload over TLS 1.3 ends with close_notify, and the connection is closed only once
// the server has answered it (its close_notify, or the end of the stream) or 2 s have
// passed; the server's tickets that come meanwhile (or while the client writes) are read.
// Until then the server's confirmation does not end the file: nothing else is sent.
TEST(TlsScripted, AnUploadEndsOnceTheServerAnsweredCloseNotify)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedFtpServer&, const QByteArray&)> end;
    };
    const Case cases[] = {
        {"tickets after the handshake, read late",
         [](ScriptedFtpServer& server, const QByteArray& content) {
             server.sendDataTickets(2).pause(200).receiveData(content).closeData().reply("226 Stored");
         }},
        {"the confirmation before the server's close_notify",
         [](ScriptedFtpServer& server, const QByteArray& content) {
             server.receiveData(content).reply("226 Stored").expectSilence(300).closeData();
         }},
        {"a close without close_notify",
         [](ScriptedFtpServer& server, const QByteArray& content) {
             server.receiveData(content).closeDataWithoutCloseNotify().reply("226 Stored");
         }},
        {"close_notify never answered",
         [](ScriptedFtpServer& server, const QByteArray& content) { server.receiveData(content).reply("226 Stored"); }},
    };
    const QByteArray content = QByteArray(1 << 20, 'x') + "y";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString local = folder.filePath("up.bin");
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        ScriptedFtpServer server;
        SecuredLogin(server)
            .on("TYPE I", "200 ok")
            .on("SIZE up.bin", "550 No such file")
            .pasv()
            .on("STOR up.bin", "150 Go ahead")
            .openData()
            .startDataTls(TlsReuse::Required);
        c.end(server, content);
        server.on("NOOP", "200 ok");  // the next command, once the file is over
        EngineHarness h;
        h.ftp.TimeOut = 30;  // the close's own bound must end the wait, not the time limit
        ASSERT_TRUE(StartAndLogIn(h, server, true)) << Log(h, server);
        EXPECT_TRUE(std::any_of(h.log.begin(), h.log.end(), [](const QString& entry) {
            return entry.startsWith("info fiSecured TLS connection: TLSv1.3");
        })) << Log(h, server);
        h.ftp.Upload(local, QStringLiteral("up.bin"));
        EXPECT_TRUE(h.WaitFor("event FileStored")) << Log(h, server);
        EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Busy(); })) << Log(h, server);
        h.ftp.Quote(QStringLiteral("NOOP"));
        EXPECT_TRUE(server.finished(5000)) << Log(h, server);
        EXPECT_FALSE(h.log.join('\n').contains("error")) << Log(h, server);
    }
}

} // namespace
