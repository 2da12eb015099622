// FTP over TLS: securing the control connection (after AUTH TLS, or from the first byte),
// deciding about the server's certificate before anything else is sent, and securing
// each data connection so that it resumes the control connection's TLS session. A
// session that asked for TLS never goes on in clear text: any refusal ends it.
#include "ftp/Ftp.h"

#include <QTimer>

// ---- The control connection ----------------------------------------------------------

void TMFtp::StartControlTls(TLoginStep next)
{
    AfterControlTls = next;
    if (!TlsContext)
        TlsContext = std::make_unique<TTlsClientContext>();
    TlsContext->SetMaxVersion(FTlsMaxVersion);
    FCertificate = TCertificateInfo{};
    FTrustNote.clear();
    // Whatever came in clear text after the reply to AUTH TLS is no reply of this server.
    ReplyHandler = nullptr;
    PartialLine.Clear();
    MultiLine.Clear();
    OnTlsDone = [this](TMSocket*) { ControlTlsDone(); };
    StartReplyTimer();  // a handshake that never ends is timed out like a silent server
    StartTls(*TlsContext, TlsPeerName, true);
}

void TMFtp::ControlTlsDone()
{
    ReplyTimer->stop();
    if (LastSocketError != 0) {
        RefuseSecurity(tr("The TLS handshake with %1 failed: %2").arg(TlsPeerName, TlsErrorText()));
        return;
    }
    FCertificate = Tls()->PeerCertificate();
    if (FCertificate.Verified) {
        FTrustNote = tr("certificate verified");
        ControlSecured();
        return;
    }
    // Any other certificate only when the host says so. While it is asked, the server's
    // bytes wait (ControlReadReady).
    AskHost(TEngineQuestion::Certificate, &TMFtp::CertificateDecided);
}

void TMFtp::CertificateDecided()
{
    if (CertificateAnswer == TCertificateAnswer::Cancel) {
        RefuseSecurity(tr("The certificate of %1 was not accepted (%2; SHA-256 fingerprint %3)")
                           .arg(TlsPeerName, FCertificate.Problem, FCertificate.Fingerprint));
        return;
    }
    FTrustNote = tr("certificate not verified (%1), trusted by the user").arg(FCertificate.Problem);
    const QByteArray held = std::exchange(HeldWhileAsked, {});
    ControlSecured();
    // What came while the question was open is read as it would have been then.
    if (!held.isEmpty() && SocketConnected())
        TakeReceivedChunk(held);
}

void TMFtp::ControlSecured()
{
    NotifyInfo(fiSecured, tr("TLS connection: %1, %2, %3").arg(Tls()->Protocol(), Tls()->Cipher(), FTrustNote));
    if (const TLoginStep next = std::exchange(AfterControlTls, nullptr))
        (this->*next)();
}

// The session ends and is not tried again: without the security asked for, the next
// attempt would end the same way.
void TMFtp::RefuseSecurity(const QString& why)
{
    SecurityRefused = true;
    DisconnectionReport = true;
    ErrorText = why;
    CloseWithError(feGreetingFailed);
}

// ---- Data connections ----------------------------------------------------------------

// Called once the data connection stands: the handshake runs before any data moves (the
// socket holds its read and write notices until it is done).
void TMFtp::SecureDataConnection()
{
    if (!Encrypted() || !TlsContext)
        return;
    FDataSocket->OnTlsDone = [this](TMSocket*) { DataTlsDone(); };
    FDataSocket->StartTls(*TlsContext, TlsPeerName, false);
}

void TMFtp::DataTlsDone()
{
    QString problem;
    if (FDataSocket->LastSocketError != 0)
        problem = tr("The TLS handshake of the data connection failed: %1").arg(FDataSocket->TlsErrorText());
    else if (FDataSocket->Tls()->PeerCertificate().Fingerprint != FCertificate.Fingerprint)
        // Someone else than the server of the control connection answered.
        problem = tr("The data connection presented another certificate than the server");
    if (problem.isEmpty()) {
        TraceStateChange("data TLS", "handshake", FDataSocket->Tls()->SessionReused() ? "resumed" : "new session");
        return;
    }
    if (!TransferRunning() || TransferAborting())
        return;
    ErrorText = problem;
    NotifyError(feDataConnectionFailed);
    ResetDataSockets();
    FreeTransferStream();
    DataSideEnded();  // the server's reply to the broken transfer ends it
}
