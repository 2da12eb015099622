#include "session/uAppOptions.h"

#include "dialup/ConnectionCheck.h"
#include "platform/Keyring.h"
#include "platform/ProgramFolders.h"
#include "platform/Registry.h"
#include "support/ConnectionSettings.h"
#include "support/Errors.h"
#include "support/Scrambler.h"
#include "support/TextRoutines.h"

#include <QFileInfo>
#include <memory>

namespace {

enum class Kind {
    Boolean,
    Integer,
    Choice,     // an integer that is taken only when it is 0, 1 or 2
    Text,
    Scrambled,  // a text kept in the raw scrambled form
    DateTime,
    Lines,      // each line followed by a carriage return and a line feed
};

template <auto Member>
void* Connection(TConnectionSettings& connection, TAppOptionValues&)
{
    return &(connection.*Member);
}

template <auto Member>
void* Option(TConnectionSettings&, TAppOptionValues& options)
{
    return &(options.*Member);
}

struct SettingRow {
    const char* Name;
    Kind Type;
    void* (*Field)(TConnectionSettings&, TAppOptionValues&);
};

using C = TConnectionSettings;
using O = TAppOptionValues;

// In the order in which they are loaded; "Passive" comes first on purpose (a missing
// "Passive" writes the defaults and loading goes on).
constexpr SettingRow kSettings[] = {
    {"Passive", Kind::Boolean, Connection<&C::Passive>},
    {"Proxy", Kind::Boolean, Connection<&C::Proxy>},
    {"ProxyHost", Kind::Text, Connection<&C::ProxyHost>},
    {"ProxyPort", Kind::Integer, Connection<&C::ProxyPort>},
    {"ProxyType", Kind::Choice, Connection<&C::ProxyType>},
    {"ProxyAuth", Kind::Boolean, Connection<&C::ProxyAuth>},
    {"ProxyUser", Kind::Scrambled, Connection<&C::ProxyUser>},
    {"ProxyPass", Kind::Scrambled, Connection<&C::ProxyPass>},
    {"TimeOutValue", Kind::Integer, Option<&O::TimeOutValue>},
    {"AutoDial", Kind::Boolean, Connection<&C::AutoDial>},
    {"DialEntry", Kind::Text, Connection<&C::DialEntry>},
    {"DialUser", Kind::Text, Connection<&C::DialUser>},
    {"DialPass", Kind::Scrambled, Connection<&C::DialPass>},
    {"SynchColors", Kind::Boolean, Option<&O::SynchColors>},
    {"MultiUser", Kind::Boolean, Option<&O::MultiUser>},
    {"Installed", Kind::Boolean, Option<&O::Installed>},
    {"AutoExpand", Kind::Boolean, Option<&O::AutoExpand>},
    {"DisplayFTPMessage", Kind::Boolean, Option<&O::DisplayFTPMessage>},
    {"MaxLogSize", Kind::Integer, Option<&O::MaxLogSize>},
    {"EmailAddress", Kind::Text, Option<&O::EmailAddress>},
    {"AutoReconnect", Kind::Boolean, Option<&O::AutoReconnect>},
    {"AutoResume", Kind::Boolean, Option<&O::AutoResume>},
    {"CheckForUpgrades", Kind::Boolean, Option<&O::CheckForUpgrades>},
    {"LastUpgradeCheck", Kind::DateTime, Option<&O::LastUpgradeCheck>},
    {"ConfirmOverwrites", Kind::Boolean, Connection<&C::ConfirmOverwrites>},
    {"Cache Directories", Kind::Boolean, Option<&O::CacheDirectories>},
    {"Skip SplashScreen", Kind::Boolean, Option<&O::SkipSplashScreen>},
    {"DblClick Transfers", Kind::Boolean, Option<&O::DblClickTransfers>},
    {"ASCII filetypes", Kind::Lines, Connection<&C::AsciiFileTypes>},
    {"File Renaming", Kind::Lines, Option<&O::FileRenaming>},
    {"Keep Connections", Kind::Boolean, Option<&O::KeepConnections>},
    {"CaseAdjustment", Kind::Choice, Option<&O::CaseAdjustment>},
    {"Default Viewer", Kind::Text, Option<&O::DefaultViewer>},
    {"Profile Path", Kind::Text, Connection<&C::ProfilePath>},
    {"LogFilename", Kind::Text, Option<&O::LogFilename>},
};

QStringList LinesOf(const QString& text)
{
    QStringList lines = text.split(QStringLiteral("\n"));
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();  // what follows the last line's line break
    return lines;
}

QString TextOf(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

bool IsChoice(int value)
{
    return value >= 0 && value <= 2;
}

// Throws ERegistryError for a missing Boolean, integer or date-time value and for a
// value of another type.
void ReadRow(const TRegistry& reg, const SettingRow& row, TConnectionSettings& connection, TAppOptionValues& options)
{
    void* field = row.Field(connection, options);
    const QString name = QString::fromLatin1(row.Name);
    switch (row.Type) {
    case Kind::Boolean:
        *static_cast<bool*>(field) = reg.ReadBool(name);
        break;
    case Kind::Integer:
        *static_cast<int*>(field) = reg.ReadInteger(name);
        break;
    case Kind::Choice:
        if (const int value = reg.ReadInteger(name); IsChoice(value))
            *static_cast<int*>(field) = value;
        break;
    case Kind::Text:
        *static_cast<QString*>(field) = reg.ReadString(name);
        break;
    case Kind::Scrambled:
        *static_cast<QString*>(field) = UnscrambleFromRaw(reg.ReadString(name));
        break;
    case Kind::DateTime:
        *static_cast<TDateTime*>(field) = reg.ReadDateTime(name);
        break;
    case Kind::Lines:
        *static_cast<QStringList*>(field) = LinesOf(reg.ReadString(name));
        break;
    }
}

void WriteRow(TRegistry& reg, const SettingRow& row, TConnectionSettings& connection, TAppOptionValues& options)
{
    void* field = row.Field(connection, options);
    const QString name = QString::fromLatin1(row.Name);
    switch (row.Type) {
    case Kind::Boolean:
        reg.WriteBool(name, *static_cast<bool*>(field));
        break;
    case Kind::Integer:
        reg.WriteInteger(name, *static_cast<int*>(field));
        break;
    case Kind::Choice:
        if (const int value = *static_cast<int*>(field); IsChoice(value))
            reg.WriteInteger(name, value);
        break;
    case Kind::Text:
        reg.WriteString(name, *static_cast<QString*>(field));
        break;
    case Kind::Scrambled:
        reg.WriteString(name, ScrambleToRaw(*static_cast<QString*>(field)));
        break;
    case Kind::DateTime:
        reg.WriteDateTime(name, *static_cast<TDateTime*>(field));
        break;
    case Kind::Lines:
        reg.WriteString(name, TextOf(*static_cast<QStringList*>(field)));
        break;
    }
}

// Paths in the store may come from Windows: either separator ends the folder part.
qsizetype LastSeparator(const QString& path)
{
    return qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
}

// A path whose folder is gone is moved into the program's folder, keeping its last part.
QString BesideProgramWhenFolderIsGone(const QString& path)
{
    const qsizetype separator = LastSeparator(path);
    if (separator >= 0 && FolderExists(path.left(separator)))
        return path;
    return ProgramFolder() + u'/' + path.mid(separator + 1);
}

QString DefaultLogFilename()
{
    return ProgramFolder() + QStringLiteral("/Data/") + QFileInfo(ProgramFileName()).completeBaseName() +
           QStringLiteral(".ftp.log");
}

// The settings may keep the proxy and dialling passwords in the desktop keyring
// ("PasswordStore"="Keyring"); they are fetched only when the switches that use them
// are on. One that cannot be fetched stays empty: the proxy login then asks for it.
void ReadKeyringPasswords(const TRegistry& reg)
{
    QString where;
    try {
        where = reg.ReadString(QStringLiteral("PasswordStore"));
    } catch (const ERegistryError&) {
        return;
    }
    if (where.compare(QLatin1String("Keyring"), Qt::CaseInsensitive) != 0)
        return;
    TConnectionSettings& cs = ConnectionSettings();
    const struct {
        const char* name;
        bool wanted;
        QString* target;
    } passwords[] = {
        {"ProxyPass", cs.Proxy && cs.ProxyAuth, &cs.ProxyPass},
        {"DialPass", cs.AutoDial, &cs.DialPass},
    };
    for (const auto& entry : passwords) {
        if (!entry.wanted)
            continue;
        const TKeyringResult result = ReadKeyringPassword(SettingsKeyringKey(QLatin1String(entry.name)));
        *entry.target = result.Password;
        if (result.Status != TKeyringStatus::Found)
            qWarning("%s", qPrintable(QStringLiteral("%1 (settings value \"%2\")").arg(result.Error, QLatin1String(entry.name))));
    }
}

std::unique_ptr<TAppOptions>& TheAppOptions()
{
    static std::unique_ptr<TAppOptions> options;
    return options;
}

}  // namespace

QString SettingsKeyPath()
{
    return QStringLiteral("\\Software\\Corvane Ltd\\Halvorn");
}

QString& CurrentSettingsName()
{
    static QString name;
    return name;
}

TAppOptions::TAppOptions(const QString& settingsName)
    : SettingsName(settingsName.isEmpty() ? QStringLiteral("Default") : settingsName)
{
    ForceFolder(ProfilesFolder());
    const QString profileFolder = ProfilesFolder() + u'/' + SettingsName;
    ForceFolder(profileFolder);

    ConnectionSettings().ResetToDefaults();
    ConnectionSettings().ProfilePath = profileFolder;
    LastUpgradeCheck = Now();
    LogFilename = DefaultLogFilename();
    Load();
}

bool TAppOptions::OpenSettingsKey(TRegistry& reg, const QString& key)
{
    for (const TRegistryRoot root : {TRegistryRoot::LocalMachine, TRegistryRoot::CurrentUser}) {
        reg.SetRootKey(root);
        if (reg.OpenKey(key, true))
            return true;
    }
    // Neither store can be written: read the key wherever it exists.
    for (const TRegistryRoot root : {TRegistryRoot::LocalMachine, TRegistryRoot::CurrentUser}) {
        reg.SetRootKey(root);
        if (reg.OpenKeyReadOnly(key))
            return true;
    }
    return false;
}

void TAppOptions::Load()
{
    TRegistry reg;
    const QString key = SettingsKeyPath() + u'\\' + SettingsName;
    const bool opened = OpenSettingsKey(reg, key);
    const QString profileDefault = ConnectionSettings().ProfilePath;

    for (const SettingRow& row : kSettings) {
        try {
            if (!opened)
                throw ERegistryError(QStringLiteral("Settings key not found"));
            ReadRow(reg, row, ConnectionSettings(), *this);
        } catch (const ERegistryError&) {
            // The store lacks a value or holds a wrong one: write out the values as
            // they are now. Only a missing "Passive" lets loading go on.
            SaveSettings();
            if (&row != &kSettings[0])
                break;
        }
    }

    if (opened)
        ReadKeyringPasswords(reg);

    QString& profilePath = ConnectionSettings().ProfilePath;
    if (TrimText(profilePath).isEmpty()) {
        profilePath = profileDefault;
        try {
            reg.WriteString(QStringLiteral("Profile Path"), profileDefault);
            reg.CloseKey();
        } catch (const ERegistryError&) {
            // A read-only store keeps its blank value; the default applies anyway.
        }
    }
    profilePath = BesideProgramWhenFolderIsGone(profilePath);
    // A blank log name gets its default in OpenSettings; moving it here would make it
    // the program folder itself.
    if (!TrimText(LogFilename).isEmpty())
        LogFilename = BesideProgramWhenFolderIsGone(LogFilename);
}

void TAppOptions::SaveSettings()
{
    // Written under the current settings name, which this program leaves empty: the
    // values go to the base key and the loaded key is never overwritten with defaults.
    const QString key = SettingsKeyPath() + u'\\' + CurrentSettingsName();
    TRegistry reg;
    OpenSettingsKey(reg, key);  // when nothing can be opened, the first write fails
    for (const SettingRow& row : kSettings)
        WriteRow(reg, row, ConnectionSettings(), *this);
    reg.CloseKey();
}

QStringList ReadSettingValues(const TRegistry& reg, TConnectionSettings& connection, TAppOptionValues& options,
                              bool stopAtFailure)
{
    QStringList failed;
    for (const SettingRow& row : kSettings) {
        try {
            ReadRow(reg, row, connection, options);
        } catch (const ERegistryError&) {
            failed.append(QString::fromLatin1(row.Name));
            if (stopAtFailure && &row != &kSettings[0])
                break;
        }
    }
    return failed;
}

void WriteSettingValues(TRegistry& reg, const QStringList& names, const TConnectionSettings& connection,
                        const TAppOptionValues& options)
{
    // The rows take mutable fields; writing only reads them.
    TConnectionSettings connectionCopy = connection;
    TAppOptionValues optionsCopy = options;
    for (const SettingRow& row : kSettings)
        if (names.contains(QString::fromLatin1(row.Name), Qt::CaseInsensitive))
            WriteRow(reg, row, connectionCopy, optionsCopy);
}

TAppOptions* AppOptions()
{
    return TheAppOptions().get();
}

void OpenSettings(const QString& settingsName)
{
    if (TheAppOptions())
        return;
    TheAppOptions() = std::make_unique<TAppOptions>(settingsName);
    QString& logFilename = TheAppOptions()->LogFilename;
    if (TrimText(logFilename).isEmpty())
        logFilename = DefaultLogFilename();
}

void CloseSettings()
{
    AutoDialDisconnect(false);
    TheAppOptions().reset();
}
