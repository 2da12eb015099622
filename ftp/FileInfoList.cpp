#include "ftp/FileInfoList.h"

#include "support/Errors.h"

#include <algorithm>
#include <cstring>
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

bool IsAsciiBytes(QByteArrayView bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
}

// FoldedEqual for a name kept in UTF-8: an ASCII name is compared as it stands, any
// other is decoded first (rare, and only where the hashes already matched).
bool FoldedEqualStored(QByteArrayView stored, QStringView name)
{
    if (!IsAsciiBytes(stored))
        return FoldedEqual(QString::fromUtf8(stored), name);
    if (stored.size() != name.size())
        return !IsAscii(name) && FoldedEqual(QString::fromLatin1(stored), name);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t q = name.at(i).unicode();
        if (q >= 0x80)
            return FoldedEqual(QString::fromLatin1(stored), name);
        if (AsciiLower(char16_t(uchar(stored[i]))) != AsciiLower(q))
            return false;
    }
    return true;
}

// Copies text into bytes, one byte a character, and notes on the way whether any
// character was beyond ASCII (then the bytes are not the text's, and the caller encodes
// it again) or a CR or LF; eight characters at a time where the processor can.
struct TNarrowing {
    char16_t Seen = 0;    // every character or-ed together
    bool LineBreak = false;
#if defined(__SSE2__)
    __m128i Wide = _mm_setzero_si128();
    __m128i Breaks = _mm_setzero_si128();
#endif
    bool Ascii() const
    {
#if defined(__SSE2__)
        const __m128i high = _mm_and_si128(Wide, _mm_set1_epi16(qint16(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
            return false;
#endif
        return Seen < 0x80;
    }
    bool HeldLineBreak() const
    {
#if defined(__SSE2__)
        if (_mm_movemask_epi8(Breaks) != 0)
            return true;
#endif
        return LineBreak;
    }
};

#if defined(__SSE2__)
// Notes eight characters in `scan` and gives them as eight bytes (the low half).
__m128i NarrowEight(__m128i chars, TNarrowing& scan)
{
    scan.Wide = _mm_or_si128(scan.Wide, chars);
    scan.Breaks = _mm_or_si128(
        scan.Breaks, _mm_or_si128(_mm_cmpeq_epi16(chars, _mm_set1_epi16('\r')), _mm_cmpeq_epi16(chars, _mm_set1_epi16('\n'))));
    return _mm_packus_epi16(chars, chars);
}
#endif

char* Narrow(QStringView text, char* out, TNarrowing& scan)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
#if defined(__SSE2__)
    // Steps of eight, then one of four: most values are short.
    for (; end - p >= 8; p += 8, out += 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                         NarrowEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), scan));
    if (end - p >= 4) {
        const int four = _mm_cvtsi128_si32(NarrowEight(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), scan));
        std::memcpy(out, &four, sizeof four);
        p += 4;
        out += 4;
    }
#endif
    for (; p != end; ++p, ++out) {
        scan.Seen |= *p;
        scan.LineBreak |= *p == u'\r' || *p == u'\n';
        *out = char(*p);
    }
    return out;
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

constexpr qsizetype MinIndexSlots = 16;
// Whether `names` would fill more than three quarters of `slotCount` slots. Fuller,
// linear probing gets slow; emptier, a large listing's index spreads over more memory,
// which costs more to hand out and to rebuild than the few extra probes.
bool Crowded(qsizetype names, qsizetype slotCount) { return names * 4 > slotCount * 3; }
// Every value ends with this in values_.
constexpr QByteArrayView ValueEnd = "\r\n";
// A record keeps its lengths in 32 bits; no listing line or cache line comes near.
constexpr qsizetype MaxValueLength = qsizetype(1) << 30;
// What a record's values take in values_, in bytes, for Reserve.
constexpr qsizetype TypicalRecordBytes = 64;

}  // namespace

qsizetype TMFtpFileInfoList::Probe(QStringView name, quint32 hash) const
{
    const qsizetype mask = index_.size() - 1;
    const TIndexSlot* table = index_.constData();
    for (qsizetype i = hash & mask;; i = (i + 1) & mask) {
        const TIndexSlot& slot = table[i];
        if (slot.Position == 0 || (slot.Hash == hash && FoldedEqualStored(Utf8Value(slot.Position - 1, fName), name)))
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
    if (Crowded(names_ + 1, index_.size()))
        Rebuild(std::max(MinIndexSlots, index_.size() * 2));
}

void TMFtpFileInfoList::Reserve(int count)
{
    records_.reserve(count);
    values_.reserve(qsizetype(count) * TypicalRecordBytes);
    qsizetype wanted = MinIndexSlots;
    while (Crowded(count, wanted))
        wanted *= 2;
    if (wanted > index_.size())
        Rebuild(wanted);
}

void TMFtpFileInfoList::Append(QStringView FileName, QStringView Attrib, QStringView Date, QStringView Size,
                               QStringView Link, QStringView Description, QStringView Version)
{
    QStringView values[FieldCount] = {FileName, Attrib, Date, Size, Link, Version, Description};
    // Room for the whole record is made once, one byte a character, and the values are
    // copied in by hand (a library call per value cost more than the copying). A record
    // with a character beyond ASCII (few) is then written again, encoded.
    qsizetype room = 0;
    for (QStringView& value : values) {
        value = value.first(std::min(value.size(), MaxValueLength));
        room += value.size() + ValueEnd.size();
    }
    TRecord record;
    record.Start = values_.size();
    values_.resize(record.Start + room);
    char* const first = values_.data() + record.Start;
    char* out = first;
    TNarrowing scan;
    for (int field = 0; field < FieldCount; ++field) {
        const QStringView value = values[field];
        char* const start = out;
        if (field == fSize) {  // sizes are kept as their digits only
            for (char16_t c : std::u16string_view(value.utf16(), value.size()))
                if (c >= u'0' && c <= u'9')
                    *out++ = char(c);
        } else {
            out = Narrow(value, out, scan);
        }
        record.Length[field] = qint32(out - start);
        *out++ = '\r';
        *out++ = '\n';
    }
    if (!scan.Ascii()) {
        values_.truncate(record.Start);
        AppendEncoded(values);
        return;
    }
    lineBreaks_ = lineBreaks_ || scan.HeldLineBreak();
    values_.truncate(record.Start + (out - first));  // a size may have lost characters
    records_.append(record);
}

void TMFtpFileInfoList::AppendEncoded(const QStringView (&values)[FieldCount])
{
    TRecord record;
    record.Start = values_.size();
    for (int field = 0; field < FieldCount; ++field) {
        const QByteArray bytes = field == fSize ? KeepDigits(values[field].toString()).toUtf8() : values[field].toUtf8();
        lineBreaks_ = lineBreaks_ || bytes.contains('\r') || bytes.contains('\n');
        record.Length[field] = qint32(bytes.size());
        values_ += bytes;
        values_ += ValueEnd;
    }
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

QByteArrayView TMFtpFileInfoList::Utf8Value(int position, TField field) const
{
    const TRecord& record = records_.at(position);
    qsizetype start = record.Start;
    for (int before = 0; before < field; ++before)
        start += record.Length[before] + ValueEnd.size();
    return QByteArrayView(values_).sliced(start, record.Length[field]);
}

QString TMFtpFileInfoList::Value(int position, TField field) const
{
    return QString::fromUtf8(Utf8Value(position, field));
}

MFtpFileInfo TMFtpFileInfoList::At(int position) const
{
    MFtpFileInfo info;
    info.FileName = Value(position, fName);
    info.Attrib = Value(position, fAttrib);
    info.Date = Value(position, fDate);
    info.Size = Value(position, fSize);
    info.Link = Value(position, fLink);
    info.Version = Value(position, fVersion);
    info.Description = Value(position, fDescription);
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
