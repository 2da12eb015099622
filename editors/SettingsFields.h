// The program's own settings that the settings editor (--settings) shows and changes:
// the values of the settings key that act in this program. They are read and written
// in the store and under the key that loading (TAppOptions) reads, with the same types
// and scrambling, so that the next start reads back exactly what was saved; every
// other value of the store is kept.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/Registry.h"

struct TSettingsFields {
    bool Passive = true;
    bool Proxy = false;
    QString ProxyHost;
    int ProxyPort = 21;
    int ProxyType = 0;  // the kinds the store takes: 0 open, 1 site, 2 host
    bool ProxyAuth = false;
    QString ProxyUser;
    QString ProxyPass;
    QStringList AsciiFileTypes;  // one line each; a line may hold several, "|"-separated
    bool AutoDial = false;
    QString DialEntry;
    QString DialUser;
    QString DialPass;
    // ProxyPass and DialPass kept in the desktop keyring instead of the store (the key
    // then holds "PasswordStore"="Keyring" and neither password).
    bool PasswordsInKeyring = false;

    bool operator==(const TSettingsFields&) const = default;
};

struct TConnectionSettings;
// The editor's part of the connection settings (what loading put there).
TSettingsFields SettingsFieldsOf(const TConnectionSettings& connection);

// The proxy kinds in the order of their stored numbers, as words (options, --show) and
// as the window names them.
struct TProxyKindName {
    const char* Word;
    const char* Label;
};
inline constexpr TProxyKindName kProxyKinds[] = {
    {"open", "Open: OPEN server"},
    {"site", "Site: USER proxy user, SITE server"},
    {"host", "Host: HOST server"},
};
inline constexpr int kProxyKindCount = sizeof(kProxyKinds) / sizeof(kProxyKinds[0]);

// Where loading finds the settings: the machine-wide store when it can be written,
// else the user's; when neither can be written, whichever holds the key (read only).
struct TSettingsStore {
    enum class TAccess { Writable, ReadOnly, Nowhere };
    TAccess Access = TAccess::Nowhere;
    TRegistryRoot Root = TRegistryRoot::CurrentUser;
    QString File;
    bool KeyExists = false;

    // "HKEY_LOCAL_MACHINE\Software\...\Default"
    QString KeyName() const;
};

// The settings name this program loads.
QString SettingsKey();
TSettingsStore LocateSettingsStore();

// The value that says where the passwords are, and its one word for the keyring.
inline const QString kPasswordStoreValue = QStringLiteral("PasswordStore");
inline const QString kPasswordStoreKeyring = QStringLiteral("Keyring");
// The settings' passwords that can live in the keyring, by value name.
inline const QStringList kKeyringPasswordValues = {QStringLiteral("ProxyPass"), QStringLiteral("DialPass")};

struct TSettingsSnapshot {
    TSettingsStore Store;
    TSettingsFields Stored;     // every readable value of the key; defaults for the others
    TSettingsFields Effective;  // what loading takes from the key as it is now
    QStringList Warnings;       // what is wrong with the store as it is
};

// Reads without writing anything. Passwords kept in the keyring are read from it only
// when asked (it may show the desktop's unlock prompt); otherwise they stay empty.
TSettingsSnapshot ReadSettings(bool readKeyring = true);

// What keeps fields from being stored (out of range, a host with blanks, an ASCII list
// with empty lines or items without a leading dot); empty when they can be written.
QStringList SettingsFieldProblems(const TSettingsFields& fields);
// Things worth a word that do not stop saving (a dial entry NetworkManager does not
// know, a proxy switched on without a host).
QStringList SettingsFieldWarnings(const TSettingsFields& fields);

// The dial-up profiles NetworkManager knows; error says why there is no list.
QStringList DialUpEntries(QString* error = nullptr);

// The ASCII list as typed (one item or "|"-separated items per line, or items separated
// by commas on the command line): surrounding blanks go, blank lines stay so that
// SettingsFieldProblems can name them, except trailing ones.
QStringList AsciiLinesFromText(const QString& text, QChar separator);

// Writes the fields that differ from the key's values, plus every value that loading
// needs but the key lacks or holds with another type (with its default), in one
// atomic replacement of the store file. Nothing is written when a problem is found.
// With PasswordsInKeyring the passwords that changed go to the keyring first (a
// keyring that cannot take them stops it all before the store is touched); moving
// them back to the store removes them from the keyring afterwards. notes receives
// what was repaired on the way.
bool WriteSettingsFields(const TSettingsFields& fields, QString* error, QStringList* notes = nullptr);
