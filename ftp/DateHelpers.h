// Dates of listing entries: the year window, the conversions between date values and
// the date texts kept in file records, and the parsers for UNIX, DOS and EPLF listing
// dates. Texts follow FormatSettings(): the short date format, and for a value with a
// time of day a blank and the long time format (no time when it is exactly midnight).
#pragma once

#include "platform/DateTimeValue.h"

#include <QString>

// The year of today's local date, found once at start-up; tests set their own.
int& CurrentYear();
QString CurrentYearText();

// The year window, which turns the two-digit years of short date texts into full
// years. It slides with the clock: years up to CurrentYear() + 20 count as past or
// near future, later ones as a century earlier.
//   y > limit            -> y - 100
//   0 .. limit - 2000    -> y + 2000
//   limit - 1999 .. 1899 -> y + 1900
//   otherwise            -> y
// where limit = currentYear + 20.
int WindowYear(int year, int currentYear = CurrentYear());

// Throws EConvertError for a date that does not exist.
TDateTime EncodeDateWindowed(int year, int month, int day);
void DecodeDateWindowed(TDateTime value, int& year, int& month, int& day);

QString DateTimeToText(TDateTime value);
QString DateToText(TDateTime value);
// Reads a text in the short date format, optionally followed by a time in the long
// time format (seconds and AM/PM optional); two-digit years go through the window.
// Throws EConvertError ("'%s' is not a valid date and time") for anything else.
TDateTime TextToDateTime(const QString& text);

// The three listing date parsers never fail: what they cannot read becomes
// 1 January 1980, 00:00.
TDateTime DefaultListingDate();
// "Mon dd hh:mm" or "Mon dd yyyy" (month abbreviation, day, time or year). A date
// with a time of day lies within the last twelve months of `now`.
QString ParseUnixDate(const QString& text, const QDateTime& now = QDateTime::currentDateTime());
QString ParseUnixDate(QStringView text, const QDateTime& now);
// "mm-dd-yy[yy]" and "hh:mm[AM|PM]".
QString ParseDosDate(const QString& dateText, const QString& timeText);
// Seconds since 1 January 1970, shown without time-zone conversion.
QString UnixTimeToText(const QString& text);

// Dates of UNIX-style lines in the forms that ParseUnixDate does not read: a month name
// of another language ("дек", "déc.", "Mär", or "12月"), the day before the month
// ("16 Dec", "16. Dez"), year-first dates ("2001-12-16", "2001-12-16 10:43",
// "2001-12-16 10:43:21.5 +0100", "12-16 10:43", "2001/12/16", "2001.12.16"), numeric
// dates with the year last ("16-12-2001", "12/16/2001 10:43", "12-16 2001"), the day
// with a month abbreviation ("16-dec-01") and an English month with "16," and the year
// ("Dec 16, 2001 10:43"). `columns` are the line's columns from the first date column
// on (empty views past the end). Returns how many columns the date takes and sets
// `text`; 0 when the columns hold none of these forms (the usual "Dec 16 10:43" is left
// to ParseUnixDate).
int ReadOtherUnixDate(const QStringView (&columns)[4], const QDateTime& now, QString& text);
