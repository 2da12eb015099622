/*
 * Pins the rules of the text helpers with tables of inputs and expected results: splitting text
 * into fields, searching field lists, replacing without regard to case, trimming and decoding
 * bytes. The helpers keep no state between the calls made here, so the rows of a table can be
 * read, added or reordered one by one.
 */
#include "support/TextRoutines.h"

#include <gtest/gtest.h>

namespace {

TEST(TextRoutines, CountAndGetFields)
{
    // Fields are counted as separators plus one, so empty text has one field and a trailing
    // separator opens an empty last one.
    EXPECT_EQ(CountFields("", u'|'), 1);
    EXPECT_EQ(CountFields("a|b|", u'|'), 3);

    struct Case {
        const char* text;
        int index;
        const char* expected;
    };
    // Indexes start at 1. Zero, a negative index or one past the end gives an empty string, and
    // the white space around a field is trimmed.
    const Case cases[] = {
        {"RWED,RE, ,R", 1, "RWED"}, {"RWED,RE, ,R", 2, "RE"}, {"RWED,RE, ,R", 3, ""},
        {"RWED,RE, ,R", 4, "R"},    {"RWED,RE, ,R", 5, ""},   {"RWED,RE, ,R", 0, ""},
        {"RWED,RE, ,R", -3, ""},    {"", 1, ""},              {",,x", 3, "x"},
        {" \t padded\r\n ,b", 1, "padded"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetField(c.text, c.index, u','), c.expected) << c.text << " #" << c.index;
}

TEST(TextRoutines, FieldListContainsIgnoresCaseButDoesNotTrimTheItem)
{
    struct Case {
        const char* list;
        const char* item;
        bool expected;
    };
    // List entries are trimmed but the item is not: " b " in the list matches "b", while "B "
    // finds nothing. Entries match whole, so ".ht" is not found in ".htm". An empty item counts as
    // contained even in ".txt".
    const Case cases[] = {
        {"A| b ", "b", true},   {"A|b", "B ", false},   {".txt", "", true},  {"", "", true},
        {"", "a", false},       {".txt|.htm|.html", ".HTM", true},            {".txt|.htm|.html", ".ht", false},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", true},  // accented letters fold too
    };
    for (const Case& c : cases)
        EXPECT_EQ(FieldListContains(QString::fromUtf8(c.list), QString::fromUtf8(c.item), u'|'), c.expected)
            << c.list << " / " << c.item;
}

TEST(TextRoutines, IndexOfFieldInListFindsTheFirstLine)
{
    const QStringList lines{".txt|.htm", ".pl", ".HTM"};
    EXPECT_EQ(IndexOfFieldInList(lines, ".htm", u'|'), 0);
    EXPECT_EQ(IndexOfFieldInList(lines, ".PL", u'|'), 1);
    EXPECT_EQ(IndexOfFieldInList(lines, ".exe", u'|'), -1);
    EXPECT_EQ(IndexOfFieldInList(lines, "", u'|'), 0);  // a name without extension
    // Without lines there is nothing to match, not even for the empty item that fits the first
    // line above.
    EXPECT_EQ(IndexOfFieldInList({}, "", u'|'), -1);
}

TEST(TextRoutines, ReplaceAllNoCase)
{
    struct Case {
        const char* text;
        const char* searched;
        const char* replacement;
        const char* expected;
    };
    // The fifth row runs aaab, aab, ab, b: each replacement forms a new match with the letter
    // before it. Such repetition would never end where the replacement contains the searched text,
    // hence the single pass for those rows.
    const Case cases[] = {
        {"A/B/c", "/", ".", "A.B.c"},
        {"aXbx", "x", "-", "a-b-"},
        {"unchanged", "", "-", "unchanged"},
        {"none here", "/", ".", "none here"},
        {"aaab", "ab", "b", "b"},  // joined pieces are replaced in turn
        {"PUB.dir.Sub", ".", "/", "PUB/dir/Sub"},
        // replacements that contain the searched text end after one pass
        {"a.b.c", ".", "..", "a..b..c"},
        {"xX", "x", "Xx", "XxXx"},
        {"", "a", "b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAllNoCase(c.text, c.searched, c.replacement), c.expected)
            << c.text << " " << c.searched << "->" << c.replacement;
}

TEST(TextRoutines, TrimAndDecode)
{
    // Control characters are trimmed like spaces at both ends; inner spaces stay.
    EXPECT_EQ(TrimText(QString::fromLatin1("\x01 a b \x1f\x20", 7)), "a b");
    EXPECT_EQ(TrimText(" \t\r\n"), "");
    EXPECT_EQ(DecodeBytes("\xc5\xbe"), QStringLiteral("\u017e"));
    // E9 would open a multi-byte UTF-8 sequence, but "t" cannot continue it, so the bytes are read
    // as Latin-1.
    EXPECT_EQ(DecodeBytes("\xe9t\xe9"), QStringLiteral("\u00e9t\u00e9"));  // not UTF-8: Latin-1
}

}  // namespace
