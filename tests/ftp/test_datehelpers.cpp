/*
 * Checks the conversions between dates and text: writing and reading by the current formats, the
 * sliding year window, and the date columns of UNIX, DOS and Unix-time listings. Formats and
 * current year are shared globals, so the fixture saves them, sets known values before a test and
 * puts them back afterwards. The listing parsers answer 01/01/1980 to a date they cannot read,
 * while TextToDateTime and EncodeDateWindowed throw EConvertError.
 */
#include "ftp/DateHelpers.h"
#include "platform/FormatSettings.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

namespace {

// Fixed formats and a fixed current year: nothing here depends on the machine's locale
// or clock.
class DateHelpersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before anything is changed; the accessors give references to state that outlives
        // the test.
        savedFormats_ = FormatSettings();
        savedYear_ = CurrentYear();
        // Reset to defaults first, so that fields not set below do not carry over from earlier
        // code.
        FormatSettings() = TFormatSettings();
        FormatSettings().ShortDateFormat = QStringLiteral("dd/MM/yyyy");
        FormatSettings().LongTimeFormat = QStringLiteral("HH:mm:ss");
        CurrentYear() = 2026;
    }
    // Runs after a failed test too, so tests may change the formats and the year without cleaning
    // up.
    void TearDown() override
    {
        FormatSettings() = savedFormats_;
        CurrentYear() = savedYear_;
    }
    static QDateTime At(int y, int m, int d, int h = 0, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min)); }

    TFormatSettings savedFormats_;
    int savedYear_ = 0;
};

// The window ends twenty years after the current year, and a later year drops a century: seen from
// 2026, 2046 stays and 2047 becomes 1947. Two-digit years follow the same limit, 46 giving 2046
// and 47 giving 1947.
TEST_F(DateHelpersTest, YearWindowSlidesWithTheCurrentYear)
{
    struct Case {
        int year;
        int currentYear;
        int expected;
    };
    const Case cases[] = {
        // As seen from 2000: the window ends in 2020.
        {2021, 2000, 1921}, {2099, 2000, 1999}, {2020, 2000, 2020}, {0, 2000, 2000},
        {20, 2000, 2020},   {21, 2000, 1921},   {99, 2000, 1999},   {1899, 2000, 3799},
        {1900, 2000, 1900},
        // As seen from 2026: this decade's dates stay where they are.
        {2021, 2026, 2021}, {2026, 2026, 2026}, {2046, 2026, 2046}, {2047, 2026, 1947},
        {5, 2026, 2005},    {46, 2026, 2046},   {47, 2026, 1947},   {99, 2026, 1999},
        {1980, 2026, 1980},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowYear(c.year, c.currentYear), c.expected) << c.year << " seen from " << c.currentYear;

    // DecodeDateWindowed takes no year argument and uses this global; from 2000 the limit is 2020,
    // so 2021 decodes as 1921.
    CurrentYear() = 2000;
    int y = 0, m = 0, d = 0;
    DecodeDateWindowed(ToDateTime(QDate(2021, 3, 1)), y, m, d);
    EXPECT_EQ(y, 1921);
    DecodeDateWindowed(ToDateTime(QDate(2020, 12, 31)), y, m, d);
    EXPECT_EQ(y, 2020);
    // 2001 is not a leap year, so the day does not exist.
    EXPECT_THROW(EncodeDateWindowed(2001, 2, 29), EConvertError);
}

TEST_F(DateHelpersTest, DateTimeTextsFollowTheFormats)
{
    EXPECT_EQ(DateTimeToText(ToDateTime(At(2024, 3, 5, 14, 7))), "05/03/2024 14:07:00");
    EXPECT_EQ(DateTimeToText(ToDateTime(At(2024, 3, 5))), "05/03/2024");  // midnight: no time
    EXPECT_EQ(DateToText(ToDateTime(At(2024, 3, 5, 14, 7))), "05/03/2024");
    // Changed in mid-test to show that the formats are read at the time of the call.
    FormatSettings().ShortDateFormat = QStringLiteral("M/d/yy");
    FormatSettings().LongTimeFormat = QStringLiteral("h:mm:ss AP");
    EXPECT_EQ(DateTimeToText(ToDateTime(At(2005, 12, 31, 23, 5))), "12/31/05 11:05:00 PM");
}

TEST_F(DateHelpersTest, TextToDateTimeReadsWhatDateTimeToTextWrites)
{
    struct Case {
        const char* shortDate;
        const char* longTime;
        const char* text;
        QDateTime expected;
    };
    // Reading is looser than writing: one-digit days, outer blanks and missing seconds are
    // accepted. Two-digit years go by the window, so from 2026 "05" is 2005 and "99" is 1999.
    const Case cases[] = {
        {"dd/MM/yyyy", "HH:mm:ss", "05/03/2024 14:07:09", At(2024, 3, 5, 14, 7).addSecs(9)},
        {"dd/MM/yyyy", "HH:mm:ss", "5/3/2024", At(2024, 3, 5)},
        {"dd/MM/yyyy", "HH:mm:ss", " 05/03/2024 14:07 ", At(2024, 3, 5, 14, 7)},
        {"M/d/yy", "h:mm:ss AP", "12/31/05 11:05:00 PM", At(2005, 12, 31, 23, 5)},
        {"M/d/yy", "h:mm:ss AP", "12/31/99 12:30:00 AM", At(1999, 12, 31, 0, 30)},
        {"yyyy-MM-dd", "HH:mm:ss", "2023-01-02 03:04:05", At(2023, 1, 2, 3, 4).addSecs(5)},
        {"dd.MM.yyyy", "HH:mm:ss", "31.12.2024", At(2024, 12, 31)},
        {"dd-MMM-yyyy", "HH:mm:ss", "05-Mar-2024 10:00:00", At(2024, 3, 5, 10, 0)},
    };
    for (const Case& c : cases) {
        FormatSettings().ShortDateFormat = c.shortDate;
        FormatSettings().LongTimeFormat = c.longTime;
        // Times are fractions of a day in floating point, so a few units of rounding in the last
        // place are allowed.
        EXPECT_DOUBLE_EQ(TextToDateTime(c.text), ToDateTime(c.expected)) << c.text;
    }
    // The last row left dd-MMM-yyyy behind; the texts below must fail under the usual formats.
    FormatSettings().ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    FormatSettings().LongTimeFormat = QStringLiteral("HH:mm:ss");
    // A right shape is not enough: 31 February and hour 25 are refused, and so is text left over
    // after a complete time.
    for (const char* bad : {"", "garbage", "31/02/2024", "05/03/2024 25:00:00", "1 2 3 x", "05/03", "05/03/2024 10:00:00 extra"})
        EXPECT_THROW(TextToDateTime(bad), EConvertError) << bad;
    try {
        TextToDateTime("nope");
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'nope' is not a valid date and time");
    }
}

TEST_F(DateHelpersTest, ParseUnixDate)
{
    struct Case {
        const char* text;
        QDateTime now;
        const char* expected;
    };
    // Mid-year, so that yearless dates fall on both sides: April stays in 2026, while August would
    // lie ahead and goes to 2025.
    const QDateTime mid2026 = At(2026, 6, 15, 12, 0);
    // Month names are case-sensitive, so "jan" is not read. An unreadable time such as "9:5" costs
    // only the time, but hour 25 costs the whole date.
    const Case cases[] = {
        {"Dec 31 23:59", At(2027, 1, 1, 0, 30), "31/12/2026 23:59:00"},  // more than two days ahead
        {"Jan  2 10:00", At(2027, 1, 1, 0, 30), "02/01/2027 10:00:00"},  // within two days: kept
        {"Feb 29 2001", mid2026, "01/01/1980"},
        {"jan 5 2001", mid2026, "01/01/1980"},
        {"Jan 5 2001", mid2026, "05/01/2001"},
        {"Jun 15 2001", mid2026, "15/06/2001"},
        {"Jul 4 1999", mid2026, "04/07/1999"},
        {"Apr 10 08:15", mid2026, "10/04/2026 08:15:00"},
        {"Aug 10 08:15", mid2026, "10/08/2025 08:15:00"},
        {"Mar 1 2020", mid2026, "01/03/2020"},
        {"May 1 2020", mid2026, "01/05/2020"},
        {"Sep 30 2024", mid2026, "30/09/2024"},
        {"Oct 1 2024", mid2026, "01/10/2024"},
        {"Nov 1 2024", mid2026, "01/11/2024"},
        {"Jun 1 9:5", mid2026, "01/06/2026"},  // unreadable time: 00:00
        {"Jun 1 25:00", mid2026, "01/01/1980"},
        {"Jun xx 2020", mid2026, "01/01/1980"},
        {"Jun 1 year", mid2026, "01/01/1980"},
        {"", mid2026, "01/01/1980"},
        {"Q", mid2026, "01/01/1980"},
        // Texts too long to be remembered read as any other.
        {"Jan 5 2001                                                  ", mid2026, "05/01/2001"},
        {"Apr 10 08:15 and a long tail of text that no real date has", mid2026, "10/04/2026 08:15:00"},
    };
    // Twice each: the second answer may come from what the first one remembered.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            EXPECT_EQ(ParseUnixDate(c.text, c.now), c.expected) << c.text;
}

TEST_F(DateHelpersTest, ParseDosDateReadsTheTwelveHourClock)
{
    struct Case {
        const char* date;
        const char* time;
        const char* expected;
    };
    // The date is month first. 12:09PM stays at 12, 12:08AM becomes 00:08, and a time without a
    // suffix is read on the 24-hour clock.
    const Case cases[] = {
        {"12-31-99", "11:05PM", "31/12/1999 23:05:00"},
        {"04-27-00", "12:09PM", "27/04/2000 12:09:00"},
        {"05-22-97", "12:08AM", "22/05/1997 00:08:00"},
        {"12-03-96", "06:38AM", "03/12/1996 06:38:00"},
        {"01-15-2024", "17:45", "15/01/2024 17:45:00"},
        {"02-30-2024", "10:00", "01/01/1980"},
        {"xx-yy-zz", "aa:bb", "01/01/1980"},  // every part defaults: 1 January 1980
        {"", "", "01/01/1980"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDosDate(c.date, c.time), c.expected) << c.date << " " << c.time;
}

TEST_F(DateHelpersTest, UnixTimeToText)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Seconds since 1970 shown in UTC, so the results do not depend on the machine's time zone.
    // Negative values reach back before 1970; the last number lies millions of years ahead and
    // gets the default date.
    const Case cases[] = {
        {"0", "01/01/1970"},          {"86399", "01/01/1970 23:59:59"}, {"1700000000", "14/11/2023 22:13:20"},
        {"-1", "31/12/1969 23:59:59"}, {"abc", "01/01/1980"},           {"", "01/01/1980"},
        {"99999999999999", "01/01/1980"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnixTimeToText(c.text), c.expected) << c.text;
}

}  // namespace
