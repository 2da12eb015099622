// Questions asked on the controlling terminal by the modes without a window (a missing
// user name or password, what to do with an existing target, a password for a profile).
#pragma once

#include <QString>
#include <optional>

// Shows question on the terminal and reads one line from it; with echo false the typed
// characters are not shown (and the terminal's echo is restored even when the program
// is interrupted meanwhile). nullopt when there is no terminal or it closed before a
// whole line came.
std::optional<QString> AskOnTerminal(const QString& question, bool echo);

// One line of standard input, without its line break; nullopt at the end of the input.
std::optional<QString> ReadStandardInputLine();

// Whether a terminal can be asked (the process has a controlling terminal).
bool HasTerminal();
