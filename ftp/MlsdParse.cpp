#include "ftp/MlsdParse.h"

#include "ftp/DateHelpers.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <algorithm>

namespace {

// The MLSD types and what they are here; anything else (a device, an unknown OS type)
// is listed as a file.
enum class TMlsdType { File, Directory, Skipped, Link };

TMlsdType TypeOf(const QString& value, QString& linkTarget)
{
    const QString lower = value.toLower();
    if (lower == u"dir")
        return TMlsdType::Directory;
    if (lower == u"cdir" || lower == u"pdir")
        return TMlsdType::Skipped;
    // "OS.unix=slink:/target" (target optional) or "OS.unix=symlink".
    if (lower.startsWith(u"os.unix=slink") || lower.startsWith(u"os.unix=symlink")) {
        const qsizetype colon = value.indexOf(u':');
        linkTarget = colon < 0 ? QString() : value.mid(colon + 1);
        return TMlsdType::Link;
    }
    return TMlsdType::File;
}

// YYYYMMDDHHMMSS[.sss] in UTC, as local date text; empty when it is no such time. The
// digits are read here and the offset comes from the zone's own table: parsing a format
// and converting to local time through the C library reads the zone file again for
// every entry, which made a listing of 100,000 entries cost seconds.
QString ModifyText(const QString& value)
{
    const qsizetype dot = value.indexOf(u'.');
    const QStringView whole = QStringView(value).first(dot < 0 ? value.size() : dot);
    if (whole.size() != 14 || !std::all_of(whole.cbegin(), whole.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    const auto number = [&](int from, int length) {
        int n = 0;
        for (int i = from; i < from + length; ++i)
            n = n * 10 + (whole.at(i).unicode() - u'0');
        return n;
    };
    // Converting to local time still costs more than the rest of a line, and entries
    // written together share their time: the texts of recent times are remembered.
    // They hold as long as the process (the zone is read once); the memo is bounded.
    constexpr qsizetype MaxRemembered = 4096;
    thread_local QHash<qint64, QString> remembered;
    const qint64 key = qint64(number(0, 8)) * 1000000 + number(8, 6);
    const auto known = remembered.constFind(key);
    if (known != remembered.cend())
        return *known;
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2));
    if (!date.isValid() || !time.isValid())
        return {};
    static const QTimeZone local = QTimeZone::systemTimeZone();
    if (remembered.size() >= MaxRemembered)
        remembered.clear();
    return remembered[key] = DateTimeToText(ToDateTime(QDateTime(date, time, QTimeZone::utc()).toTimeZone(local)));
}

// Digits only, and within 2^63 - 1.
QString SizeText(const QString& value)
{
    if (value.isEmpty() || value.size() > 19 || !std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    bool ok = false;
    value.toLongLong(&ok);
    return ok ? value : QString();
}

}  // namespace

QString UnixModeText(const QString& value)
{
    // Servers written in Python send the mode as Python prints it: "0o644".
    const QString octal = value.startsWith(QLatin1String("0o"), Qt::CaseInsensitive) ? value.mid(2) : value;
    bool ok = false;
    const uint mode = octal.toUInt(&ok, 8);
    if (!ok || octal.isEmpty() || octal.size() > 6)
        return {};
    static const char kLetters[] = "rwxrwxrwx";
    QString text(9, u'-');
    for (int bit = 0; bit < 9; ++bit)
        if (mode & (1u << (8 - bit)))
            text[bit] = QLatin1Char(kLetters[bit]);
    return text;
}

bool MlsdLineUnread(const QString& line)
{
    if (line.trimmed().isEmpty())
        return false;
    const qsizetype blank = line.indexOf(u' ');
    return blank < 0 || blank + 1 == line.size();
}

TListingLineResult ParseMlsdLine(const QString& line)
{
    TListingLineResult result;
    // The facts end at the first blank; everything after it is the name, blanks and
    // semicolons included.
    const qsizetype blank = line.indexOf(u' ');
    if (blank < 0)
        return result;
    const QString name = line.mid(blank + 1);
    if (name.isEmpty())
        return result;
    TMlsdType type = TMlsdType::File;
    QString linkTarget, size, modify, mode, perm;
    for (const QString& fact : line.left(blank).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = fact.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = fact.left(equals).toLower();
        const QString value = fact.mid(equals + 1);
        if (key == u"type")
            type = TypeOf(value, linkTarget);
        else if (key == u"size")
            size = SizeText(value);
        else if (key == u"modify")
            modify = ModifyText(value);
        else if (key == u"unix.mode")
            mode = UnixModeText(value);
        else if (key == u"perm")
            perm = value;
    }
    if (type == TMlsdType::Skipped || name == u"." || name == u"..")
        return result;
    result.Name = name;
    result.IsDirectory = type == TMlsdType::Directory;
    if (type == TMlsdType::Link) {
        // A link to a folder or a file, by the same rule as a LIST line's link.
        result.Link = QStringLiteral("-> ") + linkTarget;
        result.IsDirectory = LinkLeadsToDirectory(result.Link);
    }
    const QChar letter = type == TMlsdType::Link ? u'l' : result.IsDirectory ? u'd' : u'-';
    // Without a mode or permissions a file or folder gets the listing's usual "-" or
    // "d" when it is added; a link keeps its "l".
    const QString rights = !mode.isEmpty() ? mode : perm;
    result.Attributes = !rights.isEmpty() || type == TMlsdType::Link ? letter + rights : QString();
    result.Size = size.isEmpty() ? QStringLiteral("0") : size;
    result.Date = modify.isEmpty() ? DateTimeToText(DefaultListingDate()) : modify;
    result.Success = true;
    return result;
}
