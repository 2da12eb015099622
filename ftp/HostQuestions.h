// The questions the engine cannot answer by itself. The engine never opens a window:
// each host (the window, the batch mode, a test) gives its own way of asking.
#pragma once

#include <functional>

class TMFtp;

// The control connection broke: connect again (with how many attempts) or give up.
struct TReconnectAnswer {
    bool Retry = false;
    int RetryCount = 5;
};

using TReconnectPrompt = std::function<TReconnectAnswer(TMFtp* Sender)>;
