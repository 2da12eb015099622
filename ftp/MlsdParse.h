// One line of an MLSD listing: facts ("type=file;size=120;modify=20240101120000;"), a
// blank, the name. The entry comes out as the listing classifier gives a LIST line's,
// so that the file lists, the listing file and the cache hold the same records either way.
#pragma once

#include "ftp/ListingClassifier.h"

#include <QString>

// Success is false for a line that is no entry: no blank before the name, no name, or
// the folder itself and its parent (cdir, pdir). Unknown facts and facts without '=' are
// ignored; a size that is no number from 0 to 2^63 - 1 reads as unknown, a modify that
// is no date as the default date. The modification time (UTC on the wire) is shown in
// local time.
TListingLineResult ParseMlsdLine(const QString& line);

// Whether a line that gave no entry may still have named one: it is not blank and has no
// facts-blank-name shape. The folder itself, its parent and blank lines name nothing.
bool MlsdLineUnread(const QString& line);

// "0644" as "rw-r--r--" (without the type letter); empty when the text is no octal mode.
QString UnixModeText(const QString& octal);
