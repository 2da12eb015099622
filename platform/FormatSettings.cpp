#include "platform/FormatSettings.h"

#include <QLocale>

namespace {

// The locale's long time format may carry a time-zone part ("t"); a listing date has no
// zone, so it is dropped together with the blank before it. Quoted literals stay.
QString WithoutTimeZone(const QString& format)
{
    QString result;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result.append(c);
    }
    return result.trimmed();
}

// The first character of a format that is neither a format letter nor quoted.
QChar FirstSeparator(const QString& format, QChar fallback)
{
    for (QChar c : format)
        if (!c.isLetter() && c != u'\'' && !c.isSpace())
            return c;
    return fallback;
}

}  // namespace

TFormatSettings TFormatSettings::FromSystemLocale()
{
    const QLocale locale = QLocale::system();
    TFormatSettings settings;
    settings.ShortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    settings.LongTimeFormat = WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    settings.DateSeparator = FirstSeparator(settings.ShortDateFormat, settings.DateSeparator);
    settings.TimeSeparator = FirstSeparator(settings.LongTimeFormat, settings.TimeSeparator);
    if (!locale.groupSeparator().isEmpty())
        settings.ThousandSeparator = locale.groupSeparator().at(0);
    if (!locale.decimalPoint().isEmpty())
        settings.DecimalSeparator = locale.decimalPoint().at(0);
    return settings;
}

TFormatSettings& FormatSettings()
{
    // Starts with the fixed defaults of the struct; the program entry replaces it with
    // FromSystemLocale() before any window exists, tests with their own fixed value.
    static TFormatSettings settings;
    return settings;
}

QString GroupThousands(qint64 value)
{
    const QString digits = QString::number(value < 0 ? -value : value);
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3 + 1);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped.append(FormatSettings().ThousandSeparator);
        grouped.append(digits[i]);
    }
    return value < 0 ? u'-' + grouped : grouped;
}
