/*
 * Builds progress texts from plain numbers and keeps no state. FormatProgressLine puts name, count
 * and percentage before the result of FormatSpeedAndTimeLeft, and both write byte counts through
 * FormatByteCount. Speed is an average over the elapsed time.
 */
#include "session/ProgressText.h"

#include <iterator>

namespace {

constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};

QString FormatDuration(qint64 seconds)
{
    // 3725 seconds give 1:02:05, 65 give 1:05.
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString FormatByteCount(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes) / 1024.0;
    size_t unit = 0;
    // Stops at the last unit, so 2048 TB stays in TB.
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

QString RunFilesText(int filesDone, int files)
{
    return QStringLiteral("%1 of %2 files").arg(filesDone).arg(files);
}

QString FormatProgressLine(const QString& name, qint64 done, qint64 total, qint64 sentNow, qint64 elapsedMs)
{
    QString line = name + QLatin1String("  ") + FormatByteCount(done);
    // The check also keeps the division from a zero total; the percentage rounds down.
    if (total > 0)
        line += QStringLiteral(" of %1 (%2%)").arg(FormatByteCount(total)).arg(qMin<qint64>(100, done * 100 / total));
    const QString speed = FormatSpeedAndTimeLeft(done, total, sentNow, elapsedMs);
    return speed.isEmpty() ? line : line + QLatin1String("  ") + speed;
}

QString FormatSpeedAndTimeLeft(qint64 done, qint64 total, qint64 sentNow, qint64 elapsedMs)
{
    if (elapsedMs <= 0 || sentNow <= 0)
        return {};
    const double perSecond = double(sentNow) * 1000.0 / double(elapsedMs);
    QString text = FormatByteCount(qint64(perSecond)) + QLatin1String("/s");
    // Adding 0.5 rounds to whole seconds: 1000 bytes left at 300 per second give 0:03.
    if (total > done && perSecond >= 1.0)
        text += QLatin1String("  ") + FormatDuration(qint64(double(total - done) / perSecond + 0.5)) + QLatin1String(" left");
    return text;
}
