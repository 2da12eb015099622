// Writing a whole file so that a crash, a full disk or a failing write never leaves a
// half-written file behind: the data goes to a temporary file in the same folder, is
// flushed to disk and then renamed over the old file in one step.
#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// Writes data to path with the given permission bits (e.g. 0600). On failure the old
// file is untouched, no temporary file is left, and error (if given) says what failed.
bool WriteFileAtomically(const QString& path, const QByteArray& data, mode_t mode,
                         QString* error = nullptr);
