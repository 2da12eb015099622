// Modes of the program that run without the Send-To window (profile editing, file
// manager integration, batch uploads, --help, --version).
#pragma once

#include <QStringList>
#include <optional>

// Runs the mode the arguments ask for and returns its exit status; nullopt when the
// arguments are the plain "PROFILE FILES..." of the Send-To window. Called before any
// application object exists: a mode creates the one it needs, so that the modes for
// terminals and scripts also work where no display is available.
std::optional<int> RunCommandLineMode(int& argc, char** argv);

// Every word the command line takes: each mode ("--batch", "-h") and each option of a mode
// ("--on-exists"), each once; what the usage texts have to name.
QStringList CommandLineWords();
