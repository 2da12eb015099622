/*
 * Reads, checks and writes the settings that the editor owns, in the first store that can be
 * written. A table of rows ties each value's stored name to its member in the editor's struct and
 * in the connection struct, and converting, comparing and choosing what to write all run over it.
 * Reading yields both what the store holds and what loading makes of it, with warnings where the
 * two may part. Writing validates first, then fills the keyring if it is in use, then changes the
 * store, and removes keyring copies only at the end. The choice between keyring and store has no
 * row and is handled separately.
 */
#include "editors/SettingsFields.h"

#include "session/uAppOptions.h"
#include "platform/DateTimeValue.h"
#include "platform/Keyring.h"
#include "platform/Ras.h"
#include "support/ConnectionSettings.h"
#include "support/Errors.h"

#include <vector>

namespace {

using F = TSettingsFields;
using C = TConnectionSettings;

// One value of the store that the editor owns: its name and the member on each side.
struct TFieldRow {
    const char* Name;
    void (*ToConnection)(const F&, C&);
    void (*FromConnection)(const C&, F&);
    bool (*Differs)(const F&, const F&);
};

// The members are template arguments, so the lambdas capture nothing and convert to plain function
// pointers, which lets the table be constexpr. Both members must be assignable to each other.
template <auto FieldMember, auto ConnectionMember>
constexpr TFieldRow Row(const char* name)
{
    return {name, [](const F& f, C& c) { c.*ConnectionMember = f.*FieldMember; },
            [](const C& c, F& f) { f.*FieldMember = c.*ConnectionMember; },
            [](const F& a, const F& b) { return a.*FieldMember != b.*FieldMember; }};
}

// A value without a row is neither converted nor compared nor saved as an edit. The names must be
// spelled exactly as ReadSettingValues reports them, because WriteSettingsFields looks them up in
// its result with regard to case.
constexpr TFieldRow kFieldRows[] = {
    Row<&F::Passive, &C::Passive>("Passive"),
    Row<&F::Proxy, &C::Proxy>("Proxy"),
    Row<&F::ProxyHost, &C::ProxyHost>("ProxyHost"),
    Row<&F::ProxyPort, &C::ProxyPort>("ProxyPort"),
    Row<&F::ProxyType, &C::ProxyType>("ProxyType"),
    Row<&F::ProxyAuth, &C::ProxyAuth>("ProxyAuth"),
    Row<&F::ProxyUser, &C::ProxyUser>("ProxyUser"),
    Row<&F::ProxyPass, &C::ProxyPass>("ProxyPass"),
    Row<&F::AsciiFileTypes, &C::AsciiFileTypes>("ASCII filetypes"),
    Row<&F::AutoDial, &C::AutoDial>("AutoDial"),
    Row<&F::DialEntry, &C::DialEntry>("DialEntry"),
    Row<&F::DialUser, &C::DialUser>("DialUser"),
    Row<&F::DialPass, &C::DialPass>("DialPass"),
};

TConnectionSettings ConnectionOf(const TSettingsFields& fields)
{
    // Members without a row keep the defaults of TConnectionSettings, so a caller should write
    // only values that have a row from this result.
    TConnectionSettings connection;
    for (const TFieldRow& row : kFieldRows)
        row.ToConnection(fields, connection);
    return connection;
}

bool IsFieldRow(const QString& name)
{
    // Separates the editor's values from the others that loading needs: the first are written from
    // the fields, the others are repaired with defaults.
    for (const TFieldRow& row : kFieldRows)
        if (name.compare(QLatin1String(row.Name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The defaults that a value loading needs is repaired with. The paths stay blank:
// loading puts its own defaults in for blank ones.
TAppOptionValues RepairDefaults()
{
    TAppOptionValues options;
    options.LastUpgradeCheck = Now();
    return options;
}

bool KeepsPasswordsInKeyring(const TRegistry& reg)
{
    try {
        // Any other text means that the passwords are in the store itself.
        return reg.ReadString(kPasswordStoreValue).compare(kPasswordStoreKeyring, Qt::CaseInsensitive) == 0;
    } catch (const ERegistryError&) {
        return false;  // not a text: not a word this program wrote
    }
}

QString& PasswordField(TSettingsFields& fields, const QString& valueName)
{
    // Every name but ProxyPass leads to DialPass, so a further keyring password would need its own
    // case here. The reference lets ReadSettings assign through it.
    return valueName == QLatin1String("ProxyPass") ? fields.ProxyPass : fields.DialPass;
}

// Puts the passwords that differ from the keyring's into it; false with error set
// when the keyring does not take them.
bool StorePasswordsInKeyring(const TSettingsFields& fields, QString& error)
{
    // PasswordField needs a struct it may change, hence the copy.
    TSettingsFields copy = fields;
    for (const QString& name : kKeyringPasswordValues) {
        const QString& password = PasswordField(copy, name);
        const QString key = SettingsKeyringKey(name);
        const TKeyringResult current = ReadKeyringPassword(key);
        // Skips what needs no change. A found "abc" with "abc" given is left alone, and a found
        // "abc" with an empty one given is deleted. When nothing was found or the keyring did not
        // answer, an empty password is skipped, so an unreadable keyring does not block saving
        // other settings; a password that was typed in is still tried.
        if (current.Status == TKeyringStatus::Found ? current.Password == password : password.isEmpty())
            continue;
        const bool done = password.isEmpty() ? DeleteKeyringPassword(key, &error)
                                             : WriteKeyringPassword(key, password, &error);
        if (!done)
            return false;
    }
    return true;
}

bool HasBlank(const QString& text)
{
    // Tabs, line breaks and non-breaking spaces count as blanks, and so do control characters such
    // as U+0000.
    for (QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    return false;
}

}  // namespace

TSettingsFields SettingsFieldsOf(const TConnectionSettings& connection)
{
    // The reverse of ConnectionOf. PasswordsInKeyring keeps its default, as no row carries it;
    // ReadSettings sets it afterwards.
    TSettingsFields fields;
    for (const TFieldRow& row : kFieldRows)
        row.FromConnection(connection, fields);
    return fields;
}

QString SettingsKey()
{
    return SettingsKeyPath() + QStringLiteral("\\Default");
}

QString TSettingsStore::KeyName() const
{
    return TRegistry::RootName(Root) + SettingsKey();
}

TSettingsStore LocateSettingsStore()
{
    // As TAppOptions::OpenSettingsKey, without creating the key.
    TSettingsStore store;
    // The machine's store wins whenever it can be written, even if the key exists only in the
    // user's store. KeyExists tells the caller whether there is anything to read yet.
    for (const TRegistryRoot root : {TRegistryRoot::LocalMachine, TRegistryRoot::CurrentUser}) {
        if (TRegistry::CanWriteStore(root)) {
            TRegistry reg(root);
            return {TSettingsStore::TAccess::Writable, root, TRegistry::StoreFile(root), reg.KeyExists(SettingsKey())};
        }
    }
    // Reached only when neither store can be written; now the existing key decides, again with the
    // machine's store first.
    for (const TRegistryRoot root : {TRegistryRoot::LocalMachine, TRegistryRoot::CurrentUser}) {
        TRegistry reg(root);
        if (reg.KeyExists(SettingsKey()))
            return {TSettingsStore::TAccess::ReadOnly, root, TRegistry::StoreFile(root), true};
    }
    // Nothing to read or write: the user's file is named for display and the other members keep
    // their defaults.
    store.File = TRegistry::StoreFile(TRegistryRoot::CurrentUser);
    return store;
}

TSettingsSnapshot ReadSettings(bool readKeyring)
{
    TSettingsSnapshot snapshot;
    snapshot.Store = LocateSettingsStore();
    // A missing key is normal before the first save, so it is worth a warning only when no store
    // could take one. The fields returned are the defaults.
    if (!snapshot.Store.KeyExists) {
        if (snapshot.Store.Access == TSettingsStore::TAccess::Nowhere)
            snapshot.Warnings.append(QStringLiteral("no settings store can be written (%1, %2)")
                                         .arg(TRegistry::StoreFile(TRegistryRoot::LocalMachine),
                                              TRegistry::StoreFile(TRegistryRoot::CurrentUser)));
        return snapshot;
    }
    TRegistry reg(snapshot.Store.Root);
    if (!reg.OpenKeyReadOnly(SettingsKey()))
        return snapshot;
    if (reg.Garbled())
        snapshot.Warnings.append(QStringLiteral("%1 has lines that cannot be read; saving drops them and keeps the "
                                                "old file as %1.bad")
                                     .arg(snapshot.Store.File));

    // Two passes over the same values: this one collects what the store holds, the second one
    // stops where loading would. The options are needed for the call but are not returned.
    C stored;
    TAppOptionValues options;
    ReadSettingValues(reg, stored, options, false);
    snapshot.Stored = SettingsFieldsOf(stored);

    C effective;
    const QStringList stops = ReadSettingValues(reg, effective, options, true);
    snapshot.Effective = SettingsFieldsOf(effective);
    for (const QString& name : stops) {
        if (name == QLatin1String("Passive"))
            snapshot.Warnings.append(QStringLiteral("\"Passive\" is missing or not a number: loading takes passive "
                                                    "mode on; saving the settings stores it"));
        else
            snapshot.Warnings.append(QStringLiteral("\"%1\" is missing or of the wrong type: loading stops there and "
                                                    "the values after it take their defaults; saving the settings "
                                                    "repairs it")
                                         .arg(name));
    }
    // In this mode the passwords come from the keyring and replace whatever the store gave, in
    // both sets alike. Without readKeyring only the flag is set and the keyring is not asked.
    if (KeepsPasswordsInKeyring(reg)) {
        snapshot.Stored.PasswordsInKeyring = snapshot.Effective.PasswordsInKeyring = true;
        for (const QString& name : kKeyringPasswordValues) {
            if (!readKeyring)
                break;
            const TKeyringResult result = ReadKeyringPassword(SettingsKeyringKey(name));
            if (result.Status == TKeyringStatus::Unavailable)
                snapshot.Warnings.append(QStringLiteral("%1: the password \"%2\" is not shown; it stays as it is "
                                                        "unless a new one is given")
                                             .arg(result.Error, name));
            PasswordField(snapshot.Stored, name) = PasswordField(snapshot.Effective, name) = result.Password;
        }
    }
    // A number out of range has the right type, so the passes above do not report it. A stored -1,
    // for example, is caught only here.
    try {
        if (const int kind = reg.ReadInteger(QStringLiteral("ProxyType")); kind < 0 || kind >= kProxyKindCount)
            snapshot.Warnings.append(QStringLiteral("\"ProxyType\" is %1, which loading ignores (the proxy kind stays "
                                                    "open)")
                                         .arg(kind));
    } catch (const ERegistryError&) {
        // Reported above with the values loading cannot read.
    }
    return snapshot;
}

QStringList AsciiLinesFromText(const QString& text, QChar separator)
{
    QStringList lines;
    for (const QString& line : text.split(separator))
        lines.append(line.trimmed());
    // Only empty lines at the end go; one in the middle stays, so that SettingsFieldProblems can
    // report it by its position. The text " .txt ", "", ".c|.h", "" on four lines gives ".txt", ""
    // and ".c|.h". An empty text gives an empty list.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList SettingsFieldProblems(const TSettingsFields& fields)
{
    QStringList problems;
    if (fields.ProxyPort < 1 || fields.ProxyPort > 65535)
        problems.append(QStringLiteral("the proxy port must be from 1 to 65535, not %1").arg(fields.ProxyPort));
    if (fields.ProxyType < 0 || fields.ProxyType >= kProxyKindCount)
        problems.append(QStringLiteral("the proxy kind must be open, site or host"));
    // An empty host passes; SettingsFieldWarnings mentions it when the proxy is switched on.
    if (HasBlank(fields.ProxyHost))
        problems.append(QStringLiteral("the proxy host \"%1\" contains blanks").arg(fields.ProxyHost));
    for (int i = 0; i < fields.AsciiFileTypes.size(); ++i) {
        const QString& line = fields.AsciiFileTypes.at(i);
        // Without the continue, the split below would yield one blank item and report the same
        // entry twice.
        if (line.trimmed().isEmpty()) {
            problems.append(QStringLiteral("ASCII file types: entry %1 is empty").arg(i + 1));
            continue;
        }
        for (const QString& item : line.split(u'|')) {
            // One entry may hold several extensions. ".c|.h" and ".tar.gz" pass; ".txt|htm" fails
            // on "htm", ".txt|" on the empty item after the bar, and ".c | .h" on the blanks
            // around it.
            if (!item.startsWith(u'.') || item.size() < 2 || HasBlank(item))
                problems.append(QStringLiteral("ASCII file types: \"%1\" is not an extension with a leading dot "
                                               "(such as .txt)")
                                    .arg(item));
        }
    }
    return problems;
}

QStringList DialUpEntries(QString* error)
{
    try {
        TRasLibrary& ras = GetRasProc(QStringLiteral("RasEnumEntriesA"));
        // Room for 16 profiles is tried first. With 20, the call reports a buffer that is too
        // small and count says 20, so the second call gets that many. If the list grows in
        // between, the second result ends as an error like any other.
        std::vector<TRasEntryName> entries(16);
        std::uint32_t count = 0;
        std::uint32_t result = ras.RasEnumEntriesA(entries, count);
        if (result == RasErrorBufferTooSmall) {
            entries.resize(count);
            result = ras.RasEnumEntriesA(entries, count);
        }
        if (result != RasSuccess) {
            if (error)
                *error = RasErrorText(result);
            return {};
        }
        QStringList names;
        // The loop is bounded by the vector as well, so a count larger than the buffer cannot read
        // past its end.
        for (std::uint32_t i = 0; i < count && i < entries.size(); ++i)
            names.append(entries[i].EntryName);
        return names;
    } catch (const ERasProcNotFound&) {
        if (error)
            *error = QStringLiteral("NetworkManager does not answer, so its dial-up profiles cannot be listed");
        return {};
    }
}

QStringList SettingsFieldWarnings(const TSettingsFields& fields)
{
    // These do not stop a save. NetworkManager is asked only when a dial entry is named, and
    // DialUpEntries leaves why empty on success, which tells a failed listing from an empty one.
    QStringList warnings;
    if (fields.Proxy && fields.ProxyHost.trimmed().isEmpty())
        warnings.append(QStringLiteral("the proxy is switched on but has no host: connections go direct"));
    if (!fields.DialEntry.isEmpty()) {
        QString why;
        const QStringList entries = DialUpEntries(&why);
        if (!why.isEmpty())
            warnings.append(QStringLiteral("the dial entry \"%1\" cannot be checked: %2").arg(fields.DialEntry, why));
        else if (!entries.contains(fields.DialEntry))
            warnings.append(QStringLiteral("NetworkManager has no dial-up profile \"%1\"").arg(fields.DialEntry));
    }
    return warnings;
}

bool WriteSettingsFields(const TSettingsFields& fields, QString* error, QStringList* notes)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (const QStringList problems = SettingsFieldProblems(fields); !problems.isEmpty())
        return fail(problems.join(QStringLiteral("; ")));
    const TSettingsStore store = LocateSettingsStore();
    if (store.Access != TSettingsStore::TAccess::Writable)
        return fail(QStringLiteral("neither %1 nor %2 can be written")
                        .arg(TRegistry::StoreFile(TRegistryRoot::LocalMachine),
                             TRegistry::StoreFile(TRegistryRoot::CurrentUser)));
    // The keyring first: when it does not take the passwords, the store stays as it is.
    QString keyringError;
    if (fields.PasswordsInKeyring && !StorePasswordsInKeyring(fields, keyringError))
        return fail(keyringError + QStringLiteral("; nothing was changed"));
    try {
        TRegistry reg(store.Root);
        if (!reg.OpenKey(SettingsKey(), true))
            return fail(QStringLiteral("%1 cannot be written").arg(store.File));
        if (reg.Garbled() && notes)
            notes->append(QStringLiteral("lines of %1 that could not be read were dropped; the old file is kept as "
                                         "%1.bad")
                              .arg(store.File));

        // Loading creates the key empty (its defaults go elsewhere): such a key is as new as a missing one.
        const bool heldValues = !reg.GetValueNames().isEmpty();
        // The state before the save, read before the first change below: the comparison, the list
        // of values to repair and the move out of the keyring all depend on it.
        C storedConnection;
        TAppOptionValues storedOptions;
        const QStringList unreadable = ReadSettingValues(reg, storedConnection, storedOptions, false);
        const TSettingsFields stored = SettingsFieldsOf(storedConnection);
        const bool wasInKeyring = KeepsPasswordsInKeyring(reg);

        // The editor's values that changed, or that the store holds in a form loading
        // cannot read; the unchanged ones keep their bytes. Passwords in the keyring
        // leave the store; passwords back from the keyring are written.
        QStringList names;
        for (const TFieldRow& row : kFieldRows) {
            const QString name = QString::fromLatin1(row.Name);
            const bool password = kKeyringPasswordValues.contains(name);
            if (password && fields.PasswordsInKeyring)
                reg.DeleteValue(name);
            else if (row.Differs(fields, stored) || unreadable.contains(name) || (password && wasInKeyring))
                names.append(name);
        }
        WriteSettingValues(reg, names, ConnectionOf(fields), TAppOptionValues());
        if (fields.PasswordsInKeyring)
            reg.WriteString(kPasswordStoreValue, kPasswordStoreKeyring);
        else
            reg.DeleteValue(kPasswordStoreValue);

        // Every other value loading needs, so that it reads on to the editor's values.
        QStringList repaired;
        // Rows are left out because the loop above has already dealt with them; repairing them
        // here would replace the user's values with defaults.
        for (const QString& name : unreadable)
            if (!IsFieldRow(name))
                repaired.append(name);
        WriteSettingValues(reg, repaired, TConnectionSettings(), RepairDefaults());
        // Values a new key lacks are simply its defaults: worth no note.
        if (notes && store.KeyExists && heldValues)
            for (const QString& name : repaired)
                notes->append(QStringLiteral("\"%1\" was missing or of the wrong type; its default was stored").arg(name));
        // The keyring copies go last. If a write or the closing throws, the handler below is
        // reached first and the passwords are still in the keyring.
        reg.CloseKey();
        if (wasInKeyring && !fields.PasswordsInKeyring) {
            for (const QString& name : kKeyringPasswordValues) {
                QString why;
                // A copy that cannot be deleted gives only a note, because the save itself has
                // already succeeded.
                if (!DeleteKeyringPassword(SettingsKeyringKey(name), &why) && notes)
                    notes->append(QStringLiteral("%1 (the copy of \"%2\" in the keyring stays)").arg(why, name));
            }
        }
    } catch (const ERegistryError& e) {
        return fail(e.Message());
    }
    return true;
}
