// The values of a site profile (section HostInfo) that the profile editor shows and
// writes. Reading uses the same INI reader and defaults as the profile reader of the
// remote folder view; writing changes only these keys and keeps every other line of
// the file (other sections, unknown keys, comments) as it was.
#pragma once

#include "remote/SiteProfile.h"

#include <QString>
#include <QStringList>
#include <optional>


struct TProfileFields {
    TProtocol Protocol = TProtocol::Ftp;  // written as Protocol only when SFTP
    QString Host;
    // SFTP: 0 leaves the port to ssh (its configuration, else 22) and writes no Port key.
    int Port = 21;
    QString Username;
    // The plain password. nullopt: keep the stored value exactly as it is (it could not
    // be unscrambled, or a script did not ask to change it).
    std::optional<QString> Password = QString();
    QString DefaultDirectory;
    int ServerType = 0;  // ordinal of the engine's server families, 0 = detect at login
    bool ActiveOverrides = false;
    bool OverrideProxy = false;
    std::optional<bool> OverridePassive;  // nullopt: the program settings' Passive
    bool OverrideKeep = true;
    // The password in the desktop keyring (PasswordStore=Keyring, no Password key),
    // keyed by host, port and user name.
    bool PasswordInKeyring = false;
    QString Encoding = QStringLiteral("UTF-8");  // names on a server without UTF8
    TProfileListCommand ListCommand = TProfileListCommand::Auto;
    bool KeepTimes = false;
    TProfileVerify Verify = TProfileVerify::Size;
    TProfileSecurity Security = TProfileSecurity::None;  // written as Security only when not None
    int Connections = 1;  // uploads at once, MinConnections to MaxConnections
    TProfileTlsMaxVersion TlsMaxVersion = TProfileTlsMaxVersion::Tls13;  // written only when not 1.3
    QString KeyFile;  // SFTP: the one private key ssh uses; empty: none written, ssh decides

    // The port a profile of this protocol gets when none is chosen: 0 (ssh's) for SFTP,
    // else the FTP port of the kind of TLS.
    int UsualPort() const { return Protocol == TProtocol::Sftp ? 0 : DefaultPort(Security); }

    bool operator==(const TProfileFields&) const = default;
};

inline constexpr int MaxServerType = 24;

// The fields of the profile at path, with the reader's defaults for missing keys. A
// stored password that is not valid hex leaves Password nullopt and sets warning.
TProfileFields ReadProfileFields(const QString& path, QString* warning = nullptr);

// What makes fields impossible to store so that they read back unchanged; empty when
// they can be written.
QStringList ProfileFieldProblems(const TProfileFields& fields);

// Writes the fields into the profile at path (created when missing), atomically and
// readable by the owner only. False with error set when it could not. With
// PasswordInKeyring a given password goes to the keyring first (nothing is written when
// the keyring does not take it) and the scrambled value leaves the file; moving it
// back removes it from the keyring.
bool WriteProfileFields(const QString& path, const TProfileFields& fields, QString* error);
