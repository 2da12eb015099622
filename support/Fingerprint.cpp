#include "support/Fingerprint.h"

#include <QByteArray>

QString NormalizeFingerprint(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("SHA256:"), Qt::CaseInsensitive))
        digits = digits.mid(7);
    digits.remove(u':');
    if (digits.size() != 64)
        return {};
    for (const QChar c : digits) {
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return {};
    }
    const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
    return QString::fromLatin1(bytes.toHex(':').toUpper());
}

QString NormalizeHostKeyFingerprint(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("SHA256:"), Qt::CaseInsensitive))
        digits = digits.mid(7);
    while (digits.endsWith(u'='))
        digits.chop(1);
    // 32 bytes in base64 without padding.
    if (digits.size() != 43)
        return {};
    for (const QChar c : digits) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'+' && c != u'/')
            return {};
    }
    return digits;
}
