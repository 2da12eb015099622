/*
 * Converts between calendar values and a double whose whole part counts days and whose fraction is
 * the time of day. The fraction is a magnitude on both sides of day 0: ToDateTime subtracts it
 * from a negative day, and TimeOf drops the sign again.
 */
#include "platform/DateTimeValue.h"

#include <cmath>

namespace {
// QDate's Julian day of 30 December 1899, day 0 of the value.
constexpr qint64 kJulianDayOfZero = 2415019;
constexpr double kMillisecondsPerDay = 86400000.0;
}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    const QDate date(year, month, day);
    if (year < 1 || year > 9999 || !date.isValid())
        return false;
    value = static_cast<double>(date.toJulianDay() - kJulianDayOfZero);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    // For example, 06:00:00.000 is 21600000 ms, and 21600000 / 86400000 gives 0.25.
    value = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMillisecondsPerDay;
    return true;
}

QDate DateOf(TDateTime value)
{
    // The limit keeps the cast to qint64 within range; NaN and infinities give a null date.
    if (!std::isfinite(value) || std::fabs(value) > 1e7)
        return QDate();
    return QDate::fromJulianDay(static_cast<qint64>(std::trunc(value)) + kJulianDayOfZero);
}

QTime TimeOf(TDateTime value)
{
    if (!std::isfinite(value))
        return QTime(0, 0);
    const double fraction = std::fabs(value - std::trunc(value));
    // Rounding could reach 86400000, which is no valid time of day, so the last millisecond is the
    // cap.
    const auto ms = static_cast<int>(std::min(std::llround(fraction * kMillisecondsPerDay), 86399999LL));
    return QTime::fromMSecsSinceStartOfDay(ms);
}

TDateTime ToDateTime(const QDate& date, const QTime& time)
{
    const double days = static_cast<double>(date.toJulianDay() - kJulianDayOfZero);
    const double fraction = time.isValid() ? time.msecsSinceStartOfDay() / kMillisecondsPerDay : 0.0;
    // Day -1 at 06:00 becomes -1.25, which truncates back to day -1; adding would give -0.75,
    // which truncates to day 0.
    return days + (days < 0 ? -fraction : fraction);
}

TDateTime ToDateTime(const QDateTime& dateTime)
{
    return ToDateTime(dateTime.date(), dateTime.time());
}

TDateTime Now()
{
    return ToDateTime(QDateTime::currentDateTime());
}
