/*
 * Works out where the program keeps its files and creates folders on demand. ProgramFolder decides
 * anew on each call, while TGlobalApplication keeps the answer it got when it was constructed.
 */
#include "platform/ProgramFolders.h"

#include "support/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString WithoutTrailingSeparator(QString path)
{
    // The size check keeps the root "/" from being cut down to nothing.
    while (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\')))
        path.chop(1);
    return path;
}

QString ExecutableFolder()
{
    const QString dir = QCoreApplication::applicationDirPath();
    // Qt gives an empty path as long as no application object exists.
    return dir.isEmpty() ? QDir::currentPath() : dir;
}

}  // namespace

QString ProgramFolder()
{
    // A value of blanks only counts as not set.
    const QString home = qEnvironmentVariable("SKIFFER_HOME");
    if (!home.trimmed().isEmpty())
        return WithoutTrailingSeparator(QDir::cleanPath(home));
    const QString executableFolder = ExecutableFolder();
    if (QFileInfo(executableFolder).isWritable())
        return WithoutTrailingSeparator(executableFolder);
    // This folder may not exist yet; ForceFolder creates it along with the folders below it.
    const QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return WithoutTrailingSeparator(perUser.isEmpty() ? executableFolder : perUser);
}

QString ProgramFileName()
{
    const QString path = QCoreApplication::applicationFilePath();
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? QStringLiteral("CVSendFiles") : name;
}

QString ProfilesFolder()
{
    return ProgramFolder() + QStringLiteral("/Profiles");
}

bool FolderExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isDir();
}

void ForceFolder(const QString& path)
{
    // A plain file of that name does not count as a folder, so mkpath fails on it and the
    // exception follows.
    if (FolderExists(path))
        return;
    if (!QDir().mkpath(path) || !FolderExists(path))
        throw EInOutError(QStringLiteral("Unable to create directory \"%1\"").arg(QDir::toNativeSeparators(path)));
}

QString WindowsFolder()
{
    return QStringLiteral("/etc");
}

// Members are initialised in the order of their declaration, so programDir_ must stay declared
// before the three paths built from it. If one folder fails, those created before it remain on
// disk.
TGlobalApplication::TGlobalApplication()
    : programDir_(ProgramFolder()),
      temp_(programDir_ + QStringLiteral("/Temp")),
      scripts_(programDir_ + QStringLiteral("/Scripts")),
      data_(programDir_ + QStringLiteral("/Data"))
{
    // Tool tips are always shown by Qt; nothing to switch on.
    for (const QString* folder : {&temp_, &scripts_, &data_})
        ForceFolder(*folder);
}
