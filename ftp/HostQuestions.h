// The questions the engine cannot answer by itself. The engine never opens a window:
// each host (the window, the batch mode, a test) gives its own way of asking. A question
// is asked from the event loop and returns at once; the host answers once, through the
// function given with it, now or later. Meanwhile the engine waits (TEngineQuestion).
#pragma once

#include "ftp/TlsStream.h"

#include <QString>

#include <functional>

class TMFtp;

// The answer to the engine's open question; true when the engine took it. One that comes
// when the question is closed (the connection went, an abort, the engine is gone) is
// ignored.
template <typename T>
using TEngineAnswer = std::function<bool(const T& answer)>;

// The control connection broke: connect again (with how many attempts) or give up.
struct TReconnectAnswer {
    bool Retry = false;
    int RetryCount = 5;
};

using TReconnectPrompt = std::function<void(TMFtp* Sender, TEngineAnswer<TReconnectAnswer> answer)>;

// Off line before a connection, with automatic dialling on: dial the configured entry
// (true) or connect without it. The question is in the dial-up check's words, its lines
// separated by bare carriage returns. Without a prompt nothing is dialled.
using TDialPrompt = std::function<void(TMFtp* Sender, const QString& question, TEngineAnswer<bool> answer)>;

// A server certificate that does not verify (or that is not the one trusted before for
// this host and port), shown to the user before anything else is sent.
struct TCertificateQuestion {
    QString Host;
    quint16 Port = 0;
    TCertificateInfo Certificate;
};

enum class TCertificateAnswer { Cancel, TrustOnce, TrustAlways };

// Without a prompt the engine refuses every certificate that does not verify.
using TCertificatePrompt =
    std::function<void(TMFtp* Sender, const TCertificateQuestion& Question, TEngineAnswer<TCertificateAnswer> answer)>;
