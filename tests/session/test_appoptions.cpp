/*
 * Checks how constructing a TAppOptions loads settings from the registry store into the object and
 * the process-wide ConnectionSettings, which defaults stand in, and what is written back. Most
 * tests plant values with Store, construct the object, then inspect it, the shared settings and
 * the store. Values are looked up in the "Default" key, while a set written for want of "Passive"
 * goes to the base key above it. Store paths, SKIFFER_HOME and the shared settings belong to the
 * whole process, so the fixture sets them before each test and resets them afterwards.
 */
#include "session/uAppOptions.h"
#include "platform/ProgramFolders.h"
#include "platform/Registry.h"
#include "support/ConnectionSettings.h"
#include "support/Errors.h"
#include "support/Scrambler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Values are loaded from this key; its parent, kBaseKey, receives those written when "Passive" is
// missing. The tests check the two separately to tell where a write went.
const QString kDefaultKey = QStringLiteral("\\Software\\Corvane Ltd\\Halvorn\\Default");
const QString kBaseKey = QStringLiteral("\\Software\\Corvane Ltd\\Halvorn");

// Private store files and program folder per test; the process-wide settings are put
// back to a fresh state.
class AppOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The "reg" folder does not exist yet; the first write through TRegistry creates it.
        TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, dir_.filePath("reg/HKLM.reg"));
        TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, dir_.filePath("reg/HKCU.reg"));
        savedHome_ = qgetenv("SKIFFER_HOME");
        qputenv("SKIFFER_HOME", dir_.filePath("prog").toUtf8());
        // The shared settings outlive a test, so without this a value left by an earlier one could
        // pass for a loaded one.
        ConnectionSettings() = TConnectionSettings();
    }
    void TearDown() override
    {
        // Done first, while the store paths and SKIFFER_HOME still point into this test's
        // directory.
        CloseSettings();
        TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, QString());
        TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, QString());
        qputenv("SKIFFER_HOME", savedHome_);
        ConnectionSettings() = TConnectionSettings();
    }
    // Adds to what the key already holds: a second call changes only the values its callback
    // touches. The key is closed before returning, so the TAppOptions constructed next finds the
    // values.
    void Store(TRegistryRoot root, const QString& key, const std::function<void(TRegistry&)>& write)
    {
        TRegistry reg(root);
        ASSERT_TRUE(reg.OpenKey(key, true));
        write(reg);
        reg.CloseKey();
    }
    // Every value of the table, all different from the defaults.
    static void WriteFullSet(TRegistry& reg)
    {
        reg.WriteBool("Passive", false);
        reg.WriteBool("Proxy", true);
        reg.WriteString("ProxyHost", "proxy.example.org");
        reg.WriteInteger("ProxyPort", 8021);
        reg.WriteInteger("ProxyType", 2);
        reg.WriteBool("ProxyAuth", true);
        // The proxy user and both passwords are stored scrambled, but the dial user is plain;
        // loading has to treat them accordingly.
        reg.WriteString("ProxyUser", ScrambleToRaw("puser"));
        reg.WriteString("ProxyPass", ScrambleToRaw("ppass"));
        reg.WriteInteger("TimeOutValue", 30);
        reg.WriteBool("AutoDial", true);
        reg.WriteString("DialEntry", "Provider");
        reg.WriteString("DialUser", "dialer");
        reg.WriteString("DialPass", ScrambleToRaw("dpass"));
        for (const char* name : {"SynchColors", "AutoExpand", "DisplayFTPMessage", "AutoReconnect", "AutoResume",
                                 "CheckForUpgrades", "Cache Directories", "DblClick Transfers", "Keep Connections"})
            reg.WriteBool(name, false);
        for (const char* name : {"MultiUser", "Installed", "ConfirmOverwrites", "Skip SplashScreen"})
            reg.WriteBool(name, true);
        reg.WriteInteger("MaxLogSize", 5);
        reg.WriteString("EmailAddress", "me@example.org");
        reg.WriteDateTime("LastUpgradeCheck", 40000.5);
        reg.WriteString("ASCII filetypes", ".txt|.htm\r\n.pl\r\n");
        reg.WriteString("File Renaming", "a\r\nb\r\n");
        reg.WriteInteger("CaseAdjustment", 2);
        reg.WriteString("Default Viewer", "less");
        reg.WriteString("Profile Path", "");
        reg.WriteString("LogFilename", "");
    }
    // False for a missing key as well as for a missing value. The read-only open keeps the check
    // from creating the key it asks about.
    bool KeyHas(TRegistryRoot root, const QString& key, const QString& name)
    {
        TRegistry reg(root);
        return reg.OpenKeyReadOnly(key) && reg.ValueExists(name);
    }
    QString Prog() const { return dir_.filePath("prog"); }

    QTemporaryDir dir_;
    QByteArray savedHome_;
};

TEST_F(AppOptionsTest, EmptyStoreGivesDefaultsAndWritesThemUnderTheBaseKey)
{
    ConnectionSettings().AsciiFileTypes = QStringList{"left over"};
    TAppOptions options;
    const TConnectionSettings& cs = ConnectionSettings();
    EXPECT_TRUE(cs.Passive);
    EXPECT_FALSE(cs.Proxy);
    EXPECT_EQ(cs.ProxyPort, 21);
    EXPECT_FALSE(cs.AutoDial);
    EXPECT_EQ(options.TimeOutValue, 60);
    EXPECT_EQ(options.DefaultViewer, "NotePad.exe");
    EXPECT_EQ(options.SettingsName, "Default");
    // Built from the program folder, "Profiles" and the settings name; the folder itself is
    // created too.
    EXPECT_EQ(cs.ProfilePath, Prog() + "/Profiles/Default");
    EXPECT_TRUE(FolderExists(Prog() + "/Profiles/Default"));
    EXPECT_TRUE(KeyHas(TRegistryRoot::LocalMachine, kBaseKey, "Passive"));
    EXPECT_TRUE(KeyHas(TRegistryRoot::LocalMachine, kBaseKey, "Default Viewer"));
    // The written defaults do not land in the key that was searched, nor in the user root while
    // the machine root can be written.
    EXPECT_FALSE(KeyHas(TRegistryRoot::LocalMachine, kDefaultKey, "Passive"));
    EXPECT_FALSE(KeyHas(TRegistryRoot::CurrentUser, kBaseKey, "Passive"));
}

TEST_F(AppOptionsTest, StoredValuesAreLoadedAndUnscrambled)
{
    Store(TRegistryRoot::LocalMachine, kDefaultKey, WriteFullSet);
    TAppOptions options("Default");
    const TConnectionSettings& cs = ConnectionSettings();
    EXPECT_FALSE(cs.Passive);
    EXPECT_TRUE(cs.Proxy);
    EXPECT_EQ(cs.ProxyHost, "proxy.example.org");
    EXPECT_EQ(cs.ProxyPort, 8021);
    EXPECT_EQ(cs.ProxyType, 2);
    EXPECT_EQ(cs.ProxyUser, "puser");
    EXPECT_EQ(cs.ProxyPass, "ppass");
    EXPECT_EQ(cs.DialUser, "dialer");
    EXPECT_EQ(cs.DialPass, "dpass");
    EXPECT_TRUE(cs.ConfirmOverwrites);
    // Lines separate the entries, not the bar: ".txt|.htm" stays one entry, and the final line end
    // adds no empty one.
    EXPECT_EQ(cs.AsciiFileTypes, (QStringList{".txt|.htm", ".pl"}));
    EXPECT_EQ(options.FileRenaming, (QStringList{"a", "b"}));
    EXPECT_EQ(options.CaseAdjustment, 2);
    EXPECT_DOUBLE_EQ(options.LastUpgradeCheck, 40000.5);
    EXPECT_FALSE(options.KeepConnections);
    EXPECT_EQ(options.DefaultViewer, "less");
    // A blank profile path gets the default, which is written back.
    EXPECT_EQ(cs.ProfilePath, Prog() + "/Profiles/Default");
    TRegistry reg(TRegistryRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kDefaultKey));
    EXPECT_EQ(reg.ReadString("Profile Path"), Prog() + "/Profiles/Default");
    // Nothing was missing: nothing else was written.
    EXPECT_FALSE(KeyHas(TRegistryRoot::LocalMachine, kBaseKey, "Passive"));
}

TEST_F(AppOptionsTest, MissingPassiveWritesTheValuesAndLoadingGoesOn)
{
    Store(TRegistryRoot::LocalMachine, kDefaultKey, [](TRegistry& reg) {
        WriteFullSet(reg);
        // The set stored false, so the true expected below can only be the default. Unlike the
        // missing number in the next test, this gap does not end the loading.
        reg.DeleteValue("Passive");
    });
    TAppOptions options;
    EXPECT_TRUE(ConnectionSettings().Passive);
    EXPECT_EQ(ConnectionSettings().ProxyHost, "proxy.example.org");
    EXPECT_EQ(options.DefaultViewer, "less");
    EXPECT_TRUE(KeyHas(TRegistryRoot::LocalMachine, kBaseKey, "Passive"));
    // The loaded key keeps what it held.
    TRegistry reg(TRegistryRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kDefaultKey));
    EXPECT_FALSE(reg.ValueExists("Passive"));
    EXPECT_EQ(reg.ReadString("ProxyHost"), "proxy.example.org");
}

// Loading runs in a fixed order and ends at the first value it cannot read. "Proxy" comes before
// the broken values and is loaded; "Default Viewer" comes after them and shows whether loading got
// that far.
TEST_F(AppOptionsTest, AMissingOrMistypedValueStopsLoadingAndKeepsDefaultsAfterIt)
{
    struct Case {
        const char* broken;
        bool asText;  // store it as a text instead of deleting it
    };
    const Case cases[] = {{"TimeOutValue", false}, {"TimeOutValue", true}, {"LastUpgradeCheck", true},
                          {"ProxyHost", false} /* a missing text reads empty */};
    for (const Case& c : cases) {
        Store(TRegistryRoot::LocalMachine, kDefaultKey, [&](TRegistry& reg) {
            // Writing the whole set again repairs what the previous case deleted or stored as
            // text.
            WriteFullSet(reg);
            if (c.asText)
                reg.WriteString(c.broken, "not a number");
            else
                reg.DeleteValue(c.broken);
        });
        // Otherwise Proxy would still be true from the previous case and the check below would
        // prove nothing.
        ConnectionSettings() = TConnectionSettings();
        TAppOptions options;
        const bool stops = QString(c.broken) != "ProxyHost";
        EXPECT_TRUE(ConnectionSettings().Proxy) << c.broken;                      // loaded before
        EXPECT_EQ(options.DefaultViewer, stops ? "NotePad.exe" : "less") << c.broken;
        if (!stops) {
            EXPECT_EQ(ConnectionSettings().ProxyHost, "");
        }
    }
}

TEST_F(AppOptionsTest, ChoicesOutsideZeroToTwoKeepTheDefault)
{
    Store(TRegistryRoot::LocalMachine, kDefaultKey, [](TRegistry& reg) {
        WriteFullSet(reg);
        // 4 and -1 lie on either side of the range; its upper end, 2, is accepted for both values
        // in StoredValuesAreLoadedAndUnscrambled.
        reg.WriteInteger("ProxyType", 4);
        reg.WriteInteger("CaseAdjustment", -1);
    });
    TAppOptions options;
    EXPECT_EQ(ConnectionSettings().ProxyType, 0);
    EXPECT_EQ(options.CaseAdjustment, 0);
}

TEST_F(AppOptionsTest, PathsWhoseFolderIsGoneMoveBesideTheProgram)
{
    Store(TRegistryRoot::LocalMachine, kDefaultKey, [&](TRegistry& reg) {
        WriteFullSet(reg);
        reg.WriteString("Profile Path", dir_.filePath("deleted/Profiles/Mine"));
        reg.WriteString("LogFilename", "C:\\Gone\\halvorn.ftp.log");
    });
    TAppOptions options;
    // Only the last part of the path is kept: "deleted/Profiles/Mine" becomes "Mine" directly in
    // the program folder, without "Profiles". The log file's backslashes count as separators too.
    EXPECT_EQ(ConnectionSettings().ProfilePath, Prog() + "/Mine");
    EXPECT_EQ(options.LogFilename, Prog() + "/halvorn.ftp.log");

    Store(TRegistryRoot::LocalMachine, kDefaultKey, [&](TRegistry& reg) {
        // "reg" exists because the store lies in it, while "reg/kept" does not: an existing parent
        // folder is enough for the path to stay.
        reg.WriteString("Profile Path", dir_.filePath("reg/kept"));
    });
    TAppOptions again;
    EXPECT_EQ(ConnectionSettings().ProfilePath, dir_.filePath("reg/kept"));
}

TEST_F(AppOptionsTest, UnwritableMachineStoreFallsBackToTheUser)
{
    QFile blocker(dir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, dir_.filePath("blocker/HKLM.reg"));
    Store(TRegistryRoot::CurrentUser, kDefaultKey, [](TRegistry& reg) {
        WriteFullSet(reg);
        // The missing value forces a write, which shows that the user root takes over writing as
        // well as reading.
        reg.DeleteValue("Passive");
    });
    TAppOptions options;
    EXPECT_EQ(ConnectionSettings().ProxyHost, "proxy.example.org");
    EXPECT_TRUE(KeyHas(TRegistryRoot::CurrentUser, kBaseKey, "Passive"));
}

TEST_F(AppOptionsTest, NoWritableStoreAtAllIsARegistryError)
{
    QFile blocker(dir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, dir_.filePath("blocker/HKLM.reg"));
    // With the user root blocked as well, the fallback has nowhere to go.
    TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, dir_.filePath("blocker/HKCU.reg"));
    EXPECT_THROW(TAppOptions(), ERegistryError);
}

TEST_F(AppOptionsTest, UnwritableProgramFolderIsAnInputOutputError)
{
    QFile blocker(dir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The program folder is now a plain file, so no profile folder can be made below it. The store
    // is still writable, which is why the error is not a registry one.
    qputenv("SKIFFER_HOME", dir_.filePath("blocker").toUtf8());
    EXPECT_THROW(TAppOptions(), EInOutError);
}

TEST_F(AppOptionsTest, GarbledStoreReadsAsEmptyAndIsKept)
{
    // QFile does not create folders, and no TRegistry has written here yet.
    QDir().mkpath(dir_.filePath("reg"));
    QFile file(dir_.filePath("reg/HKLM.reg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is passed because the first byte is NUL, which would end the text at once.
    file.write("\x00\x01garbage [HKEY_LOCAL_MACHINE\\Software\n\"Passive\"=dword:zz\n", 57);
    file.close();
    TAppOptions options;
    EXPECT_TRUE(ConnectionSettings().Passive);
    // Writing the defaults replaces the garbled file, so its old content must have been set aside.
    EXPECT_TRUE(QFile::exists(dir_.filePath("reg/HKLM.reg.bad")));
    EXPECT_TRUE(KeyHas(TRegistryRoot::LocalMachine, kBaseKey, "Passive"));
}

TEST_F(AppOptionsTest, OpenSettingsCreatesOneObjectAndCloseSettingsReleasesIt)
{
    EXPECT_EQ(AppOptions(), nullptr);
    TGlobalApplication folders;  // the window creates the folders first
    OpenSettings("Default");
    TAppOptions* first = AppOptions();
    ASSERT_NE(first, nullptr);
    // While an object is open, a further call keeps it, even under another settings name;
    // CloseSettings has to come first.
    OpenSettings("Other");
    EXPECT_EQ(AppOptions(), first);
    EXPECT_TRUE(first->LogFilename.startsWith(Prog() + "/Data/"));
    EXPECT_TRUE(first->LogFilename.endsWith(".ftp.log"));
    CloseSettings();
    EXPECT_EQ(AppOptions(), nullptr);
    CloseSettings();  // harmless when nothing is open
}

}  // namespace
