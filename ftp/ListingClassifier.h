// The listing line classifier: turns one line of a LIST reply into the fields of one file
// record, by the line's own form (EPLF, UNIX-style, DOS-style) or by the server's family.
#pragma once

#include "ftp/FtpTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

struct TListingLineResult {
    bool Success = false;  // the line describes an entry (its name may still be empty)
    QString Name;
    bool IsDirectory = false;
    QString Attributes;
    QString Link;  // from "->" on, or the EPLF identifier
    QString Date;  // date-time text
    QString Size;  // as the server wrote it
};

// The same entry with its values as views: into the classified line, or into the texts
// the entry holds itself. The engine's reader adds it to its lists straight from the
// line, without a string per value.
struct TListingEntry {
    bool Success = false;
    bool IsDirectory = false;
    QStringView Name;
    QStringView Attributes;
    QStringView Link;
    QStringView Size;
    QString Date;
    QString Held;  // the name, when it is no plain part of the line

    // Views of the result's strings, which must outlive the entry.
    static TListingEntry Of(const TListingLineResult& result);
};

// What the last MVS header line announced (0 none, 1 data sets, 2 members). Shared by
// every engine of the program, like the listing it describes; reset before each LIST.
int& MvsListKind();

// `now` dates the entries whose listing shows a time instead of a year, and those that
// show no usable date. Throws EConvertError for a month-name date with an impossible day;
// the caller drops the line.
TListingLineResult ParseListingLine(TMFtpServerType serverType, const QString& line, const QDateTime& now);

// The entry of a UNIX-style line as views into `line`, when ParseListingLine would read
// the line by its UNIX rule and give an entry with a name: then `entry` is exactly what
// ParseListingLine gives. False for every other line (which then goes to
// ParseListingLine); `entry` is undefined then.
bool ReadUnixStyleEntry(TMFtpServerType serverType, QStringView line, const QDateTime& now, TListingEntry& entry);

// Whether a link ("-> target") leads to a folder: unless its target names a file by one
// of the usual markers (".txt", "readme", ...), it counts as one.
bool LinkLeadsToDirectory(const QString& link);

// Column n (0-based) of a line whose blank runs count as one blank; a word with no blank
// after it (the last one) reads as empty.
QString GetColumn(const QString& line, int n);
// Everything after the first n + 1 words (blanks inside kept), without any "->" part.
QString GetRestFromColumn(const QString& line, int n);
// The same when the caller already knows where the blank that ends column n stands in
// the line (`columnEnd`; -1 when it does not): the columns are not walked again.
QString RestFromColumn(const QString& line, int n, qsizetype columnEnd);
