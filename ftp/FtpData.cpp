// The transfer object and its data connection. A transfer (a listing or an upload) runs
// through the states of TTransferState: after TYPE (and, for an upload, SIZE and the
// host's decision) a passive (PASV) or active (PORT) data connection is prepared, the
// transfer's own step sends LIST, STOR or APPE, the data flows, and the transfer ends
// when both its data connection has closed and the server has given its final reply, in
// whichever order they come. CompleteTransfer is the one place where that happens.
#include "ftp/Ftp.h"

#include <QFile>
#include <QTimer>

namespace {

// An upload's final reply may take a while after the last byte: the server may still
// write the file out (or check it). The wait grows with the size, assuming the server's
// disk takes at least this much per second.
constexpr qint64 kFinalReplyBytesPerSecond = 32LL << 20;
constexpr int kFinalReplyTimeOuts = 3;
// The most one read of listing data asks for.
constexpr int kListingReadBytes = 256 * 1024;

}  // namespace

// ---- The transfer's state -------------------------------------------------------------

void TMFtp::BeginTransfer(TTransferKind kind)
{
    DataTimer->stop();
    FreeTransferStream();
    Transfer = TTransfer{};
    Transfer.Kind = kind;
    SetTransferState(TTransferState::Type);
}

void TMFtp::SetTransferState(TTransferState next)
{
    if (Transfer.State == next)
        return;
    TraceStateChange(KindName(Transfer.Kind), StateName(Transfer.State), StateName(next));
    Transfer.State = next;
}

bool TMFtp::TransferRunning() const
{
    return Transfer.State != TTransferState::Idle && Transfer.State != TTransferState::Done &&
           Transfer.State != TTransferState::Failed;
}

// LIST, STOR or APPE: from now on the data connection is awaited, within the time limit.
void TMFtp::SendTransferCommand(const QString& line, TReplyHandler continuation)
{
    SetTransferState(TTransferState::Commanded);
    if (std::exchange(Transfer.CommandAheadPending, false)) {
        // Already on its way, right behind PASV or EPSV: only its reply is claimed.
        ReplyHandler = continuation;
        StartReplyTimer();
    } else {
        SendCommand(line, continuation);
    }
    if (std::exchange(Transfer.AbortWhenClaimed, false) && TransferRunning()) {
        AbortTransfer();
        return;
    }
    if (TransferRunning())
        RestartDataTimer();
}

// STOR or APPE right behind the passive command, on a connection where passive transfers
// work: the server reads it once it has answered PASV and then waits for the data
// connection, as it would have done one round trip later. A resumed upload never goes
// ahead (REST must be accepted first), nor does a listing. Only a name the server said
// is free goes ahead: should the passive command be refused, the orphaned STOR may still
// create or empty its target, and an existing file must not be emptied for nothing.
QString TMFtp::TransferCommandThatMayGoAhead() const
{
    if (CommandAhead != TCommandAhead::Allowed || !FPassive || !TransferRunning() || !SocketConnected() ||
        !Transfer.TargetFree)
        return {};
    const struct {
        TTransferStep Step;
        const char* Verb;
    } kStepsThatMayGoAhead[] = {
        {&TMFtp::StorStep, "STOR "},
        {&TMFtp::AppeStep, "APPE "},
    };
    for (const auto& ahead : kStepsThatMayGoAhead)
        if (Transfer.AfterDataPrepared == ahead.Step)
            return QLatin1String(ahead.Verb) + Transfer.RemoteName;
    return {};
}

// The passive command failed (or the transfer ended) while STOR or APPE was on its way:
// its reply will come and answers nothing, and this server does not get the pair again.
void TMFtp::GiveUpCommandAhead()
{
    if (!std::exchange(Transfer.CommandAheadPending, false))
        return;
    ++RepliesToDrop;
    CommandAhead = TCommandAhead::Off;
}

// The server answers the orphaned command too: at once with a refusal (425 "Use PORT or
// PASV first"), or with 150 and then the failure of a data connection that never comes.
// Until its final reply has come, a later command's reply would be taken from it, so the
// transfer waits for it, within one time limit, and fails naming both replies.
bool TMFtp::AwaitOrphanedCommand(const QString& refusal, bool thenEpsv)
{
    if (!std::exchange(Transfer.CommandAheadPending, false))
        return false;
    CommandAhead = TCommandAhead::Off;
    Transfer.OrphanRefusal = refusal;
    Transfer.EpsvAfterOrphan = thenEpsv;
    ReplyHandler = &TMFtp::OnOrphanedCommandReply;
    StartReplyTimer();
    return true;
}

void TMFtp::OnOrphanedCommandReply(const QString& line)
{
    if (line.startsWith(u'1')) {
        StartReplyTimer();  // its end is still to come
        return;
    }
    if (Transfer.EpsvAfterOrphan) {
        SendCommand(QStringLiteral("EPSV"), &TMFtp::OnEpsvReply);
        return;
    }
    const QString verb = Transfer.AfterDataPrepared == &TMFtp::AppeStep ? QStringLiteral("APPE") : QStringLiteral("STOR");
    ErrorText = tr("The server refused passive mode (%1), and the %2 sent behind it got %3")
                    .arg(Transfer.OrphanRefusal, verb, line);
    FailTransfer(feCommandFailed);
}

// The type stays in force on the connection, so a batch of files of one type sends TYPE
// once; a new connection starts with none (servers differ in their default).
void TMFtp::UseType(const QString& letter, TTransferStep next, bool refusalFails)
{
    if (TypeInForce == letter || Transfer.TypeRefused == letter) {
        (this->*next)();
        return;
    }
    SetTransferState(TTransferState::Type);
    Transfer.TypeAsked = letter;
    Transfer.AfterType = next;
    Transfer.TypeRefusalFails = refusalFails;
    SendCommand(QStringLiteral("TYPE ") + letter, &TMFtp::OnTypeReply);
}

void TMFtp::OnTypeReply(const QString& line)
{
    const bool accepted = line.startsWith(u'2');
    TypeInForce = accepted ? Transfer.TypeAsked : QString();
    if (!accepted)
        Transfer.TypeRefused = Transfer.TypeAsked;
    if (!accepted && Transfer.TypeRefusalFails) {
        FailTransfer(feCommandFailed);
        return;
    }
    (this->*Transfer.AfterType)();
}

// ---- The end of a transfer ------------------------------------------------------------

// The data connection has closed (or the sender closed it at the end of the file).
void TMFtp::DataSideEnded()
{
    switch (Transfer.State) {
    case TTransferState::WaitingForDataEnd:
        CompleteTransfer();
        return;
    case TTransferState::Aborting:
        return;  // the reply to ABOR ends it
    default:
        break;
    }
    if (!TransferRunning())
        return;
    SetTransferState(TTransferState::WaitingForReply);
    DataTimer->stop();
    if (ReplyHandler)
        StartReplyTimer(FinalReplyLimitMs());
}

// The positive final reply of LIST, STOR or APPE has come.
void TMFtp::FinalReplyArrived()
{
    if (Transfer.State == TTransferState::WaitingForReply) {
        CompleteTransfer();
        return;
    }
    SetTransferState(TTransferState::WaitingForDataEnd);
    // The data must now end soon: a data connection that never opens, or never closes,
    // is given up by the data timer.
    RestartDataTimer();
}

// A refusal or an error after which nothing more is awaited.
void TMFtp::FailTransfer(FtpError error)
{
    NotifyError(error);
    CompleteTransfer();
}

// The one place where a transfer ends. It is Done only when nothing went wrong while it
// ran: the data connection closed, the final reply was positive and no error was told.
void TMFtp::CompleteTransfer()
{
    if (!TransferRunning())
        return;
    const bool clean = Transfer.Error == feNone && (Transfer.State == TTransferState::WaitingForReply ||
                                                    Transfer.State == TTransferState::WaitingForDataEnd ||
                                                    Transfer.State == TTransferState::Done);
    SetTransferState(clean ? TTransferState::Done : TTransferState::Failed);
    GiveUpCommandAhead();
    if (clean && FPassive && CommandAhead == TCommandAhead::Unproven)
        CommandAhead = TCommandAhead::Allowed;
    else if (!clean && Transfer.CommandWentAhead)
        CommandAhead = TCommandAhead::Off;
    DataTimer->stop();
    ReplyTimer->stop();
    if (FDataSocket->SocketConnected() || FListenSocket->Handle() != INVALID_SOCKET_HANDLE)
        ElapsedTime = TransferClock.isValid() ? TransferClock.elapsed() : 0;
    ResetDataSockets();
    FreeTransferStream();
    if (Transfer.Kind == TTransferKind::Upload && Transfer.State == TTransferState::Done) {
        CheckStoredFile();  // ends the operation when it is through
        return;
    }
    FinishOperation();
}

// The control connection went: the session's end is told, the transfer just stops.
void TMFtp::AbandonTransfer()
{
    DataTimer->stop();
    if (TransferRunning())
        SetTransferState(TTransferState::Failed);
    ResetDataSockets();
    FreeTransferStream();
}

// Limits of the data side: while the data connection is awaited or open, some data must
// move within the time limit; after the final reply the data connection must end within
// it too.
void TMFtp::RestartDataTimer()
{
    if (TimeOut > 0 && !Transfer.DataClosing)  // the close has a bound of its own
        DataTimer->start(TimeOut * 1000);
}

void TMFtp::DataTimerFired()
{
    if (!TransferRunning() || TransferAborting())
        return;
    if (Transfer.DataClosing) {
        TraceStateChange("data TLS", "close_notify sent", "no answer in time");
        UploadTlsClosed();
        return;
    }
    const bool replied = Transfer.State == TTransferState::WaitingForDataEnd;
    if (!FDataSocket->SocketConnected())
        ErrorText = tr("The server's data connection did not come");
    else if (replied)
        ErrorText = tr("The data connection did not end after the server's reply");
    else
        ErrorText = tr("Nothing moved on the data connection for %1 seconds").arg(TimeOut);
    NotifyError(feDataConnectionFailed);
    ResetDataSockets();
    FreeTransferStream();
    if (replied)
        CompleteTransfer();
    else
        DataSideEnded();  // the server's reply to the broken transfer ends it
}

qint64 TMFtp::FinalReplyLimitMs() const
{
    if (TimeOut <= 0)
        return 0;  // no time limits at all
    const qint64 size = Transfer.Kind == TTransferKind::Upload ? Transfer.UploadSize : FBytesTransferred;
    return qint64(TimeOut) * 1000 * kFinalReplyTimeOuts + size * 1000 / kFinalReplyBytesPerSecond;
}

// ---- Preparing the data connection ------------------------------------------------------

// The data socket may still hold the connection of a transfer that ended by an error:
// it goes quietly, so that its old handlers do not run for the new transfer.
void TMFtp::ResetDataSockets()
{
    for (TMSocket* socket : {FDataSocket.get(), FListenSocket.get()}) {
        socket->OnConnected = nullptr;
        socket->OnClosed = nullptr;
        socket->OnReadReady = nullptr;
        socket->OnWriteReady = nullptr;
        socket->OnAcceptReady = nullptr;
        socket->Disconnect();
    }
}

void TMFtp::CloseDataSockets()
{
    FDataSocket->Disconnect();
    FListenSocket->Disconnect();
}

void TMFtp::PrepareDataConnection(TTransferStep next)
{
    ResetDataSockets();
    Transfer.AfterDataPrepared = next;
    SetTransferState(TTransferState::OpeningData);
    // Over IPv6 only the extended forms exist; over IPv4 EPSV stands in for a PASV the
    // server refused.
    const bool v6 = AddressIsV6();
    if (!FPassive) {
        if (v6)
            SendCommand(QStringLiteral("EPRT ") + MakeEprtArgument(), &TMFtp::OnPortReply);
        else
            SendCommand(QStringLiteral("PORT ") + MakePortArgument(), &TMFtp::OnPortReply);
        return;
    }
    const bool extended = v6 || EpsvInsteadOfPasv;
    const QString passive = extended ? QStringLiteral("EPSV") : QStringLiteral("PASV");
    const TReplyHandler handler = extended ? &TMFtp::OnEpsvReply : &TMFtp::OnPasvReply;
    const QString ahead = TransferCommandThatMayGoAhead();
    if (ahead.isEmpty()) {
        SendCommand(passive, handler);
        return;
    }
    // Both in one write: the server reads them together (with a stored file's check in
    // front), in one turn of its own loop instead of two.
    if (!WriteCommandLines({passive, ahead}))
        return;
    ReplyHandler = handler;
    StartReplyTimer();
    Transfer.CommandWentAhead = Transfer.CommandAheadPending = true;
}

QString TMFtp::ControlPeerAddress()
{
    const QString peer = GetPeerAddressText();
    return peer.isEmpty() ? GetAddressText() : peer;
}

void TMFtp::OnPasvReply(const QString& line)
{
    QString announced;
    quint16 port = 0;
    const int value = ReplyValue(line);
    const bool epsvInstead = (value == 500 || value == 502) && FFeatures.Has(QStringLiteral("EPSV")) && Transfer.AfterDataPrepared;
    if (epsvInstead) {
        EpsvInsteadOfPasv = true;  // for the rest of the session
        NotifyInfo(fiSessionNote, tr("The server refused PASV: passive connections use EPSV"));
    }
    if (!line.startsWith(u'2') && AwaitOrphanedCommand(line, epsvInstead))
        return;
    if (epsvInstead) {
        SendCommand(QStringLiteral("EPSV"), &TMFtp::OnEpsvReply);
        return;
    }
    if (!line.startsWith(u'2') || !Transfer.AfterDataPrepared) {
        FailTransfer(feCommandFailed);
        return;
    }
    if (!ParsePasvReply(line, announced, port)) {
        ErrorText = tr("The server's passive mode reply cannot be read");
        GiveUpCommandAhead();
        FailTransfer(feCommandFailed);
        return;
    }
    ConnectPassiveData(port);
}

void TMFtp::OnEpsvReply(const QString& line)
{
    quint16 port = 0;
    if (!line.startsWith(u'2') && AwaitOrphanedCommand(line, false))
        return;
    if (!line.startsWith(u'2') || !Transfer.AfterDataPrepared) {
        GiveUpCommandAhead();
        FailTransfer(feCommandFailed);
        return;
    }
    if (!ParseEpsvReply(line, port)) {
        ErrorText = tr("The server's extended passive mode reply cannot be read");
        GiveUpCommandAhead();
        FailTransfer(feCommandFailed);
        return;
    }
    ConnectPassiveData(port);
}

void TMFtp::ConnectPassiveData(quint16 port)
{
    // Only the port is taken from the reply: a server must not send us to another host
    // (and one behind NAT often announces an address nobody can reach).
    FDataSocket->HostAddress = ControlPeerAddress();
    FDataSocket->Port = port;
    ListingLineRest.clear();
    FDataSocket->SetAddress(FDataSocket->HostAddress);
    FDataSocket->SetPort(FDataSocket->Port);
    FDataSocket->CreateSocket();
    FDataSocket->StartConnect();
    (this->*Transfer.AfterDataPrepared)();
}

void TMFtp::OnPortReply(const QString& line)
{
    if (!line.startsWith(u'2') || !Transfer.AfterDataPrepared) {
        if (ReplyValue(line) == 522)
            ErrorText = tr("The server cannot connect back over this network protocol (522); passive mode may work");
        FailTransfer(feCommandFailed);
        return;
    }
    (this->*Transfer.AfterDataPrepared)();
}

// Listens on the control connection's own address, on a port the system picks.
void TMFtp::ListenForData()
{
    FListenSocket->HostAddress = GetLocalAddressText();
    FListenSocket->Port = 0;
    FListenSocket->SetAddress(FListenSocket->HostAddress);
    FListenSocket->SetPort(0);
    FListenSocket->CreateSocket();
    FListenSocket->Listen();
    ListingLineRest.clear();
}

// "|2|2001:db8::7|50123|"
QString TMFtp::MakeEprtArgument()
{
    ListenForData();
    return QStringLiteral("|2|%1|%2|").arg(FListenSocket->GetLocalAddressText()).arg(FListenSocket->GetLocalPort());
}

QString TMFtp::MakePortArgument()
{
    ListenForData();
    QString address = FListenSocket->GetLocalAddressText();
    const quint16 port = FListenSocket->GetLocalPort();
    address.replace(u'.', u',');
    return address + u',' + QString::number(port / 256) + u',' + QString::number(port % 256);
}

// ---- The data connection stands, or ends ---------------------------------------------------

// Active mode: only the server we talk to may connect; anyone else is turned away and
// the listening socket waits on for the real one.
bool TMFtp::AcceptDataConnection()
{
    FDataSocket->AcceptFrom(*FListenSocket);
    if (FDataSocket->LastSocketError != 0)
        return true;  // the caller reports the failure
    if (FDataSocket->GetPeerAddressText() == ControlPeerAddress())
        return true;
    const TNotifyEvent closed = FDataSocket->OnClosed;
    FDataSocket->OnClosed = nullptr;
    FDataSocket->Disconnect();
    FDataSocket->OnClosed = closed;
    return false;
}

// The data connection's establishment: true when it stands. Its counters and clock start
// from zero; a failure closes the session unless an abort runs.
bool TMFtp::DataConnectionStands()
{
    const int error = FDataSocket->LastSocketError;
    if (error != 0) {
        if (!TransferAborting() && error != 10038)
            CloseWithError(feDataConnectionFailed);
        return false;
    }
    FBytesTransferred = 0;
    OperationOk = true;
    TransferClock.start();
    ElapsedTime = 0;
    ListingLineRest.clear();
    if (Transfer.State == TTransferState::Commanded)
        SetTransferState(Transfer.Kind == TTransferKind::Upload ? TTransferState::Sending : TTransferState::Receiving);
    RestartDataTimer();
    SecureDataConnection();
    return true;
}

void TMFtp::DataConnectedForListing(TMSocket*)
{
    if (!FPassive && !AcceptDataConnection())
        return;
    if (!DataConnectionStands())
        return;
    SetReceiveBuffer(FDataSocket->Handle(), 32768);
    // A large listing arrives faster than it is read: each read, with its turn of the
    // event loop and its write to the listing file, takes what a fast server has sent
    // in the meantime.
    FDataSocket->ReceiveSize = kListingReadBytes;
}

void TMFtp::DataConnectedForUpload(TMSocket*)
{
    if (!FPassive && !AcceptDataConnection())
        return;
    UploadDataStands();
}

void TMFtp::UploadDataStands()
{
    if (!DataConnectionStands())
        return;
    SetSendBuffer(FDataSocket->Handle(), 32768);
    Transfer.UploadSize = Transfer.Stream ? Transfer.Stream->size() : 0;
    NotifyInfo(fiTransferStarted, QString::number(Transfer.UploadSize));
}

void TMFtp::ListingDataClosed(TMSocket*)
{
    FDataSocket->OnConnected = nullptr;
    if (FDataSocket->OnReadReady) {
        const TNotifyEvent reader = FDataSocket->OnReadReady;
        reader(FDataSocket.get());
    }
    if (!TransferRunning())
        return;  // reading found the session broken
    ElapsedTime = TransferClock.isValid() ? TransferClock.elapsed() : 0;
    ResetDataSockets();
    NotifyInfo(fiListingReceived);
    NotifyInfo(fiTransferDone);
    DataSideEnded();
}

void TMFtp::FreeTransferStream()
{
    if (!Transfer.Stream)
        return;
    Transfer.Stream->close();
    Transfer.Stream.reset();
}
