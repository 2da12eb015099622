// SFTP version 3 packets as OpenSSH speaks them: the requests this client sends and a
// bounds-checked reader of the server's replies. Every length and count read from the
// wire is checked against what is left of the packet; a packet that does not add up is a
// fault of the server, never a read past its end.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

enum class TSftpType : quint8 {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};
// "OPEN", "STATUS", ...; "type 77" for a number that names none.
QString SftpTypeName(quint8 type);

enum class TSftpStatus : quint32 {
    Ok = 0,
    Eof = 1,
    NoSuchFile = 2,
    PermissionDenied = 3,
    Failure = 4,
    BadMessage = 5,
    NoConnection = 6,
    ConnectionLost = 7,
    OpUnsupported = 8,
};
// The words of a status code ("No such file"), for a server that sends no message.
QString SftpStatusWords(quint32 code);

// The open flags and attribute flags of version 3.
namespace SftpOpen {
inline constexpr quint32 Read = 0x01, Write = 0x02, Append = 0x04, Create = 0x08, Truncate = 0x10, Exclusive = 0x20;
}
namespace SftpAttr {
inline constexpr quint32 Size = 0x01, UidGid = 0x02, Permissions = 0x04, AcModTime = 0x08, Extended = 0x80000000u;
}

// The largest packet read: a full-size write or name packet of OpenSSH (256 KiB) and its
// header. A longer length is a fault, not a reason to allocate it.
inline constexpr quint32 kSftpMostPacket = 256 * 1024 + 1024;

struct TSftpAttributes {
    std::optional<quint64> size;
    std::optional<quint32> uid, gid;
    std::optional<quint32> permissions;
    std::optional<quint32> atime, mtime;
    bool IsFolder() const { return permissions && (*permissions & 0170000) == 0040000; }
    bool IsRegular() const { return permissions && (*permissions & 0170000) == 0100000; }
};
// "-rw-r--r--", "drwxr-xr-x"; empty without permissions.
QString PermissionsText(quint32 permissions);
// A time of the attributes as the folder view and the questions show it, in local time
// ("2026-12-16 12:00:01").
QString SftpTimeText(quint32 seconds);

// A request's payload after its id, built field by field.
class TSftpOut {
public:
    TSftpOut& U32(quint32 value);
    TSftpOut& U64(quint64 value);
    TSftpOut& Bytes(const QByteArray& value);  // a string: length and bytes
    TSftpOut& Text(const QString& value) { return Bytes(value.toUtf8()); }
    TSftpOut& Attributes(const TSftpAttributes& attributes);
    const QByteArray& Data() const { return data_; }

private:
    QByteArray data_;
};

// One packet for the wire: length, type, id (none for INIT), payload.
QByteArray SftpPacket(TSftpType type, std::optional<quint32> id, const QByteArray& payload);
// A WRITE's header (everything before the data), so the data is appended once, uncopied.
QByteArray SftpWriteHeader(quint32 id, const QByteArray& handle, quint64 offset, quint32 length);

struct TSftpName {
    QString name;
    QString longName;
    TSftpAttributes attributes;
};

// A reply as read: its type and id, and what its type carries.
struct TSftpReply {
    quint8 type = 0;
    quint32 id = 0;
    quint32 status = 0;  // STATUS
    QString message;     // STATUS (may be empty)
    QByteArray handle;   // HANDLE
    QList<TSftpName> names;       // NAME
    TSftpAttributes attributes;   // ATTRS
    QByteArray extended;          // EXTENDED_REPLY: what follows the id
    bool IsStatus(TSftpStatus code) const { return type == quint8(TSftpType::Status) && status == quint32(code); }
    // What a STATUS says in words: the server's message, else the code's words.
    QString StatusText() const;
};

struct TSftpVersion {
    quint32 version = 0;
    QList<QPair<QByteArray, QByteArray>> extensions;
    bool Has(const char* name) const;
};

// How a look at the front of the stream went.
enum class TSftpFrame { NeedMore, Packet, TooLong };
// Looks for one whole packet at the front of `buffer`: Packet gives its length (the four
// length bytes included) in `length`.
TSftpFrame SftpFrameAt(const QByteArray& buffer, qsizetype& length);

// Reads a packet's body (type onward); nullopt with `problem` for a packet that does not
// add up.
std::optional<TSftpReply> ReadSftpReply(QByteArrayView body, QString& problem);
std::optional<TSftpVersion> ReadSftpVersion(QByteArrayView body, QString& problem);

// limits@openssh.com's reply: max packet, read, write length and open handles (0: none).
struct TSftpLimits {
    quint64 packetLength = 0, readLength = 0, writeLength = 0, openHandles = 0;
};
std::optional<TSftpLimits> ReadSftpLimits(const QByteArray& extended);

// check-file's reply as it comes: its name, the algorithm used, then the hashes as they
// are (no length of their own); unset when the two strings do not fit.
struct TSftpCheckFileFields {
    QByteArray name, algorithm, hashes;
};
std::optional<TSftpCheckFileFields> ReadSftpCheckFileFields(const QByteArray& extended);
