// A checksum of an upload's bytes, computed as they are sent (the file is not read a
// second time), in one of the algorithms a server can be asked for.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <optional>

enum class THashAlgorithm { Sha256, Sha1, Md5, Crc32 };

// The name a server uses for it in HASH and FEAT ("SHA-256", "SHA-1", "MD5", "CRC32").
QString HashAlgorithmName(THashAlgorithm algorithm);
std::optional<THashAlgorithm> HashAlgorithmFromName(const QString& name);

class TStreamHash {
public:
    explicit TStreamHash(THashAlgorithm algorithm);
    THashAlgorithm Algorithm() const { return algorithm_; }
    void Add(const char* data, qint64 size);
    // Lower-case hexadecimal, as servers give it (CRC32 as eight digits).
    QString Hex() const;

private:
    THashAlgorithm algorithm_;
    QCryptographicHash hash_;
    quint32 crc_ = 0xFFFFFFFFu;
};
