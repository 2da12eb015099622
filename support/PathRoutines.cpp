/*
 * Plain text operations on paths and names; nothing here touches the disk. Both trailing-separator
 * functions go through SetTrailing, and ExtractFileTitle builds on ExtractLocalFileName. Results
 * are new strings and the arguments stay unchanged.
 */
#include "support/PathRoutines.h"

namespace {

QString SetTrailing(const QString& text, bool add, QChar separator)
{
    QString result = text;
    // Removing before adding keeps the end from doubling: with add, "a" and "a/" both give "a/".
    if (result.endsWith(separator))
        result.chop(1);
    if (add)
        result.append(separator);
    return result;
}

}  // namespace

QString SetTrailingBackslash(const QString& text, bool add)
{
    return SetTrailing(text, add, u'\\');
}

QString SetTrailingSlash(const QString& text, bool add)
{
    const QString result = SetTrailing(text, add, u'/');
    return result.isEmpty() ? QStringLiteral("/") : result;
}

QString BackslashesToSlashes(const QString& text)
{
    QString result = text;
    return result.replace(u'\\', u'/');
}

QString ExtractLocalFileName(const QString& path)
{
    const qsizetype separator = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    // Without a separator both searches give -1, so mid(0) returns the whole text.
    return path.mid(separator + 1);
}

QString ExtractFileTitle(const QString& path)
{
    const QString name = ExtractLocalFileName(path);
    const QString afterDrive = name.mid(name.lastIndexOf(u':') + 1);
    // The cut goes by length, not by the last dot: "site.S2M" gives "site", but "a.html" gives
    // "a.".
    return afterDrive.size() <= 4 ? QString() : afterDrive.left(afterDrive.size() - 4);
}

QString MakeValidFileName(const QString& text, QChar replacement)
{
    struct Replacement {
        char16_t from;
        bool byDash;  // else by the caller's replacement character
    };
    static constexpr Replacement kTable[] = {
        {u'/', true}, {u'\\', true}, {u'"', false}, {u'*', false}, {u':', false}, {u'?', false},
    };
    QString result = text;
    for (QChar& c : result)
        for (const Replacement& r : kTable)
            if (c == QChar(r.from)) {
                c = r.byDash ? QChar(u'-') : replacement;
                break;
            }
    return result;
}
