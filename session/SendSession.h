// One Send-To session, the same for the window and for --batch: the profile, the
// engine's set-up, connect and login, the default folder, the existing-name policy, the
// files one after the other, QUIT, and stopping on Cancel. The faces only show, ask and
// report: they answer the session's questions (TSessionQuestions) and listen to its
// signals and to the engine it owns.
#pragma once

#include "session/FailureText.h"
#include "session/OverwriteDecision.h"
#include "session/SendSelection.h"
#include "session/UploadConnection.h"
#include "ftp/Ftp.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TCVNMFTP;

// What the server told about a name in the upload folder; empty texts: not told.
struct TRemoteFacts {
    std::optional<qint64> size;
    QString modified;
};

// The facts behind the existing-target question.
struct TExistingTarget {
    TSendFile local;
    TRemoteFacts remote;
};
// "1,234 bytes, 16/12/2026 12:00:01" (or "unknown" parts), for the prompt and the terminal.
QString LocalFactsText(const TSendFile& file);
QString RemoteFactsText(const TRemoteFacts& facts);

enum class TFileOutcome { Stored, Skipped, Failed, NotSent };

struct TFileResult {
    TSendFile file;
    TFileOutcome outcome = TFileOutcome::NotSent;
    QString problem;  // empty when stored
};

// The reasons of files that were not sent, as the faces report them.
inline const QString NotSentCancelled = QStringLiteral("not sent: the run was cancelled");
inline const QString NotSentNotConnected = QStringLiteral("not sent: not connected to the server");
inline const QString ExistsSkipped = QStringLiteral("exists on the server: skipped");

// What an upload came to, as the session saw it.
struct TUploadFacts {
    bool stored = false;   // the engine reported the file stored
    bool skipped = false;  // the existing target was kept
    bool resumed = false;  // the answer was to resume
    std::optional<qint64> remoteSize;
    QStringList errors;    // told while it ran
};
TFileResult UploadOutcome(const TSendFile& file, const TUploadFacts& facts, bool stopping);

// The questions a face answers; an unset question gets the answer that changes nothing.
struct TSessionQuestions {
    // niUsername or niPassword: the value, or empty for none.
    std::function<QString(TMFtpInfoNeeded need)> Login;
    // An existing target while OverwriteDecision still asks.
    std::function<TOverwriteDecision(const TExistingTarget& target)> Overwrite;
    // A server certificate that does not verify and is not the one trusted for its host
    // and port. trustedBefore: the other fingerprint trusted there, empty when none.
    // Unset: Cancel. "Trust always" is stored by the session.
    std::function<TCertificateAnswer(const TCertificateQuestion& question, const QString& trustedBefore)> Certificate;
    // The connection broke during a run: connect again, with how many attempts, or give
    // up. failedAttempts: 0 for a fresh break, else the attempts made since it that
    // failed. Unset: the run is not continued on a new connection.
    std::function<TReconnectAnswer(int failedAttempts)> Reconnect;
};

// How far the whole run has come: files finished (stored, skipped, failed or not sent)
// and bytes, with what the running uploads have sent of their files so far.
struct TRunProgress {
    int filesDone = 0;
    int files = 0;
    qint64 bytesDone = 0;
    qint64 bytes = 0;
};

enum class TSessionPhase {
    Idle,          // no profile opened
    LoggingIn,     // connecting, logging in, entering the default folder
    Ready,         // logged in, the folder listed (or its listing failed)
    Reconnecting,  // the connection broke during a run: waiting, connecting, logging in
                   // and entering the run's folder again
    Stopping,      // Cancel: no further file; the running transfer is aborted, then QUIT
    Ended,         // QUIT went out, or the connection is gone
};

class TSendSession : public QObject {
    Q_OBJECT
public:
    explicit TSendSession(QObject* parent = nullptr);
    ~TSendSession() override;

    TCVNMFTP* Engine() const { return engine_; }
    TSessionPhase Phase() const { return phase_; }
    void SetQuestions(TSessionQuestions questions) { questions_ = std::move(questions); }

    // The files of the run, and the arguments refused for them.
    void SelectFiles(const QStringList& arguments);
    const QList<TSendFile>& Files() const { return files_; }
    const QList<TRefusedFile>& Refused() const { return refused_; }
    // The remote folders the folder trees among the arguments need, each after its parent.
    const QStringList& Folders() const { return folders_; }
    // Entries of those trees left out on purpose, for the log.
    const QStringList& SelectionNotes() const { return notes_; }

    // Reads the profile, configures the engine and connects (returns at once). Throws as
    // assigning a profile does ("Already connected.", a password that is not hex); an
    // empty path does nothing.
    void Open(const QString& profilePath);
    QString ProfilePath() const { return profilePath_; }
    QString DefaultDirectory() const { return defaultDirectory_; }

    // Waits (on the engine's events, with a deadline) until the login and the default
    // folder are done. False with the reason when the session cannot send; a default
    // folder that the server refused is such a reason.
    bool WaitUntilReady(QString* problem);
    // Where the login stands, without waiting: still going, ready to send, or failed with
    // the reason (as WaitUntilReady gives it). Changed tells when it may have moved.
    enum class TReadiness { Pending, Ready, Failed };
    TReadiness Readiness(QString* problem) const;

    // Uploads the files into the current remote folder, one after the other. A running
    // operation (the login, a keep-alive) is waited for first. Stop ends it early: the
    // files not begun are reported as not sent.
    QList<TFileResult> SendFiles();

    // How many connections upload at once: the profile's Connections unless set here
    // (clamped to 1 to 8). With one, the files go one after the other as always.
    void SetConnections(int count);
    int Connections() const;
    // The run follows the login at once (the batch mode): the further connections log in
    // together with the first instead of after its login and listing, when the first
    // login can ask nothing that they need (a user name, a password, a certificate).
    // Call right after Open; the connections are closed if no run on several follows.
    void LogInTogether();

    // Cancel: no further file is sent, the running transfer is aborted, and QUIT goes
    // out as soon as the engine is free (at once when nothing runs).
    void Stop();
    // QUIT without waiting for the reply (nothing happens when not connected).
    void Quit();
    // Waits for the end of the session after Quit or Stop, at most ms.
    bool WaitUntilEnded(int ms);

    // A session that the user would have to stop: the engine works, or files are sent.
    bool Running() const;

    // The run of SendFiles, on every connection together (all zero before the first run).
    TRunProgress RunProgress() const;

signals:
    void FileStarted(int number, int count, const TSendFile& file);
    void FileFinished(int number, int count, const TFileResult& result);
    // A line for the session log that the engine does not write itself.
    void Notice(const QString& text);
    // Anything a wait may be waiting for has happened.
    void Changed();
    // A further connection of the run (number 2 and up) is opened, or about to go: the
    // faces log its lines with "[number]" before them.
    void ConnectionOpened(TMFtp* engine, int number);
    void ConnectionClosing(TMFtp* engine, int number);

private:
    void SetUpEngine(TCVNMFTP& engine);
    QList<TFileResult> SendInTurn();
    QList<TFileResult> SendInParallel(int wanted);
    bool LearnFolders();
    void OpenConnections(int wanted);
    void OpenFurtherConnections(int wanted, const QString& folder);
    void OpenWaitingFurtherConnections();
    void ConnectionChanged();
    void UpdateConnections();
    // writtenBefore: files given back after a break under their STOR (sent again unasked).
    bool HandOut(TUploadConnection& connection, std::deque<int>& queue, const QSet<int>& writtenBefore,
                 const std::function<void(int, TFileResult)>& finish);
    bool ReconnectFirstConnection();
    TFileResult ResultOf(const TUploadConnection& connection, const TSendFile& file) const;
    void CloseConnections();
    int AliveConnections() const;
    void EngineEvent(int index);
    void LoggedIn();
    void DirectoryChanged();
    void ListCurrentFolder();
    void EngineReady();
    void Info(FtpInfo info, const QString& text);
    void NeedInfo(TMFtpInfoNeeded need, QString& value);
    bool PasswordFromKeyring(QString& value);
    TOverwriteDecision Decide(const TExistingTarget& target);
    TCertificateAnswer DecideCertificate(const TCertificateQuestion& question);
    // checkLater: another file follows, so the size check of this one may go out with it.
    TFileResult SendOne(int index, bool checkLater);
    TFileResult SendInFolder(int index, bool checkLater);
    TFileResult SendAgainAfterBreak(int index, bool checkLater, TFileResult broken);
    bool BrokeUnder(const TFileResult& result) const;
    bool ConnectionStands() const;
    bool Reconnect();
    bool ConnectAgain();
    void SettleHeldFile();
    void ReportHeldFile();
    std::optional<QString> EnsureFolder(const QString& folder);
    std::optional<QString> EnterFolder(const QString& folder);
    QString RemoteFolderPath(const QString& folder) const;
    bool TargetMatters() const;
    void ProbeAhead(int from);
    // keep: the answer stays for a later look (the files are handed out later).
    TNameProbe KnownTarget(int index, bool keep = false);
    void NoteListingDecides();
    std::optional<QString> ProtectExistingName(const TSendFile& file, const TNameProbe& target, bool& skipped);
    bool WaitFor(const std::function<bool()>& done, int deadlineMs);
    bool ListingFresh() const;
    bool EngineFree() const;
    bool LoginGaveUp() const;
    QString ServerText() const;
    void QuitWhenFree();

    TCVNMFTP* engine_;
    TSessionQuestions questions_;
    TSessionPhase phase_ = TSessionPhase::Idle;
    QList<TSendFile> files_;
    QList<TRefusedFile> refused_;
    QStringList folders_;
    QStringList notes_;
    // The folder trees: the upload folder the run started in, the folder below it that
    // the engine stands in, and what became of each folder of the trees.
    enum class TFolderState { Existing, Made, Failed };
    QString baseDirectory_;
    std::optional<QString> currentFolder_;  // nullopt: not known after a failed change
    QHash<QString, TFolderState> folderStates_;
    QHash<QString, QString> folderProblems_;
    // What the folders made by this run hold (folded names): entering one needs no listing.
    QHash<QString, QSet<QString>> madeContents_;
    std::optional<QSet<QString>> namesOfNextFolder_;
    std::optional<qsizetype> errorsBeforeRunFolder_;  // set while the run changes folders
    QString profilePath_;
    bool keyringAsked_ = false;  // the keyring answered (or failed) this login's password
    QString defaultDirectory_;
    bool enteringDefault_ = false;
    qsizetype errorsBeforeFolder_ = 0;
    bool defaultFolderFailed_ = false;
    QString folderProblem_;
    bool sending_ = false;
    bool listingDone_ = false;
    bool quitDone_ = false;
    bool listingOk_ = false;                  // the last listing of the current folder
    QHash<QString, TRemoteFacts> remoteNames_;  // from that listing and from this run
    // Every name of that listing (files and folders) and of this run's files, folded: a
    // server may ignore case. Trusted only when the listing was read whole.
    QSet<QString> foldedNames_;
    bool listingWhole_ = false;
    // What the server said of the targets of the run's files not yet sent, by their path
    // in the run; and whether the log said that only the listing can tell.
    QHash<QString, TNameProbe> probed_;
    bool blindNoted_ = false;
    QElapsedTimer listedAt_;
    QStringList errorsSeen_;                  // every error text of the session, in order
    TFailureText failureText_;
    qsizetype errorsAtOpen_ = 0;
    const TSendFile* current_ = nullptr;      // the file being sent
    // How far the upload of current_ came: STOR (or APPE) out means the server may hold
    // a part of it, written by this run.
    enum class TUploadStage { Preparing, Written };
    TUploadStage currentStage_ = TUploadStage::Preparing;
    // A file sent again after its connection broke under it: the part on the server is
    // this run's, so nobody is asked; it is resumed where that is sound, else sent whole.
    enum class TResend { Resume, Whole };
    std::optional<TResend> resend_;
    // Whether a run goes on over a new connection when its connection breaks (the
    // engine's AutoRetry when the session was opened: the engine's own reconnection is
    // turned off at the login, since it cannot carry a run).
    bool retryRun_ = true;
    QList<FtpError> errorCodes_;              // beside errorsSeen_
    bool currentStored_ = false;
    bool currentSkipped_ = false;
    std::optional<TOverwriteDecision> currentDecision_;
    // The results of the run so far, and the stored file whose size check goes out with
    // the next file's commands: it is reported once the check is answered.
    QList<TFileResult> runResults_;
    struct THeldFile {
        int index = 0;
        int count = 0;
        std::optional<TLateCheckOutcome> checked;
    };
    std::optional<THeldFile> held_;
    bool quitPending_ = false;
    int infoSlot_ = -1;
    int errorSlot_ = -1;
    QList<QPair<int, int>> eventSlots_;

    // Several connections at once.
    std::optional<int> connectionsOverride_;
    int profileConnections_ = 1;
    QString loginUser_;        // what the face answered at the login, for the other logins
    QString loginPassword_;
    bool furtherLoginsWait_ = false;  // LogInTogether: they connect once this one stands
    struct TFolderNames {
        QSet<QString> folded;
        QHash<QString, TRemoteFacts> facts;
    };
    QHash<QString, TFolderNames> folderNames_;  // the names of each folder of the run
    std::vector<std::unique_ptr<TUploadConnection>> connections_;
    bool parallel_ = false;
    quint64 connectionChanges_ = 0;
    QString acceptedCertificate_;  // the fingerprint the user accepted in this session
    TRunProgress finished_;  // the files of the run that ended, and the run's totals
};
