// Drives the listing reader and the line classifier with arbitrary data for every server
// type. The first byte picks the server type, the second what the last MVS header
// announced, the third how the data is cut into reads.
#include "ftp/ListingClassifier.h"
#include "ftp/ListingLineReader.h"
#include "ftp/MlsdParse.h"
#include "ftp/NameCodec.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <QByteArray>
#include <QDateTime>
#include <cstddef>
#include <cstdint>

namespace {

void Classify(TMFtpServerType type, QByteArrayView bytes)
{
    if (bytes.size() > TListingLineReader::MaxLineBytes || bytes.contains('\n') || bytes.contains('\r'))
        __builtin_trap();
    const QString line = DecodeBytes(bytes.toByteArray());
    // The same bytes as an MLSD line, read in UTF-8 with escapes: a name is a piece of it.
    static const TNameCodec utf8;
    const QString escaped = utf8.Decode(bytes.toByteArray());
    if (ParseMlsdLine(escaped).Name.size() > escaped.size())
        __builtin_trap();
    static const QDateTime now(QDate(2024, 6, 15), QTime(12, 0));
    // The engine's quick reading of a UNIX-style line gives what ParseListingLine gives.
    TListingEntry quick;
    const bool quickEntry = ReadUnixStyleEntry(type, line, now, quick);
    try {
        const TListingLineResult result = ParseListingLine(type, line, now);
        // A name is made of pieces of the line (a VMS folder name may repeat its part after
        // the last ":"), never of more.
        if (result.Name.size() > 2 * line.size() + 1)
            __builtin_trap();
        if (quickEntry && (!result.Success || result.IsDirectory != quick.IsDirectory || quick.Name != result.Name ||
                           quick.Attributes != result.Attributes || quick.Size != result.Size ||
                           quick.Date != result.Date || quick.Link != result.Link))
            __builtin_trap();
    } catch (const EConvertError&) {
        // A date that cannot exist: the listing drops the line.
        if (quickEntry)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const auto type = TMFtpServerType(data[0] % ServerTypeCount);
    MvsListKind() = data[1] % 3;
    const qsizetype piece = 1 + data[2] % 97;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));
    TListingLineReader reader;
    for (qsizetype at = 0; at < stream.size(); at += piece)
        reader.Feed(stream.sliced(at, qMin(piece, stream.size() - at)), [&](QByteArrayView line) { Classify(type, line); },
                    [](qint64 length) {
                        if (length <= TListingLineReader::MaxLineBytes)
                            __builtin_trap();
                    });
    qint64 dropped = 0;
    const QByteArray rest = reader.TakeRest(dropped);
    if (!rest.isEmpty())
        Classify(type, rest);
    return 0;
}
