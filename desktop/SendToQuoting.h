// Quoting of file names for the places a file manager reads a command from. Each form
// makes the name one argument, taken literally: blanks, quotes, $, `, \, % and
// non-ASCII letters in a profile or program path can never change the command.
#pragma once

#include <QString>

// POSIX shell: 'text', with each ' written as '\''.
QString ShellQuote(const QString& text);

// One argument of a desktop entry's Exec key, as the value is written in the file:
// double-quoted with ", `, $ and \ escaped, % doubled, then the key file's own
// escaping of backslashes.
QString DesktopExecArgument(const QString& text);

// A string value of a desktop entry key (Name=...): backslash escapes of the key file
// format, a leading blank kept as \s.
QString DesktopStringValue(const QString& text);

// One argument of a Thunar custom action's command: shell-quoted with % doubled, since
// Thunar expands its % codes before it splits the command like a shell.
QString ThunarCommandArgument(const QString& text);

// Text content or attribute value of an XML element.
QString XmlEscape(const QString& text);

// True when text holds a character below 32 or DEL: such names cannot be written into
// a one-line key or a menu entry.
bool HasControlCharacters(const QString& text);
