/*
 * Keeps a tree of keys with typed values in a text file of the regedit export format, one file per
 * root. The file is parsed into store_ on first need, and reads are answered from that copy. A
 * write or delete changes store_ at once and is also queued in pending_; Flush, reached through
 * CloseKey, the destructor or a change of root, takes a lock, reloads the file, replays the queue
 * on it and replaces the file. Loading, editing and replaying share Apply, so they follow the same
 * rules for names and duplicates. A key must be opened before its values can be read, and opened
 * with OpenKey before they can be written.
 */
#include "platform/Registry.h"

#include "support/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtEndian>
#include <cstring>

namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00";
// Nobody has a settings store this large; a bigger file is not ours to parse.
constexpr qint64 kMaxStoreSize = 16 * 1024 * 1024;

// The type numbers as they appear in the brackets of "hex(N):" data.
enum RegistryTypeNumber { REG_SZ_ = 1, REG_EXPAND_SZ_ = 2, REG_BINARY_ = 3, REG_DWORD_ = 4 };

// An empty text means no override. The two entries are shared by the whole process, so
// SetStoreFile affects existing TRegistry objects as well.
QString& StoreFileOverride(TRegistryRoot root)
{
    static QString overrides[2];
    return overrides[root == TRegistryRoot::LocalMachine ? 0 : 1];
}

// The store holds the proxy and dial-up passwords (scrambled, which hides nothing): it
// and its copies are for their owner alone, also when an older file had wider rights.
// The rights are set on the new file before a byte is in it.
bool WriteOwnerOnly(const QString& path, const QByteArray& bytes, QString* why = nullptr)
{
    // QSaveFile writes to a temporary file and commit() renames it over the target, so a failure
    // at any step of the chain leaves the previous file as it was.
    QSaveFile out(path);
    const bool written = out.open(QIODevice::WriteOnly) &&
                         out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         out.write(bytes) == bytes.size() && out.commit();
    if (!written && why)
        *why = out.errorString();
    return written;
}

QStringList SplitKeyPath(const QString& path)
{
    // Empty parts are dropped, so leading, trailing and doubled backslashes make no difference:
    // "\A\\B\" gives "A" and "B".
    return path.split(u'\\', Qt::SkipEmptyParts);
}

// A byte-order mark decides between UTF-16 and UTF-8. Without one the text is tried as UTF-8, and
// if that meets an invalid sequence the whole file is read as Latin-1, which accepts any byte.
QString DecodeFileText(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// Reads a quoted text with the export format's escapes (\\ and \") starting at `pos`
// (on the opening quote); `pos` ends after the closing quote. False when unterminated.
bool ReadQuoted(const QString& line, int& pos, QString& out)
{
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line.at(pos);
        // Whatever follows a backslash is taken literally, so an escaped quote does not end the
        // text. A backslash that is the last character of the line is kept as it is, and the text
        // then counts as unterminated.
        if (c == u'\\' && pos + 1 < line.size()) {
            out.append(line.at(++pos));
        } else if (c == u'"') {
            ++pos;
            return true;
        } else {
            out.append(c);
        }
    }
    return false;
}

// The inverse of ReadQuoted: a\b becomes "a\\b", with the quotes included.
QString Quote(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'\\' || c == u'"')
            out.append(u'\\');
        out.append(c);
    }
    out.append(u'"');
    return out;
}

// Empty parts are skipped, so a trailing comma is harmless and an empty text gives zero bytes and
// true. A part with more than two digits is refused, since it would not fit in one byte.
bool ParseHexBytes(const QString& text, QByteArray& out)
{
    out.clear();
    const QStringList parts = text.split(u',', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const QString digits = part.trimmed();
        const uint value = digits.toUInt(&ok, 16);
        if (!ok || digits.size() > 2)
            return false;
        out.append(static_cast<char>(value));
    }
    return true;
}

QString HexBytes(const QByteArray& bytes)
{
    QStringList parts;
    parts.reserve(bytes.size());
    // The cast to uchar stops bytes from 0x80 up from being sign-extended where char is signed;
    // 0x0A is written as "0a".
    for (char b : bytes)
        parts.append(QStringLiteral("%1").arg(static_cast<uchar>(b), 2, 16, QLatin1Char('0')));
    return parts.join(u',');
}

QString FromUtf16Data(const QByteArray& bytes)
{
    QString text = QStringDecoder(QStringDecoder::Utf16LE)(bytes);
    // Removes one zero at most, so zeros that belong to the text survive: 41 00 00 00 gives "A".
    if (text.endsWith(QChar(0)))
        text.chop(1);  // the terminating zero of the stored string
    return text;
}

QByteArray ToUtf16Data(const QString& text)
{
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    // The appended zero is the terminator that FromUtf16Data takes off again. Bytes are written
    // low half first whatever the machine's own order: "A" becomes 41 00 00 00.
    for (QChar c : text + QChar(0)) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// Parses the data part of a value line ("text", dword:..., hex:..., hex(N):...).
bool ParseData(const QString& data, TRegValue& value)
{
    if (data.startsWith(u'"')) {
        int pos = 0;
        value.Type = rdString;
        // Anything but blanks after the closing quote makes the line invalid.
        return ReadQuoted(data, pos, value.Text) && data.mid(pos).trimmed().isEmpty();
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6).trimmed();
        bool ok = false;
        value.Type = rdInteger;
        value.Number = digits.toUInt(&ok, 16);
        // Eight hexadecimal digits are the most that 32 bits can hold; "dword:0000000a" gives 10.
        return ok && !digits.isEmpty() && digits.size() <= 8;
    }
    int type = REG_BINARY_;
    QString hex;
    if (data.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
        hex = data.mid(4);
    } else if (data.startsWith(QLatin1String("hex("), Qt::CaseInsensitive)) {
        // For "hex(2):" the bracket is found at 5, so one character from position 4 is the type.
        // In "hex():" it is found at 4, `ok` stays false and the data is refused.
        const int close = data.indexOf(QLatin1String("):"));
        bool ok = false;
        type = close > 4 ? data.mid(4, close - 4).toInt(&ok, 16) : 0;
        if (!ok)
            return false;
        hex = data.mid(close + 2);
    } else {
        return false;
    }
    QByteArray bytes;
    if (!ParseHexBytes(hex, bytes))
        return false;
    switch (type) {
    case REG_SZ_:
    case REG_EXPAND_SZ_:
        value.Type = type == REG_SZ_ ? rdString : rdExpandString;
        value.Text = FromUtf16Data(bytes);
        return true;
    case REG_DWORD_:
        // The number is stored low byte first, so 0a,00,00,00 reads as 10.
        if (bytes.size() != 4)
            return false;
        value.Type = rdInteger;
        value.Number = qFromLittleEndian<quint32>(bytes.constData());
        return true;
    case REG_BINARY_:
        value.Type = rdBinary;
        value.Bytes = bytes;
        return true;
    default:
        // A type this class does not interpret keeps its number and raw bytes, so that FormatData
        // can write it back unchanged when Flush rewrites the file.
        value.Type = rdUnknown;
        value.RawType = type;
        value.Bytes = bytes;
        return true;
    }
}

// Strings that are plain printable ASCII are written quoted; anything else (line
// breaks, zero bytes, other characters) as hex(1) UTF-16 data, which regedit imports
// exactly and which keeps the file itself plain ASCII.
bool IsPlainText(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

QString FormatData(const TRegValue& value)
{
    switch (value.Type) {
    case rdString:
        return IsPlainText(value.Text) ? Quote(value.Text) : QStringLiteral("hex(1):") + HexBytes(ToUtf16Data(value.Text));
    case rdExpandString:
        return QStringLiteral("hex(2):") + HexBytes(ToUtf16Data(value.Text));
    case rdInteger:
        // Padded to eight digits, as regedit writes it: 10 becomes "dword:0000000a".
        return QStringLiteral("dword:%1").arg(value.Number, 8, 16, QLatin1Char('0'));
    case rdBinary:
        return QStringLiteral("hex:") + HexBytes(value.Bytes);
    case rdUnknown:
        break;
    }
    // Reached for rdUnknown; the type number is written in hexadecimal because ParseData reads it
    // that way, so 11 becomes "hex(b):".
    return QStringLiteral("hex(%1):").arg(value.RawType, 0, 16) + HexBytes(value.Bytes);
}

}  // namespace

TRegistry::TRegistry(TRegistryRoot root) : root_(root) {}

TRegistry::~TRegistry()
{
    try {
        Flush();
    } catch (...) {
        // A destructor must not throw; callers that care call CloseKey().
    }
}

void TRegistry::SetRootKey(TRegistryRoot root)
{
    if (root == root_)
        return;
    // Must come before root_ changes: Flush picks its file by root_, and queued changes would
    // otherwise land in the other root's store. If it throws, the object stays on the old root
    // with its queue intact.
    CloseKey();
    root_ = root;
    loaded_ = false;
    garbled_ = false;
    store_.clear();
}

QString TRegistry::RootName(TRegistryRoot root)
{
    return root == TRegistryRoot::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                               : QStringLiteral("HKEY_CURRENT_USER");
}

// The first source that applies wins: the override, then SKIFFER_REGISTRY_DIR, then the fixed
// system folder for the machine root or the user's configuration folder. Nothing is cached, so a
// change to the override or the variable takes effect at the next load or flush.
QString TRegistry::StoreFile(TRegistryRoot root)
{
    const QString fileName = RootName(root) + QStringLiteral(".reg");
    if (!StoreFileOverride(root).isEmpty())
        return StoreFileOverride(root);
    const QString dir = qEnvironmentVariable("SKIFFER_REGISTRY_DIR");
    if (!dir.trimmed().isEmpty())
        return QDir(dir).filePath(fileName);
    if (root == TRegistryRoot::LocalMachine)
        return QStringLiteral("/etc/skiffer/") + fileName;
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/skiffer/") + fileName;
}

void TRegistry::SetStoreFile(TRegistryRoot root, const QString& path)
{
    StoreFileOverride(root) = path;
}

// A key with a leading backslash is absolute and ignores the base: base "A\B" with "C" gives
// "A\B\C", with "\C" just "C".
QString TRegistry::JoinPath(const QString& base, const QString& key)
{
    QStringList parts = key.startsWith(u'\\') ? QStringList() : SplitKeyPath(base);
    parts += SplitKeyPath(key);
    return parts.join(u'\\');
}

bool TRegistry::CanWrite(const QString& file)
{
    const QFileInfo info(file);
    // The folder must be writable even when the file is, because saving creates the lock file and
    // the replacement file beside it.
    if (info.exists())
        return info.isFile() && info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
    // The nearest folder that exists must let us create the rest.
    QFileInfo dir(info.absolutePath());
    while (!dir.exists()) {
        const QString parent = dir.absolutePath();
        // A folder that is its own parent is the root of the file system, so the climb ends here.
        if (parent == dir.absoluteFilePath())
            return false;
        dir = QFileInfo(parent);
    }
    return dir.isDir() && dir.isWritable();
}

// A missing file is an empty store, not a garbled one. `garbled` is raised when something could
// not be understood; parsing goes on with the next line, so the good lines are still returned.
TRegistry::Store TRegistry::LoadFile(const QString& file, bool* garbled)
{
    Store store;
    *garbled = false;
    QFile in(file);
    if (!in.exists() || !in.open(QIODevice::ReadOnly))
        return store;
    if (in.size() > kMaxStoreSize) {
        *garbled = true;
        return store;
    }
    const QString text = DecodeFileText(in.readAll());
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));

    Key* current = nullptr;
    QString pending;  // a value line continued with a trailing backslash
    for (const QString& rawLine : lines) {
        QString line = pending + rawLine.trimmed();
        pending.clear();
        // Long binary data is what the format splits, hence the look for "hex". The test runs on
        // the joined text, so it still holds on the third and later lines of one value.
        if (line.endsWith(u'\\') && !line.startsWith(u'[') && line.contains(QLatin1String("hex"), Qt::CaseInsensitive)) {
            line.chop(1);
            pending = line;
            continue;
        }
        if (line.isEmpty() || line.startsWith(u';') || line == QLatin1String(kHeader) || line == QLatin1String("REGEDIT4"))
            continue;
        if (line.startsWith(u'[')) {
            // Cleared before the header is checked, so that values under a rejected or "[-" header
            // are not filed under the previous key; with no current key they count as garbled.
            current = nullptr;
            if (!line.endsWith(u']') || line.startsWith(QLatin1String("[-"))) {
                *garbled = *garbled || !line.endsWith(u']');
                continue;
            }
            QStringList parts = SplitKeyPath(line.mid(1, line.size() - 2));
            // The root is given by the choice of file, so its name is left out of the path:
            // [HKEY_CURRENT_USER\A\B] is kept as "A\B", and the bare root as an empty path.
            if (!parts.isEmpty() && parts.first().startsWith(QLatin1String("HKEY_"), Qt::CaseInsensitive))
                parts.removeFirst();
            const QString path = parts.join(u'\\');
            // A section that occurs twice is merged into one key, which keeps the spelling of the
            // first.
            Key& key = store[Fold(path)];
            if (key.Path.isEmpty())
                key.Path = path;
            current = &key;
            continue;
        }
        QString name;
        int pos = 0;
        // "@" stands for the key's default value, which is stored under an empty name.
        if (line.startsWith(u'@')) {
            pos = 1;
        } else if (!line.startsWith(u'"') || !ReadQuoted(line, pos, name)) {
            *garbled = true;
            continue;
        }
        // The search starts behind the closing quote, so an equals sign inside the name is not
        // taken for the separator.
        const int equals = line.indexOf(u'=', pos);
        if (equals < 0 || !line.mid(pos, equals - pos).trimmed().isEmpty() || current == nullptr) {
            *garbled = true;
            continue;
        }
        const QString data = line.mid(equals + 1).trimmed();
        // "-" is the format's mark for deleting a value; it is passed over without counting as
        // garbled.
        if (data == QLatin1String("-"))
            continue;
        TRegValue value;
        if (!ParseData(data, value)) {
            *garbled = true;
            continue;
        }
        // Going through Apply means that when a name is repeated within a key, the last value wins
        // and keeps the place of the first.
        Apply(store, Change{current->Path, name, false, false, value});
    }
    return store;
}

QByteArray TRegistry::Serialize(const Store& store, TRegistryRoot root)
{
    QString out = QLatin1String(kHeader) + QStringLiteral("\r\n");
    for (const Key& key : store) {
        out += QStringLiteral("\r\n[") + RootName(root);
        if (!key.Path.isEmpty())
            out += u'\\' + key.Path;
        out += QStringLiteral("]\r\n");
        for (const auto& [name, value] : key.Values)
            out += (name.isEmpty() ? QStringLiteral("@") : Quote(name)) + u'=' + FormatData(value) + QStringLiteral("\r\n");
    }
    // String data is already ASCII, but key paths and value names are written as they are; UTF-8
    // without a mark is what DecodeFileText tries first.
    return out.toUtf8();
}

void TRegistry::Apply(Store& store, const Change& change)
{
    const QString folded = Fold(change.KeyPath);
    // Without this check the lookup below would create an empty key just to delete a value from
    // it.
    if (change.Delete && !store.contains(folded))
        return;
    Key& key = store[folded];
    if (key.Path.isEmpty())
        key.Path = change.KeyPath;
    if (change.CreateKeyOnly)
        return;
    const QString name = Fold(change.Name);
    for (int i = 0; i < key.Values.size(); ++i) {
        if (Fold(key.Values[i].first) == name) {
            if (change.Delete)
                key.Values.removeAt(i);
            else
                key.Values[i].second = change.Value;
            // One match is enough: values are added here, after this search has failed, so a
            // folded name occurs once per key.
            return;
        }
    }
    if (!change.Delete)
        key.Values.append({change.Name, change.Value});
}

// Reads the file once per root. What other programs write later becomes visible when Flush has
// something to save and reloads the file.
void TRegistry::LoadIfNeeded()
{
    if (loaded_)
        return;
    store_ = LoadFile(StoreFile(root_), &garbled_);
    loaded_ = true;
}

bool TRegistry::KeyExists(const QString& key)
{
    LoadIfNeeded();
    return store_.contains(Fold(JoinPath(currentPath_, key)));
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    // Worked out first, because CloseKey clears currentPath_, on which a relative key depends. The
    // early returns below leave the key that was open as it is.
    const QString path = JoinPath(open_ ? currentPath_ : QString(), key);
    LoadIfNeeded();
    if (!CanWrite(StoreFile(root_)))
        return false;
    if (!store_.contains(Fold(path)) && !canCreate)
        return false;
    CloseKey();
    // Tested again because CloseKey may have replaced store_ with the file's present content. The
    // creation is queued too, so that even a key without values reaches the file.
    if (!store_.contains(Fold(path))) {
        const Change create{path, QString(), false, true, {}};
        Apply(store_, create);
        pending_.append(create);
    }
    currentPath_ = path;
    open_ = true;
    writable_ = true;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key)
{
    const QString path = JoinPath(open_ ? currentPath_ : QString(), key);
    LoadIfNeeded();
    if (!store_.contains(Fold(path)))
        return false;
    CloseKey();
    currentPath_ = path;
    open_ = true;
    writable_ = false;
    return true;
}

void TRegistry::CloseKey()
{
    // First, since it may throw: the key then stays open and its changes stay queued.
    Flush();
    open_ = false;
    writable_ = false;
    currentPath_.clear();
}

void TRegistry::Flush()
{
    // With nothing queued the file is neither written nor created, so an object used just for
    // reading leaves it alone.
    if (pending_.isEmpty())
        return;
    const QString file = StoreFile(root_);
    const QString dir = QFileInfo(file).absolutePath();
    const auto fail = [&](const QString& why) {
        // Every failure leaves through this throw before pending_ is cleared, so a later Flush can
        // try the same changes again.
        throw ERegistryError(QStringLiteral("Failed to write the settings store \"%1\": %2").arg(file, why));
    };
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("cannot create its folder"));
    // Held until the function returns, so no other program using this lock can write between the
    // reload and the replacement. It is a file of its own because the store file is swapped for a
    // new one. A lock older than 10 seconds counts as abandoned.
    QLockFile lock(file + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(5000))
        fail(QStringLiteral("it is locked by another program"));

    // Apply our changes to what is on disk now, so values that another program wrote
    // in the meantime survive.
    bool garbled = false;
    Store onDisk = LoadFile(file, &garbled);
    for (const Change& change : pending_)
        Apply(onDisk, change);
    // The rewritten file holds just what could be parsed, so the original bytes are copied aside
    // before it is replaced.
    if (garbled) {
        QFile damaged(file);
        if (damaged.open(QIODevice::ReadOnly))
            WriteOwnerOnly(file + QStringLiteral(".bad"), damaged.readAll());  // a copy only: no reason to stop
    }
    QString why;
    if (!WriteOwnerOnly(file, Serialize(onDisk, root_), &why))
        fail(why);
    pending_.clear();
    // From here on reads also see what other programs had written to the file.
    store_ = onDisk;
    garbled_ = false;
}

// The pointer leads into store_ and is good until the next write, delete or flush; use it at once.
// Null when no key is open, or when the key or the value is absent.
const TRegValue* TRegistry::Find(const QString& name) const
{
    if (!open_)
        return nullptr;
    const auto key = store_.constFind(Fold(currentPath_));
    if (key == store_.cend())
        return nullptr;
    const QString folded = Fold(name);
    for (const auto& [valueName, value] : key->Values)
        if (Fold(valueName) == folded)
            return &value;
    return nullptr;
}

bool TRegistry::ValueExists(const QString& name) const
{
    return Find(name) != nullptr;
}

TRegDataType TRegistry::GetDataType(const QString& name) const
{
    const TRegValue* value = Find(name);
    // rdUnknown means either no such value or one of an uninterpreted type; ValueExists tells the
    // two apart.
    return value ? value->Type : rdUnknown;
}

QStringList TRegistry::GetValueNames() const
{
    QStringList names;
    if (!open_)
        return names;
    const auto key = store_.constFind(Fold(currentPath_));
    if (key != store_.cend())
        for (const auto& entry : key->Values)
            names.append(entry.first);
    return names;
}

QStringList TRegistry::GetKeyNames() const
{
    QStringList names;
    // The closing backslash keeps siblings apart: with "A" open, "AB\C" does not match "A\".
    const QString prefix = currentPath_.isEmpty() ? QString() : Fold(currentPath_) + u'\\';
    for (auto it = store_.cbegin(); it != store_.cend(); ++it) {
        if (!it.key().startsWith(prefix) || it.key() == Fold(currentPath_))
            continue;
        // Takes the first part below the open key, whatever the depth. With "A" open, a stored
        // "A\B\C" yields "B" even if "A\B" has no section of its own, and the list check keeps it
        // from appearing twice.
        const QString child = it->Path.mid(prefix.size()).section(u'\\', 0, 0);
        if (!child.isEmpty() && !names.contains(child, Qt::CaseInsensitive))
            names.append(child);
    }
    return names;
}

namespace {
[[noreturn]] void InvalidType(const QString& name)
{
    throw ERegistryError(QStringLiteral("Invalid data type for '%1'").arg(name));
}
}  // namespace

int TRegistry::ReadInteger(const QString& name) const
{
    const TRegValue* value = Find(name);
    // A missing value throws here just like one of the wrong type, so callers that are not sure
    // check ValueExists first.
    if (!value || value->Type != rdInteger)
        InvalidType(name);
    // The stored 32 bits are read as signed, the reverse of WriteInteger: -1 is kept as ffffffff
    // and comes back as -1.
    return static_cast<int>(value->Number);
}

QString TRegistry::ReadString(const QString& name) const
{
    const TRegValue* value = Find(name);
    // Unlike the other readers, a missing string is not an error but an empty text. An expandable
    // string is returned with its variables unexpanded.
    if (!value)
        return QString();
    if (value->Type != rdString && value->Type != rdExpandString)
        InvalidType(name);
    return value->Text;
}

QByteArray TRegistry::ReadBinaryData(const QString& name) const
{
    const TRegValue* value = Find(name);
    if (!value || value->Type != rdBinary)
        InvalidType(name);
    return value->Bytes;
}

double TRegistry::ReadDateTime(const QString& name) const
{
    const QByteArray bytes = ReadBinaryData(name);
    // A date is kept as the eight bytes of a double, low byte first; data of another length cannot
    // be one.
    if (bytes.size() != sizeof(double))
        InvalidType(name);
    return qFromLittleEndian<double>(bytes.constData());
}

void TRegistry::Write(const QString& name, const TRegValue& value)
{
    // A key opened with OpenKeyReadOnly is refused here as well as no key at all.
    if (!open_ || !writable_)
        throw ERegistryError(QStringLiteral("Failed to set data for '%1'").arg(name));
    const Change change{currentPath_, name, false, false, value};
    // Applied to store_ so that the next read sees it, and queued so that Flush can repeat it on
    // the file's current content. Nothing is on disk until then.
    Apply(store_, change);
    pending_.append(change);
}

void TRegistry::WriteInteger(const QString& name, int value)
{
    TRegValue v;
    v.Type = rdInteger;
    v.Number = static_cast<quint32>(value);
    Write(name, v);
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    TRegValue v;
    v.Type = rdString;
    v.Text = value;
    Write(name, v);
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value)
{
    TRegValue v;
    v.Type = rdBinary;
    v.Bytes = value;
    Write(name, v);
}

void TRegistry::WriteDateTime(const QString& name, double value)
{
    QByteArray bytes(sizeof(double), '\0');
    qToLittleEndian<double>(value, bytes.data());
    WriteBinaryData(name, bytes);
}

bool TRegistry::DeleteValue(const QString& name)
{
    // Reports a closed or read-only key and a missing value by returning false, where Write would
    // throw.
    if (!open_ || !writable_ || !ValueExists(name))
        return false;
    const Change change{currentPath_, name, true, false, {}};
    Apply(store_, change);
    pending_.append(change);
    return true;
}
