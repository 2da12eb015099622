// Text routines of the multi-format listing parser: taking a listing line apart word by
// word, and turning the servers' many date and time spellings into one form.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <optional>

// Removes leading and trailing blanks (character 32 only; tabs stay).
QString TrimBlanks(const QString& text);

// The word up to the first blank; `working` becomes the rest, trimmed of blanks.
QString NextToken(QString& working);
// A VMS name ("NAME.EXT;3"): the text up to the first blank after the first ";".
// Without ";" the token is empty and `working` is unchanged.
QString NextVmsNameToken(QString& working);
// The text up to and including the first "]" (a VMS owner such as "[SYSTEM]").
QString NextBracketToken(QString& working);
// The n-th word (1-based) NextToken would return from `text`; "-" when it is empty.
QString NthToken(const QString& text, int n);

// The leading integer of a text as a lenient number reader takes it: leading blanks and a
// sign allowed, stops at the first other character ("2/3" -> 2, "abc" -> 0). Values beyond
// the 64-bit range saturate instead of wrapping.
qint64 LeadingInteger(const QString& text);
// The whole text as a number (leading blanks and a sign allowed, nothing after the
// digits), or `fallback` when it is none or does not fit into 64 bits.
qint64 NumberOr(const QString& text, qint64 fallback);
// Multiplies without wrapping: saturates at the 64-bit limits.
qint64 SaturatedMultiply(qint64 value, qint64 factor);

// n in decimal, with a leading "0" when that gives a single digit.
QString TwoDigits(qint64 n);
// 1..12: the first month whose English name in capitals contains `text`; 0 when none.
int MonthFromName(const QString& text);

// A calendar date when year (1..9999), month and day form one.
std::optional<QDate> DateIfValid(qint64 year, qint64 month, qint64 day);
// Dates and times as this unit hands them on: the user's short date format, the user's
// long time format (no year window here: the classifier applies it when it reads them).
QString ShortDateText(const QDate& date);
QString LongTimeText(const QTime& time);

// "10:43:21" -> "10:43", "02:30PM" -> "14:30"; shorter than six characters: unchanged.
QString NormalizeTime(const QString& text);
// A date of three parts, the year last ("12-JAN-2000", "11/27/99"), as short date text.
// Throws EConvertError when a month name comes with an impossible day.
QString NormalizeDate(const QString& text);
// A date of three parts, the year first ("2003/03/12"), as short date text.
QString NormalizeDateYMD(const QString& text);
// "16-01-99" -> "16/01/1999": separators and a four-digit year only, no reordering.
QString DosDateText(const QString& text);
// A VMS protection "(RWED,RWED,RE,)" as a UNIX-style attribute text "-rwxrwxr-x".
QString VmsProtectionToAttrib(const QString& text);
// The file-name part of a text (after its last "\" or ":") without its extension.
QString NameWithoutExtension(const QString& text);
