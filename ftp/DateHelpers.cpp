#include "ftp/DateHelpers.h"

#include "platform/FormatSettings.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <QHash>
#include <algorithm>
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
int UnixMonth(QStringView text)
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

namespace {

QString FormatDateTimeText(TDateTime value)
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

// Date texts already made, kept while the formats, the year window and `now` they were
// made with stay the same. Listings repeat a few dates many times, and formatting one
// through QLocale costs more than the rest of a listing line; equal dates then also
// share one text.
// Whether two texts are equal; a text and a copy of it share their characters, which
// answers at once.
bool SameText(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

template <typename Key>
class TDateTextMemo {
public:
    explicit TDateTextMemo(qsizetype limit) : limit_(limit) {}
    // The remembered texts, emptied first when anything they depend on changed or when
    // they have grown to the limit.
    QHash<Key, QString>& For(const QDateTime& now)
    {
        const TFormatSettings& formats = FormatSettings();
        if (now_ != now || !SameText(dateFormat_, formats.ShortDateFormat) ||
            !SameText(timeFormat_, formats.LongTimeFormat) || currentYear_ != CurrentYear() ||
            texts_.size() >= limit_) {
            texts_.clear();
            ++emptied_;
            now_ = now;
            dateFormat_ = formats.ShortDateFormat;
            timeFormat_ = formats.LongTimeFormat;
            currentYear_ = CurrentYear();
        }
        return texts_;
    }
    // Counts the times the texts were emptied: a text kept beside the memo holds while
    // this stays the same.
    quint64 Emptied() const { return emptied_; }

private:
    qsizetype limit_;
    quint64 emptied_ = 0;
    QDateTime now_;
    QString dateFormat_;
    QString timeFormat_;
    int currentYear_ = 0;
    QHash<Key, QString> texts_;
};

}  // namespace

QString DateTimeToText(TDateTime value)
{
    static TDateTextMemo<double> memo(4096);
    QHash<double, QString>& texts = memo.For(QDateTime());
    const auto known = texts.constFind(value);
    if (known != texts.cend())
        return known.value();
    const QString text = FormatDateTimeText(value);
    texts.insert(value, text);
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

namespace {

QString ReadUnixDate(const QString& text, const QDateTime& now)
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

}  // namespace

QString ParseUnixDate(const QString& text, const QDateTime& now)
{
    return ParseUnixDate(QStringView(text), now);
}

QString ParseUnixDate(QStringView text, const QDateTime& now)
{
    // A real date is a few characters long; a hostile listing's long columns are read
    // but not remembered, so that the memo stays small whatever a server sends.
    constexpr qsizetype LongestRemembered = 40;
    if (text.size() > LongestRemembered)
        return ReadUnixDate(text.toString(), now);
    static TDateTextMemo<QString> memo(1024);
    QHash<QString, QString>& texts = memo.For(now);
    // Lines in a row mostly share their date: the last text is compared before the
    // table is asked.
    static QString lastText;
    static QString lastDate;
    static quint64 lastEmptied = 0;
    if (lastEmptied == memo.Emptied() && !lastText.isNull() && QStringView(lastText) == text)
        return lastDate;
    // Looked up without a copy of the text; only a new text is kept as a key of its own.
    const auto known = texts.constFind(QString::fromRawData(text.data(), text.size()));
    if (known != texts.cend()) {
        lastText = known.key();
        lastDate = known.value();
    } else {
        lastText = text.toString();
        lastDate = ReadUnixDate(lastText, now);
        texts.insert(lastText, lastDate);
    }
    lastEmptied = memo.Emptied();
    return lastDate;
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

namespace {

// Month names and abbreviations as `ls -l` writes them in other languages (in lower
// case, without a trailing dot). English is read by ParseUnixDate when capitalised.
struct TMonthName {
    QStringView text;
    int month;
};
constexpr TMonthName LocaleMonths[] = {
    // English in lower case, Spanish, Italian, Portuguese, Dutch, the Nordic languages
    {u"jan", 1}, {u"feb", 2}, {u"mar", 3}, {u"apr", 4}, {u"may", 5}, {u"jun", 6}, {u"jul", 7}, {u"aug", 8},
    {u"sep", 9}, {u"oct", 10}, {u"nov", 11}, {u"dec", 12}, {u"ene", 1}, {u"abr", 4}, {u"ago", 8}, {u"dic", 12},
    {u"gen", 1}, {u"mag", 5}, {u"giu", 6}, {u"lug", 7}, {u"set", 9}, {u"ott", 10}, {u"fev", 2}, {u"out", 10},
    {u"mrt", 3}, {u"mei", 5}, {u"maj", 5}, {u"okt", 10},
    // German
    {u"mär", 3}, {u"märz", 3}, {u"mai", 5}, {u"juni", 6}, {u"juli", 7}, {u"dez", 12},
    // French
    {u"janv", 1}, {u"févr", 2}, {u"fevr", 2}, {u"mars", 3}, {u"avr", 4}, {u"juin", 6}, {u"juil", 7},
    {u"août", 8}, {u"aout", 8}, {u"sept", 9}, {u"déc", 12},
    // Polish, Czech
    {u"sty", 1}, {u"lut", 2}, {u"kwi", 4}, {u"cze", 6}, {u"lip", 7}, {u"sie", 8}, {u"wrz", 9}, {u"paź", 10},
    {u"lis", 11}, {u"gru", 12}, {u"led", 1}, {u"úno", 2}, {u"bře", 3}, {u"dub", 4}, {u"kvě", 5}, {u"čvn", 6},
    {u"čvc", 7}, {u"srp", 8}, {u"zář", 9}, {u"říj", 10}, {u"pro", 12},
    // Russian, Ukrainian
    {u"янв", 1}, {u"фев", 2}, {u"мар", 3}, {u"апр", 4}, {u"май", 5}, {u"мая", 5}, {u"июн", 6}, {u"июл", 7},
    {u"авг", 8}, {u"сен", 9}, {u"окт", 10}, {u"ноя", 11}, {u"дек", 12}, {u"січ", 1}, {u"лют", 2}, {u"бер", 3},
    {u"кві", 4}, {u"тра", 5}, {u"чер", 6}, {u"лип", 7}, {u"сер", 8}, {u"вер", 9}, {u"жов", 10}, {u"лис", 11},
    {u"гру", 12},
};
constexpr const char16_t* EnglishMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

bool AllDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// 1 to 12 for a month name of the table (any letter case, a trailing dot allowed) or a
// number followed by the CJK month sign; 0 otherwise.
int LocaleMonth(QStringView column)
{
    if (column.endsWith(u'.'))
        column.chop(1);
    if (column.size() >= 2 && (column.endsWith(u'月') || column.endsWith(u'월'))) {
        const QStringView number = column.first(column.size() - 1);
        const int month = AllDigits(number) && number.size() <= 2 ? number.toInt() : 0;
        return month >= 1 && month <= 12 ? month : 0;
    }
    if (column.size() < 3 || column.size() > 4)
        return 0;
    const QString lower = column.toString().toLower();
    for (const TMonthName& name : LocaleMonths)
        if (name.text == lower)
            return name.month;
    return 0;
}

// A day of one or two digits, with the dot that some languages write after it.
bool IsDayColumn(QStringView column)
{
    if (column.endsWith(u'.'))
        column.chop(1);
    return AllDigits(column) && column.size() <= 2;
}

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.fraction"; the time of day, or -1.
TDateTime ClockTime(QStringView column)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.\\d+)?)?$"));
    const QRegularExpressionMatch match = form.match(column.toString());
    TDateTime time = 0;
    if (!match.hasMatch() ||
        !TryEncodeTime(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(), 0, time))
        return -1;
    return time;
}

// "Mon dd rest", the form ParseUnixDate reads.
QString EnglishForm(int month, QStringView day, QStringView rest)
{
    QString text = QString::fromUtf16(EnglishMonths[month - 1]);
    text += u' ';
    text += day;
    text += u' ';
    text += rest;
    return text;
}

// Numeric dates with the year written out, and the day with a month abbreviation:
// "1999/10/12", "2004.07.15" (the dashed form is read below), "24-04-2003", "10/12/1999", "16.12.2001", "01-jun-99",
// each with an optional time column after it; "09-26 2000" (month, day, then the year
// column). The number of columns taken, 0 when the first column is none of these.
int ReadNumericUnixDate(const QStringView (&columns)[4], QString& text)
{
    static const QRegularExpression yearFirst(QStringLiteral("^(\\d{4})([/.])(\\d{1,2})\\2(\\d{1,2})$"));
    static const QRegularExpression yearLast(QStringLiteral("^(\\d{1,2})([-/.])(\\d{1,2})\\2(\\d{4})$"));
    static const QRegularExpression monthName(QStringLiteral("^(\\d{1,2})-([A-Za-z]{3})-(\\d{2}|\\d{4})$"));
    static const QRegularExpression monthDay(QStringLiteral("^(\\d{2})-(\\d{2})$"));
    const QString first = columns[0].toString();
    int year = 0, month = 0, day = 0, used = 1;
    QRegularExpressionMatch m;
    if ((m = yearFirst.match(first)).hasMatch()) {
        year = m.captured(1).toInt();
        month = m.captured(3).toInt();
        day = m.captured(4).toInt();
    } else if ((m = yearLast.match(first)).hasMatch()) {
        // The day comes first where it cannot be a month, and always with dots.
        const int a = m.captured(1).toInt(), b = m.captured(3).toInt();
        const bool dayFirst = a > 12 || m.captured(2) == u".";
        month = dayFirst ? b : a;
        day = dayFirst ? a : b;
        year = m.captured(4).toInt();
    } else if ((m = monthName.match(first)).hasMatch() && LocaleMonth(m.capturedView(2)) != 0) {
        day = m.captured(1).toInt();
        month = LocaleMonth(m.capturedView(2));
        year = m.capturedLength(3) == 2 ? WindowYear(m.captured(3).toInt()) : m.captured(3).toInt();
    } else if ((m = monthDay.match(first)).hasMatch() && AllDigits(columns[1]) && columns[1].size() == 4) {
        month = m.captured(1).toInt();
        day = m.captured(2).toInt();
        year = columns[1].toInt();
        used = 2;
    } else {
        return 0;
    }
    const TDateTime time = ClockTime(columns[used]);
    if (time >= 0)
        ++used;
    TDateTime date = 0;
    text = TryEncodeDate(year, month, day, date) ? DateTimeToText(date + qMax<TDateTime>(time, 0))
                                                 : DefaultListingDateText();
    return used;
}

// "Oct 08, 2002 09:47": an English month, the day with a comma, the year and a time.
int ReadCommaUnixDate(const QStringView (&columns)[4], QString& text)
{
    const QStringView day = columns[1];
    if (day.size() < 2 || day.size() > 3 || !day.endsWith(u',') || !AllDigits(day.chopped(1)) ||
        !AllDigits(columns[2]) || columns[2].size() != 4)
        return 0;
    const TDateTime time = ClockTime(columns[3]);
    TDateTime date = 0;
    text = TryEncodeDate(columns[2].toInt(), UnixMonth(columns[0]), day.chopped(1).toInt(), date)
               ? DateTimeToText(date + qMax<TDateTime>(time, 0))
               : DefaultListingDateText();
    return time < 0 ? 3 : 4;
}

}  // namespace

int ReadOtherUnixDate(const QStringView (&columns)[4], const QDateTime& now, QString& text)
{
    const QStringView first = columns[0];
    if (first.isEmpty())
        return 0;
    if (UnixMonth(first) != 0)
        return ReadCommaUnixDate(columns, text);
    if (first.front().isDigit()) {
        if (const int used = ReadNumericUnixDate(columns, text))
            return used;
    }
    // Month and day in either order, then a time or a year: read as the English form.
    int month = 0;
    QStringView day;
    if ((month = LocaleMonth(first)) != 0 && IsDayColumn(columns[1]))
        day = columns[1];
    else if (IsDayColumn(first) && (month = LocaleMonth(columns[1])) != 0)
        day = first;
    if (month != 0) {
        if (day.endsWith(u'.'))
            day.chop(1);
        text = ParseUnixDate(EnglishForm(month, day, columns[2]), now);
        return 3;
    }
    // Year first: "yyyy-mm-dd" with an optional time and zone, or "mm-dd hh:mm".
    static const QRegularExpression isoDate(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    static const QRegularExpression shortIsoDate(QStringLiteral("^(\\d{2})-(\\d{2})$"));
    static const QRegularExpression zone(QStringLiteral("^[+-]\\d{4}$"));
    const QRegularExpressionMatch iso = isoDate.match(first.toString());
    if (iso.hasMatch()) {
        TDateTime date = 0;
        const TDateTime time = ClockTime(columns[1]);
        const int used = time < 0 ? 1 : zone.match(columns[2].toString()).hasMatch() ? 3 : 2;
        if (!TryEncodeDate(iso.captured(1).toInt(), iso.captured(2).toInt(), iso.captured(3).toInt(), date))
            text = DefaultListingDateText();
        else
            text = DateTimeToText(date + qMax<TDateTime>(time, 0));
        return used;
    }
    const QRegularExpressionMatch recent = shortIsoDate.match(first.toString());
    if (recent.hasMatch() && ClockTime(columns[1]) >= 0) {
        const int monthNumber = recent.captured(1).toInt();
        if (monthNumber < 1 || monthNumber > 12)
            text = DefaultListingDateText();
        else
            text = ParseUnixDate(EnglishForm(monthNumber, recent.capturedView(2), columns[1]), now);
        return 2;
    }
    return 0;
}
