/*
 * Turns SFTP version 3 messages into bytes and back, keeping no state between calls. Outgoing
 * fields are gathered big-endian in a TSftpOut, and SftpPacket puts length, type and id in front;
 * a WRITE gets only a header here, so its file data is not copied through a payload. Incoming
 * bytes are first cut by SftpFrameAt; the body without its length then goes to ReadSftpVersion for
 * the first packet and to ReadSftpReply after that. The readers share one bounds-checked cursor
 * and answer malformed input with an empty optional.
 */
#include "sftp/SftpPacket.h"

#include <QDateTime>
#include <QtEndian>

#include <iterator>

namespace {

constexpr struct {
    TSftpType type;
    const char* name;
} kTypeNames[] = {
    {TSftpType::Init, "INIT"},         {TSftpType::Version, "VERSION"},   {TSftpType::Open, "OPEN"},
    {TSftpType::Close, "CLOSE"},       {TSftpType::Read, "READ"},         {TSftpType::Write, "WRITE"},
    {TSftpType::Lstat, "LSTAT"},       {TSftpType::Fstat, "FSTAT"},       {TSftpType::Setstat, "SETSTAT"},
    {TSftpType::Fsetstat, "FSETSTAT"}, {TSftpType::Opendir, "OPENDIR"},   {TSftpType::Readdir, "READDIR"},
    {TSftpType::Remove, "REMOVE"},     {TSftpType::Mkdir, "MKDIR"},       {TSftpType::Rmdir, "RMDIR"},
    {TSftpType::Realpath, "REALPATH"}, {TSftpType::Stat, "STAT"},         {TSftpType::Rename, "RENAME"},
    {TSftpType::Status, "STATUS"},     {TSftpType::Handle, "HANDLE"},     {TSftpType::Data, "DATA"},
    {TSftpType::Name, "NAME"},         {TSftpType::Attrs, "ATTRS"},       {TSftpType::Extended, "EXTENDED"},
    {TSftpType::ExtendedReply, "EXTENDED_REPLY"},
};

// Indexed by the status code itself, so the order is the protocol's: code 2 gives "No such file".
constexpr const char* kStatusWords[] = {
    "Success", "End of file", "No such file", "Permission denied", "Failure",
    "Bad message", "No connection", "Connection lost", "Operation unsupported",
};

// The permission letters, highest bit first.
constexpr struct {
    quint32 bit;
    char letter;
} kPermissionBits[] = {{0400, 'r'}, {0200, 'w'}, {0100, 'x'}, {040, 'r'}, {020, 'w'},
                       {010, 'x'},  {04, 'r'},   {02, 'w'},   {01, 'x'}};

constexpr struct {
    quint32 format;
    char letter;
} kFileFormats[] = {{0040000, 'd'}, {0120000, 'l'}, {0020000, 'c'}, {0060000, 'b'}, {0010000, 'p'}, {0140000, 's'}};

// A cursor over a packet that refuses to read past its end: once a read fails, every
// later one fails too, and ok() says so.
class TSftpIn {
public:
    explicit TSftpIn(QByteArrayView data) : data_(data) {}
    bool ok() const { return ok_; }
    bool AtEnd() const { return at_ == data_.size(); }
    qsizetype Left() const { return data_.size() - at_; }
    quint8 U8()
    {
        if (!Need(1))
            return 0;
        return quint8(data_[at_++]);
    }
    quint32 U32()
    {
        if (!Need(4))
            return 0;
        const quint32 v = qFromBigEndian<quint32>(data_.data() + at_);
        at_ += 4;
        return v;
    }
    quint64 U64()
    {
        if (!Need(8))
            return 0;
        const quint64 v = qFromBigEndian<quint64>(data_.data() + at_);
        at_ += 8;
        return v;
    }
    // A length that cannot be read comes back as 0 with ok_ already false, so Need(0) still
    // refuses. The bytes 00 00 00 03 61 62 63 give "abc" and move the cursor by seven.
    QByteArray Bytes()
    {
        const quint32 length = U32();
        if (!Need(length))
            return {};
        const QByteArray v(data_.data() + at_, qsizetype(length));
        at_ += length;
        return v;
    }
    QByteArray Rest()
    {
        const QByteArray v(data_.data() + at_, Left());
        at_ = data_.size();
        return v;
    }
    // The flags alone say which fields follow, in this fixed order; a field without its flag stays
    // unset. Extended pairs are not kept but must be stepped over, or the next name of a NAME
    // reply would be read from the wrong place.
    TSftpAttributes Attributes()
    {
        TSftpAttributes a;
        const quint32 flags = U32();
        if (flags & SftpAttr::Size)
            a.size = U64();
        if (flags & SftpAttr::UidGid) {
            a.uid = U32();
            a.gid = U32();
        }
        if (flags & SftpAttr::Permissions)
            a.permissions = U32();
        if (flags & SftpAttr::AcModTime) {
            a.atime = U32();
            a.mtime = U32();
        }
        if (flags & SftpAttr::Extended) {
            const quint32 count = U32();
            // Each pair takes at least eight bytes: a count beyond that is a lie.
            if (count > Left() / 8)
                ok_ = false;
            for (quint32 i = 0; ok_ && i < count; ++i) {
                Bytes();
                Bytes();
            }
        }
        return a;
    }

private:
    // Compares in 64 bits, so a large length from the wire cannot wrap. Nothing sets ok_ back to
    // true, which lets a caller read a run of fields and ask ok() once at the end.
    bool Need(quint64 n)
    {
        if (!ok_ || n > quint64(Left()))
            ok_ = false;
        return ok_;
    }
    QByteArrayView data_;
    qsizetype at_ = 0;
    bool ok_ = true;
};

void PutU32(QByteArray& out, quint32 value)
{
    char b[4];
    qToBigEndian(value, b);
    out.append(b, 4);
}

}  // namespace

QString SftpTypeName(quint8 type)
{
    for (const auto& entry : kTypeNames)
        if (quint8(entry.type) == type)
            return QLatin1String(entry.name);
    return QStringLiteral("type %1").arg(type);
}

QString SftpStatusWords(quint32 code)
{
    if (code < std::size(kStatusWords))
        return QLatin1String(kStatusWords[code]);
    return QStringLiteral("status %1").arg(code);
}

// Gives text like that of ls -l: 0040755 becomes "drwxr-xr-x". For 0100644 the format bits match
// no table entry, so the first letter stays '-' and the result is "-rw-r--r--". The set-id and
// sticky bits are not shown.
QString PermissionsText(quint32 permissions)
{
    char kind = '-';
    for (const auto& f : kFileFormats)
        if ((permissions & 0170000) == f.format)
            kind = f.letter;
    QString text(1, QLatin1Char(kind));
    for (const auto& p : kPermissionBits)
        text += QLatin1Char(permissions & p.bit ? p.letter : '-');
    return text;
}

// The text is in this machine's local time zone.
QString SftpTimeText(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The server's own words come first; the code's words stand in when the message is missing or
// blank.
QString TSftpReply::StatusText() const
{
    const QString words = message.trimmed();
    return words.isEmpty() ? SftpStatusWords(status) : words;
}

bool TSftpVersion::Has(const char* name) const
{
    for (const auto& e : extensions)
        if (e.first == name)
            return true;
    return false;
}

TSftpOut& TSftpOut::U32(quint32 value)
{
    PutU32(data_, value);
    return *this;
}

TSftpOut& TSftpOut::U64(quint64 value)
{
    char b[8];
    qToBigEndian(value, b);
    data_.append(b, 8);
    return *this;
}

TSftpOut& TSftpOut::Bytes(const QByteArray& value)
{
    PutU32(data_, quint32(value.size()));
    data_.append(value);
    return *this;
}

// Owner and group share one flag, as do the two times, so half a pair is left out altogether. The
// fields must go out in the order TSftpIn::Attributes reads them, and exactly those the flags
// announce.
TSftpOut& TSftpOut::Attributes(const TSftpAttributes& a)
{
    quint32 flags = 0;
    if (a.size)
        flags |= SftpAttr::Size;
    if (a.uid && a.gid)
        flags |= SftpAttr::UidGid;
    if (a.permissions)
        flags |= SftpAttr::Permissions;
    if (a.atime && a.mtime)
        flags |= SftpAttr::AcModTime;
    U32(flags);
    if (a.size)
        U64(*a.size);
    if (flags & SftpAttr::UidGid)
        U32(*a.uid).U32(*a.gid);
    if (a.permissions)
        U32(*a.permissions);
    if (flags & SftpAttr::AcModTime)
        U32(*a.atime).U32(*a.mtime);
    return *this;
}

// The length counts type, id and payload but not its own four bytes. INIT has no id: with its
// four-byte version the length is 5 and the packet 9 bytes.
QByteArray SftpPacket(TSftpType type, std::optional<quint32> id, const QByteArray& payload)
{
    QByteArray out;
    out.reserve(9 + payload.size());
    PutU32(out, quint32(1 + (id ? 4 : 0) + payload.size()));
    out.append(char(type));
    if (id)
        PutU32(out, *id);
    out.append(payload);
    return out;
}

// The length covers data that is not in the result, so the caller must put exactly that many bytes
// behind it. With a 4-byte handle and 32768 bytes of data the header is 29 bytes and announces
// 32793. SendWrite overwrites the id at byte 5, after length and type, so that place must not
// move.
QByteArray SftpWriteHeader(quint32 id, const QByteArray& handle, quint64 offset, quint32 length)
{
    QByteArray out;
    out.reserve(4 + 1 + 4 + 4 + handle.size() + 8 + 4);
    PutU32(out, quint32(1 + 4 + 4 + handle.size() + 8 + 4 + length));
    out.append(char(TSftpType::Write));
    PutU32(out, id);
    PutU32(out, quint32(handle.size()));
    out.append(handle);
    char b[8];
    qToBigEndian(offset, b);
    out.append(b, 8);
    PutU32(out, length);
    return out;
}

// The length is set only for Packet and includes the four length bytes. An excessive size is
// refused before its body is awaited: text beginning "Welc" reads as a length of over a billion. A
// body of 0 passes here, and the readers refuse it.
TSftpFrame SftpFrameAt(const QByteArray& buffer, qsizetype& length)
{
    if (buffer.size() < 4)
        return TSftpFrame::NeedMore;
    const quint32 body = qFromBigEndian<quint32>(buffer.constData());
    if (body > kSftpMostPacket)
        return TSftpFrame::TooLong;
    if (buffer.size() < qsizetype(4 + body))
        return TSftpFrame::NeedMore;
    length = 4 + body;
    return TSftpFrame::Packet;
}

// The words put in problem must read on after "the server sent", as the connection joins them.
std::optional<TSftpReply> ReadSftpReply(QByteArrayView body, QString& problem)
{
    TSftpIn in(body);
    TSftpReply reply;
    reply.type = in.U8();
    reply.id = in.U32();
    if (!in.ok()) {
        problem = QStringLiteral("a packet too short for its type and id");
        return std::nullopt;
    }
    switch (TSftpType(reply.type)) {
    case TSftpType::Status:
        reply.status = in.U32();
        // Version 3 servers of old may end the packet after the code.
        if (in.ok() && !in.AtEnd())
            reply.message = QString::fromUtf8(in.Bytes());
        if (in.ok() && !in.AtEnd())
            in.Bytes();  // the language tag
        break;
    case TSftpType::Handle:
        reply.handle = in.Bytes();
        // The protocol allows a handle at most 256 bytes. A cut-off packet skips this test and is
        // reported after the switch.
        if (in.ok() && (reply.handle.isEmpty() || reply.handle.size() > 256)) {
            problem = QStringLiteral("a handle of %1 bytes").arg(reply.handle.size());
            return std::nullopt;
        }
        break;
    case TSftpType::Data:
        in.Bytes();
        break;
    case TSftpType::Name: {
        // The count is held against the bytes left before the loop starts: 120 bytes allow 10
        // names at most.
        const quint32 count = in.U32();
        // Each name takes at least twelve bytes (two empty strings and the flags).
        if (in.ok() && count > quint64(in.Left()) / 12) {
            problem = QStringLiteral("a NAME reply that claims %1 names").arg(count);
            return std::nullopt;
        }
        for (quint32 i = 0; in.ok() && i < count; ++i) {
            TSftpName name;
            const QByteArray raw = in.Bytes();
            name.name = QString::fromUtf8(raw);
            name.longName = QString::fromUtf8(in.Bytes());
            name.attributes = in.Attributes();
            reply.names.append(name);
        }
        break;
    }
    case TSftpType::Attrs:
        reply.attributes = in.Attributes();
        break;
    case TSftpType::ExtendedReply:
        reply.extended = in.Rest();
        break;
    default:
        problem = QStringLiteral("an unexpected %1 packet").arg(SftpTypeName(reply.type));
        return std::nullopt;
    }
    // One check serves all the cases above, so a partly filled reply never gets out.
    if (!in.ok()) {
        problem = QStringLiteral("a %1 packet that ends before its fields do").arg(SftpTypeName(reply.type));
        return std::nullopt;
    }
    return reply;
}

std::optional<TSftpVersion> ReadSftpVersion(QByteArrayView body, QString& problem)
{
    TSftpIn in(body);
    if (in.U8() != quint8(TSftpType::Version)) {
        problem = QStringLiteral("the server's first packet is not VERSION");
        return std::nullopt;
    }
    TSftpVersion version;
    version.version = in.U32();
    // The extensions come without a count, as name and data pairs up to the end of the packet. A
    // body of just type and version is valid and leaves the list empty.
    while (in.ok() && !in.AtEnd()) {
        QByteArray name = in.Bytes();
        QByteArray data = in.Bytes();
        if (in.ok())
            version.extensions.append({name, data});
    }
    if (!in.ok()) {
        problem = QStringLiteral("a VERSION packet that ends before its fields do");
        return std::nullopt;
    }
    return version;
}

// Needs four 64-bit numbers, 32 bytes, in this order; anything behind them is ignored.
std::optional<TSftpLimits> ReadSftpLimits(const QByteArray& extended)
{
    TSftpIn in(extended);
    TSftpLimits limits;
    limits.packetLength = in.U64();
    limits.readLength = in.U64();
    limits.writeLength = in.U64();
    limits.openHandles = in.U64();
    if (!in.ok())
        return std::nullopt;
    return limits;
}

std::optional<TSftpCheckFileFields> ReadSftpCheckFileFields(const QByteArray& extended)
{
    TSftpIn in(extended);
    TSftpCheckFileFields fields;
    fields.name = in.Bytes();
    fields.algorithm = in.Bytes();
    // The hashes have no length in front, so they are whatever remains after the two strings,
    // possibly nothing.
    fields.hashes = in.Rest();
    if (!in.ok())
        return std::nullopt;
    return fields;
}
