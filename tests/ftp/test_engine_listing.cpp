// The listing exchange against the scripted server: TYPE A, the data connection, LIST,
// reading in pieces, completion in either order, refusals, the directory cache.
#include "CaseName.h"
#include "EngineHarness.h"
#include "cache/FtpCache.h"
#include "platform/ProgramFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Keeps the order of the list, so comparing the result with a QStringList checks order, count and
// names at once.
QStringList Names(const TMFtpFileInfoList& list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.At(i).FileName;
    return names;
}

// A file that cannot be opened gives a marker instead of an empty array, so a missing file is not
// mistaken for an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The name depends on the engine's present server, user, directory and port, so it must be asked
// for while the engine is still in the folder that was listed. Folders and files are kept in two
// separate files.
QString CacheFile(const EngineHarness& h, bool directories)
{
    return DirCacheFileName(h.ftp.Server(), h.ftp.Username(), h.ftp.CurrentDirectory(), directories, h.ftp.Port);
}

// Of these lines three give entries: bin without its slash, the link lib, which counts as a
// folder, and README. The total line and the two dot entries are dropped, and so is readme,
// because it differs from the earlier README only in case.
const QByteArray UnixListing = "total 5\r\n"
                               "drwxr-xr-x   2 owner staff  512 Jan 16 10:43 .\r\n"
                               "drwxr-xr-x   2 owner staff  512 Jan 16 10:43 ..\r\n"
                               "drwxr-xr-x   2 owner staff  512 Jan 16 10:43 bin/\r\n"
                               "-rw-r--r--   1 owner staff  100 Jan 16 2001 README\r\n"
                               "-rw-r--r--   1 owner staff  200 Jan 16 2001 readme\r\n"
                               "lrwxrwxrwx   1 owner staff    7 Jan 16 2001 lib -> usr/lib\r\n";

// The choice must match what the connection has been through: the script expects commands in
// order, so a TYPE A too many or too few makes it fail.
enum class TTypeStep { Sent, InForce };

// One listing in passive mode: TYPE A (unless the connection has it in force already),
// PASV, LIST, the data; the caller scripts the ending.
ScriptedFtpServer& PassiveListing(ScriptedFtpServer& server, const QByteArray& command, const QByteArray& data,
                                  TTypeStep type = TTypeStep::Sent)
{
    if (type == TTypeStep::Sent)
        server.on("TYPE A", "200 Type set to A");
    // Returns the server so that the caller can chain closeData and reply in either order, or
    // leave the transfer broken.
    return server.pasv().on(command, "150 Here comes the listing").openData().sendData(data);
}

TEST(EngineListing, DataClosingFirstThenFinalReplyGivesTheEntriesOnce)
{
    ScriptedFtpServer server;
    StandardLogin(server);
    // Lines cut inside a line and inside a line end; the last line has no line end.
    const QByteArray lastLine = "-rw-r--r--   1 owner staff  5 Jan 16 2001 last file";
    // The pieces are bytes 0 to 99, 100 to 249, the rest with an extra CR, and then LF with the
    // last line. The extra CR and LF, sent 50 ms apart, form an empty line that must give no
    // entry.
    PassiveListing(server, "LIST", UnixListing.left(100))
        .pause(50).sendData(UnixListing.mid(100, 150)).pause(50).sendData(UnixListing.mid(250) + "\r")
        .pause(50).sendData("\n" + lastLine)
        .closeData().pause(200).reply("226 Transfer complete");
    server.start();
    QDir().mkpath(ProgramFolder() + "/Temp");  // made at start-up, not by the listing
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    // Leaves time for a second ListingDone to turn up, which the count below would then catch. The
    // data's end and the final reply arrive separately, and only the pair may finish the listing.
    QTest::qWait(100);

    EXPECT_EQ(h.log.count("event ListingDone"), 1);
    EXPECT_EQ(h.log.first(), "event FtpBusy");
    EXPECT_TRUE(h.log.contains("info fiListingStarted"));
    EXPECT_LT(h.log.indexOf("info fiListingReceived"), h.log.indexOf("info fiTransferDone"));
    // The engine reports itself ready before it announces the listing, so the operation is over by
    // the time ListingDone is handled.
    EXPECT_LT(h.log.indexOf("event FtpReady"), h.log.indexOf("event ListingDone"));
    EXPECT_EQ(h.log.count("info fiItemFound Folder"), 2);  // bin and the link lib
    EXPECT_EQ(h.log.count("info fiItemFound File"), 2);

    EXPECT_EQ(Names(*h.ftp.DirectoryList()), QStringList({"bin", "lib"}));
    EXPECT_EQ(Names(*h.ftp.FileList()), QStringList({"README", "last file"}));
    MFtpFileInfo readme;
    h.ftp.FileList()->GetFileInfo(0, readme);
    EXPECT_EQ(readme.Size, "100");
    EXPECT_EQ(readme.Attrib, "-rw-r--r--");
    EXPECT_EQ(h.ftp.DirectoryList()->At(1).Link, "-> usr/lib");
    // The 2 stands for the empty line's CR and LF. The last line was sent without an end, so none
    // is counted, although the listing file below has one added.
    EXPECT_EQ(h.ftp.BytesTransferred(), UnixListing.size() + 2 + lastLine.size());

    // The listing file holds every line as received; the cache both halves.
    EXPECT_EQ(QString(ReadAll(ProgramFolder() + "/Temp/Listing.txt")), QString(UnixListing + "\r\n" + lastLine + "\r\n"));
    // A cache file starts with the number of entries, followed by the first entry's name on a line
    // of its own.
    EXPECT_TRUE(ReadAll(CacheFile(h, true)).startsWith("2\r\nbin\r\n"));
    EXPECT_TRUE(ReadAll(CacheFile(h, false)).startsWith("2\r\nREADME\r\n"));
}

// Passive mode is not switched on, so the script waits for PORT. The 226 arrives 300 ms before the
// data connection closes, and the listing must still be complete and announced once.
TEST(EngineListing, FinalReplyFirstThenDataClosingInActiveMode)
{
    ScriptedFtpServer server;
    StandardLogin(server)
        .on("TYPE A", "200 Type set to A")
        .expectPort()
        .on("LIST", "150 Here comes the listing")
        .openData()
        .sendData(UnixListing)
        .reply("226 Transfer complete")
        .pause(300)
        .closeData();
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    QTest::qWait(100);
    EXPECT_EQ(h.log.count("event ListingDone"), 1);
    EXPECT_EQ(Names(*h.ftp.DirectoryList()), QStringList({"bin", "lib"}));
    EXPECT_EQ(Names(*h.ftp.FileList()), QStringList({"README"}));
}

// Four listings run in one session. The first fills the lists, the second fails at PASV and the
// third at TYPE A, both before LIST is sent, so the old entries stay. The fourth reaches LIST and
// is refused there, which empties both lists.
TEST(EngineListing, RefusalsOfTheDataConnectionKeepTheOldListsAndARefusedListEmptiesThem)
{
    ScriptedFtpServer server;
    StandardLogin(server);
    PassiveListing(server, "LIST", UnixListing).closeData().reply("226 Done");
    // TYPE A stays in force after the first listing.
    server.on("PASV", "500 Passive mode refused");
    // A quoted TYPE leaves the engine unsure of the type: the next listing asks again.
    server.on("TYPE E", "504 Not implemented");
    server.on("TYPE A", "500 No ASCII here");
    // A refused TYPE leaves none in force.
    server.on("TYPE A", "200 Type set to A").pasv().on("LIST", "550 Permission denied");
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    const QStringList files = {"README"};

    for (int refusal = 0; refusal < 2; ++refusal) {
        if (refusal == 1) {
            h.ftp.Quote("TYPE E");
            // Quote runs asynchronously here, and a List called while the engine is busy would be
            // turned away instead of sending TYPE A.
            ASSERT_TRUE(WaitUntil([&] { return !h.ftp.Busy(); }));
        }
        h.log.clear();
        h.ftp.List();
        // ListingDone comes after a refusal as well, so it says that the attempt is over, not that
        // there are new entries.
        ASSERT_TRUE(h.WaitFor("event ListingDone"));
        EXPECT_EQ(h.log.filter("error ").size(), 1) << h.log.join('\n').toStdString();
        EXPECT_EQ(Names(*h.ftp.FileList()), files);
        EXPECT_EQ(Names(*h.ftp.DirectoryList()), QStringList({"bin", "lib"}));
    }

    h.log.clear();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    EXPECT_TRUE(h.log.contains("error 29 Access denied or file not found")) << h.log.join('\n').toStdString();
    EXPECT_EQ(h.ftp.FileList()->Count(), 0);
    EXPECT_EQ(h.ftp.DirectoryList()->Count(), 0);
}

// For this server type the 550 with this text means that there is nothing to list. The previous
// test shows the other reading, where a 550 to LIST is logged as error 29.
TEST(EngineListing, MvsLevelWithoutDataSetsIsAnEmptyListingWithoutError)
{
    ScriptedFtpServer server;
    StandardLogin(server).on("TYPE A", "200 Type set to A").pasv().on("LIST", "550 No data sets found.");
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    // Set once login and its SYST exchange are over, so this is the type in force when the listing
    // starts.
    h.ftp.SetServerType(ftpstMVS);
    h.log.clear();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    EXPECT_TRUE(h.log.filter("error ").isEmpty()) << h.log.join('\n').toStdString();
    EXPECT_EQ(h.ftp.FileList()->Count(), 0);
    // An empty result is a valid listing and is cached as such, with a count of 0.
    EXPECT_EQ(ReadAll(CacheFile(h, false)), "0\r\n");
}

// Three listings of one folder: a full one that fills the cache, one answered from the cache, and
// one with a mask. The masked result shows only part of the folder, so storing it would make later
// cache hits incomplete.
TEST(EngineListing, CacheHitSendsNothingAndAMaskLeavesTheCacheAlone)
{
    ScriptedFtpServer server;
    StandardLogin(server);
    PassiveListing(server, "LIST", UnixListing).closeData().reply("226 Done");
    server.expectSilence(300);  // the cached listing sends no command
    PassiveListing(server, "LIST *.txt", "-rw-r--r--   1 owner staff  9 Jan 16 2001 notes.txt\r\n", TTypeStep::InForce)
        .closeData()
        .reply("226 Done");
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.List();  // the cache is off, and still written
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    const QByteArray cachedFiles = ReadAll(CacheFile(h, false));
    EXPECT_TRUE(cachedFiles.startsWith("1\r\nREADME\r\n"));

    h.ftp.SetCache(true);
    h.log.clear();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    // The complete log of a cache hit: there is no FtpBusy, because no exchange with the server
    // takes place.
    EXPECT_EQ(h.log, QStringList({"event FtpReady", "event ListingDone"}));
    EXPECT_EQ(Names(*h.ftp.FileList()), QStringList({"README"}));
    EXPECT_EQ(Names(*h.ftp.DirectoryList()), QStringList({"bin", "lib"}));
    // The listing file holds lines received from a server. A cache hit receives none, so no such
    // file may be found after it.
    EXPECT_FALSE(QFile::exists(ProgramFolder() + "/Temp/Listing.txt"));
    // Matches the script's 300 ms of expected silence. Without the wait, the PASV of the next
    // listing would fall into that period and fail the script.
    QTest::qWait(300);

    h.ftp.SetCache(false);
    h.ftp.SetFileMask("*.txt");
    h.log.clear();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    EXPECT_EQ(Names(*h.ftp.FileList()), QStringList({"notes.txt"}));
    EXPECT_EQ(ReadAll(CacheFile(h, false)), cachedFiles);
}

// A name too long for its column stands alone, and its size, date and rights follow on the next
// line; the two must become one entry. The heading, the blank lines and the total must give none.
TEST(EngineListing, VmsNamesWrappedOntoTheirOwnLineAreJoined)
{
    ScriptedFtpServer server;
    StandardLogin(server);
    PassiveListing(server, "LIST",
                   "Directory DISK$USER:[ANONYMOUS]\r\n"
                   "\r\n"
                   "A_RATHER_LONG_FILE_NAME_WRAPPED.TXT;2\r\n"
                   "                    2/3     12-JAN-2000 17:02:43.55  [USER]  (RWED,RWED,RE,)\r\n"
                   "A_NAME_LONGER_THAN_FIFTY_CHARACTERS_THAT_THE_SERVER_WRAPPED.DAT;1\r\n"
                   "                    7/9     12-JAN-2000 17:02:43.55  [USER]  (RWED,RWED,RE,)\r\n"
                   "SUBDIR.DIR;1  1/3  12-JAN-2000 10:00:00  [SYSTEM]  (RWE,RWE,RE,)\r\n"
                   "\r\n"
                   "Total of 2 files, 3/6 blocks.\r\n")
        .closeData()
        .reply("226 Done");
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.SetServerType(ftpstVmsMultinet);
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    ASSERT_EQ(Names(*h.ftp.FileList()), QStringList({"A_RATHER_LONG_FILE_NAME_WRAPPED.TXT",
                                                     "A_NAME_LONGER_THAN_FIFTY_CHARACTERS_THAT_THE_SERVER_WRAPPED.DAT"}));
    // Sizes come in blocks of 512 bytes and the first number is the used size: 2/3 gives 2 * 512 =
    // 1024, and 7/9 gives 3584 for the second file.
    EXPECT_EQ(h.ftp.FileList()->At(0).Size, "1024");
    EXPECT_EQ(h.ftp.FileList()->At(0).Version, "2");
    // The first three groups of rights become the three triplets: RWED gives rwx twice and RE
    // gives r-x. The empty fourth group is not shown.
    EXPECT_EQ(h.ftp.FileList()->At(0).Attrib, "-rwxrwxr-x");
    EXPECT_EQ(h.ftp.FileList()->At(1).Size, "3584");
    EXPECT_EQ(h.ftp.FileList()->At(1).Version, "1");
    // The ending .DIR marks a folder and is removed from the name, while the number after the
    // semicolon is kept as the version.
    ASSERT_EQ(Names(*h.ftp.DirectoryList()), QStringList({"SUBDIR"}));
    EXPECT_EQ(h.ftp.DirectoryList()->At(0).Version, "1");
}

// Listings beyond the bound of entries or bytes stop being read: the lists keep what was
// read, the log says so, the cache keeps nothing and the listing never counts as whole,
// whatever the server says of the transfer this program broke off.
struct BoundCase {
    // Describes the row, both in failure messages through PrintTo and as the source of the test's
    // name.
    const char* what;
    // Each row tightens at most one bound and leaves the other at the engine's maximum, so it is
    // clear which one stopped the reading.
    int entryBound;
    qint64 byteBound;
    const char* finalReply;
    bool replyAfterClose;  // the server's reply waits until this program closed the data
    int files;  // -1: some, fewer than sent (where a read ends is the kernel's choice)
    // Whether the listing must be marked as incomplete, which also decides whether cache files may
    // exist afterwards.
    bool cutOff;
};

// GoogleTest finds this overload because it stands in the same namespace as BoundCase. Otherwise a
// failure would print the raw bytes of the struct.
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.what; }

// Each line sent is 49 bytes, so ten make 490 and the bound of 200 falls inside the fifth line.
// The last row fixes the edge: ten entries with a bound of ten are a whole listing, and only one
// more would be cut off.
const BoundCase BoundCases[] = {
    {"entries, server completes", 4, TMFtp::MaxListingBytes, "226 Transfer complete", false, 4, true},
    {"entries, server reports the broken transfer", 4, TMFtp::MaxListingBytes,
     "426 Connection closed; transfer aborted", true, 4, true},
    {"bytes", TMFtp::MaxListingEntries, 200, "426 Failure writing network stream", true, -1, true},
    {"exactly the entry bound", 10, TMFtp::MaxListingBytes, "226 Transfer complete", false, 10, false},
};

class ListingBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ListingBound, StopsReadingAndNeverCountsAsWhole)
{
    const BoundCase& c = GetParam();
    QByteArray first, rest;
    // Three lines go out at once and seven after a pause, so a bound of 4 is normally crossed in a
    // later read, when entries have already been stored.
    for (int i = 0; i < 10; ++i)
        (i < 3 ? first : rest) += "-rw-r--r--   1 owner staff  5 Jan 16 2001 file" + QByteArray::number(i) + "\r\n";
    ScriptedFtpServer server;
    StandardLogin(server);
    PassiveListing(server, "LIST", first).pause(100).sendData(rest);
    if (c.replyAfterClose)
        server.receiveAnyData();
    server.closeData().reply(c.finalReply);
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    h.ftp.SetListingBounds(c.entryBound, c.byteBound);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    EXPECT_EQ(h.log.count("event ListingDone"), 1);
    // Even the 426 must not be logged as an error, since the engine broke the transfer off itself.
    // The pattern is anchored so that the word inside another entry does not count.
    EXPECT_TRUE(h.log.filter(QRegularExpression("^error ")).isEmpty()) << h.log.join("\n").toStdString();
    EXPECT_EQ(h.ftp.LastListingCutOff(), c.cutOff);
    if (c.files >= 0)
        EXPECT_EQ(h.ftp.FileList()->Count(), c.files);
    else
        EXPECT_LT(h.ftp.FileList()->Count(), 10);
    if (!c.cutOff) {
        EXPECT_EQ(h.ftp.UnreadListingLines(), 0);
        EXPECT_TRUE(QFile::exists(CacheFile(h, false)));
        return;
    }
    // Only a lower limit is checked, as the number of lines that arrived behind the bound depends
    // on how the reads fell.
    EXPECT_GE(h.ftp.UnreadListingLines(), 1);  // the rest of the folder
    EXPECT_EQ(h.log.filter(QRegularExpression("^info fiListingDataDropped The listing was cut off after \\d+ entries")).size(), 1)
        << h.log.join("\n").toStdString();
    // A cached part would later be shown as the whole folder, so neither half may be written.
    EXPECT_FALSE(QFile::exists(CacheFile(h, false)));
    EXPECT_FALSE(QFile::exists(CacheFile(h, true)));
}

// GoogleTest allows only letters, digits and underscores in a test name, while the descriptions
// contain spaces and commas. CaseName therefore supplies the names.
INSTANTIATE_TEST_SUITE_P(Bounds, ListingBound, ::testing::ValuesIn(BoundCases), CaseName());

TEST(EngineListing, ListWhileBusyIsRefusedAndHostileLinesAreDropped)
{
    // Odd values do not cost a line its entry: 31 February and a size beyond 64 bits are both
    // kept. The control bytes and the blank line have no name to offer and are dropped.
    QByteArray hostile = "-rw-r--r-- 1 o staff 1 Feb 31 2001 impossible\r\n"
                         "\x01\x02\x03\r\n"
                         "   \r\n"
                         "-rw-r--r-- 1 o staff 99999999999999999999999999 Jan 1 2001 huge\r\n";
    hostile += "-rw-r--r-- 1 o staff 1 Jan 1 2001 " + QByteArray(60 * 1024, 'n') + "\r\n";  // under the line bound
    hostile += "-rw-r--r-- 1 o staff 1 Jan 1 2001 zero";
    // Appended as a single character, because inside a string literal the zero byte would end the
    // text and "after" would never be sent.
    hostile += '\0';
    hostile += "after\r\n";
    ScriptedFtpServer server;
    // The reply to CWD is held back for 300 ms, which keeps the engine busy while the test calls
    // List.
    StandardLogin(server).expect("CWD /slow").pause(300).reply("250 \"/slow\"");
    PassiveListing(server, "LIST", hostile).closeData().reply("226 Done");
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.ChangeDirectory("/slow");
    h.ftp.List();
    // Checked without waiting, so the refusal has to be logged within the List call itself.
    EXPECT_TRUE(h.Contains("info fiBusy Already busy"));
    ASSERT_TRUE(h.WaitFor("event DirectoryChanged"));
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    // A zero byte ends its read: what follows it in that read is lost, the line before it
    // stays as the last, unended line.
    const QStringList names = Names(*h.ftp.FileList());
    // An ASSERT, because the lines below index into the list and must not run when it is shorter.
    ASSERT_EQ(names.size(), 4) << names.join('|').toStdString();
    EXPECT_EQ(names[0], "impossible");
    EXPECT_EQ(names[1], "huge");
    // The name was sent with 61440 characters and is cut to 998, without costing the lines around
    // it their entries.
    EXPECT_EQ(names[2], QString(998, 'n'));
    EXPECT_EQ(names[3], "zero");
    // The size is kept as text, so a number too large for an integer type comes through digit by
    // digit.
    EXPECT_EQ(h.ftp.FileList()->At(1).Size, "99999999999999999999999999");
}

TEST(EngineListing, KeepAliveListingOnlyReportsItsLinesAndTouchesNoList)
{
    ScriptedFtpServer server;
    // The server sits idle until the engine's interval has passed, so one step of its script must
    // be allowed to last longer than that.
    server.stepTimeout(4000);
    StandardLogin(server);
    PassiveListing(server, "LIST", UnixListing).closeData().reply("226 Done");
    PassiveListing(server, "LIST *.nomatch.*", "-rw-r--r--   1 owner staff  1 Jan 16 2001 stray.txt\r\n",
                   TTypeStep::InForce)
        .closeData()
        .reply("226 Done");
    // The second keep-alive listing is refused. TYPE A is still in force, so PASV comes first
    // again.
    server.pasv().on("LIST *.nomatch.*", "550 No files found");
    server.start();
    EngineHarness h(true);
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    h.log.clear();
    // With this setting the keep-alive is a LIST with a mask instead of a NOOP, as the script
    // expects. The interval is set only after the log was cleared, so that the log holds nothing
    // but keep-alive traffic.
    h.ftp.SetNoopStyle(false);
    h.ftp.SetNoopInterval(1);
    EXPECT_TRUE(server.finished(10000)) << server.report().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !h.ftp.Busy() && h.ftp.CurrentOperation() == opNone; }));
    // A long interval keeps a third keep-alive, for which the script has no step, from starting
    // during the checks.
    h.ftp.SetNoopInterval(600);
    EXPECT_TRUE(h.log.contains("info fiProgress -rw-r--r--   1 owner staff  1 Jan 16 2001 stray.txt"));
    EXPECT_FALSE(h.log.contains("info fiListingStarted"));
    EXPECT_FALSE(h.log.contains("event ListingDone"));
    EXPECT_TRUE(h.log.contains("error 29 Access denied or file not found")) << h.log.join('\n').toStdString();
    // The line for stray.txt was reported as progress only: the list still shows the result of the
    // listing the user asked for.
    EXPECT_EQ(Names(*h.ftp.FileList()), QStringList({"README"}));
}

}  // namespace
