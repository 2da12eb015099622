#include "window/uSentToMain.h"
#include "session/ConnectionLog.h"

#include "window/DialQuestionBox.h"
#include "session/ProgressText.h"
#include "session/uAppOptions.h"
#include "window/CertificatePrompt.h"
#include "window/uDisconnectMessage.h"
#include "window/uInputString.h"
#include "window/uOverwritePrompt.h"
#include "window/uSendToSplash.h"
#include "dialup/ConnectionCheck.h"
#include "platform/DesktopNotification.h"
#include "platform/FormatSettings.h"
#include "platform/ProgramFolders.h"
#include "support/PathRoutines.h"
#include "support/TextRoutines.h"
#include "ui_uSentToMain.h"
#include "window/FtpListView.h"
#include "window/FtpMsg.h"

#include <QApplication>
#include <QHash>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <iterator>

namespace {

const QColor kBusyViewColor(229, 229, 229);  // 15066597

// The speed settles only over a while; redrawing it at every block would flicker.
constexpr qint64 kSpeedRedrawMs = 500;
// The byte counters change at every block: drawn this often, both at once.
constexpr qint64 kProgressRedrawMs = 100;

const QColor kNotStoredColor(192, 0, 0);

void MarkNotStored(QTreeWidgetItem& row, const QString& reason)
{
    row.setText(2, reason);
    row.setToolTip(2, reason);  // a long reason is cut at the column's edge
    for (int column = 0; column < row.columnCount(); ++column)
        row.setForeground(column, kNotStoredColor);
}

void ClearMark(QTreeWidgetItem& row)
{
    row.setText(2, QString());
    row.setToolTip(2, QString());
    for (int column = 0; column < row.columnCount(); ++column)
        row.setData(column, Qt::ForegroundRole, QVariant());
}

void SetWaitCursor(bool wait)
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

}  // namespace

TfrmSentToMain::TfrmSentToMain(const QStringList& arguments, QWidget* parent)
    : QDialog(parent), ui(new Ui::frmSentToMain), session_(new TSendSession(this)), arguments_(arguments)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    ui->lvFiles->setColumnWidth(0, 150);
    ui->lvFiles->setColumnWidth(1, 80);
    QPalette filesColor = ui->lvFiles->palette();
    filesColor.setColor(QPalette::Base, QColor(242, 242, 242));
    ui->lvFiles->setPalette(filesColor);
    QPalette caption = ui->pnlDirectory->palette();
    caption.setColor(QPalette::Window, caption.color(QPalette::Highlight));
    caption.setColor(QPalette::WindowText, caption.color(QPalette::HighlightedText));
    ui->pnlDirectory->setPalette(caption);
    ui->pnlWait->FirstColor = palette().color(QPalette::Button);
    ui->pnlWait->SecondColor = palette().color(QPalette::Dark);
    ui->pbFile->setValue(0);

    // Only the hang-up question at the program's end waits in a box of its own.
    SetDialQuestion(AskDialWithMessageBox);
    // Every question is a dialog over the window that the event loop keeps running under;
    // a closed window asks nothing more and answers what changes nothing.
    TSessionQuestions questions;
    questions.Login = [this](const TLoginQuestion& question, TAnswerTo<QString> answer) {
        closed_ ? answer(QString()) : AskLogin(question, std::move(answer));
    };
    questions.Overwrite = [this](const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer) {
        closed_ ? answer(odCancel) : AskExistingTarget(target, std::move(answer));
    };
    questions.Identity = [this](const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer) {
        closed_ ? answer(TIdentityAnswer::Cancel) : AskIdentityWithDialog(questions_, this, identity, std::move(answer));
    };
    // The client asks; the window shows the question.
    questions.Reconnect = [this](TAnswerTo<std::optional<int>> answer) {
        closed_ ? answer(std::nullopt) : AskReconnectWithDialog(questions_, this, std::move(answer));
    };
    questions.ReconnectRun = [this](int, TAnswerTo<std::optional<int>> answer) {
        closed_ ? answer(std::nullopt) : AskReconnectDuringRun(std::move(answer));
    };
    questions.Dial = [this](const QString& question, TAnswerTo<bool> answer) {
        closed_ ? answer(false) : AskDialWithDialog(questions_, this, question, std::move(answer));
    };
    session_->SetQuestions(questions);
    // A session that is being stopped leaves nothing to answer: the questions still up go,
    // each answered with what changes nothing. (A connection that is gone during the login
    // is no end: the client may ask to connect again, or for another password.)
    connect(session_, &TSendSession::Changed, this, [this] {
        const TSessionPhase phase = session_->Phase();
        if (phase != std::exchange(questionsPhase_, phase) && phase == TSessionPhase::Stopping)
            questions_.DismissAll();
    });
    connect(session_, &TSendSession::ClientMade, this, &TfrmSentToMain::BindClient);
    connect(session_, &TSendSession::FileStarted, this, &TfrmSentToMain::FileStarted);
    connect(session_, &TSendSession::RunEnded, this, &TfrmSentToMain::RunEnded);
    // After the notification that changed it, so that the engine's own lines come first.
    connect(session_, &TSendSession::Changed, this, &TfrmSentToMain::LoginChanged, Qt::QueuedConnection);
    connect(session_, &TSendSession::Changed, this, &TfrmSentToMain::SessionChanged);
    connect(session_, &TSendSession::FolderListed, this, &TfrmSentToMain::FolderListed);
    connect(session_, &TSendSession::LoginDone, this, [this] {
        // Logged in where no listing came: the bar says where all the same.
        if (shownFolder_.isEmpty() && session_->Client() && session_->Client()->State() == TConnectionState::Ready)
            ui->pnlDirectory->setText(FolderBarText(session_->Client()->CurrentFolder()));
    });
    connect(session_, &TSendSession::Notice, this,
            [this](const QString& text) { ui->MFtpMessenger1->AddMessage(text, mkStatus); });
    connect(session_, &TSendSession::ConnectionOpened, this, [this](TRemoteClient* client, int number) {
        connectionLogs_.push_back(std::make_unique<TConnectionLog>(
            *client, number, [this](const QString& text, int kind) { ui->MFtpMessenger1->AddMessage(text, kind); }));
    });
    connect(session_, &TSendSession::ConnectionClosing, this, [this](TRemoteClient* client, int) {
        std::erase_if(connectionLogs_, [client](const auto& log) { return &log->Client() == client; });
    });
    connect(session_, &TSendSession::FileFinished, this, [this](int, int, const TFileResult& result) {
        ShowProgress(true);
        ShowStoredFile(result);
        // A skip is what the user chose for an existing target: said, but not as a fault.
        if (result.outcome != TFileOutcome::Stored)
            ui->MFtpMessenger1->AddMessage(RemotePathInRun(result.file) + QStringLiteral(": ") + result.problem,
                                           result.outcome == TFileOutcome::Skipped ? mkStatus : mkError);
    });

    QPalette viewColor = ui->FTPListView->palette();
    viewColor.setColor(QPalette::Base, kBusyViewColor);
    ui->FTPListView->setPalette(viewColor);
    ui->FTPListView->SetAccept(false);
    ui->FTPListView->SetWebStyle(false);
    connect(ui->FTPListView, &TMFtpListView::OnDblClick, this, &TfrmSentToMain::FTPListViewDblClick);
    connect(ui->FTPListView, &TMFtpListView::OnRePopulated, this, &TfrmSentToMain::FTPListViewRePopulated);

    TMFtpMessenger* log = ui->MFtpMessenger1;
    log->SetStyle(msgClassic);
    QPalette logColor = log->palette();
    logColor.setColor(QPalette::Base, QColor(255, 255, 240));
    log->setPalette(logColor);
    QFont logFont = log->font();
    logFont.setPointSize(8);
    log->setFont(logFont);
    // The demo (and anyone who wants a record) can have the session written to a file.
    const QString sessionLog = qEnvironmentVariable("SKIFFER_SESSION_LOG");
    if (!sessionLog.isEmpty())
        log->OnLineShown = [sessionLog](const QString& line, int) {
            QFile file(sessionLog);
            if (!line.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write((line + u'\n').toUtf8());
        };

    timQuit.setInterval(500);
    connect(&timQuit, &QTimer::timeout, this, &TfrmSentToMain::timQuitTimer);
    connect(ui->btnStart, &QPushButton::clicked, this, &TfrmSentToMain::btnStartClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmSentToMain::btnCloseClick);
    FormCreate();
    FitColumns();
}

TfrmSentToMain::~TfrmSentToMain()
{
    // The log goes before the session's client: it must not hear the client's last lines.
    ui->MFtpMessenger1->SetClient(nullptr);
    SetDialQuestion({});
    questions_.DismissAll();  // while the session that asked is still there to hear it
    session_->SetQuestions({});
    delete ui;
}

// The log shows the client's lines and notes; the window follows its transfers. The
// window knows the client only as the session's remote client, whatever its protocol.
void TfrmSentToMain::BindClient(TRemoteClient* client)
{
    ui->MFtpMessenger1->SetClient(client);
    connect(client, &TRemoteClient::TransferStarted, this, &TfrmSentToMain::TransferStarted);
    connect(client, &TRemoteClient::TransferProgress, this, [this] { ShowProgress(false); });
    connect(client, &TRemoteClient::TransferEnded, this, [this] { ShowProgress(true); });
}

QString TfrmSentToMain::Argument(int index) const
{
    return arguments_.value(index);
}

QStringList TfrmSentToMain::FilesToSend() const
{
    QStringList paths;
    for (const TSendFile& file : session_->Files())
        paths.append(file.path);
    return paths;
}

void TfrmSentToMain::FormCreate()
{
    // The application object hands exceptions to HandleAppException (TSkifferApplication).
    ui->FTPListView->InitImages();
}

void TfrmSentToMain::FitColumns()
{
    // Wide enough for every column of the folder view, as far as the screen allows.
    const TMFtpListView* view = ui->FTPListView;
    int columns = 0;
    // The name column stretches to the view's width: its own width is the one it starts with.
    for (int column = 0; column < view->model()->columnCount(); ++column)
        columns += column == 0 ? ListColumnWidth(0) : view->columnWidth(column);
    // Around the view: its frame and scroll bar, the page's frame and Panel2's border.
    const int panelBorder = 10;
    const int chrome = 2 * view->frameWidth() + view->verticalScrollBar()->sizeHint().width() + 2 * panelBorder + 24;
    int wanted = columns + chrome;
    if (const QScreen* screen = this->screen())
        wanted = qMin(wanted, screen->availableGeometry().width() * 9 / 10);
    if (wanted > width())
        resize(wanted, height());
}

void TfrmSentToMain::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // Run after the window is on screen, from the loop, so that a failing step reaches
    // the application-wide handler instead of unwinding through the show machinery.
    QMetaObject::invokeMethod(this, &TfrmSentToMain::FormShow, Qt::QueuedConnection);
}

void TfrmSentToMain::FormShow()
{
    ListFilesToSend();
    folders_ = std::make_unique<TGlobalApplication>();
    OpenSettings(QStringLiteral("Default"));
    OpenProfile();
    raise();
    activateWindow();
}

void TfrmSentToMain::ListFilesToSend()
{
    ui->lvFiles->clear();
    session_->SelectFiles(arguments_.mid(2));
    for (const TSendFile& file : session_->Files()) {
        auto* row = new QTreeWidgetItem(ui->lvFiles);
        row->setText(0, RemotePathInRun(file));
        // The whole local path: a long one is cut at the column's edge.
        row->setToolTip(0, file.path);
        row->setText(1, GroupThousands(file.size));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setData(0, Qt::UserRole, file.path);
    }
    // A grouped size of a large file must not end in "...".
    const int sizeWidth = ui->lvFiles->columnWidth(1);
    ui->lvFiles->resizeColumnToContents(1);
    ui->lvFiles->setColumnWidth(1, qMax(sizeWidth, ui->lvFiles->columnWidth(1)));
    // What cannot be sent gets its row with the reason; the log says it too.
    for (const TRefusedFile& refused : session_->Refused()) {
        auto* row = new QTreeWidgetItem(ui->lvFiles);
        row->setText(0, refused.argument);
        row->setToolTip(0, refused.argument);
        MarkNotStored(*row, refused.reason);
        ui->MFtpMessenger1->AddMessage(QStringLiteral("%1: %2 (not sent)").arg(refused.argument, refused.reason),
                                       mkError);
    }
    for (const QString& note : session_->SelectionNotes())
        ui->MFtpMessenger1->AddMessage(note, mkStatus);
}

void TfrmSentToMain::OpenProfile()
{
    const QString profile = Argument(1);
    setWindowTitle(tr("Send-To ") + u'"' + ExtractFileTitle(profile) + u'"');
    if (profile.isEmpty()) {
        ShowFailure(TStage::WrongUsage, QStringLiteral("no site profile was given (usage: %1 PROFILE.S2M [FILE...])")
                                            .arg(QFileInfo(Argument(0)).fileName()));
        return;
    }
    if (!QFileInfo(profile).isFile()) {
        ShowFailure(TStage::NoProfile, QStringLiteral("there is no profile '%1'").arg(profile));
        return;
    }
    ui->pnlDirectory->setText(tr("Logging in..."));
    ShowBusy();
    session_->Open(profile);
    ui->FTPListView->DefaultDirectory = session_->DefaultDirectory();
}

int TfrmSentToMain::ExitStatus() const
{
    // Indexed by TStage: only a run that stored every file is a success; a window closed
    // before (Cancel) or after files were not stored is not.
    constexpr int kStatus[] = {1, 1, 1, 1, 0, 1, 1, 1, 2};
    static_assert(std::size(kStatus) == int(TStage::WrongUsage) + 1);
    return kStatus[int(stage_)];
}

// Follows the login until it is done: the files wait for it when Start came early, and
// a login or default folder that fails is said at once, not after Start. Runs from the
// event loop, never inside an engine's notification.
void TfrmSentToMain::LoginChanged()
{
    if (stage_ != TStage::Opening && stage_ != TStage::StartWanted && stage_ != TStage::LoginFailed)
        return;
    QString problem;
    switch (session_->Readiness(&problem)) {
    case TSendSession::TReadiness::Pending:
        return;
    case TSendSession::TReadiness::Failed:
        if (stage_ != TStage::LoginFailed)
            ShowFailure(TStage::LoginFailed, problem);
        return;
    case TSendSession::TReadiness::Ready:
        break;
    }
    if (stage_ == TStage::LoginFailed) {  // a new attempt got through
        ui->btnStart->setEnabled(true);
        ShowSummary({});
        for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i)
            if (QTreeWidgetItem* row = ui->lvFiles->topLevelItem(i); !row->data(0, Qt::UserRole).isNull())
                ClearMark(*row);
    }
    const bool startWanted = stage_ == TStage::StartWanted;
    stage_ = TStage::Ready;
    if (startWanted)
        SendNow();
}

void TfrmSentToMain::ShowFailure(TStage stage, const QString& problem)
{
    stage_ = stage;
    // Nothing can be sent: a question still up (the password of a connection that the
    // server closed meanwhile) has nobody left to hear its answer.
    questions_.DismissAll();
    const bool loggedIn = session_->Client() && session_->Client()->State() == TConnectionState::Ready;
    // Logged in, but not where the files belong: the server is told goodbye (QUIT is the
    // last command: the window shows nothing busy for it).
    if (loggedIn)
        session_->Quit();
    ShowReady();
    ui->btnStart->setEnabled(false);
    if (!loggedIn)
        ui->pnlDirectory->setText(QStringLiteral(" ") + problem);
    ui->MFtpMessenger1->AddMessage(problem, mkError);
    ShowSummary(problem);
    for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* row = ui->lvFiles->topLevelItem(i); row->text(2).isEmpty())
            MarkNotStored(*row, NotSentNotConnected);
    if (isMinimized())
        showNormal();
}

void TfrmSentToMain::ShowSummary(const QString& text)
{
    ui->lblRunProgress->setText(text);
}

QString TfrmSentToMain::ShowResults(const QList<TFileResult>& results)
{
    QHash<QString, QList<TFileResult>> byPath;
    int stored = 0;
    for (const TFileResult& result : results) {
        byPath[result.file.path].append(result);
        stored += result.outcome == TFileOutcome::Stored ? 1 : 0;
    }
    for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ui->lvFiles->topLevelItem(i);
        QList<TFileResult>& mine = byPath[row->data(0, Qt::UserRole).toString()];
        if (mine.isEmpty())
            continue;  // refused before the run: marked already
        const TFileResult result = mine.takeFirst();
        if (result.outcome == TFileOutcome::Stored)
            row->setText(2, tr("stored"));
        else
            MarkNotStored(*row, result.problem);
    }
    const int files = static_cast<int>(results.size() + session_->Refused().size());
    const QString summary = tr("%1 of %2 files stored, %3 not stored: the Files page says why.")
                                .arg(stored).arg(files).arg(files - stored);
    ShowSummary(summary);
    ui->MFtpMessenger1->AddMessage(summary, mkError);
    ui->PageControl1->setCurrentWidget(ui->TabSheet2);
    ui->btnStart->setEnabled(false);
    ui->btnClose->setText(tr("&Close"));
    if (isMinimized())
        showNormal();
    return summary;
}

void TfrmSentToMain::NotifyRunEnded(const QString& text)
{
    if (!isActiveWindow())
        NotifyDesktop(windowTitle(), text);
}

void TfrmSentToMain::ShowBusy()
{
    SetWaitCursor(true);
    ui->pnlWait->SetActive(true);
    QPalette view = ui->FTPListView->palette();
    view.setColor(QPalette::Base, kBusyViewColor);
    ui->FTPListView->setPalette(view);
}

void TfrmSentToMain::ShowReady()
{
    SetWaitCursor(false);
    ui->pnlWait->SetActive(false);
    QPalette view = ui->FTPListView->palette();
    view.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
    ui->FTPListView->setPalette(view);
}

bool TfrmSentToMain::IsBusyShown() const
{
    return ui->pnlWait->Active();
}

void TfrmSentToMain::btnStartClick()
{
    switch (stage_) {
    case TStage::Opening:
        // The files go once the login and the default folder are done (LoginChanged).
        stage_ = TStage::StartWanted;
        ShowBusy();
        return;
    case TStage::Ready:
        SendNow();
        return;
    default:
        return;  // on their way already, sent, or nothing can be sent
    }
}

void TfrmSentToMain::SendNow()
{
    if (stage_ != TStage::Ready)
        return;
    // The window stays in view with its progress: on a desktop without a taskbar a
    // minimised window would vanish until the run is over.
    stage_ = TStage::Sending;
    ShowBusy();
    if (!shownFolder_.isEmpty())
        runFolder_ = shownFolder_;
    // A keep-alive that runs goes first; Cancel ends the run early. RunEnded follows.
    session_->Send();
}

void TfrmSentToMain::RunEnded(const QList<TFileResult>& results)
{
    ShowReady();
    ui->FTPListView->viewport()->update();
    const bool allStored = session_->Refused().isEmpty()
                           && std::all_of(results.begin(), results.end(),
                                          [](const TFileResult& r) { return r.outcome == TFileOutcome::Stored; });
    stage_ = allStored ? TStage::Sent : TStage::NotStored;
    if (closed_)
        return;
    session_->Quit();
    if (stage_ == TStage::NotStored) {
        NotifyRunEnded(ShowResults(results));  // the window stays until the user has seen them
        return;
    }
    NotifyRunEnded(tr("%1 of %1 files stored.").arg(results.size()));
    ShowBusy();
    timQuit.start();
}

void TfrmSentToMain::FTPListViewDblClick()
{
    const int row = ui->FTPListView->SelectedRow();
    if (row < 0 || !ui->FTPListView->IsFolderItem(row))
        return;
    // The view shows the run's folder until the user goes elsewhere after the run (the
    // files' results may come after the run's last listing).
    if (stage_ != TStage::Sending)
        runFolder_.reset();
    session_->Browse(ui->FTPListView->Model()->Row(row).Cells[0]);
}

void TfrmSentToMain::FTPListViewRePopulated()
{
    HideSplash();
    ui->FTPListView->ReSort();
    // The columns fit their texts now: the first listing may make the window wider.
    if (!fittedToListing_) {
        fittedToListing_ = true;
        FitColumns();
    }
}

void TfrmSentToMain::FolderListed(const TRemoteListing& listing)
{
    // The folders of a tree are listed on their way: the view keeps the run's folder.
    if (runFolder_ && listing.folder != *runFolder_)
        return;
    shownFolder_ = listing.folder;
    // A listing cut off at its bound shows only a part of the folder: the folder bar says so.
    ui->pnlDirectory->setText(FolderBarText(listing.folder)
                              + (listing.cutOff ? tr("  (incomplete: the listing was cut off)") : QString()));
    ui->FTPListView->ShowListing(listing);
}

// A file stored in the folder the view shows appears there as the server now holds it,
// without a new listing; a file of a folder tree brings its top folder. Its time is the
// local file's where the server keeps times, else unknown: the server's clock and zone
// are not ours.
void TfrmSentToMain::ShowStoredFile(const TFileResult& result)
{
    if (result.outcome != TFileOutcome::Stored || !runFolder_ || shownFolder_ != *runFolder_)
        return;
    TRemoteEntry entry;
    if (!result.file.folder.isEmpty()) {
        entry.name = result.file.folder.section(u'/', 0, 0);
        entry.folder = true;
    } else {
        entry.name = result.file.name;
        entry.size = result.file.size;
        if (session_->Client() && session_->Client()->Capabilities().keepTimes && result.file.modified.isValid()) {
            entry.modifiedAt = result.file.modified;
            entry.precision = TTimePrecision::Second;
        }
    }
    ui->FTPListView->ShowStored(entry);
}

// The folder bar shows an encrypted session with a mark before the folder: " [TLS] /upload".
QString TfrmSentToMain::FolderBarText(const QString& folder) const
{
    const QString security = session_->Client() ? session_->Client()->Capabilities().security : QString();
    return (security.isEmpty() ? QStringLiteral(" ") : tr(" [%1] ").arg(security)) + folder;
}

void TfrmSentToMain::SessionChanged()
{
    FollowWork();
    // The run's lines belong to a run: the login's traffic before Start must not fill them.
    if (stage_ == TStage::Sending)
        ShowProgress(false);
}

// Busy while the client works (the login, a listing, a folder the user went into) and
// through the run; ready otherwise. A window that failed or is about to close by itself
// keeps the look it has.
void TfrmSentToMain::FollowWork()
{
    constexpr bool kBusyByStage[] = {false, true, false, true, true, false, false, false, false};
    static_assert(std::size(kBusyByStage) == int(TStage::WrongUsage) + 1);
    if (stage_ == TStage::Sent || stage_ == TStage::LoginFailed || closed_)
        return;
    const TRemoteClient* client = session_->Client();
    const bool working = kBusyByStage[int(stage_)]
                         || (client && !client->Idle() && client->State() != TConnectionState::Disconnected
                             && client->State() != TConnectionState::Closing);
    if (working != IsBusyShown()) {
        if (working)
            ShowBusy();
        else
            ShowReady();
    }
}

void TfrmSentToMain::TransferStarted(const QString& name, qint64 size, qint64 startAt)
{
    if (stage_ != TStage::Sending)
        return;
    ApplicationHint = tr("Transfering ") + name + QStringLiteral("...");
    ui->lblFilename->setText(ApplicationHint);
    transferring_ = true;
    transferSize_ = size;
    transferStartOffset_ = startAt;
    transferClock_.start();
    speedShown_.invalidate();
    ui->lblSpeed->clear();
    ShowProgress(true);
}

void TfrmSentToMain::ShowProgress(bool now)
{
    if (stage_ != TStage::Sending && !now)
        return;
    if (!now && progressShown_.isValid() && progressShown_.elapsed() < kProgressRedrawMs)
        return;
    progressShown_.start();
    const TRunProgress run = session_->RunProgress();
    ui->lblRunProgress->setText(FormatProgressLine(RunFilesText(run.filesDone, run.files), run.bytesDone, run.bytes, 0, 0));
    if (!transferring_ || !session_->Client())
        return;
    // What the run counts of the running file, read at the same moment.
    const qint64 done = session_->Client()->SentOfCurrentFile();
    const qint64 total = transferSize_;
    ui->lblProgress->setText(total > 0 ? tr("%1 of %2 bytes").arg(GroupThousands(done), GroupThousands(total))
                                       : tr("%1 bytes").arg(GroupThousands(done)));
    ui->pbFile->setValue(total > 0 ? int(qMin<qint64>(100, done * 100 / total)) : 0);
    ShowSpeed(done, total);
}

void TfrmSentToMain::ShowSpeed(qint64 done, qint64 total)
{
    if (!speedShown_.isValid() || speedShown_.elapsed() >= kSpeedRedrawMs) {
        speedShown_.start();
        const qint64 elapsed = transferClock_.isValid() ? transferClock_.elapsed() : 0;
        ui->lblSpeed->setText(FormatSpeedAndTimeLeft(done, total, done - transferStartOffset_, elapsed));
    }
}

void TfrmSentToMain::FileStarted(int number, int count, const TSendFile&)
{
    ui->lblFileCount->setText(tr("file %1 of %2").arg(number).arg(count));
    ui->pbFile->setValue(0);
    ShowProgress(true);
}

void TfrmSentToMain::AskLogin(const TLoginQuestion& question, TAnswerTo<QString> answer)
{
    const QString host = BracketedAddress(question.host);
    const QString loginCaption = tr("Login to ") + u'"' + host + u'"' + QStringLiteral("...");
    const bool password = question.need == TLoginNeed::Password;
    QString prompt = password ? tr("Password needed for login:") : tr("Username needed for login:");
    // ssh's own words say what is asked (a key's passphrase, a one-time code).
    if (!question.prompt.trimmed().isEmpty())
        prompt = question.prompt.trimmed();
    // Asked again: the server's refusal comes first.
    if (!question.refused.isEmpty())
        prompt = (password ? tr("The server refused the password: %1") : tr("The server refused the user name: %1"))
                     .arg(question.refused)
                 + u'\n' + prompt;
    AskInputString(questions_, this, loginCaption, prompt, password, std::move(answer));
}

void TfrmSentToMain::AskExistingTarget(const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer)
{
    BringUpForQuestion();
    AskOverwrite(questions_, target, this, std::move(answer));
}

// A question during the run needs the window in front, also when the user minimised it
// meanwhile; it stays where it is after the answer.
void TfrmSentToMain::BringUpForQuestion()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

// The run's connection broke: the same question as for a connection that breaks at the
// login.
void TfrmSentToMain::AskReconnectDuringRun(TAnswerTo<std::optional<int>> answer)
{
    BringUpForQuestion();
    AskReconnectWithDialog(questions_, this, std::move(answer));
}

void TfrmSentToMain::btnCloseClick()
{
    close();
}

void TfrmSentToMain::timQuitTimer()
{
    timQuit.stop();
    close();
}

void TfrmSentToMain::reject()
{
    // Esc is the Cancel button, which goes through the close check.
    btnCloseClick();
}

void TfrmSentToMain::closeEvent(QCloseEvent* event)
{
    if (closed_ || !FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

// Whether the window may close now. While the session works the user is asked first;
// the question waits over the window without holding anything, and Yes closes it then.
bool TfrmSentToMain::FormCloseQuery()
{
    if (closeCheck_ == TCloseCheck::Confirmed || !session_->Running())
        return true;
    if (closeCheck_ == TCloseCheck::Asking)
        return false;  // asked already: the one question stays
    closeCheck_ = TCloseCheck::Asking;
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), tr("Do you want to abort the current process ?"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::No);
    questions_.Ask<bool>(
        box, [box](int) { return box->standardButton(box->clickedButton()) == QMessageBox::Yes; }, false,
        [this](bool abort) {
            closeCheck_ = abort ? TCloseCheck::Confirmed : TCloseCheck::None;
            if (!abort || closed_)
                return;
            // No further file; the running transfer is aborted and QUIT follows as soon
            // as the client is free. The window closes now and waits for none of it.
            session_->Stop();
            ShowBusy();
            timQuit.start();
            close();
        });
    return false;
}

// A signal (SIGTERM from a session that ends, Ctrl-C in the terminal that started the
// window): the run stops as after Cancel and Yes, without the question (nobody may be
// there to answer it), and the window closes once QUIT went out.
void TfrmSentToMain::Interrupt()
{
    if (closed_)
        return;
    questions_.DismissAll();
    if (session_->Running()) {
        closeCheck_ = TCloseCheck::Confirmed;
        session_->Stop();
        ShowBusy();
        timQuit.start();
    }
    close();
}

void TfrmSentToMain::FormClose()
{
    closed_ = true;
    questions_.DismissAll();
    CloseSettings();
    folders_.reset();
    ShowReady();
    // The program ends with Closed. After Cancel the aborted transfer's replies come
    // first, then QUIT goes out: the window is gone meanwhile, the program waits for that
    // (not longer than the engine's own limits would let a silent server keep it).
    if (session_->Phase() != TSessionPhase::Stopping) {
        emit Closed();
        return;
    }
    const auto closedOnce = [this] {
        if (std::exchange(closedReported_, true))
            return;
        emit Closed();
    };
    connect(session_, &TSendSession::Changed, this, [this, closedOnce] {
        if (session_->Phase() != TSessionPhase::Stopping)
            closedOnce();
    });
    QTimer::singleShot(kQuitAfterCancelMs, this, closedOnce);
}
