// The encoding of file and folder names on the wire. A server that announces UTF8 gets
// UTF-8; any other gets the site's encoding, by any name the platform's converters know
// (Qt's own for UTF-8 and Latin-1, the system's ICU for the others, such as
// windows-1252, ISO-8859-2 or Shift_JIS).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

class TNameCodec {
public:
    // UTF-8.
    TNameCodec() = default;

    // True when the converters know the name (an empty name is UTF-8).
    static bool Known(const QString& encoding);
    // False (and UTF-8 kept) for a name the converters do not know.
    bool SetEncoding(const QString& encoding);
    QString Name() const { return name_; }
    bool IsUtf8() const { return utf8_; }

    // The text in the encoding; nullopt when a character cannot be written in it (it is
    // never replaced by '?').
    std::optional<QByteArray> Encode(const QString& text) const;
    // The bytes as text; bytes that are not valid in the encoding are kept as "\xNN",
    // so an entry is never lost and never shown as something it is not.
    QString Decode(QByteArrayView bytes) const;
    // Whether Decode gives these bytes character for character as Latin-1 would (UTF-8
    // and nothing but ASCII), so that many lines can be decoded in one piece.
    bool DecodesAsLatin1(QByteArrayView bytes) const { return utf8_ && IsAscii(bytes); }

private:
    static bool IsAscii(QByteArrayView bytes);

    QString name_ = QStringLiteral("UTF-8");
    bool utf8_ = true;
};
