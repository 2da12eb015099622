// The directory cache: the last listing of every remote folder, kept on disk per server,
// port, user and folder as two small text files (sub-directories and files), so that a
// later listing of the same folder can be served without a data connection.
#pragma once

#include "ftp/FileInfoList.h"

#include <QDate>
#include <QString>

// The cache folder, with a trailing separator; set by InitDirCache.
QString& DirCacheFolder();
// The day the cache was set up; cache files are aged against it, not against the clock.
QDate& DirCacheToday();

// Sets the folder (the program folder + "DirCache/"), creates it (failures are left to
// the writes, which then fail silently) and sets DirCacheToday to `today`.
void InitDirCache(const QDate& today = QDate::currentDate());

// The cache file of one listing half: ".cached" for the sub-directories, ".cachef" for
// the files. Anonymous logins ("ftp", "anonymous") share one name per server and port.
QString DirCacheFileName(const QString& server, const QString& user, const QString& remoteFolder, bool directories,
                         int port);

// Writes the list. Never reports a failure: the listing is then simply not cached. The
// file is written beside the old one and renamed over it, so no reader ever meets half
// a file.
void SaveDirCache(const QString& path, const TMFtpFileInfoList& list);

// True when the file exists, is young enough and was read completely; only then is
// `list` replaced. An age limit of 1 or more days refuses files last written that many
// days or more before DirCacheToday; 0 or less accepts any age.
bool LoadDirCache(const QString& path, TMFtpFileInfoList& list, int ageLimitDays);
