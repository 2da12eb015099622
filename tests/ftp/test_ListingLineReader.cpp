// Cutting listing data into lines: every kind of line end, lines split between reads at
// every byte, lines too long to keep, and an endless line in bounded memory.
#include "CaseName.h"
#include "ftp/ListingLineReader.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

// What the reader gave: "line" for a line, "dropped <length>" for a line too long; the
// unfinished rest at the end as "rest <text>" or "dropped rest <length>".
QStringList Read(const QList<QByteArray>& chunks)
{
    TListingLineReader reader;
    QStringList out;
    for (const QByteArray& chunk : chunks)
        reader.Feed(
            chunk, [&](QByteArrayView line) { out << "line " + QString::fromLatin1(line.toByteArray()); },
            [&](qint64 length) { out << "dropped " + QString::number(length); });
    qint64 dropped = 0;
    const QByteArray rest = reader.TakeRest(dropped);
    if (dropped > 0)
        out << "dropped rest " + QString::number(dropped);
    else if (!rest.isEmpty())
        out << "rest " + QString::fromLatin1(rest);
    return out;
}

struct LineEndCase {
    const char* what;
    QByteArray data;
    QStringList lines;
};

const QByteArray Long(TListingLineReader::MaxLineBytes, 'x');
const QByteArray TooLong(TListingLineReader::MaxLineBytes + 1, 'y');

const LineEndCase LineEndCases[] = {
    {"CR LF", "a\r\nb\r\n", {"line a", "line b"}},
    {"bare LF", "a\nb\n", {"line a", "line b"}},
    {"bare CR", "a\rb\r", {"line a", "line b"}},
    {"mixed", "a\r\nb\nc\rd", {"line a", "line b", "line c", "rest d"}},
    {"LF CR is two line ends", "a\n\rb\n", {"line a", "line ", "line b"}},
    {"empty lines kept", "\r\n\r\nz\r\n", {"line ", "line ", "line z"}},
    {"stops mid-line", "a\r\nhalf a li", {"line a", "rest half a li"}},
    {"nothing", "", {}},
    {"line at the bound is kept", Long + "\r\nb\r\n", {"line " + QString(Long), "line b"}},
    {"line over the bound is dropped", "a\r\n" + TooLong + "\r\nb\r\n", {"line a", "dropped 65537", "line b"}},
    {"unfinished line over the bound", "a\n" + TooLong, {"line a", "dropped rest 65537"}},
    // Lines are searched eight bytes at a time: line ends at every place of such a word,
    // beside bytes next to CR and LF in value and bytes with the high bit set.
    {"line ends at every place of a word",
     "1\r\n12\n123\r1234\r\n12345\n123456\r1234567\r\n12345678\n\x0b\x0c\x0e\x8a\x8d\xff\x09z\r\n"
     "\x8d\x8a\x0d\x8a\x0a\x8d",
     {"line 1", "line 12", "line 123", "line 1234", "line 12345", "line 123456", "line 1234567", "line 12345678",
      "line " + QString::fromLatin1("\x0b\x0c\x0e\x8a\x8d\xff\x09z"), "line " + QString::fromLatin1("\x8d\x8a"),
      "line " + QString::fromLatin1("\x8a"), "rest " + QString::fromLatin1("\x8d")}},
};

class ListingLineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(ListingLineEnds, GiveTheSameLinesHoweverTheDataIsCut)
{
    const LineEndCase& c = GetParam();
    EXPECT_EQ(Read({c.data}), c.lines);
    // Cut into two reads at every byte (for the long cases, around the interesting bytes).
    for (qsizetype cut = 0; cut <= c.data.size(); ++cut) {
        if (c.data.size() > 100 && cut > 8 && cut < c.data.size() - 8 && qAbs(cut - Long.size()) > 4)
            continue;
        ASSERT_EQ(Read({c.data.left(cut), c.data.mid(cut)}), c.lines) << "cut at " << cut;
    }
    // One byte per read.
    if (c.data.size() < 100) {
        QList<QByteArray> bytes;
        for (char b : c.data)
            bytes << QByteArray(1, b);
        EXPECT_EQ(Read(bytes), c.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingLineEnds, ::testing::ValuesIn(LineEndCases), CaseName());

TEST(ListingLineReader, EndlessLineIsHeldInBoundedMemoryAndReportedOnce)
{
    TListingLineReader reader;
    const QByteArray piece(32768, 'n');
    constexpr qint64 Total = 50LL * 1024 * 1024;
    int lines = 0, drops = 0;
    qsizetype mostHeld = 0;
    for (qint64 sent = 0; sent < Total; sent += piece.size()) {
        reader.Feed(piece, [&](QByteArrayView) { ++lines; }, [&](qint64) { ++drops; });
        mostHeld = qMax(mostHeld, reader.HeldBytes());
    }
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(drops, 0);  // not ended yet: reported when it ends or when the listing does
    EXPECT_LE(mostHeld, 2 * TListingLineReader::MaxLineBytes);
    qint64 dropped = 0;
    EXPECT_TRUE(reader.TakeRest(dropped).isEmpty());
    EXPECT_EQ(dropped, Total);

    // Ended after all: one drop of the whole length, then reading goes on normally.
    for (qint64 sent = 0; sent < Total; sent += piece.size())
        reader.Feed(piece, [&](QByteArrayView) { ++lines; }, [&](qint64 length) { EXPECT_EQ(length, Total); ++drops; });
    reader.Feed("\r\nnext\r\n", [&](QByteArrayView line) { EXPECT_EQ(line, "next"); ++lines; }, [&](qint64 length) {
        EXPECT_EQ(length, Total);
        ++drops;
    });
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(lines, 1);
}

}  // namespace
