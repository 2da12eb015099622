// The site profile (".S2M"): an INI file whose section HostInfo names the server, the
// login, the default folder and the connection overrides of one site. This is the one
// reader of that file: the view's Profile property, the batch mode and the profile
// editor all read it here, and the editor writes the keys named here.
#pragma once

#include "ftp/Ftp.h"

#include <QString>
#include <optional>

struct TConnectionSettings;

// The last ordinal of TMFtpServerType that a profile may name.
inline constexpr int LastServerType = ServerTypeCount - 1;

inline const QString ProfileSection = QStringLiteral("HostInfo");
inline const QString DefaultNameEncoding = QStringLiteral("UTF-8");

// The keys of section HostInfo, in the order the reader reads them.
enum class TProfileKey {
    Host,
    DefaultDirectory,
    DefaultFolder,
    Port,
    Password,
    Username,
    EIP,
    ServerType,
    ActiveOverrides,
    OverrideProxy,
    OverridePassive,
    OverrideKeep,
    PasswordStore,  // "Keyring": the password is in the desktop keyring, not in Password
    Encoding,       // names on a server that does not announce UTF8
    ListCommand,    // Auto, LIST or MLSD
    KeepTimes,      // 1: stored files keep their local modification time
    Verify,         // Size, Hash or None
    Security,       // None, Explicit or Implicit (0, 1, 2): FTP over TLS
    Connections,    // how many connections upload at once, 1 to 8
};

// The range of Connections; a value outside it is taken as the nearest end.
inline constexpr int MinConnections = 1;
inline constexpr int MaxConnections = 8;
QString ProfileKeyName(TProfileKey key);

struct TSiteProfile {
    QString Host;
    QString DefaultDirectory;  // trimmed
    QString DefaultFolder;     // not used by this program
    quint16 Port = 21;         // the value modulo 65536
    QString Password;          // the scrambled hex form, as written in the file
    QString Username;
    bool EIP = false;
    int ServerType = 0;  // the value's lowest 8 bits; see EngineServerType
    bool ActiveOverrides = false;
    bool OverrideProxy = false;
    std::optional<bool> OverridePassive;  // missing or no number: the settings' Passive
    bool OverrideKeep = true;
    bool PasswordInKeyring = false;  // PasswordStore=Keyring; Password is then ignored
    QString Encoding = DefaultNameEncoding;  // trimmed; an empty value gives the default
    TListCommand ListCommand = TListCommand::Auto;
    bool KeepTimes = false;
    TVerifyMode Verify = TVerifyMode::Size;
    TFtpSecurity Security = TFtpSecurity::None;  // missing or unknown: None
    int Connections = 1;             // MinConnections to MaxConnections
};

// The words of Security ("None", "Explicit", "Implicit"); a number 0 to 2 names the same.
QString SecurityWord(TFtpSecurity security);
// Any case; nullopt for a value that names none of them.
std::optional<TFtpSecurity> ParseSecurity(const QString& text);
// The port a profile without Port uses: 990 for implicit TLS, 21 otherwise.
quint16 DefaultPort(TFtpSecurity security);

// The word of PasswordStore for a password in the desktop keyring.
inline const QString ProfileKeyringWord = QStringLiteral("Keyring");

// The words of ListCommand and Verify as written in a profile ("Auto", "LIST", "MLSD";
// "Size", "Hash", "None"), and back; an unknown word (in any case) gives nullopt.
QString ListCommandWord(TListCommand value);
std::optional<TListCommand> ListCommandFromWord(const QString& word);
QString VerifyWord(TVerifyMode value);
std::optional<TVerifyMode> VerifyFromWord(const QString& word);

// Reads the profile; never fails: a missing or unreadable file, a file that is no INI
// file and unknown keys give the defaults.
TSiteProfile ReadSiteProfile(const QString& path);

// The engine's server type for a profile's ordinal: values beyond the last known type
// count as auto-detect.
TMFtpServerType EngineServerType(int ordinal);

// Configures the engine from the profile and the connection settings, in the order of
// the profile's keys. A password in the desktop keyring is fetched here (keyed by host,
// port and user); when the keyring has none, is locked or does not run, the password
// stays empty, so the login asks for it, and the reason is written to standard error. Throws EConvertError when the password is not hexadecimal; what
// was applied before it stays.
void ApplySiteProfile(const TSiteProfile& profile, const TConnectionSettings& settings, TMFtp& engine,
                      QString& defaultDirectory);

// What assigning the view's Profile does: nothing for an empty path; EFtpError
// "Already connected." while the engine is connected (nothing changed); otherwise
// `profile` takes the path, the profile is read and applied, the engine's transfer
// mode becomes AutoMode and Connect is called. An error on the way ends it there and
// starts no connection.
void AssignSiteProfile(const QString& path, TMFtp* engine, QString& profile, QString& defaultDirectory);
