// Verify=Hash over SFTP: the server's own hash of the stored file, asked with the
// "check-file" extension (announced in VERSION as "check-file" with the algorithms it
// computes, or as "check-file-name"), compared with the hash of the local file. The
// request names the file by its path, its whole length, one hash of it all. A reply is
// read as hostile: its lengths, an algorithm not asked for or unknown, a hash of the
// wrong length. Whatever cannot be read gives way to the size check, which says why.
#pragma once

#include "remote/RemoteTypes.h"
#include "sftp/SftpConnection.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>

#include <functional>
#include <optional>

enum class TSftpHash { Sha256, Sha1, Md5 };

// "SHA-256", "SHA-1", "MD5": as the FTP side names them to the user.
QString SftpHashName(TSftpHash hash);

// What the server offers: the algorithms to ask for, in this client's order of preference.
struct TSftpChecksumOffer {
    QList<TSftpHash> hashes;
};
// nullopt when the server announces no checksum extension this client can use.
std::optional<TSftpChecksumOffer> SftpChecksumOffered(const TSftpVersion& version);

// The EXTENDED request's payload (after the id) for the whole file at `path`.
QByteArray SftpChecksumRequest(const TSftpChecksumOffer& offer, const QString& path);

// A reply read: the algorithm and the hash, or the problem in words.
struct TSftpChecksumReply {
    std::optional<TSftpHash> hash;
    QByteArray value;
    QString problem;
};
// `extended`: what follows the id of an EXTENDED_REPLY.
TSftpChecksumReply ReadSftpChecksumReply(const TSftpChecksumOffer& offer, const QByteArray& extended);

struct TSftpChecksumVerdict {
    enum class TState { Passed, Differs, FellBack, Lost };
    TState state = TState::FellBack;
    QString text;  // Passed, Differs: what to tell; FellBack: why the size is checked instead; Lost: why not at all
};

// One file's check: the request and the local hash (read in pieces from the event loop,
// while the server computes its own) run side by side; the verdict comes once both are in.
class TSftpChecksum : public QObject {
    Q_OBJECT
public:
    TSftpChecksum(TSftpConnection& connection, TSftpChecksumOffer offer, const QString& remotePath,
                  const QString& remoteName, const QString& localPath, QObject* parent = nullptr);
    void Start(std::function<void(const TSftpChecksumVerdict& verdict)> done);
    // The verdict comes at once: the check is lost.
    void Abort();

signals:
    void Log(TLogLineKind kind, const QString& text);

private:
    void Answered(const TSftpAnswer& answer);
    void HashLocal(TSftpHash hash);
    void HashPiece();
    void Judge();
    void Deliver(TSftpChecksumVerdict::TState state, const QString& text);

    TSftpConnection& connection_;
    TSftpChecksumOffer offer_;
    QString path_;
    QString name_;
    QFile local_;
    TSftpHash localKind_ = TSftpHash::Sha256;  // the one the server is expected to use
    std::optional<QCryptographicHash> localHash_;
    std::optional<QByteArray> localValue_;
    QByteArray piece_;  // the one buffer the local file is read into
    std::optional<TSftpChecksumReply> reply_;
    std::function<void(const TSftpChecksumVerdict&)> done_;
};
