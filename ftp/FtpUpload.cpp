// Storing a local file on the server, with the overwrite, append or resume decision.
// The exchange, in the order it happens: TYPE, SIZE (when the server can resume), the
// host's decision, the data connection, STOR / APPE / REST + STOR, the data, the final
// reply. The data side and the final reply end the operation together, whichever of the
// two comes last.
#include "ftp/Ftp.h"

#include <QFile>

namespace {

// How long one write-ready notification may keep sending before the window gets its
// turn again; enough to fill the socket many times over at loopback speed.
constexpr qint64 kSendBurstMs = 20;

bool HoldsLineBreak(const QString& name)
{
    return name.contains(u'\r') || name.contains(u'\n') || name.contains(QChar(0));
}

// The size in a SIZE reply ("213 1234"); a reply without a number counts as no file.
qint64 SizeFromReply(const QString& line)
{
    bool ok = false;
    const qint64 size = line.mid(4).trimmed().toLongLong(&ok);
    return ok && size > 0 ? size : 0;
}

} // namespace

void TMFtp::Upload(const QString& localFile, const QString& remoteFile)
{
    FCurrentFile = localFile;
    if (!BeginOperation())
        return;
    FCurrentOperation = opUpload;
    RemoteName = RemoteFilePath(remoteFile);
    FTheFile = localFile;
    RestartOffset = 0;
    // A file refused before anything is sent ends the operation without being reported
    // as stored, and a synchronous call returns only after that end, so that the next
    // upload of a batch is not refused as busy.
    const auto refuse = [this](FtpError error) {
        NotifyError(error);
        FCurrentOperation = opNone;
        FinishOperation();
        WaitWhileBusy();
    };
    if (RemoteName.isEmpty()) {
        refuse(feNoRemoteFile);
        return;
    }
    // A local name may hold a line break; sent on, it would end the STOR line early.
    if (HoldsLineBreak(RemoteName)) {
        ErrorText = tr("The remote file name holds a line break: the file was not sent");
        refuse(feNoRemoteFile);
        return;
    }
    FreeTransferStream();
    if (localFile.isEmpty()) {
        refuse(feLocalFileError);
        return;
    }
    TransferStream = std::make_unique<QFile>(StripVmsVersion(localFile));
    if (!TransferStream->open(QIODevice::ReadOnly)) {
        ErrorText = TransferStream->errorString();
        TransferStream.reset();
        refuse(feLocalFileError);
        return;
    }
    // An empty file goes out like any other, so that the server holds an empty file.
    TransferStream->seek(0);
    StreamOwned = true;
    SendType(FTransferMode == BinaryTransfer ? QStringLiteral("I") : QStringLiteral("A"), &TMFtp::OnUploadTypeReply);
    WaitWhileBusy();
}

void TMFtp::OnUploadTypeReply(const QString&)
{
    if (FDoingCancel || !FLoggedIn) {
        // Nothing was stored: the completion must not tell the host otherwise.
        FreeTransferStream();
        FCurrentOperation = opNone;
        FinishOperation();
        return;
    }
    DataHandler = &TMFtp::StorStep;
    RemoteSize = 0;
    if (FResumeSupported && SizeSupported)
        SendCommand(QStringLiteral("SIZE ") + RemoteName, &TMFtp::OnSizeReply);
    else
        StartUploadDataConnection();
}

void TMFtp::OnSizeReply(const QString& line)
{
    if (line.startsWith(u'2')) {
        RemoteSize = SizeFromReply(line);
        if (RemoteSize != 0 && !DecideAboutRemoteFile())
            return;
    } else if (line.startsWith(QLatin1String("50"))) {
        SizeSupported = false;
    }
    StartUploadDataConnection();
}

// The host's answer for an existing remote file; false when the upload ends here.
bool TMFtp::DecideAboutRemoteFile()
{
    const QString answer = AskInfo(niOverwrite, QString());
    if (answer == QLatin1String("Resume")) {
        const qint64 localSize = TransferStream->size();
        if (RemoteSize > localSize) {
            // The remote file is not the beginning of this one: nothing can be resumed.
            ErrorText = FtpErrorDefaultText(feResumeFailed);
            NotifyError(feResumeFailed);
            FreeTransferStream();
            FinishOperation();
            return false;
        }
        if (RemoteSize == localSize) {
            FreeTransferStream(); // already complete on the server
            FinishOperation();
            return false;
        }
        TransferStream->seek(RemoteSize);
        DataHandler = &TMFtp::RestStep;
    } else if (answer == QLatin1String("Append")) {
        TransferStream->seek(0);
        DataHandler = &TMFtp::AppeStep;
    } else if (answer.isEmpty() || answer == QLatin1String("Overwrite")) {
        TransferStream->seek(0);
        DataHandler = &TMFtp::StorStep;
    } else {
        // Skipped: the completion fires no upload event.
        FreeTransferStream();
        FCurrentOperation = opNone;
        FinishOperation();
        return false;
    }
    return true;
}

void TMFtp::StartUploadDataConnection()
{
    PrepareDataConnection(QStringLiteral("200"), nullptr);
}

void TMFtp::InstallUploadHandlers()
{
    FDataSocket->OnReadReady = nullptr;
    FDataSocket->OnClosed = [this](TMSocket* socket) { ServerClosedUploadData(socket); };
    FDataSocket->OnWriteReady = [this](TMSocket* socket) { UploadSender(socket); };
    const TNotifyEvent ready = [this](TMSocket* socket) { DataConnectedForUpload(socket); };
    if (FPassive) {
        FDataSocket->OnConnected = ready;
    } else {
        FListenSocket->OnAcceptReady = ready;
        // Some servers connect as soon as PORT is accepted, before this step had a handler.
        if (!FDataSocket->SocketConnected())
            FListenSocket->RepeatPendingAccept();
    }
}

// The server closed the data connection: the sender ends its data side itself, so the
// file cannot have gone out whole.
void TMFtp::ServerClosedUploadData(TMSocket* socket)
{
    const int error = socket->LastSocketError;
    if (error != 0 && error != 10038 && !DataCloseRequest) {
        CloseWithError(feDataConnectionFailed); // a reset: the data connection broke
        return;
    }
    if (!DataCloseRequest && TransferStream && TransferStream->pos() < UploadSize) {
        ErrorText = tr("The server closed the data connection before the whole file was sent");
        NotifyError(feDataConnectionFailed);
    }
    UploadDataClosed(socket);
    if (!FinalReplyReceived)
        WaitForUploadFinalReply();
}

// A step that receives the reply to PORT (or the engine's "299" after PASV).
bool TMFtp::DataConnectionPrepared(const QString& line)
{
    if (line.startsWith(u'2'))
        return true;
    NotifyError(feCommandFailed);
    FreeTransferStream();
    FinishOperation();
    return false;
}

void TMFtp::StorStep(const QString& line)
{
    if (!DataConnectionPrepared(line))
        return;
    InstallUploadHandlers();
    SendCommand(QStringLiteral("STOR ") + RemoteName, &TMFtp::OnStorReply);
}

void TMFtp::AppeStep(const QString& line)
{
    if (!DataConnectionPrepared(line))
        return;
    InstallUploadHandlers();
    TransferStream->seek(0);
    RestartOffset = 0;
    SendCommand(QStringLiteral("APPE ") + RemoteName, &TMFtp::OnStorReply);
}

void TMFtp::RestStep(const QString& line)
{
    if (!DataConnectionPrepared(line))
        return;
    // No data may flow, and no transfer is announced, before the server has accepted the
    // restart. A passive connection may stand meanwhile; only its failure is told now.
    InstallUploadHandlers();
    FDataSocket->OnWriteReady = nullptr;
    if (FPassive) {
        FDataSocket->OnConnected = [this](TMSocket* socket) {
            if (FDataSocket->LastSocketError != 0)
                DataConnectedForUpload(socket);
        };
    }
    RestartOffset = RemoteSize;
    SendCommand(QStringLiteral("REST ") + QString::number(RestartOffset), &TMFtp::OnRestReply);
}

void TMFtp::OnRestReply(const QString& line)
{
    if (!line.startsWith(u'3')) {
        ResetDataSockets();
        ErrorText = FtpErrorDefaultText(feResumeFailed);
        NotifyError(feResumeFailed);
        FreeTransferStream();
        FinishOperation();
        return;
    }
    InstallUploadHandlers();
    TransferStream->seek(RestartOffset);
    const bool alreadyConnected = FPassive && FDataSocket->SocketConnected();
    SendCommand(QStringLiteral("STOR ") + RemoteName, &TMFtp::OnStorReply);
    if (!alreadyConnected || !FDataSocket->SocketConnected())
        return; // the connection's own notifications start the transfer
    // The connection became ready while REST was pending: its notices have gone, so the
    // transfer is started here.
    FDataSocket->LastSocketError = 0;
    DataConnectedForUpload(FDataSocket.get());
    QCoreApplication::postEvent(FDataSocket.get(), new TSocketEvent(FDataSocket->Handle(), FD_WRITE_BIT, 0));
}

void TMFtp::UploadSender(TMSocket*)
{
    bool moreToSend = false;
    if (DataCloseRequest || !TransferStream) {
        OperationOk = false;
    } else if (!SendBurst(moreToSend)) {
        return; // ended by an error that has been handled
    }
    NotifyInfo(fiProgress);
    if (OperationOk && moreToSend)
        return;
    EndUploadData();
}

// Sends until the socket would block, the file ends or the burst's time is spent. The
// part of a chunk the socket did not take is read again next time, so nothing is kept
// twice. False when an error ended the transfer.
bool TMFtp::SendBurst(bool& moreToSend)
{
    QElapsedTimer burst;
    burst.start();
    QByteArray chunk(FDataSocket->SendSize > 0 ? FDataSocket->SendSize : 32768, Qt::Uninitialized);
    FDataSocket->ReportWouldBlock = true;
    for (;;) {
        const qint64 position = TransferStream->pos();
        const qint64 wanted = qMin<qint64>(chunk.size(), qMax<qint64>(0, UploadSize - position));
        const qint64 read = wanted > 0 ? TransferStream->read(chunk.data(), wanted) : 0;
        if (read < 0) {
            ErrorText = TransferStream->errorString();
            NotifyError(feLocalReadError);
            FreeTransferStream();
            ResetDataSockets();
            OperationOk = false;
            DataClosed = true; // the server's final reply ends the operation
            WaitForUploadFinalReply();
            return false;
        }
        if (read == 0) {
            moreToSend = false;
            if (position < UploadSize) {
                // The file became shorter while it was sent: what the server holds now is
                // not the file that was asked for.
                ErrorText = tr("The local file became shorter during the upload");
                NotifyError(feLocalReadError);
            }
            return true;
        }
        qint64 sent = 0;
        while (sent < read) {
            const int taken = FDataSocket->SendData(chunk.constData() + sent, static_cast<int>(read - sent));
            if (taken > 0) {
                sent += taken;
                FBytesTransferred += taken;
                continue;
            }
            if (FDataSocket->LastSocketError == 10035) {
                TransferStream->seek(position + sent); // the next write-ready sends the rest
                moreToSend = true;
                return true;
            }
            if (!DataCloseRequest)
                CloseWithError(feDataConnectionFailed);
            return false;
        }
        if (!OperationOk)
            return true;
        if (burst.elapsed() >= kSendBurstMs) {
            // Nothing blocked, so no write-ready notice would come: ask for the next burst.
            moreToSend = true;
            QCoreApplication::postEvent(FDataSocket.get(), new TSocketEvent(FDataSocket->Handle(), FD_WRITE_BIT, 0));
            return true;
        }
    }
}

// The sender reached the end of the file (or was told to stop): closing the data
// connection tells the server that the file is complete.
void TMFtp::EndUploadData()
{
    FDataSocket->OnClosed = nullptr;
    FDataSocket->OnWriteReady = nullptr;
    CloseUploadDataConnection();
    if (FinalReplyReceived)
        FinishOperation();
    else
        WaitForUploadFinalReply();
}

// After the data, the server's verdict must come within the time limit; a server that
// never answers is timed out instead of holding the engine for ever.
void TMFtp::WaitForUploadFinalReply()
{
    if (ReplyHandler)
        StartReplyTimer();
}

void TMFtp::OnStorReply(const QString& line)
{
    if (line.startsWith(u'1')) {
        ReplyHandler = &TMFtp::OnUploadFinalReply;
        if (DataClosed)
            WaitForUploadFinalReply(); // the data went out before the server said "go"
        return;
    }
    if (line.startsWith(u'2')) {
        FinalReplyReceived = true;
        if (DataClosed)
            FinishOperation();
        return;
    }
    ResetDataSockets();
    ErrorText = FtpErrorDefaultText(feAccessDenied);
    NotifyError(feAccessDenied);
    FreeTransferStream();
    FinishOperation();
}

// The final reply after a preliminary one. A refusal ends the transfer at once (the
// server has given up on the data); a confirmation waits for the data side to end.
void TMFtp::OnUploadFinalReply(const QString& line)
{
    FLastLineRecv = line;
    FLastValue = ReplyValue(line);
    if (!line.startsWith(u'2')) {
        ResetDataSockets();
        ErrorText = FtpErrorDefaultText(feAccessDenied);
        NotifyError(feAccessDenied);
        FreeTransferStream();
        FinishOperation();
        return;
    }
    FinalReplyReceived = true;
    if (DataClosed)
        FinishOperation();
}
