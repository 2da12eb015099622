/*
 * Adds and removes the "Send to" entries of a profile in the file managers' folders, as one change
 * that succeeds or fails as a whole. InstallSendTo and UninstallSendTo first walk the table of
 * places and only plan: they read what is there, check ownership and permissions, and collect file
 * changes and errors. Commit then refuses everything if there was an error, or applies the changes
 * in order and takes back the earlier ones when one fails. Anything that can be checked beforehand
 * therefore belongs in the planning, before the first write.
 */
#include "desktop/SendToInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AtomicFile.h"
#include "desktop/SendToEntries.h"
#include "desktop/SendToQuoting.h"
#include "desktop/ThunarActions.h"

namespace {

// Scripts and service menus are files of their own, which can be replaced or deleted whole. A
// custom action is one element in a file shared with the user's own actions, so that file has to
// be edited instead.
enum class TEntryKind { Script, ServiceMenu, CustomAction };

// The location is a folder for scripts and service menus, but the file itself for a custom action.
// The selection variable is read only for scripts and is null elsewhere. The id is what callers
// name a file manager by; the title appears in reports.
struct TFileManagerPlace {
    const char* id;
    const char* title;
    TEntryKind kind;
    bool inConfigHome;  // else in the data home
    const char* location;
    const char* selectionVariable;
};

// Planning follows this order, and so do the changes and their reports. A new row is picked up by
// the list of known names as well as by install and uninstall.
constexpr TFileManagerPlace kPlaces[] = {
    {"nautilus", "Nautilus", TEntryKind::Script, false, "nautilus/scripts", "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"},
    {"nemo", "Nemo", TEntryKind::Script, false, "nemo/scripts", "NEMO_SCRIPT_SELECTED_FILE_PATHS"},
    {"caja", "Caja", TEntryKind::Script, true, "caja/scripts", "CAJA_SCRIPT_SELECTED_FILE_PATHS"},
    {"dolphin", "Dolphin", TEntryKind::ServiceMenu, false, "kio/servicemenus", nullptr},
    {"thunar", "Thunar", TEntryKind::CustomAction, true, "Thunar/uca.xml", nullptr},
};

// Used for service menus as well as scripts.
constexpr mode_t kExecutableMode = 0755;
constexpr mode_t kPlainMode = 0644;
// Our entries are a few hundred bytes; anything much larger is not ours to read.
constexpr qint64 kLargestEntry = 64 * 1024;
// Far more generous than the limit for an entry, because this file also holds whatever actions the
// user has made.
constexpr qint64 kLargestActionsFile = 8 * 1024 * 1024;

// One file to write or remove, with what was there before so that a failure later in
// the same change can put it back.
struct TFileChange {
    // Undo relies on the previous content: with a value it writes that back, with nullopt it
    // deletes the path. A planner that replaces or removes a file must therefore fill it in.
    QString path;
    std::optional<QByteArray> content;  // nullopt: remove the file
    mode_t mode = kPlainMode;
    std::optional<QByteArray> previous;
    mode_t previousMode = kPlainMode;
    QString report;
};

// With the data home "/home/u/.local/share", Nemo gives "/home/u/.local/share/nemo/scripts",
// without a trailing slash.
QString PlacePath(const TFileManagerPlace& place, const TSendToPlaces& places)
{
    return (place.inConfigHome ? places.configHome : places.dataHome) + QLatin1Char('/')
         + QLatin1String(place.location);
}

QString EnvironmentFolder(const char* variable, const QString& fallback)
{
    // An unset variable reads as an empty string, which is not absolute either and so leads to the
    // fallback.
    const QString value = qEnvironmentVariable(variable);
    // XDG base directories: a relative value is invalid and ignored.
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
}

mode_t ModeOf(const QString& path, mode_t fallback)
{
    // The file type bits are masked off, so 0100755 becomes 0755 and can be handed back as a mode
    // when the file is written again.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return fallback;
    return info.st_mode & 07777;
}

// Whether a file can be written into folder, creating it where it is missing; nothing is
// created here. Empty when it can.
QString WhyFolderIsNotWritable(const QString& folder)
{
    QString existing = folder;
    // Climbs to the nearest ancestor that exists, as that is where the first missing folder would
    // be created. For "/home/u/.local/share/nemo/scripts" with nothing below "/home/u/.local", the
    // latter is tested. The root is its own parent, which ends the climb.
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QFileInfo info(existing);
    if (!info.isDir())
        return QStringLiteral("cannot create the folder '%1': '%2' is not a folder").arg(folder, existing);
    // Creating or deleting a name in a folder takes both write and search permission.
    if (::access(QFile::encodeName(existing).constData(), W_OK | X_OK) != 0)
        return existing == folder ? QStringLiteral("the folder '%1' is not writable").arg(folder)
                                  : QStringLiteral("cannot create the folder '%1': '%2' is not writable").arg(folder, existing);
    return {};
}

std::optional<QByteArray> ReadFile(const QString& path, qint64 limit, QString* error)
{
    QFile file(path);
    // Checked before anything is loaded into memory. A missing file has size 0, passes here and is
    // reported by the failed open.
    if (file.size() > limit) {
        *error = QStringLiteral("'%1' is too large to be one of ours").arg(path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// An empty list selects all file managers. Names compare without regard to case, just as in
// UnknownFileManagers, so a name accepted there does select a place here.
bool Selected(const TFileManagerPlace& place, const QStringList& fileManagers)
{
    return fileManagers.isEmpty() || fileManagers.contains(QLatin1String(place.id), Qt::CaseInsensitive);
}

QString NotOursMessage(const QString& path)
{
    return QStringLiteral("'%1' exists and was not made by this program: not replaced").arg(path);
}

// A script or service menu named path: replaced when it is ours, refused otherwise.
void PlanEntryFile(const TFileManagerPlace& place, const QString& path, const QByteArray& content,
                   std::optional<QString> (*profileOf)(const QByteArray&), QList<TFileChange>& changes,
                   QStringList& errors)
{
    TFileChange change;
    change.path = path;
    change.content = content;
    change.mode = kExecutableMode;
    change.report = QStringLiteral("%1: %2").arg(QLatin1String(place.title), path);
    const QFileInfo info(path);
    // For a link whose target is gone, exists() is false, so links are asked for separately;
    // otherwise the path would look free.
    if (info.exists() || info.isSymLink()) {
        QString error;
        // A folder or other special file is not read and leaves this empty, which counts as not
        // ours.
        const auto old = info.isFile() ? ReadFile(path, kLargestEntry, &error) : std::nullopt;
        // Which profile the old entry records does not matter here, only that it records one. A
        // link is refused even when it leads to an entry of ours. The text of a read error is
        // dropped in favour of the one message for all these cases.
        if (!old || !profileOf(*old) || info.isSymLink()) {
            errors << NotOursMessage(path);
            return;
        }
        change.previous = old;
        change.previousMode = ModeOf(path, kExecutableMode);
    }
    // The folder may still be missing at this point; Apply creates it.
    if (const QString why = WhyFolderIsNotWritable(info.path()); !why.isEmpty()) {
        errors << why;
        return;
    }
    changes << change;
}

std::optional<TThunarActionsFile> ReadThunarActions(const QString& path, QStringList& errors)
{
    QString text;
    // A missing file is no error: empty text goes to the parser, so that a first action can be
    // added where Thunar has no file yet.
    if (QFileInfo::exists(path)) {
        QString error;
        const auto bytes = ReadFile(path, kLargestActionsFile, &error);
        if (!bytes) {
            errors << error;
            return std::nullopt;
        }
        text = QString::fromUtf8(*bytes);
    }
    QString error;
    auto file = ParseThunarActions(text, &error);
    if (!file)
        errors << QStringLiteral("'%1' cannot be read as Thunar's actions (%2): not changed").arg(path, error);
    return file;
}

// Serves both directions: an install passes the actions to replace and the new one, an uninstall
// passes an empty new action. All removals go into a single change, so the file is written once.
void PlanThunarEdit(const QString& path, const TThunarActionsFile& file, const QList<TThunarAction>& remove,
                    const QString& newAction, QList<TFileChange>& changes, QStringList& errors)
{
    if (const QString why = WhyFolderIsNotWritable(QFileInfo(path).path()); !why.isEmpty()) {
        errors << why;
        return;
    }
    // The folder check says nothing about the file's own permissions, so a file the user has made
    // read-only is refused here.
    if (QFileInfo::exists(path) && ::access(QFile::encodeName(path).constData(), W_OK) != 0) {
        errors << QStringLiteral("'%1' is not writable").arg(path);
        return;
    }
    TFileChange change;
    change.path = path;
    change.content = EditThunarActions(file, remove, newAction).toUtf8();
    if (QFileInfo::exists(path)) {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly))
            change.previous = old.readAll();
        change.previousMode = ModeOf(path, kPlainMode);
    }
    // An existing file keeps the permissions it had; only a new one gets 0644.
    change.mode = change.previous ? change.previousMode : kPlainMode;
    change.report = QStringLiteral("Thunar: %1").arg(path);
    changes << change;
}

bool Apply(const TFileChange& change, QString* error)
{
    if (change.content) {
        // Succeeds as well when the folder is already there, so it needs no check first.
        if (!QDir().mkpath(QFileInfo(change.path).path())) {
            *error = QStringLiteral("cannot create the folder '%1'").arg(QFileInfo(change.path).path());
            return false;
        }
        return WriteFileAtomically(change.path, *change.content, change.mode, error);
    }
    if (!QFile::remove(change.path)) {
        *error = QStringLiteral("cannot remove '%1'").arg(change.path);
        return false;
    }
    return true;
}

void Undo(const TFileChange& change)
{
    if (change.previous)
        WriteFileAtomically(change.path, *change.previous, change.previousMode);
    else
        QFile::remove(change.path);
}

// Takes the errors of the planning along with its changes; a single error stops all of them,
// including those for other file managers.
TSendToResult Commit(const QList<TFileChange>& changes, QStringList errors, const QString& doneVerb)
{
    TSendToResult result;
    if (!errors.isEmpty()) {
        result.errors = errors;
        result.errors << QStringLiteral("nothing was changed");
        return result;
    }
    for (qsizetype i = 0; i < changes.size(); ++i) {
        QString error;
        if (!Apply(changes[i], &error)) {
            // Starts at i - 1 because change i itself failed. If the change at index 2 fails, 1 is
            // taken back first and then 0.
            for (qsizetype j = i - 1; j >= 0; --j)
                Undo(changes[j]);
            result.errors << error << QStringLiteral("nothing was changed");
            return result;
        }
        result.done << doneVerb + changes[i].report;
    }
    // Also reached with no changes at all: uninstalling where nothing was installed is a success
    // with an empty list.
    result.ok = true;
    return result;
}

// Without this check a misspelt name would select no place, and the call would report success
// after doing nothing.
QStringList UnknownFileManagers(const QStringList& fileManagers)
{
    QStringList unknown;
    for (const QString& name : fileManagers)
        if (!SendToFileManagers().contains(name, Qt::CaseInsensitive))
            unknown << QStringLiteral("unknown file manager '%1' (known: %2)").arg(name, SendToFileManagers().join(QLatin1String(", ")));
    return unknown;
}

QString AbsoluteProfile(const QString& profilePath)
{
    // Works on the text of the path alone, turning "/a/../b.S2M" into "/b.S2M". Links are not
    // resolved and the file need not exist, so the entries of a deleted profile can still be
    // uninstalled. Install and uninstall must both use this form, because recorded paths are
    // compared as strings.
    return QDir::cleanPath(QFileInfo(profilePath).absoluteFilePath());
}

}  // namespace

TSendToPlaces SendToPlacesFromEnvironment()
{
    const QString home = QDir::homePath();
    return {EnvironmentFolder("XDG_DATA_HOME", home + QLatin1String("/.local/share")),
            EnvironmentFolder("XDG_CONFIG_HOME", home + QLatin1String("/.config"))};
}

QStringList SendToFileManagers()
{
    QStringList ids;
    for (const auto& place : kPlaces)
        ids << QLatin1String(place.id);
    return ids;
}

TSendToResult InstallSendTo(const QString& profilePath, const QString& programPath,
                            const TSendToPlaces& places, const QStringList& fileManagers)
{
    QStringList errors = UnknownFileManagers(fileManagers);
    TSendToTarget target{SendToEntryName(profilePath), AbsoluteProfile(profilePath),
                         QDir::cleanPath(QFileInfo(programPath).absoluteFilePath())};
    if (!QFileInfo(target.profilePath).isFile())
        errors << QStringLiteral("the profile '%1' does not exist").arg(target.profilePath);
    // The paths end up in line-based formats, where a line break would end a comment, a mark or a
    // key early. The entry name comes from the profile's file name and is covered by the same
    // check.
    if (HasControlCharacters(target.profilePath) || HasControlCharacters(target.programPath))
        errors << QStringLiteral("a name with line breaks or other control characters cannot go into a menu entry: '%1'")
                      .arg(HasControlCharacters(target.profilePath) ? target.profilePath : target.programPath);
    // Stops before planning, since entries for an invalid target are not worth comparing with the
    // disk. Commit gets no changes and only adds its closing message.
    if (!errors.isEmpty())
        return Commit({}, errors, {});

    QList<TFileChange> changes;
    for (const auto& place : kPlaces) {
        if (!Selected(place, fileManagers))
            continue;
        const QString folder = PlacePath(place, places);
        switch (place.kind) {
        case TEntryKind::Script:
            // The file is named after the entry because these file managers show a script's file
            // name as its menu text.
            PlanEntryFile(place, folder + QLatin1Char('/') + target.entryName,
                          MakeSendToScript(target, place.selectionVariable), ProfileOfScript, changes, errors);
            break;
        case TEntryKind::ServiceMenu:
            PlanEntryFile(place, folder + QLatin1Char('/') + ServiceMenuFileName(target.entryName),
                          MakeServiceMenu(target), ProfileOfServiceMenu, changes, errors);
            break;
        case TEntryKind::CustomAction: {
            const auto file = ReadThunarActions(folder, errors);
            // Leaves only the switch: the remaining places are still planned, so the user sees
            // their errors in the same run.
            if (!file)
                break;
            QList<TThunarAction> replaced;
            for (const TThunarAction& action : file->actions) {
                const auto profile = ProfileOfThunarActionId(action.uniqueId);
                // An action of this name without our id belongs to the user and blocks the
                // install. One of ours gives way if either name or profile matches: "Send to Work"
                // for "/old/Work.S2M" is replaced when "/new/Work.S2M" is installed, and so is an
                // action for the same profile that was renamed in Thunar.
                if (action.name == target.entryName && !profile)
                    errors << QStringLiteral("Thunar already has an action named '%1' that was not made by this program (%2): not replaced")
                                  .arg(target.entryName, folder);
                else if (profile && (action.name == target.entryName || *profile == target.profilePath))
                    replaced << action;
            }
            PlanThunarEdit(folder, *file, replaced, MakeThunarAction(target), changes, errors);
            break;
        }
        }
    }
    return Commit(changes, errors, QStringLiteral("added "));
}

TSendToResult UninstallSendTo(const std::optional<QString>& profilePath, const TSendToPlaces& places,
                              const QStringList& fileManagers)
{
    QStringList errors = UnknownFileManagers(fileManagers);
    const std::optional<QString> profile = profilePath ? std::optional(AbsoluteProfile(*profilePath)) : std::nullopt;
    // Without a given profile, any entry that records one qualifies; with one, the recorded path
    // must be equal to it. Text without our mark yields nullopt and is left alone.
    const auto wanted = [&](const std::optional<QString>& recorded) {
        return recorded && (!profile || *recorded == *profile);
    };

    QList<TFileChange> changes;
    for (const auto& place : kPlaces) {
        if (!Selected(place, fileManagers))
            continue;
        const QString location = PlacePath(place, places);
        if (place.kind == TEntryKind::CustomAction) {
            // Reading would treat a missing file as an empty one; here there is simply nothing to
            // remove.
            if (!QFileInfo::exists(location))
                continue;
            const auto file = ReadThunarActions(location, errors);
            if (!file)
                continue;
            QList<TThunarAction> ours;
            for (const TThunarAction& action : file->actions)
                if (wanted(ProfileOfThunarActionId(action.uniqueId)))
                    ours << action;
            // With no action of ours in it, the file is not rewritten.
            if (!ours.isEmpty())
                PlanThunarEdit(location, *file, ours, {}, changes, errors);
            continue;
        }
        const auto profileOf = place.kind == TEntryKind::Script ? ProfileOfScript : ProfileOfServiceMenu;
        // Entries are found by content, not by name, so one that the user renamed is still
        // removed. Links are left out, in line with the install, which refuses them. A missing
        // folder gives an empty list.
        const QFileInfoList entries = QDir(location).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries) {
            QString ignored;
            // A file that is unreadable or too large is passed over without an error, since these
            // folders also hold the user's own scripts.
            const auto content = ReadFile(entry.filePath(), kLargestEntry, &ignored);
            if (!content || !wanted(profileOf(*content)))
                continue;
            if (const QString why = WhyFolderIsNotWritable(location); !why.isEmpty()) {
                errors << why;
                continue;
            }
            // The content stays unset, which tells Apply to delete the file; the text just read is
            // kept so that Undo can restore it.
            TFileChange change;
            change.path = entry.filePath();
            change.previous = content;
            change.previousMode = ModeOf(entry.filePath(), kExecutableMode);
            change.report = QStringLiteral("%1: %2").arg(QLatin1String(place.title), entry.filePath());
            changes << change;
        }
    }
    return Commit(changes, errors, QStringLiteral("removed "));
}
