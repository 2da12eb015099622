/*
 * Turns site profile texts into TSiteProfile values and checks what becomes of them in an FTP
 * engine. Most cases write a small INI text to a temporary file, read it with ReadSiteProfile and
 * compare single fields; where settings or login matter, ApplySiteProfile then carries the profile
 * into a TCVNMFTP. The last three tests go through AssignSiteProfile, which starts from a path and
 * also begins the connection, so they depend on the order in which it stores values.
 * ConnectionSettings() is shared by all of them and is put back to its defaults around each test.
 */
#include "ftp/CVNMFTP.h"
#include "ftp/FtpSiteProfile.h"
#include "support/ConnectionSettings.h"
#include "support/Errors.h"
#include "support/Scrambler.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QTemporaryDir>

#include <tuple>
#include <gtest/gtest.h>

namespace {

class SiteProfileTest : public ::testing::Test {
protected:
    // The settings outlive a test, so a proxy or passive flag set by one case would otherwise
    // change what ApplySiteProfile does in the next.
    void SetUp() override { ConnectionSettings() = TConnectionSettings(); }
    // Reset here as well, so that tests outside this fixture in the same program start from the
    // defaults.
    void TearDown() override { ConnectionSettings() = TConnectionSettings(); }
    // Gives the text a file name of its own (site1.S2M, site2.S2M and so on) and returns the path.
    // The QFile is flushed and closed by its destructor on return, so the reader finds the whole
    // text. A failed open is only recorded as a test failure; the path is returned all the same.
    QString Write(const QByteArray& text)
    {
        const QString path = dir_.filePath(QStringLiteral("site%1.S2M").arg(++count_));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    // GoogleTest builds a new fixture object for each test, so every test has its own directory,
    // removed with its files at the end.
    QTemporaryDir dir_;
    int count_ = 0;
};

TEST_F(SiteProfileTest, KeysOfHostInfo)
{
    struct Case {
        const char* text;
        const char* host;
        const char* directory;
        int port;
        const char* username;
        bool eip;
        TMFtpServerType serverType;
    };
    // Numbers are cut to the width of their field before use. Port: 65557 - 65536 = 21, -1 becomes
    // 65535, and $50 is hexadecimal for 80. ServerType: 258 - 256 = 2, which is UNIX. 24 still
    // names a type, while 25 falls back to auto-detect. A Port of 0 is kept as 0; only text that
    // is no number gives 21.
    const Case cases[] = {
        {"[HostInfo]\nHost= ftp.example.org \nDefaultDirectory=  /pub/in  \nPort=2121\nUsername=bob\nEIP=1\nServerType=2\n",
         "ftp.example.org", "/pub/in", 2121, "bob", true, ftpstUNIX},
        {"[hostinfo]\nHOST=h\nport=0\n", "h", "", 0, "", false, ftpstAutoDetect},
        {"[HostInfo]\nPort=65557\n", "", "", 21, "", false, ftpstAutoDetect},  // modulo 65536
        {"[HostInfo]\nPort=$50\n", "", "", 80, "", false, ftpstAutoDetect},
        {"[HostInfo]\nPort=-1\n", "", "", 65535, "", false, ftpstAutoDetect},
        {"[HostInfo]\nPort=twenty\nEIP=true\n", "", "", 21, "", false, ftpstAutoDetect},
        {"[HostInfo]\nServerType=24\n", "", "", 21, "", false, ftpstAS400},
        {"[HostInfo]\nServerType=25\n", "", "", 21, "", false, ftpstAutoDetect},
        {"[HostInfo]\nServerType=258\n", "", "", 21, "", false, ftpstUNIX},  // lowest 8 bits
        {"[HostInfo]\nServerType=-1\n", "", "", 21, "", false, ftpstAutoDetect},
        {"[HostInfo]\nNoSuchKey=1\nColour=blue\n[Other]\nHost=elsewhere\n", "", "", 21, "", false, ftpstAutoDetect},
        {"\x7f" "ELF\x02\x01\x01\x00\x00\x00 binary [HostInfo", "", "", 21, "", false, ftpstAutoDetect},
    };
    for (const Case& c : cases) {
        const TSiteProfile p = ReadSiteProfile(Write(c.text));
        EXPECT_EQ(p.Host, c.host) << c.text;
        EXPECT_EQ(p.DefaultDirectory, c.directory) << c.text;
        EXPECT_EQ(p.Port, c.port) << c.text;
        EXPECT_EQ(p.Username, c.username) << c.text;
        EXPECT_EQ(p.EIP, c.eip) << c.text;
        // Compared after EngineServerType, because falling back to auto-detect is judged on the
        // engine's type and not on the number in the profile.
        EXPECT_EQ(EngineServerType(p.ServerType), c.serverType) << c.text;
    }
    // A file that cannot be found gives a profile full of defaults and no exception, so a caller
    // cannot tell it from an empty profile by these fields.
    const TSiteProfile missing = ReadSiteProfile(dir_.filePath("no-such.S2M"));
    EXPECT_EQ(missing.Host, "");
    EXPECT_EQ(missing.Port, 21);
}

// Protocol is never guessed: a word naming none is a problem that names the key.
TEST_F(SiteProfileTest, ProtocolPortNamedAndKeyFile)
{
    // portNamed tells a written port from a default one: Port=21 sets it although 21 is also the
    // value without the key. An empty Protocol= counts as not given. The tilde of KeyFile stays as
    // written; reading trims the spaces and expands nothing.
    const struct {
        const char* text;
        TProtocol protocol;
        bool refused;
        bool portNamed;
        const char* keyFile;
    } cases[] = {
        {"[HostInfo]\nHost=h\n", TProtocol::Ftp, false, false, ""},
        {"[HostInfo]\nProtocol=ftp\nPort=21\n", TProtocol::Ftp, false, true, ""},
        {"[HostInfo]\nProtocol= sFtP \nKeyFile= ~/.ssh/site \n", TProtocol::Sftp, false, false, "~/.ssh/site"},
        {"[HostInfo]\nProtocol=SFTP\nPort=2222\n", TProtocol::Sftp, false, true, ""},
        {"[HostInfo]\nProtocol=scp\n", TProtocol::Ftp, true, false, ""},
        {"[HostInfo]\nProtocol=\n", TProtocol::Ftp, false, false, ""},
    };
    for (const auto& c : cases) {
        const TSiteProfile p = ReadSiteProfile(Write(c.text));
        EXPECT_EQ(p.Protocol, c.protocol) << c.text;
        // Protocol still reads Ftp in the refused case, so a caller has to look at Problem before
        // it acts on Protocol.
        EXPECT_EQ(!p.Problem.isEmpty(), c.refused) << c.text;
        EXPECT_EQ(p.PortNamed, c.portNamed) << c.text;
        EXPECT_EQ(p.KeyFile, QString::fromLatin1(c.keyFile)) << c.text;
        if (c.refused) {
            EXPECT_TRUE(p.Problem.contains(QStringLiteral("Protocol=scp"))) << p.Problem.toStdString();
        }
    }
}

TEST_F(SiteProfileTest, ServerFeatureKeysWithTheirDefaults)
{
    struct Case {
        const char* text;
        const char* encoding;
        TProfileListCommand list;
        bool keepTimes;
        TProfileVerify verify;
    };
    // Words are matched in any case, as mlsd, List and HASH show, and spaces around a value are
    // dropped. An empty Encoding= counts as a missing key and gives UTF-8. KeepTimes is switched
    // on by 1, while yes leaves it off.
    const Case cases[] = {
        {"[HostInfo]\nHost=h\n", "UTF-8", TProfileListCommand::Auto, false, TProfileVerify::Size},
        {"[HostInfo]\nEncoding= windows-1252 \nListCommand=mlsd\nKeepTimes=1\nVerify=HASH\n", "windows-1252",
         TProfileListCommand::Mlsd, true, TProfileVerify::Hash},
        {"[HostInfo]\nEncoding=\nListCommand=List\nVerify=none\n", "UTF-8", TProfileListCommand::List, false, TProfileVerify::None},
        // Unknown words give the defaults; an unknown encoding is kept for the engine to refuse.
        {"[HostInfo]\nEncoding=klingon-8\nListCommand=NLST\nKeepTimes=yes\nVerify=SHA1\n", "klingon-8",
         TProfileListCommand::Auto, false, TProfileVerify::Size},
    };
    for (const Case& c : cases) {
        const TSiteProfile p = ReadSiteProfile(Write(c.text));
        EXPECT_EQ(p.Encoding, c.encoding) << c.text;
        EXPECT_EQ(p.ListCommand, c.list) << c.text;
        EXPECT_EQ(p.KeepTimes, c.keepTimes) << c.text;
        EXPECT_EQ(p.Verify, c.verify) << c.text;
    }
}

// Security: the three words in any case or their numbers; anything else is clear text.
// Implicit TLS without a Port goes to 990; a Port given always holds.
TEST_F(SiteProfileTest, SecurityAndItsDefaultPort)
{
    struct Case {
        const char* text;
        TProfileSecurity security;
        int port;
    };
    // The default port follows the security that was understood, not the key's presence:
    // Security=2 gives 990, but Security=3 falls back to None and so to 21.
    const Case cases[] = {
        {"[HostInfo]\n", TProfileSecurity::None, 21},
        {"[HostInfo]\nSecurity=explicit\n", TProfileSecurity::Explicit, 21},
        {"[HostInfo]\nSecurity= IMPLICIT \n", TProfileSecurity::Implicit, 990},
        {"[HostInfo]\nSecurity=Implicit\nPort=2990\n", TProfileSecurity::Implicit, 2990},
        {"[HostInfo]\nSecurity=1\n", TProfileSecurity::Explicit, 21},
        {"[HostInfo]\nSecurity=2\n", TProfileSecurity::Implicit, 990},
        {"[HostInfo]\nSecurity=0\n", TProfileSecurity::None, 21},
        {"[HostInfo]\nSecurity=3\n", TProfileSecurity::None, 21},
        {"[HostInfo]\nSecurity=tls\n", TProfileSecurity::None, 21},
    };
    for (const Case& c : cases) {
        const TSiteProfile p = ReadSiteProfile(Write(c.text));
        EXPECT_EQ(p.Security, c.security) << c.text;
        EXPECT_EQ(p.Port, c.port) << c.text;
        // A new engine for each case, so that the security of the row before cannot make this one
        // pass.
        TCVNMFTP engine;
        QString folder;
        ApplySiteProfile(p, ConnectionSettings(), engine, folder);
        // Profile and engine have separate enumerations; EngineSecurity is the bridge between
        // them, and the engine must hold exactly what it returns.
        EXPECT_EQ(engine.Security(), EngineSecurity(c.security)) << c.text;
    }
}

// TlsMaxVersion caps the TLS version offered; anything but 1.2 leaves the default, 1.3.
TEST_F(SiteProfileTest, TlsMaxVersionReachesTheEngine)
{
    using P = TProfileTlsMaxVersion;
    // Each row names the version twice, first as the profile holds it and then as the engine holds
    // it after ApplySiteProfile, since the two are different types.
    const std::tuple<const char*, P, TTlsMaxVersion> cases[] = {
        {"[HostInfo]\n", P::Tls13, TTlsMaxVersion::Tls13},
        {"[HostInfo]\nTlsMaxVersion=1.2\n", P::Tls12, TTlsMaxVersion::Tls12},
        {"[HostInfo]\nTlsMaxVersion= 1.3 \n", P::Tls13, TTlsMaxVersion::Tls13},
        {"[HostInfo]\nTlsMaxVersion=1.1\n", P::Tls13, TTlsMaxVersion::Tls13},
    };
    for (const auto& [text, version, engineVersion] : cases) {
        const TSiteProfile p = ReadSiteProfile(Write(text));
        EXPECT_EQ(p.TlsMaxVersion, version) << text;
        TCVNMFTP engine;
        QString folder;
        ApplySiteProfile(p, ConnectionSettings(), engine, folder);
        EXPECT_EQ(engine.TlsMaxVersion(), engineVersion) << text;
    }
}

TEST_F(SiteProfileTest, OverridesApplyOnlyWhenActive)
{
    // The first two flags are what the settings hold beforehand; the last three members are what
    // the engine must hold afterwards.
    struct Case {
        const char* text;
        bool settingsPassive;
        bool settingsProxy;
        bool passive;
        bool keepOpen;
        TMFtpProxyType proxy;
    };
    // Rows one and three differ only in ActiveOverrides. Without it OverridePassive=0 is ignored
    // and the settings' true stays; with it passive mode and keep-open both go off. Rows four and
    // five show that an active override section without a given key still leaves that value to the
    // settings.
    const Case cases[] = {
        {"[HostInfo]\nOverridePassive=0\nOverrideKeep=0\n", true, false, true, true, proxyNone},
        {"[HostInfo]\nActiveOverrides=0\nOverridePassive=1\n", false, false, false, true, proxyNone},
        {"[HostInfo]\nActiveOverrides=1\nOverridePassive=0\nOverrideKeep=0\n", true, false, false, false, proxyNone},
        {"[HostInfo]\nActiveOverrides=1\n", false, false, false, true, proxyNone},
        {"[HostInfo]\nActiveOverrides=1\n", true, false, true, true, proxyNone},
        // the settings' proxy is on, the site says no proxy
        {"[HostInfo]\nActiveOverrides=1\nOverrideProxy=0\n", true, true, true, true, proxyNone},
        // no override: the settings' proxy applies
        {"[HostInfo]\n", true, true, true, true, proxyOpen},
        // the settings' proxy is off, the site forces it
        {"[HostInfo]\nActiveOverrides=1\nOverrideProxy=1\n", true, false, true, true, proxyOpen},
    };
    for (const Case& c : cases) {
        // Set anew in every pass, because the shared settings keep the values of the row before.
        ConnectionSettings().Passive = c.settingsPassive;
        ConnectionSettings().Proxy = c.settingsProxy;
        ConnectionSettings().ProxyHost = "proxy.example.org";
        TCVNMFTP engine;
        // Switched on first, so that a false result below can only come from OverrideKeep=0.
        engine.SetKeepOpen(true);
        QString defaultDirectory;
        ApplySiteProfile(ReadSiteProfile(Write(c.text)), ConnectionSettings(), engine,
                         defaultDirectory);
        EXPECT_EQ(engine.Passive(), c.passive) << c.text;
        EXPECT_EQ(engine.KeepOpen(), c.keepOpen) << c.text;
        EXPECT_EQ(engine.ProxyType(), c.proxy) << c.text;
        // The proxy server is named whenever a proxy applies, and also when the site turns it off.
        if (c.proxy != proxyNone || QByteArray(c.text).contains("OverrideProxy=0")) {
            EXPECT_EQ(engine.ProxyServer(), "proxy.example.org") << c.text;
        }
        EXPECT_EQ(engine.TransferMode(), AutoMode);
    }
}

TEST_F(SiteProfileTest, LoginValuesAndKeepAlive)
{
    TCVNMFTP engine;
    QString defaultDirectory;
    // The password is stored as hexadecimal text of its scrambled form. ScrambleToHex writes that
    // form, and the engine must end up with the plain word again.
    ApplySiteProfile(ReadSiteProfile(Write("[HostInfo]\nHost=h\nUsername=bob\nPassword=" +
                                           ScrambleToHex("s3cret").toLatin1() + "\nEIP=1\nDefaultDirectory= /up \n")),
                     ConnectionSettings(), engine, defaultDirectory);
    EXPECT_EQ(engine.Server(), "h");
    EXPECT_EQ(engine.Username(), "bob");
    EXPECT_EQ(engine.Password(), "s3cret");
    // This profile has EIP=1 and ends with NoopStyle off; the bare one further down has no such
    // key and ends with it on.
    EXPECT_FALSE(engine.NoopStyle());
    // The trimmed directory goes to two places: the caller's variable and the engine's own
    // InitialDirectory.
    EXPECT_EQ(defaultDirectory, "/up");
    EXPECT_EQ(engine.InitialDirectory(), "/up");

    // Without login values both stay empty: the engine asks for them at login.
    TCVNMFTP bare;
    ApplySiteProfile(ReadSiteProfile(Write("[HostInfo]\nHost=h\n")), ConnectionSettings(), bare,
                     defaultDirectory);
    EXPECT_EQ(bare.Username(), "");
    EXPECT_EQ(bare.Password(), "");
    EXPECT_TRUE(bare.NoopStyle());

    // An odd last digit of the password is ignored.
    TCVNMFTP odd;
    ApplySiteProfile(ReadSiteProfile(Write("[HostInfo]\nPassword=" + ScrambleToHex("ab").toLatin1() + "7\n")),
                     ConnectionSettings(), odd, defaultDirectory);
    EXPECT_EQ(odd.Password(), "ab");
}

TEST_F(SiteProfileTest, BadPasswordStopsAfterTheServerAndStartsNothing)
{
    // There is no rollback: what was set before the password is decoded stays set when decoding
    // throws.
    TCVNMFTP engine;
    QString profile = "old";
    QString defaultDirectory;
    // X is not a hexadecimal digit, so decoding this password raises EConvertError.
    const QString path = Write("[HostInfo]\nHost=127.0.0.1\nPort=2100\nDefaultDirectory=/in\nPassword=XYZ1\nUsername=bob\n");
    EXPECT_THROW(AssignSiteProfile(path, &engine, profile, defaultDirectory), EConvertError);
    // The path is stored before the failure, so the caller is left with the name of the profile
    // that could not be used.
    EXPECT_EQ(profile, path);
    EXPECT_EQ(engine.Server(), "127.0.0.1");
    EXPECT_EQ(engine.Port, 2100);
    EXPECT_EQ(defaultDirectory, "/in");
    EXPECT_NE(engine.Username(), "bob");  // not reached
    // The exception comes before any connect, so the engine is idle and may be given another
    // profile.
    EXPECT_FALSE(engine.Busy());
    EXPECT_FALSE(engine.Connected());
}

TEST_F(SiteProfileTest, EmptyPathDoesNothingAndMissingFileEndsWithNoServer)
{
    TCVNMFTP engine;
    QString profile = "kept";
    QString defaultDirectory = "kept";
    // An empty path returns before either output is touched; both keep the caller's text.
    AssignSiteProfile(QString(), &engine, profile, defaultDirectory);
    EXPECT_EQ(profile, "kept");
    EXPECT_EQ(defaultDirectory, "kept");

    QList<FtpError> errors;
    engine.OnFtpError = [&](TMFtp*, FtpError error, const QString&) { errors.append(error); };
    engine.SetAsynchronous(false);
    AssignSiteProfile(dir_.filePath("missing.S2M"), &engine, profile, defaultDirectory);
    // Unlike an empty path, a path without a file is taken over: the defaults are applied and the
    // engine ends up with no host.
    EXPECT_EQ(profile, dir_.filePath("missing.S2M"));
    // Whom to connect to is a question, asked from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return errors.contains(feNoServer); }, 5000));
    EXPECT_FALSE(engine.Connected());
}

TEST_F(SiteProfileTest, ProfileConnectsAndLogsInThenRefusesASecondProfile)
{
    ScriptedFtpServer server;
    // Each on() pairs a full command with its reply. FEAT is answered with 502, so login has to
    // succeed without a feature list. There is no CWD in the script, because the profile's
    // directory is not entered at login.
    server.reply("220 Scripted server ready")
        .on("USER bob", "331 Password required")
        .on("PASS s3cret", "230 Logged in")
        .on("REST 100", "350 Restarting at 100")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", "502 Command not implemented")
        .on("PWD", "257 \"/home/bob\" is the current directory")
        .on("QUIT", "221 Goodbye");
    // Has to run before the profile is written, since the profile's Port line is built from
    // server.port().
    server.start();
    const QString path = Write("[HostInfo]\nHost=127.0.0.1\nPort=" + QByteArray::number(server.port()) +
                               "\nUsername=bob\nPassword=" + ScrambleToHex("s3cret").toLatin1() +
                               "\nServerType=2\nDefaultDirectory=/upload\n");
    TCVNMFTP engine;
    engine.SetAsynchronous(false);
    QString profile;
    QString defaultDirectory;
    AssignSiteProfile(path, &engine, profile, defaultDirectory);
    // Login may still be under way when AssignSiteProfile returns; the loop keeps events flowing
    // until it is done or ten seconds are over.
    QDeadlineTimer deadline(10000);
    while (!engine.LoggedIn() && !deadline.hasExpired())
        QTest::qWait(10);
    // Fatal when it fails, because everything below needs a live connection.
    ASSERT_TRUE(engine.Connected()) << server.report().toStdString();
    EXPECT_TRUE(engine.LoggedIn());
    // This comes from the PWD reply, whereas /upload from the profile is only handed back to the
    // caller.
    EXPECT_EQ(engine.CurrentDirectory(), "/home/bob");
    EXPECT_EQ(defaultDirectory, "/upload");

    // A second profile while connected changes nothing.
    const QString other = Write("[HostInfo]\nHost=elsewhere\nPort=1\n");
    // Written as try and catch, not EXPECT_THROW, so that the message can be compared too;
    // ADD_FAILURE covers the case that nothing is thrown.
    try {
        AssignSiteProfile(other, &engine, profile, defaultDirectory);
        ADD_FAILURE() << "no error";
    } catch (const EFtpError& e) {
        EXPECT_EQ(e.Message(), "Already connected.");
    }
    // The connection check comes before any assignment. After a bad password the new path is
    // already stored; here the old one must remain.
    EXPECT_EQ(profile, path);
    EXPECT_EQ(engine.Server(), "127.0.0.1");
    EXPECT_EQ(engine.Port, server.port());
    engine.Quit();
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
}

}  // namespace
