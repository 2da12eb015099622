// The life of a session beyond single operations: socket errors, the closing of the
// control connection and the decision to reconnect, keeping an idle session open,
// aborting a transfer, and QUIT.
#include "ftp/Ftp.h"


#include <QTimer>

#include <exception>

namespace {

struct WinsockMapping {
    int code;
    FtpError error;
};

// Winsock errors of the control connection; the text is the error's default text,
// except for WSAEINVAL which has none.
constexpr WinsockMapping kWinsockErrors[] = {
    {10013, feInvalidAddress},
    {10022, feInternalError},
    {10024, feOutOfSockets},
    {10049, feAddressNotAvailable},
    {10050, feNetworkDown},
    {10051, feNetworkUnreachable},
    {10052, feWinsockError},
    {10053, feConnectionAborted},
    {10054, feConnectionReset},
    {10055, feWinsockError},
    {10057, feConnectionReset},
    {10060, feTimedOut},
    {10061, feConnectionRefused},
    {10065, feHostUnreachable},
    {11001, feResolveFailed},
    {11002, feResolveFailed},
    {11003, feResolveFailed},
    {11004, feResolveFailed},
};

// How long an aborted transfer waits for the second of its two replies (the transfer's
// own and the one to ABOR) from a server that may leave one out.
constexpr int kLastAbortReplyMs = 3000;

constexpr int WSAENOTSOCK = 10038;
constexpr int WSAENOTCONN = 10057;

bool ApplicationTerminating()
{
    return QCoreApplication::closingDown() || !QCoreApplication::instance();
}

}  // namespace

// ---- Session state -------------------------------------------------------------------

void TMFtp::SetSessionState(TSessionState next)
{
    if (Session == next)
        return;
    TraceStateChange("session", StateName(Session), StateName(next));
    Session = next;
}

// QUIT was asked for (or the engine goes): a closing now is no broken connection.
bool TMFtp::Quitting() const
{
    return Session == TSessionState::Quitting || Session == TSessionState::QuitAnswered ||
           Session == TSessionState::Destroying;
}

// ---- Socket errors -------------------------------------------------------------------

bool TMFtp::CheckSocketError()
{
    const int code = LastSocketError;
    if (code == 0 || code == WSAENOTSOCK || (code == WSAENOTCONN && Quitting())) {
        FLastError = feNone;
        return false;
    }
    if (code == TLS_ERROR_FAILED) {
        ErrorText = tr("TLS failed on the connection to %1: %2").arg(TlsPeerName, TlsErrorText());
        CloseWithError(feConnectionAborted);
        return true;
    }
    FtpError error = feInternalError;
    ErrorText = tr("Unexpected internal error (WinSock Error Code: %1)").arg(code);
    for (const WinsockMapping& entry : kWinsockErrors) {
        if (entry.code == code) {
            error = entry.error;
            ErrorText = FtpErrorDefaultText(error);
            break;
        }
    }
    CloseWithError(error);
    return true;
}

void TMFtp::CloseWithError(FtpError error)
{
    FLastError = error;
    ReplyTimer->stop();
    const bool wasConnected = SocketConnected();
    // The transfer goes with the session; its data and listening sockets too.
    AbandonTransfer();
    // The attempt through a proxy is over (a lookup or connect that only ran out of time
    // may still complete, and then it still needs the real target for the login).
    if (wasConnected || error != feTimedOut)
        RestoreProxyTarget();
    if (wasConnected) {
        // The closing processing runs before the error is told, and the end of the session
        // it tells says that this program closed it, and why.
        const QString text = ErrorText;
        const bool refused = LastFinalReply.startsWith(u'4') || LastFinalReply.startsWith(u'5');
        // After 421 the server closes the connection itself ("service not available,
        // closing control connection"): that end is the server's.
        const bool serverCloses = text.isEmpty() && LastFinalReply.startsWith(QLatin1String("421"));
        ClosingBecause = serverCloses ? QString() : !text.isEmpty() ? text : refused ? LastFinalReply : CloseReasonWords(error);
        ClosingTold = false;
        ErrorText.clear();
        Disconnect();
        ClosingBecause.clear();
        // The reason went with the end of the session: it is not told twice.
        ErrorText = ClosingTold ? QString() : text;
    } else if (Session == TSessionState::Reconnecting) {
        EndFailedReconnection();
        return;
    }
    NotifyError(error);
}

QString TMFtp::ClosedByWhomText()
{
    if (ClosingBecause.isEmpty())
        return tr("The connection was closed by the server");
    ClosingTold = true;
    return tr("The connection was closed by this program after: %1").arg(ClosingBecause);
}

// What made this program close the connection, for an error that came without a text.
QString TMFtp::CloseReasonWords(FtpError error)
{
    static constexpr struct {
        FtpError error;
        const char* words;
    } kReasons[] = {
        {feDataConnectionFailed, QT_TRANSLATE_NOOP("TMFtp", "the data connection failed")},
        {feCommandFailed, QT_TRANSLATE_NOOP("TMFtp", "a command could not be sent")},
        {feSessionClosed, QT_TRANSLATE_NOOP("TMFtp", "the session ended")},
    };
    if (const QString text = FtpErrorDefaultText(error); !text.isEmpty())
        return text;
    for (const auto& entry : kReasons)
        if (entry.error == error)
            return QCoreApplication::translate("TMFtp", entry.words);
    return tr("error %1").arg(int(error));
}

void TMFtp::ControlTimedOut()
{
    if (Session == TSessionState::QuitAnswered && SocketConnected()) {
        // The server said goodbye but keeps the line open: close it ourselves.
        Disconnect();
        return;
    }
    ErrorText = FtpErrorDefaultText(feTimedOut);
    CloseWithError(feTimedOut);
}

// A reconnection attempt that failed before its TCP connection stood closes nothing, so
// no further decision would come: end it here, so the host learns the session is over.
void TMFtp::EndFailedReconnection()
{
    const FtpError error = FLastError;
    SetSessionState(TSessionState::Disconnected);
    RestoreProxyTarget();
    const TNotifyEvent closed = OnClosed;
    OnClosed = nullptr;
    TMSocket::Disconnect();  // stops a lookup or connect still under way
    OnClosed = closed;
    NotifyError(error);
    DisconnectionNotice();
}

// A command found no control connection to go out on.
void TMFtp::AbandonCommand()
{
    ReplyTimer->stop();
    AbandonTransfer();
    ErrorText = FtpInfoDefaultText(fiDisconnected);
    NotifyError(feSessionClosed);
    if (Session == TSessionState::Deciding || Session == TSessionState::Reconnecting || !FConnected) {
        // A reconnection is under way (or the session never stood): only end the
        // operation, so that the engine is free again.
        ReplyHandler = nullptr;
        if (FCurrentOperation == opNoop)
            FBusy = false;
        else
            FinishOperation();
        return;
    }
    DisconnectionNotice();
}

// ---- Closing of the control connection -----------------------------------------------

void TMFtp::ControlClosed()
{
    if (Session == TSessionState::Destroying)
        return;
    ReplyTimer->stop();
    RestoreProxyTarget();
    if (Session == TSessionState::Deciding)
        return;
    // Nobody is left to answer the question open now; what the server said meanwhile
    // (421 as a rule) says why it went.
    if (Question != TEngineQuestion::None && !SaidWhileAsked.isEmpty() && ErrorText.isEmpty())
        ErrorText = tr("The connection was closed by the server after: %1").arg(SaidWhileAsked);
    CloseQuestion();
    ReconnectionDecision();
    if (Session == TSessionState::Deciding)
        return;  // asked, or waiting to connect again
    if (DisconnectionReport) {
        DisconnectionNotice();
        return;
    }
    FConnected = false;  // nobody waits for a notice, but the line is gone
    SetSessionState(TSessionState::Disconnected);
}

void TMFtp::ReconnectionDecision()
{
    // A closing that QUIT (or our own destruction) asked for is no broken connection.
    if (SecurityRefused)
        return;  // the next attempt would be refused the same way
    const bool quitting = Quitting();
    const bool brokenWhileQuitting = quitting && !FLoggedIn && ReconnectCounter >= 0 && FLastError != feNone;
    if (quitting && !brokenWhileQuitting)
        return;
    if (!FAutoRetry || ApplicationTerminating()) {
        if (ErrorText.isEmpty())
            ErrorText = ClosedByWhomText();
        CloseWithError(feSessionClosed);
        FErrorTrapped = true;
        return;
    }

    SetSessionState(TSessionState::Deciding);
    DisconnectionReport = false;
    if (ReconnectCounter <= 0)
        AskHost(TEngineQuestion::Reconnect, &TMFtp::ReconnectDecided);
    else
        WaitToReconnect();
}

void TMFtp::ReconnectDecided()
{
    if (!ReconnectAnswer.Retry || ReconnectAnswer.RetryCount <= 0) {
        CloseWithError(feSessionClosed);
        // The user gave up: the session ends as if the server had closed it.
        DisconnectionReport = true;
        DisconnectionNotice();
        return;
    }
    ReconnectCounter = ReconnectAnswer.RetryCount;
    WaitToReconnect();
}

// RetryInterval seconds between a break and the next attempt (0: at once, from the
// event loop); an Abort of a login that never completed, or the end of the program,
// ends the wait.
void TMFtp::WaitToReconnect()
{
    --ReconnectCounter;
    NotifyError(feConnectionReset);
    NotifyInfo(fiDisconnected, tr("Reconnecting (%1/%2).").arg(FRetries - ReconnectCounter + 1).arg(FRetries));
    QTimer::singleShot(qint64(FRetryInterval) * 1000, this, [this, serial = ConnectionSerial] {
        if (serial == ConnectionSerial && Session == TSessionState::Deciding)
            Reconnect();
    });
}

void TMFtp::Reconnect()
{
    if (ApplicationTerminating())
        return;
    if (DisconnectionReport) {
        DisconnectionNotice();
        return;
    }
    if (!AskToDial(&TMFtp::ReconnectAfterDialQuestion))
        ReconnectOverTheLine();
}

void TMFtp::ReconnectAfterDialQuestion()
{
    if (const std::optional<QString> failure = DialIfAnswered()) {
        // Without the dial-up line there is nothing to reconnect over.
        ErrorText = *failure;
        NotifyError(feSessionClosed);
        DisconnectionReport = true;
        DisconnectionNotice();
        return;
    }
    ReconnectOverTheLine();
}

void TMFtp::ReconnectOverTheLine()
{
    if (!FLoggedIn) {
        // The login broke before it stood: it is made again from the start, in full view,
        // and ends as any login does.
        SetSessionState(TSessionState::Connecting);
        StartConnection();
        return;
    }
    SetSessionState(TSessionState::Reconnecting);
    SavedDirectory = FCurrentDirectory;
    if (SavedDirectory.endsWith(u'/'))
        SavedDirectory.chop(1);
    if (SavedDirectory.isEmpty())
        SavedDirectory = QStringLiteral("/");
    StartConnection();
}

void TMFtp::DisconnectionNotice()
{
    LoseLateCheck(tr("the connection was lost before the check"));
    FConnected = false;
    SetSessionState(TSessionState::Disconnected);
    NotifyInfo(fiDisconnected, tr("Disconnected"));
    QCoreApplication::postEvent(this, new QEvent(SocketMessageType(WM_FTP_QUIT)));
    FCurrentOperation = opNone;
    FinishOperation();
}

// ---- Keep-alive ----------------------------------------------------------------------

void TMFtp::SetKeepAliveEnabled(bool enabled)
{
    if (enabled)
        KeepAliveTimer->start(static_cast<int>(FNoopIntervalMs));
    else
        KeepAliveTimer->stop();
}

void TMFtp::RestartKeepAliveTimer()
{
    KeepAliveTimer->stop();
    KeepAliveTimer->setInterval(static_cast<int>(FNoopIntervalMs));
    if (FLoggedIn)
        KeepAliveTimer->start();
}

void TMFtp::KeepAliveTimerFired()
{
    // A login in progress (after a reconnection LoggedIn is still set) owns the line.
    if (FBusy || !FLoggedIn || (FNoopStyle && !NoopSupported) || !FKeepOpen || !SocketConnected() ||
        FCurrentOperation == opLogin)
        return;
    KeepAliveTimer->stop();
    if (FNoopStyle) {
        FBusy = true;
        FCurrentOperation = opNoop;
        SendCommand(QStringLiteral("NOOP"), &TMFtp::OnNoopReply);
    } else {
        FCurrentOperation = opKeepAliveList;
        if (BeginOperation()) {
            ListedFromCache = false;
            BeginTransfer(TTransferKind::KeepAliveListing);
            UseType(QStringLiteral("A"), &TMFtp::ListingTypeInForce, true);
            WaitWhileBusy();
        }
    }
    KeepAliveTimer->setInterval(static_cast<int>(FNoopIntervalMs));
    KeepAliveTimer->start();
}

void TMFtp::OnNoopReply(const QString& line)
{
    if (line.startsWith(QLatin1String("50")))
        NoopSupported = false;
    FBusy = false;
}

// ---- Quit ----------------------------------------------------------------------------

void TMFtp::Quit()
{
    SetSessionState(TSessionState::Quitting);
    if (!BeginOperation())
        return;
    SendCommand(QStringLiteral("QUIT"), &TMFtp::OnQuitReply);
}

void TMFtp::OnQuitReply(const QString& line)
{
    FLoggedIn = false;
    if (!line.startsWith(u'2')) {
        CloseWithError(feNone);
        return;
    }
    SetSessionState(TSessionState::QuitAnswered);
    StartReplyTimer();
}

// ---- Abort ---------------------------------------------------------------------------

void TMFtp::Abort()
{
    switch (FCurrentOperation) {
    case opNone:
    case opLogin:
        if (FLoggedIn)
            return;
        ReconnectCounter = -1;
        DisconnectionReport = true;
        Disconnect();
        FireEvent(evAborted, OnAborted);
        if (Session == TSessionState::Deciding || Question == TEngineQuestion::Dial) {
            // The question whether to connect again or to dial (no connection is open for
            // its end to tell), or the wait before a new attempt: over.
            CloseQuestion();
            DisconnectionNotice();
        }
        break;
    case opUpload:
    case opList:
    case opKeepAliveList:
        AbortTransfer();
        break;
    case opChangeDir:
    case opNoop:
        break;
    }
}

bool TMFtp::SendRawBytes(const QByteArray& bytes, bool urgent)
{
    QByteArray rest = bytes;
    while (!rest.isEmpty()) {
        if (!SocketConnected())
            return false;
        const int taken = urgent ? SendUrgent(rest.constData(), static_cast<int>(rest.size()))
                                 : SendData(rest.constData(), static_cast<int>(rest.size()));
        if (taken > 0)
            rest.remove(0, taken);
        if (CheckSocketError())
            return false;
        if (taken <= 0 && !WaitUntilWritable(TimeOut > 0 ? qint64(TimeOut) * 1000 : -1)) {
            ControlTimedOut();
            return false;
        }
    }
    return true;
}

// Telnet "interrupt process", then "data mark" as urgent data so that the server skips
// to it, then ABOR; the transfer's own continuation receives the replies.
void TMFtp::AbortTransfer()
{
    // Once per transfer, and only while it runs: the next final reply ends it.
    if (!TransferRunning() || TransferAborting())
        return;
    if (Question == TEngineQuestion::Existing) {
        // Nothing is out at the server while the host decides about the target: the
        // upload ends here, without an ABOR that would answer nothing.
        CloseQuestion();
        SetTransferState(TTransferState::Aborting);
        CompleteTransfer();
        return;
    }
    if (Transfer.CommandAheadPending) {
        // STOR is on its way behind PASV, unanswered. A server that waits for the data
        // connection (several read no ABOR meanwhile) would hold every later reply until
        // it gives up, so the abort waits until the transfer has claimed the STOR and
        // opens its data connection; the data then ends at once.
        Transfer.AbortWhenClaimed = true;
        return;
    }
    // A command waits for its final reply, unless the transfer's has come; ABOR gets one
    // of its own.
    const bool replyPending = Transfer.State != TTransferState::WaitingForDataEnd;
    Transfer.AbortRepliesDue = replyPending ? 2 : 1;
    ++AbortSerial;
    SetTransferState(TTransferState::Aborting);
    // An upload whose data connection stands but has had no data yet (its 150 had not
    // come) hears no write-ready notice again: its sender ends the data now. vsftpd
    // waits for the data connection to end before it answers ABOR, for two minutes.
    if (Transfer.Kind == TTransferKind::Upload && FDataSocket->SocketConnected())
        QCoreApplication::postEvent(FDataSocket.get(), new TSocketEvent(FDataSocket->Handle(), FD_WRITE_BIT, 0));
    if (Encrypted()) {
        // Urgent data cannot travel inside TLS: ABOR goes as a command of the stream.
        SendCommand(QStringLiteral("ABOR"), &TMFtp::OnAbortReply);
        return;
    }
    static const QByteArray interruptProcess("\xFF\xF4", 2);
    static const QByteArray dataMark("\xFF\xF2", 2);
    if (!SendRawBytes(interruptProcess, false))
        return;
    if (!SendRawBytes(dataMark, true))
        return;
    SendCommand(QStringLiteral("ABOR"), &TMFtp::OnAbortReply);
    SendRawBytes(dataMark, false);
}

// The transfer's own final reply (426 as a rule) and then the reply to ABOR: the aborted
// transfer ends when both are in, whether they come in one piece or apart, so that the
// next command (QUIT after Cancel) is not answered by the reply to ABOR. A server that
// leaves one out is given a moment for it.
void TMFtp::OnAbortReply(const QString& line)
{
    if (line.startsWith(u'1'))
        return;
    if (++Transfer.AbortReplies >= Transfer.AbortRepliesDue) {
        CompleteTransfer();
        return;
    }
    QTimer::singleShot(kLastAbortReplyMs, this, [this, serial = AbortSerial] {
        if (serial == AbortSerial && TransferAborting())
            CompleteTransfer();
    });
}
