// Commands out, replies in: sending a command with the continuation that receives its
// final reply, cutting the control connection's bytes into reply lines, claiming the
// engine for an operation and ending it through a posted completion message.
#include "ftp/Ftp.h"

#include "platform/SocketApi.h"
#include "support/Errors.h"

#include <QEventLoop>
#include <QTimer>

#include <limits>

namespace {

// Lets the event loop run until something happens, but never longer than `maxWaitMs`:
// a wait that nothing wakes must still come back to look at its condition.
void PumpEvents(int maxWaitMs)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxWaitMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool HoldsLineBreak(const QString& line)
{
    return line.contains(u'\r') || line.contains(u'\n') || line.contains(QChar(0));
}

// Commands after which the server's transfer type is not the one the engine set.
constexpr const char* kTypeChangingVerbs[] = {"TYPE", "REIN", "USER", "MODE", "STRU"};

bool ChangesTransferType(const QString& commandLine)
{
    const QString verb = commandLine.trimmed().section(u' ', 0, 0).toUpper();
    for (const char* changing : kTypeChangingVerbs)
        if (verb == QLatin1String(changing))
            return true;
    return false;
}

}  // namespace

void TMFtp::SendCommand(const QString& line, TReplyHandler continuation)
{
    if (!WriteCommandLine(line))
        return;
    ReplyHandler = continuation;
    StartReplyTimer();
}

bool TMFtp::WriteCommandLine(const QString& line)
{
    return WriteCommandLines(QStringList{line});
}

// The lines go out in one write, so that a server reads them together and answers them
// in their order without a round trip between them.
bool TMFtp::WriteCommandLines(const QStringList& lines)
{
    QStringList all = lines;
    // A stored file's check waits for these lines: it goes out just before them.
    const bool carriesCheck = LateSizeCheck.Outcome.State == TLateCheckOutcome::TState::Waiting && !LateSizeCheck.Written;
    if (carriesCheck)
        all.prepend(QStringLiteral("SIZE ") + LateSizeCheck.Outcome.RemoteName);
    QByteArray bytes;
    for (const QString& line : std::as_const(all)) {
        // A name taken from a listing or a profile must not smuggle a second command in,
        // and a name the server's encoding cannot hold is never sent with a stand-in for it.
        const std::optional<QByteArray> encoded = HoldsLineBreak(line) ? std::nullopt : NameCodec.Encode(line);
        if (!encoded) {
            ErrorText = HoldsLineBreak(line) ? tr("A command with a line break was not sent") : UnrepresentableText(line);
            if (FCurrentOperation == opLogin) {
                CloseWithError(feCommandFailed);
                return false;
            }
            NotifyError(feCommandFailed);
            ReplyHandler = nullptr;
            FinishOperation();
            return false;
        }
        bytes += *encoded + "\r\n";
    }
    if (!SocketConnected()) {
        AbandonCommand();
        return false;
    }
    if (carriesCheck)
        LateSizeCheck.Written = true;
    for (const QString& line : std::as_const(all))
        NotifyInfo(fiSent, line + QStringLiteral("\r\n"));
    const quint64 serial = ConnectionSerial;
    while (!bytes.isEmpty()) {
        const int taken = SendData(bytes.constData(), static_cast<int>(bytes.size()));
        if (taken > 0)
            bytes.remove(0, taken);
        if (CheckSocketError())
            return false;
        if (serial != ConnectionSerial || !SocketConnected()) {
            AbandonCommand();
            return false;
        }
        // The socket's buffer is full: sleep until it takes more. A peer that takes
        // nothing for the whole time limit will not take it later.
        if (taken <= 0 && !WaitUntilWritable(TimeOut > 0 ? qint64(TimeOut) * 1000 : -1)) {
            ControlTimedOut();
            return false;
        }
    }
    return true;
}

QString TMFtp::DecodeReplyLine(const QByteArray& line) const
{
    return NameCodec.IsUtf8() ? DecodeServerLine(line) : NameCodec.Decode(line);
}

QString TMFtp::DecodeListingLine(QByteArrayView line) const
{
    return NameCodec.Decode(line);
}

QString TMFtp::UnrepresentableText(const QString& name) const
{
    return tr("\"%1\" cannot be written in this server's encoding (%2): nothing was sent").arg(name, NameCodec.Name());
}

void TMFtp::StartReplyTimer(qint64 milliseconds)
{
    if (milliseconds < 0)
        milliseconds = qint64(TimeOut) * 1000;
    if (milliseconds > 0)
        ReplyTimer->start(static_cast<int>(qMin<qint64>(milliseconds, std::numeric_limits<int>::max())));
}

bool TMFtp::WaitUntilWritable(qint64 milliseconds)
{
    return SocketApi::WaitWritable(Handle(), static_cast<int>(milliseconds));
}

void TMFtp::ControlReadReady()
{
    if (LineInProgress)
        return;
    // A server that never stops talking must not keep the window from its own work: after
    // this much, the rest waits for the next read notification (the socket layer gives
    // one while bytes remain).
    constexpr qint64 kReadBudget = 256 * 1024;
    qint64 taken = 0;
    QByteArray buffer;
    while (taken < kReadBudget) {
        buffer.resize(ReceiveSize);
        const int count = ReceiveData(buffer.data(), ReceiveSize);
        if (CheckSocketError())
            return;
        taken += qMax(count, 0);
        const QByteArray chunk = EscapeControlBytes(buffer.left(qMax(count, 0)));
        // A TLS record without text for us (a session ticket) is nothing received.
        if (!chunk.isEmpty() || TlsState() == TTlsState::Off)
            NotifyInfo(fiReceived, DecodeReplyLine(chunk));
        if (chunk.isEmpty())
            return;
        if (Question == TEngineQuestion::Certificate) {
            // Nothing a server sends is acted on before its certificate is accepted; it is
            // read all the same, so that the end of the connection is seen meanwhile.
            HeldWhileAsked += chunk;
            if (HeldWhileAsked.size() > MaxReplyBytes) {
                ReplyTooLong();
                return;
            }
            continue;
        }
        if (!TakeReceivedChunk(chunk))
            return;
    }
}

bool TMFtp::TakeReceivedChunk(const QByteArray& chunk)
{
    const quint64 serial = ConnectionSerial;
    QList<QByteArray> lines;
    const bool fits = PartialLine.Feed(chunk, lines);
    for (const QByteArray& raw : lines) {
        LineInProgress = true;
        const bool handled = HandleReplyLine(DecodeReplyLine(raw));
        LineInProgress = false;
        if (!handled) {
            ReplyTooLong();
            return false;
        }
        // The step may have closed this connection (and a reconnection may have
        // opened the next): the rest of these bytes belongs to no session.
        if (serial != ConnectionSerial || !SocketConnected())
            return false;
        // AUTH TLS was accepted: what follows in these bytes came in clear text, after
        // the reply, and belongs to no reply of the secured session.
        if (TlsState() == TTlsState::Handshaking || TlsState() == TTlsState::Failed) {
            PartialLine.Clear();
            return false;
        }
    }
    if (!fits) {
        ReplyTooLong();
        return false;
    }
    return true;
}

// A reply has one deadline, the one its command (or the greeting) started: its lines do
// not restart it, or a server sending one line every few seconds would hold the session
// for as long as it likes.
bool TMFtp::HandleReplyLine(const QString& line)
{
    switch (MultiLine.Classify(line)) {
    case TReplyLineKind::Ignored:
        if (MultiLine.Open())
            ReplyLines << line;  // bounded with the reply by the assembler
        return true;
    case TReplyLineKind::Overflow:
        ReplyLines.clear();
        return false;
    case TReplyLineKind::MultiLineStart:
        ReplyLines = QStringList{line};
        if (FServerType == ftpstHP3000 && line.startsWith(QLatin1String("257-")))
            ReadPwdReply(line);
        return true;
    case TReplyLineKind::Final:
        break;
    }
    // A stored file's check went out in front of every command still unanswered (it waits
    // only behind a transfer that ended whole), so its reply comes first; then those of
    // commands given up, then the reply the step waits for.
    if (TakeLateCheckReply(line) || DropAnsweredAhead(line))
        return true;
    ReplyTimer->stop();
    ReplyLines << line;
    LastFinalReply = line;
    if (ReplyHandler)
        (this->*ReplyHandler)(line);
    else if (Question != TEngineQuestion::None && !line.startsWith(u'1'))
        SaidWhileAsked = line;  // answers nothing; may say why the server goes (421)
    ReplyLines.clear();
    // A preliminary reply that comes after the data side has ended does not answer the
    // command: the final reply is still awaited, within its limit.
    if (line.startsWith(u'1') && Transfer.State == TTransferState::WaitingForReply && !ReplyTimer->isActive())
        StartReplyTimer(FinalReplyLimitMs());
    return true;
}

bool TMFtp::DropAnsweredAhead(const QString& line)
{
    if (RepliesToDrop == 0)
        return false;
    if (!line.startsWith(u'1'))
        --RepliesToDrop;
    ReplyLines.clear();
    if (ReplyTimer->isActive())
        StartReplyTimer();  // the reply the engine waits for is still to come
    return true;
}

void TMFtp::ReplyTooLong()
{
    // No command was refused: the greeting, or a reply, grew beyond its bound.
    const bool greeting = ReplyHandler == &TMFtp::OnGreetingReply;
    ErrorText = greeting ? tr("The greeting is longer than 1 MiB") : tr("The server sent a reply longer than 1 MiB");
    PartialLine.Clear();
    MultiLine.Clear();
    CloseWithError(greeting ? feGreetingFailed : feCommandFailed);
}

// A refused claim tells the host and changes nothing: the running operation goes on.
bool TMFtp::BeginOperation()
{
    if (!FConnected) {
        NotifyInfo(fiDisconnected);
        return false;
    }
    if (FBusy) {
        NotifyInfo(fiBusy);
        return false;
    }
    FBusy = true;
    FireEvent(evFtpBusy, OnFtpBusy);
    OperationOk = true;
    SetKeepAliveEnabled(false);
    FLastError = feNone;
    return true;
}

void TMFtp::FinishOperation()
{
    ReplyHandler = nullptr;
    QCoreApplication::postEvent(this, new QEvent(SocketMessageType(WM_FTP_READY)));
}

void TMFtp::WaitWhileBusy()
{
    while (FBusy && !FAsynchronous)
        PumpEvents(50);
}

void TMFtp::EngineMessage(QEvent* message)
{
    if (message->type() == SocketMessageType(WM_FTP_QUIT)) {
        FBusy = false;
        SetKeepAliveEnabled(false);
        FLoggedIn = false;
        FireEvent(evFtpQuit, OnFtpQuit);
        return;
    }
    if (message->type() != SocketMessageType(WM_FTP_READY))
        return;

    FBusy = false;
    SetKeepAliveEnabled(true);
    FireEvent(evFtpReady, OnFtpReady);

    const bool reconnecting = Session == TSessionState::Reconnecting;
    switch (FCurrentOperation) {
    case opLogin:
        FCurrentOperation = opNone;
        FLoggedIn = true;
        DisconnectionReport = true;
        if (Session == TSessionState::LoggingIn)
            SetSessionState(TSessionState::Ready);
        if (OnLoggedIn) {
            const TMFtpNotifyEvent copy = OnLoggedIn;
            copy(this);
        }
        SetNoopInterval(120);
        if (reconnecting)
            ChangeDirectory(SavedDirectory);
        else
            FireListeners(evLoggedIn);
        break;
    case opChangeDir:
        FCurrentOperation = opNone;
        if (OnDirectoryChanged) {
            const TMFtpNotifyEvent copy = OnDirectoryChanged;
            copy(this);
        }
        if (!reconnecting)
            FireListeners(evDirectoryChanged);
        break;
    case opList:
        FCurrentOperation = opNone;
        if (!ListedFromCache)
            ListingCompleted();
        // The folder is back after a reconnection: the session speaks again, and the
        // listeners (the folder view) get this listing like any other.
        if (reconnecting)
            SetSessionState(TSessionState::Ready);
        if (OnListingDone) {
            const TMFtpNotifyEvent copy = OnListingDone;
            copy(this);
        }
        FireListeners(evListingDone);
        break;
    case opUpload:
        FCurrentOperation = opNone;
        // Stored means the server confirmed the whole file; a failure was told as an error.
        if (Transfer.State == TTransferState::Done)
            FireEvent(evFileStored, OnFileStored);
        break;
    case opKeepAliveList:
        FCurrentOperation = opNone;
        break;
    case opNone:
    case opNoop:
        break;
    }
}

void TMFtp::Quote(const QString& commandLine)
{
    if (commandLine.isEmpty()) {
        ReplyHandler = nullptr;
        FinishOperation();
    } else if (BeginOperation()) {
        // A quoted command may change the type behind the engine's back.
        if (ChangesTransferType(commandLine))
            TypeInForce.clear();
        SendCommand(commandLine, &TMFtp::OnGenericReply);
    }
    WaitWhileBusy();
    FTransactionReply = FLastLineRecv;
    if (FLastValue > 399 && FLastValue < 600)
        throw EFtpError(tr("Command failed: ") + FLastLineRecv);
}

void TMFtp::OnGenericReply(const QString& line)
{
    FLastLineRecv = line;
    FLastValue = ReplyValue(line);
    if (!line.startsWith(u'2')) {
        ErrorText = FtpErrorDefaultText(feAccessDenied);
        NotifyError(feAccessDenied);
    }
    FreeTransferStream();
    FinishOperation();
}
