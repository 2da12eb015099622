// The directory cache: file names, the file format, the age rule and damaged files.
#include "cache/FtpCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Every test runs against a fresh temporary home and a fixed day, 5 April 2024, so neither the
// real cache nor the real date can influence a result. The static helpers read, write and date
// cache files directly, past the functions under test.
class DirCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp also skips the test body, so no test runs without its own home.
        ASSERT_TRUE(home_.isValid());
        savedHome_ = qgetenv("SKIFFER_HOME");
        // Must come before InitDirCache: the tests expect the cache folder below this path, not
        // below the user's own home.
        qputenv("SKIFFER_HOME", home_.path().toUtf8());
        InitDirCache(QDate(2024, 4, 5));
    }
    void TearDown() override { qputenv("SKIFFER_HOME", savedHome_); }

    // The marker text tells a file that cannot be opened from an empty one, which would otherwise
    // both compare equal to "".
    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // WriteOnly truncates, so one path can be reused for several contents. The bytes are flushed
    // when the QFile goes out of scope, before the caller loads the file.
    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // ReadWrite keeps the content while the time is changed. The hour is 23:30 on purpose: half an
    // hour later is already the next calendar day, which a count of full 24-hour spans would miss.
    static void SetWritten(const QString& path, const QDate& day)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(day, QTime(23, 30)), QFileDevice::FileModificationTime));
    }
    // Add takes the description before the version, while the file stores the version first. The
    // second record fills both, so a swap of the two on either side shows up.
    static TMFtpFileInfoList TwoEntries()
    {
        TMFtpFileInfoList list;
        list.Add("notes.txt", "-rw-r--r--", "01/03/2001", "12,345", "", "", "");
        list.Add("my file", "lrwxrwxrwx", "", "7", "-> usr/lib", "a description", "3");
        return list;
    }
    static void ExpectSameRecords(const TMFtpFileInfoList& actual, const TMFtpFileInfoList& expected)
    {
        // Being fatal, this check returns before At(i) could run past the end of the shorter list.
        ASSERT_EQ(actual.Count(), expected.Count());
        for (int i = 0; i < actual.Count(); ++i) {
            const MFtpFileInfo& a = actual.At(i);
            const MFtpFileInfo& e = expected.At(i);
            EXPECT_EQ(a.FileName, e.FileName);
            EXPECT_EQ(a.Attrib, e.Attrib);
            EXPECT_EQ(a.Date, e.Date);
            EXPECT_EQ(a.Size, e.Size);
            EXPECT_EQ(a.Link, e.Link);
            EXPECT_EQ(a.Description, e.Description);
            EXPECT_EQ(a.Version, e.Version);
        }
    }

    QTemporaryDir home_;
    QByteArray savedHome_;
};

TEST_F(DirCache, FileNamesPerServerPortUserAndFolder)
{
    const QString folder = home_.path() + "/DirCache/";
    EXPECT_EQ(DirCacheFolder(), folder);
    EXPECT_TRUE(QDir(folder).exists());
    struct Case { const char* user; const char* remote; bool dirs; int port; const char* name; };
    // Slashes and backslashes become "-", while colon, star, question mark and double quote become
    // "~". The anonymous user, in any of the spellings tried here, and "FTP" leave out the user
    // part, but "anon" keeps it. In the last case "/../.." turns into "-..-..", so no separator is
    // left that could lead out of the cache folder.
    const Case cases[] = {
        {"anonymous", "/pub/docs", true, 21, "HOST[21]--pub-docs.cached"},
        {"Anonymous", "/", false, 21, "HOST[21]--.cachef"},
        {"FTP", "/", true, 2121, "HOST[2121]--.cached"},
        {"anon", "/pub", false, 21, "HOST[21]-(anon)--pub.cachef"},
        {"me", "/a\\b/c:d*e?f\"g", true, 21, "HOST[21]-(me)--a-b-c~d~e~f~g.cached"},
        {"x/../..", "/../..", true, 21, "HOST[21]-(x-..-..)--..-...cached"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirCacheFileName("HOST", c.user, c.remote, c.dirs, c.port).toStdString(), (folder + c.name).toStdString());
}

TEST_F(DirCache, WritesTheRecordFormatAndReadsItBack)
{
    const QString path = DirCacheFileName("HOST", "anonymous", "/pub", false, 21);
    SaveDirCache(path, TwoEntries());
    // The count comes first, then seven lines for each record. An empty value still takes its
    // line, since only the position tells which field a line belongs to. The size "12,345" is
    // stored as 12345.
    EXPECT_EQ(ReadFile(path), QByteArray("2\r\n"
                                         "notes.txt\r\n-rw-r--r--\r\n01/03/2001\r\n12345\r\n\r\n\r\n\r\n"
                                         "my file\r\nlrwxrwxrwx\r\n\r\n7\r\n-> usr/lib\r\n3\r\na description\r\n"));
    TMFtpFileInfoList read;
    // A successful load must replace this entry; if it appended, the count would be 3 instead of
    // 2.
    read.Add("old", "", "", "", "", "", "");
    EXPECT_TRUE(LoadDirCache(path, read, 7));
    ExpectSameRecords(read, TwoEntries());

    // Nothing but the renamed file is left in the folder.
    EXPECT_EQ(QDir(DirCacheFolder()).entryList(QDir::Files | QDir::Hidden), QStringList({QFileInfo(path).fileName()}));
}

TEST_F(DirCache, EmptyListingsAndOddValues)
{
    const QString path = DirCacheFileName("HOST", "anonymous", "/empty", true, 21);
    SaveDirCache(path, TMFtpFileInfoList());
    // An empty listing still produces a file, so a folder known to be empty loads successfully,
    // unlike one that was never cached.
    EXPECT_EQ(ReadFile(path), "0\r\n");
    TMFtpFileInfoList read;
    read.Add("old", "", "", "", "", "", "");
    EXPECT_TRUE(LoadDirCache(path, read, 0));
    EXPECT_EQ(read.Count(), 0);

    // A line break inside a value must not shift the following records.
    TMFtpFileInfoList odd;
    // The carriage return and the line feed each become one blank, which is why two blanks are
    // expected below.
    odd.Add("two\r\nlines", "-", "", "1", "", "", "");
    odd.Add("Ünïcödé name", "-", "", "2", "", "", "");
    SaveDirCache(path, odd);
    ASSERT_TRUE(LoadDirCache(path, read, 0));
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.At(0).FileName, "two  lines");
    EXPECT_EQ(read.At(1).FileName, "Ünïcödé name");
    EXPECT_EQ(read.At(1).Size, "2");
}

// A large list is written a piece at a time: the file holds exactly the whole text in
// UTF-8, also where a character of two UTF-16 units (an emoji) stands at a piece's end
// (pieces are 32,768 units long; the first name puts its emoji just before, on and
// just after that place).
TEST_F(DirCache, LargeListsAreWrittenWholeAcrossPieceBoundaries)
{
    const QString path = DirCacheFileName("HOST", "anonymous", "/large", false, 21);
    // With 32767 the first emoji occupies units 32767 and 32768, counted from 0, and so is split
    // between the first two pieces. Converting each half alone would lose the character.
    for (const int lead : {32766, 32767, 32768}) {
        TMFtpFileInfoList list;
        list.Add(QString(lead, u'x') + QStringLiteral("\U0001F600\U0001F600"), "-", "", "1", "", "", "");
        // 70,000 units are more than two full pieces (65,536), so at least one boundary is crossed
        // after a complete middle piece.
        for (int i = 0; list.Values().size() < 70000; ++i)
            list.Add(QStringLiteral("name %1 \U0001F600 \u00E9").arg(i), "-rw-r--r--", "16/12/2026 22:02:00",
                     QString::number(i), "", "", "");
        SaveDirCache(path, list);
        // The expected bytes come from converting the whole text in one call, so they do not
        // depend on where the pieces end.
        EXPECT_EQ(ReadFile(path), QByteArray::number(list.Count()) + "\r\n" + list.Values().toUtf8()) << lead;
        TMFtpFileInfoList read;
        ASSERT_TRUE(LoadDirCache(path, read, 0));
        ExpectSameRecords(read, list);
    }
}

TEST_F(DirCache, AgeIsCountedInDaysAgainstTheDayTheCacheWasSetUp)
{
    const QString path = DirCacheFileName("HOST", "anonymous", "/aged", false, 21);
    SaveDirCache(path, TwoEntries());
    SetWritten(path, QDate(2024, 3, 30));
    TMFtpFileInfoList read;
    struct Case { QDate today; int limit; bool used; };
    // The file was written on 30 March. On 5 April it is 6 days old and passes a limit of 7; on 6
    // April it is 7 days old and is refused, so the age must stay below the limit. With limit 1 it
    // is good only on the day of writing. Zero and negative limits switch the rule off.
    const Case cases[] = {
        {QDate(2024, 4, 5), 7, true},  {QDate(2024, 4, 6), 7, false}, {QDate(2024, 3, 30), 1, true},
        {QDate(2024, 3, 31), 1, false}, {QDate(2030, 1, 1), 0, true},  {QDate(2030, 1, 1), -5, true},
    };
    for (const Case& c : cases) {
        DirCacheToday() = c.today;
        EXPECT_EQ(LoadDirCache(path, read, c.limit), c.used) << c.today.toString().toStdString() << " " << c.limit;
    }
}

TEST_F(DirCache, DamagedOrMissingFilesAreRefusedAndLeaveTheListAlone)
{
    const QString path = DirCacheFolder() + "damaged.cachef";
    // The count line is tested empty, not numeric, negative and too large for a 64-bit integer;
    // the other two promise more lines than follow.
    const QByteArray damaged[] = {
        "",
        "x\r\n",
        "-1\r\n",
        "2\r\na\r\n-\r\n\r\n1\r\n\r\n\r\n\r\n",                // one record short
        "99999999999999999999999\r\n",
        "1\r\na\r\n-\r\n",                                       // cut inside a record
    };
    for (const QByteArray& bytes : damaged) {
        WriteFile(path, bytes);
        TMFtpFileInfoList list = TwoEntries();
        // Limit 0 turns the age rule off, so a refusal can only come from the content.
        EXPECT_FALSE(LoadDirCache(path, list, 0)) << bytes.constData();
        ExpectSameRecords(list, TwoEntries());
    }
    // The final line end may be missing.
    WriteFile(path, "1\na\n-\n\n1\n\n\n\n");
    // The lines written above end in a bare line feed, and the record still loads.
    TMFtpFileInfoList list;
    EXPECT_TRUE(LoadDirCache(path, list, 0));
    EXPECT_EQ(list.Count(), 1);

    TMFtpFileInfoList untouched = TwoEntries();
    EXPECT_FALSE(LoadDirCache(DirCacheFolder() + "missing.cachef", untouched, 0));
    ExpectSameRecords(untouched, TwoEntries());
}

TEST_F(DirCache, AFailedWriteIsSilentAndSetsTheCacheUpAgain)
{
    const QString path = DirCacheFileName("HOST", "anonymous", "/gone", false, 21);
    ASSERT_TRUE(QDir(DirCacheFolder()).removeRecursively());
    SaveDirCache(path, TwoEntries());  // the folder is gone: nothing written, nothing thrown
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(DirCacheFolder()).exists());
    // The failed call has created the folder again, so the same call now succeeds without another
    // InitDirCache.
    SaveDirCache(path, TwoEntries());
    TMFtpFileInfoList read;
    EXPECT_TRUE(LoadDirCache(path, read, 7));
    EXPECT_EQ(read.Count(), 2);
}

}  // namespace
