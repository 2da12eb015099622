/*
 * XORs bytes with the high byte of a 16-bit state that starts from the key and is advanced with
 * each scrambled byte. The text functions pass UTF-8 through Run and then write hexadecimal digits
 * or Latin-1 characters; their counterparts go the reverse way and finish in DecodeBytes.
 * Multiplier and addend come from the shared settings on each run, so both directions need the
 * same pair.
 */
#include "support/Scrambler.h"

#include "support/Errors.h"
#include "support/TextRoutines.h"

TScramblerSettings& ScramblerSettings()
{
    static TScramblerSettings settings;
    return settings;
}

namespace {

// Sums each hexadecimal digit's character code times its 1-based position. For the key "A" the
// digits are "41", so the state starts at 52 * 1 + 49 * 2 = 150.
quint16 StartValue(const QString& key)
{
    const QString digits = StringToHex(key.toUtf8());
    quint32 state = 0;  // unsigned: the sum only matters modulo 65536
    for (qsizetype i = 0; i < digits.size(); ++i)
        state = (state + quint32(digits.at(i).unicode()) * quint32(i + 1)) & 0xFFFF;
    return static_cast<quint16>(state);
}

// Both directions feed the scrambled byte back into the state, which makes them
// inverse to each other.
QByteArray Run(const QByteArray& input, const QString& key, bool scrambling)
{
    const TScramblerSettings& settings = ScramblerSettings();
    quint16 state = StartValue(key);
    QByteArray output(input.size(), '\0');
    for (qsizetype i = 0; i < input.size(); ++i) {
        const auto in = static_cast<quint8>(input.at(i));
        // With state 0x1234, input 0x41 becomes 0x41 ^ 0x12 = 0x53, and the same XOR turns 0x53
        // back into 0x41.
        const auto out = static_cast<quint8>(in ^ (state >> 8));
        const quint8 scrambled = scrambling ? out : in;
        output[i] = static_cast<char>(out);
        // In unsigned 32 bits: (65535 + 255) * multiplier does not fit in an int, and only
        // the low 16 bits of the result are kept anyway.
        const quint32 next = (quint32(state) + scrambled) * quint32(settings.ScramblerMultiplier) +
                             quint32(settings.ScramblerAddend);
        state = static_cast<quint16>(next);
    }
    return output;
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    // -1 lies outside 0 to 15, so HexToString can tell a bad character from the digit 0.
    return -1;
}

}  // namespace

QByteArray ScrambleString(const QByteArray& plain, const QString& key)
{
    return Run(plain, key, true);
}

QByteArray UnscrambleString(const QByteArray& scrambled, const QString& key)
{
    return Run(scrambled, key, false);
}

QString StringToHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QByteArray HexToString(const QString& hex)
{
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexDigit(hex.at(i));
        const int low = HexDigit(hex.at(i + 1));
        if (high < 0 || low < 0)
            throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(hex.mid(i, 2)));
        bytes.append(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

QString ScrambleToHex(const QString& plain, const QString& key)
{
    return StringToHex(ScrambleString(plain.toUtf8(), key));
}

QString UnscrambleFromHex(const QString& hex, const QString& key)
{
    return DecodeBytes(UnscrambleString(HexToString(hex), key));
}

QString ScrambleToRaw(const QString& plain, const QString& key)
{
    return QString::fromLatin1(ScrambleString(plain.toUtf8(), key));
}

QString UnscrambleFromRaw(const QString& raw, const QString& key)
{
    // toLatin1 restores one byte per character; UTF-8 here would make two bytes of each code from
    // 128 to 255.
    return DecodeBytes(UnscrambleString(raw.toLatin1(), key));
}
