/*
 * The constructor parses the file once into a hash of sections, each a hash of keys, and every
 * lookup afterwards works on that memory, so later changes to the file are not seen. Names are
 * folded both when stored and when looked up, and the two must stay the same. ReadBool relies on
 * ReadInteger, which passes the text from ReadString to ParseInteger.
 */
#include "platform/IniFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cctype>
#include <climits>

namespace {

// Profiles are a few hundred bytes; reading more than this of some other file named
// as a profile would only waste memory.
constexpr qint64 kMaxIniSize = 1024 * 1024;

// Text that is not valid UTF-8 is decoded again as Latin-1 as a whole, so a lone byte E9 reads as
// "é" instead of a replacement character. A leading byte order mark is cut off first, or it would
// stick to the first line and hide a "[" there.
QString DecodeIniText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

}  // namespace

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = DecodeIniText(file.read(kMaxIniSize));
    // Null means that key lines are skipped: before the first header, after a broken one and
    // inside a repeated section. The pointer leads into sections_, where an insertion may move
    // entries, so each header that inserts a section also replaces the pointer.
    QHash<QString, QString>* section = nullptr;
    QString sectionName;
    for (const QString& rawLine : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            const int close = line.indexOf(u']');
            if (close < 0) {
                // A header without "]" also ends the section before it; otherwise the keys below
                // would be added to that one.
                section = nullptr;
                continue;
            }
            sectionName = Fold(line.mid(1, close - 1).trimmed());
            // A repeated section adds nothing: the first one is the one read.
            section = sections_.contains(sectionName) ? nullptr : &sections_[sectionName];
            continue;
        }
        // Only the first "=" splits the line: "a=b=c" is key "a" with value "b=c". A line without
        // "=" or starting with it is skipped.
        const int equals = line.indexOf(u'=');
        if (section == nullptr || equals <= 0)
            continue;
        const QString key = Fold(line.left(equals).trimmed());
        if (!key.isEmpty() && !section->contains(key))
            section->insert(key, line.mid(equals + 1).trimmed());
    }
}

bool TIniFile::SectionExists(const QString& section) const
{
    return sections_.contains(Fold(section));
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    const auto it = sections_.constFind(Fold(section));
    return it != sections_.cend() && it->contains(Fold(key));
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const auto it = sections_.constFind(Fold(section));
    if (it == sections_.cend())
        return defaultValue;
    // A key that is present with nothing after "=" returns the empty text, not the default.
    const auto value = it->constFind(Fold(key));
    return value == it->cend() ? defaultValue : value.value();
}

// The sign is taken off before the base prefix, so "-$10" is -16 while "$-10" fails. On false,
// `value` is left as it was.
bool TIniFile::ParseInteger(const QString& text, int& value)
{
    QString digits = text.trimmed();
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.startsWith(u'-');
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith(u'$')) {
        base = 16;
        digits.remove(0, 1);
    } else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    }
    if (digits.isEmpty())
        return false;
    // toLongLong accepts a sign of its own, so without this check "--5" would pass as 5.
    for (QChar c : digits)
        if (!(base == 16 ? isxdigit(c.unicode()) && c.unicode() < 128 : c.isDigit() && c.unicode() < 128))
            return false;
    bool ok = false;
    const qint64 magnitude = digits.toLongLong(&ok, base);
    if (!ok)
        return false;
    if (base == 16 && !negative && magnitude <= 0xFFFFFFFFLL) {
        // A hexadecimal literal names the 32 bits directly: $FFFFFFFF is -1.
        value = static_cast<int>(static_cast<quint32>(magnitude));
        return true;
    }
    // The sign is applied in 64 bits before the range check, which lets -2147483648 through
    // although 2147483648 does not fit. Hexadecimal numbers above 32 bits also end here and fail,
    // as does -$FFFFFFFF.
    const qint64 signedValue = negative ? -magnitude : magnitude;
    if (signedValue < INT_MIN || signedValue > INT_MAX)
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    int value = 0;
    // A missing key gives an empty text, which ParseInteger rejects, so it takes the same path to
    // the default as a malformed number.
    return ParseInteger(ReadString(section, key, QString()), value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}
