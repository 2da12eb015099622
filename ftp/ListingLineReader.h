// Cuts the bytes of a listing's data connection into lines, in bounded memory and
// looking at every byte once, however the server ends (or fails to end) its lines.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What one read of a listing gave, in order: lines, and what could not be kept.
struct TListingLine {
    enum TKind { lkLine, lkTooLong, lkAfterZeroByte };
    TKind Kind = lkLine;
    qsizetype Start = 0;  // where the line starts in its read's Text (lkLine)
    qint64 Length = 0;    // the line's length without its line end (lkLine); else the bytes dropped
};

// One read of a listing: the kept lines, each followed by CR LF, as the listing file gets
// them, in one buffer (no allocation per line), and what the read gave, in order.
struct TListingRead {
    QByteArray Text;
    QList<TListingLine> Lines;
    QByteArrayView LineAt(const TListingLine& line) const
    {
        return QByteArrayView(Text).sliced(line.Start, line.Length);
    }
};

// A line end is CR LF, a bare LF or a bare CR (a CR LF pair split between two reads is
// still one line end). A line longer than MaxLineBytes is not kept: its bytes are
// skipped up to its line end and the line is counted as dropped, so a server that sends
// one endless line costs no more than MaxLineBytes of memory.
class TListingLineReader {
public:
    static constexpr qsizetype MaxLineBytes = 64 * 1024;

    // Calls `line(QByteArrayView)` for each complete line of `chunk`, in order, without
    // its line end, and `dropped(qint64 length)` for each line that was too long. The
    // views are valid during the call only.
    template <typename LineSink, typename DropSink>
    void Feed(QByteArrayView chunk, LineSink&& line, DropSink&& dropped);

    // The unfinished last line (what followed the last line end), and starts afresh.
    // Empty when there is none or when it was too long (then `droppedLength` tells how
    // long it was, else it is 0).
    QByteArray TakeRest(qint64& droppedLength);
    void clear();
    // Bytes held for the unfinished line (never more than MaxLineBytes).
    qsizetype HeldBytes() const { return rest_.capacity(); }

private:
    // The first CR or LF from `p` on, or `end`.
    static const char* FindLineEnd(const char* p, const char* end);

    QByteArray rest_;         // the unfinished line, at most MaxLineBytes
    qint64 overlong_ = 0;     // bytes of a too long line being skipped; 0 while none is
    bool afterCR_ = false;    // the last byte seen was a CR that ended a line
};

inline const char* TListingLineReader::FindLineEnd(const char* p, const char* end)
{
    // Every byte of a listing is looked at here: sixteen at a time where the processor
    // can, then (or else) eight at a time.
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
        if (found != 0)
            return p + std::countr_zero(unsigned(found));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // A byte that equals the one sought becomes zero after the XOR, and (w - 0x01..)
        // & ~w & 0x80.. sets the high bit of the lowest zero byte (higher ones may be set
        // falsely, never lower ones), so on a little-endian machine the lowest set bit is
        // the first match.
        constexpr quint64 Ones = 0x0101010101010101ULL;
        constexpr quint64 Highs = 0x8080808080808080ULL;
        for (; end - p >= 8; p += 8) {
            quint64 word;
            std::memcpy(&word, p, sizeof word);
            const quint64 lf = word ^ (Ones * '\n');
            const quint64 cr = word ^ (Ones * '\r');
            const quint64 found = ((lf - Ones) & ~lf & Highs) | ((cr - Ones) & ~cr & Highs);
            if (found != 0)
                return p + std::countr_zero(found) / 8;
        }
    }
    while (p != end && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

template <typename LineSink, typename DropSink>
void TListingLineReader::Feed(QByteArrayView chunk, LineSink&& line, DropSink&& dropped)
{
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    if (p == end)
        return;
    if (afterCR_ && *p == '\n')
        ++p;  // the LF of a CR LF pair whose CR ended the previous read
    afterCR_ = false;
    while (p != end) {
        const char* const eol = FindLineEnd(p, end);
        const qsizetype length = eol - p;
        if (eol == end) {  // no line end in the rest of this read
            if (overlong_ > 0)
                overlong_ += length;
            else if (rest_.size() + length > MaxLineBytes) {
                overlong_ = rest_.size() + length;
                rest_ = QByteArray();
            } else
                rest_.append(p, length);
            return;
        }
        if (overlong_ > 0) {
            dropped(overlong_ + length);
            overlong_ = 0;
        } else if (rest_.isEmpty()) {
            if (length > MaxLineBytes)
                dropped(qint64(length));
            else
                line(QByteArrayView(p, length));
        } else if (rest_.size() + length > MaxLineBytes) {
            dropped(rest_.size() + qint64(length));
            rest_.truncate(0);
        } else {
            rest_.append(p, length);
            line(QByteArrayView(rest_));
            rest_.truncate(0);
        }
        p = eol + 1;
        if (*eol == '\r') {
            if (p == end)
                afterCR_ = true;
            else if (*p == '\n')
                ++p;
        }
    }
}
