/*
 * Gives session, transfer, kind and question values their fixed names through one shared lookup,
 * and prints state changes, passed in as finished texts, to standard error while tracing is on.
 */
#include "ftp/FtpStates.h"

#include <QDateTime>
#include <QtGlobal>

#include <cstdio>

namespace {

// A name's position is its enum value, so the order must follow TSessionState: Ready is 3 and
// finds the fourth entry.
constexpr const char* kSessionNames[] = {
    "Disconnected", "Connecting", "LoggingIn", "Ready", "Deciding", "Reconnecting", "Quitting", "QuitAnswered",
    "Destroying",
};

constexpr const char* kTransferNames[] = {
    "Idle",    "Type",    "Size",            "Asking",            "OpeningData", "Restarting", "Commanded",
    "Receiving", "Sending", "WaitingForReply", "WaitingForDataEnd", "Aborting",    "Done",       "Failed",
};

constexpr const char* kQuestionNames[] = {
    "None", "Server", "User", "Password", "Account", "ProxyUser", "ProxyPassword", "Existing", "Certificate", "Reconnect", "Dial",
};

constexpr const char* kKindNames[] = {"listing", "keep-alive listing", "upload"};

// N is deduced from the array, so a value past its end, such as 3 among the three kinds, yields
// "?" and never a null pointer.
template <typename Enum, std::size_t N>
const char* NameIn(const char* const (&names)[N], Enum value)
{
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : "?";
}

// Read at every change, so that a running program (or a test) can switch it on.
bool TraceOn()
{
    // An unset or non-numeric variable reads as 0 and keeps tracing off; so does any number other
    // than 1.
    return qEnvironmentVariableIntValue("SKIFFER_TRACE") == 1;
}

}  // namespace

const char* StateName(TSessionState state) { return NameIn(kSessionNames, state); }
const char* StateName(TTransferState state) { return NameIn(kTransferNames, state); }
const char* KindName(TTransferKind kind) { return NameIn(kKindNames, kind); }
const char* StateName(TEngineQuestion question) { return NameIn(kQuestionNames, question); }

void TraceStateChange(const char* machine, const char* from, const char* to)
{
    if (!TraceOn())
        return;
    const QByteArray stamp = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    std::fprintf(stderr, "%s skiffer %s: %s -> %s\n", stamp.constData(), machine, from, to);
    std::fflush(stderr);
}
