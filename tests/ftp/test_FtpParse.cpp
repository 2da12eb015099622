// The multi-format listing parser: its text routines and one line of each layout.
#include "FixedDates.h"
#include "ftp/FtpParse.h"
#include "ftp/FtpParseText.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

namespace {

// Derives from FixedDatesTest because expected dates such as 12/01/2000 are written in its
// dd/MM/yyyy format; on a machine's own format the same conversions could print another order.
class FtpParseText : public FixedDatesTest {};

// Each token routine takes its text by reference and leaves the unread rest in it, so the
// assertions form a chain and can't be reordered. Blanks before the next word are removed with the
// token, while later runs stay until their turn: after ONE the rest is "TWO   THREE".
TEST_F(FtpParseText, TokensSplitAtBlanksAndTrimTheRest)
{
    QString working = QStringLiteral("ONE  TWO   THREE");
    EXPECT_EQ(NextToken(working), "ONE");
    EXPECT_EQ(working, "TWO   THREE");
    EXPECT_EQ(NextToken(working), "TWO");
    EXPECT_EQ(NextToken(working), "THREE");
    EXPECT_EQ(working, "");
    EXPECT_EQ(NextToken(working), "");

    // A VMS name may hold blanks, so the token ends at the first blank after the version, here
    // after ";2". Without a semicolon the routine returns nothing and leaves the text as it was,
    // so a caller can still read it another way.
    working = QStringLiteral("MY FILE.TXT;2  4/6 rest");
    EXPECT_EQ(NextVmsNameToken(working), "MY FILE.TXT;2");
    EXPECT_EQ(working, "4/6 rest");
    working = QStringLiteral("NOVERSION 4/6");
    EXPECT_EQ(NextVmsNameToken(working), "");
    EXPECT_EQ(working, "NOVERSION 4/6");

    // The token runs to the closing bracket, commas included, and the blanks after it go too. As
    // with the VMS name, a failed match consumes nothing.
    working = QStringLiteral("[GROUP,OWNER]  (RWE,,,)");
    EXPECT_EQ(NextBracketToken(working), "[GROUP,OWNER]");
    EXPECT_EQ(working, "(RWE,,,)");
    working = QStringLiteral("no bracket");
    EXPECT_EQ(NextBracketToken(working), "");
    EXPECT_EQ(working, "no bracket");

    // Positions count from one, and a position past the last word gives "-" instead of an empty
    // text.
    EXPECT_EQ(NthToken("a b c", 2), "b");
    EXPECT_EQ(NthToken("a b c", 5), "-");
}

TEST_F(FtpParseText, NumbersAreReadLenientlyAndNeverWrap)
{
    // The two readings differ in what they accept. LeadingInteger skips blanks, takes a sign and
    // digits and ignores what follows, so "2/3" gives 2; NumberOr wants the whole text to be a
    // number and otherwise returns its second argument, here -1. Too many digits stop at the
    // largest qint64 in the first and count as no number in the second.
    struct Case { const char* text; qint64 leading; qint64 number; };
    const Case cases[] = {
        {"2/3", 2, -1},
        {"  -17x", -17, -1},
        {"abc", 0, -1},
        {"", 0, -1},
        {"+42", 42, 42},
        {"99999999999999999999999999999", std::numeric_limits<qint64>::max(), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LeadingInteger(c.text), c.leading) << c.text;
        EXPECT_EQ(NumberOr(c.text, -1), c.number) << c.text;
    }
    // Half the maximum times 512 doesn't fit in a qint64, so the product must stay at the maximum
    // and not turn negative. VMS sizes show the factor at work: 2 blocks give 1024.
    EXPECT_EQ(SaturatedMultiply(std::numeric_limits<qint64>::max() / 2, 512), std::numeric_limits<qint64>::max());
}

TEST_F(FtpParseText, MonthNamesMatchAnyPartOfTheCapitalisedName)
{
    // Zero means no month, and case counts. A text found in several names gives the earliest, so
    // "A" is 1 although MARCH and APRIL contain it too.
    EXPECT_EQ(MonthFromName("JAN"), 1);
    EXPECT_EQ(MonthFromName("MAR"), 3);
    EXPECT_EQ(MonthFromName("A"), 1);  // inside JANUARY
    EXPECT_EQ(MonthFromName("DEC"), 12);
    EXPECT_EQ(MonthFromName("jan"), 0);
    EXPECT_EQ(MonthFromName(""), 0);
    EXPECT_EQ(MonthFromName("XYZ"), 0);
}

TEST_F(FtpParseText, TimesBecomeHoursAndMinutes)
{
    // Seconds and fractions are cut and a PM hour before noon gains twelve: "02:30PM" becomes
    // 14:30, while "12:30PM" is left alone. Hours aren't padded, so "9:05" keeps its single digit.
    const std::pair<const char*, const char*> cases[] = {
        {"10:43:21", "10:43"}, {"02:30PM", "14:30"}, {"12:30AM", "12:30"}, {"12:30PM", "12:30"},
        {"10:43AM", "10:43"},  {"17:02:43.55", "17:02"}, {"9:05", "9:05"}, {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(NormalizeTime(text), expected) << text;
}

TEST_F(FtpParseText, YearLastDatesReadMonthFirstThenDayFirst)
{
    // Two-digit years split between 29 and 30: 29 is read as 2029 and 30 as 1930. The month may be
    // a name or a number, and a text with fewer than three parts comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"12-JAN-2000", "12/01/2000"},
        {"11/27/99", "27/11/1999"},   // month first
        {"27/11/99", "27/11/1999"},   // impossible as month first: day first
        {"01/02/05", "02/01/2005"},   // ambiguous: month first wins
        {"1-FEB-29", "01/02/2029"},
        {"1-FEB-30", "01/02/1930"},
        {"40/40/2000", "40/40/2000"},  // no date either way: kept as text
        {"no date", "no date"},
        {"12-JAN", "12-JAN"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(NormalizeDate(text), expected) << text;
    // A month name settles the order of the parts, so there is no second reading to try. An
    // impossible or absent day then throws, where the all-number 40/40/2000 is merely handed back
    // as text.
    EXPECT_THROW(NormalizeDate("40-JAN-2000"), EConvertError);
    EXPECT_THROW(NormalizeDate("-JAN-2000"), EConvertError);
}

TEST_F(FtpParseText, YearFirstDatesAndDosDates)
{
    // The second number is tried as the month first. In 2003/25/12 it can't be one, so 25 becomes
    // the day and 12 the month; 2003/25/25 fails both ways and is returned as it came.
    EXPECT_EQ(NormalizeDateYMD("2003/03/12"), "12/03/2003");
    EXPECT_EQ(NormalizeDateYMD("99/03/16"), "16/03/1999");
    EXPECT_EQ(NormalizeDateYMD("2003/25/12"), "25/12/2003");  // month and day exchanged
    EXPECT_EQ(NormalizeDateYMD("2003/25/25"), "2003/25/25");
    EXPECT_EQ(NormalizeDateYMD("2003"), "2003");

    // This works on the text alone: dashes become slashes and a short year gets its century, but
    // day and month keep the order the server sent.
    EXPECT_EQ(DosDateText("16-01-99"), "16/01/1999");
    EXPECT_EQ(DosDateText("01-16-05"), "01/16/2005");
    EXPECT_EQ(DosDateText("01-16-2003"), "01/16/2003");
    EXPECT_EQ(DosDateText("x"), "x2000");
}

TEST_F(FtpParseText, VmsProtectionAndNames)
{
    // The first three groups fill the three rwx triples in order; D has no counterpart there and
    // the fourth group is ignored, so "(,,,RWED)" grants nothing. The leading dash is the place
    // for the file type, which is "d" in the VMS directory row of the layout table.
    EXPECT_EQ(VmsProtectionToAttrib("(RWE,RWE,RE,)"), "-rwxrwxr-x");
    EXPECT_EQ(VmsProtectionToAttrib("(RWED,RWED,RE,)"), "-rwxrwxr-x");
    EXPECT_EQ(VmsProtectionToAttrib("(,,,RWED)"), "----------");
    EXPECT_EQ(VmsProtectionToAttrib("(R)"), "-r--------");
    EXPECT_EQ(VmsProtectionToAttrib(""), "----------");
    // The cut is at the last dot, and a device name up to the colon is dropped as well.
    EXPECT_EQ(NameWithoutExtension("DISK:[A]SUBDIR.DIR"), "[A]SUBDIR");
    EXPECT_EQ(NameWithoutExtension("A.B.DIR"), "A.B");
}

// One input line (after an optional first line) and the last row it must give.
struct LayoutCase {
    const char* what;
    const char* firstLine;  // nullptr: the line alone
    const char* line;
    // The format given to the parser. It is only a starting point: the "UNIX with year" row starts
    // as lfAS400 and must still end as lfUnix.
    TListingFormat formatIn;
    TMvsListOption option;
    TListingFormat formatOut;
    const char* name;  // "" : no entry
    const char* size;
    const char* type;
    const char* date;
    const char* time;
    const char* link;
    const char* attributes;
};

// Sizes given in blocks or records are multiplied by 512: VMS "1/3" gives 512, and an MVS member
// of 20 records gives 10240. Member rows use the second date, the last change. Rows without a date
// show 01/01/1900 for AS/400 and MVS, but an empty text for a VMS name alone.
const LayoutCase LayoutCases[] = {
    {"VMS directory", "DISK$USER:[ANONYMOUS]", "SUBDIR.DIR;1  1/3  12-JAN-2000 10:00:00  [SYSTEM]  (RWE,RWE,RE,)",
     lfUndetermined, mvsNone, lfVms, "SUBDIR;1", "512", "<DIR>", "12/01/2000", "10:00", "", "drwxrwxr-x"},
    {"VMS file", "DISK$USER:[ANONYMOUS]", "LOGIN.COM;3  2/3  12-JAN-2000 17:02:43.55  [USER]  (RWED,RWED,RE,)",
     lfUndetermined, mvsNone, lfVms, "LOGIN.COM;3", "1024", "", "12/01/2000", "17:02", "", "-rwxrwxr-x"},
    {"VMS name alone", "DISK$USER:[ANONYMOUS]", "A_VERY_LONG_FILE_NAME_THAT_STANDS_ALONE_ON_ITS_LINE.TXT;1", lfUndetermined,
     mvsNone, lfVms, "A_VERY_LONG_FILE_NAME_THAT_STANDS_ALONE_ON_ITS_LINE.TXT;1", "0", "", "", "", "", "----------"},
    {"AS/400 folder", nullptr, "QSYS            18944 11/27/99 08:20:34 *DIR       QOpenSys/", lfAS400, mvsNone,
     lfAS400, "QOpenSys/", "18944", "<DIR>", "27/11/1999", "08:20:34", "", ""},
    {"AS/400 member", nullptr, "QSYS                    *MEM       QSYS.LIB/QGPL.LIB/QCLSRC.FILE/X.MBR", lfAS400,
     mvsNone, lfAS400, "QSYS.LIB/QGPL.LIB/QCLSRC.FILE/X.MBR", "0", "", "01/01/1900", "01:01", "", ""},
    {"AS/400 user profile", nullptr, "QSYS            20480 11/27/99 08:20:34 *USRPRF    QSECOFR", lfAS400, mvsNone,
     lfAS400, "", "", "", "", "", "", ""},
    {"UNIX without a month", nullptr, "-rw-r--r--   1 owner  group  123 xx yy zz name", lfUndetermined, mvsNone, lfUnix,
     "", "", "", "", "", "", ""},
    {"UNIX with year", nullptr, "-rw-r--r--   1 owner  group    12345 Mar  1  2001 notes.txt", lfAS400, mvsNone, lfUnix,
     "notes.txt", "12345", "", "01/03/2001", "00:00", "", "-rw-r--r--"},
    {"UNIX link with time", nullptr, "lrwxrwxrwx 1 root root 7 Jan 25 00:17 lib -> usr/lib", lfUndetermined, mvsNone,
     lfUnix, "lib", "7", "", "25/01/2020", "00:17", "usr/lib", "lrwxrwxrwx"},
    {"DOS directory", nullptr, "16-01-99  10:43AM  <DIR>  bin", lfUndetermined, mvsNone, lfDos, "bin", "", "<DIR>",
     "16/01/1999", "10:43", "", ""},
    {"DOS file with blanks", nullptr, "01-16-99  02:05PM  1234  my file.txt", lfUndetermined, mvsNone, lfDos,
     "my file.txt", "1234", "", "01/16/1999", "14:05", "", ""},
    {"MVS partitioned data set", nullptr, "WYOSPT 3420   2003/03/12  1   45  FB      80  6160  PO  ADATA.X",
     lfUndetermined, mvsDataSets, lfMvsDataSets, "ADATA.X", "6160", "<DIR>", "12/03/2003", "01:00:00", "", ""},
    {"MVS sequential data set", nullptr, "WYOSPT 3420 2003/05/20 1 3 FB 80 3120 PS SOME.DATA", lfUndetermined,
     mvsDataSets, lfMvsDataSets, "SOME.DATA", "3120", "", "20/05/2003", "01:00:00", "", ""},
    {"MVS member", nullptr, "ADATAB   01.03 2002/09/12 2002/10/11 10:15    20    11     0 KRUEGER", lfUndetermined,
     mvsMembers, lfMvsMembers, "ADATAB", "10240", "", "11/10/2002", "10:15", "", ""},
    {"MVS member, year-last date", nullptr, "ADATAC;1 01.03 09/12/2002 10/11/2002 10:15 3 3 0 KRUEGER", lfUndetermined,
     mvsMembers, lfMvsMembers, "ADATAC", "1536", "", "11/10/2002", "10:15", "", ""},
    {"MVS member name only", nullptr, "ADATAD", lfUndetermined, mvsMembers, lfMvsMembers, "ADATAD", "0", "",
     "01/01/1900", "01:00:00", "", ""},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of LayoutCase;
// without it a failure would print the struct as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class FtpParseLayouts : public FixedDatesTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FtpParseLayouts, LastRowDescribesTheLine)
{
    const LayoutCase& c = GetParam();
    TFormattedColumns columns;
    // A leading line takes a row of its own, which is why two attribute rows are expected below.
    if (c.firstLine)
        columns.Names << c.firstLine;
    columns.Names << c.line;
    // The parser writes the detected format back through this variable, so the constant table
    // entry is copied first.
    TListingFormat format = c.formatIn;
    ParseFormattedLines(columns, format, c.option, QDate(2020, 6, 15));

    EXPECT_EQ(format, c.formatOut);
    EXPECT_EQ(columns.Attributes.size(), c.firstLine ? 2 : 1);
    // Looks at the first character because comparing two const char pointers would compare
    // addresses, not text.
    if (*c.name == '\0') {
        EXPECT_TRUE(columns.Names.isEmpty()) << columns.Names.join('|').toStdString();
        EXPECT_EQ(columns.Attributes.last(), "");
        return;
    }
    // These checks are ASSERT, not EXPECT, since the lines below index element 0 of each column
    // and would run past an empty list.
    ASSERT_EQ(columns.Names.size(), 1);
    for (const QStringList* column : {&columns.Sizes, &columns.Types, &columns.Dates, &columns.Times, &columns.Links})
        ASSERT_EQ(column->size(), 1);
    EXPECT_EQ(columns.Names[0], c.name);
    EXPECT_EQ(columns.Sizes[0], c.size);
    EXPECT_EQ(columns.Types[0], c.type);
    EXPECT_EQ(columns.Dates[0], c.date);
    EXPECT_EQ(columns.Times[0], c.time);
    EXPECT_EQ(columns.Links[0], c.link);
    EXPECT_EQ(columns.Attributes.last(), c.attributes);
}

INSTANTIATE_TEST_SUITE_P(Lines, FtpParseLayouts, ::testing::ValuesIn(LayoutCases),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here, and
                             // names must be unique: "AS/400 folder" becomes AS_400_folder. Two
                             // descriptions differing only in punctuation would clash.
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

class FtpParseGroups : public FixedDatesTest {};

TEST_F(FtpParseGroups, MixedLinesAreDetectedLineByLineAndEmptyRowsLeaveAllButAttributes)
{
    TFormattedColumns columns;
    columns.Names << "total 3"
                  << "drwxr-xr-x 2 a staff 512 Jan 16 1999 bin"
                  << ""
                  << "\x01\x02"
                  << "01-16-99  10:43AM  77  readme.txt";
    TListingFormat format = lfUndetermined;
    ParseFormattedLines(columns, format, mvsNone, QDate(2020, 6, 15));
    // The format left behind is that of the last recognised line, here DOS, though a UNIX line
    // came earlier.
    EXPECT_EQ(format, lfDos);
    EXPECT_EQ(columns.Names, QStringList({"bin", "readme.txt"}));
    EXPECT_EQ(columns.Types, QStringList({"<DIR>", ""}));
    EXPECT_EQ(columns.Sizes, QStringList({"512", "77"}));
    // Five lines went in and two entries came out, so Attributes can't be matched to Names by
    // index after the call.
    EXPECT_EQ(columns.Attributes.size(), 5);
    EXPECT_EQ(columns.Attributes.last(), "");
}

TEST_F(FtpParseGroups, NothingToParseAndImpossibleDates)
{
    TFormattedColumns empty;
    TListingFormat format = lfVms;
    ParseFormattedLines(empty, format, mvsNone, QDate(2020, 6, 15));
    EXPECT_EQ(format, lfVms);
    EXPECT_TRUE(empty.Attributes.isEmpty());

    TFormattedColumns blanks;
    blanks.Names << "" << "   ";
    ParseFormattedLines(blanks, format, mvsNone, QDate(2020, 6, 15));
    EXPECT_TRUE(blanks.Names.isEmpty());

    TFormattedColumns vms;
    // The exception leaves ParseFormattedLines itself: one impossible date ends the whole call,
    // not just its row.
    vms.Names << "DISK$USER:[ANONYMOUS]" << "BAD.TXT;1  1/3  40-JAN-2000 10:00:00 [SYSTEM] (RWE,RWE,RE,)";
    EXPECT_THROW(ParseFormattedLines(vms, format, mvsNone, QDate(2020, 6, 15)), EConvertError);

    TFormattedColumns unix;
    unix.Names << "-rw-r--r-- 1 a staff 10 Feb 31 2001 x";
    // The assignment inside the call yields the variable itself, so it resets the format for fresh
    // detection and still binds to the reference parameter.
    EXPECT_THROW(ParseFormattedLines(unix, format = lfUndetermined, mvsNone, QDate(2020, 6, 15)), EConvertError);
}

}  // namespace
