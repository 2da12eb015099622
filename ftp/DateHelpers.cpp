#include "ftp/DateHelpers.h"

#include "platform/FormatSettings.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

// How far ahead of the current year a year still counts as this century.
constexpr int kYearWindowAhead = 20;

bool TryEncodeDateWindowed(int year, int month, int day, TDateTime& value)
{
    return TryEncodeDate(WindowYear(year), month, day, value);
}

QString ConversionErrorText(const QString& text)
{
    return QStringLiteral("'%1' is not a valid date and time").arg(text);
}

// The order in which day, month and year appear in a date format ("dd/MM/yyyy" ->
// "dMy"), and whether the year is written with two digits only.
QString ComponentOrder(const QString& format)
{
    QString order;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && (c == u'd' || c == u'M' || c == u'y') && !order.contains(c))
            order.append(c);
    }
    return order;
}

// A two-digit year is taken in the current century, then the window decides.
int FullYear(const QString& digits)
{
    const int year = digits.toInt();
    return digits.size() <= 2 ? 2000 + year : year;
}

// Only digits, blanks, the formats' own punctuation and the AM/PM markers may appear
// in a date text; anything else is not a date.
bool HasOnlyDateCharacters(const QString& text, const TFormatSettings& formats)
{
    static const QRegularExpression ampm(QStringLiteral("\\b[AaPp][Mm]?\\b"));
    QString rest = text;
    rest.remove(ampm);
    const QString punctuation = formats.ShortDateFormat + formats.LongTimeFormat + formats.DateSeparator +
                                formats.TimeSeparator + QStringLiteral(":./-");
    for (QChar c : rest)
        if (!c.isDigit() && !c.isSpace() && (c.isLetter() || !punctuation.contains(c)))
            return false;
    return true;
}

bool TryReadNumericDateTime(const QString& text, const TFormatSettings& formats, TDateTime& value)
{
    const QString order = ComponentOrder(formats.ShortDateFormat);
    if (order.size() != 3 || formats.ShortDateFormat.contains(QLatin1String("MMM")) ||
        !HasOnlyDateCharacters(text, formats))
        return false;
    static const QRegularExpression digitRuns(QStringLiteral("\\d+"));
    QStringList numbers;
    for (auto it = digitRuns.globalMatch(text); it.hasNext();)
        numbers.append(it.next().captured());
    if (numbers.size() != 3 && numbers.size() != 5 && numbers.size() != 6)
        return false;
    int year = 0, month = 0, day = 0;
    for (int i = 0; i < 3; ++i) {
        if (numbers.at(i).size() > 4)
            return false;
        const QChar which = order.at(i);
        if (which == u'y')
            year = FullYear(numbers.at(i));
        else if (which == u'M')
            month = numbers.at(i).toInt();
        else
            day = numbers.at(i).toInt();
    }
    int hour = numbers.size() > 3 ? numbers.at(3).toInt() : 0;
    const int minute = numbers.size() > 4 ? numbers.at(4).toInt() : 0;
    const int second = numbers.size() > 5 ? numbers.at(5).toInt() : 0;
    if (text.contains(QLatin1String("PM"), Qt::CaseInsensitive) && hour >= 1 && hour < 12)
        hour += 12;
    else if (text.contains(QLatin1String("AM"), Qt::CaseInsensitive) && hour == 12)
        hour = 0;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDateWindowed(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time))
        return false;
    value = date + time;
    return true;
}

// Formats with month names are left to Qt's own reader (in the C locale, as written).
bool TryReadNamedDateTime(const QString& text, const TFormatSettings& formats, TDateTime& value)
{
    const QLocale c = QLocale::c();
    QDateTime read = c.toDateTime(text, formats.ShortDateFormat + u' ' + formats.LongTimeFormat);
    if (!read.isValid()) {
        const QDate date = c.toDate(text, formats.ShortDateFormat);
        if (date.isValid())
            read = QDateTime(date, QTime(0, 0));
    }
    if (!read.isValid())
        return false;
    int year = read.date().year();
    if (!formats.ShortDateFormat.contains(QLatin1String("yyyy")))
        year = 2000 + year % 100;
    TDateTime date = 0;
    if (!TryEncodeDateWindowed(year, read.date().month(), read.date().day(), date))
        return false;
    value = date + ToDateTime(QDate(1899, 12, 30), read.time());
    return true;
}

QString DefaultListingDateText()
{
    return DateTimeToText(DefaultListingDate());
}

// The month of a listing's abbreviation, from its letters as the rules below give it
// (exact letter case); 0 when the first letter is none of these.
int UnixMonth(const QString& text)
{
    struct Rule {
        char16_t first;
        int position;     // 1-based place of `letter`; 0: the rule needs nothing more
        char16_t letter;
        int month;
    };
    static constexpr Rule kRules[] = {
        {u'A', 2, u'p', 4}, {u'A', 0, 0, 8},  {u'D', 0, 0, 12}, {u'F', 0, 0, 2},
        {u'J', 2, u'a', 1}, {u'J', 3, u'n', 6}, {u'J', 0, 0, 7}, {u'M', 3, u'r', 3},
        {u'M', 0, 0, 5},    {u'N', 0, 0, 11}, {u'O', 0, 0, 10}, {u'S', 0, 0, 9},
    };
    if (text.isEmpty())
        return 0;
    for (const Rule& rule : kRules) {
        if (text.at(0) != QChar(rule.first))
            continue;
        if (rule.position == 0 || (text.size() >= rule.position && text.at(rule.position - 1) == QChar(rule.letter)))
            return rule.month;
    }
    return 0;
}

bool ReadInteger(const QString& text, int& value)
{
    bool ok = false;
    const int read = TrimText(text).toInt(&ok);
    if (ok)
        value = read;
    return ok;
}

}  // namespace

int& CurrentYear()
{
    static int year = QDate::currentDate().year();
    return year;
}

QString CurrentYearText()
{
    return QString::number(CurrentYear());
}

int WindowYear(int year, int currentYear)
{
    const int limit = currentYear + kYearWindowAhead;
    const auto y = static_cast<int>(static_cast<quint16>(year));
    if (y > limit)
        return y - 100;
    if (y <= limit - 2000)
        return y + 2000;
    if (y <= 1899)
        return y + 1900;
    return y;
}

TDateTime EncodeDateWindowed(int year, int month, int day)
{
    TDateTime value = 0;
    if (!TryEncodeDateWindowed(year, month, day, value))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return value;
}

void DecodeDateWindowed(TDateTime value, int& year, int& month, int& day)
{
    const QDate date = DateOf(value);
    year = date.isValid() ? WindowYear(date.year()) : 0;
    month = date.month();
    day = date.day();
}

QString DateTimeToText(TDateTime value)
{
    int year = 0, month = 0, day = 0;
    DecodeDateWindowed(value, year, month, day);
    QDate date(year, month, day);
    if (!date.isValid())
        date = DateOf(value);  // the window may point at a 29 February that did not exist
    if (!date.isValid())
        return QString();
    const TFormatSettings& formats = FormatSettings();
    const QLocale c = QLocale::c();
    QString text = c.toString(date, formats.ShortDateFormat);
    const QTime time = TimeOf(value);
    if (time.msecsSinceStartOfDay() != 0)
        text += u' ' + c.toString(time, formats.LongTimeFormat);
    return text;
}

QString DateToText(TDateTime value)
{
    return DateTimeToText(static_cast<double>(static_cast<qint64>(value)));
}

TDateTime TextToDateTime(const QString& text)
{
    const QString trimmed = TrimText(text);
    const TFormatSettings& formats = FormatSettings();
    TDateTime value = 0;
    if (TryReadNumericDateTime(trimmed, formats, value) || TryReadNamedDateTime(trimmed, formats, value))
        return value;
    throw EConvertError(ConversionErrorText(text));
}

TDateTime DefaultListingDate()
{
    TDateTime value = 0;
    TryEncodeDate(1980, 1, 1, value);
    return value;
}

QString ParseUnixDate(const QString& text, const QDateTime& now)
{
    const int month = UnixMonth(text);
    if (month == 0)
        return DefaultListingDateText();
    QString rest = text.mid(text.indexOf(u' ') + 1);
    while (rest.startsWith(u' '))
        rest.remove(0, 1);
    int day = 0;
    if (!ReadInteger(rest.left(2), day))
        return DefaultListingDateText();
    rest.remove(0, rest.size() > 2 && rest.at(2) == u' ' ? 3 : 2);

    int year = 0, hour = 0, minute = 0;
    if (rest.contains(u':')) {
        year = now.date().year();
        if (!ReadInteger(rest.left(2), hour) || !ReadInteger(rest.mid(3, 2), minute))
            hour = minute = 0;
    } else if (!ReadInteger(rest, year)) {
        return DefaultListingDateText();
    }
    TDateTime date = 0, time = 0;
    if (!TryEncodeDateWindowed(year, month, day, date) || !TryEncodeTime(hour, minute, 0, 0, time))
        return DefaultListingDateText();
    // A date shown with a time of day lies within the last twelve months.
    if (date + time > ToDateTime(now) + 2 && !TryEncodeDateWindowed(year - 1, month, day, date))
        return DefaultListingDateText();
    return DateTimeToText(date + time);
}

QString ParseDosDate(const QString& dateText, const QString& timeText)
{
    int month = 1, day = 1, year = 1980, hour = 0, minute = 0;
    ReadInteger(dateText.mid(0, 2), month);
    ReadInteger(dateText.mid(3, 2), day);
    ReadInteger(dateText.mid(6, 4), year);
    ReadInteger(timeText.mid(0, 2), hour);
    ReadInteger(timeText.mid(3, 2), minute);
    // Windows servers write a 12-hour clock ("11:05PM"); it must not read as morning.
    const QString marker = timeText.mid(5).trimmed().toUpper();
    if (marker.startsWith(u'P') && hour >= 1 && hour < 12)
        hour += 12;
    else if (marker.startsWith(u'A') && hour == 12)
        hour = 0;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDateWindowed(year, month, day, date) || !TryEncodeTime(hour, minute, 0, 0, time))
        return DefaultListingDateText();
    return DateTimeToText(date + time);
}

QString UnixTimeToText(const QString& text)
{
    bool ok = false;
    const qint64 seconds = TrimText(text).toLongLong(&ok);
    // Beyond these bounds the value is no date of the years 1 to 9999.
    constexpr qint64 kLimit = 253402300799LL;
    if (!ok || seconds < -62135596800LL || seconds > kLimit)
        return DefaultListingDateText();
    const TDateTime value = kUnixEpochDate + static_cast<double>(seconds / 86400) +
                            static_cast<double>(seconds % 86400) / 86400.0;
    if (!DateOf(value).isValid())
        return DefaultListingDateText();
    return DateTimeToText(value);
}
