// Listing forms of servers beyond the classic families: /bin/dls, older Windows and OS/2
// stacks, z/VM with ISO dates, MPE/iX LISTF, and UNIX lines with other languages' month
// names or other date orders. One table of lines with the record each must give;
// headers and totals of these forms give none.
#include "CaseName.h"
#include "ClassifierTest.h"
#include "ftp/ListingClassifier.h"

#include <gtest/gtest.h>

namespace {

struct FormCase {
    const char* what;
    TMFtpServerType type;
    const char* line;
    bool entry;  // success with a name
    const char* name;
    bool isDirectory;
    const char* size;
    const char* attributes;
    const char* date;
    const char* link;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.what; }

const FormCase FormCases[] = {
    // /bin/dls: name, size, description.
    {"dls file", ftpstUNIX, "README              2002  Read this first", true, "README", false, "2002", "-", "01/01/1980",
     ""},
    {"dls folder with equals sign", ftpstDefault, "pub/                   =  Public files", true, "pub", true, "0", "d",
     "01/01/1980", ""},
    {"dls folder with dash", ftpstUNIX, "bin/                   -  Programs and tools", true, "bin", true, "0", "d",
     "01/01/1980", ""},
    {"dls folder without description", ftpstUNIX, "incoming/   -", true, "incoming", true, "0", "d", "01/01/1980", ""},
    {"dls link to a folder", ftpstUNIX, "lib -> usr/lib", true, "lib", true, "", "", "01/01/1980", "-> usr/lib"},
    {"dls link to a file", ftpstUNIX, "notes@ -> notes.txt", true, "notes", false, "", "", "01/01/1980", "-> notes.txt"},
    {"dls name of digits", ftpstUNIX, "2019            512  Photos of the year", true, "2019", false, "512", "-",
     "01/01/1980", ""},
    {"dls total line", ftpstUNIX, "total 80", false, "", false, "", "", "", ""},
    {"dls word and number", ftpstUNIX, "files 12", false, "", false, "", "", "", ""},
    // Older Windows and OS/2 stacks: DOS-style lines.
    {"DOS slashes, one-digit month, PM apart", ftpstDefault, "1/6/99  10:43 PM  <DIR>  bin", true, "bin", true, "0", "d",
     "06/01/1999 22:43:00", ""},
    {"DOS AM apart, size with commas", ftpstMSFTP, "01-16-99  09:05 AM   1,234 report.doc", true, "report.doc", false,
     "1,234", "-", "16/01/1999 09:05:00", ""},
    {"DOS 12 AM apart is midnight", ftpstMSFTP, "01-16-99  12:10 am   5 early", true, "early", false, "5", "-",
     "16/01/1999 00:10:00", ""},
    {"DOS a and p after the time", ftpstDefault, "01-16-99  10:43p        512 late.txt", true, "late.txt", false,
     "512", "-", "16/01/1999 22:43:00", ""},
    {"DOS slashes, 24-hour", ftpstDefault, "12/31/98  23:59         1024 year.end", true, "year.end", false, "1024",
     "-", "31/12/1998 23:59:00", ""},
    {"OS/2 line, type not detected", ftpstDefault, " 33280      A          02-09-97   13:49  OS2 LDR.EXE", true,
     "OS2 LDR.EXE", false, "33280", "----------", "02-09-97 13:49", ""},
    {"OS/2 folder, type not detected", ftpstUNIX, "     0           DIR   05-12-97   16:44  PSFONTS", true, "PSFONTS",
     true, "0", "d---------", "05-12-97 16:44", ""},
    // z/VM with ISO dates.
    {"z/VM file", ftpstVM, "PROFILE  EXEC     V         65         21          1 2019-07-04 14:34:41 TCPMNT", true,
     "PROFILE.EXEC", false, "1365", "", "04/07/2019 14:34:41", ""},
    {"z/VM folder", ftpstVM, "SUBDIR   DIR      -          -          -          - 2019-07-04 14:34:41 -", true,
     "SUBDIR", true, "0", "", "04/07/2019 14:34:41", ""},
    {"z/VM file, type not detected", ftpstUNIX,
     "README   TXT      F         80         10          1 2020-01-02 03:04:05 MAINT", true, "README.TXT", false, "800",
     "", "02/01/2020 03:04:05", ""},
    {"z/VM impossible date", ftpstVM, "ODD      DATA     F         80          1          1 2019-02-30 10:00:00 X", true,
     "ODD.DATA", false, "80", "", "01/01/1980", ""},
    // MPE/iX LISTF.
    {"MPE/iX file", ftpstHP3000, "          80B  FA          42        100   1        16  1  1  README", true, "README",
     false, "3360", "----------", "15/06/2020", ""},
    {"MPE/iX folder", ftpstHP3000, "           1B  BA           0    8388608   1         0  0  *  SUBDIR/", true,
     "SUBDIR/", true, "0", "d---------", "15/06/2020", ""},
    {"MPE/iX code and words", ftpstHP3000, "  PRIV   128W  VB         10       1023   1        32  1  8  DATA", true,
     "DATA", false, "2560", "----------", "15/06/2020", ""},
    {"MPE/iX file, type not detected", ftpstDefault,
     "          80B  FA          42        100   1        16  1  1  README", true, "README", false, "3360",
     "----------", "15/06/2020", ""},
    {"MPE/iX path", ftpstHP3000, "PATH= /SYS/PUB/", false, "", false, "", "", "", ""},
    {"MPE/iX path, type not detected", ftpstDefault, "PATH= /SYS/PUB/", false, "", false, "", "", "", ""},
    {"MPE/iX titles", ftpstHP3000, "CODE  ------------LOGICAL RECORD-----------  ----SPACE----  FILENAME", false, "",
     false, "", "", "", ""},
    {"MPE/iX titles, type not detected", ftpstDefault, "        SIZE  TYP        EOF      LIMIT R/B  SECTORS #X MX",
     false, "", false, "", "", "", ""},
    // UNIX lines with other month names and date orders.
    {"UNIX Russian month", ftpstUNIX, "-rw-r--r--   1 owner group  1234 дек 16 10:43 file.txt", true, "file.txt", false,
     "1234", "-rw-r--r--", "16/12/2019 10:43:00", ""},
    {"UNIX Russian month, day first", ftpstUNIX, "drwxr-xr-x   2 owner group  4096 3 мая  2001 архив", true, "архив",
     true, "4096", "drwxr-xr-x", "03/05/2001", ""},
    {"UNIX German month", ftpstUNIX, "drwxr-xr-x   2 owner group  4096 Mär  3  2001 alt", true, "alt", true, "4096",
     "drwxr-xr-x", "03/03/2001", ""},
    {"UNIX German day with dot", ftpstUNIX, "-rw-r--r-- 1 owner group 10 16. Dez 2001 x", true, "x", false, "10",
     "-rw-r--r--", "16/12/2001", ""},
    {"UNIX French month with dot", ftpstUNIX, "-rw-r--r-- 1 owner group 10 déc.  5  2018 note", true, "note", false,
     "10", "-rw-r--r--", "05/12/2018", ""},
    {"UNIX day before month", ftpstUNIX, "-rw-r--r-- 1 owner group 10 16 Dec 10:43 x", true, "x", false, "10",
     "-rw-r--r--", "16/12/2019 10:43:00", ""},
    {"UNIX CJK month", ftpstUNIX, "-rw-r--r-- 1 owner group 10 12月 16 10:43 x", true, "x", false, "10", "-rw-r--r--",
     "16/12/2019 10:43:00", ""},
    {"UNIX year first with time", ftpstUNIX, "-rw-r--r-- 1 owner group 10 2001-12-16 10:43 x y", true, "x y", false,
     "10", "-rw-r--r--", "16/12/2001 10:43:00", ""},
    {"UNIX year first", ftpstUNIX, "-rw-r--r-- 1 owner group 10 2001-12-16 x", true, "x", false, "10", "-rw-r--r--",
     "16/12/2001", ""},
    {"UNIX full ISO with zone", ftpstUNIX, "-rw-r--r-- 1 owner group 10 2001-12-16 10:43:21.123456789 +0100 x", true,
     "x", false, "10", "-rw-r--r--", "16/12/2001 10:43:21", ""},
    {"UNIX recent ISO", ftpstUNIX, "lrwxrwxrwx 1 owner group 7 12-16 10:43 lib -> usr/lib", true, "lib", true, "7",
     "lrwxrwxrwx", "16/12/2019 10:43:00", "-> usr/lib"},
    {"UNIX unknown word where the month goes", ftpstUNIX, "-rw-r--r-- 1 owner group 10 xyz 16 10:43 x", true, "x",
     false, "10", "-rw-r--r--", "01/01/1980", ""},
};

class ListingForms : public FixedDatesTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(ListingForms, GiveTheirRecordOrNone)
{
    const FormCase& c = GetParam();
    const TListingLineResult r = ParseListingLine(c.type, QString::fromUtf8(c.line), Now());
    EXPECT_EQ(QuickReadingDifference(c.type, QString::fromUtf8(c.line), Now()), "");
    EXPECT_EQ(r.Success && !r.Name.trimmed().isEmpty(), c.entry) << r.Name.toStdString();
    if (!c.entry)
        return;
    EXPECT_EQ(r.Name.toStdString(), c.name);
    EXPECT_EQ(r.IsDirectory, c.isDirectory);
    EXPECT_EQ(r.Size.toStdString(), c.size);
    EXPECT_EQ(r.Attributes.toStdString(), c.attributes);
    EXPECT_EQ(r.Date.toStdString(), c.date);
    EXPECT_EQ(r.Link.toStdString(), c.link);
}

INSTANTIATE_TEST_SUITE_P(Forms, ListingForms, ::testing::ValuesIn(FormCases), CaseName());

}  // namespace
