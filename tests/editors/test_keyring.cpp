// Passwords in the desktop keyring, against a real Secret Service (gnome-keyring-daemon
// on a private session bus that this test starts and stops): the settings' and the
// profiles' passwords move into the keyring and back, loading and the login read them
// from there (a whole batch upload to a real pyftpdlib), and a keyring that is empty,
// locked or not running gets the password asked, with the reason shown; writing to a
// keyring that cannot take it is an error that changes nothing.
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "editors/ProfileFields.h"
#include "editors/SettingsFields.h"
#include "session/uAppOptions.h"
#include "platform/Keyring.h"
#include "platform/Registry.h"
#include "support/ConnectionSettings.h"
#include "support/Scrambler.h"
#include "remote/SiteProfile.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/SecretService.h"
#include "tests/support/SftpServers.h"

namespace {

const QString kKey = QStringLiteral("\\Software\\Corvane Ltd\\Halvorn\\Default");

// One keyring for the whole run: libsecret keeps the first session bus it meets.
SecretServiceFixture& Keyring()
{
    static SecretServiceFixture keyring;
    return keyring;
}

class KeyringTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(Keyring().start()) << Keyring().error().toStdString();
        qputenv("DBUS_SESSION_BUS_ADDRESS", Keyring().address().toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
        // A locked keyring may wait for an unlock prompt that never comes here.
        SetKeyringTimeout(20000);
    }
    static void TearDownTestSuite() { Keyring().stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(Keyring().address().size()) << "the Secret Service did not start";
        savedRegistry_ = qgetenv("SKIFFER_REGISTRY_DIR");
        savedHome_ = qgetenv("SKIFFER_HOME");
        qputenv("SKIFFER_REGISTRY_DIR", dir_.filePath("reg").toUtf8());
        qputenv("SKIFFER_HOME", dir_.filePath("prog").toUtf8());
        ConnectionSettings() = TConnectionSettings();
    }
    void TearDown() override
    {
        CloseSettings();
        qputenv("SKIFFER_REGISTRY_DIR", savedRegistry_);
        qputenv("SKIFFER_HOME", savedHome_);
        ConnectionSettings() = TConnectionSettings();
    }
    QString Machine() const { return dir_.filePath("reg/HKEY_LOCAL_MACHINE.reg"); }
    QMap<QString, QString> Env(const QString& busAddress) const
    {
        return {{"SKIFFER_REGISTRY_DIR", dir_.filePath("reg")},
                {"SKIFFER_HOME", dir_.filePath("prog")},
                {"SKIFFER_NM_BUS", "unix:path=/nonexistent"},
                {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                {"SKIFFER_KEYRING_TIMEOUT_MS", "20000"}};
    }
    static TSettingsFields WithProxyAndDialling()
    {
        TSettingsFields f;
        f.Proxy = true;
        f.ProxyHost = "proxy.example.org";
        f.ProxyAuth = true;
        f.ProxyUser = "puser";
        f.ProxyPass = "proxy p\u00e4ss";
        f.AutoDial = true;
        f.DialEntry = "ISP";
        f.DialPass = "dial pass";
        return f;
    }
    static TConnectionSettings Loaded()
    {
        CloseSettings();
        ConnectionSettings() = TConnectionSettings();
        TAppOptions options("Default");
        return ConnectionSettings();
    }
    static bool StoreHas(const QString& name)
    {
        TRegistry reg(TRegistryRoot::LocalMachine);
        return reg.OpenKeyReadOnly(kKey) && reg.ValueExists(name);
    }

    QTemporaryDir dir_;
    QByteArray savedRegistry_;
    QByteArray savedHome_;
};

TEST_F(KeyringTest, PasswordsAreStoredReadAndDeleted)
{
    const QString key = SiteKeyringKey(" FTP.Example.org ", 2121, "alice");
    EXPECT_EQ(key, "ftp://alice@ftp.example.org:2121");
    QString error;
    ASSERT_TRUE(WriteKeyringPassword(key, "s3cret \u00fc", &error)) << error.toStdString();
    const TKeyringResult found = ReadKeyringPassword(key);
    EXPECT_EQ(found.Status, TKeyringStatus::Found) << found.Error.toStdString();
    EXPECT_EQ(found.Password, "s3cret \u00fc");
    ASSERT_TRUE(DeleteKeyringPassword(key, &error)) << error.toStdString();
    const TKeyringResult gone = ReadKeyringPassword(key);
    EXPECT_EQ(gone.Status, TKeyringStatus::NotFound);
    EXPECT_TRUE(gone.Error.contains(key)) << gone.Error.toStdString();
    EXPECT_TRUE(DeleteKeyringPassword(key, &error)) << "a missing entry counts as deleted";
}

TEST_F(KeyringTest, SettingsPasswordsMoveIntoTheKeyringAndBack)
{
    QString error;
    const TSettingsFields scrambled = WithProxyAndDialling();
    ASSERT_TRUE(WriteSettingsFields(scrambled, &error)) << error.toStdString();
    ASSERT_TRUE(StoreHas("ProxyPass"));

    TSettingsFields inKeyring = scrambled;
    inKeyring.PasswordsInKeyring = true;
    ASSERT_TRUE(WriteSettingsFields(inKeyring, &error)) << error.toStdString();
    // The scrambled values are gone from the store; the keyring holds the passwords.
    EXPECT_FALSE(StoreHas("ProxyPass"));
    EXPECT_FALSE(StoreHas("DialPass"));
    EXPECT_FALSE(ReadAll(Machine()).contains("ProxyPass"));
    EXPECT_TRUE(ReadAll(Machine()).contains("\"PasswordStore\"=\"Keyring\""));
    EXPECT_EQ(ReadKeyringPassword(SettingsKeyringKey("ProxyPass")).Password, "proxy p\u00e4ss");
    EXPECT_EQ(ReadKeyringPassword(SettingsKeyringKey("DialPass")).Password, "dial pass");
    // Loading takes them from the keyring; the editor shows them.
    const TConnectionSettings loaded = Loaded();
    EXPECT_EQ(loaded.ProxyPass, "proxy p\u00e4ss");
    EXPECT_EQ(loaded.DialPass, "dial pass");
    EXPECT_EQ(ReadSettings().Stored, inKeyring);

    // A new password goes to the keyring only.
    inKeyring.ProxyPass = "changed";
    ASSERT_TRUE(WriteSettingsFields(inKeyring, &error)) << error.toStdString();
    EXPECT_EQ(Loaded().ProxyPass, "changed");
    EXPECT_FALSE(StoreHas("ProxyPass"));

    // And back into the store: scrambled again, and out of the keyring.
    TSettingsFields back = inKeyring;
    back.PasswordsInKeyring = false;
    ASSERT_TRUE(WriteSettingsFields(back, &error)) << error.toStdString();
    EXPECT_TRUE(StoreHas("ProxyPass"));
    EXPECT_FALSE(StoreHas("PasswordStore"));
    EXPECT_EQ(ReadKeyringPassword(SettingsKeyringKey("ProxyPass")).Status, TKeyringStatus::NotFound);
    EXPECT_EQ(Loaded().ProxyPass, "changed");
    EXPECT_EQ(ReadSettings().Stored, back);
}

TEST_F(KeyringTest, OptionsForScriptsPutThePasswordsInTheKeyring)
{
    const TProgramRun run = RunCVSendFiles({"--settings", "--no-window", "--password-store=keyring", "--proxy=on",
                                            "--proxy-host=proxy.example.org", "--proxy-auth=on",
                                            "--proxy-password-stdin"},
                                           Env(Keyring().address()), "from a script\n");
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(ReadKeyringPassword(SettingsKeyringKey("ProxyPass")).Password, "from a script");
    EXPECT_FALSE(StoreHas("ProxyPass"));
    const TProgramRun show = RunCVSendFiles({"--settings", "--show"}, Env(Keyring().address()));
    EXPECT_TRUE(show.standardOutput.contains("proxy-password=(keyring)\n")) << show.standardOutput.toStdString();
    EXPECT_TRUE(show.standardOutput.contains("password-store=keyring\n"));
    EXPECT_FALSE(show.standardOutput.contains("from a script"));
}

TEST_F(KeyringTest, NoKeyringRunningIsAnErrorAndChangesNothing)
{
    SecretServiceFixture busOnly;
    ASSERT_TRUE(busOnly.startBus()) << busOnly.error().toStdString();
    ASSERT_EQ(RunCVSendFiles({"--settings", "--no-window", "--proxy-host=before.example.org"}, Env(busOnly.address()))
                  .exitCode,
              0);
    const QByteArray before = ReadAll(Machine());
    const TProgramRun run = RunCVSendFiles({"--settings", "--no-window", "--password-store=keyring",
                                            "--proxy-password-stdin"},
                                           Env(busOnly.address()), "secret\n");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardError.contains("keyring")) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardError.contains("nothing was changed")) << run.standardError.toStdString();
    EXPECT_EQ(ReadAll(Machine()), before);
}

// ---- Site profiles with the password in the keyring ----

TEST_F(KeyringTest, ProfilePasswordMovesIntoTheKeyringAndBack)
{
    const QString path = dir_.filePath("Site.S2M");
    WriteAll(path, "; written by hand\n[HostInfo]\nHost=ftp.example.org\nPort=2121\nUsername=alice\nPassword=" +
                       ScrambleToHex("old secret").toLatin1() + "\nCustom=kept\n");
    QString error;
    TProfileFields fields = ReadProfileFields(path);
    ASSERT_EQ(fields.Password, "old secret");
    fields.PasswordInKeyring = true;
    ASSERT_TRUE(WriteProfileFields(path, fields, &error)) << error.toStdString();
    const QByteArray inKeyring = ReadAll(path);
    EXPECT_TRUE(inKeyring.contains("PasswordStore=Keyring\n")) << inKeyring.toStdString();
    EXPECT_FALSE(inKeyring.contains("Password=")) << "the scrambled value stays in the file";
    EXPECT_TRUE(inKeyring.contains("Custom=kept\n"));
    EXPECT_EQ(ReadKeyringPassword("ftp://alice@ftp.example.org:2121").Password, "old secret");
    EXPECT_TRUE(ReadSiteProfile(path).PasswordInKeyring);
    EXPECT_EQ(ReadProfileFields(path), fields);

    fields.PasswordInKeyring = false;
    ASSERT_TRUE(WriteProfileFields(path, fields, &error)) << error.toStdString();
    EXPECT_TRUE(ReadAll(path).contains("Password=" + ScrambleToHex("old secret").toLatin1()));
    EXPECT_FALSE(ReadAll(path).contains("PasswordStore"));
    EXPECT_EQ(ReadKeyringPassword("ftp://alice@ftp.example.org:2121").Status, TKeyringStatus::NotFound);
}

// The login takes the password from the keyring; a keyring without it, or none
// running, gets the password asked on the terminal, with the reason on the screen.
TEST_F(KeyringTest, BatchLoginTakesThePasswordFromTheKeyringOrAsks)
{
    RealFtpServer server(RealServerKind::Pyftpdlib);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString profile = dir_.filePath("Keyring site.S2M");
    const TProgramRun made = RunCVSendFiles({"--new-profile", profile, "--no-window", "--host=" + server.host(),
                                             QStringLiteral("--port=%1").arg(server.port()), "--user=" + server.user(),
                                             "--directory=" + RealFtpServer::uploadPath(), "--password-store=keyring",
                                             "--password-stdin"},
                                            Env(Keyring().address()), server.password().toUtf8() + "\n");
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    EXPECT_FALSE(ReadAll(profile).contains("Password="));

    const QString file = dir_.filePath("one.txt");
    WriteAll(file, "from the keyring\n");
    const TProgramRun stored = RunCVSendFiles({"--batch", profile, file}, Env(Keyring().address()));
    ASSERT_TRUE(stored.finished);
    EXPECT_EQ(stored.exitCode, 0) << stored.standardError.toStdString();
    EXPECT_EQ(ReadAll(server.localPath("one.txt")), "from the keyring\n");

    const struct {
        const char* name;
        std::function<QString(SecretServiceFixture&)> bus;
        const char* reason;
    } cases[] = {
        {"no password in the keyring",
         [&](SecretServiceFixture&) {
             DeleteKeyringPassword(SiteKeyringKey(server.host(), server.port(), server.user()), nullptr);
             return Keyring().address();
         },
         "the keyring holds no password"},
        {"no keyring running",
         [](SecretServiceFixture& busOnly) {
             EXPECT_TRUE(busOnly.startBus()) << busOnly.error().toStdString();
             return busOnly.address();
         },
         "keyring"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecretServiceFixture busOnly;
        const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", c.bus(busOnly).toUtf8());
        WriteAll(file, QByteArray("asked: ") + c.name);
        const TProgramRun asked = RunCVSendFilesOnTerminal(
            {"--batch", "--on-exists=overwrite", profile, file},
            {{"Password for " + server.user() + "@127.0.0.1: ", server.password().toUtf8() + "\n"}});
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
        ASSERT_TRUE(asked.finished);
        EXPECT_EQ(asked.exitCode, 0) << asked.standardOutput.toStdString();
        EXPECT_TRUE(asked.standardOutput.contains(c.reason)) << asked.standardOutput.toStdString();
        EXPECT_FALSE(asked.standardOutput.contains(server.password())) << "the password was echoed";
        EXPECT_EQ(ReadAll(server.localPath("one.txt")), QByteArray("asked: ") + c.name);
    }
}

// An SFTP profile leaves its port to ssh: its password is kept and found under one key,
// 22's, whether the profile names the port or not, apart from an FTP password of the same
// login. The login through ssh (a stand-in that asks for the password through SSH_ASKPASS,
// as ssh does, and then serves OpenSSH's sftp-server) gets it from the keyring.
TEST_F(KeyringTest, AnSftpPasswordIsFoundUnderTheKeyItWasStoredWith)
{
    ASSERT_TRUE(SftpServerFixture::Present());
    SftpServerFixture server;
    const QString ssh = dir_.filePath("asking-ssh");
    WriteAll(ssh, "#!/bin/sh\n"
                  "answer=$(\"$SSH_ASKPASS\" \"alice@files.example.org's password: \") || exit 255\n"
                  "[ \"$answer\" = 'sftp s3cret' ] || { echo 'alice@files.example.org: Permission denied (password).' >&2; exit 255; }\n"
                  "exec \"$SKIFFER_TEST_SFTP_SERVER\"\n");
    QFile(ssh).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QMap<QString, QString> environment = Env(Keyring().address());
    environment["SKIFFER_SSH"] = ssh;
    environment["SKIFFER_TEST_SFTP_SERVER"] = server.Program();
    environment["SKIFFER_TEST_SFTP_ROOT"] = server.Root();
    environment["SKIFFER_TEST_SFTP_PIDS"] = dir_.filePath("pids");
    QDir().mkpath(dir_.filePath("pids"));
    environment["HOME"] = dir_.filePath("home");

    const QString profile = dir_.filePath("Sftp site.S2M");
    const TProgramRun made = RunCVSendFiles({"--new-profile", profile, "--no-window", "--protocol=sftp",
                                             "--host=files.example.org", "--user=alice", "--password-store=keyring",
                                             "--password-stdin"},
                                            environment, "sftp s3cret\n");
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    ASSERT_FALSE(ReadAll(profile).contains("Port=")) << ReadAll(profile).toStdString();
    EXPECT_EQ(ReadKeyringPassword("sftp://alice@files.example.org:22").Password, "sftp s3cret");
    // The profile editor finds it again.
    EXPECT_EQ(ReadProfileFields(profile).Password, "sftp s3cret");

    // An FTP password of the same user and host stays apart.
    QString error;
    ASSERT_TRUE(WriteKeyringPassword(SiteKeyringKey("files.example.org", 21, "alice"), "ftp secret", &error));
    const QString file = dir_.filePath("over sftp.txt");
    WriteAll(file, "the keyring's password\n");
    const TProgramRun stored = RunCVSendFiles({"--batch", profile, file}, environment);
    ASSERT_TRUE(stored.finished);
    EXPECT_EQ(stored.exitCode, 0) << stored.standardError.toStdString();
    EXPECT_EQ(ReadAll(server.Remote("over sftp.txt")), "the keyring's password\n");

    // Port=22 written out is the same login: the same key.
    TProfileFields fields = ReadProfileFields(profile);
    fields.Port = 22;
    ASSERT_TRUE(WriteProfileFields(profile, fields, &error)) << error.toStdString();
    EXPECT_TRUE(ReadAll(profile).contains("Port=22"));
    EXPECT_EQ(ReadProfileFields(profile).Password, "sftp s3cret");
    // Out of the keyring again: the entry goes, the FTP one stays.
    fields.PasswordInKeyring = false;
    ASSERT_TRUE(WriteProfileFields(profile, fields, &error)) << error.toStdString();
    EXPECT_EQ(ReadKeyringPassword("sftp://alice@files.example.org:22").Status, TKeyringStatus::NotFound);
    EXPECT_EQ(ReadKeyringPassword("ftp://alice@files.example.org:21").Password, "ftp secret");
    DeleteKeyringPassword("ftp://alice@files.example.org:21", nullptr);
}

// Last: it leaves the keyring locked.
TEST_F(KeyringTest, ALockedKeyringGivesNoPasswordAndSaysWhy)
{
    QString error;
    TSettingsFields fields = WithProxyAndDialling();
    fields.PasswordsInKeyring = true;
    ASSERT_TRUE(WriteSettingsFields(fields, &error)) << error.toStdString();
    RealFtpServer server(RealServerKind::Pyftpdlib);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    TProfileFields site;
    site.Host = server.host();
    site.Port = server.port();
    site.Username = server.user();
    site.Password = server.password();
    site.DefaultDirectory = RealFtpServer::uploadPath();
    site.PasswordInKeyring = true;
    const QString profile = dir_.filePath("Locked.S2M");
    ASSERT_TRUE(WriteProfileFields(profile, site, &error)) << error.toStdString();
    ASSERT_TRUE(Keyring().lockLogin()) << Keyring().error().toStdString();

    // The login asks for the password, and says why (with settings of its own: these
    // ones send it through a proxy).
    const QString file = dir_.filePath("locked.txt");
    WriteAll(file, "typed while locked\n");
    qputenv("SKIFFER_REGISTRY_DIR", dir_.filePath("reg-direct").toUtf8());
    const TProgramRun asked = RunCVSendFilesOnTerminal(
        {"--batch", profile, file}, {{"Password for " + server.user() + "@127.0.0.1: ", server.password().toUtf8() + "\n"}});
    qputenv("SKIFFER_REGISTRY_DIR", dir_.filePath("reg").toUtf8());
    ASSERT_TRUE(asked.finished);
    EXPECT_EQ(asked.exitCode, 0) << asked.standardOutput.toStdString();
    EXPECT_TRUE(asked.standardOutput.contains("the keyring is locked")) << asked.standardOutput.toStdString();
    EXPECT_EQ(ReadAll(server.localPath("locked.txt")), "typed while locked\n");

    const TKeyringResult locked = ReadKeyringPassword(SettingsKeyringKey("ProxyPass"));
    EXPECT_NE(locked.Status, TKeyringStatus::Found);
    EXPECT_TRUE(locked.Password.isEmpty());
    EXPECT_FALSE(locked.Error.isEmpty());
    // Loading leaves the password empty, so the proxy login asks for it.
    EXPECT_TRUE(Loaded().ProxyPass.isEmpty());
    // The editor says that it cannot show it, and keeps it unless a new one is given.
    const TSettingsSnapshot snapshot = ReadSettings();
    EXPECT_FALSE(snapshot.Warnings.isEmpty());
    const QByteArray before = ReadAll(Machine());
    fields.ProxyPass = "new while locked";
    EXPECT_FALSE(WriteSettingsFields(fields, &error));
    EXPECT_TRUE(error.contains("nothing was changed")) << error.toStdString();
    EXPECT_EQ(ReadAll(Machine()), before);
}

}  // namespace
