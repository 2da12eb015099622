/*
 * Turns the INI text of a site profile into a TSiteProfile, and maps the profile's enum values to
 * their written words and back. One table names the keys and five more pair values with words; two
 * small templates search those five in either direction, so reading and writing share one
 * spelling. ReadSiteProfile puts a default in place of a word it cannot match, except for
 * Protocol, where it fills Problem instead. The keyring functions build the key of a site's
 * password from the same profile values.
 */
#include "remote/SiteProfile.h"

#include "platform/IniFile.h"
#include "platform/Keyring.h"

#include <iterator>
#include <algorithm>

namespace {

// A key added to TProfileKey needs a row here: without one ProfileKeyName gives an empty name, and
// the reader would ask the file for a key with no name.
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
    {TProfileKey::TlsMaxVersion, "TlsMaxVersion"},
    {TProfileKey::Protocol, "Protocol"},
    {TProfileKey::KeyFile, "KeyFile"},
};

constexpr struct {
    TProtocol value;
    const char* word;
} kProtocolWords[] = {{TProtocol::Ftp, "FTP"}, {TProtocol::Sftp, "SFTP"}};

constexpr struct {
    TProfileListCommand value;
    const char* word;
} kListCommandWords[] = {{TProfileListCommand::Auto, "Auto"}, {TProfileListCommand::List, "LIST"}, {TProfileListCommand::Mlsd, "MLSD"}};

constexpr struct {
    TProfileVerify value;
    const char* word;
} kVerifyWords[] = {{TProfileVerify::Size, "Size"}, {TProfileVerify::Hash, "Hash"}, {TProfileVerify::None, "None"}};

constexpr struct {
    TProfileTlsMaxVersion value;
    const char* word;
} kTlsMaxVersionWords[] = {{TProfileTlsMaxVersion::Tls12, "1.2"}, {TProfileTlsMaxVersion::Tls13, "1.3"}};

// In the order of their numbers: 0, 1 and 2 name them as well.
constexpr struct {
    TProfileSecurity value;
    const char* word;
} kSecurityWords[] = {{TProfileSecurity::None, "None"}, {TProfileSecurity::Explicit, "Explicit"}, {TProfileSecurity::Implicit, "Implicit"}};

// Gives the word as it is written in a profile, or a null string when the table has no row for the
// value.
template <typename Table, typename Value>
QString WordOf(const Table& table, Value value)
{
    for (const auto& entry : table)
        if (entry.value == value)
            return QLatin1String(entry.word);
    return {};
}

// The opposite of WordOf, but forgiving: blanks around the word and its case do not count, so "
// mlsd " finds MLSD. The return type follows the table's value member, so one template serves each
// of the enums.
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
    // Keeps "not set" apart from "off", which Flag cannot do: 0 gives false, 1 or any other number
    // true, and text that ParseInteger does not accept gives nullopt, so that the reader of the
    // profile can fall back on a setting of its own.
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

QString ListCommandWord(TProfileListCommand value)
{
    return WordOf(kListCommandWords, value);
}

std::optional<TProfileListCommand> ListCommandFromWord(const QString& word)
{
    return ValueOf(kListCommandWords, word);
}

QString VerifyWord(TProfileVerify value)
{
    return WordOf(kVerifyWords, value);
}

std::optional<TProfileVerify> VerifyFromWord(const QString& word)
{
    return ValueOf(kVerifyWords, word);
}

QString TlsMaxVersionWord(TProfileTlsMaxVersion value)
{
    return WordOf(kTlsMaxVersionWords, value);
}

// The words are compared as text, not as numbers: "1.2" is found, "1.20" is not.
std::optional<TProfileTlsMaxVersion> TlsMaxVersionFromWord(const QString& word)
{
    return ValueOf(kTlsMaxVersionWords, word);
}

QString ProtocolWord(TProtocol value)
{
    return WordOf(kProtocolWords, value);
}

std::optional<TProtocol> ProtocolFromWord(const QString& word)
{
    return ValueOf(kProtocolWords, word);
}

QString SecurityWord(TProfileSecurity security)
{
    return WordOf(kSecurityWords, security);
}

// Tries the words first, then the row numbers of the table, so " 2 " gives Implicit, as "implicit"
// does. The number has to be written plainly: "02" and "3" both give nullopt. Reordering the
// table's rows would change what the numbers in existing profiles mean.
std::optional<TProfileSecurity> ParseSecurity(const QString& text)
{
    if (const auto named = ValueOf(kSecurityWords, text))
        return named;
    const QString word = text.trimmed();
    for (int i = 0; i < static_cast<int>(std::size(kSecurityWords)); ++i)
        if (word == QString::number(i))
            return kSecurityWords[i].value;
    return std::nullopt;
}

quint16 DefaultPort(TProfileSecurity security)
{
    return security == TProfileSecurity::Implicit ? 990 : 21;
}

// Only the SFTP branch gives port 0 a meaning, replacing it by 22, and only its keys carry the
// "sftp" word; an FTP port is passed on unchanged. Changing how either key is built would leave
// passwords already stored under the old key unfound.
QString ProfileKeyringKey(TProtocol protocol, const QString& host, int port, const QString& user)
{
    // FTP's keys are as they always were.
    if (protocol == TProtocol::Ftp)
        return SiteKeyringKey(host, port, user);
    return SiteKeyringKey(host, port == 0 ? SshDefaultPort : port, user, QStringLiteral("sftp"));
}

QString ProfileKeyringKey(const TSiteProfile& profile)
{
    // A profile without Port was read with FTP's default, so an SFTP site would carry 21 here.
    // Passing 0 instead lets the other overload count it as 22, the same key as with Port=22
    // written out.
    const bool portLeftToSsh = profile.Protocol == TProtocol::Sftp && !profile.PortNamed;
    return ProfileKeyringKey(profile.Protocol, profile.Host, portLeftToSsh ? 0 : profile.Port, profile.Username);
}

TSiteProfile ReadSiteProfile(const QString& path)
{
    const TProfileReader in(path);
    TSiteProfile p;
    p.Host = in.Text(TProfileKey::Host);
    p.DefaultDirectory = in.Text(TProfileKey::DefaultDirectory).trimmed();
    p.DefaultFolder = in.Text(TProfileKey::DefaultFolder);
    // Has to come before Port, whose default is taken from it: Implicit gives 990, anything else
    // 21.
    p.Security = ParseSecurity(in.Text(TProfileKey::Security)).value_or(TProfileSecurity::None);
    // The cast wraps instead of refusing: 65557 becomes 21.
    p.Port = static_cast<quint16>(in.Integer(TProfileKey::Port, DefaultPort(p.Security)));
    // Looks at the raw text, because the number alone cannot tell a written 21 from the default.
    p.PortNamed = !in.Text(TProfileKey::Port).trimmed().isEmpty();
    p.Password = in.Text(TProfileKey::Password);
    p.Username = in.Text(TProfileKey::Username);
    p.EIP = in.Flag(TProfileKey::EIP, false);
    // Keeps the lowest 8 bits, so 280 becomes 24 and -1 becomes 255; the result may still lie
    // above LastServerType.
    p.ServerType = in.Integer(TProfileKey::ServerType, 0) & 0xFF;
    p.ActiveOverrides = in.Flag(TProfileKey::ActiveOverrides, false);
    p.OverrideProxy = in.Flag(TProfileKey::OverrideProxy, false);
    p.OverridePassive = in.OptionalFlag(TProfileKey::OverridePassive);
    p.OverrideKeep = in.Flag(TProfileKey::OverrideKeep, true);
    p.Connections = std::clamp(in.Integer(TProfileKey::Connections, 1), MinConnections, MaxConnections);
    // Any other word, or none, means the password is in the profile itself. Password is filled in
    // either case, so this flag has to be looked at before it is used.
    p.PasswordInKeyring = in.Text(TProfileKey::PasswordStore).trimmed().compare(ProfileKeyringWord, Qt::CaseInsensitive) == 0;
    p.Encoding = in.Text(TProfileKey::Encoding).trimmed();
    // Catches a key that is there but blank as well as one that is missing.
    if (p.Encoding.isEmpty())
        p.Encoding = DefaultNameEncoding;
    p.ListCommand = ListCommandFromWord(in.Text(TProfileKey::ListCommand)).value_or(TProfileListCommand::Auto);
    p.KeepTimes = in.Flag(TProfileKey::KeepTimes, false);
    p.Verify = VerifyFromWord(in.Text(TProfileKey::Verify)).value_or(TProfileVerify::Size);
    p.TlsMaxVersion = TlsMaxVersionFromWord(in.Text(TProfileKey::TlsMaxVersion)).value_or(TProfileTlsMaxVersion::Tls13);
    // A protocol is never guessed: a site sent the wrong way would be sent its password.
    const QString protocol = in.Text(TProfileKey::Protocol).trimmed();
    // A missing or blank Protocol means FTP and is no problem. An unknown word also leaves
    // Protocol at its FTP default, so Problem must be checked before Protocol is acted on.
    if (!protocol.isEmpty()) {
        if (const auto named = ProtocolFromWord(protocol))
            p.Protocol = *named;
        else
            p.Problem = QStringLiteral("The profile's %1=%2 names no protocol this program speaks (FTP or SFTP).")
                            .arg(ProfileKeyName(TProfileKey::Protocol), protocol);
    }
    p.KeyFile = in.Text(TProfileKey::KeyFile).trimmed();
    return p;
}
