// The settings editor (--settings): what it writes is what loading reads back, the
// scrambled values byte for byte; every other value and key of the store stays as it
// was; bad input is refused before anything is written; the window shows and saves
// every field; the options for scripts and --show work from a terminal-less process.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "editors/SettingsDialog.h"
#include "editors/SettingsFields.h"
#include "session/uAppOptions.h"
#include "platform/Ras.h"
#include "platform/RasNetworkManager.h"
#include "platform/Registry.h"
#include "support/ConnectionSettings.h"
#include "support/Scrambler.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/FakeRas.h"

// GoogleTest calls this to show the fields when a comparison fails. It finds the function by
// argument-dependent lookup, so it has to stand outside the unnamed namespace below, next to the
// type. A field left out here could differ in a failed EXPECT_EQ without showing up in the
// message.
void PrintTo(const TSettingsFields& f, std::ostream* out)
{
    *out << "{Passive=" << f.Passive << " Proxy=" << f.Proxy << " Host=" << f.ProxyHost.toStdString()
         << " Port=" << f.ProxyPort << " Type=" << f.ProxyType << " Auth=" << f.ProxyAuth
         << " User=" << f.ProxyUser.toStdString() << " Pass=" << f.ProxyPass.toStdString()
         << " Ascii=" << f.AsciiFileTypes.join('|').toStdString() << " AutoDial=" << f.AutoDial
         << " Entry=" << f.DialEntry.toStdString() << " DialUser=" << f.DialUser.toStdString()
         << " DialPass=" << f.DialPass.toStdString() << "}";
}

namespace {

// The leading backslash also serves as the separator where the --show test puts the root's name in
// front of this key.
const QString kKey = QStringLiteral("\\Software\\Corvane Ltd\\Halvorn\\Default");

// A password whose scrambled form holds a zero byte: the store keeps it all the same.
QString PasswordScramblingToZero()
{
    // Tries "p" plus two printable characters other than the blank, codes 33 to 126, which makes
    // at most 94 * 94 = 8836 candidates. The first hit is returned, so the result is the same on
    // every run.
    for (int a = 33; a < 127; ++a)
        for (int b = 33; b < 127; ++b) {
            const QString candidate = QStringLiteral("p") + QChar(a) + QChar(b);
            if (ScrambleString(candidate.toUtf8()).contains('\0'))
                return candidate;
        }
    // An empty result means that no candidate fits. The first test asserts against that, since the
    // zero byte would otherwise go untested without notice.
    return QString();
}

// Every field away from its default, with texts that need care in the store.
TSettingsFields Unusual()
{
    TSettingsFields f;
    f.Passive = false;
    f.Proxy = true;
    f.ProxyHost = QStringLiteral("proxy.example.org");
    // The highest port the editor accepts. The refusal cases try 65536, one above it.
    f.ProxyPort = 65535;
    // The last of the three kinds: the window test expects this number as the index in a list of
    // three entries.
    f.ProxyType = 2;
    f.ProxyAuth = true;
    // Quotes and backslashes are special in the quoted strings of a store file, and the umlaut
    // takes two bytes in UTF-8, so each needs its own treatment on the way out and back.
    f.ProxyUser = QStringLiteral("Jörg \"proxy\" \\ user");
    // This password reaches the store only in scrambled form, zero byte included, so a writer or
    // reader that stops at the first zero would cut it short.
    f.ProxyPass = PasswordScramblingToZero();
    // The first entry holds two extensions joined by a bar and must stay one entry. The capitals
    // in the last one must survive as well.
    f.AsciiFileTypes = {QStringLiteral(".txt|.htm"), QStringLiteral(".pl"), QStringLiteral(".CSV")};
    f.AutoDial = true;
    f.DialEntry = QStringLiteral("Mobile broadband");
    f.DialUser = QStringLiteral("dialer");
    // The euro sign has no place in Latin-1, so this text survives only if it is turned into UTF-8
    // before scrambling.
    f.DialPass = QStringLiteral("p\u00e4ss w\u20acrd;=\"");
    return f;
}

// The store lives in a private folder; the process-wide settings start fresh.
class SettingsEditorTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The old values are kept because the environment belongs to the whole test process, and
        // TearDown hands them back to the tests that follow.
        savedRegistry_ = qgetenv("SKIFFER_REGISTRY_DIR");
        savedHome_ = qgetenv("SKIFFER_HOME");
        qputenv("SKIFFER_REGISTRY_DIR", dir_.filePath("reg").toUtf8());
        qputenv("SKIFFER_HOME", dir_.filePath("prog").toUtf8());
        // The connection settings are one object shared by the process. Without this reset, values
        // loaded by an earlier test could be taken for values of this one.
        ConnectionSettings() = TConnectionSettings();
        // A null library stands for a system without dial-up support, so no test depends on the
        // machine's own profiles. The window test puts a fake in its place.
        SetRasLoader([] { return std::unique_ptr<TRasLibrary>(); });
    }
    void TearDown() override
    {
        // Runs before the variables are put back, while the private folder still exists: dir_ is a
        // member, and GoogleTest destroys the fixture only after TearDown.
        CloseSettings();
        TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, QString());
        TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, QString());
        qputenv("SKIFFER_REGISTRY_DIR", savedRegistry_);
        qputenv("SKIFFER_HOME", savedHome_);
        ConnectionSettings() = TConnectionSettings();
        SetRasLoader([] { return LoadNetworkManagerRas(); });
    }
    QString Machine() const { return dir_.filePath("reg/HKEY_LOCAL_MACHINE.reg"); }
    QString User() const { return dir_.filePath("reg/HKEY_CURRENT_USER.reg"); }
    // The environment for the program run as a separate process. The bus address names a socket
    // that does not exist, so NetworkManager cannot answer, whatever the machine runs, and the
    // warning about an unchecked dial entry comes out the same everywhere.
    QMap<QString, QString> Env() const
    {
        return {{"SKIFFER_REGISTRY_DIR", dir_.filePath("reg")}, {"SKIFFER_HOME", dir_.filePath("prog")},
                {"SKIFFER_NM_BUS", "unix:path=/nonexistent"}};
    }

    // What loading takes from the store now.
    static TSettingsFields Loaded()
    {
        // Closing the settings and resetting the shared object come first, so that every value
        // returned was read from the store again and not left over from an earlier load.
        CloseSettings();
        ConnectionSettings() = TConnectionSettings();
        // The object is made for its side effect: its constructor loads the "Default" settings
        // into the shared connection settings, which the next line turns into fields.
        TAppOptions options("Default");
        return SettingsFieldsOf(ConnectionSettings());
    }
    static TRegValue Raw(TRegistryRoot root, const QString& name)
    {
        // Reads one value as it is stored, without unscrambling, and opens the key read-only so
        // that looking changes nothing. The check is an EXPECT because GoogleTest's ASSERT macros
        // cannot be used in a function that returns a value.
        TRegistry reg(root);
        EXPECT_TRUE(reg.OpenKeyReadOnly(kKey));
        TRegValue value;
        // The type is asked first because it decides which read call fits. Anything but an integer
        // is read as a string, and the caller compares the type as well.
        value.Type = reg.GetDataType(name);
        if (value.Type == rdInteger)
            value.Number = quint32(reg.ReadInteger(name));
        else
            value.Text = reg.ReadString(name);
        // Only one of Number and Text is filled, by the type found, so a test has to look at the
        // matching one.
        return value;
    }
    // A store the suite's main program could have written: every value, a foreign one,
    // a scrambled password from an ANSI program (its bytes are no UTF-8), another key.
    void WriteSuiteStore(const QString& file)
    {
        // Numbers are hexadecimal in this format: port 00000015 is 21, and the time-out 0000003c
        // further down is 60. Tests below replace some of these lines by their exact text, so a
        // change here has to be made there too.
        QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Corvane Ltd\\Halvorn\\Default]\r\n"
                          "\"Passive\"=dword:00000001\r\n\"Proxy\"=dword:00000000\r\n\"ProxyHost\"=\"old.example.org\"\r\n"
                          "\"ProxyPort\"=dword:00000015\r\n\"ProxyType\"=dword:00000001\r\n\"ProxyAuth\"=dword:00000000\r\n"
                          "\"ProxyUser\"=\"\"\r\n";
        // The byte E4 is "ä" in Latin-1 but no complete UTF-8 sequence. Decoding this password and
        // encoding it again would change its bytes, which the test for unchanged bytes would
        // notice.
        text += "\"ProxyPass\"=hex(1):" + HexUtf16(ScrambleString("p\xE4ss")) + "\r\n";
        text += "\"TimeOutValue\"=dword:0000003c\r\n\"AutoDial\"=dword:00000000\r\n\"DialEntry\"=\"\"\r\n"
                "\"DialUser\"=\"\"\r\n\"DialPass\"=\"\"\r\n\"SynchColors\"=dword:00000001\r\n\"MultiUser\"=dword:00000000\r\n"
                "\"Installed\"=dword:00000001\r\n\"AutoExpand\"=dword:00000001\r\n\"DisplayFTPMessage\"=dword:00000001\r\n"
                "\"MaxLogSize\"=dword:00000064\r\n\"EmailAddress\"=\"me@example.org\"\r\n\"AutoReconnect\"=dword:00000001\r\n"
                "\"AutoResume\"=dword:00000001\r\n\"CheckForUpgrades\"=dword:00000001\r\n"
                "\"LastUpgradeCheck\"=hex:00,00,00,00,00,88,e3,40\r\n\"ConfirmOverwrites\"=dword:00000000\r\n"
                "\"Cache Directories\"=dword:00000001\r\n\"Skip SplashScreen\"=dword:00000000\r\n"
                "\"DblClick Transfers\"=dword:00000001\r\n\"ASCII filetypes\"=hex(1):2e,00,74,00,78,00,74,00,0a,00,00,00\r\n"
                "\"File Renaming\"=\"\"\r\n\"Keep Connections\"=dword:00000001\r\n\"CaseAdjustment\"=dword:00000000\r\n"
                "\"Default Viewer\"=\"NotePad.exe\"\r\n\"Profile Path\"=\"\"\r\n\"LogFilename\"=\"\"\r\n"
                "\"Foreign\"=hex(7):61,00,00,00,00,00\r\n"
                "\r\n[HKEY_LOCAL_MACHINE\\Software\\Corvane Ltd\\Halvorn\\Other]\r\n\"Passive\"=dword:00000000\r\n";
        WriteAll(file, text);
    }
    // Gives the bytes as a string value in hex form: each byte becomes a two-byte UTF-16 unit, low
    // byte first, and a zero unit ends the string. "a" becomes 61,00,00,00.
    static QByteArray HexUtf16(const QByteArray& bytes)
    {
        QByteArray out;
        // The cast to uchar keeps bytes from 80 up positive where char is signed; E4 would
        // otherwise be formatted as a negative number. Padding to two digits turns a 5 into 05.
        for (char b : bytes + QByteArray(1, '\0'))
            out += QByteArray::number(uchar(b), 16).rightJustified(2, '0') + ",00,";
        // Drops the comma after the last pair.
        out.chop(1);
        return out;
    }
    // The lines of a store file, its line for `name` in the Default key left out.
    static QList<QByteArray> LinesWithout(const QByteArray& file, const QByteArrayList& names)
    {
        // Splitting at the line feed leaves each carriage return in its line, so comparing two
        // such lists also finds changed line ends and changed order. A line is matched by its
        // start in whichever key it stands; the two names passed here occur once in the suite's
        // store.
        QList<QByteArray> lines;
        for (const QByteArray& line : file.split('\n')) {
            bool skip = false;
            for (const QByteArray& name : names)
                skip = skip || line.startsWith("\"" + name + "\"=");
            if (!skip)
                lines.append(line);
        }
        return lines;
    }

    // Each test gets a fixture of its own and with it a new folder, which is deleted together with
    // the object.
    QTemporaryDir dir_;
    QByteArray savedRegistry_;
    QByteArray savedHome_;
};

TEST_F(SettingsEditorTest, EveryValueReadsBackThroughLoadingTheScrambledOnesByteForByte)
{
    // Checked first, because an empty password would let the rest pass without a zero byte ever
    // being stored.
    ASSERT_FALSE(PasswordScramblingToZero().isEmpty());
    const TSettingsFields wanted = Unusual();
    QString error;
    ASSERT_TRUE(WriteSettingsFields(wanted, &error)) << error.toStdString();
    EXPECT_EQ(Loaded(), wanted);
    // Stored is what the store holds and Effective what loading makes of it. They agree here
    // because the save left a store that loading can read to its end.
    EXPECT_EQ(ReadSettings().Stored, wanted);
    EXPECT_EQ(ReadSettings().Effective, wanted);

    // The stored forms are those loading and the suite's main program read.
    const struct {
        const char* name;
        QString raw;
    } scrambled[] = {
        {"ProxyUser", QString::fromLatin1(ScrambleString(wanted.ProxyUser.toUtf8()))},
        {"ProxyPass", QString::fromLatin1(ScrambleString(wanted.ProxyPass.toUtf8()))},
        {"DialPass", QString::fromLatin1(ScrambleString(wanted.DialPass.toUtf8()))},
        {"DialUser", wanted.DialUser},
        {"ASCII filetypes", QStringLiteral(".txt|.htm\r\n.pl\r\n.CSV\r\n")},
    };
    for (const auto& entry : scrambled) {
        const TRegValue value = Raw(TRegistryRoot::LocalMachine, entry.name);
        EXPECT_EQ(value.Type, rdString) << entry.name;
        EXPECT_EQ(value.Text, entry.raw) << entry.name;
    }
    EXPECT_TRUE(Raw(TRegistryRoot::LocalMachine, "ProxyPass").Text.contains(QChar(0)));
    EXPECT_EQ(Raw(TRegistryRoot::LocalMachine, "ProxyPort").Number, 65535u);
    EXPECT_EQ(Raw(TRegistryRoot::LocalMachine, "Passive").Number, 0u);

    // And back to the defaults, every value again.
    ASSERT_TRUE(WriteSettingsFields(TSettingsFields(), &error)) << error.toStdString();
    EXPECT_EQ(Loaded(), TSettingsFields());
}

TEST_F(SettingsEditorTest, EveryOtherValueAndKeyKeepsItsBytes)
{
    WriteSuiteStore(Machine());
    // Taken before the first read, so a change made by merely reading the settings would be
    // noticed too.
    const QByteArray before = ReadAll(Machine());
    TSettingsFields fields = ReadSettings().Stored;
    EXPECT_EQ(fields.ProxyHost, "old.example.org");
    EXPECT_EQ(fields.AsciiFileTypes, QStringList{".txt"});
    fields.ProxyHost = QStringLiteral("new.example.org");
    fields.AutoDial = true;
    QString error;
    QStringList notes;
    ASSERT_TRUE(WriteSettingsFields(fields, &error, &notes)) << error.toStdString();
    EXPECT_TRUE(notes.isEmpty()) << notes.join('\n').toStdString();
    const QByteArray after = ReadAll(Machine());
    // Everything but the two changed lines must match, including line order, values the editor
    // does not know and the other key.
    EXPECT_EQ(LinesWithout(after, {"ProxyHost", "AutoDial"}), LinesWithout(before, {"ProxyHost", "AutoDial"}));
    EXPECT_TRUE(after.contains("\"ProxyHost\"=\"new.example.org\"\r\n"));
    EXPECT_TRUE(after.contains("\"AutoDial\"=dword:00000001\r\n"));
    EXPECT_EQ(Loaded().ProxyHost, "new.example.org");  // loading fills in the blank "Profile Path"

    // Saving unchanged fields changes no byte (not even the ANSI-scrambled password).
    const QByteArray loaded = ReadAll(Machine());
    ASSERT_TRUE(WriteSettingsFields(ReadSettings().Stored, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(Machine()), loaded);
}

// The stores a user may have: where the editor writes, and that loading then reads
// every value written.
TEST_F(SettingsEditorTest, MissingGarbledUtf16IncompleteAndReadOnlyStores)
{
    const struct {
        const char* name;
        // Runs after the folder is emptied and gets the fixture as an argument. The test body is a
        // class derived from the fixture, so the members used through this reference have to be
        // public.
        std::function<void(SettingsEditorTest&)> prepare;
        bool machineWritable;
        bool userWritable;
        const char* expectedFile;  // "machine", "user" or "" (refused)
        const char* note;          // part of a note the save gives, or "" for none at all
    } cases[] = {
        {"missing", [](SettingsEditorTest&) {}, true, true, "machine", ""},
        // An upload's loading leaves the key there without values: saving has nothing to report.
        {"left empty by a run", [](SettingsEditorTest&) { TAppOptions loading("Default"); }, true, true, "machine", ""},
        {"garbled",
         [](SettingsEditorTest& t) {
             t.WriteSuiteStore(t.Machine());
             QByteArray text = ReadAll(t.Machine());
             // Puts junk in front of a value name in the middle of the key, while the next line
             // adds a section without its closing bracket and a number that is not hexadecimal.
             // The save has to succeed all the same and give a note containing ".bad".
             text.replace("\"Installed\"", "garbage \x01\x02 \"Installed\"");
             text.append("[unterminated\r\n\"x\"=dword:zz\r\n");
             WriteAll(t.Machine(), text);
         },
         true, true, "machine", ".bad"},
        {"utf-16",
         [](SettingsEditorTest& t) {
             t.WriteSuiteStore(t.Machine());
             const QString text = QString::fromLatin1(ReadAll(t.Machine()));
             // The byte order mark FF FE announces little-endian UTF-16. The length is given in
             // bytes, two for each unit, since the text is full of zero bytes.
             QByteArray utf16("\xFF\xFE", 2);
             utf16 += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
             WriteAll(t.Machine(), utf16);
         },
         true, true, "machine", ""},
        {"incomplete",
         [](SettingsEditorTest& t) {
             t.WriteSuiteStore(t.Machine());
             QByteArray text = ReadAll(t.Machine());
             // One value is missing, and the next line gives another the wrong type, a string
             // "100" where a number belongs. The save must mend both, or loading would not reach
             // every field.
             text.replace("\"TimeOutValue\"=dword:0000003c\r\n", "");
             text.replace("\"MaxLogSize\"=dword:00000064", "\"MaxLogSize\"=\"100\"");
             WriteAll(t.Machine(), text);
         },
         true, true, "machine", "TimeOutValue"},
        {"machine-wide store read-only",
         [](SettingsEditorTest& t) {
             // /dev/null is no directory, so no file can be created below it, not even by root.
             // Changed permissions would not stop root.
             TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, "/dev/null/skiffer-test/none.reg");
         },
         false, true, "user", ""},
        {"no store writable",
         [](SettingsEditorTest& t) {
             TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, "/dev/null/skiffer-test/none.reg");
             TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, "/dev/null/skiffer-test/user.reg");
         },
         false, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder. The store paths are set again before prepare
        // runs, because an earlier case may have redirected them and this one may do so itself.
        QDir(dir_.filePath("reg")).removeRecursively();
        TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, QString());
        TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, QString());
        c.prepare(*this);
        const QByteArray before = ReadAll(Machine());

        TSettingsFields wanted = Unusual();
        // The case's name goes into a field, so the settings read back can only match if this very
        // save wrote them.
        wanted.DialEntry = c.name;
        QString error;
        QStringList notes;
        const bool saved = WriteSettingsFields(wanted, &error, &notes);
        // With both roots unwritable the save must fail with a message. There is nothing to read
        // back, so the remaining checks are skipped.
        if (QLatin1String(c.expectedFile).isEmpty()) {
            EXPECT_FALSE(saved);
            EXPECT_TRUE(error.contains("can be written")) << error.toStdString();
            EXPECT_FALSE(QFile::exists(User()));
            continue;
        }
        ASSERT_TRUE(saved) << error.toStdString();
        if (*c.note)
            EXPECT_TRUE(notes.join('\n').contains(c.note)) << notes.join('\n').toStdString();
        else
            EXPECT_EQ(notes, QStringList());
        const QString file = QLatin1String(c.expectedFile) == "machine" ? Machine() : User();
        // Reading must pick the file the save went to. If the save went to the user's file but
        // reading still looked at the machine's, the new settings would be without effect.
        EXPECT_EQ(ReadSettings().Store.File, file);
        // A warning here would mean that the save left a gap at which loading still stops.
        EXPECT_TRUE(ReadSettings().Warnings.isEmpty()) << ReadSettings().Warnings.join('\n').toStdString();
        EXPECT_EQ(Loaded(), wanted);
        // The bytes from before the save decide whether there was anything to keep. The name is
        // found as plain ASCII in the garbled and the incomplete store.
        if (before.contains("Foreign")) {
            // The suite's other key and foreign value are still there.
            TRegistry reg(TRegistryRoot::LocalMachine);
            ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
            // The type hex(7) is reported as unknown, so this shows that the value was neither
            // dropped nor turned into a string.
            EXPECT_EQ(reg.GetDataType("Foreign"), rdUnknown);
            EXPECT_EQ(reg.ReadString("EmailAddress"), "me@example.org");
            EXPECT_TRUE(reg.KeyExists("\\Software\\Corvane Ltd\\Halvorn\\Other"));
        }
    }
}

TEST_F(SettingsEditorTest, LoadingThatStopsEarlyIsShownAndRepairedBySaving)
{
    WriteSuiteStore(Machine());
    QByteArray text = ReadAll(Machine());
    // AutoDial is switched on in the store, then a value that loading needs earlier is taken out.
    // Stored and Effective must therefore disagree on AutoDial, which shows where loading stopped.
    text.replace("\"AutoDial\"=dword:00000000", "\"AutoDial\"=dword:00000001");
    text.replace("\"TimeOutValue\"=dword:0000003c\r\n", "");
    WriteAll(Machine(), text);
    const TSettingsSnapshot snapshot = ReadSettings();
    EXPECT_TRUE(snapshot.Stored.AutoDial);
    EXPECT_FALSE(snapshot.Effective.AutoDial);  // loading never gets there
    ASSERT_EQ(snapshot.Warnings.size(), 1);
    EXPECT_TRUE(snapshot.Warnings.first().contains("TimeOutValue"));
    EXPECT_FALSE(Loaded().AutoDial);

    QString error;
    // The fields are saved back unchanged, so the repair cannot depend on the user having edited
    // something.
    ASSERT_TRUE(WriteSettingsFields(snapshot.Stored, &error)) << error.toStdString();
    EXPECT_TRUE(Loaded().AutoDial);
    // The missing value comes back as 60, the number the suite's store had as 0000003c.
    EXPECT_EQ(Raw(TRegistryRoot::LocalMachine, "TimeOutValue").Number, 60u);
}

TEST_F(SettingsEditorTest, BadValuesAreRefusedBeforeAnythingIsWritten)
{
    WriteSuiteStore(Machine());
    const QByteArray before = ReadAll(Machine());
    // The ports 0 and 65536 lie just outside the range, and 21x must not pass as 21. Entries are
    // counted from 1, and each extension between bars needs its own dot. The last case puts valid
    // options before an unknown one, so writing options as they are parsed would show.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"--proxy-port=0"}, "--proxy-port needs a number from 1 to 65535"},
        {{"--proxy-port=65536"}, "--proxy-port needs a number from 1 to 65535"},
        {{"--proxy-port=21x"}, "--proxy-port needs a number"},
        {{"--proxy-host=proxy example.org"}, "contains blanks"},
        {{"--proxy-kind=gateway"}, "--proxy-kind needs open, site or host"},
        {{"--proxy=maybe"}, "--proxy needs on or off"},
        {{"--ascii-types=.txt,,.htm"}, "entry 2 is empty"},
        {{"--ascii-types=.txt,htm"}, "\"htm\" is not an extension with a leading dot"},
        {{"--ascii-types=.txt|pl"}, "\"pl\" is not an extension"},
        {{"--proxy-password=secret"}, "a password on the command line can be read by every user"},
        {{"--dial-password", "secret"}, "a password on the command line can be read by every user"},
        {{"--show", "--proxy=on"}, "--show takes no other options"},
        {{}, "needs the settings to change"},
        {{"extra-file"}, "takes no file"},
        {{"--proxy-port=2121", "--proxy-user=x", "--colour=red"}, "Unknown option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const QStringList arguments = QStringList{"--settings", "--no-window"} + c.arguments;
        // Runs as a separate process on the same store file, which is compared byte by byte after
        // each case.
        const TProgramRun run = RunCVSendFiles(arguments, Env());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.standardError.contains(c.message)) << run.standardError.toStdString();
        EXPECT_EQ(ReadAll(Machine()), before);
    }
}

TEST_F(SettingsEditorTest, OptionsForScriptsWriteAndShowPrintsTheValuesWithoutPasswords)
{
    // The two passwords come from standard input, one a line, the proxy's first. In the list of
    // types a comma separates entries and the blanks around it are dropped, while a bar stays
    // inside its entry: ".txt, .htm|.html ,.pl" gives three entries.
    const TProgramRun set = RunCVSendFiles(
        {"--settings", "--no-window", "--passive=off", "--proxy=on", "--proxy-host=proxy.example.org", "--proxy-port=8021",
         "--proxy-kind=site", "--proxy-auth=on", "--proxy-user=puser", "--proxy-password-stdin",
         "--ascii-types=.txt, .htm|.html ,.pl", "--auto-dial=on", "--dial-entry=My ISP", "--dial-user=dialer",
         "--dial-password-stdin"},
        Env(), "proxy secret\ndial secret\n");
    ASSERT_TRUE(set.finished);
    ASSERT_EQ(set.exitCode, 0) << set.standardError.toStdString();
    EXPECT_TRUE(set.standardOutput.contains("saved in " + Machine())) << set.standardOutput.toStdString();
    // NetworkManager does not answer here: the entry is kept, with a word about it.
    EXPECT_TRUE(set.standardError.contains("warning: the dial entry \"My ISP\" cannot be checked"))
        << set.standardError.toStdString();

    TSettingsFields wanted;
    wanted.Passive = false;
    wanted.Proxy = true;
    wanted.ProxyHost = "proxy.example.org";
    wanted.ProxyPort = 8021;
    wanted.ProxyType = 1;
    wanted.ProxyAuth = true;
    wanted.ProxyUser = "puser";
    wanted.ProxyPass = "proxy secret";
    wanted.AsciiFileTypes = {".txt", ".htm|.html", ".pl"};
    wanted.AutoDial = true;
    wanted.DialEntry = "My ISP";
    wanted.DialUser = "dialer";
    wanted.DialPass = "dial secret";
    // Loaded in this process from the file the other one wrote, so it tests the stored result and
    // not the program's own report.
    EXPECT_EQ(Loaded(), wanted);

    // One option changes one value; the others keep theirs.
    const TProgramRun change = RunCVSendFiles({"--settings", "--no-window", "--proxy=off"}, Env());
    ASSERT_EQ(change.exitCode, 0) << change.standardError.toStdString();
    wanted.Proxy = false;
    EXPECT_EQ(Loaded(), wanted);

    const TProgramRun show = RunCVSendFiles({"--settings", "--show"}, Env());
    ASSERT_EQ(show.exitCode, 0) << show.standardError.toStdString();
    // The whole output is compared, because scripts may rely on the names, their order and the
    // line ends. A stored password appears as three asterisks.
    const QString expected = "store=" + Machine() + "\nkey=HKEY_LOCAL_MACHINE" + kKey +
                             "\npassive=off\nproxy=off\nproxy-host=proxy.example.org\nproxy-port=8021\nproxy-kind=site\n"
                             "proxy-auth=on\nproxy-user=puser\nproxy-password=***\nascii-types=.txt,.htm|.html,.pl\n"
                             "auto-dial=on\ndial-entry=My ISP\ndial-user=dialer\ndial-password=***\npassword-store=settings\n";
    EXPECT_EQ(show.standardOutput, expected);
    EXPECT_FALSE(show.standardOutput.contains("secret"));

    // --show writes nothing, also where no store exists yet.
    QDir(dir_.filePath("reg")).removeRecursively();
    const TProgramRun fresh = RunCVSendFiles({"--settings", "--show"}, Env());
    EXPECT_EQ(fresh.exitCode, 0);
    EXPECT_TRUE(fresh.standardOutput.contains("(not there yet: these are the defaults)\npassive=on\nproxy=off\n"))
        << fresh.standardOutput.toStdString();
    EXPECT_FALSE(QFile::exists(Machine()));
}

TEST_F(SettingsEditorTest, PasswordsAreAskedWithoutEchoOnATerminal)
{
    // Each pair is a prompt to wait for and the text typed in reply. The order matters: the proxy
    // password is asked before the dial-up one.
    const TProgramRun run = RunCVSendFilesOnTerminal(
        {"--settings", "--no-window", "--proxy-password-stdin", "--dial-password-stdin"},
        {{"Proxy password: ", "typed-proxy\n"}, {"Dial-up password: ", "typed-dial\n"}});
    // The program inherits this test's private store.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput.toStdString();
    // A terminal copies typed text into its output unless echo is turned off, so a password found
    // here would have been visible on the screen.
    EXPECT_FALSE(run.standardOutput.contains("typed-proxy")) << run.standardOutput.toStdString();
    EXPECT_FALSE(run.standardOutput.contains("typed-dial"));
    EXPECT_EQ(Loaded().ProxyPass, "typed-proxy");
    EXPECT_EQ(Loaded().DialPass, "typed-dial");
}

TEST_F(SettingsEditorTest, WindowShowsEveryFieldMasksPasswordsAndSavesWithApplyAndOk)
{
    auto* ras = new TFakeRas;
    ras->AddEntries({"Provider A", "Mobile broadband"});
    // The loader's unique_ptr takes over the raw pointer, so the loader may run only once in this
    // test. The entries have to be added before that.
    SetRasLoader([ras] { return std::unique_ptr<TRasLibrary>(ras); });
    const TSettingsFields shown = Unusual();
    QString dialUpError;
    const QStringList entries = DialUpEntries(&dialUpError);
    EXPECT_EQ(entries, (QStringList{"Provider A", "Mobile broadband"}));
    // The fields to show are passed apart from the snapshot of the store. The window can therefore
    // start with values that are not saved yet; here no store file exists at all.
    TSettingsDialog dialog(ReadSettings(), shown, entries, dialUpError);
    EXPECT_EQ(dialog.Fields(), shown);

    // The widgets are found by object name, so renaming one in the dialog means changing it here
    // too.
    auto* passive = Child<QCheckBox>(&dialog, "cbxPassive");
    auto* proxy = Child<QGroupBox>(&dialog, "gbxProxy");
    auto* host = Child<QLineEdit>(&dialog, "edtProxyHost");
    auto* port = Child<QSpinBox>(&dialog, "spnProxyPort");
    auto* kind = Child<QComboBox>(&dialog, "cbxProxyKind");
    auto* auth = Child<QCheckBox>(&dialog, "cbxProxyAuth");
    auto* proxyUser = Child<QLineEdit>(&dialog, "edtProxyUser");
    auto* proxyPass = Child<QLineEdit>(&dialog, "edtProxyPass");
    auto* ascii = Child<QPlainTextEdit>(&dialog, "memAsciiTypes");
    auto* dial = Child<QGroupBox>(&dialog, "gbxDial");
    auto* entry = Child<QComboBox>(&dialog, "cbxDialEntry");
    auto* entryNote = Child<QLabel>(&dialog, "lblDialEntryNote");
    auto* dialUser = Child<QLineEdit>(&dialog, "edtDialUser");
    auto* dialPass = Child<QLineEdit>(&dialog, "edtDialPass");
    auto* store = Child<QLabel>(&dialog, "lblStore");
    auto* buttons = Child<QDialogButtonBox>(&dialog, "btnBox");

    EXPECT_FALSE(passive->isChecked());
    EXPECT_TRUE(proxy->isChecked());
    EXPECT_EQ(host->text(), shown.ProxyHost);
    EXPECT_EQ(port->value(), 65535);
    EXPECT_EQ(kind->count(), 3);
    EXPECT_EQ(kind->currentIndex(), 2);
    EXPECT_TRUE(auth->isChecked());
    EXPECT_EQ(proxyUser->text(), shown.ProxyUser);
    EXPECT_EQ(proxyPass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialPass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ascii->toPlainText(), ".txt|.htm\n.pl\n.CSV");
    EXPECT_TRUE(dial->isChecked());
    // The current entry is already among the known ones, so it must be selected and not added a
    // second time.
    EXPECT_EQ(entry->count(), 2);
    EXPECT_EQ(entry->currentText(), "Mobile broadband");
    // The dialog has not been shown yet, so isVisible() would be false for every widget.
    // isHidden() tells whether this label itself was hidden.
    EXPECT_TRUE(entryNote->isHidden());
    EXPECT_EQ(dialUser->text(), shown.DialUser);
    EXPECT_TRUE(store->text().contains(Machine()));

    // A name NetworkManager does not know is allowed, with a note.
    entry->setCurrentText("Elsewhere");
    EXPECT_FALSE(entryNote->isHidden());
    EXPECT_TRUE(entryNote->text().contains("no dial-up profile"));
    // The proxy login fields follow their switch.
    auth->setChecked(false);
    EXPECT_FALSE(proxyUser->isEnabled());
    // Switched on again because the fields expected after the save below have the proxy login on.
    auth->setChecked(true);

    // A bad ASCII list is refused with a message, and nothing is written.
    ascii->setPlainText(".txt\n\ntxt\n");
    // Set up before the click, because the message box holds up click() until it is closed.
    const TModalAnswer refusal = AnswerNextModal("QMessageBox", [](QWidget* box) {
        EXPECT_TRUE(box->findChild<QLabel*>("qt_msgbox_label")->text().contains("entry 2 is empty"));
        static_cast<QDialog*>(box)->reject();
    });
    buttons->button(QDialogButtonBox::Apply)->click();
    EXPECT_FALSE(QFile::exists(Machine()));

    // Blanks around an entry and empty lines at the end are dropped without complaint, unlike the
    // empty line in the middle above. The host name is trimmed too.
    ascii->setPlainText("  .txt\n.md  \n\n");
    host->setText("  other.example.org ");
    buttons->button(QDialogButtonBox::Apply)->click();
    TSettingsFields wanted = shown;
    // The name without a profile is saved as typed: the note informs but does not refuse.
    wanted.DialEntry = "Elsewhere";
    wanted.AsciiFileTypes = {".txt", ".md"};
    wanted.ProxyHost = "other.example.org";
    EXPECT_EQ(Loaded(), wanted);

    // Changed after Apply, so these two values can only reach the store through Ok.
    passive->setChecked(true);
    proxyPass->setText("new secret");
    dialog.show();
    buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    wanted.Passive = true;
    wanted.ProxyPass = "new secret";
    EXPECT_EQ(Loaded(), wanted);
}

TEST_F(SettingsEditorTest, CancelWritesNothing)
{
    // The fields differ from the defaults and no store exists, so a save on Cancel would leave a
    // file behind. The empty list comes with an error text, which must make the note by the dial
    // entry appear.
    TSettingsDialog dialog(ReadSettings(), Unusual(), {}, "NetworkManager does not answer");
    dialog.show();
    Child<QDialogButtonBox>(&dialog, "btnBox")->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(QFile::exists(Machine()));
    EXPECT_FALSE(Child<QLabel>(&dialog, "lblDialEntryNote")->isHidden());
}

}  // namespace
