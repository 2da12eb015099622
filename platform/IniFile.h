// A read-only INI file: "[Section]" lines, then "Key=Value" lines. Section and key
// names match without regard to letter case; the first occurrence of a section or a
// key wins; lines starting with ";" are comments; values are trimmed. A missing or
// unreadable file reads as a file without keys, and so does anything that is not INI.
#pragma once

#include <QHash>
#include <QString>

class TIniFile {
public:
    explicit TIniFile(const QString& fileName);
    virtual ~TIniFile() = default;

    const QString& FileName() const { return fileName_; }
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal, or hexadecimal after "$" or "0x"/"0X", optionally signed, 32-bit; any
    // other text (also an out-of-range number) reads as the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // An integer value; true when it is not 0 ("true", being no number, reads as the default).
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // The integer rule of ReadInteger on a text.
    static bool ParseInteger(const QString& text, int& value);

private:
    static QString Fold(const QString& text) { return text.toCaseFolded(); }

    QString fileName_;
    QHash<QString, QHash<QString, QString>> sections_;  // folded names
};
