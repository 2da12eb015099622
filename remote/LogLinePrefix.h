// How the classic session log (the window's classic style and the terminal) writes a
// line: the prefix of its kind, and a text cut into the lines it shows.
#pragma once

#include <QString>
#include <QStringList>

// Twelve characters wide, "SENT:       " and the like, blanks for a reply; empty for a
// kind (TLogLineKind) the log does not know.
QString LogLinePrefix(int kind);

// The text without control characters: on a terminal they would move the cursor or ring
// the bell, in the window they show as boxes.
QString WithoutControlCharacters(const QString& text);

// The lines the classic log shows for a text of a kind. A received chunk may hold several
// reply lines: each becomes a line of its own, the first after the kind's prefix, the
// later ones indented under it; blank lines are left out.
QStringList ClassicLogLines(const QString& text, int kind);
