// Arbitrary bytes as what an SFTP server sends: the framing (a length read first, never
// trusted beyond the limit), then every packet in it read as VERSION, as a reply, and a
// reply's extended data as limits@openssh.com's answer and as check-file's (a hash read is
// always of its algorithm's length), a VERSION's checksum offer; the attributes'
// permissions as text.
#include "sftp/SftpChecksum.h"
#include "sftp/SftpPacket.h"

#include <cstddef>
#include <cstdint>

namespace {

const TSftpChecksumOffer kEveryHash {{TSftpHash::Sha256, TSftpHash::Sha1, TSftpHash::Md5}};
constexpr QCryptographicHash::Algorithm kAlgorithms[] = {QCryptographicHash::Sha256, QCryptographicHash::Sha1,
                                                         QCryptographicHash::Md5};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    for (;;) {
        qsizetype length = 0;
        if (SftpFrameAt(stream, length) != TSftpFrame::Packet)
            break;
        if (length < 4 || length > stream.size())
            __builtin_trap();
        const QByteArray body = stream.mid(4, length - 4);
        stream.remove(0, length);
        QString problem;
        if (const auto version = ReadSftpVersion(body, problem)) {
            const auto offer = SftpChecksumOffered(*version);
            if (offer && offer->hashes.isEmpty())
                __builtin_trap();
        }
        if (const auto reply = ReadSftpReply(body, problem)) {
            (void)reply->StatusText();
            (void)ReadSftpLimits(reply->extended);
            const TSftpChecksumReply checksum = ReadSftpChecksumReply(kEveryHash, reply->extended);
            if (checksum.hash.has_value() == !checksum.problem.isEmpty()
                || (checksum.hash && checksum.value.size() != QCryptographicHash::hashLength(kAlgorithms[int(*checksum.hash)])))
                __builtin_trap();
            if (reply->attributes.permissions)
                (void)PermissionsText(*reply->attributes.permissions);
            for (const TSftpName& name : reply->names)
                if (name.attributes.permissions && PermissionsText(*name.attributes.permissions).size() != 10)
                    __builtin_trap();
        }
    }
    return 0;
}
