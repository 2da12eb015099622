// Modes of the program that run without the Send-To window (profile editing, file
// manager integration, batch uploads, --help, --version).
#pragma once

#include <QStringList>
#include <optional>

// Runs the mode the arguments ask for and returns its exit status; nullopt when the
// arguments are the plain "PROFILE FILES..." of the Send-To window.
std::optional<int> RunCommandLineMode(const QStringList& arguments);
