#include "cache/FtpCache.h"

#include "platform/ProgramFolders.h"
#include "support/PathRoutines.h"
#include "support/TextRoutines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <algorithm>
#include <system_error>

namespace {

constexpr const char* LineEnd = "\r\n";
constexpr int FieldsPerRecord = TMFtpFileInfoList::FieldCount;

// The records as the file holds them: name, attributes, date, size, link, version and
// description, each with its line end, in UTF-8. The list keeps its values in just that
// order and form (sizes as digits only), so the whole of it is written as it stands,
// unless a value holds a line break of its own: that must not split the record, so it
// becomes a blank (listings never put one into a value).
bool WriteRecords(QIODevice& file, const TMFtpFileInfoList& list)
{
    if (!list.ValuesHoldLineBreaks()) {
        const QByteArrayView text = list.Utf8Values();
        return file.write(text.data(), text.size()) == text.size();
    }
    QByteArray text;
    for (int i = 0; i < list.Count(); ++i) {
        for (int field = 0; field < TMFtpFileInfoList::FieldCount; ++field) {
            QByteArray value = list.Value(i, TMFtpFileInfoList::TField(field)).toUtf8();
            text += value.replace('\r', ' ').replace('\n', ' ') + LineEnd;
        }
    }
    return file.write(text) == text.size();
}

// Writes the file's text (with `write`) into a new file beside `path` and renames it
// over `path`, so that a reader meets the old file or the new one, never half of one.
// Unlike QSaveFile it does not wait for the disk to hold the data first: that wait cost
// more than reading a whole large listing, and a cache file gains nothing by it (one lost
// in a crash costs one listing, one cut short has too few records and is refused by
// LoadDirCache).
template <typename Writer>
bool ReplaceFile(const QString& path, Writer&& write)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open() || !write(file))
        return false;
    const QString written = file.fileName();
    file.close();  // some systems rename no open file
    if (file.error() != QFileDevice::NoError)
        return false;
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(written.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error)
        return false;  // the temporary file is removed with `file`
    file.setAutoRemove(false);  // it is the cache file now
    return true;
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
    const QByteArray count = QByteArray::number(list.Count()) + LineEnd;
    const auto write = [&](QIODevice& file) { return file.write(count) == count.size() && WriteRecords(file, list); };
    // A failed write leaves the old file in place; setting the cache up again recreates
    // a folder that someone removed, so that the next listing is cached again.
    if (!ReplaceFile(path, write))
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
