// Listings that servers get wrong: odd line ends, zero bytes, lines without end or of
// endless length, repeated names, odd names, other encodings, a million entries. Each
// gives the entries it can, says what it dropped, and leaves whole cache files.
#include "CaseName.h"
#include "EngineHarness.h"
#include "cache/FtpCache.h"
#include "platform/ProgramFolders.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Keeps the order of the list, so the comparisons check the order of entries as well as their
// names.
QStringList Names(const TMFtpFileInfoList& list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.At(i).FileName;
    return names;
}

// The type character leads the line: '-' makes a file and 'd' a folder. The name is appended
// untouched, so it may hold blanks or bytes that are not UTF-8.
QByteArray UnixLine(const QByteArray& name, char type = '-')
{
    return type + QByteArray("rw-r--r--   1 owner staff  42 Jan 16  2001 ") + name;
}

// The files and folders are the names expected in list order. dropMessages counts the messages
// about dropped data, not the lines or bytes that were lost.
struct BadListingCase {
    const char* what;
    QByteArray data;
    QStringList files;
    QStringList folders;
    int dropMessages;
};

const QByteArray FiftyMegabytes(50 * 1024 * 1024, 'x');

std::vector<BadListingCase> BadListingCases()
{
    // In the zero byte case b.txt survives without its line end, while "lost" and the whole c.txt
    // line behind it go, all under one message. In the repeated name case A.TXT counts as a.txt
    // again and the first spelling stays, but the folder a.txt is kept because files and folders
    // are separate lists. Of the two names with leading blanks, the DOS style line keeps one blank
    // and the Unix style line keeps none.
    const QByteArray a = UnixLine("a.txt"), b = UnixLine("b.txt"), c = UnixLine("c.txt");
    return {
        {"bare LF", a + "\n" + b + "\n" + c + "\n", {"a.txt", "b.txt", "c.txt"}, {}, 0},
        {"bare CR", a + "\r" + b + "\r" + c + "\r", {"a.txt", "b.txt", "c.txt"}, {}, 0},
        {"mixed line ends", a + "\r\n" + b + "\n" + c + "\r" + UnixLine("d", 'd') + "\n\r\n", {"a.txt", "b.txt", "c.txt"},
         {"d"}, 0},
        {"zero byte ends its read", a + "\r\n" + b + '\0' + "lost\r\n" + c + "\r\n", {"a.txt", "b.txt"}, {}, 1},
        {"line over 64 KiB between good ones", a + "\r\n" + UnixLine(QByteArray(70000, 'n')) + "\r\n" + b + "\r\n",
         {"a.txt", "b.txt"}, {}, 1},
        {"50 MB without a line end", a + "\r\n" + FiftyMegabytes, {"a.txt"}, {}, 1},
        {"stops mid-line", a + "\r\n" + b, {"a.txt", "b.txt"}, {}, 0},
        {"same name twice", a + "\r\n" + UnixLine("A.TXT") + "\r\n" + a + "\r\n" + UnixLine("a.txt", 'd') + "\r\n",
         {"a.txt"}, {"a.txt"}, 0},
        {"names with leading blanks",
         "01-16-99  10:43AM       <DIR>           old stuff\r\n" + UnixLine("  spaced.txt") + "\r\n", {"spaced.txt"},
         {" old stuff"}, 0},
        {"names of digits only", UnixLine("2001") + "\r\n" + "01-16-99  10:43AM                  512 1999\r\n",
         {"2001", "1999"}, {}, 0},
        // Bytes that are not UTF-8 on a server whose names are: kept, shown escaped.
        {"not UTF-8", UnixLine("caf\xe9.txt") + "\r\n" + UnixLine("\xcf\xf0\xe8\xe2\xe5\xf2.txt") + "\r\n",
         {QStringLiteral("caf\\xE9.txt"), QStringLiteral("\\xCF\\xF0\\xE8\\xE2\\xE5\\xF2.txt")}, {}, 0},
        {"UTF-8", UnixLine("\xd0\x9f\xd1\x80\xd0\xb8.txt") + "\r\n", {QString::fromUtf8("\u041f\u0440\u0438.txt")}, {}, 0},
    };
}

class BadListings : public ::testing::TestWithParam<BadListingCase> {};

TEST_P(BadListings, GiveWhatTheyCanAndSayWhatTheyDropped)
{
    const BadListingCase& c = GetParam();
    ScriptedFtpServer server;
    // The script follows the order of the session: type, passive mode, LIST, then the data, its
    // close and the final reply.
    StandardLogin(server).on("TYPE A", "200 Type set to A").pasv().on("LIST", "150 Here it comes").openData()
        .sendData(c.data).closeData().reply("226 Done");
    server.start();
    QDir().mkpath(ProgramFolder() + "/Temp");
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    // Drops what the login logged, so that the message counts below belong to the listing alone.
    h.log.clear();
    h.ftp.List();
    // The long limit leaves room for the 50 MB case.
    ASSERT_TRUE(h.WaitFor("event ListingDone", 60000)) << h.log.join('\n').toStdString();
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();

    EXPECT_EQ(Names(*h.ftp.FileList()), c.files);
    EXPECT_EQ(Names(*h.ftp.DirectoryList()), c.folders);
    // Dropped data is reported as information; the check after this one makes sure that it does
    // not also raise an error.
    const QStringList drops = h.log.filter("info fiListingDataDropped");
    EXPECT_EQ(drops.size(), c.dropMessages) << h.log.join('\n').left(2000).toStdString();
    EXPECT_TRUE(h.log.filter("error").isEmpty()) << h.log.join('\n').left(2000).toStdString();

    // The cache holds exactly what the listing gave.
    for (const bool folders : {false, true}) {
        TMFtpFileInfoList cached;
        // The path is built from server, user, directory, kind of entry and port, so files and
        // folders are cached apart and each is loaded from its own file.
        const QString path = DirCacheFileName(h.ftp.Server(), h.ftp.Username(), h.ftp.CurrentDirectory(), folders,
                                              h.ftp.Port);
        ASSERT_TRUE(LoadDirCache(path, cached, 0)) << path.toStdString();
        EXPECT_EQ(Names(cached), folders ? c.folders : c.files);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadListings, ::testing::ValuesIn(BadListingCases()), CaseName());

TEST(BadListingMessages, SayHowMuchWasDroppedAndWhy)
{
    const QByteArray overlong = UnixLine(QByteArray(70000, 'n'));
    ScriptedFtpServer server;
    StandardLogin(server).on("TYPE A", "200 Type set to A").pasv().on("LIST", "150 Here it comes").openData()
        .sendData(overlong + "\r\n" + QByteArray("ok\0tail", 7)).closeData().reply("226 Done");
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.log.clear();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    // The line is 44 bytes of attributes, owner, size and date plus 70000 of name, so the message
    // must say 70044; the line end is not counted.
    EXPECT_TRUE(h.Contains(QString("info fiListingDataDropped A listing line of %1 bytes was dropped: lines longer "
                                   "than 65536 bytes are not read.")
                               .arg(overlong.size())))
        << h.log.join('\n').toStdString();
    // Only the four bytes of "tail" are counted, not the zero byte itself.
    EXPECT_TRUE(h.Contains("info fiListingDataDropped 4 bytes of listing data after a zero byte were dropped."))
        << h.log.join('\n').toStdString();
}

TEST(BadListingMessages, AMillionEntriesAreAllListedAndCached)
{
    constexpr int Count = 1000000;
    QByteArray data;
    // The longest line takes 42 bytes with its line end, so 48 for each entry spares the array
    // from growing while it is filled.
    data.reserve(Count * 48);
    for (int i = 0; i < Count; ++i)
        data += "-rw-r--r-- 1 o g " + QByteArray::number(i % 9000) + " Jan 16 2001 f" + QByteArray::number(i) + "\n";
    ScriptedFtpServer server;
    StandardLogin(server).on("TYPE A", "200 Type set to A").pasv().on("LIST", "150 Here it comes").openData()
        .sendData(data).closeData().reply("226 Done");
    server.start();
    data.clear();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server));
    h.ftp.List();
    // Five minutes, since a million lines must be sent, parsed, checked for repeated names and
    // cached before the event comes.
    ASSERT_TRUE(h.WaitFor("event ListingDone", 300000));
    ASSERT_EQ(h.ftp.FileList()->Count(), Count);
    // The last line sent is also the last entry, so the order held to the end.
    EXPECT_EQ(h.ftp.FileList()->At(Count - 1).FileName, "f999999");
    TMFtpFileInfoList cached;
    ASSERT_TRUE(LoadDirCache(DirCacheFileName(h.ftp.Server(), h.ftp.Username(), h.ftp.CurrentDirectory(), false,
                                              h.ftp.Port),
                             cached, 0));
    EXPECT_EQ(cached.Count(), Count);
}

}  // namespace
