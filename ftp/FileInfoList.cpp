#include "ftp/FileInfoList.h"

#include "support/Errors.h"

#include <algorithm>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Writes the name in lower case into `folded` when it is plain ASCII (the usual case),
// eight characters at a time where the processor can; false for any other name.
bool AsciiFolded(QStringView name, char16_t* folded)
{
    const char16_t* p = name.utf16();
    const char16_t* const end = p + name.size();
    char16_t seen = 0;
#if defined(__SSE2__)
    __m128i wide = _mm_setzero_si128();
    const __m128i beforeA = _mm_set1_epi16('A' - 1);
    const __m128i afterZ = _mm_set1_epi16('Z' + 1);
    const __m128i caseBit = _mm_set1_epi16(0x20);
    for (; end - p >= 8; p += 8, folded += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        wide = _mm_or_si128(wide, chars);
        // Signed comparisons: right for ASCII, and a name with anything else is not
        // folded here at all.
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi16(chars, beforeA), _mm_cmplt_epi16(chars, afterZ));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), _mm_add_epi16(chars, _mm_and_si128(upper, caseBit)));
    }
    if ((_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(wide, _mm_set1_epi16(qint16(0xFF80))), _mm_setzero_si128())) !=
         0xFFFF))
        return false;
#endif
    for (; p != end; ++p, ++folded) {
        seen |= *p;
        *folded = AsciiLower(*p);
    }
    return seen < 0x80;
}

quint32 FoldedHash(QStringView name)
{
    constexpr qsizetype OnStack = 256;
    const size_t seed = QHashSeed::globalSeed();
    size_t hash;
    char16_t folded[OnStack];
    if (name.size() <= OnStack && AsciiFolded(name, folded))
        hash = qHash(QStringView(folded, name.size()), seed);
    else
        hash = qHash(CaseFolded(name), seed);
    const quint64 wide = hash;
    return quint32(wide >> 32) ^ quint32(wide);
}

// How many of the characters are CR or LF, eight at a time where the processor can.
// A record's values are each followed by exactly one CR and one LF of the list's own, so
// a count above those tells that some value holds a line break, with one look at the
// whole record.
qsizetype LineBreakCount(const char16_t* p, const char16_t* const end)
{
    qsizetype count = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16('\r');
    const __m128i lf = _mm_set1_epi16('\n');
    // Each of the eight lanes counts its finds (a find is -1, subtracted); they are added
    // up before a lane could overflow.
    constexpr qsizetype MaxSteps = 4096;
    while (end - p >= 8) {
        const char16_t* const stop = p + 8 * std::min(MaxSteps, qsizetype(end - p) / 8);
        __m128i lanes = _mm_setzero_si128();
        for (; p != stop; p += 8) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            lanes = _mm_sub_epi16(lanes, _mm_or_si128(_mm_cmpeq_epi16(chars, cr), _mm_cmpeq_epi16(chars, lf)));
        }
        __m128i sums = _mm_madd_epi16(lanes, _mm_set1_epi16(1));  // four sums of two lanes
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
        count += _mm_cvtsi128_si32(sums);
    }
#endif
    for (; p != end; ++p)
        count += *p == u'\r' || *p == u'\n';
    return count;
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
    for (int field = 0; field < FieldCount; ++field) {
        const QStringView value = values[field].first(std::min(values[field].size(), MaxValueLength));
        char16_t* const start = out;
        if (field == fSize) {  // sizes are kept as their digits only
            for (char16_t c : std::u16string_view(value.utf16(), value.size()))
                if (c >= u'0' && c <= u'9')
                    *out++ = c;
        } else {
            out = std::copy_n(value.utf16(), value.size(), out);
        }
        record.Length[field] = qint32(out - start);
        *out++ = u'\r';
        *out++ = u'\n';
    }
    lineBreaks_ = lineBreaks_ || LineBreakCount(first, out) > FieldCount * ValueEnd.size();
    values_.truncate(record.Start + (out - first));  // a size may have lost characters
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
