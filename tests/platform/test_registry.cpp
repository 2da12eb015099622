/*
 * Checks the registry emulation, which keeps each root in a text file of the .reg format. The
 * fixture points both roots at files in a temporary directory; the tests then work through
 * TRegistry objects and read or plant the raw file where the format itself matters. The paths are
 * static state shared by all TRegistry objects, so they are set before a key is opened and cleared
 * after the test. Where a test looks at the file or reads through another object, the writer has
 * called CloseKey first.
 */
#include "platform/Registry.h"
#include "support/Errors.h"
#include "tests/support/FileHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets its own store files, so nothing depends on other tests' values.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, dir_.filePath("HKLM.reg"));
        TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, dir_.filePath("HKCU.reg"));
    }
    // An empty path drops the override, so a later test in this process does not inherit a path
    // into a directory that is gone.
    void TearDown() override
    {
        TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, QString());
        TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, QString());
    }
    // A file that cannot be opened gives an empty array, so an absent store shows up as a failed
    // text comparison.
    QByteArray FileText(const QString& name)
    {
        QFile file(dir_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The QFile closes on return, so the whole text is in the file before a TRegistry reads it.
    void WriteFile(const QString& name, const QByteArray& text)
    {
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    QTemporaryDir dir_;
};

TEST_F(RegistryTest, TypedValuesRoundTripThroughTheFile)
{
    const QString awkward = QStringLiteral("line1\r\nline2\r\n");
    // The length is given because the text holds a NUL: four characters, a, NUL, b and U+00FF.
    const QString withZero = QString::fromLatin1("a\0b\xff", 4);
    {
        TRegistry reg(TRegistryRoot::CurrentUser);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Corvane Ltd\\Halvorn\\Default", true));
        reg.WriteInteger("Passive", 1);
        reg.WriteInteger("Negative", -2);
        reg.WriteString("ProxyHost", "proxy \"quoted\" \\ back");
        reg.WriteString("Lines", awkward);
        reg.WriteString("Zero", withZero);
        reg.WriteString("Unicode", QStringLiteral("\u017elu\u0165ou\u010dk\u00fd"));
        reg.WriteDateTime("LastUpgradeCheck", 46000.75);
        reg.WriteBinaryData("Blob", QByteArray("\x00\x01\xfe", 3));
        reg.CloseKey();
    }
    const QByteArray text = FileText("HKCU.reg");
    EXPECT_TRUE(text.startsWith("Windows Registry Editor Version 5.00\r\n"));
    EXPECT_TRUE(text.contains("[HKEY_CURRENT_USER\\Software\\Corvane Ltd\\Halvorn\\Default]\r\n"));
    EXPECT_TRUE(text.contains("\"Passive\"=dword:00000001\r\n"));
    // Integers are stored as 32-bit two's complement, so -2 becomes fffffffe and must come back
    // negative.
    EXPECT_TRUE(text.contains("\"Negative\"=dword:fffffffe\r\n"));
    EXPECT_TRUE(text.contains("\"ProxyHost\"=\"proxy \\\"quoted\\\" \\\\ back\"\r\n"));
    EXPECT_TRUE(text.contains("\"Blob\"=hex:00,01,fe\r\n"));
    // A text with a NUL inside is written as hex(1) rather than in quotes: two bytes per
    // character, low byte first (61,00 then 00,00 then 62,00 then ff,00), closed by a 00,00
    // terminator.
    EXPECT_TRUE(text.contains("\"Zero\"=hex(1):61,00,00,00,62,00,ff,00,00,00\r\n"));

    TRegistry reg(TRegistryRoot::CurrentUser);
    // The key was created in other letter case and "Passive" is read as "passive" below: key and
    // value names match without regard to case.
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\software\\CORVANE LTD\\halvorn\\default"));
    EXPECT_EQ(reg.ReadInteger("passive"), 1);
    EXPECT_EQ(reg.ReadInteger("Negative"), -2);
    // A stored integer 1 also reads as true.
    EXPECT_TRUE(reg.ReadBool("Passive"));
    EXPECT_EQ(reg.ReadString("ProxyHost"), "proxy \"quoted\" \\ back");
    EXPECT_EQ(reg.ReadString("Lines"), awkward);
    EXPECT_EQ(reg.ReadString("Zero"), withZero);
    EXPECT_EQ(reg.ReadString("Unicode"), QStringLiteral("\u017elu\u0165ou\u010dk\u00fd"));
    EXPECT_DOUBLE_EQ(reg.ReadDateTime("LastUpgradeCheck"), 46000.75);
    EXPECT_EQ(reg.ReadBinaryData("Blob"), QByteArray("\x00\x01\xfe", 3));
    EXPECT_EQ(reg.GetDataType("Passive"), rdInteger);
    EXPECT_EQ(reg.GetDataType("Blob"), rdBinary);
    EXPECT_EQ(reg.GetDataType("Missing"), rdUnknown);
}

// Only a missing text has a neutral reading. Values are not converted between types either: the
// text "5" is no integer and the integer 5 is no text.
TEST_F(RegistryTest, MissingAndMistypedValues)
{
    TRegistry reg(TRegistryRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Test", true));
    reg.WriteString("Text", "5");
    reg.WriteInteger("Number", 5);
    EXPECT_EQ(reg.ReadString("NoSuchText"), "");  // a missing text reads empty
    EXPECT_THROW(reg.ReadInteger("NoSuchNumber"), ERegistryError);
    EXPECT_THROW(reg.ReadInteger("Text"), ERegistryError);
    EXPECT_THROW(reg.ReadString("Number"), ERegistryError);
    EXPECT_THROW(reg.ReadDateTime("Number"), ERegistryError);
    EXPECT_THROW(reg.ReadDateTime("Text"), ERegistryError);
    reg.WriteBinaryData("Short", QByteArray("abc"));
    // The length counts too: three bytes cannot hold the eight-byte double of a date.
    EXPECT_THROW(reg.ReadDateTime("Short"), ERegistryError);
}

TEST_F(RegistryTest, KeysOpenRelativelyAndWithoutCreating)
{
    TRegistry reg(TRegistryRoot::CurrentUser);
    EXPECT_FALSE(reg.OpenKey("\\Software\\Nothing", false));
    // A leading backslash starts at the root. CurrentPath gives the path without it and without
    // the trailing one.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Corvane Ltd\\Halvorn\\", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Corvane Ltd\\Halvorn");
    // Without a leading backslash the name is taken below the key that is open now.
    ASSERT_TRUE(reg.OpenKey("Default", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Corvane Ltd\\Halvorn\\Default");
    reg.WriteInteger("X", 3);
    reg.CloseKey();
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\Software\\Nothing"));
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Corvane Ltd\\Halvorn"));
    EXPECT_EQ(reg.GetKeyNames(), QStringList{"Default"});
    EXPECT_THROW(reg.WriteInteger("Y", 1), ERegistryError);  // read-only
}

TEST_F(RegistryTest, UnwritableRootRefusesToOpen)
{
    // A path below a plain file can never be created, not even by root.
    WriteFile("plainfile", "x");
    TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, dir_.filePath("plainfile/HKLM.reg"));
    TRegistry reg(TRegistryRoot::LocalMachine);
    // The open itself reports the unwritable store; a caller that ignores the false result gets an
    // exception at the first write.
    EXPECT_FALSE(reg.OpenKey("\\Software\\Corvane Ltd\\Halvorn", true));
    EXPECT_THROW(reg.WriteInteger("Passive", 1), ERegistryError);
}

TEST_F(RegistryTest, GarbledFileIsReadAsFarAsPossibleAndKeptOnRewrite)
{
    // Each broken line costs only itself. The valid ones among them are "Good" (0x2a is 42),
    // "Tail", and "Wrapped", whose trailing backslash continues the bytes on the next line, giving
    // 01 02 03 04.
    const QByteArray garbled =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "\"Orphan\"=dword:00000001\r\n"
        "[HKEY_CURRENT_USER\\Software\\S]\r\n"
        "\"Good\"=dword:0000002a\r\n"
        "\"BadDword\"=dword:xyz\r\n"
        "\"Unterminated=\"abc\r\n"
        "\"BadHex\"=hex:zz,01\r\n"
        "\"Wrapped\"=hex:01,02,\\\r\n  03,04\r\n"
        "\"Tail\"=\"end\"\r\n"
        "\x01\x02\xff garbage line\r\n"
        "[HKEY_CURRENT_USER\\Software\\Broken\r\n";
    WriteFile("HKCU.reg", garbled);
    {
        TRegistry reg(TRegistryRoot::CurrentUser);
        ASSERT_TRUE(reg.OpenKey("\\Software\\S", false));
        EXPECT_EQ(reg.ReadInteger("Good"), 42);
        // A value that cannot be parsed is absent, not zero or empty.
        EXPECT_FALSE(reg.ValueExists("BadDword"));
        EXPECT_FALSE(reg.ValueExists("BadHex"));
        EXPECT_EQ(reg.ReadBinaryData("Wrapped"), QByteArray("\x01\x02\x03\x04"));
        EXPECT_EQ(reg.ReadString("Tail"), "end");
        reg.WriteInteger("New", 7);
        reg.CloseKey();
    }
    // The rewrite keeps only what was understood, so the original bytes must survive unchanged in
    // the .bad copy.
    EXPECT_EQ(FileText("HKCU.reg.bad"), garbled);
    TRegistry reg(TRegistryRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\S"));
    EXPECT_EQ(reg.ReadInteger("New"), 7);
    EXPECT_EQ(reg.ReadInteger("Good"), 42);

    // A file that is no store at all reads as an empty store.
    WriteFile("HKLM.reg", QByteArray(5000, '\xee'));
    TRegistry machine(TRegistryRoot::LocalMachine);
    EXPECT_FALSE(machine.OpenKey("\\Software", false));
}

// The store holds scrambled passwords: whatever rights a file had, a write leaves it, and the
// copy of a garbled one, readable by their owner alone.
TEST_F(RegistryTest, EveryWriteLeavesTheStoreForItsOwnerAlone)
{
    const struct {
        const char* name;
        const char* before;  // the file's text, or null when there is none yet
        QFile::Permissions rights;
    } cases[] = {
        {"new", nullptr, {}},
        {"readable by all", "Windows Registry Editor Version 5.00\r\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther},
        {"writable by all, garbled", "Windows Registry Editor Version 5.00\r\n\x01 garbage\r\n",
         QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther},
    };
    for (const auto& c : cases) {
        for (const TRegistryRoot root : {TRegistryRoot::LocalMachine, TRegistryRoot::CurrentUser}) {
            SCOPED_TRACE(std::string(c.name) + " " + TRegistry::RootName(root).toStdString());
            const QString file = TRegistry::StoreFile(root);
            // Both files go first, so that neither rights nor a .bad copy from the previous case
            // can satisfy the checks.
            QFile::remove(file);
            QFile::remove(file + ".bad");
            if (c.before) {
                WriteFile(QFileInfo(file).fileName(), c.before);
                // Set explicitly, because the rights of a newly created file depend on the umask.
                ASSERT_TRUE(QFile::setPermissions(file, c.rights));
            }
            TRegistry reg(root);
            ASSERT_TRUE(reg.OpenKey("\\Software\\Corvane Ltd\\Halvorn\\Default", true));
            reg.WriteString("ProxyPass", "scrambled");
            reg.CloseKey();
            EXPECT_EQ(ModeOf(file), mode_t(0600));
            if (QFile::exists(file + ".bad")) {
                EXPECT_EQ(ModeOf(file + ".bad"), mode_t(0600));
            }
        }
    }
    // The check in the loop is skipped when there is no copy, so this proves that one was made. It
    // relies on the garbled case being last, since each round deletes the copy.
    EXPECT_TRUE(QFile::exists(TRegistry::StoreFile(TRegistryRoot::CurrentUser) + ".bad"));
}

// Both objects open the key before either writes, so the second one's flush has to keep A, which
// reached the file after that opening.
TEST_F(RegistryTest, ChangesByAnotherWriterSurviveAFlush)
{
    TRegistry first(TRegistryRoot::CurrentUser);
    TRegistry second(TRegistryRoot::CurrentUser);
    ASSERT_TRUE(first.OpenKey("\\Software\\K", true));
    ASSERT_TRUE(second.OpenKey("\\Software\\K", true));
    first.WriteInteger("A", 1);
    first.CloseKey();
    second.WriteInteger("B", 2);
    second.CloseKey();
    TRegistry reader(TRegistryRoot::CurrentUser);
    ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\K"));
    EXPECT_EQ(reader.ReadInteger("A"), 1);
    EXPECT_EQ(reader.ReadInteger("B"), 2);
    EXPECT_FALSE(QFile::exists(dir_.filePath("HKCU.reg.bad")));
}

TEST_F(RegistryTest, RegistryDirHoldsBothRoots)
{
    TRegistry::SetStoreFile(TRegistryRoot::LocalMachine, QString());
    TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, QString());
    const QByteArray saved = qgetenv("SKIFFER_REGISTRY_DIR");
    qputenv("SKIFFER_REGISTRY_DIR", dir_.path().toUtf8());
    // With no path set, the file lies in SKIFFER_REGISTRY_DIR and is named after the full name of
    // the root.
    EXPECT_EQ(TRegistry::StoreFile(TRegistryRoot::LocalMachine), dir_.filePath("HKEY_LOCAL_MACHINE.reg"));
    EXPECT_EQ(TRegistry::StoreFile(TRegistryRoot::CurrentUser), dir_.filePath("HKEY_CURRENT_USER.reg"));
    qputenv("SKIFFER_REGISTRY_DIR", saved);
}

}  // namespace
