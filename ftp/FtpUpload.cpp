// Storing a local file on the server, with the overwrite, append or resume decision.
// The exchange, in the order it happens: TYPE I unless in force, SIZE (is there a target
// already?), the host's decision, TYPE A when the file goes out as text, the data connection,
// STOR / APPE / REST + STOR, the data, the final reply. The transfer (FtpData.cpp) ends
// when the data side and the final reply are both over, whichever comes last; only a
// transfer that the server confirmed whole, without any error on the way, is stored.
#include "ftp/Ftp.h"

#include "ftp/StreamHash.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <utility>
#if defined(__linux__)
#include <unistd.h>
#endif

namespace {

// How long one write-ready notification may keep sending before the window gets its
// turn again: short enough that a 10 ms timer in the same loop keeps its beat, long
// enough to fill the socket many times over at loopback speed.
constexpr qint64 kSendBurstMs = 5;
// The most one kernel send is asked for: a non-blocking socket takes what its buffer
// holds and no more, so this only bounds a single call.
constexpr qint64 kKernelSendPiece = 256 * 1024;
// A checksum beside a kernel send reads the bytes just sent back from the file cache in
// pieces of this size.
constexpr qint64 kHashPiece = 256 * 1024;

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

// Adds the first `size` bytes of the local file to the checksum of the bytes sent, so that
// it covers the whole file when only the rest goes out (a resumed upload) or nothing does
// (the server holds it whole already): the server's checksum is of its whole file. False
// when the file cannot be read so far.
bool HashLocalPrefix(QFile& stream, TStreamHash& hash, qint64 size)
{
    if (!stream.seek(0))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 read = stream.read(chunk.data(), std::min<qint64>(chunk.size(), left));
        if (read <= 0)
            return false;
        hash.Add(chunk.constData(), read);
        left -= read;
    }
    return true;
}

} // namespace

// SIZE tells whether the target exists, on servers that can resume (the others could
// not act on the answer) and that have not refused SIZE.
bool TMFtp::ExistenceCheck() const
{
    return FResumeSupported && SizeSupported;
}

QString TMFtp::FileTypeLetter() const
{
    return Transfer.AsciiFile ? QStringLiteral("A") : QStringLiteral("I");
}

void TMFtp::Upload(const QString& localFile, const QString& remoteFile)
{
    // A refused claim leaves the running upload's file as it is.
    if (!BeginOperation())
        return;
    // The host's word is for this upload only, even one refused below.
    const bool targetAbsent = std::exchange(NextTargetAbsent, false);
    const std::optional<qint64> targetSize = std::exchange(NextTargetSize, std::nullopt);
    const bool checkLater = std::exchange(NextCheckLater, false);
    FCurrentFile = localFile;
    FCurrentOperation = opUpload;
    const QString remoteName = RemoteFilePath(remoteFile);
    FTheFile = localFile;
    // A file refused before anything is sent ends the operation without being reported
    // as stored, and a synchronous call returns only after that end, so that the next
    // upload of a batch is not refused as busy.
    const auto refuse = [this](FtpError error) {
        NotifyError(error);
        FCurrentOperation = opNone;
        FinishOperation();
        WaitWhileBusy();
    };
    if (remoteName.isEmpty()) {
        refuse(feNoRemoteFile);
        return;
    }
    // A local name may hold a line break; sent on, it would end the STOR line early.
    if (HoldsLineBreak(remoteName)) {
        ErrorText = tr("The remote file name holds a line break: the file was not sent");
        refuse(feNoRemoteFile);
        return;
    }
    if (!NameCodec.Encode(remoteName)) {
        ErrorText = UnrepresentableText(remoteName);
        refuse(feNoRemoteFile);
        return;
    }
    if (localFile.isEmpty()) {
        refuse(feLocalFileError);
        return;
    }
    auto stream = std::make_unique<QFile>(StripVmsVersion(localFile));
    if (!stream->open(QIODevice::ReadOnly)) {
        ErrorText = stream->errorString();
        refuse(feLocalFileError);
        return;
    }
    BeginTransfer(TTransferKind::Upload);
    Transfer.RemoteName = remoteName;
    Transfer.LocalPath = stream->fileName();
    Transfer.LocalSize = stream->size();
    // An empty file goes out like any other, so that the server holds an empty file.
    Transfer.Stream = std::move(stream);
    Transfer.AsciiFile = FTransferMode != BinaryTransfer;
    // Text keeps the copying path; so does TLS, whose connection refuses the kernel path.
    Transfer.Sender = Transfer.AsciiFile ? TTransfer::TSender::Copy : TTransfer::TSender::Kernel;
    ChooseStoredCheck();
    Transfer.TargetAbsent = targetAbsent;
    Transfer.TargetFree = TakeProbedAbsent(remoteName);
    Transfer.TargetSize = targetAbsent ? std::nullopt : targetSize;
    Transfer.CheckLater = checkLater;
    // Whether the target exists must not depend on the transfer type (several servers
    // refuse SIZE under TYPE A), so it is asked under TYPE I; a text file then gets its
    // own TYPE before the data connection.
    const bool probe = ExistenceCheck() && !Transfer.TargetAbsent && !Transfer.TargetSize;
    UseType(probe ? QStringLiteral("I") : FileTypeLetter(), &TMFtp::UploadTypeInForce, false);
    WaitWhileBusy();
}

// A refused TYPE does not end the upload: a server that refuses it refuses the transfer too.
void TMFtp::UploadTypeInForce()
{
    if (FDoingCancel || !FLoggedIn) {
        // Nothing was stored: the completion must not tell the host otherwise.
        FCurrentOperation = opNone;
        CompleteTransfer();
        return;
    }
    Transfer.AfterDataPrepared = &TMFtp::StorStep;
    Transfer.RemoteSize = 0;
    if (Transfer.TargetSize) {
        // The host's own probe found the target: the question comes without a SIZE.
        Transfer.RemoteSize = *Transfer.TargetSize;
        DecideAboutRemoteFile();
        return;
    }
    if (!ExistenceCheck() || Transfer.TargetAbsent) {
        UseType(FileTypeLetter(), &TMFtp::StartUploadDataConnection, false);
        return;
    }
    SetTransferState(TTransferState::Size);
    SendCommand(QStringLiteral("SIZE ") + Transfer.RemoteName, &TMFtp::OnSizeReply);
}

void TMFtp::OnSizeReply(const QString& line)
{
    Transfer.TargetFree = line.startsWith(QLatin1String("550"));
    if (line.startsWith(u'2')) {
        Transfer.RemoteSize = SizeFromReply(line);
        if (Transfer.RemoteSize != 0) {
            DecideAboutRemoteFile();
            return;
        }
    } else if (line.startsWith(QLatin1String("50"))) {
        SizeSupported = false;
    }
    UseType(FileTypeLetter(), &TMFtp::StartUploadDataConnection, false);
}

void TMFtp::DecideAboutRemoteFile()
{
    SetTransferState(TTransferState::Asking);
    ExistingAnswer.clear();
    AskHost(TEngineQuestion::Existing, &TMFtp::ExistingTargetDecided);
}

// The host's answer for an existing remote file: the upload goes on, or ends here.
void TMFtp::ExistingTargetDecided()
{
    if (Transfer.State != TTransferState::Asking)
        return;  // the host aborted meanwhile
    const QString answer = ExistingAnswer;
    QFile& stream = *Transfer.Stream;
    if (answer == QLatin1String("Resume")) {
        const qint64 localSize = stream.size();
        if (Transfer.RemoteSize > localSize) {
            // The remote file is not the beginning of this one: nothing can be resumed.
            ErrorText = FtpErrorDefaultText(feResumeFailed);
            FailTransfer(feResumeFailed);
            return;
        }
        if (Transfer.Hash && HashLocalPrefix(stream, *Transfer.Hash, Transfer.RemoteSize))
            Transfer.HashedBytes = Transfer.RemoteSize;
        if (Transfer.RemoteSize == localSize) {
            // Already whole on the server: nothing to send, and the server's size stands
            // for its confirmation.
            SetTransferState(TTransferState::WaitingForReply);
            FinalReplyArrived();
            return;
        }
        stream.seek(Transfer.RemoteSize);
        // An empty target is written from the start.
        Transfer.AfterDataPrepared = Transfer.RemoteSize > 0 ? &TMFtp::RestStep : &TMFtp::StorStep;
    } else if (answer == QLatin1String("Append")) {
        stream.seek(0);
        Transfer.AfterDataPrepared = &TMFtp::AppeStep;
    } else if (answer.isEmpty() || answer == QLatin1String("Overwrite")) {
        stream.seek(0);
        Transfer.AfterDataPrepared = &TMFtp::StorStep;
    } else {
        // Skipped: the completion fires no upload event.
        FCurrentOperation = opNone;
        CompleteTransfer();
        return;
    }
    UseType(FileTypeLetter(), &TMFtp::StartUploadDataConnection, false);
}

void TMFtp::StartUploadDataConnection()
{
    PrepareDataConnection(Transfer.AfterDataPrepared);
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
    if (error != 0 && error != 10038 && !TransferAborting()) {
        CloseWithError(feDataConnectionFailed);  // a reset: the data connection broke
        return;
    }
    if (!TransferAborting()) {
        ErrorText = tr("The server closed the data connection before the whole file was sent");
        NotifyError(feDataConnectionFailed);
    }
    ElapsedTime = TransferClock.isValid() ? TransferClock.elapsed() : 0;
    ResetDataSockets();
    FreeTransferStream();
    NotifyInfo(fiTransferDone);
    DataSideEnded();
}

void TMFtp::StorStep()
{
    InstallUploadHandlers();
    SendTransferCommand(QStringLiteral("STOR ") + Transfer.RemoteName, &TMFtp::OnStorReply);
}

void TMFtp::AppeStep()
{
    InstallUploadHandlers();
    Transfer.Stream->seek(0);
    Transfer.RestartOffset = 0;
    Transfer.Appended = true;
    SendTransferCommand(QStringLiteral("APPE ") + Transfer.RemoteName, &TMFtp::OnStorReply);
}

void TMFtp::RestStep()
{
    // No data may flow, and no transfer is announced, before the server has accepted the
    // restart. A passive connection may stand meanwhile; only its failure is told now.
    InstallUploadHandlers();
    FDataSocket->OnWriteReady = nullptr;
    if (FPassive) {
        FDataSocket->OnConnected = [this](TMSocket* socket) {
            if (FDataSocket->LastSocketError != 0)
                DataConnectedForUpload(socket);
        };
    } else {
        // Some servers connect as soon as PORT is accepted (pyftpdlib): the connection is
        // taken now, and its transfer starts once the restart is accepted.
        FListenSocket->OnAcceptReady = [this](TMSocket*) { AcceptDataConnection(); };
    }
    Transfer.RestartOffset = Transfer.RemoteSize;
    SetTransferState(TTransferState::Restarting);
    SendCommand(QStringLiteral("REST ") + QString::number(Transfer.RestartOffset), &TMFtp::OnRestReply);
}

void TMFtp::OnRestReply(const QString& line)
{
    if (!line.startsWith(u'3')) {
        ErrorText = FtpErrorDefaultText(feResumeFailed);
        FailTransfer(feResumeFailed);
        return;
    }
    InstallUploadHandlers();
    Transfer.Stream->seek(Transfer.RestartOffset);
    const bool alreadyConnected = FDataSocket->SocketConnected();
    SendTransferCommand(QStringLiteral("STOR ") + Transfer.RemoteName, &TMFtp::OnStorReply);
    if (!alreadyConnected || !FDataSocket->SocketConnected())
        return; // the connection's own notifications start the transfer
    // The connection became ready while REST was pending: its notices have gone, so the
    // transfer is started here.
    FDataSocket->LastSocketError = 0;
    UploadDataStands();
    QCoreApplication::postEvent(FDataSocket.get(), new TSocketEvent(FDataSocket->Handle(), FD_WRITE_BIT, 0));
}

void TMFtp::UploadSender(TMSocket*)
{
    if (Transfer.State != TTransferState::Sending) {
        // An abort (or an end already reached) stops the data here.
        if (TransferAborting())
            EndUploadData();
        return;
    }
    // The file goes out only after the server's preliminary reply to STOR or APPE. A
    // passive connection stands before the server has even read the command; a server
    // that meets a data connection already closed at that point has lost the file (some
    // then wait for data that never comes). The preliminary reply sends us here again.
    if (!Transfer.PreliminarySeen)
        return;
    bool moreToSend = false;
    if (!SendBurst(moreToSend))
        return; // ended by an error that has been handled
    RestartDataTimer();
    NotifyInfo(fiProgress);
    if (moreToSend)
        return;
    EndUploadData();
}

// Sends until the socket would block, the file ends or the burst's time is spent. The
// part of a chunk the socket did not take is read again next time, so nothing is kept
// twice. False when an error ended the data side.
bool TMFtp::SendBurst(bool& moreToSend)
{
    if (Transfer.Sender == TTransfer::TSender::Kernel)
        return SendBurstByKernel(moreToSend);
    QElapsedTimer burst;
    burst.start();
    QFile& stream = *Transfer.Stream;
    QByteArray chunk(FDataSocket->SendSize > 0 ? FDataSocket->SendSize : 32768, Qt::Uninitialized);
    FDataSocket->ReportWouldBlock = true;
    for (;;) {
        const qint64 position = stream.pos();
        const qint64 wanted = qMin<qint64>(chunk.size(), qMax<qint64>(0, Transfer.UploadSize - position));
        const qint64 read = wanted > 0 ? stream.read(chunk.data(), wanted) : 0;
        if (read < 0) {
            // The server's reply to the cut transfer ends it.
            ErrorText = stream.errorString();
            NotifyError(feLocalReadError);
            ResetDataSockets();
            FreeTransferStream();
            DataSideEnded();
            return false;
        }
        if (read == 0) {
            moreToSend = false;
            if (position < Transfer.UploadSize) {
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
                if (Transfer.Hash) {
                    Transfer.Hash->Add(chunk.constData() + sent, taken);
                    Transfer.HashedBytes += taken;
                }
                sent += taken;
                FBytesTransferred += taken;
                continue;
            }
            if (FDataSocket->LastSocketError == 10035) {
                stream.seek(position + sent); // the next write-ready sends the rest
                moreToSend = true;
                return true;
            }
            CloseWithError(feDataConnectionFailed);
            return false;
        }
        if (burst.elapsed() >= kSendBurstMs) {
            // Nothing blocked, so no write-ready notice would come: ask for the next burst.
            moreToSend = true;
            QCoreApplication::postEvent(FDataSocket.get(), new TSocketEvent(FDataSocket->Handle(), FD_WRITE_BIT, 0));
            return true;
        }
    }
}

// The same as SendBurst with the kernel moving the bytes from the file cache to the
// socket: no copy of the file passes through this process, and the CPU per byte falls to
// what the network stack costs. The file's position follows what was sent, so a switch
// to copying (a system that refuses) goes on where this stopped.
bool TMFtp::SendBurstByKernel(bool& moreToSend)
{
    using SocketApi::FileSend;
    QElapsedTimer burst;
    burst.start();
    QFile& stream = *Transfer.Stream;
    qint64 position = stream.pos();
    FDataSocket->ReportWouldBlock = true;
    const auto stopAt = [&](bool more) {
        stream.seek(position);
        moreToSend = more;
        return true;
    };
    for (;;) {
        const qint64 wanted = qMin(kKernelSendPiece, qMax<qint64>(0, Transfer.UploadSize - position));
        if (wanted == 0)
            return stopAt(false);
        const qint64 from = position;
        const SocketApi::FileSendResult result = FDataSocket->SendFileData(stream.handle(), position, wanted);
        switch (result.outcome) {
        case FileSend::Sent:
            FBytesTransferred += position - from;
            if (Transfer.Hash && !HashSentRange(from, position - from))
                return false;
            if (burst.elapsed() >= kSendBurstMs) {
                // Nothing blocked, so no write-ready notice would come: ask for the next burst.
                QCoreApplication::postEvent(FDataSocket.get(), new TSocketEvent(FDataSocket->Handle(), FD_WRITE_BIT, 0));
                return stopAt(true);
            }
            continue;
        case FileSend::WouldBlock:
            return stopAt(true);  // the next write-ready sends the rest
        case FileSend::End:
            // The file became shorter while it was sent: what the server holds now is
            // not the file that was asked for.
            ErrorText = tr("The local file became shorter during the upload");
            NotifyError(feLocalReadError);
            return stopAt(false);
        case FileSend::Unsupported:
            stream.seek(position);
            Transfer.Sender = TTransfer::TSender::Copy;
            return SendBurst(moreToSend);
        case FileSend::FileFailed:
            ErrorText = tr("The local file could not be read (system error %1)").arg(result.error - SocketApi::UnmappedBase);
            NotifyError(feLocalReadError);
            ResetDataSockets();
            FreeTransferStream();
            DataSideEnded();
            return false;
        case FileSend::SocketFailed:
            CloseWithError(feDataConnectionFailed);
            return false;
        }
    }
}

// Adds what the kernel just sent to the running checksum, read back from the file cache:
// the bytes pass through this process once, for the hash alone.
bool TMFtp::HashSentRange(qint64 from, qint64 count)
{
#if defined(__linux__)
    QByteArray piece(static_cast<int>(qMin(count, kHashPiece)), Qt::Uninitialized);
    while (count > 0) {
        const qint64 wanted = qMin<qint64>(count, piece.size());
        const ssize_t got = ::pread(Transfer.Stream->handle(), piece.data(), static_cast<size_t>(wanted), from);
        if (got <= 0) {
            ErrorText = tr("The local file could not be read again for its checksum");
            NotifyError(feLocalReadError);
            ResetDataSockets();
            FreeTransferStream();
            DataSideEnded();
            return false;
        }
        Transfer.Hash->Add(piece.constData(), static_cast<int>(got));
        Transfer.HashedBytes += got;
        from += got;
        count -= got;
    }
    return true;
#else
    (void)from;
    (void)count;
    return false;  // the kernel path is never chosen here
#endif
}

// The sender reached the end of the file (or an abort stopped it): closing the data
// connection tells the server that the file is complete.
void TMFtp::EndUploadData()
{
    ElapsedTime = TransferClock.isValid() ? TransferClock.elapsed() : 0;
    FreeTransferStream();
    NotifyInfo(fiTransferDone);
    if (FDataSocket->TlsState() == TTlsState::Established && !TransferAborting()) {
        CloseUploadTls();
        return;
    }
    ResetDataSockets();
    DataSideEnded();
}

// Over TLS the end of the file is told by close_notify, and the connection is closed
// only once the server has answered it (its own close_notify or the end of the stream),
// or after kTlsCloseWaitMs: closed with bytes of the server's still unread (TLS 1.3
// session tickets, its close_notify), the connection ends in a reset, and a reset makes
// the server's system drop the end of the file that the server had not read yet. The
// bytes that come meanwhile are read and dropped. Until then, the server's confirmation
// does not end the transfer.
void TMFtp::CloseUploadTls()
{
    constexpr int kTlsCloseWaitMs = 2000;
    Transfer.DataClosing = true;
    FDataSocket->OnWriteReady = [](TMSocket* socket) { socket->SendCloseNotify(); };
    FDataSocket->OnReadReady = [](TMSocket* socket) {
        char scratch[4096];
        while (socket->ReceiveData(scratch, sizeof scratch) > 0) {
        }
    };
    FDataSocket->OnClosed = [this](TMSocket*) { UploadTlsClosed(); };
    DataTimer->start(kTlsCloseWaitMs);
    FDataSocket->SendCloseNotify();
}

// The server answered close_notify, or did not in time: the data side is over. Whether
// the file is stored is for the final reply to say.
void TMFtp::UploadTlsClosed()
{
    if (!std::exchange(Transfer.DataClosing, false))
        return;
    DataTimer->stop();
    ResetDataSockets();
    DataSideEnded();
}

// What a refusal of STOR or APPE means, in plain words beside the server's own.
QString TMFtp::StorRefusalText(const QString& line)
{
    static constexpr struct {
        int code;
        const char* words;
    } kRefusals[] = {
        {426, QT_TRANSLATE_NOOP("TMFtp", "the server broke off the transfer")},
        {452, QT_TRANSLATE_NOOP("TMFtp", "disk full on the server")},
        {552, QT_TRANSLATE_NOOP("TMFtp", "the server's space for this file or folder is used up")},
        {553, QT_TRANSLATE_NOOP("TMFtp", "the server does not accept this file name")},
    };
    const int code = ReplyValue(line);
    for (const auto& refusal : kRefusals)
        if (refusal.code == code)
            return QStringLiteral("%1 (%2)").arg(QCoreApplication::translate("TMFtp", refusal.words), line.trimmed());
    return FtpErrorDefaultText(feAccessDenied);
}

// STOR or APPE answered. A preliminary reply lets the data flow; the final one must come
// after the whole file went out (a confirmation before that cannot be true); a refusal
// ends the transfer at once, since the server has given up on the data.
void TMFtp::OnStorReply(const QString& line)
{
    if (line.startsWith(u'1')) {
        Transfer.PreliminarySeen = true;
        // The data connection may have stood for a while: its write-ready notice has
        // gone, so the sender is started here.
        if (Transfer.State == TTransferState::Sending && FDataSocket->SocketConnected())
            QCoreApplication::postEvent(FDataSocket.get(), new TSocketEvent(FDataSocket->Handle(), FD_WRITE_BIT, 0));
        return;
    }
    if (Transfer.PreliminarySeen) {
        FLastLineRecv = line;
        FLastValue = ReplyValue(line);
    }
    if (!line.startsWith(u'2')) {
        ErrorText = StorRefusalText(line);
        FailTransfer(feAccessDenied);
        return;
    }
    if (Transfer.State != TTransferState::WaitingForReply && !Transfer.DataClosing) {
        ErrorText = tr("The server confirmed the file before all of it was sent");
        FailTransfer(feDataConnectionFailed);
        return;
    }
    FinalReplyArrived();
}
