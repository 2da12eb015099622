/*
 * Turns a site's INI profile into a configured engine and starts its connection. AssignSiteProfile
 * drives the path: it checks the engine, reads the file into a TSiteProfile, applies that record
 * together with the connection settings, then calls Connect. Keys are looked up by name through a
 * table, and small word tables translate enum values in both directions. Defaults are filled in
 * while reading; only the passive override stays open until the connection settings are at hand.
 */
#include "views/SiteProfile.h"

#include "platform/IniFile.h"
#include "support/ConnectionSettings.h"
#include "support/Errors.h"
#include "support/Scrambler.h"

#include <iterator>
#include <algorithm>

namespace {

// Ties each key to its spelling in the file. A new TProfileKey needs a row here, otherwise
// ProfileKeyName returns an empty string for it.
constexpr struct {
    TProfileKey key;
    const char* name;
} kProfileKeys[] = {
    {TProfileKey::Host, "Host"},
    {TProfileKey::DefaultDirectory, "DefaultDirectory"},
    {TProfileKey::DefaultFolder, "DefaultFolder"},
    {TProfileKey::Port, "Port"},
    {TProfileKey::Password, "Password"},
    {TProfileKey::Username, "Username"},
    {TProfileKey::EIP, "EIP"},
    {TProfileKey::ServerType, "ServerType"},
    {TProfileKey::ActiveOverrides, "ActiveOverrides"},
    {TProfileKey::OverrideProxy, "OverrideProxy"},
    {TProfileKey::OverridePassive, "OverridePassive"},
    {TProfileKey::OverrideKeep, "OverrideKeep"},
    {TProfileKey::PasswordStore, "PasswordStore"},
    {TProfileKey::Encoding, "Encoding"},
    {TProfileKey::ListCommand, "ListCommand"},
    {TProfileKey::KeepTimes, "KeepTimes"},
    {TProfileKey::Verify, "Verify"},
    {TProfileKey::Security, "Security"},
    {TProfileKey::Connections, "Connections"},
};

constexpr struct {
    TListCommand value;
    const char* word;
} kListCommandWords[] = {{TListCommand::Auto, "Auto"}, {TListCommand::List, "LIST"}, {TListCommand::Mlsd, "MLSD"}};

constexpr struct {
    TVerifyMode value;
    const char* word;
} kVerifyWords[] = {{TVerifyMode::Size, "Size"}, {TVerifyMode::Hash, "Hash"}, {TVerifyMode::None, "None"}};

// In the order of their numbers: 0, 1 and 2 name them as well.
constexpr struct {
    TFtpSecurity value;
    const char* word;
} kSecurityWords[] = {{TFtpSecurity::None, "None"}, {TFtpSecurity::Explicit, "Explicit"}, {TFtpSecurity::Implicit, "Implicit"}};

// A value without a row gives a null string.
template <typename Table, typename Value>
QString WordOf(const Table& table, Value value)
{
    for (const auto& entry : table)
        if (entry.value == value)
            return QLatin1String(entry.word);
    return {};
}

// The result type follows the table's value member, so one template serves all three word tables.
// Blanks around the word and letter case are ignored: " mlsd " finds TListCommand::Mlsd.
template <typename Table>
auto ValueOf(const Table& table, const QString& word) -> std::optional<decltype(table[0].value)>
{
    for (const auto& entry : table)
        if (word.trimmed().compare(QLatin1String(entry.word), Qt::CaseInsensitive) == 0)
            return entry.value;
    return std::nullopt;
}

// Reads the keys of HostInfo by their names in the table above.
class TProfileReader {
public:
    explicit TProfileReader(const QString& path) : ini_(path) {}
    QString Text(TProfileKey key) const { return ini_.ReadString(ProfileSection, ProfileKeyName(key), QString()); }
    int Integer(TProfileKey key, int defaultValue) const
    {
        return ini_.ReadInteger(ProfileSection, ProfileKeyName(key), defaultValue);
    }
    bool Flag(TProfileKey key, bool defaultValue) const
    {
        return ini_.ReadBool(ProfileSection, ProfileKeyName(key), defaultValue);
    }
    // Keeps "not given" apart from "off", which Flag cannot do: "0" gives false, "2" gives true,
    // and a missing or non-numeric value gives nullopt, so the caller can fall back to a setting.
    std::optional<bool> OptionalFlag(TProfileKey key) const
    {
        int value = 0;
        if (TIniFile::ParseInteger(Text(key), value))
            return value != 0;
        return std::nullopt;
    }

private:
    TIniFile ini_;
};

}  // namespace

QString ProfileKeyName(TProfileKey key)
{
    for (const auto& entry : kProfileKeys)
        if (entry.key == key)
            return QLatin1String(entry.name);
    return {};
}

QString ListCommandWord(TListCommand value)
{
    return WordOf(kListCommandWords, value);
}

std::optional<TListCommand> ListCommandFromWord(const QString& word)
{
    return ValueOf(kListCommandWords, word);
}

QString VerifyWord(TVerifyMode value)
{
    return WordOf(kVerifyWords, value);
}

std::optional<TVerifyMode> VerifyFromWord(const QString& word)
{
    return ValueOf(kVerifyWords, word);
}

QString SecurityWord(TFtpSecurity security)
{
    return WordOf(kSecurityWords, security);
}

std::optional<TFtpSecurity> ParseSecurity(const QString& text)
{
    // Words are tried first, then the row number as text. "1" yields Explicit, while "01" or "3"
    // matches nothing because strings are compared, not numbers.
    if (const auto named = ValueOf(kSecurityWords, text))
        return named;
    const QString word = text.trimmed();
    for (int i = 0; i < static_cast<int>(std::size(kSecurityWords)); ++i)
        if (word == QString::number(i))
            return kSecurityWords[i].value;
    return std::nullopt;
}

quint16 DefaultPort(TFtpSecurity security)
{
    return security == TFtpSecurity::Implicit ? 990 : 21;
}

TMFtpServerType EngineServerType(int ordinal)
{
    // Only the low byte counts, so 256 becomes 0 and -1 becomes 255. The range check must precede
    // the cast, so that no ordinal beyond the last type reaches the engine.
    const int lowest = ordinal & 0xFF;
    return lowest <= LastServerType ? static_cast<TMFtpServerType>(lowest) : ftpstAutoDetect;
}

TSiteProfile ReadSiteProfile(const QString& path)
{
    const TProfileReader in(path);
    TSiteProfile p;
    p.Host = in.Text(TProfileKey::Host);
    p.DefaultDirectory = in.Text(TProfileKey::DefaultDirectory).trimmed();
    p.DefaultFolder = in.Text(TProfileKey::DefaultFolder);
    // Must be read before Port, whose default depends on it: an implicit TLS profile without a
    // Port gets 990.
    p.Security = ParseSecurity(in.Text(TProfileKey::Security)).value_or(TFtpSecurity::None);
    // The cast wraps instead of rejecting: 65557 becomes 21.
    p.Port = static_cast<quint16>(in.Integer(TProfileKey::Port, DefaultPort(p.Security)));
    p.Password = in.Text(TProfileKey::Password);
    p.Username = in.Text(TProfileKey::Username);
    p.EIP = in.Flag(TProfileKey::EIP, false);
    p.ServerType = in.Integer(TProfileKey::ServerType, 0) & 0xFF;
    p.ActiveOverrides = in.Flag(TProfileKey::ActiveOverrides, false);
    p.OverrideProxy = in.Flag(TProfileKey::OverrideProxy, false);
    p.OverridePassive = in.OptionalFlag(TProfileKey::OverridePassive);
    p.OverrideKeep = in.Flag(TProfileKey::OverrideKeep, true);
    // Out-of-range counts move to the nearest end, so 0 becomes 1 and 20 becomes 8.
    p.Connections = std::clamp(in.Integer(TProfileKey::Connections, 1), MinConnections, MaxConnections);
    p.PasswordInKeyring = in.Text(TProfileKey::PasswordStore).trimmed().compare(ProfileKeyringWord, Qt::CaseInsensitive) == 0;
    p.Encoding = in.Text(TProfileKey::Encoding).trimmed();
    if (p.Encoding.isEmpty())
        p.Encoding = DefaultNameEncoding;
    p.ListCommand = ListCommandFromWord(in.Text(TProfileKey::ListCommand)).value_or(TListCommand::Auto);
    p.KeepTimes = in.Flag(TProfileKey::KeepTimes, false);
    p.Verify = VerifyFromWord(in.Text(TProfileKey::Verify)).value_or(TVerifyMode::Size);
    return p;
}

// Settings are applied first and the profile's overrides after them, so the later calls win. The
// password is unscrambled only when it is non-empty and not kept in the keyring; leftover text in
// Password therefore cannot stop a keyring profile. If unscrambling throws, the host, directory,
// port and security set before it remain on the engine.
void ApplySiteProfile(const TSiteProfile& profile, const TConnectionSettings& settings, TMFtp& engine,
                      QString& defaultDirectory)
{
    engine.SetServer(profile.Host);
    defaultDirectory = profile.DefaultDirectory;
    engine.SetInitialDirectory(profile.DefaultDirectory);
    engine.Port = profile.Port;
    engine.SetSecurity(profile.Security);
    // A password in the keyring is fetched when the server asks for it (the session's
    // answer to niPassword), once the user name is known.
    engine.SetPassword(profile.Password.isEmpty() || profile.PasswordInKeyring ? QString()
                                                                               : UnscrambleFromHex(profile.Password));
    engine.SetUsername(profile.Username);
    // The flag is inverted: a profile without EIP turns the noop style on.
    engine.SetNoopStyle(!profile.EIP);
    engine.SetServerType(EngineServerType(profile.ServerType));
    engine.SetNameEncoding(profile.Encoding);
    engine.SetListCommand(profile.ListCommand);
    engine.SetKeepTimes(profile.KeepTimes);
    engine.SetVerify(profile.Verify);

    // These two calls set the general values, which stand when ActiveOverrides is off.
    engine.ApplyProxySettings();
    engine.SetPassive(settings.Passive);
    // The override keys count only while ActiveOverrides is set.
    if (profile.ActiveOverrides) {
        if (profile.OverrideProxy) {
            engine.ForceProxySettings();
        } else {
            // With overrides active but OverrideProxy off, the proxy type is set to none for this
            // site, replacing what ApplyProxySettings chose.
            engine.SetProxyType(proxyNone);
            engine.SetProxyServer(settings.ProxyHost);
        }
        // A profile that leaves OverridePassive out, or gives no number, keeps the general passive
        // setting even while overrides are active.
        engine.SetPassive(profile.OverridePassive.value_or(settings.Passive));
        engine.SetKeepOpen(profile.OverrideKeep);
    }
    engine.SetInitialDirectory(defaultDirectory);
    // Lets ChooseTransferType decide by file extension for each upload.
    engine.SetTransferMode(AutoMode);
}

void AssignSiteProfile(const QString& path, TMFtp* engine, QString& profile, QString& defaultDirectory)
{
    // An empty path is accepted even without an engine, since this test comes before the null
    // check.
    if (path.isEmpty())
        return;
    if (engine == nullptr)
        throw EFtpError(QStringLiteral("No FTP client is assigned to the view."));
    // Checked before anything is changed, so a refused call leaves the caller's strings and the
    // engine's configuration as they were.
    if (engine->Connected())
        throw EFtpError(QStringLiteral("Already connected."));
    // Stored before the profile is applied, so the path stays assigned even if applying throws;
    // Connect is then not reached.
    profile = path;
    ApplySiteProfile(ReadSiteProfile(path), ConnectionSettings(), *engine, defaultDirectory);
    engine->Connect();
}
