/*
 * Checks an uploaded file by comparing a hash computed by the server with one of the local file.
 * SftpChecksumOffered reads from the server's VERSION whether it can do this, and the offer it
 * returns drives the request and the check of the reply. TSftpChecksum then runs two things side
 * by side on the event loop: the request, ending in Answered, and the local hashing in HashPiece.
 * Whichever finishes last makes Judge compare the two values. Every outcome goes through Deliver,
 * which reports once and so makes later events harmless.
 */
#include "sftp/SftpChecksum.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace {

// In this client's order of preference.
constexpr struct {
    // The order of the rows matters: it is the order of the algorithms in the request, and the
    // first row is also EntryOf's fallback.
    TSftpHash hash;
    const char* wire;  // the extension's name for it
    const char* name;
    QCryptographicHash::Algorithm qt;
    // The size of the raw digest in bytes, which the server's value must match exactly.
    qsizetype length;
} kHashes[] = {
    {TSftpHash::Sha256, "sha256", "SHA-256", QCryptographicHash::Sha256, 32},
    {TSftpHash::Sha1, "sha1", "SHA-1", QCryptographicHash::Sha1, 20},
    {TSftpHash::Md5, "md5", "MD5", QCryptographicHash::Md5, 16},
};

// The names a server announces the extension by in VERSION; either way the file is named
// by its path (it is closed by the time it is checked).
constexpr const char* kAnnounced[] = {"check-file", "check-file-name"};
constexpr char kRequest[] = "check-file-name";
// The reply names itself "check-file" although the request is "check-file-name"; the two are not
// interchangeable.
constexpr char kReplyName[] = "check-file";

// The local file is hashed this much at a time, the event loop running in between.
constexpr qint64 kPiece = 1024 * 1024;

const auto& EntryOf(TSftpHash hash)
{
    for (const auto& entry : kHashes)
        if (entry.hash == hash)
            return entry;
    return kHashes[0];
}

std::optional<TSftpHash> HashByWire(QByteArrayView name)
{
    // Blanks around the name and its case are ignored, so " SHA1" from a list such as "md5, SHA1"
    // is found.
    for (const auto& entry : kHashes)
        if (name.trimmed().compare(QByteArrayView(entry.wire), Qt::CaseInsensitive) == 0)
            return entry.hash;
    return std::nullopt;
}

// A server's words shown in a message: bounded, and nothing that is not text.
QString Shown(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes.left(40));
    std::replace_if(text.begin(), text.end(), [](QChar c) { return !c.isPrint(); }, u'?');
    return text;
}

}  // namespace

QString SftpHashName(TSftpHash hash)
{
    return QLatin1String(EntryOf(hash).name);
}

std::optional<TSftpChecksumOffer> SftpChecksumOffered(const TSftpVersion& version)
{
    for (const auto& extension : version.extensions) {
        const QByteArray& name = extension.first;
        if (std::none_of(std::begin(kAnnounced), std::end(kAnnounced), [&](const char* a) { return name == a; }))
            continue;
        // "check-file" lists the algorithms the server computes; where it names none known
        // here, all are asked for and the server says which it used or refuses.
        const QList<QByteArray> listed = extension.second.split(',');
        TSftpChecksumOffer offer;
        // Walking the table rather than the server's list keeps this client's preference:
        // "md5,sha1" gives SHA-1, then MD5. A list with only unknown names leaves the offer empty,
        // and all three are added below.
        for (const auto& entry : kHashes)
            if (std::any_of(listed.begin(), listed.end(), [&](const QByteArray& l) { return HashByWire(l) == entry.hash; }))
                offer.hashes << entry.hash;
        if (offer.hashes.isEmpty())
            for (const auto& entry : kHashes)
                offer.hashes << entry.hash;
        return offer;
    }
    return std::nullopt;
}

QByteArray SftpChecksumRequest(const TSftpChecksumOffer& offer, const QString& path)
{
    QByteArrayList names;
    for (const TSftpHash hash : offer.hashes)
        names << EntryOf(hash).wire;
    // From the start, length 0: to the end of the file; block size 0: one hash of it all.
    return TSftpOut().Text(QLatin1String(kRequest)).Text(path).Bytes(names.join(',')).U64(0).U64(0).U32(0).Data();
}

TSftpChecksumReply ReadSftpChecksumReply(const TSftpChecksumOffer& offer, const QByteArray& extended)
{
    // The checks go from the outside in: the fields, the reply's name, a known algorithm, one that
    // was asked for, and last the length, which can be looked up only once the algorithm is known.
    const std::optional<TSftpCheckFileFields> fields = ReadSftpCheckFileFields(extended);
    if (!fields)
        return {std::nullopt, {}, QStringLiteral("the server's %1 reply ends before its fields do").arg(QLatin1String(kRequest))};
    if (fields->name != kReplyName)
        return {std::nullopt, {}, QStringLiteral("the server answered %1 with \"%2\"").arg(QLatin1String(kRequest), Shown(fields->name))};
    const std::optional<TSftpHash> hash = HashByWire(fields->algorithm);
    if (!hash)
        return {std::nullopt, {}, QStringLiteral("the server's checksum is in \"%1\", an algorithm not known here").arg(Shown(fields->algorithm))};
    if (!offer.hashes.contains(*hash))
        return {std::nullopt, {}, QStringLiteral("the server's checksum is in %1, which was not asked for").arg(SftpHashName(*hash))};
    // One block: exactly one hash follows, as it is (no length of its own).
    if (fields->hashes.size() != EntryOf(*hash).length)
        return {std::nullopt, {}, QStringLiteral("the server's %1 checksum has %2 bytes instead of %3")
                                      .arg(SftpHashName(*hash))
                                      .arg(fields->hashes.size())
                                      .arg(EntryOf(*hash).length)};
    // A set hash is the sign of success; the returns above leave it empty and carry a problem text
    // instead.
    return {hash, fields->hashes, {}};
}

TSftpChecksum::TSftpChecksum(TSftpConnection& connection, TSftpChecksumOffer offer, const QString& remotePath,
                             const QString& remoteName, const QString& localPath, QObject* parent)
    : QObject(parent), connection_(connection), offer_(std::move(offer)), path_(remotePath), name_(remoteName),
      local_(localPath)
{
}

void TSftpChecksum::Start(std::function<void(const TSftpChecksumVerdict& verdict)> done)
{
    done_ = std::move(done);
    // An empty offer has to stop here, since hashes.front() is used below.
    if (offer_.hashes.isEmpty() || !local_.open(QIODevice::ReadOnly)) {
        Deliver(TSftpChecksumVerdict::TState::FellBack,
                QStringLiteral("the local file cannot be read again: %1").arg(local_.errorString()));
        return;
    }
    QStringList names;
    for (const TSftpHash hash : offer_.hashes)
        names << QLatin1String(EntryOf(hash).wire);
    emit Log(TLogLineKind::Sent, QStringLiteral("EXTENDED %1 %2 (%3)").arg(QLatin1String(kRequest), path_, names.join(u',')));
    // The answer may come after this object is gone, so the callback holds a QPointer and does
    // nothing then.
    connection_.Send(TSftpType::Extended, SftpChecksumRequest(offer_, path_), [self = QPointer(this)](const TSftpAnswer& answer) {
        if (self)
            self->Answered(answer);
    });
    // The server uses the first it computes: with its list announced, that is the first asked.
    HashLocal(offer_.hashes.front());
}

void TSftpChecksum::Abort()
{
    // Calls done at once if the verdict is still open; after a verdict this has no effect.
    Deliver(TSftpChecksumVerdict::TState::Lost, QStringLiteral("the run was cancelled"));
}

void TSftpChecksum::Answered(const TSftpAnswer& answer)
{
    using TState = TSftpChecksumVerdict::TState;
    // A verdict was already given, for instance by Abort or a failed local read, so the late
    // answer is dropped.
    if (!done_)
        return;
    // The reply is dereferenced below, so a failed answer has to leave first. It counts as Lost,
    // while a server that answers but gives no usable checksum counts as FellBack.
    if (!answer.ok())
        return Deliver(TState::Lost, answer.problem);
    const TSftpReply& reply = *answer.reply;
    if (reply.type == quint8(TSftpType::Status)) {
        emit Log(TLogLineKind::Reply, QStringLiteral("STATUS %1").arg(reply.StatusText()));
        return Deliver(TState::FellBack, QStringLiteral("the server refused %1: %2").arg(QLatin1String(kRequest), reply.StatusText()));
    }
    if (reply.type != quint8(TSftpType::ExtendedReply))
        return Deliver(TState::FellBack,
                       QStringLiteral("the server answered %1 with %2").arg(QLatin1String(kRequest), SftpTypeName(reply.type)));
    TSftpChecksumReply read = ReadSftpChecksumReply(offer_, reply.extended);
    if (!read.hash)
        return Deliver(TState::FellBack, read.problem);
    emit Log(TLogLineKind::Reply, QStringLiteral("EXTENDED_REPLY %1 %2 %3")
                                      .arg(QLatin1String(kReplyName), QLatin1String(EntryOf(*read.hash).wire),
                                           QString::fromLatin1(read.value.toHex())));
    const TSftpHash used = *read.hash;
    reply_ = std::move(read);
    // The local hash was started on a guess. If SHA-256 was begun and the server used SHA-1, the
    // file is hashed again from the start; otherwise the work done so far counts.
    if (used != localKind_)
        return HashLocal(used);
    Judge();
}

void TSftpChecksum::HashLocal(TSftpHash hash)
{
    localKind_ = hash;
    // The old value must go before a restart, or Judge would compare digests of two different
    // algorithms and HashPiece would stop at once.
    localValue_.reset();
    localHash_.emplace(EntryOf(hash).qt);
    if (!local_.seek(0))
        return Deliver(TSftpChecksumVerdict::TState::FellBack,
                       QStringLiteral("the local file cannot be read again: %1").arg(local_.errorString()));
    QMetaObject::invokeMethod(this, &TSftpChecksum::HashPiece, Qt::QueuedConnection);
}

void TSftpChecksum::HashPiece()
{
    // After a restart a call queued by the earlier run may still arrive beside the new one. Both
    // read on from the same file position into the same hash, so the pieces stay in order, and a
    // call that comes after the value is set ends here.
    if (!done_ || !localHash_ || localValue_)
        return;
    piece_.resize(kPiece);
    const qint64 got = local_.read(piece_.data(), kPiece);
    if (got < 0)
        return Deliver(TSftpChecksumVerdict::TState::FellBack,
                       QStringLiteral("the local file cannot be read again: %1").arg(local_.errorString()));
    // Zero bytes mean the end of the file: one of 2.5 MiB is read as 1, 1 and 0.5 MiB, and the
    // fourth call finishes the hash. An empty file finishes on the first call.
    if (got == 0) {
        localValue_ = localHash_->result();
        return Judge();
    }
    localHash_->addData(QByteArrayView(piece_.constData(), got));
    QMetaObject::invokeMethod(this, &TSftpChecksum::HashPiece, Qt::QueuedConnection);
}

void TSftpChecksum::Judge()
{
    // Called when either side is ready; the first call finds the other value missing and returns,
    // the second one decides.
    if (!reply_ || !localValue_)
        return;
    const QString algorithm = SftpHashName(localKind_);
    if (reply_->value == *localValue_)
        return Deliver(TSftpChecksumVerdict::TState::Passed,
                       QStringLiteral("%1: checked, the server's copy has the local %2 checksum").arg(name_, algorithm));
    Deliver(TSftpChecksumVerdict::TState::Differs,
            QStringLiteral("%1: stored, but the server's copy differs (its %2 is %3, the local file's %4)")
                .arg(name_, algorithm, QString::fromLatin1(reply_->value.toHex()), QString::fromLatin1(localValue_->toHex())));
}

void TSftpChecksum::Deliver(TSftpChecksumVerdict::TState state, const QString& text)
{
    // Taking done_ out first makes this work once only, and the empty done_ also stops pieces
    // still queued.
    auto done = std::exchange(done_, {});
    if (!done)
        return;
    local_.close();
    localHash_.reset();
    piece_ = {};
    // Runs last and from a local variable, so no member is touched after the callback, whatever it
    // does with this object.
    done({state, text});
}
