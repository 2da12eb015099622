#include "ftp/NameCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace {

// A decoder that keeps no state between calls, so a piece that is cut short counts as
// an error instead of waiting for more bytes.
QStringDecoder Decoder(const QString& name, bool utf8)
{
    const auto flags = QStringConverter::Flag::Stateless;
    return utf8 ? QStringDecoder(QStringConverter::Utf8, flags) : QStringDecoder(name.toLatin1().constData(), flags);
}

}  // namespace

// Every listing line is asked this: eight bytes are looked at in one step.
bool TNameCodec::IsAscii(QByteArrayView bytes)
{
    constexpr quint64 HighBits = 0x8080808080808080ULL;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    quint64 seen = 0;
    for (; end - p >= qsizetype(sizeof seen); p += sizeof seen) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        seen |= word;
    }
    for (; p != end; ++p)
        seen |= static_cast<unsigned char>(*p);
    return (seen & HighBits) == 0;
}

namespace {

QString Escaped(char byte)
{
    return QStringLiteral("\\x") + QString::number(static_cast<unsigned char>(byte), 16).rightJustified(2, u'0').toUpper();
}

// The longest character of the encodings in use, in bytes.
constexpr int kLongestCharacter = 4;

}  // namespace

bool TNameCodec::Known(const QString& encoding)
{
    const QString name = encoding.trimmed();
    return name.isEmpty() || QStringEncoder(name.toLatin1().constData()).isValid();
}

bool TNameCodec::SetEncoding(const QString& encoding)
{
    const QString name = encoding.trimmed();
    if (!Known(name))
        return false;
    const auto builtIn = QStringConverter::encodingForName(name.toLatin1().constData());
    utf8_ = name.isEmpty() || (builtIn && *builtIn == QStringConverter::Utf8);
    name_ = utf8_ ? QStringLiteral("UTF-8") : name;
    return true;
}

std::optional<QByteArray> TNameCodec::Encode(const QString& text) const
{
    if (utf8_)
        return text.toUtf8();  // every text can be written in UTF-8
    QStringEncoder encoder(name_.toLatin1().constData(), QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder(text);
    if (encoder.hasError() || !encoder.isValid())
        return std::nullopt;
    return bytes;
}

QString TNameCodec::Decode(QByteArrayView bytes) const
{
    if (utf8_ && IsAscii(bytes))
        return QString::fromLatin1(bytes);  // by far the most common, and the quickest
    {
        QStringDecoder whole = Decoder(name_, utf8_);
        const QString text = whole(bytes);
        if (!whole.hasError())
            return text;
    }
    // Character by character: the shortest run of bytes that decodes cleanly is one
    // character; a byte that starts none is escaped.
    QString result;
    qsizetype at = 0;
    while (at < bytes.size()) {
        bool taken = false;
        for (int length = 1; length <= kLongestCharacter && at + length <= bytes.size(); ++length) {
            QStringDecoder piece = Decoder(name_, utf8_);
            const QString text = piece(bytes.sliced(at, length));
            if (!piece.hasError() && !text.isEmpty()) {
                result += text;
                at += length;
                taken = true;
                break;
            }
        }
        if (!taken)
            result += Escaped(bytes[at++]);
    }
    return result;
}
