/*
 * Turns a message into the classic log's lines: the text is split at its line ends, each part is
 * stripped of control characters, and the first line kept gets the kind's prefix.
 */
#include "remote/LogLinePrefix.h"

#include "remote/RemoteTypes.h"

#include <QCoreApplication>

namespace {

// Translated in the message log's context, where they were first written.
constexpr struct {
    TLogLineKind kind;
    const char* prefix;  // null: blanks
} kClassicPrefixes[] = {
    {TLogLineKind::Sent, QT_TRANSLATE_NOOP("TMFtpMessenger", "SENT:       ")},
    {TLogLineKind::Error, QT_TRANSLATE_NOOP("TMFtpMessenger", "ERROR:      ")},
    {TLogLineKind::Exception, QT_TRANSLATE_NOOP("TMFtpMessenger", "Exception:  ")},
    {TLogLineKind::Reply, nullptr},
    {TLogLineKind::Status, QT_TRANSLATE_NOOP("TMFtpMessenger", "STATUS:     ")},
};

}  // namespace

QString LogLinePrefix(int kind)
{
    for (const auto& entry : kClassicPrefixes)
        if (static_cast<int>(entry.kind) == kind)
            return entry.prefix ? QCoreApplication::translate("TMFtpMessenger", entry.prefix) : QString(12, u' ');
    return {};
}

QString WithoutControlCharacters(const QString& text)
{
    QString result;
    result.reserve(text.size());
    // Tabs are dropped too, with no space in their place, so "a\tb" becomes "ab"; codes from 128
    // up stay.
    for (const QChar c : text)
        if (c.unicode() >= 32 && c.unicode() != 127)
            result += c;
    return result;
}

QStringList ClassicLogLines(const QString& text, int kind)
{
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    QStringList lines;
    for (const QString& part : normalized.split(u'\n')) {
        // Line ends are control characters themselves, so stripping before the split would join
        // "a\nb" into "ab".
        const QString line = WithoutControlCharacters(part);
        if (line.trimmed().isEmpty())
            continue;
        // Tests the lines kept so far, not the part's position: in "\r\nOK" the blank part is
        // skipped and "OK" still gets the prefix.
        lines.append((lines.isEmpty() ? LogLinePrefix(kind) : QString(12, u' ')) + line);
    }
    return lines;
}
