// Which local files a run sends: the arguments, and the trees of the folders among them.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// A local file accepted for sending.
struct TSendFile {
    QString argument;  // as given on the command line; for a file of a folder tree, its
                       // path inside the tree ("photos/2024/a.jpg")
    QString path;      // absolute
    QString name;      // the remote name: the file's own name as this system sees it
    QString folder;    // the remote folder below the upload folder, "" for the upload folder
    qint64 size = 0;
    QDateTime modified;
};

// The file's remote path below the upload folder: its name, or "photos/2024/a.jpg".
inline QString RemotePathInRun(const TSendFile& file)
{
    return file.folder.isEmpty() ? file.name : file.folder + u'/' + file.name;
}

// An argument (or an entry of a folder tree) that is not sent, and why (no row, no
// upload: the engine never sees it).
struct TRefusedFile {
    QString argument;
    QString reason;
};

struct TFileSelection {
    QList<TSendFile> files;
    QList<TRefusedFile> refused;
    // The remote folders the trees need, below the upload folder, each after its parent
    // ("photos", "photos/2024", ...): the empty ones are made too.
    QStringList folders;
    // Entries left out on purpose (links out of a tree, link loops), for the log.
    QStringList notes;
};

// Regular files that can be read are sent (also empty ones, and through links); a folder
// is sent with its tree under its own name: in each folder the subfolders come first,
// then the files, each by name. Links that point out of the tree and links back to a
// folder above them are left out with a note; missing names, dangling links, unreadable
// entries, named pipes, sockets and devices are refused. Nothing is opened: a named
// pipe would block the caller.
TFileSelection SelectFilesToSend(const QStringList& arguments);
