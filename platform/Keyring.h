// Passwords in the desktop's secret store (the Secret Service of GNOME and others, or
// KWallet, whichever runs), through QtKeychain. Each call waits for its answer while
// the event loop runs (a locked keyring may show the desktop's unlock prompt), with a
// deadline so that a store that never answers is an error, not a hang.
#pragma once

#include <QString>

enum class TKeyringStatus {
    Found,        // the password is there
    NotFound,     // the keyring runs but holds no password under the key
    Unavailable,  // no keyring runs, it stays locked, or access was refused
};

struct TKeyringResult {
    TKeyringStatus Status = TKeyringStatus::Unavailable;
    QString Password;
    QString Error;  // why, in words, when not Found
};

// The service name all of this program's passwords are kept under.
QString KeyringService();

// The key of a site's password: the protocol ("ftp", "sftp"), user, host and port it logs in with.
QString SiteKeyringKey(const QString& host, int port, const QString& user, const QString& scheme = QStringLiteral("ftp"));
// The key of a password of the program's settings ("ProxyPass", "DialPass").
QString SettingsKeyringKey(const QString& valueName);

TKeyringResult ReadKeyringPassword(const QString& key);
// False with error set when the password could not be stored.
bool WriteKeyringPassword(const QString& key, const QString& password, QString* error);
// A key that holds nothing counts as deleted.
bool DeleteKeyringPassword(const QString& key, QString* error);

// How long one call may take (the user may be typing the unlock password).
void SetKeyringTimeout(int milliseconds);
