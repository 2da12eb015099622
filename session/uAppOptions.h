// The settings shared with the suite's main program, kept in the settings store under
// "\Software\Corvane Ltd\Halvorn\<settings name>". The connection settings go into the
// process-wide ConnectionSettings(); the rest stays here (this program does not act on
// them, but writes them back with the others).
#pragma once

#include "platform/DateTimeValue.h"

#include <QString>
#include <QStringList>

class TRegistry;
struct TConnectionSettings;

// The values of the settings that stay with the settings object (this program does not
// act on them), with their defaults.
struct TAppOptionValues {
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
};

class TAppOptions : public TAppOptionValues {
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

    // Opens the settings key under HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER, else
    // read-only wherever it exists; false when there is nothing to read. Loading and
    // the settings editor use it, so both find the same store.
    static bool OpenSettingsKey(TRegistry& reg, const QString& key);

private:
    void Load();
};

// Reading and writing the values of the table one by one, for the settings editor.
// ReadSettingValues reads the open key into connection and options in the loading
// order and returns the names of the values that could not be read (missing where a
// value is required, or of another type). With stopAtFailure it stops where loading
// stops (a missing "Passive" does not stop it), so the values read are the ones that
// take effect; without, every readable value is read.
QStringList ReadSettingValues(const TRegistry& reg, TConnectionSettings& connection, TAppOptionValues& options,
                              bool stopAtFailure);
// Writes the named values (types and scrambling as loading reads them) from connection
// and options into the open key.
void WriteSettingValues(TRegistry& reg, const QStringList& names, const TConnectionSettings& connection,
                        const TAppOptionValues& options);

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
