// The date-time value of the settings store and the listing code: days since
// 30 December 1899, the fraction being the time of day. Values carry no time zone.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

using TDateTime = double;

// The date value of 1 January 1970, the start of Unix time.
constexpr TDateTime kUnixEpochDate = 25569.0;

// False (and `value` untouched) for a date that does not exist.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value);
// The date part (whole days) and the time of day of a value. As on the platform the
// suite comes from, a negative value's fraction is read as a time of day too.
QDate DateOf(TDateTime value);
QTime TimeOf(TDateTime value);
TDateTime ToDateTime(const QDate& date, const QTime& time = QTime(0, 0));
TDateTime ToDateTime(const QDateTime& dateTime);
// Local wall-clock time now.
TDateTime Now();
