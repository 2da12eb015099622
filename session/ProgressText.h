// How far a transfer is, in words: bytes done of the total, the speed and the time left.
// The window's labels and the terminal's progress line say it the same way.
#pragma once

#include <QString>

// "name  1.2 MB of 4.5 MB (27%)  850 KB/s  0:04 left". done includes the part that a
// resumed upload did not send again; sentNow (what this run sent) and elapsedMs give
// the speed. total 0: the size is unknown, only the count is shown.
QString FormatProgressLine(const QString& name, qint64 done, qint64 total, qint64 sentNow, qint64 elapsedMs);

// "850 KB/s  0:04 left" (the time only while the total is known and not reached);
// empty before anything was sent.
QString FormatSpeedAndTimeLeft(qint64 done, qint64 total, qint64 sentNow, qint64 elapsedMs);

// 0 B, 999 B, 1.0 KB, 12.3 MB: binary units, one decimal from KB on.
QString FormatByteCount(qint64 bytes);

// "3 of 10 files": the name of a whole run's progress line.
QString RunFilesText(int filesDone, int files);
