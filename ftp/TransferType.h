// Text or binary: the transfer mode of one local file by its extension.
#pragma once

#include <QString>

class TMFtp;

// Sets the engine's TransferMode for one local file: binary, unless the engine's
// DefaultTransferMode asks for ASCII, or it is AutoMode and the file's extension (from
// the last "." of its name, the dot included; empty without a dot) is an item of a
// line of ConnectionSettings().AsciiFileTypes ("|"-separated, letter case ignored).
void ChooseTransferType(TMFtp& engine, const QString& localPath);
