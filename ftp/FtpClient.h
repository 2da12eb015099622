// The remote client over FTP: the session's verbs carried out by the engine, which runs
// asynchronously throughout (every engine operation returns at once; its end is the
// engine's "ready" event). Everything FTP-specific that the session must not know lives
// here: the transfer type of a file, the existence probes, the size check that rides
// with the next command, MKD and CWD, the listing's records turned into entries, the
// certificate question and the log lines of the engine's notices.
#pragma once

#include "ftp/FailureText.h"
#include "ftp/Ftp.h"
#include "remote/RemoteClient.h"

#include <QStringList>

#include <memory>
#include <optional>

// A password kept for the site outside the profile (the desktop keyring), or why there
// is none to be had.
struct TStoredPassword {
    std::optional<QString> password;
    QString problem;
};

struct TFtpClientSetup {
    // Entered right after the login; empty: the login's own folder.
    QString defaultFolder;
    // Asked once, the first time the server asks for a password; unset: none is kept.
    std::function<TStoredPassword()> storedPassword;
    // A connection that breaks during the login is tried again as the settings say (the
    // further connections of a run give their files back instead).
    bool retryLogin = true;
};

class TFtpClient : public TRemoteClient {
    Q_OBJECT
public:
    // engine: configured for the site (profile and settings applied), not connected.
    TFtpClient(std::unique_ptr<TMFtp> engine, TFtpClientSetup setup, QObject* parent = nullptr);
    ~TFtpClient() override;

    TRemoteCapabilities Capabilities() const override;
    QString CurrentFolder() const override;
    bool Idle() const override { return verb_ == TVerb::None && !engine_->Busy(); }
    TConnectionState State() const override;
    void SetQuestions(TRemoteQuestions questions) override;
    bool MayAskAtLogin() const override;
    TLoginAnswers LoginAnswers() const override;
    QString Host() const override { return engine_->Server(); }
    quint16 Port() const override { return engine_->Port; }

    void Connect(TDone<TRemoteResult> done) override;
    void ConnectAgain(const QString& folder, TDone<TRemoteResult> done) override;
    TRetrySettings RetrySettings() const override;
    void Enter(const QString& folder, TDone<TRemoteResult> done) override;
    void List(TDone<TRemoteListing> done) override;
    void MakeFolder(const QString& name, TDone<TRemoteResult> done) override;
    void ProbeNames(const QStringList& names, TDone<QList<TNameFacts>> done) override;
    void Store(const TStoreRequest& request, TDone<TStoreResult> done) override;
    void Settle(TDone<TRemoteResult> done) override;
    qint64 SentOfCurrentFile() const override;
    void Abort() override;
    void Quit() override;

    // The engine, for what only FTP has (tests, the engine's own settings).
    TMFtp& Engine() const { return *engine_; }

    // A listed time (the engine's text of it) as a value with the precision the server gave.
    static std::pair<QDateTime, TTimePrecision> ListedTime(const QString& text, bool mlsd);

private:
    enum class TVerb { None, Connect, EnterDefault, Enter, List, MakeFolder, Probe, Store, Settle };

    void Begin(TVerb verb, std::function<void()> complete, std::function<void()> start);
    void BeginConnect(TDone<TRemoteResult> done, const QString& folder, bool retry);
    void OperationEnded();
    void QuitIfDeferred();
    void Complete();
    void CompleteSoon();
    bool ConnectionGone() const;
    bool AskPasswordAgain();
    void PasswordAnsweredAgain(quint64 ticket, const QString& answer);
    QString Problem(const QString& fallback) const;
    TRemoteResult ResultOfCommand() const;
    TStoreResult ResultOfStore() const;
    // known: how the check came out, when the engine no longer holds it.
    void DeliverHeldStore(std::optional<TLateCheckOutcome> known = std::nullopt);
    void Heard(FtpInfo info, const QString& text);
    void Told(FtpError error, const QString& text);
    void Event(int index);
    void NeedInfo(TMFtpInfoNeeded need, const TEngineAnswer<QString>& answer);
    void AskLogin(TMFtpInfoNeeded need, const TEngineAnswer<QString>& answer);
    void AskExisting(const TEngineAnswer<QString>& answer);
    void AskIdentity(const TCertificateQuestion& question, const TEngineAnswer<TCertificateAnswer>& answer);

    std::unique_ptr<TMFtp> engine_;
    TFtpClientSetup setup_;
    TRemoteQuestions questions_;
    TFailureText failureText_;
    bool connectedShown_ = false;

    TVerb verb_ = TVerb::None;
    std::function<void()> complete_;  // makes the running verb's result and hands it over
    std::function<void()> start_;     // a verb waiting for the engine's own operation to end
    bool completing_ = false;         // a completion is queued
    bool inComplete_ = false;         // a completion is running
    QStringList errors_;              // told while the verb ran
    quint64 errorSerial_ = 0;         // the control connection the last error was told on
    bool loggedIn_ = false;
    bool stored_ = false;
    bool listed_ = false;
    bool aborting_ = false;
    bool quitAsked_ = false;
    bool quitDeferred_ = false;  // QUIT waits for the running call's end
    bool ended_ = false;
    bool storedPasswordAsked_ = false;
    QString defaultFolderProblem_;
    QString connectFolder_;     // entered after the login
    TLoginAnswers answered_;    // what the user answered, for a login made again
    bool written_ = false;      // the running store's STOR (or APPE) went out
    qint64 resumedAt_ = 0;      // where its data began
    bool copyDiffers_ = false;  // the stored copy's check found another size or checksum
    bool noopAfterRefusal_ = false;
    QStringList restoreErrors_;
    bool passSent_ = false;          // the last command sent was PASS
    bool listedByMlsd_ = false;      // the running listing's command is MLSD (its times have seconds)
    QString passwordRefused_;        // the server's 530 to it, during this login
    int passwordAsks_ = 0;
    // What the client waits on the user for between engine operations: a refused password
    // asked again once its connection is gone (the engine's own questions are its own).
    enum class TAsking { None, PasswordAgain } asking_ = TAsking::None;
    quint64 askTicket_ = 0;  // the question asked last: an answer to another one is ignored

    TStoreRequest store_;
    bool storeSkipped_ = false;
    std::optional<TOnExisting> storeAnswer_;
    // A stored file whose size check rides with the next command: its result is handed
    // over once the check is answered (or found lost).
    struct THeldStore {
        TStoreResult result;
        TDone<TStoreResult> done;
        QString name;
    };
    std::optional<THeldStore> held_;

    int infoSlot_ = -1;
    int errorSlot_ = -1;
    QList<QPair<int, int>> eventSlots_;
};
