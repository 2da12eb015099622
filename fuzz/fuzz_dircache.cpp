// Arbitrary bytes as a directory cache file. Reading either refuses the file or gives a
// list; a list that was read, written again and read back is the same list (a line
// break inside a value is written as a blank, as the writer promises).
#include "cache/FtpCache.h"
#include "FuzzInput.h"

namespace {

QStringList Records(const TMFtpFileInfoList& list)
{
    QStringList out;
    MFtpFileInfo info;
    for (int i = 0; i < list.Count(); ++i) {
        list.GetFileInfo(i, info);
        for (QString value : {info.FileName, info.Attrib, info.Date, info.Size, info.Link, info.Version,
                              info.Description}) {
            value.replace(u'\r', u' ').replace(u'\n', u' ');
            out.append(QString::fromUtf8(value.toUtf8()));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Application("fuzz_dircache");
    const QString path = fuzzinput::WriteInput(QStringLiteral("listing.cachef"), data, size);

    TMFtpFileInfoList list;
    if (!LoadDirCache(path, list, 0))
        return 0;
    const QString copy = fuzzinput::Scratch().filePath(QStringLiteral("again.cachef"));
    SaveDirCache(copy, list);
    TMFtpFileInfoList again;
    if (!LoadDirCache(copy, again, 0) || Records(again) != Records(list))
        __builtin_trap();
    return 0;
}
