/*
 * Keeps a running checksum over bytes handed in piece by piece, and maps algorithms to and from
 * protocol names through one table. Add feeds either the Qt hash or, for CRC32, a register updated
 * byte by byte. Hex reads its result from whichever of the two the algorithm uses.
 */
#include "ftp/StreamHash.h"

#include <array>

namespace {

constexpr struct {
    THashAlgorithm algorithm;
    const char* name;
    QCryptographicHash::Algorithm qt;
} kAlgorithms[] = {
    {THashAlgorithm::Sha256, "SHA-256", QCryptographicHash::Sha256},
    {THashAlgorithm::Sha1, "SHA-1", QCryptographicHash::Sha1},
    {THashAlgorithm::Md5, "MD5", QCryptographicHash::Md5},
    {THashAlgorithm::Crc32, "CRC32", QCryptographicHash::Md5},  // CRC32 is computed by hand
};

// The CRC-32 of zip, PNG and XCRC (polynomial 0xEDB88320, reflected).
constexpr std::array<quint32, 256> CrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        // Each entry is what eight shifts make of its index: 128 is shifted down to 1 in seven
        // steps, and the eighth gives 0xEDB88320.
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> kCrcTable = CrcTable();

QCryptographicHash::Algorithm QtAlgorithm(THashAlgorithm algorithm)
{
    for (const auto& entry : kAlgorithms)
        if (entry.algorithm == algorithm)
            return entry.qt;
    return QCryptographicHash::Sha256;
}

}  // namespace

QString HashAlgorithmName(THashAlgorithm algorithm)
{
    for (const auto& entry : kAlgorithms)
        if (entry.algorithm == algorithm)
            return QLatin1String(entry.name);
    return {};
}

std::optional<THashAlgorithm> HashAlgorithmFromName(const QString& name)
{
    // Blanks around the name and letter case do not matter: " sha-1" finds Sha1.
    for (const auto& entry : kAlgorithms)
        if (name.trimmed().compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.algorithm;
    return std::nullopt;
}

TStreamHash::TStreamHash(THashAlgorithm algorithm) : algorithm_(algorithm), hash_(QtAlgorithm(algorithm)) {}

void TStreamHash::Add(const char* data, qint64 size)
{
    if (algorithm_ != THashAlgorithm::Crc32) {
        hash_.addData(QByteArrayView(data, size));
        return;
    }
    for (qint64 i = 0; i < size; ++i)
        crc_ = kCrcTable[(crc_ ^ static_cast<quint8>(data[i])) & 0xFF] ^ (crc_ >> 8);
}

QString TStreamHash::Hex() const
{
    // The register starts as all ones and is inverted at the end, so no input gives 00000000; the
    // padding keeps leading zeros.
    if (algorithm_ == THashAlgorithm::Crc32)
        return QStringLiteral("%1").arg(crc_ ^ 0xFFFFFFFFu, 8, 16, QLatin1Char('0'));
    return QString::fromLatin1(hash_.result().toHex());
}
