/*
 * Reads a site profile into editable fields and writes changed fields back without rebuilding the
 * file. Reading copies the parsed profile and obtains the password from the keyring or by
 * unscrambling; a password without a value means it could not be read. Writing checks the fields,
 * updates the keyring if it is used, and then lets KeyValues describe the wanted keys and
 * EditedLines patch them into the existing text, so comments, unknown keys and other sections
 * stay. The keyring is written before the file and an old keyring entry is deleted after it, so a
 * failure in between does not leave the file pointing at a password that was never stored.
 */
#include "editors/ProfileFields.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include "support/AtomicFile.h"
#include "desktop/SendToQuoting.h"
#include "ftp/NameCodec.h"
#include "platform/Keyring.h"
#include "support/Errors.h"
#include "support/Scrambler.h"
#include "remote/SiteProfile.h"

namespace {

// One mebibyte; a larger file is refused before it is opened, because the whole text is read into
// memory.
constexpr qint64 kLargestProfile = 1024 * 1024;

QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// One key of the section as it is to be written; no value removes the key.
struct TKeyValue {
    QString key;
    std::optional<QString> value;
};

// An entry has three possible outcomes: with a value its line is set, with no value its line is
// removed, and a key left out of the list keeps its line as it stands in the file.
QList<TKeyValue> KeyValues(const TProfileFields& fields)
{
    using K = TProfileKey;
    // Port 0 with SFTP removes the Port key, and ReadProfileFields turns a profile without that
    // key back into 0, so "left to ssh" survives a save and a reload.
    QList<TKeyValue> values = {  // in the order the reader reads them
        {ProfileKeyName(K::Host), fields.Host},
        {ProfileKeyName(K::DefaultDirectory), fields.DefaultDirectory},
        {ProfileKeyName(K::Port), fields.Protocol == TProtocol::Sftp && fields.Port == 0 ? std::nullopt : std::optional(QString::number(fields.Port))},
        {ProfileKeyName(K::Password), fields.Password ? std::optional(ScrambleToHex(*fields.Password, ScramblerKey())) : std::nullopt},
        {ProfileKeyName(K::Username), fields.Username},
        {ProfileKeyName(K::ServerType), QString::number(fields.ServerType)},
        {ProfileKeyName(K::ActiveOverrides), Flag(fields.ActiveOverrides)},
        {ProfileKeyName(K::OverrideProxy), Flag(fields.OverrideProxy)},
        {ProfileKeyName(K::OverridePassive), fields.OverridePassive ? std::optional(Flag(*fields.OverridePassive)) : std::nullopt},
        {ProfileKeyName(K::OverrideKeep), Flag(fields.OverrideKeep)},
        {ProfileKeyName(K::PasswordStore), fields.PasswordInKeyring ? std::optional(ProfileKeyringWord) : std::nullopt},
        {ProfileKeyName(K::Encoding), fields.Encoding},
        {ProfileKeyName(K::ListCommand), ListCommandWord(fields.ListCommand)},
        {ProfileKeyName(K::KeepTimes), Flag(fields.KeepTimes)},
        {ProfileKeyName(K::Verify), VerifyWord(fields.Verify)},
        {ProfileKeyName(K::Security), fields.Security != TProfileSecurity::None ? std::optional(SecurityWord(fields.Security)) : std::nullopt},
        // One connection is the default: a profile that never asked for more keeps no key.
        {ProfileKeyName(K::Connections), fields.Connections != 1 ? std::optional(QString::number(fields.Connections)) : std::nullopt},
        {ProfileKeyName(K::TlsMaxVersion), fields.TlsMaxVersion != TProfileTlsMaxVersion::Tls13 ? std::optional(TlsMaxVersionWord(fields.TlsMaxVersion)) : std::nullopt},
        // FTP is the default: a profile that never named a protocol keeps no key.
        {ProfileKeyName(K::Protocol), fields.Protocol != TProtocol::Ftp ? std::optional(ProtocolWord(fields.Protocol)) : std::nullopt},
        {ProfileKeyName(K::KeyFile), fields.KeyFile.isEmpty() ? std::nullopt : std::optional(fields.KeyFile)},
    };
    for (TKeyValue& entry : values)
        if (fields.PasswordInKeyring && entry.key == ProfileKeyName(K::Password))
            entry.value = std::nullopt;  // the scrambled value leaves the file
    // The unreadable password is to be kept. Its entry has no value, which would delete the line,
    // so the entry itself is taken out and EditedLines never touches the stored text.
    if (!fields.PasswordInKeyring && !fields.Password)
        values.removeIf([](const TKeyValue& entry) { return entry.key == ProfileKeyName(TProfileKey::Password); });
    return values;
}

QString DecodeProfileText(const QByteArray& bytes)
{
    // As the INI reader does: UTF-8 (with or without a byte order mark), else Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder reports errors only after it has run, so the text is decoded first and judged on
    // the next line.
    const QString text = utf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    // One invalid sequence sends the whole file to Latin-1, where each byte is a character and
    // decoding cannot fail. A byte E9 followed by a line break, for instance, is invalid UTF-8 and
    // becomes an accented e.
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// Looser than the header test in EditedLines: a line that merely starts with a bracket ends the
// section, even if the bracket is never closed.
bool IsSectionLine(const QString& line)
{
    return line.trimmed().startsWith(QLatin1Char('['));
}

// The key of a "Key=Value" line, folded as the reader folds it; empty for other lines.
QString FoldedKeyOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    // A commented-out key such as "; Port=21" has no key here, so it is neither rewritten nor
    // removed.
    if (trimmed.startsWith(QLatin1Char(';')))
        return {};
    // The first equals sign divides the line, so a value may contain more of them.
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    // " Port = 21" gives "port"; "=21" has its sign at position 0 and gives no key.
    return equals > 0 ? trimmed.left(equals).trimmed().toCaseFolded() : QString();
}

// The lines of the profile with the keys set as values says, inside the first HostInfo
// section (the one the reader reads); a new section is added at the end if none exists.
QStringList EditedLines(QStringList lines, const QList<TKeyValue>& values)
{
    qsizetype header = -1;
    for (qsizetype i = 0; i < lines.size() && header < 0; ++i) {
        const QString line = lines[i].trimmed();
        // Only the text between the opening bracket and the first closing one counts, without
        // regard to case or surrounding blanks.
        if (line.startsWith(QLatin1Char('[')) && line.indexOf(QLatin1Char(']')) > 0
            && line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed().compare(ProfileSection, Qt::CaseInsensitive) == 0)
            header = i;
    }
    // Trailing blank lines are dropped and a single one separates the new section. The lines
    // "a=1", "", "" become "a=1", "" and the header, at index 2; in an empty file the header is at
    // index 0.
    if (header < 0) {
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        if (!lines.isEmpty())
            lines << QString();
        lines << QLatin1Char('[') + ProfileSection + QLatin1Char(']');
        header = lines.size() - 1;
    }
    // One past the last line of the section. Each insertion and removal below has to adjust it, or
    // later keys would be looked for in the next section or miss the end of this one.
    qsizetype end = header + 1;
    while (end < lines.size() && !IsSectionLine(lines[end]))
        ++end;

    for (const TKeyValue& entry : values) {
        const QString folded = entry.key.toCaseFolded();
        bool written = false;
        for (qsizetype i = header + 1; i < end; ++i) {
            if (FoldedKeyOf(lines[i]) != folded)
                continue;
            if (entry.value && !written) {
                // The line is replaced in its place, so the order of the keys stays, but the
                // spelling of the key becomes the standard one.
                lines[i] = entry.key + QLatin1Char('=') + *entry.value;
                written = true;
            } else {
                // Removed, or a repeated key that the reader ignores but a person might not.
                lines.removeAt(i--);
                // The following lines have moved up by one: end shrinks with them, and the index
                // was stepped back so that the line now in this place is examined too.
                --end;
            }
        }
        if (entry.value && !written) {
            // New keys go before the blank lines that close the section. With the header at 0, a
            // key at 1, a blank at 2 and end at 3, the new line goes to index 2 and the blank
            // still separates the next section.
            qsizetype insertAt = end;
            while (insertAt > header + 1 && lines[insertAt - 1].trimmed().isEmpty())
                --insertAt;
            lines.insert(insertAt, entry.key + QLatin1Char('=') + *entry.value);
            ++end;
        }
    }
    return lines;
}

}  // namespace

// A password with a value, even an empty one, is known; without a value it is stored but
// unreadable. The warning is set only in that second case and may be null.
TProfileFields ReadProfileFields(const QString& path, QString* warning)
{
    const TSiteProfile profile = ReadSiteProfile(path);
    TProfileFields fields;
    fields.Host = profile.Host;
    fields.DefaultDirectory = profile.DefaultDirectory;
    fields.Port = profile.Port;
    fields.Username = profile.Username;
    fields.ServerType = profile.ServerType;
    fields.ActiveOverrides = profile.ActiveOverrides;
    fields.OverrideProxy = profile.OverrideProxy;
    fields.OverridePassive = profile.OverridePassive;
    fields.OverrideKeep = profile.OverrideKeep;
    fields.PasswordInKeyring = profile.PasswordInKeyring;
    fields.Encoding = profile.Encoding;
    fields.ListCommand = profile.ListCommand;
    fields.KeepTimes = profile.KeepTimes;
    fields.Verify = profile.Verify;
    fields.Security = profile.Security;
    fields.Connections = profile.Connections;
    fields.TlsMaxVersion = profile.TlsMaxVersion;
    fields.Protocol = profile.Protocol;
    fields.KeyFile = profile.KeyFile;
    // The file names no port, so 0 marks it as left to ssh; otherwise the next save would write a
    // port the profile never had.
    if (fields.Protocol == TProtocol::Sftp && !profile.PortNamed)
        fields.Port = 0;
    if (profile.PasswordInKeyring) {
        // The lookup uses the key of the profile as stored, before any edit of the host or user
        // name.
        const TKeyringResult result = ReadKeyringPassword(ProfileKeyringKey(profile));
        // Nothing there is no password (asked at login); a keyring that cannot be read
        // keeps whatever it holds.
        fields.Password = result.Status == TKeyringStatus::Unavailable ? std::nullopt : std::optional(result.Password);
        if (result.Status == TKeyringStatus::Unavailable && warning)
            *warning = result.Error + QStringLiteral("; the password there is kept unless a new one is given");
        return fields;
    }
    // A stored value that cannot be converted must not prevent the profile from being opened, so
    // the error becomes a warning and the other fields are returned as usual.
    try {
        fields.Password = UnscrambleFromHex(profile.Password, ScramblerKey());
    } catch (const EConvertError& e) {
        fields.Password = std::nullopt;
        if (warning)
            *warning = QStringLiteral("the stored password cannot be read (%1); it is kept unless a new one is given")
                           .arg(e.Message());
    }
    return fields;
}

// Collects the problems instead of stopping at the first, so that they can be shown together; an
// empty list means the fields may be written.
QStringList ProfileFieldProblems(const TProfileFields& fields)
{
    QStringList problems;
    const struct {
        const char* label;
        const QString& value;
    } texts[] = {{"host", fields.Host}, {"user name", fields.Username}, {"default folder", fields.DefaultDirectory},
                 {"encoding", fields.Encoding}, {"key file", fields.KeyFile}};
    for (const auto& text : texts) {
        // Each text becomes one line of the file: a host of "a", a line break and "Port=5" would
        // otherwise add a key of its own.
        if (HasControlCharacters(text.value))
            problems << QStringLiteral("the %1 cannot hold line breaks or other control characters").arg(QLatin1String(text.label));
        else if (text.value != text.value.trimmed())
            problems << QStringLiteral("the %1 cannot begin or end with a blank").arg(QLatin1String(text.label));
    }
    if (fields.Host.isEmpty())
        problems << QStringLiteral("the host is missing");
    if (!TNameCodec::Known(fields.Encoding))
        problems << QStringLiteral("the encoding '%1' is not known on this system (for example UTF-8, windows-1252, ISO-8859-2, Shift_JIS)")
                        .arg(fields.Encoding);
    // Port 0 is accepted only for SFTP; with FTP it is reported like 65536.
    const bool portLeftToSsh = fields.Protocol == TProtocol::Sftp && fields.Port == 0;
    if (!portLeftToSsh && (fields.Port < 1 || fields.Port > 65535))
        problems << QStringLiteral("the port must be a number from 1 to 65535");
    if (fields.Connections < MinConnections || fields.Connections > MaxConnections)
        problems << QStringLiteral("the connections must be a number from %1 to %2").arg(MinConnections).arg(MaxConnections);
    if (fields.ServerType < 0 || fields.ServerType > LastServerType)
        problems << QStringLiteral("the server type must be a number from 0 to %1").arg(LastServerType);
    return problems;
}

// Returns false with the reason in error, which must not be null because it is written without a
// test.
bool WriteProfileFields(const QString& path, const TProfileFields& fields, QString* error)
{
    // Checked here as well as in the window, before the keyring or the file is touched, so the
    // rules hold for any caller.
    if (const QStringList problems = ProfileFieldProblems(fields); !problems.isEmpty()) {
        *error = problems.join(QLatin1String("; "));
        return false;
    }
    // A profile reached through a link is written where the link points.
    const QFileInfo info(path);
    // canonicalFilePath follows links but is empty for a file that does not exist, hence the
    // absolute path for a new profile.
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    QString text;
    if (info.exists()) {
        QFile file(target);
        // Tested from left to right, so something that is not a file, or is too large, is refused
        // unopened. The system's reason is added only when there is one, as after a failed open.
        if (!info.isFile() || file.size() > kLargestProfile || !file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the profile '%1'%2").arg(path, file.error() ? QLatin1String(": ") + file.errorString() : QString());
            return false;
        }
        text = DecodeProfileText(file.readAll());
    }
    // One CRLF anywhere decides for the whole file, so a file with mixed line ends comes out
    // uniform.
    const QString lineBreak = text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    // CRLF stands first in the pattern so that it counts as one break; taken as two it would add a
    // blank line after each line.
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    // Text that ends with a break splits into a last empty piece. It is dropped because a break is
    // added again on writing; for a new profile this leaves no lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Read before the file is replaced: the old keyring key and the old storage choice are needed
    // below.
    const TSiteProfile before = ReadSiteProfile(target);
    const QString keyringKey = ProfileKeyringKey(fields.Protocol, fields.Host, fields.Port, fields.Username);
    if (fields.PasswordInKeyring) {
        std::optional<QString> password = fields.Password;
        // There is nothing to move when the file's password is unreadable. If the profile used the
        // keyring already, a missing password passes and the entry there is left alone.
        if (!password && !before.PasswordInKeyring) {
            *error = QStringLiteral("the stored password cannot be read, so it cannot move into the keyring; type it");
            return false;
        }
        // An empty password is none: it is asked at login, as without the keyring.
        if (password && !(password->isEmpty() ? DeleteKeyringPassword(keyringKey, error)
                                              : WriteKeyringPassword(keyringKey, *password, error))) {
            *error += QStringLiteral("; the profile was not changed");
            return false;
        }
    }
    const QString written = EditedLines(lines, KeyValues(fields)).join(lineBreak) + lineBreak;
    // Written as UTF-8 even if the file was read as Latin-1; DecodeProfileText tries UTF-8 first,
    // so the next read agrees.
    if (!WriteFileAtomically(target, written.toUtf8(), 0600, error))
        return false;
    // The password has left the keyring, and its old entry goes only after the file is written, so
    // a failed write does not lose it. The key comes from the old profile because host or user may
    // have changed, and an error is ignored since the save has already succeeded.
    if (before.PasswordInKeyring && !fields.PasswordInKeyring)
        DeleteKeyringPassword(ProfileKeyringKey(before), nullptr);
    return true;
}
