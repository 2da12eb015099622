/*
 * Takes listing lines apart from the left and rewrites the servers' dates, times and protections
 * into one form. The token readers cut the front off `working` and leave the rest for the next
 * call, so columns must be taken in the order they stand in the line. Both integer readers run on
 * SkipBlanksAndSign and ReadDigits and differ only in what they accept after the digits. The
 * reordering date routines split at separators, widen short years, and let DateIfValid decide
 * which part is the month before the user's format is applied. Nothing is remembered between
 * calls.
 */
#include "ftp/FtpParseText.h"

#include "platform/FormatSettings.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

// The position gives the month number, and MonthFromName takes the first match, so this order also
// settles short texts: "MA" finds MARCH before MAY.
constexpr std::array<const char16_t*, 12> MonthNames = {
    u"JANUARY", u"FEBRUARY", u"MARCH",     u"APRIL",   u"MAY",      u"JUNE",
    u"JULY",    u"AUGUST",   u"SEPTEMBER", u"OCTOBER", u"NOVEMBER", u"DECEMBER"};

bool IsAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// Where a three-part date splits: the first "-", or the first "/" when it has no "-".
qsizetype DateSeparatorIn(const QString& text)
{
    const qsizetype dash = text.indexOf(u'-');
    return dash >= 0 ? dash : text.indexOf(u'/');
}

// Two-digit years of listings: 00..29 are this century, 30..99 the last one.
qint64 WindowTwoDigitYear(qint64 year)
{
    if (year < 30)
        return year + 2000;
    // Larger years pass through as they are: 2003 stays 2003, and 103 stays 103.
    if (year <= 99)
        return year + 1900;
    return year;
}

// Reads digits from `pos` on; saturates at the 64-bit limit. Returns the position after them.
qsizetype ReadDigits(const QString& text, qsizetype pos, bool negative, qint64& value, bool& overflow)
{
    value = 0;
    overflow = false;
    const qint64 limit = std::numeric_limits<qint64>::max();
    while (pos < text.size() && IsAsciiDigit(text.at(pos))) {
        const int digit = text.at(pos).unicode() - u'0';
        // The division keeps the test itself from overflowing: value * 10 + digit fits exactly
        // when this is false. Once `value` is the limit, each further digit lands here again, but
        // is still consumed, so the returned position lies after the whole number.
        if (value > (limit - digit) / 10) {
            overflow = true;
            value = limit;
        } else if (!overflow) {
            value = value * 10 + digit;
        }
        ++pos;
    }
    // Negating the largest value always fits, so a negative overflow stops one above the smallest
    // 64-bit number.
    if (negative)
        value = -value;
    return pos;
}

// Skips leading blanks and a sign; returns the position of the first digit.
qsizetype SkipBlanksAndSign(const QString& text, bool& negative)
{
    qsizetype pos = 0;
    while (pos < text.size() && text.at(pos) == u' ')
        ++pos;
    negative = false;
    // Only one sign is taken. In "+-5" the position stops at the "-", and ReadDigits then finds no
    // digit.
    if (pos < text.size() && (text.at(pos) == u'-' || text.at(pos) == u'+')) {
        negative = text.at(pos) == u'-';
        ++pos;
    }
    return pos;
}

}  // namespace

QString TrimBlanks(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == u' ')
        ++first;
    while (last > first && text.at(last - 1) == u' ')
        --last;
    return text.mid(first, last - first);
}

QString NextToken(QString& working)
{
    if (working.isEmpty())
        return {};
    // A blank at the very start gives an empty token first: " a b" yields "", then "a", then "b".
    // Input should therefore arrive trimmed.
    const qsizetype blank = working.indexOf(u' ');
    if (blank < 0) {
        QString token = working;
        working.clear();
        return token;
    }
    QString token = working.left(blank);
    // Trimming the rest makes a run of blanks between two columns count as one separator.
    working = TrimBlanks(working.mid(blank + 1));
    return token;
}

QString NextVmsNameToken(QString& working)
{
    const qsizetype semicolon = working.indexOf(u';');
    if (working.isEmpty() || semicolon < 0)
        return {};
    // The search starts at the ";", so blanks inside the name survive: "MY FILE.TXT;3 12" gives
    // "MY FILE.TXT;3" and leaves "12".
    const qsizetype blank = working.indexOf(u' ', semicolon);
    if (blank < 0) {
        QString token = working;
        working.clear();
        return token;
    }
    QString token = working.left(blank);
    working = TrimText(TrimBlanks(working.mid(blank + 1)));
    return token;
}

QString NextBracketToken(QString& working)
{
    const qsizetype bracket = working.indexOf(u']');
    if (bracket < 0)
        return {};
    // Blanks between the brackets stay in the token, which NextToken would split.
    QString token = working.left(bracket + 1);
    working = TrimBlanks(working.mid(bracket + 1));
    return token;
}

QString NthToken(const QString& text, int n)
{
    // Works on a copy and starts again from the first word, so `text` stays whole for further
    // calls. Asking beyond the last word yields an empty token and thus "-".
    QString working = text;
    QString token;
    for (int i = 0; i < n; ++i)
        token = NextToken(working);
    return token.isEmpty() ? QStringLiteral("-") : token;
}

qint64 LeadingInteger(const QString& text)
{
    bool negative = false;
    const qsizetype start = SkipBlanksAndSign(text, negative);
    qint64 value = 0;
    bool overflow = false;
    ReadDigits(text, start, negative, value, overflow);
    return value;
}

qint64 NumberOr(const QString& text, qint64 fallback)
{
    bool negative = false;
    const qsizetype start = SkipBlanksAndSign(text, negative);
    qint64 value = 0;
    bool overflow = false;
    const qsizetype end = ReadDigits(text, start, negative, value, overflow);
    // Refuses three cases: no digit at all, anything after the digits (even a blank), and
    // overflow. "12KB" gives the fallback here, where LeadingInteger gives 12.
    if (end == start || end != text.size() || overflow)
        return fallback;
    return value;
}

qint64 SaturatedMultiply(qint64 value, qint64 factor)
{
    qint64 result = 0;
    // The operands' signs tell which limit the true product passed. A zero factor cannot overflow,
    // so it needs no case of its own.
    if (__builtin_mul_overflow(value, factor, &result))
        return (value < 0) != (factor < 0) ? std::numeric_limits<qint64>::min()
                                           : std::numeric_limits<qint64>::max();
    return result;
}

QString TwoDigits(qint64 n)
{
    QString text = QString::number(n);
    return text.size() == 1 ? u'0' + text : text;
}

int MonthFromName(const QString& text)
{
    // Every name contains the empty text, so without this test an empty month would read as
    // January.
    if (text.isEmpty())
        return 0;
    for (int month = 0; month < int(MonthNames.size()); ++month)
        if (QStringView(MonthNames[month]).contains(text))
            return month + 1;
    return 0;
}

std::optional<QDate> DateIfValid(qint64 year, qint64 month, qint64 day)
{
    // The ranges are checked in 64 bits before narrowing to int; otherwise 4294969299 could turn
    // into the year 2003. QDate then rejects what the ranges let through, such as 31 April.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const QDate date{int(year), int(month), int(day)};
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString ShortDateText(const QDate& date)
{
    return date.toString(FormatSettings().ShortDateFormat);
}

QString LongTimeText(const QTime& time)
{
    return time.toString(FormatSettings().LongTimeFormat);
}

QString NormalizeTime(const QString& text)
{
    const QString upper = text.toUpper();
    if (upper.size() < 6)
        return upper;
    if (upper.contains(u"PM")) {
        qint64 hour = LeadingInteger(upper.left(2));
        // 12 PM stays 12, while "02:30PM" becomes 14 and mid(2, 3) adds ":30". That cut relies on
        // the hour filling two places.
        if (hour <= 11)
            hour += 12;
        return TwoDigits(hour) + upper.mid(2, 3);
    }
    return upper.left(5);
}

QString NormalizeDate(const QString& text)
{
    const qsizetype first = DateSeparatorIn(text);
    if (first < 0)
        return text;
    const QString a = TwoDigits(LeadingInteger(text.left(first)));
    const QString rest = text.mid(first + 1);
    const qsizetype second = DateSeparatorIn(rest);
    if (second < 0)
        return text;
    QString b = rest.left(second).toUpper();
    const QString c = rest.mid(second + 1);
    // A year that is no plain number becomes 1900, which the window leaves alone.
    const qint64 year = WindowTwoDigitYear(NumberOr(c, 1900));

    // A digit here means an all-number date. Month first is tried before day first: "11/27/99"
    // fits at once, "27/11/99" only on the second try, and "03/04/99" is taken as 4 March.
    if (!b.isEmpty() && IsAsciiDigit(b.at(0))) {
        if (auto date = DateIfValid(year, NumberOr(a, 0), NumberOr(b, 0)))
            return ShortDateText(*date);
        if (auto date = DateIfValid(year, NumberOr(b, 0), NumberOr(a, 0)))
            return ShortDateText(*date);
        return text;
    }
    // An unknown month name leaves `b` as text, and NumberOr then falls back to 1: "12-XYZ-2000"
    // becomes 12 January 2000.
    const int month = MonthFromName(b);
    if (month > 0)
        b = TwoDigits(month);
    const auto date = DateIfValid(year, NumberOr(b, 1), NumberOr(a, 0));
    // Only this branch throws; number-only dates that fit neither order come back unchanged.
    if (!date)
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    return ShortDateText(*date);
}

QString NormalizeDateYMD(const QString& text)
{
    const qsizetype first = DateSeparatorIn(text);
    if (first < 0)
        return text;
    const QString rest = text.mid(first + 1);
    const qsizetype second = DateSeparatorIn(rest);
    if (second < 0)
        return text;
    // Unreadable parts take defaults instead of failing the date: "2003/03/" becomes 1 March 2003.
    const qint64 year = WindowTwoDigitYear(NumberOr(text.left(first), 1900));
    const qint64 month = NumberOr(rest.left(second), 1);
    const qint64 day = NumberOr(rest.mid(second + 1), 1);
    if (auto date = DateIfValid(year, month, day))
        return ShortDateText(*date);
    // Second try with the last two parts swapped: "2003/27/11" has no month 27, so it becomes 27
    // November.
    if (auto date = DateIfValid(year, day, month))
        return ShortDateText(*date);
    return text;
}

QString DosDateText(const QString& text)
{
    QString date = text;
    date.replace(u'-', u'/');
    // IIS and others may write the year with four digits: take it as it stands rather
    // than reading its first two digits as a two-digit year.
    const QString fourDigits = date.mid(6, 4);
    if (fourDigits.size() == 4 && std::all_of(fourDigits.begin(), fourDigits.end(), IsAsciiDigit))
        return date.left(6) + fourDigits;
    // The cuts count characters, so day and month must take two places each. Trailing blanks do no
    // harm: "99  " fails the four-digit test and is read here as 99, giving 1999.
    const qint64 year = LeadingInteger(date.mid(6, 2));
    return date.left(6) + QString::number(year >= 30 ? year + 1900 : year + 2000);
}

QString VmsProtectionToAttrib(const QString& text)
{
    QString protection = text;
    if (protection.startsWith(u'('))
        protection.remove(0, 1);
    QString attrib = QStringLiteral("----------");
    for (int group = 0; group < 3; ++group) {
        const QString field = GetField(protection, group + 1, u',');
        // Place 0 is the file type and stays "-", so the groups start at 1, 4 and 7. Other
        // letters, such as D, and the closing ")" are passed over.
        const int base = 1 + group * 3;
        if (field.contains(u'R'))
            attrib[base] = u'r';
        if (field.contains(u'W'))
            attrib[base + 1] = u'w';
        if (field.contains(u'E'))
            attrib[base + 2] = u'x';
    }
    return attrib;
}

QString NameWithoutExtension(const QString& text)
{
    // The folder part goes first, so that a dot in a folder name is not taken for the extension.
    // With neither separator both searches give -1 and the whole text is kept. Only the last
    // extension is dropped: "A.B.C" gives "A.B".
    const qsizetype cut = std::max(text.lastIndexOf(u'\\'), text.lastIndexOf(u':'));
    QString name = text.mid(cut + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return name;
}
