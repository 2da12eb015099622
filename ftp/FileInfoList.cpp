#include "ftp/FileInfoList.h"

#include "support/Errors.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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

bool IsAscii(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

QString CaseFolded(QStringView text) { return text.toString().toCaseFolded(); }

// ASCII folds to its lower case; anything else goes through toCaseFolded, so that both
// kinds hash the folded characters alike (a Kelvin sign folds to a plain "k").
bool FoldedEqual(QStringView x, QStringView y)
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
    return CaseFolded(x) == CaseFolded(y);
}

quint32 FoldedHash(QStringView name)
{
    constexpr qsizetype OnStack = 256;
    const size_t seed = QHashSeed::globalSeed();
    size_t hash;
    if (name.size() > OnStack || !IsAscii(name)) {
        hash = qHash(CaseFolded(name), seed);
    } else {
        char16_t folded[OnStack];
        for (qsizetype i = 0; i < name.size(); ++i)
            folded[i] = AsciiLower(name.at(i).unicode());
        hash = qHash(QStringView(folded, name.size()), seed);
    }
    const quint64 wide = hash;
    return quint32(wide >> 32) ^ quint32(wide);
}

// Whether a value holds a CR or LF. Blanks and printable characters are the usual
// case: four characters at a time are checked for any below 14 ((w - 14 per lane) &
// ~w & the lanes' high bits is not zero exactly when some lane is below 14), and only
// a value with such a character is searched for the two.
bool HoldsLineBreak(QStringView value)
{
    constexpr quint64 Ones = 0x0001000100010001ULL;
    constexpr quint64 Highs = 0x8000800080008000ULL;
    const char16_t* p = value.utf16();
    const char16_t* const end = p + value.size();
    quint64 low = 0;
    for (; end - p >= 4; p += 4) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        low |= (word - Ones * 14) & ~word & Highs;
    }
    for (; p != end; ++p)
        low |= *p < 14;
    return low != 0 && (value.contains(u'\r') || value.contains(u'\n'));
}

constexpr qsizetype MinIndexSlots = 16;
// Every value ends with this in values_.
constexpr QStringView ValueEnd = u"\r\n";
// A record keeps its lengths in 32 bits; no listing line or cache line comes near.
constexpr qsizetype MaxValueLength = qsizetype(1) << 30;
// What a record's values take in values_ beside their own characters, for Reserve.
constexpr qsizetype TypicalRecordCharacters = 64;

}  // namespace

qsizetype TMFtpFileInfoList::Probe(QStringView name, quint32 hash) const
{
    const qsizetype mask = index_.size() - 1;
    const TIndexSlot* table = index_.constData();
    for (qsizetype i = hash & mask;; i = (i + 1) & mask) {
        const TIndexSlot& slot = table[i];
        if (slot.Position == 0 || (slot.Hash == hash && FoldedEqual(Value(slot.Position - 1, fName), name)))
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
    values_.reserve(qsizetype(count) * TypicalRecordCharacters);
    qsizetype wanted = MinIndexSlots;
    while (wanted < 2 * qsizetype(count))
        wanted *= 2;
    if (wanted > index_.size())
        Rebuild(wanted);
}

void TMFtpFileInfoList::Append(QStringView FileName, QStringView Attrib, QStringView Date, QStringView Size,
                               QStringView Link, QStringView Description, QStringView Version)
{
    const QStringView values[FieldCount] = {FileName, Attrib, Date, Size, Link, Version, Description};
    // Room for the whole record is made once and the values are copied in by hand: a
    // library call per value cost more than the copying.
    qsizetype room = 0;
    for (QStringView value : values)
        room += std::min(value.size(), MaxValueLength) + ValueEnd.size();
    TRecord record;
    record.Start = values_.size();
    values_.resize(record.Start + room);
    char16_t* const first = reinterpret_cast<char16_t*>(values_.data()) + record.Start;
    char16_t* out = first;
    bool breaks = false;
    for (int field = 0; field < FieldCount; ++field) {
        const QStringView value = values[field].first(std::min(values[field].size(), MaxValueLength));
        char16_t* const start = out;
        if (field == fSize) {  // sizes are kept as their digits only
            for (char16_t c : std::u16string_view(value.utf16(), value.size()))
                if (c >= u'0' && c <= u'9')
                    *out++ = c;
        } else {
            out = std::copy_n(value.utf16(), value.size(), out);
            breaks = breaks || HoldsLineBreak(value);
        }
        record.Length[field] = qint32(out - start);
        *out++ = u'\r';
        *out++ = u'\n';
    }
    values_.truncate(record.Start + (out - first));  // a size may have lost characters
    lineBreaks_ = lineBreaks_ || breaks;
    records_.append(record);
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

bool TMFtpFileInfoList::AddIfNew(QStringView FileName, QStringView Attrib, QStringView Date, QStringView Size,
                                 QStringView Link, QStringView Description, QStringView Version)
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
    values_.clear();
    records_.clear();
    index_.clear();
    names_ = 0;
    lineBreaks_ = false;
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& source)
{
    // Every record of the source in order, sizes already kept as digits: the same as
    // adding them one by one, without copying anything now.
    values_ = source.values_;
    records_ = source.records_;
    index_ = source.index_;
    names_ = source.names_;
    lineBreaks_ = source.lineBreaks_;
}

int TMFtpFileInfoList::IndexOf(const QString& name) const
{
    if (index_.isEmpty())
        return -1;
    return index_.at(Probe(name, FoldedHash(name))).Position - 1;
}

QStringView TMFtpFileInfoList::Value(int position, TField field) const
{
    const TRecord& record = records_.at(position);
    qsizetype start = record.Start;
    for (int before = 0; before < field; ++before)
        start += record.Length[before] + ValueEnd.size();
    return QStringView(values_).sliced(start, record.Length[field]);
}

MFtpFileInfo TMFtpFileInfoList::At(int position) const
{
    MFtpFileInfo info;
    info.FileName = Value(position, fName).toString();
    info.Attrib = Value(position, fAttrib).toString();
    info.Date = Value(position, fDate).toString();
    info.Size = Value(position, fSize).toString();
    info.Link = Value(position, fLink).toString();
    info.Version = Value(position, fVersion).toString();
    info.Description = Value(position, fDescription).toString();
    return info;
}

void TMFtpFileInfoList::GetFileInfo(int position, MFtpFileInfo& info) const
{
    if (position < 0 || position >= Count())
        throw EListIndexError(QStringLiteral("List index out of bounds (%1)").arg(position));
    MFtpFileInfo record = At(position);
    record.Reserved = std::move(info.Reserved);
    info = std::move(record);
}
