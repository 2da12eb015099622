// This program as ssh's askpass: started by ssh with a prompt as its only argument and the
// relay's socket and token in its environment, it hands the prompt to the running session,
// prints the answer and ends. No window, nothing of Qt's GUI.
#pragma once

#include <optional>

// The exit status when the program was started as ssh's askpass (0: answered, 1: cancelled
// or refused), nullopt when it was started for anything else.
std::optional<int> RunAskPassMode(int argc, char** argv);
