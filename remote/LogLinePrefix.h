// How the classic session log (the window's classic style and the terminal) begins the
// first line of each kind.
#pragma once

#include <QString>

// Twelve characters wide, "SENT:       " and the like, blanks for a reply; empty for a
// kind (TLogLineKind) the log does not know.
QString LogLinePrefix(int kind);
