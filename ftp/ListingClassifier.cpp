#include "ftp/ListingClassifier.h"

#include "ftp/FtpParse.h"
#include "ftp/FtpParseText.h"
#include "ftp/MlsdParse.h"
#include "ftp/DateHelpers.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Chameleon writes month abbreviations; a column's position in this text gives the month.
constexpr QStringView MonthLetters = u"JanFebMarAprMayJunJulAugSepOctNovDec";
// A link whose target names one of these is taken as a link to a file, any other link as
// a link to a directory (listings do not say which).
constexpr std::array<const char16_t*, 7> FileMarkers = {u".gz", u".exe", u".txt", u".tar",
                                                       u"copying", u"readme", u".diff"};
// Lines of a VMVPS listing that describe no entry.
constexpr std::array<const char16_t*, 4> VmVpsNonEntries = {u"=", u"totals:", u" rf trks", u"track limit"};
// Lines of an HP 3000 listing that describe no entry.
constexpr std::array<const char16_t*, 3> HP3000NonEntries = {u"-LOGICAL RECORD-", u"LIMIT R/B", u"PATH= "};
// What the multi-format parser needs to see a VMS listing: its directory header.
const QString VmsHeaderLine = QStringLiteral("DISK$FTP:[ANONYMOUS]");

template <std::size_t N>
bool ContainsAny(const QString& text, const std::array<const char16_t*, N>& table)
{
    for (const char16_t* entry : table)
        if (text.contains(QStringView(entry)))
            return true;
    return false;
}

// Link targets are compared in lower case for the ASCII letters only.
QString AsciiLower(QStringView text)
{
    QString lower = text.toString();
    for (QChar& c : lower)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(c.unicode() + 32);
    return lower;
}

// Where the first "->" starts, or -1. Every line is searched: where the processor can,
// eight places are looked at in one step (a '-' there and a '>' one further on).
qsizetype FindArrow(QStringView text)
{
    const char16_t* const begin = text.utf16();
    const qsizetype size = text.size();
    qsizetype at = 0;
#if defined(__SSE2__)
    const __m128i dash = _mm_set1_epi16('-');
    const __m128i greater = _mm_set1_epi16('>');
    for (; size - at >= 9; at += 8) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + at));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + at + 1));
        const __m128i pairs = _mm_and_si128(_mm_cmpeq_epi16(first, dash), _mm_cmpeq_epi16(second, greater));
        const int mask = _mm_movemask_epi8(pairs);
        if (mask != 0)
            return at + std::countr_zero(unsigned(mask)) / 2;  // two mask bits a character
    }
#endif
    for (; at + 1 < size; ++at)
        if (begin[at] == u'-' && begin[at + 1] == u'>')
            return at;
    return -1;
}

// The text without the blanks and control characters at both ends, as TrimText.
QStringView Trimmed(QStringView text)
{
    while (!text.isEmpty() && text.front().unicode() <= 32)
        text = text.sliced(1);
    while (!text.isEmpty() && text.back().unicode() <= 32)
        text.chop(1);
    return text;
}


bool IsLinkToDirectory(const QString& link) { return !ContainsAny(link, FileMarkers); }

// The line after the first occurrence of `word` and one more character, trimmed.
QString TextAfter(const QString& line, const QString& word)
{
    const qsizetype at = word.isEmpty() ? -1 : line.indexOf(word);
    return TrimText(line.mid(at + word.size() + 1));
}

// Ends a branch: a link marks a directory line as a link to a directory or to a file.
// `arrow` is where the line's first "->" starts (FindArrow), -1 when it has none.
void LinkStepAt(QStringView line, qsizetype arrow, TListingEntry& entry)
{
    entry.Link = arrow < 0 ? QStringView() : line.sliced(arrow);
    if (!entry.Link.isEmpty() && entry.IsDirectory)
        entry.IsDirectory = IsLinkToDirectory(AsciiLower(entry.Link));
    entry.Success = true;
}

void LinkStep(const QString& line, TListingLineResult& result)
{
    TListingEntry entry;
    entry.IsDirectory = result.IsDirectory;
    LinkStepAt(line, FindArrow(line), entry);
    result.Link = entry.Link.toString();
    result.IsDirectory = entry.IsDirectory;
    result.Success = true;
}

// RestFromColumn when the caller has already looked for the arrow: a view into the line,
// or into `held` when the link part had to be cut out of the middle of it.
QStringView RestBeforeArrow(QStringView line, int n, qsizetype columnEnd, qsizetype arrow, QString& held);

// The text of the date given to entries whose own date cannot be read.
QString DefaultFileDate() { return DateTimeToText(DefaultListingDate()); }

// Hours, minutes and optional seconds ("17:02", "9:05:33") as a time of day; midnight
// when the text is no time.
TDateTime ReadClockTime(const QString& text)
{
    const QStringList parts = text.split(u':');
    TDateTime time = 0;
    if (parts.size() < 2 || parts.size() > 3)
        return time;
    bool ok[3] = {true, true, true};
    const int hour = parts.at(0).toInt(&ok[0]);
    const int minute = parts.at(1).toInt(&ok[1]);
    const int second = parts.size() == 3 ? parts.at(2).toInt(&ok[2]) : 0;
    if (!(ok[0] && ok[1] && ok[2]) || !TryEncodeTime(hour, minute, second, 0, time))
        time = 0;
    return time;
}

// A number read from a listing column, bounded so that it fits into a date part.
int DatePart(const QString& text, int fallback) { return int(std::clamp<qint64>(NumberOr(text, fallback), -1, 100000)); }

QString FileAttributes(bool isDirectory)
{
    return isDirectory ? QStringLiteral("d---------") : QStringLiteral("----------");
}

// Runs the multi-format parser on `lines` and takes the last row of its columns. False
// when it found no entry.
bool ReadFormattedLines(const QStringList& lines, TListingFormat format, TMvsListOption option,
                        const QDateTime& now, TListingLineResult& result)
{
    TFormattedColumns columns;
    columns.Names = lines;
    ParseFormattedLines(columns, format, option, now.date());
    if (columns.Names.isEmpty() || columns.Names.last().isEmpty())
        return false;
    result.Name = columns.Names.last();
    result.IsDirectory = columns.Types.last().contains(u"DIR");
    result.Date = DefaultFileDate();
    try {
        result.Date = DateTimeToText(TextToDateTime(columns.Dates.last() + u' ' + columns.Times.last()));
    } catch (const EConvertError&) {
    }
    result.Size = QString::number(NumberOr(columns.Sizes.last(), 0));
    result.Attributes = columns.Attributes.isEmpty() ? QString() : columns.Attributes.last();
    return true;
}

bool IsDecimal(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The columns of one line exactly as GetColumn counts them, found in a single pass, so
// that a rule reading many columns does not walk the line again for each.
class TColumns {
public:
    explicit TColumns(QStringView line) : line_(line)
    {
        const char16_t* text = line.utf16();
        const qsizetype size = line.size();
        qsizetype start = 0;
        while (count_ < MaxColumns) {
            const qsizetype blank = Next(text, start, size, true);
            if (blank == size)
                break;
            start_[count_] = start;
            end_[count_] = blank;
            ++count_;
            start = Next(text, blank + 1, size, false);
        }
        complete_ = count_ < MaxColumns;
    }
    // Where the blank that ends column n stands in the line; -1 when the table does not
    // know.
    qsizetype End(int n) const { return n < count_ ? end_[n] : -1; }
    // Views into the line; the rules read no column beyond MaxColumns.
    QStringView View(int n) const
    {
        Q_ASSERT(n < MaxColumns);
        return n < count_ ? line_.sliced(start_[n], end_[n] - start_[n]) : QStringView();
    }
    QString At(int n) const
    {
        if (n < count_)
            return line_.sliced(start_[n], end_[n] - start_[n]).toString();
        return complete_ ? QString() : GetColumn(line_.toString(), n);
    }
    // Columns first .. first + count - 1 joined with one blank each.
    QString Joined(int first, int count) const
    {
        QString text;
        text.reserve(24);
        for (int n = first; n < first + count; ++n) {
            if (n > first)
                text += u' ';
            text += View(n);
        }
        return text;
    }
    // The same into `room` when it fits (a view of it, no allocation), else into `spill`.
    template <qsizetype N>
    QStringView Joined(int first, int count, char16_t (&room)[N], QString& spill) const
    {
        qsizetype used = 0;
        for (int n = first; n < first + count; ++n) {
            const QStringView column = View(n);
            if (used + column.size() + 1 > N) {
                spill = Joined(first, count);
                return spill;
            }
            if (n > first)
                room[used++] = u' ';
            std::copy(column.utf16(), column.utf16() + column.size(), room + used);
            used += column.size();
        }
        return QStringView(room, used);
    }

private:
    // The first place from `at` on that holds a blank (or, for `blank` false, anything
    // else), or `size`. Columns and the blanks between them are a few characters long:
    // eight are looked at in one step where the processor can, else a plain loop, which
    // beats a library search call per column.
    static qsizetype Next(const char16_t* text, qsizetype at, qsizetype size, bool blank)
    {
#if defined(__SSE2__)
        const __m128i blanks = _mm_set1_epi16(' ');
        const int wanted = blank ? 0 : 0xFFFF;  // the mask bits of the places not sought
        for (; size - at >= 8; at += 8) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            const int found = _mm_movemask_epi8(_mm_cmpeq_epi16(chars, blanks)) ^ wanted;
            if (found != 0)
                return at + std::countr_zero(unsigned(found)) / 2;  // two mask bits a character
        }
#endif
        while (at < size && (text[at] == u' ') != blank)
            ++at;
        return at;
    }

    static constexpr int MaxColumns = 24;
    QStringView line_;
    // Only the first count_ places are read: they are left unset beyond.
    qsizetype start_[MaxColumns];
    qsizetype end_[MaxColumns];
    int count_ = 0;
    bool complete_ = true;  // every column of the line is in the table
};

// Owners and groups may be missing or hold blanks, which moves every later column: the
// size is the number in front of a month (at most `lastMonth`) between two numbers.
constexpr int LastMonthColumn = 16;
// An English month abbreviation in any letter case: asked of nearly every UNIX line, so
// compared letter by letter (a case-blind library search costs more than the line).
bool IsMonthAbbreviation(QStringView column)
{
    if (column.size() != 3)
        return false;
    char16_t folded[3];
    for (int i = 0; i < 3; ++i) {
        const char16_t c = column[i].unicode();
        folded[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    }
    constexpr QStringView Lower = u"janfebmaraprmayjunjulaugsepoctnovdec";
    for (qsizetype at = 0; at < Lower.size(); at += 3)
        if (Lower[at] == folded[0] && Lower[at + 1] == folded[1] && Lower[at + 2] == folded[2])
            return true;
    return false;
}

int SizeColumnBeforeMonth(const TColumns& columns, int usual, int lastMonth)
{
    for (int k = 3; k <= lastMonth; ++k) {
        const QStringView month = columns.View(k);
        if (IsMonthAbbreviation(month) &&
            IsDecimal(columns.View(k - 1)) && IsDecimal(columns.View(k + 1)))
            return k - 1;
    }
    return usual;
}

// Ten permission letters and a mark: "+" (an access control list), "@" (extended
// attributes) or "." (a security context). The mark says nothing about the columns.
bool HasPermissionMark(QStringView attributes)
{
    return attributes.size() == 11 && QStringView(u"+@.").contains(attributes.back());
}

// Plan 9's "M 19" (the device's type letter and number) after the mode.
bool IsPlan9Device(const TColumns& columns)
{
    const QStringView type = columns.View(1);
    return type.size() == 1 && !type.front().isDigit() && IsDecimal(columns.View(2));
}

// The forms of servers the first-character rules do not know (defined further down).
bool ReadZvmIsoLine(const QString& line, const QDateTime& now, TListingLineResult& result);
bool ReadMpeixLine(const QString& line, const QDateTime& now, TListingLineResult& result);

// ---- Rules for the servers without a branch of their own ----

// A listing repeats a handful of attribute texts on nearly every line: the last few
// read are kept, and a line that repeats one shares it instead of copying its own.
QString RecentText(QStringView text)
{
    constexpr int Kept = 8;
    thread_local std::array<QString, Kept> recent;
    thread_local int next = 0;
    for (const QString& known : recent)
        if (known == text)
            return known;
    QString& slot = recent[next];
    next = (next + 1) % Kept;
    slot = text.toString();
    return slot;
}

// The rule for UNIX-style lines, with the values as views into the line. `entry` says
// on entry whether the line's first character marks a directory.
void ReadUnixStyle(TMFtpServerType type, QStringView line, const QDateTime& now, TListingEntry& entry)
{
    const TColumns columns(line);
    entry.Attributes = columns.View(0);
    int b = 4;
    switch (type) {
    case ftpstNetTerm:
        b = 2;
        break;
    case ftpstNetware:
        b = 3;
        break;
    case ftpstNetPresenz:
        b = entry.IsDirectory ? 2 : 3;
        break;
    default: {
        const QStringView linkCount = columns.View(1);
        if (linkCount.isEmpty())
            return;
        // A bracketed rights column stands where other servers write the link count;
        // an attribute text run into the link count ("-rw-r--r--1") has none either.
        // Plan 9 writes the device's type letter and number where the link count goes.
        if (linkCount.startsWith(u'['))
            b = 3;
        else if (IsPlan9Device(columns))
            b = 5;
        else if (entry.Attributes.size() > 10 && entry.Attributes.at(9) != u'-' && entry.Attributes.at(9) != u'x' &&
                 !HasPermissionMark(entry.Attributes))
            b = 3;
    }
    }
    // Columns past the table's end are never asked for here (b stays below 17), so a
    // view of each column is what GetColumn would give. A line without owner or group
    // has a number in the usual size column too, but its month stands further left.
    if (!IsDecimal(columns.View(b)))
        b = SizeColumnBeforeMonth(columns, b, LastMonthColumn);
    else if (!IsMonthAbbreviation(columns.View(b + 1)))
        b = SizeColumnBeforeMonth(columns, b, b);
    entry.Size = columns.View(b);
    // Other languages' month names, the day first or the year first; the name follows
    // the date wherever it ends.
    const QStringView dateColumns[4] = {columns.View(b + 1), columns.View(b + 2), columns.View(b + 3),
                                        columns.View(b + 4)};
    int dateEnd = b + ReadOtherUnixDate(dateColumns, now, entry.Date);
    if (dateEnd == b) {
        char16_t room[64];
        QString spill;
        entry.Date = ParseUnixDate(columns.Joined(b + 1, 3, room, spill), now);
        dateEnd = b + 3;
    }
    // The name ends where a link begins: the line is searched for it once for both.
    const qsizetype arrow = FindArrow(line);
    entry.Name = RestBeforeArrow(line, dateEnd, columns.End(dateEnd), arrow, entry.Held);
    LinkStepAt(line, arrow, entry);
}

void ClassifyUnixStyle(TMFtpServerType type, const QString& line, const QDateTime& now, TListingLineResult& result)
{
    TListingEntry entry;
    entry.IsDirectory = result.IsDirectory;
    ReadUnixStyle(type, line, now, entry);
    result.Success = entry.Success;
    result.IsDirectory = entry.IsDirectory;
    result.Attributes = entry.Attributes.isEmpty() ? QString() : RecentText(entry.Attributes);
    result.Size = entry.Size.toString();
    result.Date = entry.Date;
    result.Name = entry.Name.toString();
    result.Link = entry.Link.toString();
}

// Where the name of a DOS-style line begins: the fortieth character in the usual layout
// (which keeps blanks at the start of a name), else the first character after the blanks
// that follow the size or "<DIR>" (24-hour times, four-digit years and long sizes move
// the name).
qsizetype DosNameStart(const QString& line)
{
    constexpr qsizetype UsualTimeEnd = 17;  // "01-16-99  10:43AM"
    constexpr qsizetype UsualStart = 39;
    qsizetype pos = 0;
    qsizetype timeEnd = 0;
    for (int column = 0; column < 3; ++column) {
        while (pos < line.size() && line.at(pos) == u' ')
            ++pos;
        while (pos < line.size() && line.at(pos) != u' ')
            ++pos;
        if (column == 1)
            timeEnd = pos;
    }
    const qsizetype afterSize = pos;
    while (pos < line.size() && line.at(pos) == u' ')
        ++pos;
    if (timeEnd == UsualTimeEnd && afterSize < UsualStart && pos >= UsualStart)
        return UsualStart;
    return pos;
}

// "1-6-99" becomes "01-06-99": the date reader takes month, day and year from fixed
// places. Other texts stay as they are.
QString PaddedDosDate(const QString& date)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2})([-/])(\\d{1,2})([-/])(\\d{2,4})$"));
    const QRegularExpressionMatch match = form.match(date);
    if (!match.hasMatch() || (match.capturedLength(1) == 2 && match.capturedLength(3) == 2))
        return date;
    return match.captured(1).rightJustified(2, u'0') + match.captured(2) + match.captured(3).rightJustified(2, u'0') +
           match.captured(4) + match.captured(5);
}

bool IsMeridiem(QStringView column)
{
    return column.compare(u"AM", Qt::CaseInsensitive) == 0 || column.compare(u"PM", Qt::CaseInsensitive) == 0;
}

// The text after column n and the blanks that follow it.
QString TextAfterColumn(const QString& line, int n)
{
    qsizetype pos = 0;
    for (int column = 0; column <= n; ++column) {
        while (pos < line.size() && line.at(pos) == u' ')
            ++pos;
        while (pos < line.size() && line.at(pos) != u' ')
            ++pos;
    }
    while (pos < line.size() && line.at(pos) == u' ')
        ++pos;
    return line.mid(pos);
}

// What stands in the size column of a DOS-style line instead of a size.
struct TDosKind {
    QStringView Marker;
    bool Folder;
    bool Link;  // the name is followed by its target
};
constexpr TDosKind DosKinds[] = {
    {u"<DIR>", true, false},
    {u"<JUNCTION>", true, true},
    {u"<SYMLINKD>", true, true},
    {u"<SYMLINK>", false, true},
};

// A link's name and its target, written "name -> target", "name => target" or
// "name [target]"; the link keeps the target as "-> target".
void SplitDosLinkTarget(TListingLineResult& result)
{
    for (const QStringView arrow : {QStringView(u" -> "), QStringView(u" => ")}) {
        const qsizetype at = result.Name.indexOf(arrow);
        if (at > 0) {
            result.Link = QStringLiteral("-> ") + result.Name.mid(at + arrow.size());
            result.Name.truncate(at);
            return;
        }
    }
    const qsizetype open = result.Name.lastIndexOf(u" [");
    if (open > 0 && result.Name.endsWith(u']')) {
        result.Link = QStringLiteral("-> ") + result.Name.mid(open + 2).chopped(1);
        result.Name.truncate(open);
    }
}

// Date, time, "<DIR>" (a junction or link) or size, and the name. Older Windows and OS/2
// stacks write the month and day with one digit and the AM or PM apart from the time.
void ClassifyDosStyle(const QString& line, TListingLineResult& result)
{
    const TColumns columns(line);
    const bool meridiemApart = IsMeridiem(columns.View(2));
    const int sizeColumn = meridiemApart ? 3 : 2;
    result.Size = columns.At(sizeColumn);
    const auto kind = std::find_if(std::begin(DosKinds), std::end(DosKinds),
                                   [&](const TDosKind& k) { return k.Marker == result.Size; });
    const bool marked = kind != std::end(DosKinds);
    result.IsDirectory = marked && kind->Folder;
    if (marked)
        result.Size = QStringLiteral("0");
    QString time = columns.At(1);
    if (meridiemApart)
        time += columns.View(2);
    result.Date = ParseDosDate(PaddedDosDate(columns.At(0)), time);
    result.Attributes = result.IsDirectory ? QStringLiteral("d") : QStringLiteral("-");
    result.Name = meridiemApart ? TextAfterColumn(line, sizeColumn) : line.mid(DosNameStart(line));
    if (marked && kind->Link)
        SplitDosLinkTarget(result);
    result.Success = true;
}

// "+", facts each ended by a comma, a tab and the name. The name may itself hold commas,
// so where the tab is there, it (not the last comma) ends the facts.
void ClassifyEplf(const QString& line, TListingLineResult& result)
{
    const QString body = line.mid(1);
    const qsizetype tab = body.indexOf(u'\t');
    QStringList facts;
    if (tab >= 0) {
        facts = body.left(tab).split(u',');
        result.Name = TrimText(body.mid(tab + 1));
    } else {
        facts = body.split(u',');
        result.Name = TrimText(facts.takeLast());
    }
    result.Size = QStringLiteral("0");
    result.Date = DefaultFileDate();
    for (const QString& fact : facts) {
        if (fact.isEmpty())
            continue;
        const QString rest = fact.mid(1);
        switch (fact.at(0).unicode()) {
        case u'/': result.IsDirectory = true; break;
        case u'r': result.IsDirectory = false; break;
        case u's': result.Size = rest; break;
        case u'm': result.Date = UnixTimeToText(rest); break;
        case u'i': result.Link = rest; break;
        default: break;
        }
    }
    result.Success = !result.Name.isEmpty();
}

// ---- Branches by server type ----

using TBranch = void (*)(const QString& line, const QDateTime& now, TListingLineResult& result);

void ClassifyChameleon(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    const QString trimmed = TrimText(line);
    if (trimmed.isEmpty()) {
        LinkStep(line, result);
        return;
    }
    if (TrimText(GetColumn(trimmed, 2)).toUpper().contains(u"DIR")) {
        result.IsDirectory = true;
        result.Size = QStringLiteral("0");
        result.Date = ParseDosDate(GetColumn(trimmed, 0), GetColumn(trimmed, 1));
        result.Attributes = QStringLiteral("d---");
        result.Name = line.mid(39);
        if (result.Name.endsWith(u'\\'))
            result.Name.chop(1);
        result.Success = true;
        return;
    }
    auto column = [&](int n) { return TrimText(GetColumn(trimmed, n)); };
    result.IsDirectory = column(1).toUpper().contains(u"DIR");
    result.Size = result.IsDirectory ? QStringLiteral("0") : column(1);

    const QString nowText = DateTimeToText(ToDateTime(now));
    const QString monthText = column(2);
    const qsizetype position = monthText.isEmpty() ? -1 : MonthLetters.indexOf(monthText);
    result.Date = nowText;
    if (position >= 0) {
        int year = 0, month = 0, day = 0;
        DecodeDateWindowed(ToDateTime(now), year, month, day);
        TDateTime date = 0;
        if (TryEncodeDate(DatePart(column(4), year), int(position / 3 + 1), DatePart(column(3), day), date))
            result.Date = DateTimeToText(date + ReadClockTime(column(5)));
    }
    result.Name = TrimText(GetColumn(line, 0));
    result.Attributes = TrimText(GetColumn(line, 6));
    result.Success = true;
}

void ClassifyVms(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    if (!line.contains(u';') || GetColumn(line, 0).isEmpty())
        return;
    if (!ReadFormattedLines({VmsHeaderLine, line}, lfVms, mvsNone, now, result))
        return;
    LinkStep(line, result);
}

void ClassifyMvs(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    bool header = false;
    if (line.contains(u" BlkSz ")) {
        MvsListKind() = mvsDataSets;
        header = true;
    }
    if (line.contains(u" VV.MM ")) {
        MvsListKind() = mvsMembers;
        header = true;
    }
    if (header || line.toLower().contains(u"migrated") || line.toLower().startsWith(u"error") || MvsListKind() == 0)
        return;
    if (!ReadFormattedLines({line}, lfMvsDataSets, TMvsListOption(MvsListKind()), now, result))
        return;
    result.Attributes = FileAttributes(result.IsDirectory);
    LinkStep(line, result);
}

void ClassifyAS400(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    if (!ReadFormattedLines({line}, lfAS400, mvsNone, now, result))
        return;
    result.Attributes = FileAttributes(result.IsDirectory);
    LinkStep(line, result);
}

// VM/CMS: file name, file type, mode, size ...; date in the columns 6 and 7.
void ClassifyVm(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    if (ReadZvmIsoLine(line, now, result))
        return;
    result.Name = GetColumn(line, 0) + u'.' + GetColumn(line, 1);
    result.Size = GetColumn(line, 3);
    result.Date = ParseUnixDate(GetColumn(line, 6) + u' ' + GetColumn(line, 7), now);
    LinkStep(line, result);
}

void ClassifyVmVps(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    if (ContainsAny(line, VmVpsNonEntries))
        return;
    result.Name = u'.' + GetColumn(line, 1);
    result.Size = GetColumn(line, 2);
    result.Date = ParseUnixDate(GetColumn(line, 7) + u' ' + GetColumn(line, 6), now);
    LinkStep(line, result);
}

// The name follows the time column. Attribute letters may be missing or come with "DIR",
// so the time is found by its form; column 4 of the line as received is the time when
// the line begins with a blank and has one attribute column.
QString OS2TimeColumn(const QString& line, const QString& trimmed)
{
    static const QRegularExpression time(QStringLiteral("^\\d{1,2}:\\d{2}$"));
    for (int n = 1; n < 6; ++n) {
        const QString column = GetColumn(trimmed, n);
        if (time.match(column).hasMatch())
            return column;
    }
    return TrimText(GetColumn(line, 4));
}

// Blanks, size, "DIR" or attribute letters, date, time and name; the date stays as written.
void ClassifyOS2(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    const QString trimmed = TrimText(line);
    if (trimmed.isEmpty()) {
        LinkStep(line, result);
        return;
    }
    result.Size = TrimText(GetColumn(trimmed, 0));
    result.Date = TrimText(GetColumn(trimmed, 2)) + u' ' + TrimText(GetColumn(trimmed, 3));
    // "DIR" may follow an attribute column ("RSA  DIR").
    result.IsDirectory = TrimText(GetColumn(trimmed, 1)).toUpper().contains(u"DIR") ||
                         GetColumn(trimmed, 2).compare(u"DIR", Qt::CaseInsensitive) == 0;
    result.Name = TrimText(TextAfter(line, OS2TimeColumn(line, trimmed)));
    result.Attributes = FileAttributes(result.IsDirectory);
    LinkStep(line, result);
}

void ClassifyHP3000(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    if (ContainsAny(line, HP3000NonEntries) || TrimText(line).isEmpty())
        return;
    if (ReadMpeixLine(line, now, result))
        return;
    const QString code = line.mid(15, 3);
    result.IsDirectory = !(code.contains(u'A') || code.contains(u"FB"));
    result.Name = line.mid(61);
    if (result.IsDirectory) {
        result.Size = QStringLiteral("0");
    } else {
        QString sizeLine = line;
        // Keeps the first column from being empty, so that the size stays column 3.
        if (sizeLine.startsWith(u"   "))
            sizeLine.replace(1, 2, QStringLiteral("xx"));
        result.Size = GetColumn(TrimText(sizeLine), 3);
    }
    result.Date = DateToText(ToDateTime(now));
    result.Attributes = FileAttributes(result.IsDirectory);
    LinkStep(line, result);
}

// ---- Forms of servers that the rules above do not know ----

constexpr qsizetype MaxNameLength = 999;

// z/VM with ISO dates: name, file type, (file mode,) record format, record length,
// records, blocks, yyyy-mm-dd, hh:mm(:ss), owner; a folder's line has "-" for the
// columns it lacks and may leave some out. A file type DIR is a folder named by the
// name alone; other entries are NAME.FTYPE. The listing tells no byte size; records
// times record length is exact for fixed records and an upper bound for variable ones.
bool ReadZvmIsoLine(const QString& line, const QDateTime&, TListingLineResult& result)
{
    static const QRegularExpression form(QStringLiteral(
        "^(\\S+) +(\\S+) +(?:[A-Z]\\d +)?[FV-] +(\\d+|-) +(\\d+|-)(?: +(?:\\d+|-)){0,2} +(\\d{4})-(\\d{2})-(\\d{2}) +"
        "(\\d{2}):(\\d{2})(?::(\\d{2}))?(?: +\\S+)? *$"));
    const QRegularExpressionMatch m = form.match(line);
    if (!m.hasMatch() || m.capturedLength(1) > MaxNameLength)
        return false;
    result.IsDirectory = m.captured(2).compare(u"DIR", Qt::CaseInsensitive) == 0;
    result.Name = result.IsDirectory ? m.captured(1) : m.captured(1) + u'.' + m.captured(2);
    result.Size = result.IsDirectory ? QStringLiteral("0")
                                     : QString::number(SaturatedMultiply(NumberOr(m.captured(3), 0), NumberOr(m.captured(4), 0)));
    TDateTime date = 0, time = 0;
    const bool dated = TryEncodeDate(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt(), date) &&
                       TryEncodeTime(m.captured(8).toInt(), m.captured(9).toInt(), m.captured(10).toInt(), 0, time);
    result.Date = dated ? DateTimeToText(date + time) : DefaultFileDate();
    result.Success = true;
    return true;
}

// MPE/iX LISTF: [code] record size (B bytes, W words), type, end of file, limit,
// records per block, sectors, extents, max extents, and the name; a trailing "/"
// marks a folder. Extents may be "*" (folders). Headers (PATH=, the column titles) have
// none of these numbers.
bool ReadMpeixLine(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    static const QRegularExpression form(QStringLiteral(
        "^ *(?:[A-Z][A-Z0-9]* +)?(\\d+)([BW]) +[A-Z]{1,4} +(\\d+) +\\d+ +\\d+ +\\d+ +(?:\\d+|\\*) +(?:\\d+|\\*) +(\\S+) *$"));
    const QRegularExpressionMatch m = form.match(line);
    if (!m.hasMatch() || m.capturedLength(4) > MaxNameLength)
        return false;
    result.Name = m.captured(4);
    result.IsDirectory = result.Name.endsWith(u'/');
    const qint64 recordBytes = SaturatedMultiply(NumberOr(m.captured(1), 0), m.captured(2) == u"W" ? 2 : 1);
    result.Size =
        result.IsDirectory ? QStringLiteral("0") : QString::number(SaturatedMultiply(recordBytes, NumberOr(m.captured(3), 0)));
    result.Date = DateToText(ToDateTime(now));  // LISTF shows no date
    result.Attributes = FileAttributes(result.IsDirectory);
    result.Success = true;
    return true;
}

// /bin/dls: name, size, description. A folder is "name/" with "=" or "-" (or a number)
// as its size; a link is "name -> target". A bare "name number" pair without the wide
// name column or a description is too weak a sign (it is how "total 80" looks).
bool ReadDlsLine(const QString& line, const QDateTime&, TListingLineResult& result)
{
    static const QRegularExpression entry(QStringLiteral("^(\\S+?)(/?)( {2,}| )(\\d+|=|-)(?:( +)(\\S.*))?$"));
    static const QRegularExpression link(QStringLiteral("^(\\S+?)@? +-> *\\S"));
    const QRegularExpressionMatch l = link.match(line);
    if (l.hasMatch() && l.capturedLength(1) <= MaxNameLength) {
        result.Name = l.captured(1);
        result.IsDirectory = true;  // the link step decides by the target
        result.Date = DefaultFileDate();
        LinkStep(line, result);
        return true;
    }
    const QRegularExpressionMatch m = entry.match(line);
    if (!m.hasMatch() || m.capturedLength(1) > MaxNameLength || m.captured(1).compare(u"total", Qt::CaseInsensitive) == 0)
        return false;
    const bool folder = m.capturedLength(2) > 0;
    const bool numbered = m.captured(4).front().isDigit();
    if ((!folder && !numbered) || (m.capturedLength(3) < 2 && m.capturedLength(6) == 0))
        return false;
    result.Name = m.captured(1);
    result.IsDirectory = folder;
    result.Size = numbered ? m.captured(4) : QStringLiteral("0");
    result.Date = DefaultFileDate();  // dls shows no date
    result.Attributes = result.IsDirectory ? QStringLiteral("d") : QStringLiteral("-");
    result.Success = true;
    return true;
}

// The date text of a month abbreviation ("Feb", any case), a day, a year (two digits
// are windowed) and an optional "hh:mm" or "hh:mm:ss"; the default date when there is
// no such day.
QString MonthNameDate(QStringView month, int day, int year, const QString& clock)
{
    const qsizetype at = month.size() == 3 ? MonthLetters.indexOf(month, 0, Qt::CaseInsensitive) : -1;
    TDateTime date = 0;
    if (at < 0 || at % 3 != 0 || !TryEncodeDate(year < 100 ? WindowYear(year) : year, int(at / 3 + 1), day, date))
        return DefaultFileDate();
    return DateTimeToText(date + (clock.isEmpty() ? 0 : ReadClockTime(clock)));
}

// An entry read by a regular expression: name, folder or not, size, date; a file's
// attributes as the DOS-style rule writes them.
bool FormEntry(const QString& name, bool folder, const QString& size, const QString& date, TListingLineResult& result)
{
    if (name.size() > MaxNameLength)
        return false;
    result.Name = name;
    result.IsDirectory = folder;
    result.Size = size;
    result.Date = date;
    result.Attributes = folder ? QStringLiteral("d") : QStringLiteral("-");
    result.Success = true;
    return true;
}

// HP NonStop (Guardian): name, file code, end of file, d-Mon-yy, hh:mm:ss, owner
// "group,user" and the security string in quotes.
bool ReadNonStopLine(const QString& line, const QDateTime&, TListingLineResult& result)
{
    static const QRegularExpression form(QStringLiteral(
        "^(\\S+) +\\d+ +(\\d+) +(\\d{1,2})-([A-Za-z]{3})-(\\d{2}) +(\\d{1,2}:\\d{2}:\\d{2}) +\\d+, *\\d+ +\"[^\"]*\" *$"));
    const QRegularExpressionMatch m = form.match(line);
    return m.hasMatch() &&
           FormEntry(m.captured(1), false, m.captured(2),
                     MonthNameDate(m.capturedView(4), m.captured(3).toInt(), m.captured(5).toInt(), m.captured(6)), result);
}

// VShell's older form: size, "Mon dd, yyyy", hh:mm and the name; a folder ends in "/".
bool ReadVShellLine(const QString& line, const QDateTime&, TListingLineResult& result)
{
    static const QRegularExpression form(
        QStringLiteral("^ *(\\d+) +([A-Za-z]{3}) +(\\d{1,2}), +(\\d{4}) +(\\d{1,2}:\\d{2}) +(\\S.*)$"));
    const QRegularExpressionMatch m = form.match(line);
    return m.hasMatch() &&
           FormEntry(m.captured(6), m.captured(6).endsWith(u'/'), m.captured(1),
                     MonthNameDate(m.capturedView(2), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5)), result);
}

// VxWorks: size, Mon-dd-yyyy, hh:mm:ss, the name and "<DIR>" after a folder's name.
bool ReadVxWorksLine(const QString& line, const QDateTime&, TListingLineResult& result)
{
    static const QRegularExpression form(QStringLiteral(
        "^ *(\\d+) +([A-Za-z]{3})-(\\d{1,2})-(\\d{4}) +(\\d{1,2}:\\d{2}:\\d{2}) +(\\S.*?)( +<DIR>)? *$"));
    const QRegularExpressionMatch m = form.match(line);
    return m.hasMatch() &&
           FormEntry(m.captured(6), m.capturedLength(7) > 0, m.captured(1),
                     MonthNameDate(m.capturedView(2), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5)), result);
}

// MLSD's facts and name sent as a LIST line ("type=file;size=12; name"): read as MLSD.
// The line is claimed when its first word is facts, whether or not it names an entry.
bool ReadFactsLine(const QString& line, const QDateTime&, TListingLineResult& result)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z][A-Za-z0-9.-]*=[^ ]*; "));
    if (!form.match(line).hasMatch())
        return false;
    result = ParseMlsdLine(line);
    return true;
}

// OS/2 lines from a server whose type was not recognised: size, attribute letters or
// "DIR" (or nothing), mm-dd-yy, hh:mm and the name.
bool ReadOS2Line(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    static const QRegularExpression form(
        QStringLiteral("^ *\\d+ +(?:[A-Z]{1,4} +){0,2}\\d{1,2}-\\d{1,2}-\\d{2,3} +\\d{1,2}:\\d{2} +\\S"));
    if (!form.match(line).hasMatch())
        return false;
    ClassifyOS2(line, now, result);
    return true;
}

// A UNIX-style line whose type letter no rule knows (sockets, pipes, devices, Plan 9's
// append-only files) or whose permissions cannot be read at all ("??????????"): ten or
// eleven characters, then the link count (or Plan 9's device). The line is claimed when
// it looks so; it gives a file when its other columns give a date and a name.
bool ReadUnixLikeLine(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    static const QRegularExpression form(QStringLiteral("^[^\\s\\d][-rwxsStTlL?]{9}[^\\s\\d]? +(?:\\d+|\\S \\d+) "));
    if (!form.match(line).hasMatch())
        return false;
    TListingLineResult read;
    read.IsDirectory = line.front() == u'd' || line.front() == u'l';  // as the first character's rule
    ClassifyUnixStyle(ftpstUNIX, line, now, read);
    // Without a date the columns are not where a UNIX line has them: no entry.
    if (read.Date != DefaultFileDate())
        result = read;
    return true;
}

using TFormReader = bool (*)(const QString& line, const QDateTime& now, TListingLineResult& result);
// Tried in this order for lines that the first character's rule gives no entry for.
constexpr TFormReader UnknownServerForms[] = {ReadUnixLikeLine, ReadZvmIsoLine, ReadMpeixLine, ReadOS2Line,
                                              ReadNonStopLine,  ReadVShellLine, ReadVxWorksLine, ReadFactsLine,
                                              ReadDlsLine};

bool HasEntry(const TListingLineResult& result) { return result.Success && !TrimText(result.Name).isEmpty(); }

bool ReadUnknownServerForm(const QString& line, const QDateTime& now, TListingLineResult& result)
{
    for (const TFormReader read : UnknownServerForms) {
        TListingLineResult candidate;
        if (read(line, now, candidate)) {
            result = candidate;
            return true;
        }
    }
    return false;
}

// A DOS-style line begins with a date: mm-dd-yy or mm/dd/yy, one or two digits each.
bool BeginsWithDosDate(const QString& line)
{
    static const QRegularExpression form(QStringLiteral("^\\d{1,2}([-/])\\d{1,2}\\1\\d{2,4} "));
    return form.match(line).hasMatch();
}

struct TServerBranch {
    TMFtpServerType Type;
    TBranch Classify;
};
constexpr std::array<TServerBranch, 9> ServerBranches = {{
    {ftpstChameleon, ClassifyChameleon},
    {ftpstVmsMultinet, ClassifyVms},
    {ftpstVmsUcx, ClassifyVms},
    {ftpstMVS, ClassifyMvs},
    {ftpstVM, ClassifyVm},
    {ftpstVMVPS, ClassifyVmVps},
    {ftpstOS2, ClassifyOS2},
    {ftpstHP3000, ClassifyHP3000},
    {ftpstAS400, ClassifyAS400},
}};

}  // namespace

int& MvsListKind()
{
    static int kind = 0;
    return kind;
}

QString GetColumn(const QString& line, int n)
{
    qsizetype pos = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype blank = line.indexOf(u' ', pos);
        if (blank < 0)
            return {};
        pos = blank + 1;
        while (pos < line.size() && line.at(pos) == u' ')
            ++pos;
    }
    const qsizetype end = line.indexOf(u' ', pos);
    return end < 0 ? QString() : line.mid(pos, end - pos);
}

QString GetRestFromColumn(const QString& line, int n)
{
    return RestFromColumn(line, n, -1);
}

QString RestFromColumn(const QString& line, int n, qsizetype columnEnd)
{
    QString held;
    return RestBeforeArrow(line, n, columnEnd, FindArrow(line), held).toString();
}

namespace {

QStringView RestBeforeArrow(QStringView line, int n, qsizetype columnEnd, qsizetype arrow, QString& held)
{
    constexpr qsizetype MaxName = 999;
    // The link part goes, up to MaxName characters of it; only a longer one leaves a
    // tail that needs a copy of the line to be joined on.
    QStringView text(line);
    if (arrow >= 0 && line.size() - arrow > MaxName) {
        held = line.toString();
        held.remove(arrow, MaxName);
        text = held;
    } else if (arrow >= 0) {
        text = text.first(arrow);
    }
    // Before the arrow the text is the line itself: a column end already found in the
    // line is where the walk below would end.
    if (columnEnd >= 0 && columnEnd < (arrow >= 0 ? arrow : line.size())) {
        const QStringView rest = text.sliced(columnEnd);
        return Trimmed(rest.first(std::min(MaxName, rest.size())));
    }
    qsizetype pos = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype blank = text.indexOf(u' ', pos);
        if (blank < 0)
            return {};
        pos = blank + 1;
        while (pos < text.size() && text.at(pos) == u' ')
            ++pos;
    }
    const qsizetype blank = text.indexOf(u' ', pos);
    const QStringView rest = text.sliced(blank < 0 ? pos : blank);
    return Trimmed(rest.first(std::min(MaxName, rest.size())));
}

}  // namespace

bool LinkLeadsToDirectory(const QString& link)
{
    return IsLinkToDirectory(AsciiLower(link));
}

TListingEntry TListingEntry::Of(const TListingLineResult& result)
{
    TListingEntry entry;
    entry.Success = result.Success;
    entry.IsDirectory = result.IsDirectory;
    entry.Name = result.Name;
    entry.Attributes = result.Attributes;
    entry.Link = result.Link;
    entry.Size = result.Size;
    entry.Date = result.Date;
    return entry;
}

bool ReadUnixStyleEntry(TMFtpServerType serverType, QStringView line, const QDateTime& now, TListingEntry& entry)
{
    if (line.isEmpty())
        return false;
    const char16_t first = line.front().unicode();
    if (first != u'-' && first != u'f' && first != u'd' && first != u'l')
        return false;
    for (const TServerBranch& branch : ServerBranches)
        if (branch.Type == serverType)
            return false;
    entry.IsDirectory = first == u'd' || first == u'l';
    ReadUnixStyle(serverType, line, now, entry);
    // Without a name ParseListingLine tries the other servers' forms.
    return entry.Success && !Trimmed(entry.Name).isEmpty();
}

TListingLineResult ParseListingLine(TMFtpServerType serverType, const QString& line, const QDateTime& now)
{
    TListingLineResult result;
    if (line.isEmpty())
        return result;
    if (line.at(0) == u'+') {
        ClassifyEplf(line, result);
        return result;
    }
    for (const TServerBranch& branch : ServerBranches) {
        if (branch.Type == serverType) {
            branch.Classify(line, now, result);
            return result;
        }
    }
    switch (line.at(0).unicode()) {
    case u'-':
    case u'f':
        ClassifyUnixStyle(serverType, line, now, result);
        break;
    case u'd':
    case u'l':
        result.IsDirectory = true;
        ClassifyUnixStyle(serverType, line, now, result);
        break;
    default:
        if (line.at(0).unicode() >= u'0' && line.at(0).unicode() <= u'9') {
            // A digit that begins no date may begin the size of an OS/2 line or a name.
            if (!BeginsWithDosDate(line) && ReadUnknownServerForm(line, now, result))
                return result;
            ClassifyDosStyle(line, result);
        }
        break;
    }
    if (!HasEntry(result))
        ReadUnknownServerForm(line, now, result);
    return result;
}
