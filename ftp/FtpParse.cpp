/*
 * Turns the raw lines of a directory listing into parallel columns of names, sizes, types, dates,
 * times, links and attributes. ParseFormattedLines settles on a layout for the whole listing from
 * its first line or the caller's option; failing that, ReadLine tries the Unix, DOS and AS/400
 * layouts on each line in turn. A layout reader eats the working text token by token from the
 * front, so the order of its NextToken calls is the column order of that layout. A reader reports
 * a line that is no entry by leaving the name empty, and such rows are dropped at the end.
 */
#include "ftp/FtpParse.h"

#include "ftp/FtpParseText.h"

#include <QTime>
#include <array>

namespace {

// The fields of one line as a layout reader finds them.
struct TParsedLine {
    // All fields stay text. An empty Name marks the line as no entry, whatever else was filled in.
    QString Name, Size, Type, Date, Time, Link, Attrib;
};

// One line being taken apart: the working text and what is known about the line.
struct TLineInput {
    QString Working;  // control characters blanked, trimmed of blanks
    // The second and fifth tokens are taken before any reader shortens Working, so a layout can be
    // tested without consuming the line.
    QString SecondToken;
    QString FifthToken;
    QDate Today;
};

constexpr std::array<const char16_t*, 11> AS400ObjectTypes = {
    u"*DDIR", u"*DIR", u"*LIB", u"*MEM", u"*FLR", u"*BLKSF", u"*DOC", u"*DSTMF", u"*FILE", u"*PGM", u"*STMF"};
// Each of these must also stand in AS400ObjectTypes: ReadAS400Line checks that table first and
// clears the name of a type it does not find there.
constexpr std::array<const char16_t*, 4> AS400FolderTypes = {u"*DIR", u"*DDIR", u"*LIB", u"*FLR"};
constexpr QStringView UnixAttributeLetters = u"cldwrx-";

template <std::size_t N>
bool IsOneOf(const QString& text, const std::array<const char16_t*, N>& table)
{
    for (const char16_t* entry : table)
        if (text == QStringView(entry))
            return true;
    return false;
}

QString BlankControls(const QString& line)
{
    // Each control character becomes one blank instead of vanishing, so a tab between two columns
    // still separates them.
    QString text = line;
    for (QChar& c : text)
        if (c.unicode() < 28)
            c = u' ';
    return text;
}

// A row counts as nameless once control characters are blanked and blanks trimmed.
bool IsNamelessRow(const QString& name) { return TrimBlanks(BlankControls(name)).isEmpty(); }

// The time given to MVS rows that carry none.
QString MidnightPlusOneHourText() { return LongTimeText(QTime(1, 0, 0)); }

// "DISK$USER:[DIR]" (or a first line "[DIR]"): the header that a VMS listing opens with.
bool LooksLikeVmsHeader(const QString& line)
{
    const qsizetype colon = line.indexOf(u':');
    // Without a colon the bracket is expected at position 0, otherwise right after the first
    // colon. The size check keeps at() in range for an empty line or one ending in the colon.
    const qsizetype bracket = colon < 0 ? 0 : colon + 1;
    return bracket < line.size() && line.at(bracket) == u'[' && line.endsWith(u']');
}

// Names, blocks used/allocated, date, time, [owner], (protection).
void ReadVmsLine(TLineInput& in, TParsedLine& out)
{
    const QString wholeLine = in.Working;
    out.Name = NextVmsNameToken(in.Working);
    if (in.Working.isEmpty())
        in.Working = wholeLine;
    // Sizes come in blocks of 512 bytes: 12 blocks give 6144.
    out.Size = QString::number(SaturatedMultiply(LeadingInteger(NextToken(in.Working)), 512));
    const QString date = NextToken(in.Working);
    out.Time = NormalizeTime(NextToken(in.Working));
    out.Date = NormalizeDate(date);
    NextBracketToken(in.Working);
    out.Attrib = VmsProtectionToAttrib(NextToken(in.Working));
    // Some servers write each name with its device and directory in front
    // ("DISK$USER:[ANON.PUB]README.TXT;2"): the entry is the name after them.
    const qsizetype semicolon = out.Name.indexOf(u';');
    // The search runs backwards from the semicolon. In "DISK$USER:[ANON.PUB]README.TXT;2" the
    // bracket is at 19 and the semicolon at 30, so the first 20 characters go and "README.TXT;2"
    // stays. A name without a version is left whole, as the semicolon position is then -1.
    const qsizetype directoryEnd = out.Name.lastIndexOf(u']', semicolon);
    if (directoryEnd >= 0 && directoryEnd + 1 < semicolon)
        out.Name.remove(0, directoryEnd + 1);
    // A folder is a file of type DIR: the name before the version ends in ".DIR".
    const qsizetype versionStart = out.Name.indexOf(u';');
    // The version is set aside and put back after the extension is cut, so "PUB.DIR;1" is listed
    // as the folder "PUB;1".
    const QString version = versionStart >= 0 ? out.Name.mid(versionStart) : QString();
    if (out.Name.first(versionStart >= 0 ? versionStart : out.Name.size()).endsWith(u".DIR", Qt::CaseInsensitive)) {
        out.Type = QStringLiteral("<DIR>");
        out.Attrib[0] = u'd';
        out.Name = NameWithoutExtension(out.Name) + version;
    }
}

// Volume, unit, referred, extents, used, recfm, lrecl, blksz, dsorg, dsname.
void ReadMvsDataSetLine(TLineInput& in, TParsedLine& out)
{
    NextToken(in.Working);
    NextToken(in.Working);
    out.Date = NormalizeDateYMD(NextToken(in.Working));
    out.Time = MidnightPlusOneHourText();
    for (int i = 0; i < 4; ++i)
        NextToken(in.Working);
    out.Size = QString::number(NumberOr(NextToken(in.Working), 0));
    out.Type = NextToken(in.Working);
    out.Name = NextToken(in.Working);
    // PO is a partitioned data set, which holds members and is therefore shown as a folder. Other
    // organisations leave the type empty, as for a plain file.
    out.Type = out.Type.contains(u"PO", Qt::CaseInsensitive) ? QStringLiteral("<DIR>") : QString();
}

// Name, VV.MM, created, changed, time, size in records, ...
void ReadMvsMemberLine(TLineInput& in, TParsedLine& out)
{
    out.Name = NextToken(in.Working);
    // A member may be listed by name alone; it still becomes an entry, with size 0 and a fixed
    // date and time.
    if (in.Working.isEmpty()) {
        out.Size = QStringLiteral("0");
        out.Date = ShortDateText(QDate(1900, 1, 1));
        out.Time = MidnightPlusOneHourText();
    } else {
        NextToken(in.Working);
        NextToken(in.Working);
        const QString date = TrimBlanks(NextToken(in.Working));
        out.Time = NormalizeTime(NextToken(in.Working));
        if (date.isEmpty()) {
            out.Time = MidnightPlusOneHourText();
        } else {
            out.Date = NormalizeDate(date);
            // Member lists write the year first ("2002/10/11", "99/03/16"), which the
            // year-last reading leaves as it was.
            if (out.Date == date)
                out.Date = NormalizeDateYMD(date);
        }
        // The count is of records, each reckoned as 512 bytes: 10 records show as 5120. A column
        // that is no number counts as 0.
        out.Size = QString::number(SaturatedMultiply(NumberOr(NextToken(in.Working), 0), 512));
    }
    const qsizetype semicolon = out.Name.indexOf(u';');
    if (semicolon >= 0)
        out.Name.truncate(semicolon);
}

// Looks at the type letter and the first seven permission letters only, so "drwxrwxrwt" passes
// although it ends in t. A "total 12" line fails at its first letter and ends up without a name.
bool IsUnixLine(const TLineInput& in)
{
    if (in.Working.size() < 8)
        return false;
    for (int i = 0; i < 8; ++i)
        if (!UnixAttributeLetters.contains(in.Working.at(i)))
            return false;
    return true;
}

void ReadUnixLine(TLineInput& in, TParsedLine& out)
{
    out.Attrib = NextToken(in.Working);
    if (out.Attrib.startsWith(u'd'))
        out.Type = QStringLiteral("<DIR>");
    NextToken(in.Working);  // link count
    NextToken(in.Working);  // owner
    // Six single tokens, then the untouched rest of the line, which holds the remainder of a name
    // with blanks.
    std::array<QString, 7> items;
    for (int i = 0; i < 6; ++i)
        items[i] = NextToken(in.Working);
    items[6] = in.Working;

    // The date begins at the first month name; the item before it is the size. Groups
    // and owners are free text, so the month is what anchors the columns.
    int monthItem = -1;
    for (int i = 0; i < int(items.size()) && monthItem < 0; ++i)
        if (MonthFromName(items[i].toUpper()) > 0)
            monthItem = i;
    if (monthItem < 0)
        return;  // no month: the line gives no entry
    // Rebuilds the line from the size on. With "ftp 1024 Mar 5 12:30 my file.txt" left after the
    // owner, the month is item 2 and the text becomes "1024 Mar 5 12:30 my file.txt"; without the
    // group column the month is item 1 and the result is the same.
    QString working = (monthItem == 0 ? items[0].toUpper() : items[monthItem - 1]) + u' ';
    for (int i = monthItem; i < int(items.size()); ++i)
        working += items[i] + u' ';

    out.Size = NextToken(working);
    const QString month = NextToken(working);
    const QString day = NextToken(working);
    const QString timeOrYear = NormalizeTime(NextToken(working));
    // A colon means this column is a time and the line names no year, so the year of Today is
    // used. Otherwise the column is the year and the time is unknown, shown as 00:00.
    if (timeOrYear.contains(u':')) {
        out.Date = NormalizeDate(day + u'/' + month + u'/' + QString::number(in.Today.year()));
        out.Time = timeOrYear;
    } else {
        out.Date = NormalizeDate(day + u'/' + month + u'/' + timeOrYear);
        out.Time = QStringLiteral("00:00");
    }
    const qsizetype arrow = working.indexOf(u"->");
    if (arrow >= 0) {
        out.Name = TrimBlanks(working.left(arrow));
        out.Link = TrimBlanks(working.mid(arrow + 2));
    } else {
        out.Name = working;
    }
}

// Two equal separators at positions 2 and 5 mark a date such as "01-23-24". A date that starts
// with a four-digit year does not match.
bool IsDosLine(const TLineInput& in)
{
    if (in.Working.size() < 6)
        return false;
    const QChar third = in.Working.at(2);
    const QChar sixth = in.Working.at(5);
    return third == sixth && (third == u'-' || third == u'/');
}

void ReadDosLine(TLineInput& in, TParsedLine& out)
{
    out.Date = DosDateText(NextToken(in.Working));
    out.Time = NormalizeTime(NextToken(in.Working));
    const QString sizeOrType = NextToken(in.Working);
    // The same column holds either a size or a marker such as "<DIR>"; the opening bracket tells
    // them apart.
    if (!sizeOrType.isEmpty() && !sizeOrType.startsWith(u'<'))
        out.Size = sizeOrType;
    else
        out.Type = sizeOrType;
    out.Name = TrimBlanks(in.Working);
}

// The object type is the fifth token of a full line, but the second of a member line, which has no
// size, date or time.
bool IsAS400Line(const TLineInput& in)
{
    return in.FifthToken.startsWith(u'*') || in.SecondToken.startsWith(u'*');
}

// Owner, size, date, time, object type, path; or owner, "*MEM", member path.
void ReadAS400Line(TLineInput& in, TParsedLine& out)
{
    NextToken(in.Working);
    out.Size = NextToken(in.Working);
    if (out.Size == u"*MEM") {
        out.Size = QStringLiteral("0");
        out.Date = ShortDateText(QDate(1900, 1, 1));
        out.Time = QStringLiteral("01:01");
        out.Type = QStringLiteral("*MEM");
        out.Name = in.Working;
    } else {
        out.Date = NormalizeDate(NextToken(in.Working));
        out.Time = NextToken(in.Working);
        out.Type = NextToken(in.Working);
        out.Name = in.Working;
    }
    // The match accepts any word starting with an asterisk; here an unknown type loses its name,
    // and with it the row.
    if (!IsOneOf(out.Type, AS400ObjectTypes))
        out.Name.clear();
    out.Type = IsOneOf(out.Type, AS400FolderTypes) ? QStringLiteral("<DIR>") : QString();
}

// The layouts that are recognised line by line, in the order they are tried.
struct TLineLayout {
    bool (*Matches)(const TLineInput&);
    void (*Read)(TLineInput&, TParsedLine&);
    TListingFormat Format;
};
// The first match wins, so the order matters for a line that would fit two layouts.
constexpr std::array<TLineLayout, 3> LineByLineLayouts = {{
    {IsUnixLine, ReadUnixLine, lfUnix},
    {IsDosLine, ReadDosLine, lfDos},
    {IsAS400Line, ReadAS400Line, lfAS400},
}};

// The three fixed formats hold for every line. With any other value each line is tested afresh, so
// format ends as the layout of the last line recognised; an unmatched line changes neither format
// nor out.
void ReadLine(TLineInput& in, TParsedLine& out, TListingFormat& format)
{
    switch (format) {
    case lfVms:
        ReadVmsLine(in, out);
        return;
    case lfMvsDataSets:
        ReadMvsDataSetLine(in, out);
        return;
    case lfMvsMembers:
        ReadMvsMemberLine(in, out);
        return;
    default:
        for (const TLineLayout& layout : LineByLineLayouts) {
            if (layout.Matches(in)) {
                format = layout.Format;
                layout.Read(in, out);
                return;
            }
        }
    }
}

}  // namespace

void TFormattedColumns::Clear()
{
    for (QStringList* column : {&Names, &Sizes, &Types, &Dates, &Times, &Links, &Attributes})
        column->clear();
}

// columns.Names is both input and output: raw lines come in and are overwritten by the names found
// in them. Whatever the other columns held is discarded.
void ParseFormattedLines(TFormattedColumns& columns, TListingFormat& format, TMvsListOption option,
                         const QDate& today)
{
    QStringList& names = columns.Names;
    if (names.isEmpty())
        return;

    QString firstLine;
    for (const QString& line : names) {
        if (!line.isEmpty()) {
            firstLine = TrimBlanks(line);
            break;
        }
    }
    // A VMS header outranks the caller's MVS option. When none of the three applies, format keeps
    // the value it came with, so a fixed format passed in still governs the reading.
    if (LooksLikeVmsHeader(firstLine))
        format = lfVms;
    else if (option == mvsDataSets)
        format = lfMvsDataSets;
    else if (option == mvsMembers)
        format = lfMvsMembers;

    const qsizetype count = names.size();
    QStringList* outputs[] = {&columns.Sizes, &columns.Types, &columns.Dates,
                              &columns.Times, &columns.Links, &columns.Attributes};
    // All columns get their full length first, so the loop can assign by index and a skipped line
    // leaves empty fields.
    for (QStringList* column : outputs)
        *column = QStringList(count, QString());

    for (qsizetype j = 0; j < count; ++j) {
        TLineInput in;
        in.Working = TrimBlanks(BlankControls(names.at(j)));
        // A skipped row keeps its raw text in names, which is why the check for nameless rows
        // blanks and trims again.
        if (in.Working.isEmpty())
            continue;
        in.SecondToken = NthToken(in.Working, 2);
        in.FifthToken = NthToken(in.Working, 5);
        in.Today = today;

        TParsedLine out;
        ReadLine(in, out, format);
        // A reader may have set attributes or a type before giving up; none of that may survive
        // without a name.
        if (out.Name.isEmpty())
            out = TParsedLine();
        names[j] = out.Name;
        columns.Sizes[j] = out.Size;
        columns.Types[j] = out.Type;
        columns.Dates[j] = out.Date;
        columns.Times[j] = out.Time;
        columns.Links[j] = out.Link;
        columns.Attributes[j] = out.Attrib;
    }

    // Runs from the end, so a removal shifts only rows already checked.
    for (qsizetype j = count - 1; j >= 0; --j) {
        if (!IsNamelessRow(names.at(j)))
            continue;
        for (QStringList* column : {&names, &columns.Sizes, &columns.Types, &columns.Links, &columns.Dates,
                                    &columns.Times})
            column->removeAt(j);
    }
}
