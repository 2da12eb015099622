// Listing forms of servers beyond the classic families: /bin/dls, older Windows and OS/2
// stacks, NT junctions and links, z/VM with ISO dates, MPE/iX LISTF, VMS names with
// their directory in front, HP NonStop, VShell, VxWorks, MLSD facts in a LIST reply,
// Plan 9, UNIX lines with marks after the permissions or unreadable permissions, and
// UNIX lines with other languages' month names or other date orders. One table of lines
// with the record each must give; headers and totals of these forms give none.
#include "CaseName.h"
#include "ClassifierTest.h"
#include "ftp/ListingClassifier.h"

#include <gtest/gtest.h>

namespace {

// One listing line and the record it must give. Rows are filled by position, so the ten values
// must stay in the order of these fields; most of them share a type, and two swapped texts would
// compile and then test the wrong thing. The texts are string literals, so a row owns no memory
// and can be copied freely.
struct FormCase {
    // Printed by PrintTo when a case fails, so it should tell a row from its neighbours, as "z/VM
    // file" and "z/VM file, type not detected" do.
    const char* what;
    // Passed to the parser as the server's type. It need not fit the line: the z/VM line for
    // README TXT comes with ftpstUNIX and the OS/2 line for LDR.EXE with ftpstDefault, and both
    // must still be read in their own form. Giving such a row the fitting type would drop the
    // check that the form is recognised from the line alone.
    TMFtpServerType type;
    // UTF-8 bytes, decoded with QString::fromUtf8 before parsing, so this source must stay in
    // UTF-8 for month names such as дек, Mär and 12月 to arrive intact. Leading blanks and runs of
    // blanks are part of the input; tidying them changes what a row tests.
    const char* line;
    // False for lines that must give no entry, such as "total 80", the MPE/iX path and title
    // lines, or MLSD facts with type=cdir. The values after it are then not compared.
    bool entry;  // success with a name
    // The name as the parser gives it, which can differ from the line's spelling. z/VM joins
    // PROFILE and EXEC into PROFILE.EXEC. VMS loses the directory in front and a folder's .DIR but
    // keeps the version, so [ANON]PUB.DIR;1 gives PUB;1. The slash after a folder is dropped for
    // /bin/dls, yet kept for MPE/iX and VShell, where SUBDIR/ and pub/ stay as they are.
    const char* name;
    // The sign of a folder depends on the form: a leading d, a tag such as <DIR> or <JUNCTION>, a
    // DIR column, .DIR before the VMS version, or a slash after the name. Links are less direct:
    // the UNIX link lib counts as a folder, and of the two /bin/dls links lib is a folder while
    // notes@, marked with @, is a file.
    bool isDirectory;
    // Text, not a number: "1,234" keeps its comma, and a /bin/dls link has an empty size rather
    // than 0. Some forms need arithmetic. z/VM multiplies record length by records, 65 * 21 =
    // 1365. MPE/iX does the same with its record size, 80B * 42 = 3360, and counts a word as two
    // bytes, 128W * 10 = 2560. VMS blocks are 512 bytes, so 4/6 gives 2048 from the first number.
    // A device's "13, 2" gives 2.
    const char* size;
    // Copied from the line where it has a permission column, with any mark after it, as in
    // "drwxrwxrwt+". VMS protection is translated: the first three groups fill the three triplets,
    // E becomes x and D has no letter, so (RWED,RWED,RE,) gives -rwxrwxr-x. Without protection a
    // VMS file gets ten dashes. DOS-style lines give just "-" or "d", and z/VM lines give an empty
    // text.
    const char* attributes;
    // Day, month, year, then the time if the line has one. 01/01/1980 marks a date that is absent
    // or cannot be read, as for /bin/dls lines. VMS seconds are dropped, 10:11:12 becoming
    // 10:11:00, while the ISO time 10:43:21.123456789 +0100 keeps its seconds and loses the
    // fraction and the zone without shifting the hour. The OS/2 line for LDR.EXE keeps its columns
    // as they were, "02-09-97 13:49".
    const char* date;
    // Written as "-> target" whichever way the line marks it: "App Data => D:\Data" and "Start
    // Menu [C:\ProgramData\Start Menu]" both come out with the plain arrow. Empty where the line
    // names no target, as for the junction Old Home.
    const char* link;
};

// Found by googletest through argument-dependent lookup, so it must stay in the same namespace as
// FormCase. Without it a failing case would be shown as the raw bytes of the struct, mostly
// pointers.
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
    {"z/VM folder with fewer columns", ftpstVM, "TOOLS    DIR        -          -          - 2019-07-04 14:34:41", true,
     "TOOLS", true, "0", "", "04/07/2019 14:34:41", ""},
    {"z/VM time without seconds", ftpstUNIX, "NOTES    TEXT     V         72          3          1 2019-07-04 14:34", true,
     "NOTES.TEXT", false, "216", "", "04/07/2019 14:34:00", ""},
    {"z/VM file mode column", ftpstVM, "PROFILE  EXEC     A1 V      65         21          1 2019-07-04 14:34:41 TCPMNT",
     true, "PROFILE.EXEC", false, "1365", "", "04/07/2019 14:34:41", ""},
    {"z/VM folder, type not detected", ftpstDefault,
     "ARCHIVE  DIR      -          -          -          - 2019-07-04 14:34:41 -", true, "ARCHIVE", true, "0", "",
     "04/07/2019 14:34:41", ""},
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
    {"MPE/iX folder with stars", ftpstHP3000, "           1B  HBA          3   2147483647   1        16  *  *  TOOLS/", true,
     "TOOLS/", true, "0", "d---------", "15/06/2020", ""},
    {"MPE/iX folder, type not detected", ftpstUNIX, "           1B  BA           0    8388608   1         0  0  *  DATA/",
     true, "DATA/", true, "0", "d---------", "15/06/2020", ""},
    {"MPE/iX path", ftpstHP3000, "PATH= /SYS/PUB/", false, "", false, "", "", "", ""},
    {"MPE/iX path, type not detected", ftpstDefault, "PATH= /SYS/PUB/", false, "", false, "", "", "", ""},
    {"MPE/iX titles", ftpstHP3000, "CODE  ------------LOGICAL RECORD-----------  ----SPACE----  FILENAME", false, "",
     false, "", "", "", ""},
    {"MPE/iX titles, type not detected", ftpstDefault, "        SIZE  TYP        EOF      LIMIT R/B  SECTORS #X MX",
     false, "", false, "", "", "", ""},
    // UNIX lines with a mark after the permissions (ACL "+", extended attributes "@",
    // a security context "."), whatever the permissions' last letter.
    {"UNIX ACL mark, sticky folder, numeric owners", ftpstUNIX, "drwxrwxrwt+  5 0  0  4096 Mar  3 09:15 scratch", true,
     "scratch", true, "4096", "drwxrwxrwt+", "03/03/2020 09:15:00", ""},
    {"UNIX ACL mark, capital sticky letter", ftpstUNIX, "drwxr-xr-T+ 2 1000 1000 40 Apr  1  2019 box", true, "box",
     true, "40", "drwxr-xr-T+", "01/04/2019", ""},
    {"UNIX extended attribute mark", ftpstUNIX, "-rw-r--r--@ 1 501 20 2048 Jan  5  2019 notes.rtf", true,
     "notes.rtf", false, "2048", "-rw-r--r--@", "05/01/2019", ""},
    {"UNIX security context mark", ftpstUNIX, "-rwxr-xr-x. 1 0 0 512 Feb  2 11:00 run.sh", true, "run.sh", false,
     "512", "-rwxr-xr-x.", "02/02/2020 11:00:00", ""},
    // Plan 9: eleven mode letters (type, exclusive use, permissions), then the device's
    // type letter and number before owner and group.
    {"Plan 9 file", ftpstUNIX, "--rw-rw-r-- M 19 glenda glenda 1024 Jan  9 17:45 profile", true, "profile", false,
     "1024", "--rw-rw-r--", "09/01/2020 17:45:00", ""},
    {"Plan 9 folder", ftpstDefault, "d-rwxrwxr-x M 19 glenda glenda 0 Jan  9 17:45 lib", true, "lib", true, "0",
     "d-rwxrwxr-x", "09/01/2020 17:45:00", ""},
    {"Plan 9 numeric owners", ftpstUNIX, "--rw-r--r-- M 4 100 200 77 Oct 20  2005 data", true, "data", false, "77",
     "--rw-r--r--", "20/10/2005", ""},
    {"Plan 9 append-only file", ftpstUNIX, "a-rw-rw-r-- M 19 glenda glenda 4096 Jan  9 17:45 log", true, "log", false,
     "4096", "a-rw-rw-r--", "09/01/2020 17:45:00", ""},
    {"Plan 9 exclusive-use file", ftpstUNIX, "-lrw------- M 19 glenda glenda 0 Jan  9 17:45 lock", true, "lock",
     false, "0", "-lrw-------", "09/01/2020 17:45:00", ""},
    // UNIX lines whose permission column cannot be read while every other column can:
    // the name exists, so the line gives an entry (a file, as nothing says folder).
    {"UNIX unreadable permissions", ftpstUNIX, "?????????? 1 owner group 1234 May  4  2018 locked.bin", true,
     "locked.bin", false, "1234", "??????????", "04/05/2018", ""},
    {"UNIX socket", ftpstDefault, "srwxrwxrwx 1 owner group 0 May  4 10:00 app.sock", true, "app.sock", false, "0",
     "srwxrwxrwx", "04/05/2020 10:00:00", ""},
    {"UNIX pipe with ACL mark", ftpstUNIX, "prw-r--r--+ 1 0 0 0 May  4 10:00 queue", true, "queue", false, "0",
     "prw-r--r--+", "04/05/2020 10:00:00", ""},
    {"UNIX device, major and minor", ftpstUNIX, "crw-rw-rw- 1 root sys 13, 2 May  4  2018 null", true, "null", false,
     "2", "crw-rw-rw-", "04/05/2018", ""},
    {"UNIX unreadable permissions, no date", ftpstUNIX, "?????????? 1 owner group 1234 nodate", false, "", false, "",
     "", "", ""},
    // NT junctions and symbolic links: a folder (or a file) with its target after "->",
    // "=>" or in brackets.
    {"NT junction with arrow", ftpstMSFTP, "01-16-19  10:43AM       <JUNCTION>     Documents -> C:\\Users\\me\\Documents",
     true, "Documents", true, "0", "d", "16/01/2019 10:43:00", "-> C:\\Users\\me\\Documents"},
    {"NT junction with double arrow", ftpstDefault, "01-16-2019  10:43AM    <JUNCTION>     App Data => D:\\Data",
     true, "App Data", true, "0", "d", "16/01/2019 10:43:00", "-> D:\\Data"},
    {"NT junction with bracketed target", ftpstMSFTP,
     "12/03/2019  06:38 PM    <JUNCTION>     Start Menu [C:\\ProgramData\\Start Menu]", true, "Start Menu", true, "0",
     "d", "03/12/2019 18:38:00", "-> C:\\ProgramData\\Start Menu"},
    {"NT junction without target", ftpstMSFTP, "01-16-19  10:43AM       <JUNCTION>     Old Home", true, "Old Home", true,
     "0", "d", "16/01/2019 10:43:00", ""},
    {"NT folder link", ftpstMSFTP, "01-16-19  10:43AM       <SYMLINKD>     tools -> ..\\tools", true, "tools", true, "0",
     "d", "16/01/2019 10:43:00", "-> ..\\tools"},
    {"NT file link", ftpstMSFTP, "01-16-19  10:43AM       <SYMLINK>      latest.log -> logs\\today.log", true,
     "latest.log", false, "0", "-", "16/01/2019 10:43:00", "-> logs\\today.log"},
    {"NT name holding an equals sign and a greater sign", ftpstMSFTP, "01-16-19  10:43AM       <DIR>          a=>b",
     true, "a=>b", true, "0", "d", "16/01/2019 10:43:00", ""},
    // VMS entries (lines already joined and trimmed by the listing reader) with their
    // directory in front, without the protection or owner columns, and names that begin
    // with a dot or hold ".DIR" without being folders.
    {"VMS file with its directory in front", ftpstVmsMultinet,
     "[.PUB]README.TXT;2  4/6  3-MAR-2019 10:11:12 [OWNER] (RWED,RWED,RE,)", true, "README.TXT;2", false, "2048",
     "-rwxrwxr-x", "03/03/2019 10:11:00", ""},
    {"VMS file with device and directory in front", ftpstVmsUcx,
     "DISK$USER:[ANON.PUB]README.TXT;2  4/6  3-MAR-2019 10:11:12 [OWNER] (RWED,RWED,RE,)", true, "README.TXT;2",
     false, "2048", "-rwxrwxr-x", "03/03/2019 10:11:00", ""},
    {"VMS folder with its directory in front", ftpstVmsMultinet,
     "[ANON]PUB.DIR;1  1/3  3-MAR-2019 10:11:12 [OWNER] (RWE,RWE,RE,)", true, "PUB;1", true, "512", "drwxrwxr-x",
     "03/03/2019 10:11:00", ""},
    {"VMS UCX without protection", ftpstVmsUcx, "README.TXT;2  4/6  3-MAR-2019 10:11:12 [OWNER]", true,
     "README.TXT;2", false, "2048", "----------", "03/03/2019 10:11:00", ""},
    {"VMS UCX without owner and protection", ftpstVmsUcx, "README.TXT;2  4  3-MAR-2019 10:11", true,
     "README.TXT;2", false, "2048", "----------", "03/03/2019 10:11:00", ""},
    {"VMS name beginning with a dot", ftpstVmsMultinet, ".PROFILE;1  1/3  5-MAY-2019 08:00:00  [USER]  (RWED,RWED,,)",
     true, ".PROFILE;1", false, "512", "-rwxrwx---", "05/05/2019 08:00:00", ""},
    {"VMS folder name beginning with a dot", ftpstVmsUcx, ".CONFIG.DIR;1  1/3  5-MAY-2019 08:00:00  [USER]  (RWE,RWE,,)",
     true, ".CONFIG;1", true, "512", "drwxrwx---", "05/05/2019 08:00:00", ""},
    {"VMS dot name beginning with DIR", ftpstVmsMultinet, ".DIRCOLORS;1  1/3  5-MAY-2019 08:00:00  [USER]  (RWED,,,)",
     true, ".DIRCOLORS;1", false, "512", "-rwx------", "05/05/2019 08:00:00", ""},
    {"VMS name holding .DIR", ftpstVmsMultinet, "OLD.DIRS;1  1/3  5-MAY-2019 08:00:00  [USER]  (RWED,,,)", true,
     "OLD.DIRS;1", false, "512", "-rwx------", "05/05/2019 08:00:00", ""},
    {"VMS wrapped entry joined", ftpstVmsMultinet,
     "A_NAME_TOO_LONG_FOR_ITS_COLUMN_SO_THE_SERVER_WRAPPED_IT.TXT;12 5/6 3-MAR-2019 10:11:12 [OWNER] (RWED,RWED,RE,)",
     true, "A_NAME_TOO_LONG_FOR_ITS_COLUMN_SO_THE_SERVER_WRAPPED_IT.TXT;12", false, "2560", "-rwxrwxr-x",
     "03/03/2019 10:11:00", ""},
    // UNIX lines with other month names and date orders.
    {"UNIX numeric date, year first with slashes", ftpstUNIX, "-rw-r--r-- 1 owner group 10 2003/11/09 08:15 a b",
     true, "a b", false, "10", "-rw-r--r--", "09/11/2003 08:15:00", ""},
    {"UNIX numeric date with dots", ftpstUNIX, "-rw-r--r-- 1 owner group 10 2003.11.09 notes", true, "notes", false, "10",
     "-rw-r--r--", "09/11/2003", ""},
    {"UNIX numeric date, day first", ftpstUNIX, "-rw-r--r-- 1 owner group 10 29-11-2003 18:40 x", true, "x", false,
     "10", "-rw-r--r--", "29/11/2003 18:40:00", ""},
    {"UNIX numeric date, month first", ftpstUNIX, "-rw-r--r-- 1 owner group 10 11/09/2003 x", true, "x", false, "10",
     "-rw-r--r--", "09/11/2003", ""},
    {"UNIX month and day, then the year", ftpstUNIX, "-rw-r--r-- 1 owner group 10 11-29 2003 x y", true, "x y",
     false, "10", "-rw-r--r--", "29/11/2003", ""},
    {"UNIX day, month name and short year", ftpstUNIX, "-rw-r--r-- 1 owner group 10 29-nov-03 x", true, "x", false,
     "10", "-rw-r--r--", "29/11/2003", ""},
    {"UNIX impossible numeric date", ftpstUNIX, "-rw-r--r-- 1 owner group 10 2003/13/45 x", true, "x", false, "10",
     "-rw-r--r--", "01/01/1980", ""},
    {"UNIX day with a comma and the year", ftpstUNIX, "-rwxr-xr-x 1 owner group 9 Nov 29, 2003 18:40 x y", true,
     "x y", false, "9", "-rwxr-xr-x", "29/11/2003 18:40:00", ""},
    {"UNIX without owner and group", ftpstUNIX, "-r--r--r-- 1 77 Nov 29 2003 lone file", true, "lone file", false,
     "77", "-r--r--r--", "29/11/2003", ""},
    // Other servers' forms, type not detected.
    {"NonStop file", ftpstDefault, "LOGFILE 101 4410 29-Nov-03 18:40:05 200, 7 \"NUNU\"", true, "LOGFILE", false,
     "4410", "-", "29/11/2003 18:40:05", ""},
    {"VShell file", ftpstUNIX, "   4410  Nov 29, 2003 18:40 a report.txt", true, "a report.txt", false, "4410", "-",
     "29/11/2003 18:40:00", ""},
    {"VShell folder", ftpstUNIX, "   0  Nov 29, 2003 18:40 pub/", true, "pub/", true, "0", "d",
     "29/11/2003 18:40:00", ""},
    {"VxWorks folder", ftpstDefault, "512    Nov-29-2003  18:40:05   boot area <DIR>", true, "boot area", true, "512",
     "d", "29/11/2003 18:40:05", ""},
    {"VxWorks file", ftpstDefault, "4410    Nov-29-2003  18:40:05   vxWorks.st", true, "vxWorks.st", false, "4410",
     "-", "29/11/2003 18:40:05", ""},
    {"MLSD facts in a LIST line", ftpstUNIX, "type=file;size=4410; a report.txt", true, "a report.txt", false,
     "4410", "", "01/01/1980", ""},
    {"MLSD facts of the folder itself", ftpstUNIX, "type=cdir;modify=20031129184005; .", false, "", false, "", "",
     "", ""},
    {"OS/2 folder flag after an attribute column", ftpstOS2, "     0    RSA    DIR   11-29-03   18:40  BOOT", true,
     "BOOT", true, "0", "d---------", "DIR 11-29-03", ""},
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

// The parameter comes in through WithParamInterface because the fixture already has a base class.
// TestWithParam would bring in a second ::testing::Test base and make the class ambiguous.
class ListingForms : public FixedDatesTest, public ::testing::WithParamInterface<FormCase> {};

// Runs once for each row. The checks are EXPECT, not ASSERT, so one wrong field does not hide the
// others and a failure shows how far the whole record is off.
TEST_P(ListingForms, GiveTheirRecordOrNone)
{
    const FormCase& c = GetParam();
    // Now() is passed in because some lines leave out the year or the whole date. The expected
    // values fit a day of 15 June 2020: "May 4 10:00" stays in 2020, "16 Dec 10:43" would lie
    // ahead and so falls in 2019, and an MPE/iX line, which has no date, gets 15/06/2020. Moving
    // that day means revising these rows.
    const TListingLineResult r = ParseListingLine(c.type, QString::fromUtf8(c.line), Now());
    // Takes the same type, line and time as the parser and must report an empty difference. It
    // stands before the early return, so rows that give no entry are held to it too.
    EXPECT_EQ(QuickReadingDifference(c.type, QString::fromUtf8(c.line), Now()), "");
    // A result counts as an entry only if it succeeded and its name is more than blanks; success
    // with an empty name is as good as a refusal for the header and total lines. The name is
    // printed on failure to show what a refused line was taken for.
    EXPECT_EQ(r.Success && !r.Name.trimmed().isEmpty(), c.entry) << r.Name.toStdString();
    // A refused line makes no promise about the other fields of the result, so they are left
    // unchecked.
    if (!c.entry)
        return;
    // toStdString gives UTF-8, the encoding of the literals, so names such as архив compare byte
    // for byte. The std::string on the left also makes this a comparison of contents, not of
    // pointers.
    EXPECT_EQ(r.Name.toStdString(), c.name);
    EXPECT_EQ(r.IsDirectory, c.isDirectory);
    // Compared as text, so "0" and an empty size are different answers.
    EXPECT_EQ(r.Size.toStdString(), c.size);
    EXPECT_EQ(r.Attributes.toStdString(), c.attributes);
    EXPECT_EQ(r.Date.toStdString(), c.date);
    // Checked for rows without a link as well. The folder "a=>b" must keep its whole name and give
    // an empty link, since only a line tagged as a junction or link may be split at an arrow
    // there.
    EXPECT_EQ(r.Link.toStdString(), c.link);
}

// Without this the parameterised test has no cases to run. ValuesIn takes the whole array, so a
// new row needs no change here. The last argument names the tests, and googletest requires those
// names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Forms, ListingForms, ::testing::ValuesIn(FormCases), CaseName());

}  // namespace
