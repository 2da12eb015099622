// The multi-format listing parser: turns a group of listing lines of one layout (VMS,
// MVS data sets, MVS members, AS/400, or UNIX- and DOS-style lines found line by line)
// into parallel text columns.
#pragma once

#include <QDate>
#include <QStringList>
#include <cstdint>

// The layout of the lines, passed in and handed back.
enum TListingFormat : std::uint8_t {
    lfUndetermined = 0,
    lfUnix = 1,
    lfDos = 2,
    lfVms = 3,
    lfAS400 = 4,
    lfMvsDataSets = 5,
    lfMvsMembers = 6,
};

// What an MVS header line announced: 0 none, 1 data set list, 2 member list.
enum TMvsListOption : std::uint8_t { mvsNone = 0, mvsDataSets = 1, mvsMembers = 2 };

// The seven columns. On entry `Names` holds the input lines; on return row j of each
// column describes line j, except that rows without a name are removed from every column
// but `Attributes`, whose last row therefore always belongs to the last input line.
struct TFormattedColumns {
    QStringList Names;
    QStringList Sizes;
    QStringList Types;  // "<DIR>", an AS/400 object type, or empty
    QStringList Dates;  // short date text
    QStringList Times;  // "HH:MM" or long time text
    QStringList Links;
    QStringList Attributes;

    void Clear();
};

// `today` supplies the year of UNIX-style dates that show a time instead of a year.
// Throws EConvertError when a month-name date has an impossible day; the caller drops
// the line.
void ParseFormattedLines(TFormattedColumns& columns, TListingFormat& format, TMvsListOption option,
                         const QDate& today);
