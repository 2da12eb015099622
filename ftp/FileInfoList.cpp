#include "ftp/FileInfoList.h"

#include "support/Errors.h"

QString KeepDigits(const QString& text)
{
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    return digits;
}

void TMFtpFileInfoList::Add(const QString& FileName, const QString& Attrib, const QString& Date,
                            const QString& Size, const QString& Link, const QString& Description,
                            const QString& Version)
{
    MFtpFileInfo info;
    info.FileName = FileName;
    info.Attrib = Attrib;
    info.Date = Date;
    info.Size = KeepDigits(Size);
    info.Link = Link;
    info.Description = Description;
    info.Version = Version;
    records_.append(std::move(info));
    const QString key = FoldName(FileName);
    if (!index_.contains(key))  // the first record of a name keeps the entry
        index_.insert(key, Count() - 1);
}

void TMFtpFileInfoList::Clear()
{
    records_.clear();
    index_.clear();
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& source)
{
    if (&source == this)
        return;
    Clear();
    const int count = source.Count();
    Reserve(count);
    MFtpFileInfo info;
    for (int i = 0; i < count; ++i) {
        source.GetFileInfo(i, info);
        Add(info.FileName, info.Attrib, info.Date, info.Size, info.Link, info.Description, info.Version);
    }
}

int TMFtpFileInfoList::IndexOf(const QString& name) const
{
    const auto it = index_.constFind(FoldName(name));
    return it == index_.cend() ? -1 : it.value();
}

void TMFtpFileInfoList::GetFileInfo(int position, MFtpFileInfo& info) const
{
    if (position < 0 || position >= Count())
        throw EListIndexError(QStringLiteral("List index out of bounds (%1)").arg(position));
    const MFtpFileInfo& record = records_.at(position);
    info.Attrib = record.Attrib;
    info.Date = record.Date;
    info.Size = KeepDigits(record.Size);
    info.Link = record.Link;
    info.Description = record.Description;
    info.FileName = record.FileName;
    info.Version = record.Version;
}
