// Sending the chosen files into the engine's current remote folder, each in ASCII or
// binary mode by its extension.
#pragma once

#include <QStringList>

class TMFtp;

// Sets the engine's TransferMode for one local file: binary, unless the engine's
// DefaultTransferMode asks for ASCII, or it is AutoMode and the file's extension (from
// the last "." of its name, the dot included; empty without a dot) is an item of a
// line of ConnectionSettings().AsciiFileTypes ("|"-separated, letter case ignored).
void ChooseTransferType(TMFtp& engine, const QString& localPath);

// Uploads every file, first to last, under its own file name. Each Upload returns when
// the file is done when the engine is synchronous; a failed file is reported by the
// engine and the next one follows.
void SendFiles(TMFtp& engine, const QStringList& localPaths);
