// The user's regional formats, filled from the system locale at start-up. Tests set a
// fixed value and never depend on the machine's locale.
#pragma once

#include <QChar>
#include <QString>

struct TFormatSettings {
    QString ShortDateFormat = QStringLiteral("dd/MM/yyyy");  // Qt date format syntax
    QString LongTimeFormat = QStringLiteral("HH:mm:ss");     // Qt time format syntax, no zone
    QChar DateSeparator = u'/';
    QChar TimeSeparator = u':';
    QChar ThousandSeparator = u',';
    QChar DecimalSeparator = u'.';

    static TFormatSettings FromSystemLocale();
};

// The process-wide value that the date and number routines read.
TFormatSettings& FormatSettings();

// Digits grouped by the user's thousands separator.
QString GroupThousands(qint64 value);
