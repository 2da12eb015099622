// Arbitrary bytes as what an SFTP server sends: the framing (a length read first, never
// trusted beyond the limit), then every packet in it read as VERSION, as a reply, and a
// reply's extended data as limits@openssh.com's answer; the attributes' permissions as text.
#include "sftp/SftpPacket.h"

#include <cstddef>
#include <cstdint>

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
        (void)ReadSftpVersion(body, problem);
        if (const auto reply = ReadSftpReply(body, problem)) {
            (void)reply->StatusText();
            (void)ReadSftpLimits(reply->extended);
            if (reply->attributes.permissions)
                (void)PermissionsText(*reply->attributes.permissions);
            for (const TSftpName& name : reply->names)
                if (name.attributes.permissions && PermissionsText(*name.attributes.permissions).size() != 10)
                    __builtin_trap();
        }
    }
    return 0;
}
