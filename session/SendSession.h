// One Send-To session, the same for the window and for --batch: the profile's client,
// connect and login, the default folder, the existing-name policy, the files one after
// the other or on several connections, QUIT, and stopping on Cancel. The session speaks
// to the server only through the remote client (remote/): it never knows the protocol.
// The faces only show, ask and report: they answer the session's questions
// (TSessionQuestions) and listen to its signals and to its client's log lines.
#pragma once

#include "remote/RemoteClient.h"
#include "session/OverwriteDecision.h"
#include "session/SendSelection.h"
#include "session/SessionTask.h"
#include "session/UploadConnection.h"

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

// What a store came to, as a file of the run: the client's result, read with what the
// session knows (a cancelled run, a resume that had nothing to send).
TFileResult FileResultOf(const TSendFile& file, const TStoreResult& stored, bool stopping);

// The questions a face answers. A question returns at once and its answer comes once,
// later or at once, through the function given with it; an unset question gets the
// answer that changes nothing.
struct TSessionQuestions {
    // A user name or password the profile lacks: the value, or empty for none.
    std::function<void(const TLoginQuestion& question, TAnswerTo<QString> answer)> Login;
    // An existing target while OverwriteDecision still asks.
    std::function<void(const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer)> Overwrite;
    // A server identity that does not verify and is not the one trusted for its host and
    // port (identity.trustedBefore: the other one trusted there). Unset: Cancel.
    // "Trust always" is stored by the session.
    std::function<void(const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer)> Identity;
    // The connection broke during the login: connect again with this many attempts, or
    // nullopt.
    std::function<void(TAnswerTo<std::optional<int>> answer)> Reconnect;
    // The connection broke during a run: connect again with this many attempts, or
    // nullopt. failedAttempts: 0 for a fresh break, else the attempts made since it that
    // failed. Unset: the run is not continued on a new connection.
    std::function<void(int failedAttempts, TAnswerTo<std::optional<int>> answer)> ReconnectRun;
    // Off line before a connection: dial the configured entry (true) or not. Unset: no.
    std::function<void(const QString& question, TAnswerTo<bool> answer)> Dial;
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
    // factory: makes the clients for a profile and outlives the session; the program's
    // own (ClientFactory) when none is given.
    explicit TSendSession(QObject* parent = nullptr, TRemoteClientFactory* factory = nullptr);
    ~TSendSession() override;

    // The client of the session's first connection (null before Open).
    TRemoteClient* Client() const { return client_.get(); }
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

    // Reads the profile, makes its client and connects (returns at once; ClientMade
    // comes first). Throws as making the client does (a password that is not hex); an
    // empty path does nothing; a session that is connected already throws
    // "Already connected.".
    void Open(const QString& profilePath);
    QString ProfilePath() const { return profilePath_; }
    QString DefaultDirectory() const { return defaultDirectory_; }

    // Where the login stands: still going, ready to send, or failed with the reason (a
    // default folder that the server refused is such a reason). LoginDone tells when it
    // is over.
    enum class TReadiness { Pending, Ready, Failed };
    TReadiness Readiness(QString* problem) const;

    // The user goes into another folder (a path as the client takes it, ".." for the
    // parent): entered, then listed; the files go there. Nothing happens while the
    // client works or files are sent.
    void Browse(const QString& folder);

    // Uploads the files into the current remote folder (returns at once; RunEnded gives
    // every file's result). A login still under way is waited for first. Stop ends the
    // run early: the files not begun are reported as not sent.
    void Send();

    // How many connections upload at once: the profile's Connections unless set here
    // (clamped to 1 to 8). With one, the files go one after the other as always.
    void SetConnections(int count);
    int Connections() const;
    // The run follows the login at once (the batch mode): the further connections log in
    // together with the first instead of after its login and listing, when the first
    // login can ask nothing that they need (a user name, a password, an identity), else
    // as soon as the first login has passed (every question answered), while it still
    // lists the folder. Call right after Open; the connections are closed if no run on
    // several follows.
    void LogInTogether();

    // Whether a run goes on over a new connection when its connection breaks, and how long
    // it waits before each attempt (the site's settings unless set here).
    void SetReconnecting(bool on) { reconnectOverride_ = on; }
    void SetRetryInterval(int seconds) { retryIntervalOverride_ = seconds; }
    TRetrySettings RetrySettings() const;

    // Cancel: no further file is sent, the running transfer is aborted, and QUIT goes
    // out as soon as the client is free (at once when nothing runs).
    void Stop();
    // QUIT without waiting for the reply (nothing happens when not connected).
    void Quit();
    // The connection is gone (after Quit or Stop, or closed by the server); Closed tells
    // when.
    bool ConnectionClosed() const;

    // A session that the user would have to stop: the client works, or files are sent.
    bool Running() const;

    // The run of SendFiles, on every connection together (all zero before the first run).
    TRunProgress RunProgress() const;

signals:
    // The client of the first connection was made (before it connects): the faces bind
    // their log and views to it.
    void ClientMade(TRemoteClient* client);
    // The login and the default folder are done: ok, or the reason.
    void LoginDone(bool ok, const QString& problem);
    void FileStarted(int number, int count, const TSendFile& file);
    void FileFinished(int number, int count, const TFileResult& result);
    // The run of Send is over: every file's result, in the order of the files.
    void RunEnded(const QList<TFileResult>& results);
    // The connection is gone.
    void Closed();
    // A line for the session log that the client does not write itself.
    void Notice(const QString& text);
    // A listing of the first connection's current folder came through (the folder view
    // shows it).
    void FolderListed(const TRemoteListing& listing);
    // Anything a wait may be waiting for has happened.
    void Changed();
    // A further connection of the run (number 2 and up) is opened, or about to go: the
    // faces log its lines with "[number]" before them.
    void ConnectionOpened(TRemoteClient* client, int number);
    void ConnectionClosing(TRemoteClient* client, int number);

private:
    // A file whose connection broke under it, and how far it came.
    struct TBrokenFile {
        int index = -1;
        TFileResult result;
        TStoreResult stored;
    };
    // What protects an existing target: the reason not to send the file, or what was
    // decided for it (nothing when it does not exist or does not matter).
    struct TProtection {
        std::optional<QString> problem;
        std::optional<TOverwriteDecision> decision;
    };

    void Launch(TTask<> task);
    template <typename T>
    TResultOf<T> Result(typename TResultOf<T>::TCall call, int deadlineMs = -1)
    {
        return TResultOf<T>(this, std::move(call), deadlineMs);
    }
    TRemoteQuestions ClientQuestions();
    void Connected(const TRemoteResult& result);
    TTask<> ListAfterLogin();
    TTask<> Run();
    TTask<QList<TFileResult>> SendAll();
    TTask<QList<TFileResult>> SendInTurn();
    TTask<QList<TFileResult>> SendInParallel(int wanted);
    TTask<bool> LearnFolders();
    void OpenConnections(int wanted);
    void OpenFurtherConnections(int wanted, const QString& folder);
    // LogInTogether: when the further connections log in (None: at the run, or already).
    enum class TFurtherLogins { None, WhenConnecting, WhenLoggedIn };
    void OpenWaitingFurtherConnections(TFurtherLogins when);
    void ConnectionChanged();
    void UpdateConnections();
    // writtenBefore: files given back after a break under their STOR (sent again unasked).
    // finish: reports a file's result. False when no file can be handed out now.
    TTask<bool> HandOut(TUploadConnection& connection, std::deque<int>& queue, const QSet<int>& writtenBefore,
                        const std::function<void(int, TFileResult)>& finish);
    TTask<bool> ReconnectFirstConnection();
    TTask<> CloseConnections();
    TTask<> CloseThenQuit();
    int AliveConnections() const;
    void ClientEnded();
    TTask<> ListCurrentFolder();
    void TakeListing(const std::optional<TRemoteListing>& listing);
    TTask<TOverwriteDecision> Decide(TExistingTarget target);
    void AskOverwrite(const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer);
    void DecideIdentity(TServerIdentity identity, TAnswerTo<TIdentityAnswer> answer);
    void DecideFoundTarget(const QString& name, const TNameFacts& target, TAnswerTo<std::optional<TOnExisting>> answer);
    // checkLater: another file follows, so the check of this one may go out with it.
    // The file's result is reported once it is in (it may come during the next file).
    TTask<> SendOne(int index, bool checkLater);
    TTask<> SendInFolder(int index, bool checkLater);
    TTask<> SendAgainAfterBreak(int index, bool checkLater);
    TTask<std::optional<TBrokenFile>> SendTaken(int index, bool checkLater);
    // The result of the file being sent: reported, or kept when its connection broke
    // under it (the run sends it again on a new one).
    void CurrentFileDone(int index, const TFileResult& result, const TStoreResult& stored = {});
    bool BrokeUnder(const TFileResult& result) const;
    TTask<bool> Reconnect();
    TTask<bool> ConnectAgain();
    void FileDone(int index, const TFileResult& result);
    TTask<> SettleHeldFile();
    TTask<std::optional<QString>> EnsureFolder(QString folder);
    TTask<std::optional<QString>> EnterFolder(QString folder);
    QString RemoteFolderPath(const QString& folder) const;
    bool TargetMatters() const;
    TTask<> ProbeAhead(int from);
    // keep: the answer stays for a later look (the files are handed out later).
    TTask<TNameFacts> KnownTarget(int index, bool keep = false);
    TTask<TNameFacts> FreeOrShown(int index);
    void NoteListingDecides();
    TTask<TProtection> ProtectExistingName(TSendFile file, TNameFacts target);
    bool ListingFresh() const;
    bool ClientFree() const;
    bool ClientReady() const;
    void QuitWhenFree();
    QString ServerText() const;

    TRemoteClientFactory& factory_;
    std::unique_ptr<TRemoteClient> client_;
    TSessionQuestions questions_;
    TSessionPhase phase_ = TSessionPhase::Idle;
    QList<TSendFile> files_;
    QList<TRefusedFile> refused_;
    QStringList folders_;
    QStringList notes_;
    // The folder trees: the upload folder the run started in, the folder below it that
    // the client stands in, and what became of each folder of the trees.
    enum class TFolderState { Existing, Made, Failed };
    QString baseDirectory_;
    std::optional<QString> currentFolder_;  // nullopt: not known after a failed change
    QHash<QString, TFolderState> folderStates_;
    QHash<QString, QString> folderProblems_;
    // What the folders made by this run hold (folded names): entering one needs no listing.
    QHash<QString, QSet<QString>> madeContents_;
    QString profilePath_;
    QString defaultDirectory_;
    QString loginProblem_;
    bool loginDone_ = false;
    bool sending_ = false;
    bool quitDone_ = false;
    bool listingOk_ = false;                  // the last listing of the current folder
    QHash<QString, TRemoteFacts> remoteNames_;  // from that listing and from this run
    // Every name of that listing (files and folders) and of this run's files, folded: a
    // server may ignore case. Trusted only when the listing was read whole.
    QSet<QString> foldedNames_;
    bool listingWhole_ = false;
    // What the server said of the targets of the run's files not yet sent, by their path
    // in the run; and whether the log said that only the listing can tell.
    QHash<QString, TNameFacts> probed_;
    bool blindNoted_ = false;
    QElapsedTimer listedAt_;
    // The file being sent (index), and what was decided for its existing target.
    int current_ = -1;
    std::shared_ptr<bool> sendAlive_ = std::make_shared<bool>(true);  // one per SendOne
    std::optional<TOverwriteDecision> currentDecision_;
    // The results of the run so far; a stored file whose check rides with the next
    // file's commands is reported once its result is in.
    QList<std::optional<TFileResult>> runResults_;
    int runCount_ = 0;
    int reported_ = 0;  // the files reported so far, in order
    std::optional<int> held_;
    bool quitPending_ = false;
    bool cancelled_ = false;  // Stop came: no further file goes, whatever the phase is now
    std::optional<QString> browseWanted_;  // a folder the user went into while the client worked
    std::optional<TBrokenFile> broken_;
    // Sending a file again after a break: its result is taken here, not reported.
    bool takeResult_ = false;
    std::optional<TBrokenFile> taken_;
    // A file sent again after a break: the part on the server is this run's, so nobody is
    // asked; it is resumed where that is sound, else sent whole.
    enum class TResend { Resume, Whole };
    std::optional<TResend> resend_;
    std::optional<bool> reconnectOverride_;
    std::optional<int> retryIntervalOverride_;

    // Several connections at once.
    std::optional<int> connectionsOverride_;
    int profileConnections_ = 1;
    TFurtherLogins furtherLogins_ = TFurtherLogins::None;
    struct TFolderNames {
        QSet<QString> folded;
        QHash<QString, TRemoteFacts> facts;
    };
    QHash<QString, TFolderNames> folderNames_;  // the names of each folder of the run
    std::vector<std::unique_ptr<TUploadConnection>> connections_;
    bool parallel_ = false;
    quint64 connectionChanges_ = 0;
    QString acceptedIdentity_;  // the fingerprint the user accepted in this session
    TRunProgress finished_;  // the files of the run that ended, and the run's totals

    TConditionWaits waits_;
    // The flows under way (the login's listing, a run, a question's answer); last, so
    // that they go before anything they use.
    std::vector<std::unique_ptr<TTask<>>> tasks_;
};
