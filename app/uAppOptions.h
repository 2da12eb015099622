// The settings shared with the suite's main program, kept in the settings store under
// "\Software\Corvane Ltd\Halvorn\<settings name>". The connection settings go into the
// process-wide ConnectionSettings(); the rest stays here (this program does not act on
// them, but writes them back with the others).
#pragma once

#include "platform/DateTimeValue.h"

#include <QString>
#include <QStringList>

class TRegistry;

class TAppOptions {
public:
    // Creates the profile folders and loads the settings (an empty name means
    // "Default"). Throws EInOutError when a folder cannot be created, ERegistryError
    // when the defaults have to be written and cannot be.
    explicit TAppOptions(const QString& settingsName = QString());
    virtual ~TAppOptions() = default;
    TAppOptions(const TAppOptions&) = delete;
    TAppOptions& operator=(const TAppOptions&) = delete;

    // Writes every value under the key of CurrentSettingsName().
    void SaveSettings();

    QString SettingsName;
    int TimeOutValue = 60;
    bool SynchColors = true;
    bool MultiUser = false;
    bool Installed = false;
    bool AutoExpand = true;
    bool DisplayFTPMessage = true;
    int MaxLogSize = 100;
    QString EmailAddress;
    bool AutoReconnect = true;
    bool AutoResume = true;
    bool CheckForUpgrades = true;
    TDateTime LastUpgradeCheck = 0;
    bool CacheDirectories = true;
    bool SkipSplashScreen = false;
    bool DblClickTransfers = true;
    QStringList FileRenaming;
    bool KeepConnections = true;
    int CaseAdjustment = 0;
    QString DefaultViewer = QStringLiteral("NotePad.exe");
    QString LogFilename;

private:
    void Load();
    // Opens the settings key under HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER, else
    // read-only wherever it exists; false when there is nothing to read.
    static bool OpenSettingsKey(TRegistry& reg, const QString& key);
};

// The key every settings name lives under.
QString SettingsKeyPath();

// The name under which SaveSettings writes; nothing in this program sets it.
QString& CurrentSettingsName();

// The process-wide settings object, null until OpenSettings.
TAppOptions* AppOptions();
// Creates the process-wide settings object unless it exists, then resolves a blank
// "LogFilename" to Data/<program>.ftp.log.
void OpenSettings(const QString& settingsName);
// Offers to hang up a connection the program dialled, then releases the settings.
void CloseSettings();
