#include "support/TextRoutines.h"

#include <algorithm>

#include <QStringDecoder>

QString TrimText(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

int CountFields(const QString& text, QChar separator)
{
    return static_cast<int>(text.count(separator)) + 1;
}

QString GetField(const QString& text, int index, QChar separator)
{
    if (index < 1)
        return QString();
    qsizetype start = 0;
    for (int field = 1; field < index; ++field) {
        const qsizetype next = text.indexOf(separator, start);
        if (next < 0)
            return QString();
        start = next + 1;
    }
    qsizetype end = text.indexOf(separator, start);
    if (end < 0)
        end = text.size();
    return TrimText(text.mid(start, end - start));
}

bool FieldListContains(const QString& list, const QString& item, QChar separator)
{
    // The list is looked at with one more separator, so the last field looked at is an
    // empty one: the empty item is in every list.
    const QString extended = list + separator;
    const int count = CountFields(extended, separator);
    for (int index = 1; index <= count; ++index)
        if (GetField(extended, index, separator).compare(item, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

int IndexOfFieldInList(const QStringList& lines, const QString& item, QChar separator)
{
    for (int i = 0; i < lines.size(); ++i)
        if (FieldListContains(lines.at(i), item, separator))
            return i;
    return -1;
}

QString ReplaceAllNoCase(const QString& text, const QString& searched, const QString& replacement)
{
    if (searched.isEmpty())
        return text;
    // Restarting from the beginning after a replacement finds nothing before the spot
    // where a new occurrence could begin, so the search resumes there instead. A
    // replacement containing the searched text would grow forever that way: then the
    // scan goes on after the replacement.
    const bool growsForever = replacement.contains(searched, Qt::CaseInsensitive);
    // A chain of rewrites that keeps growing is cut off; this is far beyond any path.
    constexpr qsizetype kMaxReplacements = 1 << 20;
    QString result = text;
    qsizetype from = 0;
    qsizetype done = 0;
    for (;;) {
        const qsizetype at = result.indexOf(searched, from, Qt::CaseInsensitive);
        if (at < 0)
            return result;
        result.replace(at, searched.size(), replacement);
        const bool stepOver = growsForever || ++done > kMaxReplacements;
        from = stepOver ? at + replacement.size() : qMax<qsizetype>(0, at - searched.size() + 1);
    }
}

QString DecodeBytes(const QByteArray& bytes)
{
    // Plain ASCII reads the same either way, and is by far the most common.
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QString BracketedAddress(const QString& address)
{
    return address.contains(u':') && !address.startsWith(u'[') ? u'[' + address + u']' : address;
}
