// Data connections: after TYPE, a passive (PASV) or active (PORT) data connection is
// prepared, then the transfer's own step sends LIST, STOR or APPE. A transfer ends
// exactly once, when both its data connection has closed and the server has confirmed.
#include "ftp/Ftp.h"

#include <QFile>

void TMFtp::SendType(const QString& letter, TReplyHandler continuation)
{
    SendCommand(QStringLiteral("TYPE ") + letter, continuation);
}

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

void TMFtp::PrepareDataConnection(const QString& reply, TReplyHandler next)
{
    DataClosed = false;
    FinalReplyReceived = false;
    if (!reply.startsWith(u'2')) {
        NotifyError(feCommandFailed);
        FinishOperation();
        return;
    }
    ResetDataSockets();
    if (next)
        DataHandler = next;
    if (FPassive)
        SendCommand(QStringLiteral("PASV"), &TMFtp::OnPasvReply);
    else
        SendCommand(QStringLiteral("PORT ") + MakePortArgument(), DataHandler);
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
    if (!line.startsWith(u'2') || !DataHandler) {
        NotifyError(feCommandFailed);
        FinishOperation();
        return;
    }
    if (!ParsePasvReply(line, announced, port)) {
        ErrorText = tr("The server's passive mode reply cannot be read");
        NotifyError(feCommandFailed);
        FinishOperation();
        return;
    }
    // Only the port is taken from the reply: a server must not send us to another host
    // (and one behind NAT often announces an address nobody can reach).
    FDataSocket->HostAddress = ControlPeerAddress();
    FDataSocket->Port = port;
    ListingLineRest.clear();
    FDataSocket->SetAddress(FDataSocket->HostAddress);
    FDataSocket->SetPort(FDataSocket->Port);
    FDataSocket->CreateSocket();
    FDataSocket->StartConnect();
    (this->*DataHandler)(QStringLiteral("299"));
}

QString TMFtp::MakePortArgument()
{
    FListenSocket->HostAddress = GetLocalAddressText();
    FListenSocket->Port = 0;
    FListenSocket->SetAddress(FListenSocket->HostAddress);
    FListenSocket->SetPort(0);
    FListenSocket->CreateSocket();
    FListenSocket->Listen();
    QString address = FListenSocket->GetLocalAddressText();
    const quint16 port = FListenSocket->GetLocalPort();
    ListingLineRest.clear();
    address.replace(u'.', u',');
    return address + u',' + QString::number(port / 256) + u',' + QString::number(port % 256);
}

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

// A data connection stands: its counters and clock start from zero.
void TMFtp::ResetTransferState()
{
    FBytesTransferred = 0;
    OperationOk = true;
    TransferClock.start();
    ElapsedTime = 0;
    ListingLineRest.clear();
    DataCloseRequest = false;
}

void TMFtp::DataConnectedForListing(TMSocket*)
{
    if (!FPassive && !AcceptDataConnection())
        return;
    const int error = FDataSocket->LastSocketError;
    if (error == 0) {
        SetReceiveBuffer(FDataSocket->Handle(), 32768);
        ResetTransferState();
    } else if (!DataCloseRequest && error != 10038) {
        CloseWithError(feDataConnectionFailed);
    }
}

void TMFtp::DataConnectedForUpload(TMSocket*)
{
    if (!FPassive && !AcceptDataConnection())
        return;
    if (FDataSocket->LastSocketError == 0) {
        SetSendBuffer(FDataSocket->Handle(), 32768);
        ResetTransferState();
        UploadSize = TransferStream ? TransferStream->size() : 0;
        NotifyInfo(fiTransferStarted, QString::number(UploadSize));
    } else if (!DataCloseRequest) {
        CloseWithError(feDataConnectionFailed);
    }
}

void TMFtp::ListingDataClosed(TMSocket*)
{
    FDataSocket->OnConnected = nullptr;
    if (FDataSocket->OnReadReady) {
        const TNotifyEvent reader = FDataSocket->OnReadReady;
        reader(FDataSocket.get());
    }
    ElapsedTime = TransferClock.isValid() ? TransferClock.elapsed() : 0;
    CloseDataSockets();
    NotifyInfo(fiListingReceived);
    NotifyInfo(fiTransferDone);
    DataClosed = true;
    if (FinalReplyReceived)
        FinishOperation();
}

void TMFtp::UploadDataClosed(TMSocket*)
{
    QCoreApplication::processEvents();
    if (FDataSocket->OnReadReady) {
        const TNotifyEvent reader = FDataSocket->OnReadReady;
        reader(FDataSocket.get());
    }
    CloseUploadDataConnection();
    if (FinalReplyReceived)
        FinishOperation();
}

// Either side ended an upload's data connection: the file is released and the transfer
// counts as done; the server's verdict still decides the operation.
void TMFtp::CloseUploadDataConnection()
{
    ElapsedTime = TransferClock.isValid() ? TransferClock.elapsed() : 0;
    CloseDataSockets();
    FreeTransferStream();
    NotifyInfo(fiTransferDone);
    DataClosed = true;
}

void TMFtp::FreeTransferStream()
{
    if (!TransferStream)
        return;
    TransferStream->close();
    TransferStream.reset();
    StreamOwned = false;
}
