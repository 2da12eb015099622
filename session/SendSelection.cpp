#include "session/SendSelection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Why a file of this kind is not sent (nullptr: it is sent; folders are walked).
const char* RefusalOf(const struct stat& info)
{
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return nullptr;
#ifdef S_ISFIFO
    if (S_ISFIFO(info.st_mode))
        return "is a named pipe, not a file";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(info.st_mode))
        return "is a socket, not a file";
#endif
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "is a device, not a file";
    return "is not a regular file";
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Looks at one name: its kind when it can be sent or walked, the reason otherwise.
QString Examine(const QString& name, struct stat& info, bool& isLink)
{
    const QByteArray encoded = QFile::encodeName(name);
    struct stat link {};
    isLink = ::lstat(encoded.constData(), &link) == 0 && S_ISLNK(link.st_mode);
    if (name.isEmpty() || ::stat(encoded.constData(), &info) != 0) {
        const bool dangling = !name.isEmpty() && isLink;
        return dangling ? QStringLiteral("is a link to nothing") : QStringLiteral("no such file");
    }
    if (const char* refusal = RefusalOf(info))
        return QLatin1String(refusal);
#ifdef Q_OS_UNIX
    const int wanted = S_ISDIR(info.st_mode) ? (R_OK | X_OK) : R_OK;
    if (::access(encoded.constData(), wanted) != 0)
        return QStringLiteral("cannot be read: ") + ErrnoText();
#endif
    return {};
}

QString Joined(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + u'/' + name;
}

// Walks one folder tree; `root` is the tree's canonical path, `ancestors` the canonical
// paths of the folders from the root down to this one (a link to one of them is a loop).
class TTreeWalk {
public:
    TTreeWalk(TFileSelection& selection, QString root) : selection_(selection), root_(std::move(root)) {}

    void Folder(const QString& path, const QString& remote, QStringList& ancestors)
    {
        selection_.folders.append(remote);
        QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                 QDir::NoSort);
        // A plain order of the names, the same on every machine and in every locale.
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
        QList<QPair<QString, QString>> folders;  // local path, remote path
        QList<TSendFile> own;                     // this folder's files, sent after its subfolders
        for (const QString& name : names) {
            const QString local = path + u'/' + name;
            const QString inTree = Joined(remote, name);
            struct stat info {};
            bool isLink = false;
            const QString reason = Examine(local, info, isLink);
            if (!reason.isEmpty()) {
                selection_.refused.append({inTree, reason});
                continue;
            }
            const QString target = isLink ? QFileInfo(local).canonicalFilePath() : QString();
            if (isLink && target != root_ && !target.startsWith(root_ + u'/')) {
                selection_.notes.append(QStringLiteral("%1: skipped, a link to '%2' outside the folder").arg(inTree, target));
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                if (isLink && ancestors.contains(target)) {
                    selection_.notes.append(QStringLiteral("%1: skipped, a link back to a folder above it").arg(inTree));
                    continue;
                }
                folders.append({local, inTree});
                continue;
            }
            const QFileInfo file(local);
            own.append({inTree, file.absoluteFilePath(), name, remote, qint64(info.st_size), file.lastModified()});
        }
        for (const auto& [local, inTree] : folders) {
            ancestors.append(QFileInfo(local).canonicalFilePath());
            Folder(local, inTree, ancestors);
            ancestors.removeLast();
        }
        selection_.files.append(own);
    }

private:
    TFileSelection& selection_;
    QString root_;
};

}  // namespace

TFileSelection SelectFilesToSend(const QStringList& arguments)
{
    TFileSelection selection;
    for (const QString& argument : arguments) {
        QString name = argument;
        while (name.size() > 1 && name.endsWith(u'/'))
            name.chop(1);
        struct stat info {};
        bool isLink = false;
        const QString reason = Examine(name, info, isLink);
        if (!reason.isEmpty()) {
            selection.refused.append({argument, reason});
            continue;
        }
        const QFileInfo file(name);
        if (S_ISDIR(info.st_mode)) {
            const QString root = file.canonicalFilePath();
            const QString remote = QFileInfo(root).fileName();
            if (remote.isEmpty()) {
                selection.refused.append({argument, QStringLiteral("is the root folder: send the folders in it instead")});
                continue;
            }
            QStringList ancestors{root};
            TTreeWalk(selection, root).Folder(root, remote, ancestors);
            continue;
        }
        // The name as this system sees it: "\" and ":" are ordinary characters here.
        selection.files.append({argument, file.absoluteFilePath(), file.fileName(), QString(), qint64(info.st_size),
                                file.lastModified()});
    }
    return selection;
}
