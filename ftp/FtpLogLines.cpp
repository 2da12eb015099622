#include "ftp/FtpLogLines.h"

#include "ftp/FTPSock.h"

#include <QCoreApplication>

#include <utility>

namespace {

// Notices shown as they come, with the kind of line they make. The rest of the engine's
// notices (progress, transfer starts, resolving) are drawn by the faces in other ways.
struct TNoticeKind {
    FtpInfo info;
    TLogKind kind;
};
constexpr TNoticeKind kVerbatim[] = {
    {fiSent, TLogKind::Sent},
    {fiReceived, TLogKind::Reply},
    {fiResumeSupported, TLogKind::Status},
    {fiResumeNotSupported, TLogKind::Status},
    {fiSecured, TLogKind::Status},
    {fiListingDataDropped, TLogKind::Status},
    {fiSessionNote, TLogKind::Status},  // a stored file's check, a warning of the session
    {fiBusy, TLogKind::Status},         // a refused request: the user sees why nothing happened
};

// Translated in the message log's context, where they were first written.
constexpr struct {
    TLogKind kind;
    const char* prefix;  // null: blanks
} kClassicPrefixes[] = {
    {TLogKind::Sent, QT_TRANSLATE_NOOP("TMFtpMessenger", "SENT:       ")},
    {TLogKind::Error, QT_TRANSLATE_NOOP("TMFtpMessenger", "ERROR:      ")},
    {TLogKind::Exception, QT_TRANSLATE_NOOP("TMFtpMessenger", "Exception:  ")},
    {TLogKind::Reply, nullptr},
    {TLogKind::Status, QT_TRANSLATE_NOOP("TMFtpMessenger", "STATUS:     ")},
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

std::optional<TLogLine> FtpNoticeLine(const TMFtp& engine, FtpInfo info, const QString& text, bool& connectedShown)
{
    if (FtpKeepAliveRunning(engine))
        return std::nullopt;
    switch (info) {
    case fiConnected:
        connectedShown = true;
        return TLogLine{TLogKind::Status, FtpConnectedText(engine.Server(), text)};
    case fiDisconnected:
        if (!std::exchange(connectedShown, false))
            return std::nullopt;
        return TLogLine{TLogKind::Status, QStringLiteral("Disconnected")};
    case fiLoggedIn:
        return TLogLine{TLogKind::Status, QStringLiteral("Login successful")};
    default:
        break;
    }
    for (const TNoticeKind& entry : kVerbatim)
        if (entry.info == info)
            return TLogLine{entry.kind, text};
    return std::nullopt;
}

std::optional<TLogLine> FtpErrorLine(const QString& text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return TLogLine{TLogKind::Error, text};
}

QString LogLinePrefix(int kind)
{
    for (const auto& entry : kClassicPrefixes)
        if (static_cast<int>(entry.kind) == kind)
            return entry.prefix ? QCoreApplication::translate("TMFtpMessenger", entry.prefix) : QString(12, u' ');
    return {};
}
