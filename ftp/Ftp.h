// TMFtp: the program's FTP client engine. One session (control connection, at most one
// data connection, the remote current directory and its listing) offered through
// properties, events, listener tables and a few public operations.
//
// Two named state machines run behind that face (ftp/FtpStates.h):
//  - the session (TSessionState): Disconnected, Connecting, LoggingIn, Ready, and the
//    ways out of Ready: Deciding and Reconnecting after a break, Quitting, QuitAnswered;
//  - the transfer (TTransferState), one object (`Transfer`) per listing or upload:
//    Type, Size, Asking, OpeningData, Restarting, Commanded, Receiving or Sending,
//    WaitingForReply / WaitingForDataEnd, then Done or Failed. Its data side and its
//    final reply may end in either order; CompleteTransfer (FtpData.cpp) is the one
//    place that ends a transfer and hands the operation to its completion.
// SKIFFER_TRACE=1 prints every change of either state, time-stamped, on standard error.
//
// The implementation is spread over files by concern:
//   Ftp.cpp          vocabulary, properties, listener tables, construction
//   FtpStates.cpp    state names and the trace
//   FtpCommands.cpp  commands, reply assembly, claiming and finishing operations, Quote
//   FtpLogin.cpp     connection, login sequences, proxies, server type, FEAT and the
//                    names' encoding, login completion
//   FtpPaths.cpp     remote path forms and ChangeDirectory
//   FtpSession.cpp   socket errors, closing, reconnection, keep-alive, Abort, Quit
//   FtpData.cpp      the transfer object: PASV, EPSV, PORT and EPRT, the data connection,
//                    completion
//   FtpListing.cpp   List (LIST or MLSD) and the listing reader
//   FtpUpload.cpp    Upload and resume
//   FtpProbe.cpp     whether names exist (SIZE or MLST for a group of names at once)
//   FtpUploadChecks.cpp  the stored copy's check (SIZE or a checksum) and MFMT
//   FtpQuestions.cpp  questions to the host: asked from the event loop, answered later
// Questions for the user go to the host through callbacks (ftp/HostQuestions.h); the
// engine never opens a window, and waits for an answer in a named state (TEngineQuestion).
#pragma once

#include "ftp/FTPSock.h"
#include "ftp/FileInfoList.h"
#include "ftp/FtpFeatures.h"
#include "ftp/FtpTypes.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpStates.h"
#include "ftp/HostQuestions.h"
#include "ftp/ListingLineReader.h"
#include "ftp/NameCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QFile;
class TStreamHash;
struct TListingEntry;
class QTimer;
class TMFtp;

// ---- Vocabulary --------------------------------------------------------------------


enum TMFtpProxyType {
    proxyNone, proxyHost, proxyHostUser, proxyOpen, proxySite, proxyUserSite, proxyGateway
};

enum TMFtpTransferType { AsciiTransfer, BinaryTransfer, AutoMode };

// TLS on the control and data connections: none, after AUTH TLS, or from the first byte.
enum class TFtpSecurity { None, Explicit, Implicit };

// Gaps in the numbering are reserved values that the engine never emits.
enum FtpInfo {
    fiConnected = 0,
    fiDisconnected = 1,
    fiResolving = 2,
    fiReceived = 3,
    fiSent = 4,
    fiBusy = 5,
    fiResumeSupported = 6,
    fiProgress = 7,
    fiTransferDone = 9,
    fiListingReceived = 10,
    fiLoggedIn = 11,
    fiTransferStarted = 12,
    fiListingStarted = 13,
    fiItemFound = 14,
    fiResumeNotSupported = 15,
    fiResolved = 17,
    // Part of a listing could not be read (a line too long, bytes after a zero byte); the
    // text says what was dropped. The listing goes on.
    fiListingDataDropped = 18,
    // A note about the session for the log: the server's features, which check a stored
    // file passed, what this server cannot do. The text says it.
    fiSessionNote = 19,
    // The connection is encrypted; the text names the protocol, the cipher and whether the
    // certificate verified or the user trusted it.
    fiSecured = 20
};

// The size check of a stored file that went out with a later command (SetCheckLater).
struct TLateCheckOutcome {
    enum class TState {
        None,       // no check waits
        Waiting,    // it goes out with the next command, or has gone and awaits its reply
        Passed,     // the server's copy has the local size
        Differs,    // the server's copy has another size: the file is not stored right
        Unchecked,  // the server refused SIZE
        Lost,       // the connection went before the server answered: not verified
    } State = TState::None;
    QString RemoteName;
    QString Text;  // how it came out, in words (the log has the same line)
};

// What the server said of a name in the current folder when it was asked (ProbeNames).
struct TNameProbe {
    enum class TState {
        Unknown,  // the server answered neither SIZE nor MLST for it
        Absent,   // no such name there
        Exists,
    } State = TState::Unknown;
    std::optional<qint64> Size;  // when it exists and the server told its size
};

enum FtpError {
    feNone = 0,
    feNetworkDown = 1,
    feInvalidAddress = 2,
    feInternalError = 3,
    feWinsockError = 4,
    feConnectionAborted = 5,
    feConnectionReset = 6,
    feTimedOut = 7,
    feOutOfSockets = 8,
    feNetworkUnreachable = 9,
    feAddressNotAvailable = 10,
    feConnectionRefused = 11,
    feCommandFailed = 12,
    feResolveFailed = 15,
    feHostUnreachable = 17,
    feNoServer = 18,
    feLocalFileError = 20,
    feLocalReadError = 22,
    feNoRemoteFile = 23,
    feGreetingFailed = 25,
    feSessionClosed = 26,
    feDataConnectionFailed = 27,
    feResumeFailed = 28,
    feAccessDenied = 29,
    // The server confirmed the file, but its copy's size or checksum is not the local one.
    feStoredCopyDiffers = 30
};

enum TMFtpInfoNeeded {
    niAccount = 0,
    niServer = 1,
    niOverwrite = 3,
    niPassword = 4,
    niUsername = 5
};

enum TFtpOperation { opNone, opLogin, opChangeDir, opUpload, opList, opNoop, opKeepAliveList };

// Event indices of the listener tables (AddEventListener / RemoveEventListener).
enum TMFtpEventIndex {
    evDirectoryChanged = 1,
    evDirectoryCreated = 2,
    evDirectoryDeleted = 3,
    evFileDeleted = 4,
    evFileReceived = 5,
    evFileRenamed = 6,
    evFileStored = 7,
    evFtpQuit = 8,
    evFtpReady = 9,
    evListingDone = 10,
    evLoggedIn = 11,
    evFtpBusy = 12,
    evAborted = 13,
    evIndexFileReceived = 14,
    evResolvedLinks = 15,
    evFileTransferred = 16
};

// The engine's private messages (numbers above WM_SOCKET_EVENT reach OnEngineMessage).
inline constexpr int WM_FTP_QUIT = 0x084E;
inline constexpr int WM_FTP_READY = 0x0850;

// Default texts (translatable); empty for codes without one.
QString FtpInfoDefaultText(FtpInfo info);
QString FtpErrorDefaultText(FtpError error);

// ---- Handlers ----------------------------------------------------------------------
// Published events: hosts assign them; an empty std::function is "not assigned".
using TMFtpNotifyEvent = std::function<void(TMFtp* Sender)>;
using TMFtpInfoEvent = std::function<void(TMFtp* Sender, FtpInfo info, const QString& addinfo)>;
using TMFtpErrorEvent = std::function<void(TMFtp* Sender, FtpError error, const QString& addinfo)>;
// value: what the engine has (empty as a rule); the answer takes its place.
using TMFtpInfoNeededEvent =
    std::function<void(TMFtp* Sender, TMFtpInfoNeeded need, const QString& value, TEngineAnswer<QString> answer)>;
using TMFtpFileFoundEvent = std::function<void(TMFtp* Sender, const MFtpFileInfo& FileFound,
                                               const QString& Location, bool Directory)>;

// Listeners: the opaque data value given at registration comes back as the first argument.
using TMFtpInfoListener = std::function<void(void* data, TMFtp* Sender, FtpInfo info, const QString& addinfo)>;
using TMFtpErrorListener = std::function<void(void* data, TMFtp* Sender, FtpError error, const QString& addinfo)>;
using TMFtpEventListener = std::function<void(void* data, TMFtp* Sender)>;

class TMFtp : public TMSocket {
    Q_OBJECT

public:
    static constexpr int ListenerSlots = 16;
    static constexpr int EventCount = 16;

    explicit TMFtp(QObject* owner = nullptr);
    ~TMFtp() override;

    // ---- Published properties (Server, Port and TimeOut belong to TMSocket) ----
    bool Asynchronous() const { return FAsynchronous; }
    void SetAsynchronous(bool value);  // ignored while Busy
    quint16 NoopInterval() const { return static_cast<quint16>(FNoopIntervalMs / 1000); }
    void SetNoopInterval(quint16 seconds);  // restarts the keep-alive timer
    bool KeepOpen() const { return FKeepOpen; }
    void SetKeepOpen(bool value) { FKeepOpen = value; }
    bool NoopStyle() const { return FNoopStyle; }
    void SetNoopStyle(bool value) { FNoopStyle = value; }
    QString TheFile() const { return FTheFile; }
    bool SetInitialDirOnLogin() const { return FSetInitialDirOnLogin; }
    void SetSetInitialDirOnLogin(bool value) { FSetInitialDirOnLogin = value; }
    bool AutoRetry() const { return FAutoRetry; }
    void SetAutoRetry(bool value) { FAutoRetry = value; }
    bool ErrorTrapped() const { return FErrorTrapped; }
    void SetErrorTrapped(bool value) { FErrorTrapped = value; }
    QString Username() const { return FUsername; }
    void SetUsername(const QString& value) { FUsername = value; }
    QString Password() const { return FPassword; }
    void SetPassword(const QString& value) { FPassword = value; }
    QString Account() const { return FAccount; }
    void SetAccount(const QString& value) { FAccount = value; }
    QString ProxyUsername() const { return FProxyUsername; }
    void SetProxyUsername(const QString& value) { FProxyUsername = value; }
    QString ProxyPassword() const { return FProxyPassword; }
    void SetProxyPassword(const QString& value) { FProxyPassword = value; }
    int Retries() const { return FRetries; }
    void SetRetries(int value) { FRetries = value; }
    quint16 RetryInterval() const { return FRetryInterval; }
    void SetRetryInterval(quint16 value) { FRetryInterval = value; }
    TMFtpServerType ServerType() const { return FServerType; }
    void SetServerType(TMFtpServerType value) { FServerType = value; }
    QString InitialDirectory() const { return FInitialDirectory; }
    void SetInitialDirectory(const QString& value) { FInitialDirectory = value; }
    QString FileMask() const { return FFileMask; }
    void SetFileMask(const QString& value) { FFileMask = value; }
    bool Cache() const { return FCache; }
    void SetCache(bool value) { FCache = value; }
    int CacheExpire() const { return FCacheExpire; }
    void SetCacheExpire(int value) { FCacheExpire = value; }
    TMFtpTransferType TransferMode() const { return FTransferMode; }
    void SetTransferMode(TMFtpTransferType value) { FTransferMode = value; }
    TMFtpProxyType ProxyType() const { return FProxyType; }
    void SetProxyType(TMFtpProxyType value) { FProxyType = value; }
    QString ProxyServer() const { return FProxyServer; }
    void SetProxyServer(const QString& value) { FProxyServer = value; }
    int ProxyPort() const { return FProxyPort; }
    void SetProxyPort(int value) { FProxyPort = value; }
    bool Passive() const { return FPassive; }
    void SetPassive(bool value) { FPassive = value; }
    QString LastLineRecv() const { return FLastLineRecv; }
    int LastValue() const { return FLastValue; }
    QString TransactionReply() const { return FTransactionReply; }
    QString Version() const { return FVersion; }
    void SetVersion(const QString&) {}  // the component's version cannot be changed
    QString CurrentFile() const { return FCurrentFile; }
    bool StampUpload() const { return FStampUpload; }
    void SetStampUpload(bool value) { FStampUpload = value; }
    bool DoingCancel() const { return FDoingCancel; }
    void SetDoingCancel(bool value) { FDoingCancel = value; }
    // The encoding of names on a server that does not announce UTF8 (a converter name
    // such as "windows-1252"); UTF-8 when empty.
    QString NameEncoding() const { return FNameEncoding; }
    void SetNameEncoding(const QString& value) { FNameEncoding = value; }
    TListCommand ListCommand() const { return FListCommand; }
    void SetListCommand(TListCommand value) { FListCommand = value; }
    // Each stored file gets its local modification time on the server (MFMT).
    bool KeepTimes() const { return FKeepTimes; }
    void SetKeepTimes(bool value) { FKeepTimes = value; }
    TVerifyMode Verify() const { return FVerify; }
    void SetVerify(TVerifyMode value) { FVerify = value; }

    // ---- Public state ----
    bool Busy() const { return FBusy; }
    bool Connected() const { return FConnected; }
    // Counts the control connections begun: a newer one than an error's is a new attempt.
    quint64 ControlSerial() const { return ConnectionSerial; }
    bool LoggedIn() const { return FLoggedIn; }
    QString CurrentDirectory() const { return FCurrentDirectory; }
    qint64 BytesTransferred() const { return FBytesTransferred; }
    TMFtpFileInfoList* FileList() const { return FFileList.get(); }
    TMFtpFileInfoList* DirectoryList() const { return FDirectoryList.get(); }
    TMFtpTransferType DefaultTransferMode() const { return FDefaultTransferMode; }
    void SetDefaultTransferMode(TMFtpTransferType value) { FDefaultTransferMode = value; }
    TFtpOperation CurrentOperation() const { return FCurrentOperation; }
    FtpError LastError() const { return FLastError; }
    bool ResumeSupported() const { return FResumeSupported; }
    // Whether an upload asks SIZE before it stores (the target may then be asked about).
    bool ProbesExistingTarget() const { return ExistenceCheck(); }
    // The host has just seen, in a listing of the upload folder, that the next upload's
    // target does not exist: that upload goes without the SIZE probe. Used once.
    void SetNextTargetAbsent(bool absent) { NextTargetAbsent = absent; }
    // The size the next upload's SIZE probe found for its existing target; nullopt when
    // the upload asked none or the target does not exist (or is empty).
    std::optional<qint64> ExistingTargetSize() const;
    // The size check of the next upload's stored file goes out in front of the engine's
    // next command instead of alone, which saves a round trip per file: the upload ends
    // (and is reported stored) as soon as the server confirmed it, and LateCheck() tells
    // how the check came out once the server answered it. Only the plain size check is
    // carried (not a checksum, nor with KeepTimes). Used once.
    void SetCheckLater(bool later) { NextCheckLater = later; }
    TLateCheckOutcome LateCheck() const { return LateSizeCheck.Outcome; }
    // Hands the outcome to the host and forgets the check; one that has gone out and
    // awaits its reply stays until the reply (which is then still read as its own).
    TLateCheckOutcome TakeLateCheck();
    // A check still waiting for a command to go out with goes out alone (an operation).
    void CheckNow();
    // Asks the server whether each name exists in the current folder: SIZE for every name
    // in one write (under TYPE I: several servers refuse SIZE under TYPE A), then MLST in
    // one write for the names whose SIZE the server refused. An operation; once it is over
    // ProbedNames() holds the answers in the order of the names (all Unknown when the
    // server can be asked neither way: see CanProbeNames).
    void ProbeNames(const QStringList& names);
    const QList<TNameProbe>& ProbedNames() const { return Probes; }
    bool CanProbeNames() const;
    // The host's probe found the next upload's target with this size: the upload asks
    // its question without a SIZE of its own. Used once.
    void SetNextTargetSize(qint64 size) { NextTargetSize = size; }
    // The last listing named every entry of the folder as far as the engine can tell: it
    // came from the server, every line was read, and the server did not say that it
    // failed (some confirm a listing they could not make: "226 Transfer done (but failed
    // to open directory)"). Names the server hides (beginning with a dot, say) are never
    // in it all the same.
    bool ListingWhole() const { return UnreadLines == 0 && !ListedFromCache && !ListingSaidFailed; }
    // Lines of the last listing from the server that could not be read as an entry
    // (a "total" line does not count): a listing with such lines may hide a name.
    int UnreadListingLines() const { return UnreadLines; }
    bool LastListingFromCache() const { return ListedFromCache; }
    // A listing stops being read beyond these bounds: the lists keep what was read, the
    // log says so, the directory cache keeps no copy, and the listing counts one unread
    // line (the rest of the folder), so it is never taken as whole.
    static constexpr int MaxListingEntries = 2'000'000;
    static constexpr qint64 MaxListingBytes = qint64(512) << 20;
    // Whether the last listing from the server was cut off at those bounds: its folder
    // holds more than the lists show.
    bool LastListingCutOff() const { return ListingExtent == TListingExtent::CutOff; }
    // Lower bounds for a host with less memory to spare (and for tests); never above
    // MaxListingEntries and MaxListingBytes.
    void SetListingBounds(int entries, qint64 bytes);
    // The TYPE in force on this connection ("A", "I"), empty when none is known.
    QString TypeInEffect() const { return TypeInForce; }
    TMSocket* DataSocket() const { return FDataSocket.get(); }
    TMSocket* ListenSocket() const { return FListenSocket.get(); }
    TSessionState SessionState() const { return Session; }
    TTransferState TransferState() const { return Transfer.State; }
    // What the server announced in its answer to FEAT in this session.
    const TFtpFeatures& Features() const { return FFeatures; }
    // The question the engine waits on the host's answer to (None: it waits on nobody).
    TEngineQuestion OpenQuestion() const { return Question; }

    // ---- Events (published handlers) ----
    TMFtpInfoEvent OnFtpInfo;
    TMFtpErrorEvent OnFtpError;
    TMFtpInfoNeededEvent OnFtpNeedInfo;
    TMFtpNotifyEvent OnFtpBusy;
    TMFtpNotifyEvent OnFtpReady;
    TMFtpNotifyEvent OnLoggedIn;
    TMFtpNotifyEvent OnDirectoryChanged;
    TMFtpNotifyEvent OnListingDone;
    TMFtpNotifyEvent OnFileStored;
    TMFtpNotifyEvent OnFtpQuit;
    TMFtpNotifyEvent OnAborted;
    TMFtpNotifyEvent OnDirectoryCreated;   // never fired by the engine
    TMFtpNotifyEvent OnDirectoryDeleted;   // never fired by the engine
    TMFtpNotifyEvent OnFileDeleted;        // never fired by the engine
    TMFtpNotifyEvent OnFileReceived;       // never fired by the engine
    TMFtpNotifyEvent OnFileRenamed;        // never fired by the engine
    TMFtpNotifyEvent OnIndexFileReceived;  // never fired by the engine
    TMFtpNotifyEvent OnResolvedLinks;      // never fired by the engine
    TMFtpNotifyEvent OnFileTransferred;    // never fired by the engine
    TMFtpFileFoundEvent OnFileFound;       // never fired by the engine

    // ---- Listener tables: slots 1..16; -1 when the handler is empty or no slot is free ----
    int AddInfoListener(const TMFtpInfoListener& handler, void* data);
    int AddErrorListener(const TMFtpErrorListener& handler, void* data);
    int AddEventListener(int eventIndex, const TMFtpEventListener& handler, void* data);
    void RemoveInfoListener(int slot);
    void RemoveErrorListener(int slot);
    void RemoveEventListener(int eventIndex, int slot);

    // ---- Public operations ----
    virtual void Connect();
    virtual void ChangeDirectory(const QString& path);
    virtual void List();
    virtual void Upload(const QString& localFile, const QString& remoteFile);
    virtual void Quit();
    virtual void Abort();
    // Sends a raw command line and waits; throws EFtpError "Command failed: ..." on 4xx/5xx.
    void Quote(const QString& commandLine);
    QString ToServerPath(const QString& path);
    QString FromServerPath(const QString& path) const;
    qint64 ResumePosition() const;
    void ApplyProxySettings();
    void ForceProxySettings();

    // The question asked when the control connection broke. Without one the engine
    // answers "no retry" itself: it never opens a window.
    void SetReconnectPrompt(TReconnectPrompt prompt) { FReconnectPrompt = std::move(prompt); }
    const TReconnectPrompt& ReconnectPrompt() const { return FReconnectPrompt; }
    // The question whether to dial before a connection is made over no line.
    void SetDialPrompt(TDialPrompt prompt) { FDialPrompt = std::move(prompt); }

    // FTP over TLS. An Implicit session without a port goes to 990.
    TFtpSecurity Security() const { return FSecurity; }
    void SetSecurity(TFtpSecurity value) { FSecurity = value; }
    // The newest TLS version offered (TLS 1.3 unless a broken server needs 1.2); for the
    // next connection.
    TTlsMaxVersion TlsMaxVersion() const { return FTlsMaxVersion; }
    void SetTlsMaxVersion(TTlsMaxVersion value) { FTlsMaxVersion = value; }
    // The control connection is encrypted (and so is every data connection of it).
    bool Encrypted() const { return TlsState() == TTlsState::Established; }
    // The server's certificate of the current session, once the handshake is done.
    const TCertificateInfo& ServerCertificate() const { return FCertificate; }
    // The question asked when a certificate does not verify. Without one, such a
    // certificate is refused.
    void SetCertificatePrompt(TCertificatePrompt prompt) { FCertificatePrompt = std::move(prompt); }
    const TCertificatePrompt& CertificatePrompt() const { return FCertificatePrompt; }

    // Path and name routines shared with the listing and the upload.
    void ReadPwdReply(const QString& line);
    QString RemoteFilePath(const QString& name);
    QString StripVmsVersion(const QString& name) const;
    QString ExtractVmsVersion(const QString& name) const;

protected:
    // A continuation receives the final reply line of the command it was sent with.
    using TReplyHandler = void (TMFtp::*)(const QString& line);

    void HostResolved() override;
    // The engine's private messages, posted to itself so that a completion is always
    // handled later, from the event loop.
    void EngineMessage(QEvent* message);

    // ---- Command and reply machinery (FtpCommands.cpp) ----
    void SendCommand(const QString& line, TReplyHandler continuation);
    // Writes one command line; false when the session ended or the line was refused
    // (both already told).
    bool WriteCommandLine(const QString& line);
    bool WriteCommandLines(const QStringList& lines);
    // A final reply that answers a command whose step was given up.
    bool DropAnsweredAhead(const QString& line);
    bool BeginOperation();
    void FinishOperation();
    void WaitWhileBusy();
    void NotifyInfo(FtpInfo info, const QString& text = QString());
    void NotifyError(FtpError error);
    void FireEvent(int eventIndex, const TMFtpNotifyEvent& handler);
    void FireListeners(int eventIndex);
    void ControlReadReady();
    // Cuts one received chunk into reply lines and hands them on; false when the reading
    // must stop (the connection went, or a reply grew beyond its bound).
    bool TakeReceivedChunk(const QByteArray& chunk);
    // False when the line overflowed the bound of a multi-line reply.
    bool HandleReplyLine(const QString& line);
    void ReplyTooLong();
    void OnGenericReply(const QString& line);
    void StartReplyTimer(qint64 milliseconds = -1);  // -1: TimeOut
    // Waits for the control socket to take more bytes (-1: without limit); false when the
    // time ran out.
    bool WaitUntilWritable(qint64 milliseconds);

    // ---- Connection and login (FtpLogin.cpp) ----
    void StartConnection();
    void ConnectAfterDialQuestion();
    void ConnectToServer();
    void ControlConnected();
    void ExamineReplyForServerType(const QString& line);
    void SendLoginAccepted();
    void AwaitGreeting();
    void OnGreetingReply(const QString& line);
    void SendLoginSequence();
    void SendLoginCommand();
    void OnAuthTlsReply(const QString& line);
    void OnPbszReply(const QString& line);
    void OnProtReply(const QString& line);
    void SendServerProbes();
    void OnUserReply(const QString& line);
    void SendPass();
    void OnPassReply(const QString& line);
    void SendAcct();
    void OnAcctReply(const QString& line);
    void OnHostReply(const QString& line);
    void OnOpenReply(const QString& line);
    void OnProxyUserReply(const QString& line);
    void ProxyUserKnown();
    void SendProxyPass();
    void OnProxyPassReply(const QString& line);
    void OnSiteReply(const QString& line);
    void OnSystReply(const QString& line);
    void OnRest100Reply(const QString& line);
    void OnRest0Reply(const QString& line);
    void OnFeatReply(const QString& line);
    // Whether uploads can be resumed, once FEAT has answered: the login's REST 100, the
    // announcement of REST STREAM, or REST 100 asked again under TYPE I.
    void SettleResumeSupport();
    void OnResumeProbeTypeReply(const QString& line);
    void OnTypedRest100Reply(const QString& line);
    void OnTypedRest0Reply(const QString& line);
    // The rest of the login after FEAT: the names' encoding, MLST facts, the first folder.
    void FeaturesSettled();
    void OnOptsUtf8Reply(const QString& line);
    void SendMlstOptions();
    void OnOptsMlstReply(const QString& line);
    // UTF-8 when the server announced UTF8, otherwise the profile's encoding.
    void ChooseNameEncoding();
    // A reply line or a listing line as text, in the session's encoding.
    QString DecodeReplyLine(const QByteArray& line) const;
    QString DecodeListingLine(QByteArrayView line) const;
    // The error text for a name the session's encoding cannot hold.
    QString UnrepresentableText(const QString& name) const;
    void SendInitialDirectory();
    void OnInitialCwdReply(const QString& line);
    void OnLoginPwdReply(const QString& line);
    QString ProxyTargetText() const;
    QString UserAtSite() const;
    QString HostUserCommand() const;
    void SendCwd(const QString& slashPath, TReplyHandler continuation);

    // ---- TLS (FtpTls.cpp) ----
    using TLoginStep = void (TMFtp::*)();
    void StartControlTls(TLoginStep next);
    void ControlTlsDone();
    void CertificateDecided();
    void ControlSecured();
    void RefuseSecurity(const QString& why);
    void SecureDataConnection();
    void DataTlsDone();
    TLoginStep AfterControlTls = nullptr;
    QString TlsPeerName;              // the host the control connection goes to
    bool SecurityRefused = false;     // the session ended for want of security: no retry

    // ---- Questions to the host (FtpQuestions.cpp) ----
    // Stops the engine at `question` and asks it from the event loop; `next` runs once
    // the answer is in place (the field it names, ExistingAnswer, CertificateAnswer or
    // ReconnectAnswer).
    void AskHost(TEngineQuestion question, TLoginStep next);
    struct TInfoQuestion;
    static const TInfoQuestion* InfoQuestionFor(TEngineQuestion question);
    void PoseQuestion(quint64 ticket);
    template <typename T>
    TEngineAnswer<T> AnswerTo(quint64 ticket, bool (TMFtp::*answered)(quint64, const T&));
    bool InfoAnswered(quint64 ticket, const QString& value);
    bool CertificateAnswered(quint64 ticket, const TCertificateAnswer& answer);
    bool ReconnectAnswered(quint64 ticket, const TReconnectAnswer& answer);
    bool DialAnswered(quint64 ticket, const bool& answer);
    // Asks whether to dial when the machine is off line and goes on with `next` once
    // answered; false when no dial is offered (nothing asked, the caller goes on).
    bool AskToDial(TLoginStep next);
    // After the dial question: dials when the answer was yes; the failure's words, if any.
    std::optional<QString> DialIfAnswered();
    bool QuestionOpen(quint64 ticket, TEngineQuestion question) const;
    void AnswerArrived();
    // The question is over without an answer: one that comes later is ignored.
    void CloseQuestion();
    void SetQuestion(TEngineQuestion next);
    void SetExistingAnswer(const QString& value) { ExistingAnswer = value; }
    TEngineQuestion Question = TEngineQuestion::None;
    quint64 QuestionTicket = 0;       // counts questions: the answer names the one it answers
    TLoginStep AfterAnswer = nullptr;
    QString ExistingAnswer;           // "Overwrite" (or empty), "Resume", "Append"; else skipped
    TCertificateAnswer CertificateAnswer = TCertificateAnswer::Cancel;
    TReconnectAnswer ReconnectAnswer;
    QString DialQuestion;             // the dial-up check's words
    bool DialAnswer = false;
    QString ProxyUserReplyLine;       // the reply to the proxy's USER, read once its name is known
    QByteArray HeldWhileAsked;        // what the server sent while its certificate was asked about
    QString SaidWhileAsked;           // a final reply that came while the host was asked

    // ---- Paths and directories (FtpPaths.cpp) ----
    void OnCwdReply(const QString& line);
    void OnPwdReply(const QString& line);
    void OnMvsBareCwdReply(const QString& line);
    QString PendingCwdCommand;            // MVS: the converted CWD that follows the bare one
    TReplyHandler PendingCwdContinuation = nullptr;

    // ---- Session life (FtpSession.cpp) ----
    void SetSessionState(TSessionState next);
    bool Quitting() const;
    bool CheckSocketError();
    void CloseWithError(FtpError error);
    // "closed by the server", or "closed by this program after: <why>" while
    // CloseWithError closes the connection itself.
    QString ClosedByWhomText();
    static QString CloseReasonWords(FtpError error);
    QString ClosingBecause;           // set while CloseWithError closes the connection
    QString LastFinalReply;           // the last final reply line, for that reason
    bool ClosingTold = false;         // the end of the session told ClosingBecause
    void ControlClosed();
    void ControlTimedOut();
    void ReconnectionDecision();
    void ReconnectDecided();
    // Tells the attempt and starts it once the retry interval is over.
    void WaitToReconnect();
    void Reconnect();
    void ReconnectAfterDialQuestion();
    void ReconnectOverTheLine();
    void DisconnectionNotice();
    void AbandonCommand();
    void EndFailedReconnection();
    void RestoreProxyTarget();
    void KeepAliveTimerFired();
    void RestartKeepAliveTimer();
    void SetKeepAliveEnabled(bool enabled);
    void OnNoopReply(const QString& line);
    void OnQuitReply(const QString& line);
    void AbortTransfer();
    void OnAbortReply(const QString& line);
    bool SendRawBytes(const QByteArray& bytes, bool urgent);

    // ---- The transfer and its data connection (FtpData.cpp) ----
    // A step that sends the transfer command once the data connection is prepared.
    using TTransferStep = void (TMFtp::*)();
    void BeginTransfer(TTransferKind kind);
    void SetTransferState(TTransferState next);
    bool TransferRunning() const;
    bool TransferAborting() const { return Transfer.State == TTransferState::Aborting; }
    // Runs `next` once `letter` is the type in force: at once when the server accepted
    // it earlier on this connection, after TYPE otherwise. A refused TYPE leaves no type
    // in force; it ends the transfer when `refusalFails`, else `next` runs anyway.
    void UseType(const QString& letter, TTransferStep next, bool refusalFails);
    void OnTypeReply(const QString& line);
    void SendTransferCommand(const QString& line, TReplyHandler continuation);
    // STOR or APPE when it may follow the passive command at once (see FtpData.cpp), else empty.
    QString TransferCommandThatMayGoAhead() const;
    void GiveUpCommandAhead();
    // The passive command was refused with the transfer command already on its way: that
    // command's replies are read as the transfer's own before it fails (or tries EPSV).
    bool AwaitOrphanedCommand(const QString& refusal, bool thenEpsv);
    void OnOrphanedCommandReply(const QString& line);
    // Whether the last ProbeNames found no file of this name; the answer is used once.
    bool TakeProbedAbsent(const QString& remoteName);
    // Prepares PASV or PORT for the running transfer, then runs `next`.
    void PrepareDataConnection(TTransferStep next);
    void OnPasvReply(const QString& line);
    void OnEpsvReply(const QString& line);
    // Connects the data socket to the control connection's peer, at the port announced.
    void ConnectPassiveData(quint16 port);
    void OnPortReply(const QString& line);
    void ListenForData();
    QString MakePortArgument();
    QString MakeEprtArgument();
    void DataConnectedForListing(TMSocket* socket);
    void DataConnectedForUpload(TMSocket* socket);
    // The upload's data connection stands (connected, or accepted): its data may flow.
    void UploadDataStands();
    // The data connection stands: counters and clock start from zero.
    bool DataConnectionStands();
    bool AcceptDataConnection();
    void ListingDataClosed(TMSocket* socket);
    // The two halves of a transfer's end; the second one to come completes it.
    void DataSideEnded();
    void FinalReplyArrived();
    // A refusal or error that ends the transfer now (no further reply is expected).
    void FailTransfer(FtpError error);
    void CompleteTransfer();
    // The session broke under the transfer: it ends silently with the session.
    void AbandonTransfer();
    void DataTimerFired();
    void RestartDataTimer();
    qint64 FinalReplyLimitMs() const;
    void CloseDataSockets();
    void ResetDataSockets();
    void FreeTransferStream();
    QString ControlPeerAddress();

    // ---- Listing (FtpListing.cpp) ----
    void ListingTypeInForce();
    void SendListCommand();
    bool UseMlsd() const;
    void ListingReader(TMSocket* socket);
    void OnListReply(const QString& line);
    void ListingCompleted();
    void SendKeepAliveListCommand();
    void KeepAliveReader(TMSocket* socket);
    void OnKeepAliveListReply(const QString& line);
    // "Temp/Listing.txt" under the program folder: the lines of the last listing.
    static QString ListingFile();
    // Appends to the listing file, which stays open while the listing runs.
    void WriteListingFile(const QByteArray& text);
    void CloseListingFile();
    void InstallListingHandlers(void (TMFtp::*reader)(TMSocket*));
    // Reads once from the data connection; the complete lines, the rest kept for later.
    TListingRead ReceiveListingLines();
    void ReportDroppedListingData(const TListingLine& dropped);
    // `listened`: InfoListened(), asked by the caller.
    void HandleListingLine(QStringView line, const QDateTime& now, bool listened);
    void AddListingEntry(const TListingEntry& entry, bool listened);
    // Whether the running listing has reached MaxListingEntries or MaxListingBytes.
    bool ListingBoundReached() const;
    // Stops reading the running listing at its bound (closes the data connection); the
    // server's reply to the broken transfer ends it with what was read.
    void CutListingOff();
    // Whether anyone is told of NotifyInfo's news (OnFtpInfo or a listener).
    bool InfoListened() const;
    void SaveListingToCache();
    // Preliminary and positive replies to a LIST; false for a refusal.
    bool TakeListReply(const QString& line);

    // ---- Upload (FtpUpload.cpp) ----
    void UploadTypeInForce();
    void OnSizeReply(const QString& line);
    void StartUploadDataConnection();
    void InstallUploadHandlers();
    void StorStep();
    void AppeStep();
    void RestStep();
    void OnRestReply(const QString& line);
    void UploadSender(TMSocket* socket);
    void OnStorReply(const QString& line);
    static QString StorRefusalText(const QString& line);
    // Asks the host about the existing target; ExistingTargetDecided goes on.
    void DecideAboutRemoteFile();
    void ExistingTargetDecided();
    bool SendBurst(bool& moreToSend);
    bool SendBurstByKernel(bool& moreToSend);
    bool HashSentRange(qint64 from, qint64 count);
    void EndUploadData();
    void CloseUploadTls();
    void UploadTlsClosed();
    void ServerClosedUploadData(TMSocket* socket);
    QString FileTypeLetter() const;
    bool ExistenceCheck() const;

    // ---- Existence probes (FtpProbe.cpp) ----
    enum class TProbeStage { Size, Mlst };
    void SendProbes(TProbeStage stage);
    void OnProbeReply(const QString& line);
    void JudgeProbeReply(TNameProbe& probe, const QString& line);

    // ---- Checks after a file was stored (FtpUploadChecks.cpp) ----
    void ChooseStoredCheck();
    void CheckStoredFile();
    void StartSizeCheck(const QString& why = QString());
    void OnVerifySizeReply(const QString& line);
    qint64 ExpectedStoredSize() const;
    bool TakeLateCheckReply(const QString& line);
    void JudgeLateCheck(const QString& line);
    void OnLateCheckAloneReply(const QString& line);
    void LoseLateCheck(const QString& why);
    void SendHashCommand();
    void OnOptsHashReply(const QString& line);
    void OnHashReply(const QString& line);
    void StoredCopyDiffers(const QString& detail);
    void KeepModificationTime();
    void OnMfmtReply(const QString& line);
    // A note shown once per session (what this server cannot do).
    void NoteOnce(const QString& text);

    // ---- Published property storage ----
    bool FAsynchronous = true;
    quint32 FNoopIntervalMs = 120 * 1000;
    bool FKeepOpen = true;
    bool FNoopStyle = true;
    QString FTheFile;
    bool FSetInitialDirOnLogin = false;
    bool FAutoRetry = true;
    bool FErrorTrapped = false;
    QString FUsername = QStringLiteral("anonymous");
    QString FPassword = QStringLiteral("skiffer@example.com");
    QString FAccount;
    QString FProxyUsername;
    QString FProxyPassword;
    int FRetries = 5;
    quint16 FRetryInterval = 5;
    TMFtpServerType FServerType = ftpstAutoDetect;
    QString FInitialDirectory;
    QString FFileMask;
    bool FCache = false;
    int FCacheExpire = 7;
    TMFtpTransferType FTransferMode = BinaryTransfer;
    TMFtpProxyType FProxyType = proxyNone;
    QString FProxyServer;
    int FProxyPort = 21;
    bool FPassive = false;
    QString FLastLineRecv;
    int FLastValue = 0;
    QString FTransactionReply;
    QString FVersion = QStringLiteral("Corvane's FTP Engine - 4.1.0.1");
    QString FCurrentFile;
    bool FStampUpload = false;
    bool FDoingCancel = false;
    QString FNameEncoding;
    TListCommand FListCommand = TListCommand::Auto;
    bool FKeepTimes = false;
    TVerifyMode FVerify = TVerifyMode::Size;
    TReconnectPrompt FReconnectPrompt;
    TDialPrompt FDialPrompt;
    TFtpSecurity FSecurity = TFtpSecurity::None;
    TTlsMaxVersion FTlsMaxVersion = TTlsMaxVersion::Tls13;
    TCertificatePrompt FCertificatePrompt;
    TCertificateInfo FCertificate;
    QString FTrustNote;  // how the certificate was accepted, for the log
    std::unique_ptr<TTlsClientContext> TlsContext;

    // ---- Public state storage ----
    bool FBusy = false;
    bool FConnected = false;
    bool FLoggedIn = false;
    QString FCurrentDirectory;
    qint64 FBytesTransferred = 0;
    TMFtpTransferType FDefaultTransferMode = AutoMode;
    TFtpOperation FCurrentOperation = opNone;
    FtpError FLastError = feNone;
    bool FResumeSupported = false;

    // ---- Command and reply state ----
    TReplyHandler ReplyHandler = nullptr;
    TFtpLineSplitter PartialLine;     // bytes after the last complete line
    bool LineInProgress = false;
    TFtpReplyAssembler MultiLine;     // the multi-line reply that is open, if any
    QStringList ReplyLines;           // every line of the reply being assembled
    bool OperationOk = false;
    QString ErrorText;
    quint64 ConnectionSerial = 0;     // counts control sockets, so stale bytes are dropped
    std::unique_ptr<QTimer> ReplyTimer;  // a server that never answers is timed out

    // ---- Login state ----
    // The real target while the control connection goes to a proxy.
    struct TTarget {
        QString Server;
        quint16 Port = 21;
    };
    std::optional<TTarget> ProxiedTarget;
    bool SizeSupported = true;
    int RestartProbeRefusal = 0;      // the reply number of the login's REST 100
    bool NoopSupported = true;
    // The TYPE the server accepted last on this control connection; empty after a
    // connect or reconnect, after a refused TYPE and after a quoted command.
    QString TypeInForce;
    // The host saw, in a fresh listing of the folder, that the next upload's target does
    // not exist: that upload needs no SIZE probe.
    bool NextTargetAbsent = false;
    bool NextCheckLater = false;      // SetCheckLater, for the next upload
    std::optional<qint64> NextTargetSize;  // SetNextTargetSize, for the next upload
    // The names being probed (as sent), their answers, and where the replies stand.
    QStringList ProbeNamesAsked;
    QList<TNameProbe> Probes;
    QList<int> ProbesSent;            // the index of each name asked in this stage
    int ProbeReplies = 0;
    bool ProbeAwaitsType = false;     // TYPE I went out first: its reply comes first
    bool ProbeTypeRefused = false;    // a SIZE refused under another type says nothing
    TProbeStage ProbeStage = TProbeStage::Size;
    // The size check that goes out in front of the next command line (WriteCommandLine):
    // Written once it went, Alone when it went by itself (CheckNow).
    struct TLateSizeCheck {
        TLateCheckOutcome Outcome;
        qint64 Expected = 0;
        bool Written = false;
        bool Alone = false;
    } LateSizeCheck;
    int ReconnectCounter = 0;
    TFtpFeatures FFeatures;           // the server's answer to FEAT in this session
    TNameCodec NameCodec;             // names on the wire: UTF-8 until FEAT says otherwise
    bool EpsvInsteadOfPasv = false;   // the server refused PASV but announced EPSV
    // Whether STOR or APPE may follow PASV or EPSV at once, before the server's reply,
    // which saves a round trip per file. Unproven on a new connection; once a passive
    // transfer has worked on it the pair is sent; a transfer whose command went ahead and
    // failed turns it off for the rest of the session.
    enum class TCommandAhead { Unproven, Allowed, Off } CommandAhead = TCommandAhead::Unproven;
    // Final replies still to come for commands sent ahead of a step that was given up:
    // they answer nothing the engine waits for, and are read and dropped.
    int RepliesToDrop = 0;
    bool MlsdRefused = false;         // the server refused MLSD: LIST for the rest of the session
    QStringList SessionNotes;         // notes already shown in this session

    // ---- Session state ----
    TSessionState Session = TSessionState::Disconnected;
    std::unique_ptr<QTimer> KeepAliveTimer;
    // The host has been told that a session stands, so it must be told when it ends.
    bool DisconnectionReport = false;
    QString SavedDirectory;

    // ---- The transfer ----
    std::unique_ptr<TMSocket> FDataSocket;
    std::unique_ptr<TMSocket> FListenSocket;
    struct TTransfer {
        TTransferKind Kind = TTransferKind::Listing;
        TTransferState State = TTransferState::Idle;
        FtpError Error = feNone;                  // the first error told while it ran
        TTransferStep AfterDataPrepared = nullptr;  // sends LIST, STOR, APPE or REST
        bool PreliminarySeen = false;             // a 1xx came before the final reply
        // STOR or APPE went out right behind PASV or EPSV. Pending: its reply is not yet
        // claimed by the transfer's step.
        bool CommandWentAhead = false;
        bool CommandAheadPending = false;
        // Abort asked for while the command ahead was pending: done once it is claimed.
        bool AbortWhenClaimed = false;
        // After ABOR: the final replies still to come (the transfer's own, unless it came
        // already, and the one to ABOR), and those that came.
        int AbortRepliesDue = 0;
        int AbortReplies = 0;
        // Listings:
        bool Mlsd = false;                        // MLSD facts, not LIST lines
        // Uploads:
        QString RemoteName;
        std::unique_ptr<QFile> Stream;            // the local file
        qint64 RemoteSize = 0;                    // size of the existing target, 0 when none
        qint64 RestartOffset = 0;                 // where a resumed upload starts
        qint64 UploadSize = 0;                    // the local file's size when the data began
        bool AsciiFile = false;                   // the file goes out with TYPE A
        // Binary data on a plain connection goes from the file cache to the socket by the
        // kernel; a system that cannot (or a file it cannot send so) is copied instead.
        enum class TSender { Kernel, Copy } Sender = TSender::Copy;
        QString LocalPath;                        // the local file, as opened
        qint64 LocalSize = 0;                     // its size when the upload began
        bool Appended = false;                    // APPE: the server adds to its file
        // All of the file went out over TLS and close_notify with it: the data side ends
        // once the server has answered it (CloseUploadTls).
        bool DataClosing = false;
        // How the stored copy is checked once the server has confirmed it.
        enum class TCheck { None, Text, Size, Hash } Check = TCheck::None;
        std::shared_ptr<TStreamHash> Hash;        // of the bytes sent, as they go out
        qint64 HashedBytes = 0;
        QString HashCommand;                      // HASH, XSHA256, XSHA1, XMD5 or XCRC
        bool HashNeedsOpts = false;               // HASH: the algorithm must be chosen first
        bool TargetAbsent = false;                // no SIZE probe: the host knows
        // The server said there is no file of this name (SIZE, or the last ProbeNames):
        // a STOR orphaned by a refused PASV could empty nothing, so it may go ahead.
        bool TargetFree = false;
        // PASV or EPSV was refused with STOR or APPE on its way behind it: the refusal,
        // kept until that command's own replies have ended, and whether EPSV follows.
        QString OrphanRefusal;
        bool EpsvAfterOrphan = false;
        std::optional<qint64> TargetSize;         // no SIZE probe: the host's probe found it
        bool CheckLater = false;                  // the size check goes with the next command
        // The TYPE asked for and the step that follows its reply.
        QString TypeAsked;
        QString TypeRefused;                      // asked once in this transfer: not again
        TTransferStep AfterType = nullptr;
        bool TypeRefusalFails = false;
    };
    TTransfer Transfer;
    std::unique_ptr<QTimer> DataTimer;  // a data connection that stalls is given up
    quint64 AbortSerial = 0;          // counts aborts: a wait for an earlier one's reply ends
    QElapsedTimer TransferClock;      // started when the data connection is established
    qint64 ElapsedTime = 0;           // ms from establishment to closing

    // ---- Listing state ----
    std::unique_ptr<TMFtpFileInfoList> FFileList;
    std::unique_ptr<TMFtpFileInfoList> FDirectoryList;
    std::unique_ptr<TMFtpFileInfoList> NewFileList;
    std::unique_ptr<TMFtpFileInfoList> NewDirectoryList;
    QStringList ListingLines;         // raw lines of the running listing
    TListingLineReader ListingLineRest;  // the listing reader, with its unfinished line
    std::unique_ptr<QFile> ListingOut;   // the listing file while a listing writes it
    bool ListedFromCache = false;
    int UnreadLines = 0;              // lines of the last listing that named no entry
    enum class TListingExtent { Whole, CutOff };
    TListingExtent ListingExtent = TListingExtent::Whole;  // of the last listing from the server
    int ListingEntryBound = MaxListingEntries;
    qint64 ListingByteBound = MaxListingBytes;
    bool ListingSaidFailed = false;   // its positive reply said it failed

private:
    struct InfoSlot { TMFtpInfoListener handler; void* data = nullptr; };
    struct ErrorSlot { TMFtpErrorListener handler; void* data = nullptr; };
    struct EventSlot { TMFtpEventListener handler; void* data = nullptr; };
    std::array<InfoSlot, ListenerSlots> InfoListeners;
    std::array<ErrorSlot, ListenerSlots> ErrorListeners;
    std::array<std::array<EventSlot, ListenerSlots>, EventCount> EventListeners;
};
