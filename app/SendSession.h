// One Send-To session, the same for the window and for --batch: the profile, the
// engine's set-up, connect and login, the default folder, the existing-name policy, the
// files one after the other, QUIT, and stopping on Cancel. The faces only show, ask and
// report: they answer the session's questions (TSessionQuestions) and listen to its
// signals and to the engine it owns.
#pragma once

#include "app/OverwriteDecision.h"
#include "ftp/Ftp.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class TCVNMFTP;

// A local file accepted for sending.
struct TSendFile {
    QString argument;  // as given on the command line
    QString path;      // absolute
    QString name;      // the remote name: the file's own name as this system sees it
    qint64 size = 0;
    QDateTime modified;
};

// An argument that is not sent, and why (no row, no upload: the engine never sees it).
struct TRefusedFile {
    QString argument;
    QString reason;
};

struct TFileSelection {
    QList<TSendFile> files;
    QList<TRefusedFile> refused;
};

// Regular files that can be read are sent (also empty ones, and through links);
// folders, missing names, dangling links, named pipes, sockets and devices are refused.
// Nothing is opened: a named pipe would block the caller.
TFileSelection SelectFilesToSend(const QStringList& arguments);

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
};

enum class TSessionPhase {
    Idle,          // no profile opened
    LoggingIn,     // connecting, logging in, entering the default folder
    Ready,         // logged in, the folder listed (or its listing failed)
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

    // Uploads the files into the current remote folder, one after the other. A running
    // operation (the login, a keep-alive) is waited for first. Stop ends it early: the
    // files not begun are reported as not sent.
    QList<TFileResult> SendFiles();

    // Cancel: no further file is sent, the running transfer is aborted, and QUIT goes
    // out as soon as the engine is free (at once when nothing runs).
    void Stop();
    // QUIT without waiting for the reply (nothing happens when not connected).
    void Quit();
    // Waits for the end of the session after Quit or Stop, at most ms.
    bool WaitUntilEnded(int ms);

    // A session that the user would have to stop: the engine works, or files are sent.
    bool Running() const;

signals:
    void FileStarted(int number, int count, const TSendFile& file);
    void FileFinished(int number, int count, const TFileResult& result);
    // A line for the session log that the engine does not write itself.
    void Notice(const QString& text);
    // Anything a wait may be waiting for has happened.
    void Changed();

private:
    void SetUpEngine();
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
    TFileResult SendOne(const TSendFile& file);
    std::optional<QString> ProtectExistingName(const TSendFile& file, bool& skipped);
    bool WaitFor(const std::function<bool()>& done, int deadlineMs);
    bool EngineFree() const;
    bool LoginGaveUp() const;
    void QuitWhenFree();

    TCVNMFTP* engine_;
    TSessionQuestions questions_;
    TSessionPhase phase_ = TSessionPhase::Idle;
    QList<TSendFile> files_;
    QList<TRefusedFile> refused_;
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
    QStringList errorsSeen_;                  // every error text of the session, in order
    qsizetype errorsAtOpen_ = 0;
    const TSendFile* current_ = nullptr;      // the file being sent
    bool currentStored_ = false;
    bool currentSkipped_ = false;
    std::optional<TOverwriteDecision> currentDecision_;
    bool sizeAsked_ = false;                  // SIZE of the current file went out
    std::optional<qint64> sizeReply_;
    bool quitPending_ = false;
    int infoSlot_ = -1;
    int errorSlot_ = -1;
    QList<QPair<int, int>> eventSlots_;
};
