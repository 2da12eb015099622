// Drives the listing line classifier with arbitrary lines for every server type. The
// first byte picks the server type, the second what the last MVS header announced.
#include "ftp/ListingClassifier.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <QByteArray>
#include <QDateTime>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const auto type = TMFtpServerType(data[0] % ServerTypeCount);
    MvsListKind() = data[1] % 3;
    const QString line = DecodeBytes(QByteArray(reinterpret_cast<const char*>(data + 2), int(size - 2)));
    static const QDateTime now(QDate(2024, 6, 15), QTime(12, 0));
    try {
        const TListingLineResult result = ParseListingLine(type, line, now);
        // A name is made of pieces of the line (a VMS folder name may repeat its part after
        // the last ":"), never of more.
        if (result.Name.size() > 2 * line.size() + 1)
            __builtin_trap();
    } catch (const EConvertError&) {
        // A date that cannot exist: the listing drops the line.
    }
    return 0;
}
