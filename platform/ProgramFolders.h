// The program's own folders: where the settings, the error log, the temporary listing
// and the site profiles live.
#pragma once

#include <QString>

// The program folder, without a trailing separator: SKIFFER_HOME when set, else the
// folder of the executable, else (an installed copy whose folder the user cannot
// write) the per-user application data folder.
QString ProgramFolder();
// The executable's file name ("CVSendFiles"), used for the default log file name.
QString ProgramFileName();
// ProgramFolder() + "/Profiles".
QString ProfilesFolder();
// True when the path can be examined and is a directory.
bool FolderExists(const QString& path);
// Creates the folder (and missing parents) unless it exists; throws EInOutError with
// the folder's name when it cannot be created.
void ForceFolder(const QString& path);

// The system configuration folder; stands in for the Windows folder.
QString WindowsFolder();
// The NT-family branches apply on every platform we build for.
constexpr bool IsWinNT() { return true; }

// The folders beside the program, created while the Send-To window is open.
class TGlobalApplication {
public:
    TGlobalApplication();  // throws EInOutError when a folder cannot be created
    virtual ~TGlobalApplication() = default;

    const QString& ProgramDir() const { return programDir_; }
    const QString& Temp() const { return temp_; }
    const QString& Scripts() const { return scripts_; }
    const QString& Data() const { return data_; }

private:
    QString programDir_;
    QString temp_;
    QString scripts_;
    QString data_;
};
