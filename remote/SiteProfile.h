// The site profile (".S2M"): an INI file whose section HostInfo names the server, the
// login, the default folder and the connection overrides of one site. This is the one
// reader of that file: the session, the batch mode and the profile editor all read it
// here, and the editor writes the keys named here. What the values mean to the FTP
// engine is ftp/FtpSiteProfile's business; here they are the profile's own.
#pragma once

#include <QString>
#include <optional>

// The last server type (an ordinal of the engine's server families) a profile may name.
inline constexpr int LastServerType = 24;

// TLS on the control and data connections: none, after AUTH TLS, or from the first byte.
enum class TProfileSecurity { None, Explicit, Implicit };
// How a folder is listed: MLSD when the server announces MLST (Auto), or always one way.
enum class TProfileListCommand { Auto, List, Mlsd };
// How a stored file is checked against the local one.
enum class TProfileVerify { Size, Hash, None };
// The newest TLS version offered: 1.3 unless a broken server needs 1.2.
enum class TProfileTlsMaxVersion { Tls12, Tls13 };
// The protocol the site speaks: FTP (also when the profile names none) or SFTP over ssh.
enum class TProtocol { Ftp, Sftp };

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
    TlsMaxVersion,  // 1.2 or 1.3 (the default): the newest TLS version offered
    Protocol,       // FTP (the default) or SFTP, any case
    KeyFile,        // SFTP: the one private key ssh uses; empty: ssh decides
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
    bool PortNamed = false;    // the profile has a Port (SFTP leaves a missing one to ssh)
    QString Password;          // the scrambled hex form, as written in the file
    QString Username;
    bool EIP = false;
    int ServerType = 0;  // the value's lowest 8 bits; see ftp/FtpSiteProfile's EngineServerType
    bool ActiveOverrides = false;
    bool OverrideProxy = false;
    std::optional<bool> OverridePassive;  // missing or no number: the settings' Passive
    bool OverrideKeep = true;
    bool PasswordInKeyring = false;  // PasswordStore=Keyring; Password is then ignored
    QString Encoding = DefaultNameEncoding;  // trimmed; an empty value gives the default
    TProfileListCommand ListCommand = TProfileListCommand::Auto;
    bool KeepTimes = false;
    TProfileVerify Verify = TProfileVerify::Size;
    TProfileSecurity Security = TProfileSecurity::None;  // missing or unknown: None
    int Connections = 1;             // MinConnections to MaxConnections
    TProfileTlsMaxVersion TlsMaxVersion = TProfileTlsMaxVersion::Tls13;  // missing or unknown: 1.3
    TProtocol Protocol = TProtocol::Ftp;
    // Why the profile cannot be used as it is (a Protocol that names no protocol), in
    // words naming the key; empty when it can. A client factory refuses such a profile.
    QString Problem;
    QString KeyFile;  // trimmed
};

// The words of Security ("None", "Explicit", "Implicit"); a number 0 to 2 names the same.
QString SecurityWord(TProfileSecurity security);
// Any case; nullopt for a value that names none of them.
std::optional<TProfileSecurity> ParseSecurity(const QString& text);
// The port a profile without Port uses: 990 for implicit TLS, 21 otherwise.
quint16 DefaultPort(TProfileSecurity security);
// ssh's own port: what an SFTP profile without Port counts as in messages and the keyring
// (ssh itself takes its configuration's).
inline constexpr quint16 SshDefaultPort = 22;

// The word of PasswordStore for a password in the desktop keyring.
inline const QString ProfileKeyringWord = QStringLiteral("Keyring");

// The words of ListCommand and Verify as written in a profile ("Auto", "LIST", "MLSD";
// "Size", "Hash", "None"), and back; an unknown word (in any case) gives nullopt.
QString ListCommandWord(TProfileListCommand value);
std::optional<TProfileListCommand> ListCommandFromWord(const QString& word);
QString VerifyWord(TProfileVerify value);
std::optional<TProfileVerify> VerifyFromWord(const QString& word);
// "1.2" and "1.3", as TlsMaxVersion is written; anything else gives nullopt.
QString TlsMaxVersionWord(TProfileTlsMaxVersion value);
std::optional<TProfileTlsMaxVersion> TlsMaxVersionFromWord(const QString& word);

// "FTP" and "SFTP", as Protocol is written; any case back, nullopt for another word.
QString ProtocolWord(TProtocol value);
std::optional<TProtocol> ProtocolFromWord(const QString& word);

// The key of a profile's password in the desktop keyring ("ftp://alice@host:21",
// "sftp://alice@host:22"). `port` 0 is an SFTP profile without Port, which counts as 22 (ssh's
// own default; its configuration may name another): the key is the same whether the
// port is written or left out, when the password is stored and when it is looked up.
QString ProfileKeyringKey(TProtocol protocol, const QString& host, int port, const QString& user);
// The same for a profile as it was read.
QString ProfileKeyringKey(const TSiteProfile& profile);

// Reads the profile; never fails: a missing or unreadable file, a file that is no INI
// file and unknown keys give the defaults. A value that must not be guessed (Protocol) is
// reported in Problem.
TSiteProfile ReadSiteProfile(const QString& path);
