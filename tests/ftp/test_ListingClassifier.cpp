// The listing line classifier: one table of lines per server family with the record each
// must give, the column routines, and lines that describe no entry or no sane one.
#include "ClassifierTest.h"
#include "ftp/ListingClassifier.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

namespace {

// One listing line with the record it must give. Everything after success is compared only when
// success is true, so rows for refused lines leave those fields empty.
struct LineCase {
    const char* what;
    TMFtpServerType type;
    const char* line;
    // Whether the line is accepted. It doesn't promise a name: the blank OS/2 line succeeds with
    // an empty one.
    bool success;
    const char* name;
    bool isDirectory;
    // Kept as text, as in the record, so no integer type limits its length.
    const char* size;
    const char* attributes;
    // Text in the form the family yields: with a time, without one, or, for OS/2, as the server
    // wrote it.
    const char* date;
    // For UNIX links this includes the arrow, as in "-> usr/lib"; for EPLF lines it carries the
    // value of the "i" fact, such as 27.5.
    const char* link;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

// Turns a description into a name GoogleTest accepts by replacing all but letters and digits with
// underscores. Descriptions must still differ afterwards, or registering the tests fails.
std::string TestName(const char* what)
{
    std::string name = what;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// HP 3000 lines are read by character position: the file code at 16..18, the name from 62.
const std::string Hp3000File = std::string("F1 B1 C1 777   FB ") + std::string(43, ' ') + "MYFILE";
// The head is 18 characters and 43 blanks follow, so the name starts at the 62nd. If the head
// changes length, the number of blanks must change with it.
const std::string Hp3000Group = std::string("PUB            XX ") + std::string(43, ' ') + "PUB";

// Several dates depend on Now(), 15 June 2020 at noon: "Jan 25 00:17" is past and gets 2020, while
// "Dec 24 10:00" would lie ahead and gets 2019. EPLF times are seconds since 1970, so m86400 is 2
// January 1970. A date that can't be read mostly becomes 01/01/1980. The HP 3000 rows hold
// pointers into the two strings above, which must therefore be defined first and stay unchanged.
const LineCase LineCases[] = {
    // UNIX-style lines (every type without a branch of its own).
    {"UNIX file with year", ftpstUNIX, "-rw-r--r--   1 owner  group     12345 Mar  1  2001 notes.txt", true, "notes.txt",
     false, "12345", "-rw-r--r--", "01/03/2001", ""},
    {"UNIX directory with time", ftpstDefault, "drwxr-xr-x 2 owner group 512 Jan 16 10:43 bin", true, "bin", true, "512",
     "drwxr-xr-x", "16/01/2020 10:43:00", ""},
    {"UNIX link to a directory", ftpstUNIX, "lrwxrwxrwx 1 owner group 7 Jan 25 00:17 lib -> usr/lib", true, "lib", true,
     "7", "lrwxrwxrwx", "25/01/2020 00:17:00", "-> usr/lib"},
    {"UNIX link to a file", ftpstUNIX, "lrwxrwxrwx 1 owner group 7 Jan 25 00:17 lib -> readme", true, "lib", false, "7",
     "lrwxrwxrwx", "25/01/2020 00:17:00", "-> readme"},
    {"UNIX link without target", ftpstUNIX, "lrwxrwxrwx 1 owner group 7 Jan 25 00:17 lib ->", true, "lib", true, "7",
     "lrwxrwxrwx", "25/01/2020 00:17:00", "->"},
    {"UNIX name with blanks", ftpstAutoDetect, "-rw-r--r-- 1 owner group 10 Jan 25  2019 my  long name.txt ", true,
     "my  long name.txt", false, "10", "-rw-r--r--", "25/01/2019", ""},
    {"UNIX future date is last year", ftpstBSD, "-rw-r--r-- 1 owner group 10 Dec 24 10:00 x", true, "x", false, "10",
     "-rw-r--r--", "24/12/2019 10:00:00", ""},
    {"UNIX ACL marker", ftpstUNIX, "drwxr-xr-x+ 3 owner group 4096 Jun  1 2018 shared", true, "shared", true, "4096",
     "drwxr-xr-x+", "01/06/2018", ""},
    {"UNIX bracketed rights", ftpstUNIX, "d [RWCEAFMS] owner 512 Mar 01 14:12 dirname", true, "dirname", true, "512", "d",
     "01/03/2020 14:12:00", ""},
    {"UNIX without group", ftpstUNIX, "dr-xr-xr-x   2 root     512 Apr  8  1994 etc", true, "etc", true, "512",
     "dr-xr-xr-x", "08/04/1994", ""},
    {"UNIX group with blanks", ftpstUNIX, "drwx------ 4 maxm Domain Users 512 Oct 2 10:59 .metadata", true, ".metadata",
     true, "512", "drwx------", "02/10/2019 10:59:00", ""},
    {"UNIX total line", ftpstUNIX, "total 80", false, "", false, "", "", "", ""},
    {"UNIX lone attributes", ftpstUNIX, "-rw-r--r--", false, "", false, "", "", "", ""},
    {"UNIX impossible day", ftpstUNIX, "-rw-r--r-- 1 owner group 10 Feb 31 2001 x", true, "x", false, "10",
     "-rw-r--r--", "01/01/1980", ""},
    {"Netware", ftpstNetware, "d [R----F--] supervisor            512       Jan 16 18:53    login", true, "login", true,
     "512", "d", "16/01/2020 18:53:00", ""},
    {"NetPresenz folder", ftpstNetPresenz, "drwxrwxr-x               folder        2 May 10  1996 network", true,
     "network", true, "2", "drwxrwxr-x", "10/05/1996", ""},
    {"NetPresenz file", ftpstNetPresenz, "-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", true,
     "MegaPhone.sit", false, "1392298", "-------r--", "22/11/1995", ""},
    {"NetTerm", ftpstNetTerm, "-rw-r--r-- 1 1234 Mar 14 1998 file.txt", true, "file.txt", false, "1234", "-rw-r--r--",
     "14/03/1998", ""},
    // DOS-style lines.
    {"DOS directory", ftpstMSFTP, "01-16-99  10:43AM       <DIR>          bin", true, "bin", true, "0", "d",
     "16/01/1999 10:43:00", ""},
    {"DOS file with blanks", ftpstMSFTP, "01-16-99  10:43AM                 1234 my  file.txt", true, "my  file.txt",
     false, "1234", "-", "16/01/1999 10:43:00", ""},
    {"DOS afternoon", ftpstDefault, "01-16-99  01:30PM                 1234 late.txt", true, "late.txt", false, "1234",
     "-", "16/01/1999 13:30:00", ""},
    {"DOS narrow line", ftpstDefault, "01-16-99  10:43AM  <DIR>  bin", true, "bin", true, "0", "d",
     "16/01/1999 10:43:00", ""},
    {"DOS name with leading blank", ftpstMSFTP, "12-03-96  06:38PM       <DIR>           10 years", true, " 10 years",
     true, "0", "d", "03/12/1996 18:38:00", ""},
    {"DOS 24-hour time", ftpstMSFTP, "09-13-10  13:08       <DIR>          My Documents", true, "My Documents", true, "0",
     "d", "13/09/2010 13:08:00", ""},
    {"DOS four-digit year", ftpstMSFTP, "10-19-2012  03:13PM       <DIR>          SYNCDEST", true, "SYNCDEST", true, "0",
     "d", "19/10/2012 15:13:00", ""},
    {"DOS long size", ftpstMSFTP, "05-22-97  12:08AM                  5000000000 AUTOEXEC.BAK", true, "AUTOEXEC.BAK",
     false, "5000000000", "-", "22/05/1997 00:08:00", ""},
    // EPLF, whatever the type.
    {"EPLF directory", ftpstMVS, "+i27.5,m86400,/,\tdev", true, "dev", true, "0", "", "02/01/1970", "27.5"},
    {"EPLF file", ftpstUNIX, "+i8388621.48594,m825718503,r,s280,up755\tdjb.html", true, "djb.html", false, "280", "",
     "01/03/1996 22:15:03", "8388621.48594"},
    {"EPLF without type fact", ftpstUNIX, "+s10,\tplain", true, "plain", false, "10", "", "01/01/1980", ""},
    {"EPLF without tab", ftpstUNIX, "+m0,r,s10,name", true, "name", false, "10", "", "01/01/1970", ""},
    {"EPLF without name", ftpstUNIX, "+i1,/,\t", false, "", true, "0", "", "01/01/1980", "1"},
    {"EPLF name with commas", ftpstUNIX, "+r,s5,\ta,b,c.txt", true, "a,b,c.txt", false, "5", "", "01/01/1980", ""},
    // VMS (lines already joined and trimmed by the listing reader).
    {"VMS directory", ftpstVmsMultinet, "SUBDIR.DIR;1  1/3  12-JAN-2000 10:00:00  [SYSTEM]  (RWE,RWE,RE,)", true,
     "SUBDIR;1", true, "512", "drwxrwxr-x", "12/01/2000 10:00:00", ""},
    {"VMS file", ftpstVmsUcx, "LOGIN.COM;3  2/3  12-JAN-2000 17:02:43.55  [USER]  (RWED,RWED,RE,)", true, "LOGIN.COM;3",
     false, "1024", "-rwxrwxr-x", "12/01/2000 17:02:00", ""},
    {"VMS unreadable date", ftpstVmsUcx, "ODD.TXT;1 4 7-JUI-2000 10:00 [U] (RWED,,,)", true, "ODD.TXT;1", false, "2048",
     "-rwx------", "07/01/2000 10:00:00", ""},
    {"VMS header", ftpstVmsMultinet, "DISK$USER:[ANONYMOUS]", false, "", false, "", "", "", ""},
    {"VMS total", ftpstVmsMultinet, "Total of 11 Files, 10966 Blocks.", false, "", false, "", "", "", ""},
    // AS/400.
    {"AS/400 directory", ftpstAS400, "QSYS            18944 11/27/99 08:20:34 *DIR       QOpenSys/", true, "QOpenSys/",
     true, "18944", "d---------", "27/11/1999 08:20:34", ""},
    {"AS/400 member", ftpstAS400, "CFT                                     *MEM ANTHONY1.FILE/ANTHONY1.MBR", true,
     "ANTHONY1.FILE/ANTHONY1.MBR", false, "0", "----------", "01/01/1900 01:01:00", ""},
    {"AS/400 user profile", ftpstAS400, "QSYS            20480 11/27/99 08:20:34 *USRPRF    QSECOFR", false, "", false, "",
     "", "", ""},
    // VM, VMVPS, OS/2, HP 3000, Chameleon.
    {"VM numeric date", ftpstVM, "PROFILE  EXEC     V         17         21          1 1/23/97  14:34:41 DISK", true,
     "PROFILE.EXEC", false, "17", "", "01/01/1980", ""},
    {"VMVPS file", ftpstVMVPS, "X FILE1 1234 a b c 12 Mar 1999 ", true, ".FILE1", false, "1234", "", "01/01/1980", ""},
    {"VMVPS totals", ftpstVMVPS, "totals: 3 files", false, "", false, "", "", "", ""},
    {"OS/2 directory", ftpstOS2, "                 0           DIR   05-12-97   16:44  PSFONTS", true, "PSFONTS", true, "0",
     "d---------", "05-12-97 16:44", ""},
    {"OS/2 file", ftpstOS2, " 33280      A          02-09-97   13:49  OS2 LDR.EXE", true, "OS2 LDR.EXE", false,
     "33280", "----------", "02-09-97 13:49", ""},
    {"OS/2 without leading blank", ftpstOS2, "36611      A    04-23-103  10:57  24-os2 file", true, "24-os2 file", false,
     "36611", "----------", "04-23-103 10:57", ""},
    {"OS/2 without attributes", ftpstOS2, "                169               11-29-94  09:20  SYSLEVEL.MPT", true,
     "SYSLEVEL.MPT", false, "169", "----------", "09:20 ", ""},  // the date is read from fixed columns
    {"OS/2 blank line", ftpstOS2, "   ", true, "", false, "", "", "", ""},
    {"HP 3000 file", ftpstHP3000, Hp3000File.c_str(), true, "MYFILE", false, "777", "----------", "15/06/2020", ""},
    {"HP 3000 group", ftpstHP3000, Hp3000Group.c_str(), true, "PUB", true, "0", "d---------", "15/06/2020", ""},
    {"HP 3000 header", ftpstHP3000, "PATH= /SYS/PUB/", false, "", false, "", "", "", ""},
    {"Chameleon file", ftpstChameleon, "readme.txt  1234 Mar 14 1998 10:12:30 RW ", true, "readme.txt", false, "1234", "RW",
     "14/03/1998 10:12:30", ""},
    {"Chameleon directory", ftpstChameleon, "pub   <DIR> Mar 14 1998 10:12 ", true, "pub", true, "0", "",
     "14/03/1998", ""},  // the time is the last word of the trimmed line: no column
    {"Chameleon day 31 in April", ftpstChameleon, "x  1 Apr 31 1998 10:12 ", true, "x", false, "1", "",
     "15/06/2020 12:00:00", ""},
    // Lines of no family.
    {"empty", ftpstUNIX, "", false, "", false, "", "", "", ""},
    {"letter", ftpstUNIX, "Listing of /pub", false, "", false, "", "", "", ""},
};

// Combines the fixed year and formats with GetParam(), so each row of the table runs as its own
// test with fresh settings.
class ClassifierLines : public FixedDatesTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ClassifierLines, GiveTheirRecord)
{
    const LineCase& c = GetParam();
    const TListingLineResult r = ParseListingLine(c.type, c.line, Now());
    // Stands before the success check so that refused lines go through it too. The function
    // returns a text, so a failure shows its content and not just a false.
    EXPECT_EQ(QuickReadingDifference(c.type, c.line, Now()), "");
    EXPECT_EQ(r.Success, c.success);
    if (!c.success)
        return;
    // Converting to std::string makes the comparison with a const char pointer one of content, and
    // lets GoogleTest print both sides readably.
    EXPECT_EQ(r.Name.toStdString(), c.name);
    EXPECT_EQ(r.IsDirectory, c.isDirectory);
    EXPECT_EQ(r.Size.toStdString(), c.size);
    EXPECT_EQ(r.Attributes.toStdString(), c.attributes);
    EXPECT_EQ(r.Date.toStdString(), c.date);
    EXPECT_EQ(r.Link.toStdString(), c.link);
}

INSTANTIATE_TEST_SUITE_P(Families, ClassifierLines, ::testing::ValuesIn(LineCases),
                         [](const auto& info) { return TestName(info.param.what); });

using Classifier = ClassifierTest;

// Columns count from zero and a word counts only once a blank follows it. In "a  b   c d" column 3
// is therefore empty although "d" stands there; code that needs the last word has to use
// GetRestFromColumn.
TEST_F(Classifier, ColumnsCountBlankRunsAsOneAndTheLastWordReadsEmpty)
{
    const QString line = "a  b   c d";
    EXPECT_EQ(GetColumn(line, 0), "a");
    EXPECT_EQ(GetColumn(line, 2), "c");
    EXPECT_EQ(GetColumn(line, 3), "");
    EXPECT_EQ(GetColumn(line, 9), "");
    // A leading blank makes an empty column 0 and moves the words up by one, so trimming a line
    // first changes its column numbers. Tabs don't separate.
    EXPECT_EQ(GetColumn(" a b", 0), "");
    EXPECT_EQ(GetColumn(" a b", 1), "a");
    EXPECT_EQ(GetColumn("a\tb c", 0), "a\tb");

    // The rest starts after the word in the given column: 2 skips "1 2 3" and keeps the double
    // blank inside the name. An arrow ends it, so a link's name comes without its target. If the
    // column holds the last word, that word itself is returned.
    EXPECT_EQ(GetRestFromColumn("1 2 3 the  name ", 2), "the  name");
    EXPECT_EQ(GetRestFromColumn("1 2 3 link -> target", 2), "link");
    EXPECT_EQ(GetRestFromColumn("1 2 3", 2), "3");
    EXPECT_EQ(GetRestFromColumn("1 2", 5), "");
    EXPECT_EQ(GetRestFromColumn("1 2 3 " + QString(2000, 'x'), 2).size(), 998);  // 999 from the blank on
}

// The calls here build on each other through MvsListKind, a state that outlives each line: a
// header sets it, and later lines are read according to it. Moving a header or a data line changes
// what the others give.
TEST_F(Classifier, MvsLinesCountOnlyAfterTheirHeader)
{
    const QString dataSet = "WYOSPT 3420   2003/03/12  1   45  FB      80  6160  PO  ADATA.X";
    // The same text is refused here and accepted below; only the header read in between differs.
    EXPECT_FALSE(ParseListingLine(ftpstMVS, dataSet, Now()).Success);
    // A header is no entry itself, but it switches the kind to 1, data sets.
    EXPECT_FALSE(ParseListingLine(ftpstMVS, "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", Now()).Success);
    EXPECT_EQ(MvsListKind(), 1);

    TListingLineResult r = ParseListingLine(ftpstMVS, dataSet, Now());
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.Name, "ADATA.X");
    // The organisation column decides this: PO, a partitioned data set, is listed as a directory,
    // and PS, a sequential one, as a file.
    EXPECT_TRUE(r.IsDirectory);
    EXPECT_EQ(r.Size, "6160");
    EXPECT_EQ(r.Attributes, "d---------");
    // The line has a date but no time, so 01:00:00 is filled in.
    EXPECT_EQ(r.Date, "12/03/2003 01:00:00");
    r = ParseListingLine(ftpstMVS, "WYOSPT 3420 2003/05/20 1 3 FB 80 3120 PS SOME.DATA", Now());
    EXPECT_FALSE(r.IsDirectory);
    EXPECT_EQ(r.Size, "3120");
    EXPECT_EQ(r.Attributes, "----------");
    // The kind is still 1 here, so these two lines are refused for their own text and not for want
    // of a header.
    EXPECT_FALSE(ParseListingLine(ftpstMVS, "Migrated                                                  OLD.DATA", Now()).Success);
    EXPECT_FALSE(ParseListingLine(ftpstMVS, "Error determining attributes", Now()).Success);

    // A member header replaces the data set kind directly, with no reset in between.
    EXPECT_FALSE(ParseListingLine(ftpstMVS, " Name     VV.MM   Created       Changed      Size  Init   Mod   Id", Now()).Success);
    EXPECT_EQ(MvsListKind(), 2);
    r = ParseListingLine(ftpstMVS, "ADATAB   01.03 2002/09/12 2002/10/11 10:15    20    11     0 KRUEGER", Now());
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.Name, "ADATAB");
    EXPECT_FALSE(r.IsDirectory);
    // The size column counts records: 20 times 512 is 10240.
    EXPECT_EQ(r.Size, "10240");
    // Taken from the Changed column, 2002/10/11, and not from Created, 2002/09/12.
    EXPECT_EQ(r.Date, "11/10/2002 10:15:00");
}

// Callers that loop over lines must be ready for EConvertError. A VMS day of 40 with a valid month
// name throws, whereas the UNIX line with Feb 31 in the table succeeds and gets 01/01/1980.
TEST_F(Classifier, MonthNameDatesThatCannotExistLeaveTheClassifier)
{
    EXPECT_THROW(ParseListingLine(ftpstVmsMultinet, "BAD.TXT;1 1/3 40-JAN-2000 10:00 [U] (RWED,,,)", Now()),
                 EConvertError);
}

TEST_F(Classifier, HostileLinesEndWithoutCrashing)
{
    // Each input stretches one thing: the length of the name, a run of blanks with no entry, and a
    // size of 400 digits that no 64-bit integer holds. The short ones below leave out the fields
    // that a reader would expect after the first character.
    const QString huge = "-rw-r--r-- 1 owner group 1 Jan 1 2000 " + QString(100 * 1024, 'n');
    const QString hugeBlanks = QString(100 * 1024, ' ') + "x";
    const QString hugeSize = "-rw-r--r-- 1 owner group " + QString(400, '9') + " Jan 1 2000 big";
    const QString control = QString("-rw-r--r-- 1 o g 1 Jan 1 2000 a\x01\x02\x7f");
    const QString lines[] = {huge, hugeBlanks, hugeSize, control, "\t\t", "+", "+,,,", "0", "d", "l ->", "-> ->"};
    // Runs each line under each server type, not just its own, since users can pick a type that
    // doesn't fit the server. The cast needs the enum values to run from 0 without gaps up to
    // ServerTypeCount.
    for (int type = 0; type < ServerTypeCount; ++type) {
        // Spreads the three list kinds 0, 1 and 2 over the types, so a given type meets just one
        // of them here. Setting it inside the loop also undoes what earlier lines may have left.
        MvsListKind() = type % 3;
        for (const QString& line : lines) {
            // A conversion error is an accepted outcome and the loop goes on. Another kind of
            // exception isn't caught and fails the test.
            try {
                ParseListingLine(TMFtpServerType(type), line, Now());
            } catch (const EConvertError&) {
            }
        }
    }
    // Beyond surviving, the oversized line must still be read correctly: the long size shifts no
    // column, so the name after it is found, and its digits are kept whole.
    const TListingLineResult r = ParseListingLine(ftpstUNIX, hugeSize, Now());
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.Size, QString(400, '9'));
    EXPECT_EQ(r.Name, "big");
    // The same limit as in the column test: 999 characters are taken from the blank on, and
    // trimming that blank leaves 998 of the 102400.
    EXPECT_EQ(ParseListingLine(ftpstUNIX, huge, Now()).Name.size(), 998);
}

}  // namespace
