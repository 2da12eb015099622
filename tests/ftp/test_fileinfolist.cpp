/*
 * Checks the list of directory-listing records without a server: records are added field by field,
 * then read back by index, as one joined text, or found by name. Adding reduces the size to its
 * digits and leaves the other values as they are. The look-up by name ignores case and has to stay
 * in step with the records when a list is cleared or assigned. Each test builds its own lists, so
 * none depends on another.
 */
#include "ftp/FileInfoList.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

namespace {

// For tests where only the name, and at times the size, matters. Add takes name, attributes, date,
// size, link, description and version, in that order.
void AddNamed(TMFtpFileInfoList& list, const QString& name, const QString& size = QString())
{
    list.Add(name, QStringLiteral("-rw-r--r--"), QStringLiteral("01/01/1980"), size, QString(), QString(), QString());
}

// Nothing is parsed or scaled: whatever is not a digit is dropped, so "4.5K" is kept as 45 and
// "abc" as an empty text. The result stays a string, so 5000000000, too large for 32 bits, comes
// through whole.
TEST(FileInfoList, SizesKeepOnlyTheirDigits)
{
    struct Case {
        const char* size;
        const char* stored;
    };
    const Case cases[] = {{"12,345", "12345"}, {"", ""}, {"-17", "17"}, {"4.5K", "45"}, {"1 234 567", "1234567"},
                          {"5000000000", "5000000000"}, {"abc", ""}};
    TMFtpFileInfoList list;
    for (const Case& c : cases)
        AddNamed(list, QString::fromLatin1(c.size) + "-file", c.size);
    // Records keep the order in which they were added, so record i belongs to cases[i].
    for (int i = 0; i < list.Count(); ++i) {
        MFtpFileInfo info;
        list.GetFileInfo(i, info);
        EXPECT_EQ(info.Size, cases[i].stored) << cases[i].size;
    }
}

TEST(FileInfoList, GetFileInfoCopiesEveryFieldButReserved)
{
    TMFtpFileInfoList list;
    // Each field gets a different value, so that two fields swapped on the way would be noticed.
    list.Add("name", "drwxr-xr-x", "date", "1,0", "-> target", "descr", "3");
    MFtpFileInfo info;
    info.Reserved = "caller's";
    list.GetFileInfo(0, info);
    EXPECT_EQ(info.FileName, "name");
    EXPECT_EQ(info.Attrib, "drwxr-xr-x");
    EXPECT_EQ(info.Date, "date");
    EXPECT_EQ(info.Size, "10");
    EXPECT_EQ(info.Link, "-> target");
    EXPECT_EQ(info.Description, "descr");
    EXPECT_EQ(info.Version, "3");
    EXPECT_EQ(info.Reserved, "caller's");

    // With one record only index 0 is valid: -1 lies just below, 1 equals the count, and 1000 is
    // far off. The message names the index asked for.
    for (int bad : {-1, 1, 1000}) {
        try {
            list.GetFileInfo(bad, info);
            // Reached only when nothing was thrown; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << bad;
        } catch (const EListIndexError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (%1)").arg(bad));
        }
    }
}

TEST(FileInfoList, IndexOfIgnoresCaseAndFindsTheFirst)
{
    TMFtpFileInfoList list;
    // "a" and "A" both become records, and either spelling finds the first, at 1. The escapes are
    // É and é in UTF-8, so case is ignored beyond ASCII too. An empty name is found like any
    // other.
    for (const char* name : {"README", "a", "A", "ReadMe.TXT", "\xc3\x89t\xc3\xa9.txt", ""})
        AddNamed(list, QString::fromUtf8(name));
    struct Case {
        const char* name;
        int position;
    };
    // The whole name has to match: a shortened "readm" and a "README " with a blank after it are
    // not found.
    const Case cases[] = {{"readme", 0}, {"a", 1}, {"A", 1}, {"README.txt", 3}, {"\xc3\xa9T\xc3\x89.TXT", 4},
                          {"", 5},       {"readm", -1}, {"README ", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(list.IndexOf(QString::fromUtf8(c.name)), c.position) << c.name;
}

TEST(FileInfoList, ClearAndAssign)
{
    TMFtpFileInfoList list;
    AddNamed(list, "one");
    AddNamed(list, "two");
    TMFtpFileInfoList copy;
    AddNamed(copy, "old");
    // Assign replaces what was there: "old" must vanish from the look-up as well as from the
    // records.
    copy.Assign(list);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.At(1).FileName, "two");
    EXPECT_EQ(copy.IndexOf("old"), -1);
    EXPECT_EQ(copy.IndexOf("TWO"), 1);

    copy.Assign(copy);  // assigning a list to itself keeps it
    EXPECT_EQ(copy.Count(), 2);

    TMFtpFileInfoList empty;
    copy.Assign(empty);
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(copy.IndexOf("one"), -1);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("one"), -1);
    AddNamed(list, "ONE");  // the index starts afresh after Clear
    EXPECT_EQ(list.IndexOf("one"), 0);
}

// Add itself takes repeated names, so the caller asks IndexOf first. Of b, a, B, c, A, b the first
// spelling of each remains: b, a, c.
TEST(FileInfoList, ListingPatternKeepsNamesUniqueInOrder)
{
    TMFtpFileInfoList list;
    const char* names[] = {"b", "a", "B", "c", "A", "b"};
    for (const char* name : names)
        if (list.IndexOf(name) < 0)
            AddNamed(list, name);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(0).FileName, "b");
    EXPECT_EQ(list.At(1).FileName, "a");
    EXPECT_EQ(list.At(2).FileName, "c");
}

// Empty values get their CR LF too, so a record is always seven lines. The order is not that of
// Add: the version comes before the description.
TEST(FileInfoList, ValuesLieInRecordOrderEachWithItsLineEnd)
{
    TMFtpFileInfoList list;
    list.Add("name", "-rw-r--r--", "date", "1,2", "-> t", "descr", "3");
    list.Add("", "", "", "", "", "", "");
    EXPECT_EQ(list.Values(), u"name\r\n-rw-r--r--\r\ndate\r\n12\r\n-> t\r\n3\r\ndescr\r\n"
                             u"\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    // The line ends put after each value do not count here, only those inside a value.
    EXPECT_FALSE(list.ValuesHoldLineBreaks());
    EXPECT_EQ(list.Value(0, TMFtpFileInfoList::fSize), u"12");
    EXPECT_EQ(list.Value(1, TMFtpFileInfoList::fName), u"");

    // A value's own CR or LF is kept as it is and marks the values as not cut by lines.
    const char* broken[] = {"a\rb", "a\nb", "\r", "first column\n"};
    for (const char* value : broken) {
        TMFtpFileInfoList odd;
        odd.Add("x", "-", "", "", "", value, "");
        EXPECT_TRUE(odd.ValuesHoldLineBreaks()) << value;
        EXPECT_EQ(odd.At(0).Description, value);
    }
    // Other control characters are no line breaks.
    TMFtpFileInfoList tabs;
    tabs.Add("a\tb", "\x01", "\x0b\x0c", "", "\x1f", "", "");
    EXPECT_FALSE(tabs.ValuesHoldLineBreaks());
    EXPECT_EQ(tabs.At(0).FileName, "a\tb");
}

// Values are kept in UTF-8: a record with anything beyond ASCII is encoded on its own,
// and the records around it, its line breaks, its size digits and the case-blind look-up
// of its name must come out as they went in. Values long enough to be copied in steps
// of eight and four characters are among them.
TEST(FileInfoList, ValuesBeyondAsciiComeBackAsTheyWentIn)
{
    // The emoji takes four bytes in UTF-8 and two units in UTF-16, the accented letters two bytes
    // and one unit, so lengths in the two encodings differ.
    const QString name = QString::fromUtf8("\xc3\x89t\xc3\xa9 r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80.txt");
    // The literal is split because "b" is a hex digit and would be read as part of the escape
    // before it.
    const QString description = QString::fromUtf8("d\xc3\xa9" "but\nsuite");
    TMFtpFileInfoList list;
    list.Add("first file of ascii.txt", "-rw-r--r--", "03/01/2027 16:22:00", "17", "", "", "");
    // The size holds a no-break space between its digits, which is dropped like any other
    // separator: 1234 remains.
    list.Add(name, "-rw-r--r--", QString::fromUtf8("3 d\xc3\xa9" "c."), QString::fromUtf8("1\xc2\xa0" "234"),
             QString::fromUtf8("-> cibl\xc3\xa9"), description, "2");
    // A plain record after the encoded one: a wrong length kept for the record before would shift
    // these values.
    list.Add("last", "drwx", "d", "9", "-> t", "", "");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(0).FileName, "first file of ascii.txt");
    EXPECT_EQ(list.At(0).Date, "03/01/2027 16:22:00");
    const MFtpFileInfo odd = list.At(1);
    EXPECT_EQ(odd.FileName, name);
    EXPECT_EQ(odd.Date, QString::fromUtf8("3 d\xc3\xa9" "c."));
    EXPECT_EQ(odd.Size, "1234");
    EXPECT_EQ(odd.Link, QString::fromUtf8("-> cibl\xc3\xa9"));
    EXPECT_EQ(odd.Description, description);
    EXPECT_EQ(odd.Version, "2");
    EXPECT_EQ(list.At(2).FileName, "last");
    EXPECT_EQ(list.At(2).Link, "-> t");
    EXPECT_TRUE(list.ValuesHoldLineBreaks());  // the description's own LF
    EXPECT_EQ(QByteArray(list.Utf8Values().data(), list.Utf8Values().size()), list.Values().toUtf8());
    EXPECT_EQ(list.IndexOf(name.toUpper()), 1);

    // A Kelvin sign folds to a plain "k": found whichever of the two was kept.
    const QString kelvin = QString(QChar(0x212A)) + "ilo";
    TMFtpFileInfoList kept;
    AddNamed(kept, kelvin);
    AddNamed(kept, "plain");
    EXPECT_EQ(kept.IndexOf("KILO"), 0);
    EXPECT_EQ(kept.IndexOf("kil"), -1);
    TMFtpFileInfoList asked;
    AddNamed(asked, "kilo");
    EXPECT_EQ(asked.IndexOf(kelvin), 0);
    // AddIfNew folds case as IndexOf does: the name with the Kelvin sign counts as "kilo", so it
    // answers false and adds nothing.
    EXPECT_FALSE(asked.AddIfNew(kelvin, u"-", u"", u"", u"", u"", u""));
    EXPECT_EQ(asked.Count(), 1);
}

}  // namespace
