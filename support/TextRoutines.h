// Field lists ("a|b|c") and case-free replacement, shared by the listing parser, the
// path conversion of VMS and MVS servers and the choice of transfer mode.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Removes leading and trailing blanks and control characters (codes up to 32).
QString TrimText(const QString& text);
// The number of separators in the text plus one.
int CountFields(const QString& text, QChar separator);
// The field at `index` (1-based), trimmed; empty when there is no such field.
QString GetField(const QString& text, int index, QChar separator);
// True when a field of `list`, trimmed, equals `item` ignoring case. The item itself is
// not trimmed, and the empty item is found in every list.
bool FieldListContains(const QString& list, const QString& item, QChar separator);
// The first line of `lines` that contains `item` (FieldListContains), or -1.
int IndexOfFieldInList(const QStringList& lines, const QString& item, QChar separator);
// Every occurrence of `searched` (ignoring case) replaced by `replacement`; the search
// starts again before each replaced spot so that pieces joined by a replacement are
// replaced too. Always ends: when the replacement itself contains the searched text,
// each occurrence is replaced once, from left to right.
QString ReplaceAllNoCase(const QString& text, const QString& searched, const QString& replacement);

// Bytes received or stored as text: UTF-8 when they are valid UTF-8, else Latin-1.
QString DecodeBytes(const QByteArray& bytes);

// An address as the user reads it: an IPv6 address in brackets ("[2001:db8::7]"), so that
// a port or a path after it cannot be mistaken for a part of it; others as they are.
QString BracketedAddress(const QString& address);
