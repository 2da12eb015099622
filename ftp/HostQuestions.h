// The questions the engine cannot answer by itself. The engine never opens a window:
// each host (the window, the batch mode, a test) gives its own way of asking.
#pragma once

#include "ftp/TlsStream.h"

#include <QString>

#include <functional>

class TMFtp;

// The control connection broke: connect again (with how many attempts) or give up.
struct TReconnectAnswer {
    bool Retry = false;
    int RetryCount = 5;
};

using TReconnectPrompt = std::function<TReconnectAnswer(TMFtp* Sender)>;

// A server certificate that does not verify (or that is not the one trusted before for
// this host and port), shown to the user before anything else is sent.
struct TCertificateQuestion {
    QString Host;
    quint16 Port = 0;
    TCertificateInfo Certificate;
};

enum class TCertificateAnswer { Cancel, TrustOnce, TrustAlways };

// Without a prompt the engine refuses every certificate that does not verify.
using TCertificatePrompt = std::function<TCertificateAnswer(TMFtp* Sender, const TCertificateQuestion& Question)>;
