/*
 * Stateless text functions, one for each syntax a name is written into. The order of the
 * replacements within a function decides its result, because a later step also sees the characters
 * an earlier one added.
 */
#include "desktop/SendToQuoting.h"

QString ShellQuote(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString DesktopExecArgument(const QString& text)
{
    QString quoted;
    quoted.reserve(text.size() + 8);
    for (const QChar c : text) {
        // A $ becomes \$ here and \\$ after the doubling below; a single backslash ends up as
        // four.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    // The Exec value is itself a string of the key file: its backslashes are escaped once more.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString DesktopStringValue(const QString& text)
{
    QString value = text;
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    // Done after the doubling, so that the backslash of \s stays single: " a" becomes "\sa".
    if (value.startsWith(QLatin1Char(' ')))
        value.replace(0, 1, QLatin1String("\\s"));
    return value;
}

QString ThunarCommandArgument(const QString& text)
{
    return ShellQuote(text).replace(QLatin1Char('%'), QLatin1String("%%"));
}

QString XmlEscape(const QString& text)
{
    // toHtmlEscaped() leaves the apostrophe alone. Replacing it last keeps the & of &apos; from
    // being escaped again.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&apos;"));
}

bool HasControlCharacters(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 32 || c.unicode() == 127)
            return true;
    return false;
}
