/*
 * Puts the engine in binary mode for a file, then switches it to ASCII if its default mode or the
 * configured extension list says so.
 */
#include "ftp/TransferType.h"

#include "ftp/Ftp.h"
#include "support/ConnectionSettings.h"
#include "support/PathRoutines.h"
#include "support/TextRoutines.h"

namespace {

QString ExtensionOf(const QString& localPath)
{
    const QString name = ExtractLocalFileName(localPath);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Keeps the dot: "a.tar.gz" gives ".gz", and ".profile" comes back whole.
    return dot < 0 ? QString() : name.mid(dot);
}

}  // namespace

void ChooseTransferType(TMFtp& engine, const QString& localPath)
{
    // Set first, so an unlisted extension under AutoMode does not inherit the previous file's
    // mode.
    engine.SetTransferMode(BinaryTransfer);
    switch (engine.DefaultTransferMode()) {
    case AutoMode:
        if (IndexOfFieldInList(ConnectionSettings().AsciiFileTypes, ExtensionOf(localPath), u'|') >= 0)
            engine.SetTransferMode(AsciiTransfer);
        break;
    case AsciiTransfer:
        engine.SetTransferMode(AsciiTransfer);
        break;
    case BinaryTransfer:
        break;
    }
}
