// The reversible scrambler for stored passwords and proxy user names. Every program
// that writes or reads these values must use the same key and constants: they are
// process-wide settings with the suite's values as defaults.
//
// The scrambler works on bytes. Texts are turned into bytes as UTF-8 (plain ASCII
// passwords give the same bytes as the suite's ANSI strings) and back with
// DecodeBytes. Any length is supported.
#pragma once

#include <QByteArray>
#include <QString>

struct TScramblerSettings {
    QString ScramblerKey = QStringLiteral("q.morvenz");
    quint16 ScramblerMultiplier = 52845;
    quint16 ScramblerAddend = 22719;
};

// The process-wide scrambler settings.
TScramblerSettings& ScramblerSettings();
inline QString ScramblerKey() { return ScramblerSettings().ScramblerKey; }

QByteArray ScrambleString(const QByteArray& plain, const QString& key = ScramblerKey());
QByteArray UnscrambleString(const QByteArray& scrambled, const QString& key = ScramblerKey());
// Two upper-case hexadecimal digits per byte.
QString StringToHex(const QByteArray& bytes);
// One byte per pair of hexadecimal digits (either case); an odd last digit is ignored.
// Throws EConvertError ("'$xy' is not a valid integer value") for a pair that is not
// hexadecimal.
QByteArray HexToString(const QString& hex);
QString ScrambleToHex(const QString& plain, const QString& key = ScramblerKey());
QString UnscrambleFromHex(const QString& hex, const QString& key = ScramblerKey());

// The raw scrambled form kept in the settings store: each scrambled byte as one
// character (Latin-1), so a value may hold any character, zero included; the store
// keeps such values intact.
QString ScrambleToRaw(const QString& plain, const QString& key = ScramblerKey());
QString UnscrambleFromRaw(const QString& raw, const QString& key = ScramblerKey());
