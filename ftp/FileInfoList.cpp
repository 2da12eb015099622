#include "ftp/FileInfoList.h"

#include "support/Errors.h"

#include <algorithm>

QString KeepDigits(const QString& text)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    if (std::all_of(text.cbegin(), text.cend(), isDigit))
        return text;  // shared, not copied
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text)
        if (isDigit(c))
            digits.append(c);
    return digits;
}

namespace {

bool IsAscii(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

}  // namespace

// ASCII folds to its lower case; anything else goes through toCaseFolded, so that both
// kinds hash the folded characters alike (a Kelvin sign folds to a plain "k").
bool operator==(const TFoldedName& a, const TFoldedName& b)
{
    if (a.Hash != b.Hash)
        return false;
    const QString& x = a.Name;
    const QString& y = b.Name;
    if (x.size() == y.size()) {
        // Folding maps an ASCII character to one ASCII character, so a difference in
        // an all-ASCII stretch at the start is a difference of the folded names too.
        qsizetype i = 0;
        for (; i < x.size(); ++i) {
            const char16_t p = x.at(i).unicode();
            const char16_t q = y.at(i).unicode();
            if (p >= 0x80 || q >= 0x80)
                break;
            if (AsciiLower(p) != AsciiLower(q))
                return false;
        }
        if (i == x.size())
            return true;
    } else if (IsAscii(x) && IsAscii(y)) {
        return false;
    }
    return x.toCaseFolded() == y.toCaseFolded();
}

namespace {

size_t FoldedHash(const QString& name, size_t seed)
{
    constexpr qsizetype OnStack = 256;
    if (name.size() > OnStack || !IsAscii(name))
        return qHash(name.toCaseFolded(), seed);
    char16_t folded[OnStack];
    for (qsizetype i = 0; i < name.size(); ++i)
        folded[i] = AsciiLower(name.at(i).unicode());
    return qHash(QStringView(folded, name.size()), seed);
}

}  // namespace

TFoldedName::TFoldedName(const QString& name) : Name(name), Hash(FoldedHash(name, QHashSeed::globalSeed())) {}

size_t qHash(const TFoldedName& key, size_t)
{
    return key.Hash;
}

void TMFtpFileInfoList::Append(const QString& FileName, const QString& Attrib, const QString& Date,
                               const QString& Size, const QString& Link, const QString& Description,
                               const QString& Version)
{
    constexpr qsizetype MaxSharedAttributes = 256;
    MFtpFileInfo info;
    info.FileName = FileName;
    const auto shared = attributes_.constFind(Attrib);
    if (shared != attributes_.cend())
        info.Attrib = *shared;
    else if (attributes_.size() < MaxSharedAttributes)
        info.Attrib = *attributes_.insert(Attrib);
    else
        info.Attrib = Attrib;
    info.Date = Date;
    info.Size = KeepDigits(Size);
    info.Link = Link;
    info.Description = Description;
    info.Version = Version;
    records_.append(std::move(info));
}

void TMFtpFileInfoList::Add(const QString& FileName, const QString& Attrib, const QString& Date,
                            const QString& Size, const QString& Link, const QString& Description,
                            const QString& Version)
{
    Append(FileName, Attrib, Date, Size, Link, Description, Version);
    int& slot = index_[TFoldedName{FileName}];
    if (slot == 0)
        slot = Count();  // the first record of a name keeps the entry
}

bool TMFtpFileInfoList::AddIfNew(const QString& FileName, const QString& Attrib, const QString& Date,
                                 const QString& Size, const QString& Link, const QString& Description,
                                 const QString& Version)
{
    int& slot = index_[TFoldedName{FileName}];
    if (slot != 0)
        return false;
    slot = Count() + 1;
    Append(FileName, Attrib, Date, Size, Link, Description, Version);
    return true;
}

void TMFtpFileInfoList::Clear()
{
    records_.clear();
    index_.clear();
    attributes_.clear();
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& source)
{
    // Every record of the source in order, sizes already kept as digits: the same as
    // adding them one by one, without copying anything now.
    records_ = source.records_;
    index_ = source.index_;
    attributes_ = source.attributes_;
}

int TMFtpFileInfoList::IndexOf(const QString& name) const
{
    const auto it = index_.constFind(TFoldedName{name});
    return it == index_.cend() ? -1 : it.value() - 1;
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
