// MLSD listings: the facts of each line read into the same records a LIST gives, MLSD
// chosen as ListCommand says, and LIST taken for the rest of the session when the
// server refuses MLSD.
#include "ftp/MlsdParse.h"
#include "tests/ftp/EngineHarness.h"
#include "tests/ftp/FixedDates.h"

#include <gtest/gtest.h>

namespace {

TEST(MlsdLine, FactsBecomeTheRecordOfALine)
{
    // For a line that gives no entry only the entry flag is compared; the remaining fields are
    // placeholders.
    struct Case {
        const char* line;
        bool entry;
        const char* name;
        bool directory;
        const char* attributes;
        const char* size;
        const char* link;
    };
    // Fact names match in any case, and the name starts after the first blank, so later blanks,
    // ';' and '=' belong to it. UNIX.mode decides the attributes when it is valid octal: 0644
    // gives "-rw-r--r--", and 100600 counts only its last three digits. Otherwise the perm letters
    // follow the type character, so 9999 with perm=r gives "-r". With neither fact a plain file
    // has no attributes. A size that is missing, negative or above 9223372036854775807, the
    // largest signed 64-bit value, becomes "0".
    const Case cases[] = {
        {"type=file;size=1234;modify=20240102030405;UNIX.mode=0644; readme.txt", true, "readme.txt", false, "-rw-r--r--", "1234", ""},
        {"Type=DIR;Modify=20240102030405;Perm=flcdmpe; sub dir", true, "sub dir", true, "dflcdmpe", "0", ""},
        {"type=cdir;modify=20240102030405; .", false, "", false, "", "", ""},
        {"type=pdir; ..", false, "", false, "", "", ""},
        {"type=OS.unix=slink:/usr/lib;size=7; lib", true, "lib", true, "l", "7", "-> /usr/lib"},
        {"type=OS.unix=slink:notes.txt; notes", true, "notes", false, "l", "0", "-> notes.txt"},
        // Unknown facts, missing facts, a value with '=' and one cut by a ';'.
        {"x.colour=blue;type=file;unique=a=b;UNIX.owner=a;b;size=5; odd", true, "odd", false, "", "5", ""},
        {"; bare", true, "bare", false, "", "0", ""},
        {"type=file;size=3; name with ; and = and  blanks ", true, "name with ; and = and  blanks ", false, "", "3", ""},
        {"type=file;noequals;size=9; x", true, "x", false, "", "9", ""},
        {"type=file;size=9;x", false, "", false, "", "", ""},   // no blank before the name
        {"type=file;size=9; ", false, "", false, "", "", ""},   // no name
        {"type=file;size=9223372036854775808; big", true, "big", false, "", "0", ""},
        {"type=file;size=9223372036854775807; biggest", true, "biggest", false, "", "9223372036854775807", ""},
        {"type=file;size=-1; negative", true, "negative", false, "", "0", ""},
        {"type=file;UNIX.mode=9999;perm=r; badmode", true, "badmode", false, "-r", "0", ""},
        // Modes as some servers write them: Python's "0o" prefix, the file type bits.
        {"type=dir;perm=el;unix.mode=0o755; py", true, "py", true, "drwxr-xr-x", "0", ""},
        {"type=file;unix.mode=100600; typed", true, "typed", false, "-rw-------", "0", ""},
        {"type=file;perm=r;unix.mode=0o; empty mode", true, "empty mode", false, "-r", "0", ""},
    };
    for (const Case& c : cases) {
        const TListingLineResult r = ParseMlsdLine(QString::fromUtf8(c.line));
        EXPECT_EQ(r.Success, c.entry) << c.line;
        // A rejected line, such as the entries for the folder itself and its parent, promises
        // nothing about the other fields.
        if (!c.entry)
            continue;
        EXPECT_EQ(r.Name, c.name) << c.line;
        EXPECT_EQ(r.IsDirectory, c.directory) << c.line;
        EXPECT_EQ(r.Attributes, c.attributes) << c.line;
        EXPECT_EQ(r.Size, c.size) << c.line;
        EXPECT_EQ(r.Link, c.link) << c.line;
    }
}

TEST(MlsdLine, ModifyIsUtcShownInLocalTimeAndBadDatesGetTheDefault)
{
    // The default is taken from a line without a modify fact, so the test does not depend on what
    // that date is.
    const QString defaultDate = ParseMlsdLine("type=file; none").Date;
    EXPECT_FALSE(defaultDate.isEmpty());
    // In turn a word, month 13, a time without minutes and seconds, and fourteen characters of
    // which the last is no digit. None may yield a partly read date.
    for (const char* bad : {"modify=yesterday", "modify=20241302030405", "modify=2024010203", "modify=2024010203040a"})
        EXPECT_EQ(ParseMlsdLine(QStringLiteral("type=file;%1; x").arg(bad)).Date, defaultDate) << bad;
    QDateTime utc(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // Worked out through the local zone of the machine, so the test holds wherever it runs.
    const QString expected = DateTimeToText(ToDateTime(utc.toLocalTime()));
    // The fraction of a second is accepted and does not show in the text.
    EXPECT_EQ(ParseMlsdLine("type=file;modify=20240102030405.123; x").Date, expected);
    // A summer time too, where the zone's offset differs from winter's.
    const QDateTime summer(QDate(2024, 7, 4), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(ParseMlsdLine("type=file;modify=20240704120000; x").Date,
              DateTimeToText(ToDateTime(summer.toLocalTime())));
}

// The cdir and pdir lines must vanish, which leaves the same bin and README of 100 bytes that
// kList gives. One set of expectations can then serve both commands.
const QByteArray kMlsd = "type=cdir;modify=20240102030405; .\r\n"
                         "type=pdir;modify=20240102030405; ..\r\n"
                         "type=dir;modify=20240102030405;UNIX.mode=0755; bin\r\n"
                         "type=file;size=100;modify=20240102030405;UNIX.mode=0644; README\r\n";
const QByteArray kList = "drwxr-xr-x   2 owner staff  512 Jan 16 10:43 bin\r\n"
                         "-rw-r--r--   1 owner staff  100 Jan 16 2001 README\r\n";

// Scripts the login in the order the engine sends its commands. Only the FEAT reply differs
// between cases, as it tells the engine whether the server has MLSD.
ScriptedFtpServer& Login(ScriptedFtpServer& server, const QByteArray& feat)
{
    return server.reply("220 hi").on("USER user", "331 pw").on("PASS secret", "230 in").on("SYST", "215 UNIX")
        .on("REST 100", "350 ok").on("REST 0", "350 ok").on("FEAT", feat).on("PWD", "257 \"/\"");
}

// A listing; only the first of the session sends TYPE A, the later ones find it in force.
ScriptedFtpServer& Listing(ScriptedFtpServer& server, const QByteArray& command, const QByteArray& data, bool first = true)
{
    if (first)
        server.on("TYPE A", "200 ok");
    // The final 226 comes after the data connection is closed, as in a normal transfer. Returning
    // the server lets further steps be chained.
    return server.pasv().on(command, "150 ok").openData().sendData(data).closeData().reply("226 ok");
}

QStringList Names(const TMFtpFileInfoList& list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.At(i).FileName;
    return names;
}

TEST(EngineMlsd, ListCommandChoosesAndARefusalFallsBackToListForTheSession)
{
    // A reply of several lines: "211-" opens it, "211 " ends it, and the indented line between
    // them names the feature. A server that lists MLST supports MLSD as well.
    const QByteArray mlst = "211-Features:\n MLST type*;size*;modify*;\n211 End";
    const struct {
        const char* name;
        QByteArray feat;
        TListCommand setting;
        // Each script covers two listings, so it also fixes what the engine must do the second
        // time.
        std::function<void(ScriptedFtpServer&)> script;
    } cases[] = {
        {"auto with MLST", mlst, TListCommand::Auto, [](ScriptedFtpServer& s) { Listing(s, "MLSD", kMlsd); Listing(s, "MLSD", kMlsd, false); }},
        {"auto without MLST", "211 none", TListCommand::Auto, [](ScriptedFtpServer& s) { Listing(s, "LIST", kList); Listing(s, "LIST", kList, false); }},
        {"LIST though MLST", mlst, TListCommand::List, [](ScriptedFtpServer& s) { Listing(s, "LIST", kList); Listing(s, "LIST", kList, false); }},
        {"MLSD refused", "502 no", TListCommand::Mlsd,
         [](ScriptedFtpServer& s) {
             // Spelled out because Listing assumes that the command is accepted. The refusal comes
             // when PASV has already been answered, so LIST needs a PASV of its own, while TYPE A
             // is still in force and is not sent again.
             s.on("TYPE A", "200 ok").pasv().on("MLSD", "500 Unknown command");
             s.pasv().on("LIST", "150 ok").openData().sendData(kList).closeData().reply("226 ok");
             // The second listing goes straight to LIST; another try of MLSD would not fit the
             // script.
             Listing(s, "LIST", kList, false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and engine for each case, because a remembered refusal would otherwise
        // carry over into the next one.
        ScriptedFtpServer server;
        Login(server, c.feat);
        c.script(server);
        server.start();
        EngineHarness h;
        h.ftp.SetPassive(true);
        h.ftp.SetListCommand(c.setting);
        ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
        for (int i = 0; i < 2; ++i) {
            h.log.clear();
            h.ftp.List();
            ASSERT_TRUE(h.WaitFor("event ListingDone")) << server.report().toStdString();
            // Holds for the refused case too: falling back to LIST is not reported as an error.
            EXPECT_TRUE(h.log.filter("error").isEmpty()) << h.log.join('\n').toStdString();
            EXPECT_EQ(Names(*h.ftp.FileList()), QStringList{"README"});
            EXPECT_EQ(Names(*h.ftp.DirectoryList()), QStringList{"bin"});
            EXPECT_EQ(h.ftp.FileList()->At(0).Size, "100");
        }
        // Both commands give the same entries, so it is the finished script that proves the
        // expected one was sent.
        EXPECT_TRUE(server.finished()) << server.report().toStdString();
    }
}

}  // namespace
