// Connecting and logging in, directly or through one of the proxy conventions, then
// the steps that finish a login: server type, restart probe, initial directory, PWD.
// The steps read top to bottom in the order of the exchange.
#include "ftp/Ftp.h"

#include "support/ConnectionSettings.h"

#include <QTimer>

#include <iterator>

namespace {

bool Begins(const QString& line, char digit)
{
    return line.startsWith(QLatin1Char(digit));
}

// The words a SYST reply is searched for, in this order; the first found decides.
// A qualifier, when given, picks the alternative type when it is also present.
struct SystemWord {
    const char* word;
    TMFtpServerType type;
    const char* qualifier;
    TMFtpServerType qualifiedType;
};

constexpr SystemWord kSystemWords[] = {
    {"UNIX", ftpstUNIX, nullptr, ftpstUNIX},
    {"HP3000", ftpstHP3000, nullptr, ftpstHP3000},
    {"MPE", ftpstHP3000, nullptr, ftpstHP3000},
    {"AS400", ftpstAS400, nullptr, ftpstAS400},
    {"AS/400", ftpstAS400, nullptr, ftpstAS400},
    {"OS/400", ftpstAS400, nullptr, ftpstAS400},
    {"OS-400", ftpstAS400, nullptr, ftpstAS400},
    {"OS400", ftpstAS400, nullptr, ftpstAS400},
    {"OS2", ftpstOS2, nullptr, ftpstOS2},
    {"OS/2", ftpstOS2, nullptr, ftpstOS2},
    {"BSD", ftpstBSD, nullptr, ftpstBSD},
    {"SUNOS", ftpstSunOS, nullptr, ftpstSunOS},
    {"CLIX", ftpstClix, nullptr, ftpstClix},
    {"ULTRIX", ftpstULTRIX, nullptr, ftpstULTRIX},
    {"MVS", ftpstMVS, nullptr, ftpstMVS},
    {"QVT", ftpstQVT, nullptr, ftpstQVT},
    {"NCSA", ftpstNCSA, nullptr, ftpstNCSA},
    {"WFTPD", ftpstWFTPD, nullptr, ftpstWFTPD},
    {"WINDOWS_NT", ftpstMSFTP, nullptr, ftpstMSFTP},
    {"CHAMELEON", ftpstChameleon, nullptr, ftpstChameleon},
    {"VMS", ftpstVmsUcx, "MULTINET", ftpstVmsMultinet},
    {"VM", ftpstVM, "VPS", ftpstVMVPS},
};

// The application's proxy kinds (settings value) and the login convention of each.
constexpr TMFtpProxyType kProxyKinds[] = {proxyOpen, proxySite, proxyHost, proxyUserSite, proxyHostUser};

}  // namespace

// ---- Starting a connection -----------------------------------------------------------

void TMFtp::Connect()
{
    RestoreProxyTarget();
    SetSessionState(TSessionState::Connecting);
    ReconnectCounter = 0;
    FBusy = false;
    FLoggedIn = false;
    CloseQuestion();  // a question of the connection before is answered by nobody
    if (!AskToDial(&TMFtp::ConnectAfterDialQuestion))
        StartConnection();
}

void TMFtp::ConnectAfterDialQuestion()
{
    // A dial that brought no line up is no reason not to try: a connection may still work.
    DialIfAnswered();
    StartConnection();
}

void TMFtp::StartConnection()
{
    if (FBusy) {
        NotifyInfo(fiBusy);
        return;
    }
    CloseQuestion();  // a question of the connection before is answered by nobody
    LastSocketError = 0;
    LoseLateCheck(tr("the connection was lost before the check"));
    FCurrentDirectory.clear();
    MultiLine.Clear();
    PartialLine.Clear();
    FLastError = feNone;
    OperationOk = true;
    SizeSupported = true;
    NoopSupported = true;
    FFeatures = TFtpFeatures();
    NameCodec = TNameCodec();
    EpsvInsteadOfPasv = false;
    CommandAhead = TCommandAhead::Unproven;
    RepliesToDrop = 0;
    LastFinalReply.clear();
    MlsdRefused = false;
    SessionNotes.clear();
    TypeInForce.clear();
    --ReconnectCounter;
    // A reconnection keeps its state (it mutes the session until the folder is back).
    if (Session != TSessionState::Reconnecting)
        SetSessionState(TSessionState::Connecting);
    ReplyTimer->stop();
    ReplyHandler = nullptr;
    // The old socket goes without a closing notice; the session it carried is over.
    FConnected = false;
    ++ConnectionSerial;
    RecreateSocket();

    if (FProxyServer.trimmed().isEmpty())
        FProxyType = proxyNone;
    // The last attempt may have ended before the greeting, with the proxy still named.
    RestoreProxyTarget();
    if (FProxyType != proxyNone) {
        ProxiedTarget = TTarget{Server(), Port};
        SetServer(FProxyServer);
        Port = static_cast<quint16>(FProxyPort);
    }
    if (Server().trimmed().isEmpty()) {
        AskHost(TEngineQuestion::Server, &TMFtp::ConnectToServer);
        return;
    }
    ConnectToServer();
}

void TMFtp::ConnectToServer()
{
    if (Server().trimmed().isEmpty()) {
        NotifyError(feNoServer);
        FinishOperation();
        return;
    }
    if (Port == 0)
        Port = FSecurity == TFtpSecurity::Implicit ? 990 : 21;
    // TLS is with the host the control connection goes to (a proxy, when there is one).
    TlsPeerName = Server();
    SecurityRefused = false;

    if (!HostAddress.isEmpty()) {
        SetAddress(HostAddress);
        SetPort(Port);
        StartConnect();
        CheckSocketError();
        WaitWhileBusy();
    } else {
        NotifyInfo(fiResolving, HostName);
        ResolveHost(HostName);
        CheckSocketError();
    }
}

void TMFtp::HostResolved()
{
    if (CheckSocketError())
        return;
    UseResolvedAddress();
    SetPort(Port);
    HostAddress = GetAddressText();
    NotifyInfo(fiResolved, ResolvedAddressTexts().join(QLatin1String(", ")));
    StartConnect();
    CheckSocketError();
}

void TMFtp::ControlConnected()
{
    if (CheckSocketError())
        return;
    // Of several addresses, the one that answered first is the session's.
    if (const QString peer = GetPeerAddressText(); !peer.isEmpty())
        HostAddress = peer;
    NotifyInfo(fiConnected, HostAddress);
    FConnected = true;
    if (Session == TSessionState::Connecting)
        SetSessionState(TSessionState::LoggingIn);
    LineInProgress = false;
    PartialLine.Clear();
    MultiLine.Clear();
    if (FSecurity == TFtpSecurity::Implicit)
        StartControlTls(&TMFtp::AwaitGreeting);  // the handshake comes before any reply
    else
        AwaitGreeting();
}

void TMFtp::AwaitGreeting()
{
    ReplyHandler = &TMFtp::OnGreetingReply;
    StartReplyTimer();  // the server speaks first; one that never does is timed out
}

// Server and Port name the real target again, whichever way the attempt through the
// proxy ended (greeting, refusal, silence, a broken line).
void TMFtp::RestoreProxyTarget()
{
    if (!ProxiedTarget)
        return;
    const TTarget target = *ProxiedTarget;
    ProxiedTarget.reset();
    SetServer(target.Server);
    Port = target.Port;
}

// ---- The login sequences -------------------------------------------------------------

void TMFtp::ExamineReplyForServerType(const QString& line)
{
    if (FServerType != ftpstAutoDetect)
        return;
    if (line.contains(QLatin1String("NetTerm FTP server")))
        FServerType = ftpstNetTerm;
    else if (line.toLower().contains(QLatin1String("chameleon ftp server")))
        FServerType = ftpstChameleon;
}

// The real server for a proxy: an IPv6 address in brackets, so that a port after it reads.
QString TMFtp::ProxyTargetText() const
{
    return Port != 21 ? BracketedAddress(Server()) : Server();
}

QString TMFtp::UserAtSite() const
{
    QString command = QStringLiteral("USER ") + FUsername + u'@' + ProxyTargetText();
    if (Port != 21)
        command += u':' + QString::number(Port);
    return command;
}

QString TMFtp::HostUserCommand() const
{
    QString command = QStringLiteral("USER ") + ProxyTargetText();
    if (Port != 21)
        command += u':' + QString::number(Port);
    return command + u'!' + FUsername;
}

void TMFtp::OnGreetingReply(const QString& line)
{
    FCurrentOperation = opLogin;
    if (!Begins(line, '2')) {
        CloseWithError(feGreetingFailed);
        return;
    }
    if (!ProxiedTarget)
        ExamineReplyForServerType(line);
    // Nothing of the login goes out before the connection is encrypted.
    if (FSecurity == TFtpSecurity::Explicit && !Encrypted()) {
        SendCommand(QStringLiteral("AUTH TLS"), &TMFtp::OnAuthTlsReply);
        return;
    }
    SendLoginSequence();
}

void TMFtp::OnAuthTlsReply(const QString& line)
{
    if (!Begins(line, '2')) {
        RefuseSecurity(tr("The server refused TLS: %1").arg(line));
        return;
    }
    StartControlTls(&TMFtp::SendLoginSequence);
}

void TMFtp::SendLoginSequence()
{
    if (FUsername.isEmpty()) {
        AskHost(TEngineQuestion::User, &TMFtp::SendLoginCommand);
        return;
    }
    SendLoginCommand();
}

void TMFtp::SendLoginCommand()
{
    // From here on Server and Port name the real server again.
    RestoreProxyTarget();

    switch (FProxyType) {
    case proxyNone:
        SendCommand(QStringLiteral("USER ") + FUsername, &TMFtp::OnUserReply);
        break;
    case proxyHost:
        SendCommand(QStringLiteral("HOST ") + Server(), &TMFtp::OnHostReply);
        break;
    case proxyHostUser:
        SendCommand(HostUserCommand(), &TMFtp::OnUserReply);
        break;
    case proxyOpen:
        SendCommand(QStringLiteral("OPEN ") + Server(), &TMFtp::OnOpenReply);
        break;
    case proxySite:
        SendCommand(QStringLiteral("USER ") + FProxyUsername, &TMFtp::OnProxyUserReply);
        break;
    case proxyUserSite:
    case proxyGateway:  // gateways of this kind take the user@site convention
        SendCommand(UserAtSite(), &TMFtp::OnUserReply);
        break;
    }
}

void TMFtp::OnHostReply(const QString& line)
{
    ExamineReplyForServerType(line);
    if (Begins(line, '3'))
        SendCommand(QStringLiteral("USER ") + FUsername, &TMFtp::OnUserReply);
    else
        CloseWithError(feGreetingFailed);
}

void TMFtp::OnOpenReply(const QString& line)
{
    ExamineReplyForServerType(line);
    if (Begins(line, '2'))
        SendCommand(QStringLiteral("USER ") + FUsername, &TMFtp::OnUserReply);
    else
        CloseWithError(feGreetingFailed);
}

void TMFtp::OnProxyUserReply(const QString& line)
{
    ExamineReplyForServerType(line);
    ProxyUserReplyLine = line;
    // The USER has already gone out empty; the answer serves the next login.
    if (FProxyUsername.isEmpty()) {
        AskHost(TEngineQuestion::ProxyUser, &TMFtp::ProxyUserKnown);
        return;
    }
    ProxyUserKnown();
}

void TMFtp::ProxyUserKnown()
{
    const QString line = std::exchange(ProxyUserReplyLine, {});
    if (Begins(line, '2')) {
        SendCommand(QStringLiteral("SITE ") + Server(), &TMFtp::OnSiteReply);
    } else if (Begins(line, '3')) {
        if (FProxyPassword.isEmpty())
            AskHost(TEngineQuestion::ProxyPassword, &TMFtp::SendProxyPass);
        else
            SendProxyPass();
    } else {
        CloseWithError(feSessionClosed);
    }
}

void TMFtp::SendProxyPass()
{
    SendCommand(QStringLiteral("PASS ") + FProxyPassword, &TMFtp::OnProxyPassReply);
}

void TMFtp::OnProxyPassReply(const QString& line)
{
    ExamineReplyForServerType(line);
    if (Begins(line, '2'))
        SendCommand(QStringLiteral("SITE ") + Server(), &TMFtp::OnSiteReply);
    else
        CloseWithError(feSessionClosed);
}

void TMFtp::OnSiteReply(const QString& line)
{
    ExamineReplyForServerType(line);
    if (Begins(line, '2'))
        SendCommand(QStringLiteral("USER ") + FUsername, &TMFtp::OnUserReply);
    else
        CloseWithError(feCommandFailed);
}

void TMFtp::OnUserReply(const QString& line)
{
    ExamineReplyForServerType(line);
    if (Begins(line, '2')) {
        SendLoginAccepted();
    } else if (Begins(line, '3')) {
        if (FPassword.isEmpty())
            AskHost(TEngineQuestion::Password, &TMFtp::SendPass);
        else
            SendPass();
    } else {
        CloseWithError(feSessionClosed);
    }
}

void TMFtp::SendPass()
{
    SendCommand(QStringLiteral("PASS ") + FPassword, &TMFtp::OnPassReply);
}

void TMFtp::OnPassReply(const QString& line)
{
    ExamineReplyForServerType(line);
    if (Begins(line, '2')) {
        SendLoginAccepted();
    } else if (Begins(line, '3')) {
        if (FAccount.isEmpty())
            AskHost(TEngineQuestion::Account, &TMFtp::SendAcct);
        else
            SendAcct();
    } else {
        CloseWithError(feSessionClosed);
    }
}

void TMFtp::SendAcct()
{
    SendCommand(QStringLiteral("ACCT ") + FAccount, &TMFtp::OnAcctReply);
}

void TMFtp::OnAcctReply(const QString& line)
{
    ExamineReplyForServerType(line);
    if (Begins(line, '2'))
        SendLoginAccepted();
    else
        CloseWithError(feSessionClosed);
}

// ---- Login completion ----------------------------------------------------------------

void TMFtp::SendLoginAccepted()
{
    // An encrypted session protects its data connections too, or it does not go on.
    if (Encrypted())
        SendCommand(QStringLiteral("PBSZ 0"), &TMFtp::OnPbszReply);
    else
        SendServerProbes();
}

void TMFtp::OnPbszReply(const QString& line)
{
    if (!Begins(line, '2')) {
        RefuseSecurity(tr("The server refused protected data connections: %1").arg(line));
        return;
    }
    SendCommand(QStringLiteral("PROT P"), &TMFtp::OnProtReply);
}

void TMFtp::OnProtReply(const QString& line)
{
    if (!Begins(line, '2')) {
        RefuseSecurity(tr("The server refused protected data connections: %1").arg(line));
        return;
    }
    SendServerProbes();
}

void TMFtp::SendServerProbes()
{
    if (FServerType != ftpstAutoDetect)
        SendCommand(QStringLiteral("REST 100"), &TMFtp::OnRest100Reply);
    else
        SendCommand(QStringLiteral("SYST"), &TMFtp::OnSystReply);
}

void TMFtp::OnSystReply(const QString& line)
{
    if (Begins(line, '5')) {
        FServerType = ftpstDefault;
    } else if (FServerType == ftpstAutoDetect) {
        const QString system = line.mid(4, 99).toUpper();
        FServerType = ftpstDefault;
        for (const SystemWord& entry : kSystemWords) {
            if (!system.contains(QLatin1String(entry.word)))
                continue;
            const bool qualified = entry.qualifier && system.contains(QLatin1String(entry.qualifier));
            FServerType = qualified ? entry.qualifiedType : entry.type;
            break;
        }
    }
    SendCommand(QStringLiteral("REST 100"), &TMFtp::OnRest100Reply);
}

// A refused probe is not the last word yet: the server may announce REST STREAM, or
// refuse restarts only under the type in force (pyftpdlib refuses them in ASCII mode,
// "501 Resuming transfers not allowed in ASCII mode"); FEAT and SettleResumeSupport decide.
void TMFtp::OnRest100Reply(const QString& line)
{
    FResumeSupported = Begins(line, '3');
    RestartProbeRefusal = ReplyValue(line);
    if (FResumeSupported)
        NotifyInfo(fiResumeSupported, tr("This site can resume broken downloads/uploads"));
    SendCommand(QStringLiteral("REST 0"), &TMFtp::OnRest0Reply);
}

void TMFtp::OnRest0Reply(const QString&)
{
    SendCommand(QStringLiteral("FEAT"), &TMFtp::OnFeatReply);
}

// A server that refuses FEAT (or answers it with nonsense) has no features: the session
// goes on exactly as without them.
void TMFtp::OnFeatReply(const QString&)
{
    FFeatures = TFtpFeatures::FromReply(ReplyLines);
    // The refusal itself is in the log already, as the server's reply.
    if (!FFeatures.IsEmpty()) {
        QString text = tr("Server features: %1").arg(FFeatures.Description());
        if (FFeatures.Dropped() > 0)
            text += tr(" (%1 more lines ignored)").arg(FFeatures.Dropped());
        NotifyInfo(fiSessionNote, text);
    }
    SettleResumeSupport();
}

void TMFtp::SettleResumeSupport()
{
    if (FResumeSupported) {
        FeaturesSettled();
        return;
    }
    if (FFeatures.Has(QStringLiteral("REST")) && FFeatures.Parameters(QStringLiteral("REST")).contains(QLatin1String("STREAM"), Qt::CaseInsensitive)) {
        FResumeSupported = true;
        NotifyInfo(fiResumeSupported, tr("This site can resume broken downloads/uploads (it announces REST STREAM)"));
        FeaturesSettled();
        return;
    }
    // A refusal of the argument (not of the command) may be one of the type in force:
    // the probe is asked again under TYPE I, the type that resumed uploads use.
    if (RestartProbeRefusal == 501 && TypeInForce != u"I") {
        SendCommand(QStringLiteral("TYPE I"), &TMFtp::OnResumeProbeTypeReply);
        return;
    }
    NotifyInfo(fiResumeNotSupported);
    FeaturesSettled();
}

void TMFtp::OnResumeProbeTypeReply(const QString& line)
{
    if (!Begins(line, '2')) {
        NotifyInfo(fiResumeNotSupported);
        FeaturesSettled();
        return;
    }
    TypeInForce = QStringLiteral("I");
    SendCommand(QStringLiteral("REST 100"), &TMFtp::OnTypedRest100Reply);
}

void TMFtp::OnTypedRest100Reply(const QString& line)
{
    if (!Begins(line, '3')) {
        NotifyInfo(fiResumeNotSupported);
        FeaturesSettled();
        return;
    }
    FResumeSupported = true;
    NotifyInfo(fiResumeSupported, tr("This site can resume broken downloads/uploads (under TYPE I)"));
    SendCommand(QStringLiteral("REST 0"), &TMFtp::OnTypedRest0Reply);
}

void TMFtp::OnTypedRest0Reply(const QString&)
{
    FeaturesSettled();
}

void TMFtp::FeaturesSettled()
{
    ChooseNameEncoding();
    if (FFeatures.Has(QStringLiteral("UTF8"))) {
        SendCommand(QStringLiteral("OPTS UTF8 ON"), &TMFtp::OnOptsUtf8Reply);
        return;
    }
    SendMlstOptions();
}

void TMFtp::ChooseNameEncoding()
{
    if (FFeatures.Has(QStringLiteral("UTF8")) || FNameEncoding.trimmed().isEmpty()) {
        NameCodec = TNameCodec();
        return;
    }
    if (!NameCodec.SetEncoding(FNameEncoding)) {
        NotifyInfo(fiSessionNote, tr("The encoding \"%1\" is not known here: names go out as UTF-8").arg(FNameEncoding));
        return;
    }
    if (!NameCodec.IsUtf8())
        NotifyInfo(fiSessionNote, tr("Names on this server are read and written as %1").arg(NameCodec.Name()));
}

// Servers that announce UTF8 use it for names whatever they answer here (several
// refuse the OPTS because UTF-8 is always on).
void TMFtp::OnOptsUtf8Reply(const QString&)
{
    SendMlstOptions();
}

// MLSD shows UNIX permissions only when the server sends unix.mode, which many servers
// offer without sending it unless asked (no '*' after it in FEAT); without it the
// attribute column would hold the server's own permission letters instead. The other
// facts the listing reads are asked for too, as one OPTS MLST replaces the whole set.
void TMFtp::SendMlstOptions()
{
    static const QStringList wanted{QStringLiteral("type"), QStringLiteral("size"), QStringLiteral("modify"),
                                    QStringLiteral("perm"), QStringLiteral("unix.mode")};
    const QString facts = FListCommand == TListCommand::List ? QString() : FFeatures.MlstFactsToRequest(wanted);
    if (facts.isEmpty()) {
        SendInitialDirectory();
        return;
    }
    SendCommand(QStringLiteral("OPTS MLST ") + facts, &TMFtp::OnOptsMlstReply);
}

// A refusal leaves the facts as they were: the listing still works, with the permission
// letters in place of the mode.
void TMFtp::OnOptsMlstReply(const QString&)
{
    SendInitialDirectory();
}

void TMFtp::SendInitialDirectory()
{
    if (!FInitialDirectory.isEmpty() && FSetInitialDirOnLogin) {
        QString path = FInitialDirectory;
        if (path.endsWith(u'/'))
            path.chop(1);
        if (path.isEmpty())
            path = QStringLiteral("/");
        SendCwd(path, &TMFtp::OnInitialCwdReply);
    } else {
        SendCommand(QStringLiteral("PWD"), &TMFtp::OnLoginPwdReply);
    }
}

void TMFtp::OnInitialCwdReply(const QString& line)
{
    // Most servers confirm a CWD without naming the folder; PWD then tells where we are.
    if (Begins(line, '2') && line.contains(u'"')) {
        ReadPwdReply(line);
        NotifyInfo(fiLoggedIn);
        FinishOperation();
    } else {
        SendCommand(QStringLiteral("PWD"), &TMFtp::OnLoginPwdReply);
    }
}

void TMFtp::OnLoginPwdReply(const QString& line)
{
    ExamineReplyForServerType(line);
    if (!FCurrentDirectory.isEmpty() && FSetInitialDirOnLogin) {
        if (!Begins(line, '2')) {
            ErrorText = FtpErrorDefaultText(feAccessDenied);
            NotifyError(feAccessDenied);
        }
    } else if (!Begins(line, '2')) {
        CloseWithError(feCommandFailed);
        return;
    } else {
        ReadPwdReply(line);
    }
    NotifyInfo(fiLoggedIn);
    FinishOperation();
}

// ---- The application's proxy settings ------------------------------------------------

void TMFtp::ForceProxySettings()
{
    const TConnectionSettings& settings = ConnectionSettings();
    FProxyType = proxyNone;
    FProxyServer = settings.ProxyHost;
    FProxyPort = settings.ProxyPort;
    const int kind = settings.ProxyType;
    if (kind >= 0 && kind < static_cast<int>(std::size(kProxyKinds)))
        FProxyType = kProxyKinds[kind];
    if (settings.ProxyAuth) {
        FProxyUsername = settings.ProxyUser;
        FProxyPassword = settings.ProxyPass;
    } else {
        FProxyUsername.clear();
        FProxyPassword.clear();
    }
}

void TMFtp::ApplyProxySettings()
{
    FProxyType = proxyNone;
    if (ConnectionSettings().Proxy)
        ForceProxySettings();
}
