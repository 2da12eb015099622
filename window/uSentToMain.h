// The Send-To window: lists the files to send, shows the remote folder of the profile's
// site with its session log, and uploads the files on "&Start". The session flow itself
// (login, default folder, existing names, the files, QUIT, Cancel) is TSendSession's,
// which the batch mode drives as well; the window shows, asks and reports.
#pragma once

#include "session/SendSession.h"
#include "window/OpenQuestions.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

class TConnectionLog;

class TGlobalApplication;

namespace Ui {
class frmSentToMain;
}

class TfrmSentToMain : public QDialog {
    Q_OBJECT
public:
    // `arguments` as the program got them: 0 the program, 1 the profile, 2.. the files.
    explicit TfrmSentToMain(const QStringList& arguments, QWidget* parent = nullptr);
    ~TfrmSentToMain() override;

    Ui::frmSentToMain* ui;
    QTimer timQuit;
    // What the taskbar shows while the window is minimised during a transfer.
    QString ApplicationHint;

    TSendSession* Session() const { return session_; }

    // Where the window stands: the login, a run, and what it found. The program's exit
    // status follows it (ExitStatus).
    enum class TStage {
        Opening,      // the login and the default folder are under way
        StartWanted,  // Start came during the login: the files go once it is done
        Ready,        // logged in, in the default folder
        Sending,
        Sent,         // every file stored: the window closes by itself
        NotStored,    // the run left files not stored: the window stays with them marked
        LoginFailed,  // the login or the default folder failed: nothing can be sent
        NoProfile,    // the profile named is not there
        WrongUsage,   // no profile was named
    };
    TStage Stage() const { return stage_; }
    // 0 once every file was stored, 2 for a command line without a profile, 1 otherwise
    // (a file not stored, a session that could not send, a window closed before).
    // Stops the run without asking (as Cancel and Yes do) and closes: a signal came.
    void Interrupt();
    int ExitStatus() const;
    // The files of the run (the session's list), as full paths.
    QStringList FilesToSend() const;

    void ShowBusy();
    void ShowReady();
    bool IsBusyShown() const;
    void ListFilesToSend();
    void OpenProfile();

public slots:
    void FormShow();
    void btnStartClick();
    void btnCloseClick();
    void timQuitTimer();
    void FTPListViewDblClick();
    void FTPListViewRePopulated();

public:
    // The folder bar's text for a folder: an encrypted connection has a mark before it.
    QString FolderBarText(const QString& folder) const;

signals:
    // After FormClose: the program ends its message loop.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();
    QString Argument(int index) const;
    void AskLogin(const TLoginQuestion& question, TAnswerTo<QString> answer);
    void BindClient(TRemoteClient* client);
    void AskReconnectDuringRun(TAnswerTo<std::optional<int>> answer);
    void BringUpForQuestion();
    void AskExistingTarget(const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer);
    void FileStarted(int number, int count, const TSendFile& file);
    // The session or its client moved: the busy look follows the work, the run's lines
    // its progress.
    void SessionChanged();
    void FollowWork();
    void TransferStarted(const QString& name, qint64 size, qint64 startAt);
    // The whole run on every connection (files and bytes done) and the running file's
    // bytes, drawn together from the same moment so that the two agree; at most every
    // kProgressRedrawMs unless `now`.
    void ShowProgress(bool now);
    void ShowSpeed(qint64 done, qint64 total);
    void FolderListed(const TRemoteListing& listing);
    void ShowStoredFile(const TFileResult& result);
    void FitColumns();
    void LoginChanged();
    void RunEnded(const QList<TFileResult>& results);
    void SendNow();
    // The session cannot send: the reason in the folder bar (when not logged in), the
    // summary line and the log.
    void ShowFailure(TStage stage, const QString& problem);
    // After a run that left files not stored: each row says what became of its file.
    // The summary line for the run's end, its rows marked.
    QString ShowResults(const QList<TFileResult>& results);
    // A user looking elsewhere hears of the run's end from the desktop.
    void NotifyRunEnded(const QString& text);
    void ShowSummary(const QString& text);

    TSendSession* session_;
    // The questions up over the window, and the session's phase when they were last looked at.
    TOpenQuestions questions_;
    TSessionPhase questionsPhase_ = TSessionPhase::Idle;
    // Closing while the session works: not asked yet, the abort question is up, or Yes came.
    enum class TCloseCheck { None, Asking, Confirmed };
    TCloseCheck closeCheck_ = TCloseCheck::None;
    std::vector<std::unique_ptr<TConnectionLog>> connectionLogs_;  // the further connections'
    std::unique_ptr<TGlobalApplication> folders_;
    QStringList arguments_;
    bool shown_ = false;
    bool closed_ = false;
    bool closedReported_ = false;  // Closed was emitted
    // How long the program waits after Cancel for the abort's replies and QUIT.
    static constexpr int kQuitAfterCancelMs = 10 * 1000;
    TStage stage_ = TStage::Opening;
    bool fittedToListing_ = false;
    // The running upload: its size, its start (for its speed and time left).
    bool transferring_ = false;
    qint64 transferSize_ = 0;
    QElapsedTimer transferClock_;
    qint64 transferStartOffset_ = 0;
    QElapsedTimer speedShown_;
    QElapsedTimer progressShown_;
    // The folder the folder view shows (as the server names it), and the run's folder
    // from Start until the user goes into another: the files stored there appear in the
    // view; listings of other folders meanwhile (the folders of a tree) do not replace it.
    QString shownFolder_;
    std::optional<QString> runFolder_;
};
