#include "ftp/FtpLogLines.h"

#include <algorithm>
#include <iterator>

#include "ftp/FTPSock.h"

#include <QCoreApplication>

#include <utility>

namespace {

// Notices shown as they come, with the kind of line they make. The rest of the engine's
// notices (progress, transfer starts, resolving) are drawn by the faces in other ways.
struct TNoticeKind {
    FtpInfo info;
    TLogLineKind kind;
};
constexpr TNoticeKind kVerbatim[] = {
    {fiSent, TLogLineKind::Sent},
    {fiReceived, TLogLineKind::Reply},
    {fiResumeSupported, TLogLineKind::Status},
    {fiResumeNotSupported, TLogLineKind::Status},
    {fiSecured, TLogLineKind::Status},
    {fiListingDataDropped, TLogLineKind::Status},
    {fiSessionNote, TLogLineKind::Status},  // a stored file's check, a warning of the session
    {fiBusy, TLogLineKind::Status},         // a refused request: the user sees why nothing happened
};

}  // namespace

QString FtpConnectedText(const QString& server, const QString& address)
{
    const QString waiting = QStringLiteral(", waiting for welcome message");
    QString target;
    if (server.isEmpty() && address.isEmpty())
        target = QStringLiteral("specified server");
    else if (server.isEmpty() || server == address || server == BracketedAddress(address))
        target = address;
    else if (address.isEmpty())
        target = server;
    else
        target = server + QStringLiteral(" (ip: ") + address + QStringLiteral(") ");
    return QStringLiteral("Connected to ") + target + waiting;
}

bool FtpKeepAliveRunning(const TMFtp& engine)
{
    return engine.CurrentOperation() == opNoop || engine.CurrentOperation() == opKeepAliveList;
}

std::optional<TRemoteLogLine> FtpNoticeLine(const TMFtp& engine, FtpInfo info, const QString& text, bool& connectedShown)
{
    if (FtpKeepAliveRunning(engine))
        return std::nullopt;
    switch (info) {
    case fiConnected:
        connectedShown = true;
        return TRemoteLogLine{TLogLineKind::Status, FtpConnectedText(engine.Server(), text)};
    case fiDisconnected:
        if (!std::exchange(connectedShown, false))
            return std::nullopt;
        return TRemoteLogLine{TLogLineKind::Status, QStringLiteral("Disconnected")};
    case fiLoggedIn:
        return TRemoteLogLine{TLogLineKind::Status, QStringLiteral("Login successful")};
    default:
        break;
    }
    for (const TNoticeKind& entry : kVerbatim)
        if (entry.info == info)
            return TRemoteLogLine{entry.kind, text};
    return std::nullopt;
}

namespace {

// The failures of the network itself: the line names where the engine was connecting.
constexpr FtpError kNetworkErrors[] = {
    feNetworkDown,       feInvalidAddress,      feConnectionAborted, feConnectionReset, feTimedOut,
    feNetworkUnreachable, feAddressNotAvailable, feConnectionRefused, feResolveFailed,   feHostUnreachable,
};

}  // namespace

QString FtpPeerText(const TMFtp& engine)
{
    const bool proxy = engine.ProxyType() != proxyNone && !engine.ProxyServer().trimmed().isEmpty();
    return BracketedAddress(proxy ? engine.ProxyServer() : engine.Server()) + u':'
           + QString::number(proxy ? engine.ProxyPort() : engine.Port);
}

std::optional<TRemoteLogLine> FtpErrorLine(const TMFtp& engine, FtpError error, const QString& text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    if (std::find(std::begin(kNetworkErrors), std::end(kNetworkErrors), error) != std::end(kNetworkErrors)
        && !engine.Server().isEmpty())
        return TRemoteLogLine{TLogLineKind::Error, FtpPeerText(engine) + QStringLiteral(": ") + text};
    return TRemoteLogLine{TLogLineKind::Error, text};
}
