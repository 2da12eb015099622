/*
 * Pins down how TIniFile reads profiles: name matching, number and boolean parsing, and input that
 * is missing, binary or malformed. Each test writes raw bytes to one file in a temporary
 * directory, opens a reader on it and compares the answers with the defaults it passed in. Bad
 * input has to show up as the default, not as an error.
 */
#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Each call overwrites the same file, so a returned path stands for the latest content only.
    // The open is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    QString Write(const QByteArray& content)
    {
        const QString path = dir_.filePath(QStringLiteral("profile.S2M"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(IniFileTest, SectionsAndKeysIgnoreCaseAndValuesAreTrimmed)
{
    // Mixes CRLF and LF line ends on purpose. Of two Host keys in a section the first counts, and
    // the second [HostInfo] is not merged into the first.
    TIniFile ini(Write("; comment\r\n[hostinfo]\r\n  HOST =  ftp.example.org  \r\nPort=2121\r\n"
                       "Host=second wins not\r\n[Other]\nHost=other\n[HostInfo]\nUsername=ignored\n"));
    EXPECT_EQ(ini.ReadString("HostInfo", "host", "x"), "ftp.example.org");
    EXPECT_EQ(ini.ReadInteger("HOSTINFO", "port", 21), 2121);
    EXPECT_EQ(ini.ReadString("other", "HOST", "x"), "other");
    // Only the first section of a name is read.
    EXPECT_EQ(ini.ReadString("HostInfo", "Username", "none"), "none");
    EXPECT_FALSE(ini.ValueExists("HostInfo", "Missing"));
    EXPECT_TRUE(ini.SectionExists("OTHER"));
}

TEST_F(IniFileTest, IntegerAndBooleanValueRules)
{
    struct Case {
        const char* text;
        int expected;  // with the default 77
    };
    // Hexadecimal takes $ or 0x and fills 32 bits, so $FFFFFFFF wraps to -1. Decimal does not
    // wrap: 2147483648, one past INT_MAX, gives the default 77, as does text with anything left
    // over, such as 12abc.
    const Case cases[] = {
        {"12", 12},          {" 12 ", 12},       {"-5", -5},         {"+7", 7},
        {"$1F", 31},         {"0x1f", 31},       {"0X10", 16},       {"$FFFFFFFF", -1},
        {"true", 77},        {"", 77},           {"12abc", 77},      {"1.5", 77},
        {"0x", 77},          {"$", 77},          {"99999999999", 77}, {"2147483647", 2147483647},
        {"-2147483648", INT_MIN}, {"2147483648", 77}, {"\xd9\xa3", 77} /* Arabic-Indic digit */,
    };
    for (const Case& c : cases) {
        TIniFile ini(Write(QByteArray("[S]\nK=") + c.text + "\n"));
        EXPECT_EQ(ini.ReadInteger("S", "K", 77), c.expected) << c.text;
    }
    // Booleans are read as numbers: nonzero is true, so $10 (16) is true. The word true is no
    // number, so Word returns whichever default is passed.
    TIniFile ini(Write("[S]\nOne=1\nZero=0\nWord=true\nHex=$10\n"));
    EXPECT_TRUE(ini.ReadBool("S", "One", false));
    EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
    EXPECT_FALSE(ini.ReadBool("S", "Word", false));
    EXPECT_TRUE(ini.ReadBool("S", "Word", true));
    EXPECT_TRUE(ini.ReadBool("S", "Hex", false));
    EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
}

TEST_F(IniFileTest, MissingOrForeignFilesReadAsEmpty)
{
    TIniFile missing(dir_.filePath("nothing-here.S2M"));
    EXPECT_EQ(missing.ReadString("HostInfo", "Host", "dflt"), "dflt");

    // 37 is odd, so i * 37 runs through all 256 byte values every 256 steps; the 4096 bytes hold
    // each value 16 times, including NUL and line ends.
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(static_cast<char>((i * 37) & 0xFF));
    TIniFile garbage(Write(binary));
    EXPECT_EQ(garbage.ReadInteger("HostInfo", "Port", 21), 21);

    TIniFile folder(dir_.path());
    EXPECT_FALSE(folder.SectionExists("HostInfo"));

    // Keys before any section and lines without "=" are ignored.
    TIniFile loose(Write("Host=before\n[HostInfo\nHost=broken section\n[HostInfo]\njust text\n=novalue\nHost=ok\n"));
    // A header without its closing bracket opens no section, so the Host line below it is skipped
    // too and the first one that counts is ok.
    EXPECT_EQ(loose.ReadString("HostInfo", "Host", ""), "ok");
}

}  // namespace
