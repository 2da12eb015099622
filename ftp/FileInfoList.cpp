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

// ASCII folds to its lower case; anything else goes through toCaseFolded, so that both
// kinds hash the folded characters alike (a Kelvin sign folds to a plain "k").
bool FoldedEqual(const QString& x, const QString& y)
{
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

quint32 FoldedHash(const QString& name)
{
    constexpr qsizetype OnStack = 256;
    const size_t seed = QHashSeed::globalSeed();
    size_t hash;
    if (name.size() > OnStack || !IsAscii(name)) {
        hash = qHash(name.toCaseFolded(), seed);
    } else {
        char16_t folded[OnStack];
        for (qsizetype i = 0; i < name.size(); ++i)
            folded[i] = AsciiLower(name.at(i).unicode());
        hash = qHash(QStringView(folded, name.size()), seed);
    }
    const quint64 wide = hash;
    return quint32(wide >> 32) ^ quint32(wide);
}

constexpr qsizetype MinIndexSlots = 16;

}  // namespace

qsizetype TMFtpFileInfoList::Probe(const QString& name, quint32 hash) const
{
    const qsizetype mask = index_.size() - 1;
    const TIndexSlot* table = index_.constData();
    for (qsizetype i = hash & mask;; i = (i + 1) & mask) {
        const TIndexSlot& slot = table[i];
        if (slot.Position == 0 || (slot.Hash == hash && FoldedEqual(records_.at(slot.Position - 1).FileName, name)))
            return i;
    }
}

void TMFtpFileInfoList::Rebuild(qsizetype slotCount)
{
    QList<TIndexSlot> table(slotCount);
    const qsizetype mask = slotCount - 1;
    for (const TIndexSlot& slot : std::as_const(index_)) {
        if (slot.Position == 0)
            continue;
        qsizetype i = slot.Hash & mask;
        while (table.at(i).Position != 0)
            i = (i + 1) & mask;
        table[i] = slot;
    }
    index_ = std::move(table);
}

void TMFtpFileInfoList::RoomForOneMore()
{
    if ((names_ + 1) * 2 > index_.size())
        Rebuild(std::max(MinIndexSlots, index_.size() * 2));
}

void TMFtpFileInfoList::Reserve(int count)
{
    records_.reserve(count);
    qsizetype wanted = MinIndexSlots;
    while (wanted < 2 * qsizetype(count))
        wanted *= 2;
    if (wanted > index_.size())
        Rebuild(wanted);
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
    RoomForOneMore();
    const quint32 hash = FoldedHash(FileName);
    const qsizetype at = Probe(FileName, hash);
    Append(FileName, Attrib, Date, Size, Link, Description, Version);
    if (index_.at(at).Position == 0) {  // the first record of a name keeps the entry
        index_[at] = {hash, Count()};
        ++names_;
    }
}

bool TMFtpFileInfoList::AddIfNew(const QString& FileName, const QString& Attrib, const QString& Date,
                                 const QString& Size, const QString& Link, const QString& Description,
                                 const QString& Version)
{
    RoomForOneMore();
    const quint32 hash = FoldedHash(FileName);
    const qsizetype at = Probe(FileName, hash);
    if (index_.at(at).Position != 0)
        return false;
    Append(FileName, Attrib, Date, Size, Link, Description, Version);
    index_[at] = {hash, Count()};
    ++names_;
    return true;
}

void TMFtpFileInfoList::Clear()
{
    records_.clear();
    index_.clear();
    names_ = 0;
    attributes_.clear();
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& source)
{
    // Every record of the source in order, sizes already kept as digits: the same as
    // adding them one by one, without copying anything now.
    records_ = source.records_;
    index_ = source.index_;
    names_ = source.names_;
    attributes_ = source.attributes_;
}

int TMFtpFileInfoList::IndexOf(const QString& name) const
{
    if (index_.isEmpty())
        return -1;
    return index_.at(Probe(name, FoldedHash(name))).Position - 1;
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
