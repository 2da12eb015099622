#include "cache/FtpCache.h"

#include "platform/ProgramFolders.h"
#include "support/PathRoutines.h"
#include "support/TextRoutines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <string>

namespace {

constexpr const char* LineEnd = "\r\n";
constexpr int FieldsPerRecord = 7;

// Appends one value and its line end. Listings never put a line break into a value;
// should one get there, it must not split the record, so it becomes a blank. Plain
// ASCII, nearly every value, is copied in one pass without a branch per character
// into room made once per value; anything else is written again as UTF-8.
void AppendValue(std::string& text, const QString& value)
{
    const auto lineBreak = [](char b) { return b == '\r' || b == '\n'; };
    const std::size_t start = text.size();
    const std::size_t size = std::size_t(value.size());
    text.resize(start + size);
    const char16_t* in = reinterpret_cast<const char16_t*>(value.constData());
    char* out = text.data() + start;
    char16_t seen = 0;   // every bit set in any character: 0x80 and up means not ASCII
    bool breaks = false;
    for (std::size_t i = 0; i < size; ++i) {
        seen |= in[i];
        breaks |= in[i] == u'\r' || in[i] == u'\n';
        out[i] = char(in[i]);
    }
    if (seen >= 0x80) {
        text.resize(start);
        const QByteArray utf8 = value.toUtf8();
        text.append(utf8.constData(), std::size_t(utf8.size()));
    }
    if (breaks || seen >= 0x80)
        std::replace_if(text.begin() + qsizetype(start), text.end(), lineBreak, ' ');
    text += LineEnd;
}

bool IsAnonymous(const QString& user)
{
    const QString lower = user.toLower();
    return lower == u"ftp" || lower == u"anonymous";
}

}  // namespace

QString& DirCacheFolder()
{
    static QString folder;
    return folder;
}

QDate& DirCacheToday()
{
    static QDate today = QDate::currentDate();
    return today;
}

void InitDirCache(const QDate& today)
{
    DirCacheFolder() = ProgramFolder() + QStringLiteral("/DirCache/");
    QDir().mkpath(DirCacheFolder());
    DirCacheToday() = today;
}

QString DirCacheFileName(const QString& server, const QString& user, const QString& remoteFolder, bool directories,
                         int port)
{
    if (DirCacheFolder().isEmpty())
        InitDirCache();  // never write beside whatever the current folder happens to be
    QString base = server + u'[' + QString::number(port) + QStringLiteral("]-");
    if (!IsAnonymous(user))
        base += u'(' + user + QStringLiteral(")-");
    base += remoteFolder;
    return DirCacheFolder() + MakeValidFileName(base, u'~') + QStringLiteral(".cache") +
           (directories ? u'd' : u'f');
}

void SaveDirCache(const QString& path, const TMFtpFileInfoList& list)
{
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        constexpr std::size_t TypicalRecordBytes = 64;
        std::string text;
        text.reserve(std::size_t(list.Count()) * TypicalRecordBytes + 16);
        text += std::to_string(list.Count()) + LineEnd;
        // Name, attributes, date, size, link, version, description; sizes are kept as
        // digits only by the list itself.
        for (int i = 0; i < list.Count(); ++i) {
            const MFtpFileInfo& info = list.At(i);
            for (const QString* value : {&info.FileName, &info.Attrib, &info.Date, &info.Size, &info.Link,
                                         &info.Version, &info.Description})
                AppendValue(text, *value);
        }
        written = file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
    }
    // A failed write leaves the old file in place; setting the cache up again recreates
    // a folder that someone removed, so that the next listing is cached again.
    if (!written)
        InitDirCache(DirCacheToday());
}

bool LoadDirCache(const QString& path, TMFtpFileInfoList& list, int ageLimitDays)
{
    const QFileInfo fileInfo(path);
    if (!fileInfo.isFile())
        return false;
    if (ageLimitDays >= 1 && fileInfo.lastModified().date().addDays(ageLimitDays) <= DirCacheToday())
        return false;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();  // what follows the final line end is no line
    auto lineAt = [&](qsizetype index) {
        QByteArray line = lines.at(index);
        if (line.endsWith('\r'))
            line.chop(1);
        return DecodeBytes(line);
    };
    if (lines.isEmpty())
        return false;
    bool ok = false;
    const qint64 count = lineAt(0).trimmed().toLongLong(&ok);
    if (!ok || count < 0 || count > (lines.size() - 1) / FieldsPerRecord)
        return false;

    TMFtpFileInfoList read;
    read.Reserve(int(count));
    for (qsizetype record = 0; record < count; ++record) {
        const qsizetype first = 1 + record * FieldsPerRecord;
        read.Add(lineAt(first), lineAt(first + 1), lineAt(first + 2), lineAt(first + 3), lineAt(first + 4),
                 lineAt(first + 6), lineAt(first + 5));
    }
    list.Assign(read);
    return true;
}
