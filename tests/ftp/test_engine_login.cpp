// Connection and login against the scripted server: every proxy convention, the
// optional steps, server type detection and the steps that finish a login.
#include "EngineHarness.h"

#include "support/ConnectionSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// The plain case that the other login tests vary: no proxy, server type and resume found by
// asking, folder taken from PWD. It also pins which notifications a good login gives its host, and
// in what order.
TEST(EngineLogin, DirectLoginReachesLoggedInWithTypeResumeAndFolder)
{
    ScriptedFtpServer server;
    StandardLogin(server);
    server.start();
    EngineHarness h;
    h.ftp.SetNoopInterval(60);
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString() << h.log.join('\n').toStdString();
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    EXPECT_EQ(h.ftp.ServerType(), ftpstUNIX);
    EXPECT_TRUE(h.ftp.ResumeSupported());
    EXPECT_EQ(h.ftp.CurrentDirectory(), "/home/user");
    // An interval set to 60 before the login reads back as 120 after it, so a caller can't count
    // on getting back the value it set.
    EXPECT_EQ(h.ftp.NoopInterval(), 120);
    EXPECT_EQ(h.ftp.CurrentOperation(), opNone);
    EXPECT_FALSE(h.ftp.Busy());
    // The whole log is compared, so an extra, missing or reordered notification fails the test.
    // FtpReady comes before LoggedIn: a host that waits for LoggedIn finds the engine free
    // already.
    EXPECT_EQ(h.log, QStringList({
                         "info fiConnected 127.0.0.1",
                         "info fiResumeSupported This site can resume broken downloads/uploads",
                         "info fiLoggedIn Logged in",
                         "event FtpReady",
                         "event LoggedIn",
                     }));
}

// One way of naming the real server to a proxy. The scripted server plays the proxy, and the name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ProxyCase {
    const char* name;
    TMFtpProxyType type;
    // Port of the real server, not of the proxy. The conventions that write it into USER leave out
    // 21 and append any other: 2121 gives target.example:2121.
    quint16 targetPort;
    std::vector<std::pair<QByteArray, QByteArray>> exchange;  // after the proxy's greeting
};

class EngineProxyLogin : public ::testing::TestWithParam<ProxyCase> {};

// Runs one row of kProxyCases: the proxy's own exchange first, then the same closing steps as
// after a direct login. The engine is given the real server and the proxy separately, and must
// connect to the proxy.
TEST_P(EngineProxyLogin, SendsTheConventionOfTheProxy)
{
    const ProxyCase& c = GetParam();
    ScriptedFtpServer server;
    server.reply("220 Proxy ready");
    for (const auto& [command, reply] : c.exchange)
        server.on(command, reply);
    // These steps follow whichever convention was used: once the real server has accepted the
    // user, the proxy no longer shows in the commands.
    server.on("SYST", "215 UNIX").on("REST 100", "350 ok").on("REST 0", "350 ok")
        .on("FEAT", "502 Command not implemented").on("PWD", "257 \"/\"");
    server.start();

    EngineHarness h;
    h.ftp.SetServer(QStringLiteral("target.example"));
    h.ftp.Port = c.targetPort;
    h.ftp.SetProxyType(c.type);
    h.ftp.SetProxyServer(ScriptedFtpServer::host());
    h.ftp.SetProxyPort(server.port());
    // Set for every row, though only the Site rows send them. In the others a USER puser or PASS
    // ppass would not match the script.
    h.ftp.SetProxyUsername(QStringLiteral("puser"));
    h.ftp.SetProxyPassword(QStringLiteral("ppass"));
    h.ftp.Connect();
    ASSERT_TRUE(WaitUntil([&] { return h.ftp.LoggedIn(); })) << server.report().toStdString();
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    // After the login the engine names the real server again.
    EXPECT_EQ(h.ftp.Server(), "target.example");
    // The port must come back too. The connection went to the proxy's port, and a port left at
    // that value would send the next connection to the wrong place.
    EXPECT_EQ(h.ftp.Port, c.targetPort);
}

// The replies steer the steps. HOST is followed by USER after a 331, OPEN and SITE after a 220.
// With Site the proxy's login comes first; a 230 to USER puser skips PASS ppass, and a 230 to USER
// user skips PASS secret in the same way. Gateway sends what UserSite sends.
const ProxyCase kProxyCases[] = {
    {"Host", proxyHost, 21,
     {{"HOST target.example", "331 Connected, give USER"}, {"USER user", "331 pw"}, {"PASS secret", "230 in"}}},
    {"HostUserPort21", proxyHostUser, 21, {{"USER target.example!user", "331 pw"}, {"PASS secret", "230 in"}}},
    {"HostUserPort2121", proxyHostUser, 2121, {{"USER target.example:2121!user", "331 pw"}, {"PASS secret", "230 in"}}},
    {"Open", proxyOpen, 21,
     {{"OPEN target.example", "220 Connected"}, {"USER user", "331 pw"}, {"PASS secret", "230 in"}}},
    {"Site", proxySite, 21,
     {{"USER puser", "331 Proxy password"},
      {"PASS ppass", "230 Proxy ok"},
      {"SITE target.example", "220 Connected"},
      {"USER user", "331 pw"},
      {"PASS secret", "230 in"}}},
    {"SiteWithoutProxyPassword", proxySite, 21,
     {{"USER puser", "230 Proxy ok"}, {"SITE target.example", "220 Connected"}, {"USER user", "230 in"}}},
    {"UserSitePort21", proxyUserSite, 21, {{"USER user@target.example", "331 pw"}, {"PASS secret", "230 in"}}},
    {"UserSitePort2121", proxyUserSite, 2121, {{"USER user@target.example:2121", "331 pw"}, {"PASS secret", "230 in"}}},
    {"GatewayTakesUserSite", proxyGateway, 21, {{"USER user@target.example", "331 pw"}, {"PASS secret", "230 in"}}},
};

// Names each instance after its row, so that a failure reads
// Proxies/EngineProxyLogin.SendsTheConventionOfTheProxy/Open instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Proxies, EngineProxyLogin, ::testing::ValuesIn(kProxyCases),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// A proxy type alone is not enough to use a proxy. The engine logs in directly and resets the type
// to proxyNone, so the setting made before the connection is gone afterwards.
TEST(EngineLogin, ProxyTypeWithoutProxyServerConnectsDirectly)
{
    ScriptedFtpServer server;
    StandardLogin(server);
    server.start();
    EngineHarness h;
    h.ftp.SetProxyType(proxyUserSite);
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    EXPECT_EQ(h.ftp.ProxyType(), proxyNone);
}

// A 230 to USER completes the login, so PASS is left out. The refusals that follow don't fail it
// either: without SYST the type stays ftpstDefault, and a REST answered with 502 only means that
// resuming is not possible.
TEST(EngineLogin, UserAcceptedAtOnceGetsNoPassword)
{
    ScriptedFtpServer server;
    server.reply("220 hi").on("USER user", "230 Welcome").on("SYST", "500 no").on("REST 100", "502 no").on("REST 0", "502 no")
        .on("FEAT", "502 Command not implemented").on("PWD", "257 \"/\"");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    EXPECT_EQ(h.ftp.ServerType(), ftpstDefault);
    EXPECT_FALSE(h.ftp.ResumeSupported());
    EXPECT_TRUE(h.Contains("info fiResumeNotSupported This site cannot resume broken downloads/uploads"));
}

// Each missing value is asked for when the exchange needs it: the user name first, the password
// after the 331, the account after the 332. The answer goes out in the next command, and the
// account can be read from the engine afterwards.
TEST(EngineLogin, MissingValuesAreAskedOfTheHost)
{
    ScriptedFtpServer server;
    server.reply("220 hi")
        .on("USER asked-user", "331 pw")
        .on("PASS asked-pass", "332 account?")
        .on("ACCT asked-acct", "230 in")
        .on("SYST", "215 UNIX").on("REST 100", "350 ok").on("REST 0", "350 ok")
        .on("FEAT", "502 Command not implemented").on("PWD", "257 \"/\"");
    server.start();
    EngineHarness h;
    h.ftp.SetUsername(QString());
    h.ftp.SetPassword(QString());
    QList<TMFtpInfoNeeded> asked;
    // The answer is given before the handler returns, the opposite of a window that answers later.
    // The engine has to take it from inside its own question.
    h.ftp.OnFtpNeedInfo = [&](TMFtp*, TMFtpInfoNeeded need, const QString& value, TEngineAnswer<QString> answer) {
        asked << need;
        EXPECT_TRUE(value.isEmpty());
        answer(need == niUsername ? "asked-user" : need == niPassword ? "asked-pass" : "asked-acct");
    };
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    EXPECT_EQ(asked, QList<TMFtpInfoNeeded>({niUsername, niPassword, niAccount}));
    EXPECT_EQ(h.ftp.Account(), "asked-acct");
}

// An answer of spaces counts as no server. The engine then reports error 18 and becomes ready
// again without trying a connection, hence a log of two entries.
TEST(EngineLogin, NoServerAndNoAnswerGivesNoServerAndReady)
{
    EngineHarness h;
    bool asked = false;
    h.ftp.OnFtpNeedInfo = [&](TMFtp*, TMFtpInfoNeeded need, const QString&, TEngineAnswer<QString> answer) {
        asked = need == niServer;
        answer(QStringLiteral("   "));
    };
    h.ftp.Connect();
    // The question comes from the event loop, after Connect has returned, so a host may finish its
    // own setup after the call before it has to answer.
    EXPECT_FALSE(asked) << "asked from inside Connect";
    EXPECT_TRUE(h.WaitFor("event FtpReady"));
    EXPECT_TRUE(asked);
    EXPECT_EQ(h.log, QStringList({"error 18", "event FtpReady"}));
}

// A login that is turned down at some step. The exchange holds the commands up to and including
// the refused one; it is empty where the greeting itself is the refusal.
struct RefusalCase {
    const char* name;
    TMFtpProxyType proxy;
    QByteArray greeting;
    std::vector<std::pair<QByteArray, QByteArray>> exchange;
    // The code that tells the host which kind of step failed; the test looks for it in the log as
    // its number.
    FtpError error;
};

class EngineLoginRefused : public ::testing::TestWithParam<RefusalCase> {};

// Whatever step is refused, the engine must close the connection itself: the script ends by
// waiting for that. Afterwards the engine is neither connected nor logged in, and fiLoggedIn was
// never told.
TEST_P(EngineLoginRefused, ClosesTheConnectionWithTheError)
{
    const RefusalCase& c = GetParam();
    ScriptedFtpServer server;
    server.reply(c.greeting);
    for (const auto& [command, reply] : c.exchange)
        server.on(command, reply);
    server.expectClose();
    server.start();
    EngineHarness h;
    // Points the engine straight at the script. For the proxy rows the server name is then
    // replaced by target.example and the script's address becomes the proxy's.
    h.Target(server);
    if (c.proxy != proxyNone) {
        h.ftp.SetServer(QStringLiteral("target.example"));
        h.ftp.SetProxyType(c.proxy);
        h.ftp.SetProxyServer(ScriptedFtpServer::host());
        h.ftp.SetProxyPort(server.port());
        h.ftp.SetProxyUsername(QStringLiteral("puser"));
        h.ftp.SetProxyPassword(QStringLiteral("ppass"));
    }
    h.ftp.Connect();
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    // Waited for rather than checked at once, since the script can see the connection close before
    // the notification reaches the log. The state checks below rely on this wait.
    ASSERT_TRUE(h.WaitFor(QStringLiteral("error %1").arg(int(c.error)))) << h.log.join('\n').toStdString();
    EXPECT_FALSE(h.ftp.LoggedIn());
    EXPECT_FALSE(h.ftp.Connected());
    EXPECT_FALSE(h.Contains("info fiLoggedIn Logged in"));
}

// The code depends on the step. A bad greeting, HOST or OPEN gives feGreetingFailed; a refused
// USER, PASS or ACCT gives feSessionClosed, at the proxy as at the server; PWD and SITE give
// feCommandFailed. HOST fails on a 220 and OPEN on a 331, each being the reply that the other one
// needs.
const RefusalCase kRefusals[] = {
    {"GreetingLater", proxyNone, "120 Service ready in 5 minutes", {}, feGreetingFailed},
    {"GreetingRefused", proxyNone, "421 Too many users", {}, feGreetingFailed},
    {"GreetingNoCode", proxyNone, "abc", {}, feGreetingFailed},
    {"UserRefused", proxyNone, "220 hi", {{"USER user", "530 No"}}, feSessionClosed},
    {"PassRefused", proxyNone, "220 hi", {{"USER user", "331 pw"}, {"PASS secret", "530 Login incorrect"}}, feSessionClosed},
    {"AcctRefused", proxyNone, "220 hi", {{"USER user", "331 pw"}, {"PASS secret", "332 acct"}, {"ACCT ", "530 no"}}, feSessionClosed},
    {"PwdRefused", proxyNone, "220 hi",
     {{"USER user", "230 in"}, {"SYST", "215 UNIX"}, {"REST 100", "350 ok"}, {"REST 0", "350 ok"}, {"FEAT", "500 no"}, {"PWD", "550 no"}},
     feCommandFailed},
    {"HostAnswered2xx", proxyHost, "220 proxy", {{"HOST target.example", "220 odd"}}, feGreetingFailed},
    {"HostRefused", proxyHost, "220 proxy", {{"HOST target.example", "530 no"}}, feGreetingFailed},
    {"OpenRefused", proxyOpen, "220 proxy", {{"OPEN target.example", "331 odd"}}, feGreetingFailed},
    {"ProxyUserRefused", proxySite, "220 proxy", {{"USER puser", "530 no"}}, feSessionClosed},
    {"ProxyPassRefused", proxySite, "220 proxy", {{"USER puser", "331 pw"}, {"PASS ppass", "530 no"}}, feSessionClosed},
    {"SiteRefused", proxySite, "220 proxy", {{"USER puser", "230 ok"}, {"SITE target.example", "500 no"}}, feCommandFailed},
};

INSTANTIATE_TEST_SUITE_P(Refusals, EngineLoginRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct SystCase {
    const char* name;
    QByteArray reply;
    TMFtpServerType type;
};

class EngineSyst : public ::testing::TestWithParam<SystCase> {};

// Only the SYST reply changes from row to row. The login must succeed in all of them, so an
// unknown or refused answer costs the type and nothing else.
TEST_P(EngineSyst, DetectsTheServerType)
{
    const SystCase& c = GetParam();
    ScriptedFtpServer server;
    StandardLogin(server, c.reply, "257 \"/\"");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    EXPECT_EQ(h.ftp.ServerType(), c.type);
}

// Several rows guard the order of the checks, because one text can match more than one type. "UNIX
// BSD" must give UNIX, "VMS MultiNet" must not stop at VMS, nor "VMS" at VM, nor "VM/VPS" at VM.
// "os400" shows that capitals don't matter there. In the last row the word stands where the reply
// code belongs, so it names no type.
const SystCase kSystCases[] = {
    {"Unix", "215 UNIX Type: L8", ftpstUNIX},
    {"UnixBeforeBsd", "215 UNIX BSD", ftpstUNIX},
    {"Hp3000", "215 HP3000 system", ftpstHP3000},
    {"Mpe", "215 MPE/iX", ftpstHP3000},
    {"As400", "215 AS400", ftpstAS400},
    {"AsSlash400", "215 AS/400", ftpstAS400},
    {"OsSlash400", "215 OS/400 is the remote operating system", ftpstAS400},
    {"OsDash400", "215 OS-400", ftpstAS400},
    {"Os400", "215 os400", ftpstAS400},
    {"Os2", "215 OS2", ftpstOS2},
    {"OsSlash2", "215 OS/2", ftpstOS2},
    {"Bsd", "215 NetBSD", ftpstBSD},
    {"SunOs", "215 SunOS 5", ftpstSunOS},
    {"Clix", "215 CLIX", ftpstClix},
    {"Ultrix", "215 ULTRIX", ftpstULTRIX},
    {"Mvs", "215 MVS is the operating system of this server", ftpstMVS},
    {"Qvt", "215 QVT", ftpstQVT},
    {"Ncsa", "215 NCSA", ftpstNCSA},
    {"Wftpd", "215 WFTPD", ftpstWFTPD},
    {"WindowsNt", "215 Windows_NT", ftpstMSFTP},
    {"Chameleon", "215 Chameleon", ftpstChameleon},
    {"VmsMultinet", "215 VMS MultiNet V4.4", ftpstVmsMultinet},
    {"VmsUcx", "215 VMS", ftpstVmsUcx},
    {"VmVps", "215 VM/VPS", ftpstVMVPS},
    {"Vm", "215 VM/CMS", ftpstVM},
    {"Unknown", "215 Plan 9", ftpstDefault},
    {"Refused", "500 SYST not understood", ftpstDefault},
    {"OnlyInTheCode", "UNIX", ftpstDefault},
};

INSTANTIATE_TEST_SUITE_P(Rows, EngineSyst, ::testing::ValuesIn(kSystCases),
                         [](const ::testing::TestParamInfo<SystCase>& info) { return std::string(info.param.name); });

// The script goes from USER straight to REST 100, so a SYST sent in spite of the greeting would
// not match it and the login would fail.
TEST(EngineLogin, GreetingNamesTheServerSoNoSystIsSent)
{
    struct Case {
        QByteArray greeting;
        TMFtpServerType type;
    };
    const Case cases[] = {
        {"220 NetTerm FTP server ready", ftpstNetTerm},
        {"220 CHAMELEON FTP SERVER here", ftpstChameleon},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server;
        server.reply(c.greeting).on("USER user", "230 in").on("REST 100", "350 ok").on("REST 0", "350 ok")
        .on("FEAT", "502 Command not implemented").on("PWD", "257 \"/\"");
        server.start();
        EngineHarness h;
        ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
        EXPECT_EQ(h.ftp.ServerType(), c.type);
    }
}

// The name in the greeting is matched with its capitals. Written NETTERM it is not recognised, so
// SYST is sent after all, and "Plan 9" is chosen as a reply that names no type either.
TEST(EngineLogin, NetTermInCapitalsIsNotNetTerm)
{
    ScriptedFtpServer server;
    server.reply("220 NETTERM FTP SERVER").on("USER user", "230 in").on("SYST", "215 Plan 9").on("REST 100", "350 ok").on("REST 0", "350 ok")
        .on("FEAT", "502 Command not implemented").on("PWD", "257 \"/\"");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    EXPECT_EQ(h.ftp.ServerType(), ftpstDefault);
}

// A type chosen before connecting is kept and saves the SYST step; the script has none between
// USER and REST 100.
TEST(EngineLogin, TypeSetByTheHostSkipsSyst)
{
    ScriptedFtpServer server;
    server.reply("220 hi").on("USER user", "230 in").on("REST 100", "502 no").on("REST 0", "502 no")
        .on("FEAT", "502 Command not implemented").on("PWD", "257 \"/\"");
    server.start();
    EngineHarness h;
    h.ftp.SetServerType(ftpstUNIX);
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    EXPECT_EQ(h.ftp.ServerType(), ftpstUNIX);
}

// The folder is set as "/pub/" but sent as "CWD /pub", without the final slash. A reply with a
// quoted path is believed and no PWD follows; any other reply leads to a PWD, whose path counts. A
// refused CWD does not fail the login: the user ends up in "/home".
TEST(EngineLogin, InitialDirectory)
{
    struct Case {
        const char* name;
        std::vector<std::pair<QByteArray, QByteArray>> exchange;
        QString directory;
    };
    const Case cases[] = {
        {"QuotedReplySetsIt", {{"CWD /pub", "250 \"/pub\" is current"}}, "/pub"},
        {"PlainReplyIsFollowedByPwd", {{"CWD /pub", "250 OK"}, {"PWD", "257 \"/pub\""}}, "/pub"},
        {"RefusedFallsBackToPwd", {{"CWD /pub", "550 No such folder"}, {"PWD", "257 \"/home\""}}, "/home"},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server;
        LoginWithoutSyst(server);
        for (const auto& [command, reply] : c.exchange)
            server.on(command, reply);
        server.start();
        EngineHarness h;
        // With the type known no SYST is sent, which is what the LoginWithoutSyst script expects.
        h.ftp.SetServerType(ftpstUNIX);
        h.ftp.SetInitialDirectory(QStringLiteral("/pub/"));
        h.ftp.SetSetInitialDirOnLogin(true);
        ASSERT_TRUE(h.LoginAndWait(server)) << c.name << server.report().toStdString();
        EXPECT_TRUE(server.finished(2000)) << c.name << server.report().toStdString();
        EXPECT_EQ(h.ftp.CurrentDirectory(), c.directory) << c.name;
    }
}

// In FTP a line break ends a command, so this name would reach the server as two commands, the
// second a DELE. The engine gives up the login instead: after the greeting the script sees only
// the close, and the host gets a single error 12.
TEST(EngineLogin, UserNameWithLineBreakIsNeverSent)
{
    ScriptedFtpServer server;
    server.reply("220 hi").expectClose();
    server.start();
    EngineHarness h;
    h.ftp.SetUsername(QStringLiteral("user\r\nDELE important"));
    h.Target(server);
    h.ftp.Connect();
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return h.log.filter("error 12").size() == 1; })) << h.log.join('\n').toStdString();
    EXPECT_FALSE(h.ftp.LoggedIn());
}

// ApplyProxySettings follows the switch in the settings, while ForceProxySettings uses the proxy
// even when it is switched off. The last two rows differ in nothing but that call: proxyNone for
// the first, proxySite for the second.
TEST(EngineProxySettings, ApplyAndForceFollowTheApplicationSettings)
{
    struct Case {
        bool proxy;
        int kind;
        bool auth;
        bool force;
        TMFtpProxyType type;
        QString user;
    };
    // Kinds 0 to 4 map to a type; 5 and -1 lie outside and give proxyNone. Without ProxyAuth the
    // user name is cleared, although the settings hold "pu". With the proxy switched off only the
    // type is reset, so the name stays "old".
    const Case cases[] = {
        {true, 0, false, false, proxyOpen, ""},
        {true, 1, true, false, proxySite, "pu"},
        {true, 2, false, false, proxyHost, ""},
        {true, 3, false, false, proxyUserSite, ""},
        {true, 4, true, false, proxyHostUser, "pu"},
        {true, 5, false, false, proxyNone, ""},
        {true, -1, false, false, proxyNone, ""},
        {false, 1, true, false, proxyNone, "old"},
        {false, 1, true, true, proxySite, "pu"},
    };
    // The settings are shared by the whole program, so a copy is put back at the end for the tests
    // that follow. The loop uses EXPECT and not ASSERT: an ASSERT that failed would return before
    // the restore.
    TConnectionSettings saved = ConnectionSettings();
    for (const Case& c : cases) {
        TConnectionSettings& settings = ConnectionSettings();
        settings.Proxy = c.proxy;
        settings.ProxyType = c.kind;
        settings.ProxyAuth = c.auth;
        settings.ProxyHost = QStringLiteral("proxy.example");
        settings.ProxyPort = 8021;
        settings.ProxyUser = QStringLiteral("pu");
        settings.ProxyPass = QStringLiteral("pp");
        TMFtp ftp;
        // Start values that no row expects as its type, and only the switched-off row as its name,
        // so a setting that was not applied shows up.
        ftp.SetProxyType(proxyGateway);
        ftp.SetProxyUsername(QStringLiteral("old"));
        if (c.force)
            ftp.ForceProxySettings();
        else
            ftp.ApplyProxySettings();
        EXPECT_EQ(ftp.ProxyType(), c.type) << c.kind;
        EXPECT_EQ(ftp.ProxyUsername(), c.user) << c.kind;
        // Host and port are taken over even where the kind is unknown and the type ends as
        // proxyNone.
        if (c.proxy || c.force) {
            EXPECT_EQ(ftp.ProxyServer(), "proxy.example");
            EXPECT_EQ(ftp.ProxyPort(), 8021);
        }
    }
    ConnectionSettings() = saved;
}

}  // namespace

// A refused restart probe is not the last word: a server that announces REST STREAM can
// resume, and one that refuses the probe's argument (pyftpdlib refuses restarts in ASCII
// mode with 501) is asked once more under TYPE I. The login's own probe stays where it
// was; a server that does not know REST at all is asked nothing more.
TEST(EngineLogin, ResumeIsDecidedByTheProbeFeatOrASecondProbeUnderTypeI)
{
    struct Case {
        const char* name;
        // Reply to the login's own probe. A 501 refuses the argument and leaves the question open;
        // a 502 says the command is unknown and settles it.
        QByteArray rest100;
        QByteArray feat;
        std::function<void(ScriptedFtpServer&)> after;  // between FEAT and PWD
        bool resume;
    };
    // The second probe runs only after a 501 without REST STREAM in the FEAT reply. If its REST
    // 100 is accepted, REST 0 follows to take the restart position back; if it is refused, as in
    // the fourth row, PWD comes next.
    const Case cases[] = {
        {"the probe accepted", "350 ok", "502 no", [](ScriptedFtpServer&) {}, true},
        {"refused, REST STREAM announced", "501 Resuming transfers not allowed in ASCII mode",
         "211-Features:\n REST STREAM\n SIZE\n211 End", [](ScriptedFtpServer&) {}, true},
        {"refused in ASCII, accepted under TYPE I", "501 Resuming transfers not allowed in ASCII mode", "502 no",
         [](ScriptedFtpServer& s) { s.on("TYPE I", "200 Type set to I").on("REST 100", "350 ok").on("REST 0", "350 ok"); }, true},
        {"refused under TYPE I too", "501 no", "502 no",
         [](ScriptedFtpServer& s) { s.on("TYPE I", "200 Type set to I").on("REST 100", "501 no"); }, false},
        {"REST unknown", "502 Command not implemented", "502 no", [](ScriptedFtpServer&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        // The login's probe sends REST 0 whatever REST 100 was answered. It gets a 350 in every
        // row, so that reply cannot be what decides.
        server.reply("220 hi").on("USER user", "331 pw").on("PASS secret", "230 in").on("SYST", "215 UNIX Type: L8")
            .on("REST 100", c.rest100).on("REST 0", "350 ok").on("FEAT", c.feat);
        c.after(server);
        server.on("PWD", "257 \"/\"");
        server.start();
        EngineHarness h;
        ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
        EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
        EXPECT_EQ(h.ftp.ResumeSupported(), c.resume);
        // The host must be told once, with the final decision. A notice given right after the
        // first refusal would be contradicted in the rows where FEAT or the second probe turns it
        // round.
        const int told = std::count_if(h.log.begin(), h.log.end(), [](const QString& entry) {
            return entry.startsWith("info fiResumeSupported") || entry.startsWith("info fiResumeNotSupported");
        });
        EXPECT_EQ(told, 1) << h.log.join('\n').toStdString();
    }
}
