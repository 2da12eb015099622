#include "app/uSentToMain.h"

#include "app/DialQuestionBox.h"
#include "app/uAppOptions.h"
#include "app/uDisconnectMessage.h"
#include "app/uInputString.h"
#include "app/uOverwritePrompt.h"
#include "app/uSendToSplash.h"
#include "dialup/ConnectionCheck.h"
#include "platform/ProgramFolders.h"
#include "support/PathRoutines.h"
#include "ui_uSentToMain.h"
#include "views/CVNMFTP.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

namespace {

const QColor kBusyViewColor(229, 229, 229);  // 15066597

// Everything up to and including the last path separator of a local path.
QString FolderPart(const QString& path)
{
    qsizetype cut = path.lastIndexOf(u'/');
#ifdef Q_OS_WIN
    cut = qMax(cut, path.lastIndexOf(u'\\'));
#endif
    return path.left(cut + 1);
}

void SetWaitCursor(bool wait)
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

}  // namespace

TFilesToSend& FilesToSend()
{
    static TFilesToSend files;
    return files;
}

TfrmSentToMain::TfrmSentToMain(const QStringList& arguments, QWidget* parent)
    : QDialog(parent), ui(new Ui::frmSentToMain), arguments_(arguments)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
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

    theFtp = new TCVNMFTP(this);
    theFtp->SetAsynchronous(true);
    theFtp->SetNoopInterval(120);
    theFtp->SetKeepOpen(true);
    theFtp->SetNoopStyle(true);
    theFtp->SetSetInitialDirOnLogin(false);
    theFtp->SetAutoRetry(true);
    theFtp->SetUsername(QStringLiteral("anonymous"));
    theFtp->SetRetries(3);
    theFtp->SetRetryInterval(15);
    theFtp->SetServerType(ftpstAutoDetect);
    theFtp->SetCache(false);
    theFtp->SetCacheExpire(7);
    theFtp->SetTransferMode(BinaryTransfer);
    theFtp->SetProxyType(proxyNone);
    theFtp->SetProxyPort(21);
    theFtp->SetPassive(false);
    theFtp->SetStampUpload(false);
    theFtp->SetCurrentFileSize(0);
    theFtp->OnFtpInfo = [this](TMFtp*, FtpInfo info, const QString& addinfo) { theFtpFtpInfo(info, addinfo); };
    theFtp->OnFtpNeedInfo = [this](TMFtp*, TMFtpInfoNeeded need, QString& value) { theFtpFtpNeedInfo(need, value); };
    theFtp->OnFtpReady = [this](TMFtp*) { theFtpFtpReady(); };
    theFtp->OnLoggedIn = [this](TMFtp*) { theFtpLoggedIn(); };
    theFtp->OnDirectoryChanged = [this](TMFtp*) { theFtpDirectoryChanged(); };
    theFtp->OnFtpQuit = [this](TMFtp*) { theFtpFtpQuit(); };
    theFtp->OnFtpBusy = [this](TMFtp*) { theFtpFtpBusy(); };
    theFtp->OnAborted = [this](TMFtp*) { theFtpAborted(); };
    // The engine asks; the window shows the questions.
    theFtp->SetReconnectPrompt([this](TMFtp*) { return AskReconnectWithDialog(this); });
    SetDialQuestion(AskDialWithMessageBox);

    QPalette viewColor = ui->FTPListView->palette();
    viewColor.setColor(QPalette::Base, kBusyViewColor);
    ui->FTPListView->setPalette(viewColor);
    ui->FTPListView->SetAccept(false);
    ui->FTPListView->SetWebStyle(false);
    ui->FTPListView->SetClient(theFtp);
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
    log->SetClient(theFtp);
    // The demo (and anyone who wants a record) can have the session written to a file.
    const QString sessionLog = qEnvironmentVariable("SKIFFER_SESSION_LOG");
    if (!sessionLog.isEmpty())
        log->OnMessageShow = [sessionLog](QObject*, FtpInfo info, bool&, const QString& line) {
            QFile file(sessionLog);
            if (info == 0 && !line.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write((line + u'\n').toUtf8());
        };

    timQuit.setInterval(500);
    connect(&timQuit, &QTimer::timeout, this, &TfrmSentToMain::timQuitTimer);
    connect(ui->btnStart, &QPushButton::clicked, this, &TfrmSentToMain::btnStartClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmSentToMain::btnCloseClick);
    FormCreate();
}

TfrmSentToMain::~TfrmSentToMain()
{
    // The view and the log go before the engine: unbind them first so that the engine's
    // last notifications (its destruction closes the session) reach nobody.
    ui->FTPListView->SetClient(nullptr);
    ui->MFtpMessenger1->SetClient(nullptr);
    theFtp->OnFtpInfo = nullptr;
    theFtp->OnFtpNeedInfo = nullptr;
    theFtp->OnFtpReady = nullptr;
    theFtp->OnLoggedIn = nullptr;
    theFtp->OnDirectoryChanged = nullptr;
    theFtp->OnFtpQuit = nullptr;
    theFtp->OnFtpBusy = nullptr;
    theFtp->OnAborted = nullptr;
    theFtp->SetReconnectPrompt(nullptr);
    SetDialQuestion({});
    delete ui;
}

QString TfrmSentToMain::Argument(int index) const
{
    return arguments_.value(index);
}

void TfrmSentToMain::FormCreate()
{
    // The application object hands exceptions to HandleAppException (TSkifferApplication).
    ui->FTPListView->InitImages();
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
    FilesToSend() = std::make_shared<QStringList>();
    ListFilesToSend();
    folders_ = std::make_unique<TGlobalApplication>();
    OpenSettings(QStringLiteral("Default"));
    OpenProfile();
    raise();
    activateWindow();
}

void TfrmSentToMain::ListFilesToSend()
{
    QStringList& files = *FilesToSend();
    files.clear();
    ui->lvFiles->clear();
    for (int i = 2; i < arguments_.size(); ++i) {
        QString argument = arguments_[i];
        auto* row = new QTreeWidgetItem(ui->lvFiles);
        while (argument.size() > 1 && argument.endsWith(u'/'))
            argument.chop(1);
        const QFileInfo found(argument);
        if (found.fileName().isEmpty() || (!found.exists() && !found.isSymLink()))
            continue;
        const QString fullPath = FolderPart(argument) + found.fileName();
        files.append(fullPath);
        row->setText(0, found.fileName());
        // Size from the file system: a read-only file shows its real size, a folder 0.
        row->setText(1, QString::number(found.isFile() ? found.size() : 0));
    }
}

void TfrmSentToMain::OpenProfile()
{
    ui->pnlDirectory->setText(tr("Logging in..."));
    ShowBusy();
    ui->FTPListView->SetProfile(Argument(1));
    setWindowTitle(tr("Send-To ") + u'"' + ExtractFileTitle(Argument(1)) + u'"');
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
    // The sequence keeps its own reference: closing the window during an upload
    // releases the window's list while this call is still suspended in the engine.
    const TFilesToSend files = FilesToSend();
    if (!files)
        return;
    showMinimized();
    ShowBusy();
    try {
        ui->FTPListView->SendFiles(*files);
    } catch (...) {
        ShowReady();
        throw;
    }
    ShowReady();
    if (closed_)
        return;
    theFtp->SetAsynchronous(true);
    theFtp->Quit();
    ShowBusy();
    timQuit.start();
}

void TfrmSentToMain::FTPListViewDblClick()
{
    const int row = ui->FTPListView->SelectedRow();
    if (row >= 0 && ui->FTPListView->IsFolderItem(row))
        theFtp->ChangeDirectory(ui->FTPListView->Model()->Row(row).Cells[0]);
}

void TfrmSentToMain::FTPListViewRePopulated()
{
    HideSplash();
    ui->FTPListView->ReSort();
}

void TfrmSentToMain::theFtpFtpBusy()
{
    ShowBusy();
}

void TfrmSentToMain::theFtpFtpReady()
{
    ShowReady();
    theFtp->SetAsynchronous(false);
}

void TfrmSentToMain::theFtpAborted()
{
    ShowReady();
}

void TfrmSentToMain::theFtpLoggedIn()
{
    // From here on a broken connection is not re-established.
    theFtp->SetAutoRetry(false);
    ShowReady();
    ui->pnlDirectory->setText(u' ' + theFtp->CurrentDirectory());
    const QString folder = ui->FTPListView->DefaultDirectory;
    if (!folder.trimmed().isEmpty())
        theFtp->ChangeFolder(folder);
    else
        theFtp->ListFolder(QString());
}

void TfrmSentToMain::theFtpDirectoryChanged()
{
    ShowReady();
    ui->pnlDirectory->setText(u' ' + theFtp->ToServerPath(theFtp->CurrentDirectory()));
    theFtp->ListFolder(QString());
}

void TfrmSentToMain::theFtpFtpInfo(FtpInfo info, const QString& addinfo)
{
    if (info == fiTransferStarted) {
        ShowBusy();
        ApplicationHint = tr("Transfering ") + ExtractLocalFileName(theFtp->TheFile()) + QStringLiteral("...");
        ui->lblFilename->setText(ApplicationHint);
        bool isNumber = false;
        const qint64 size = addinfo.trimmed().toLongLong(&isNumber);
        theFtp->SetCurrentFileSize(isNumber ? size : 0);
        ui->lblFilename->repaint();
    } else if (info == fiProgress) {
        const qint64 done = theFtp->ResumePosition() + theFtp->BytesTransferred();
        const qint64 total = theFtp->CurrentFileSize();
        ui->lblProgress->setText(total > 0 ? QString::number(done) + tr(" of ") + QString::number(total)
                                           : QString::number(done));
        QThread::yieldCurrentThread();
    }
}

void TfrmSentToMain::theFtpFtpNeedInfo(TMFtpInfoNeeded need, QString& Value)
{
    const QString loginCaption = tr("Login to ") + u'"' + theFtp->HostName + u'"' + QStringLiteral("...");
    switch (need) {
    case niUsername:
        Value.clear();
        Value = AskInputString(this, loginCaption, tr("Username needed for login:"), false);
        break;
    case niPassword:
        Value.clear();
        Value = AskInputString(this, loginCaption, tr("Password needed for login:"), true);
        break;
    case niOverwrite:
        if (OverwriteDecisionAsks(OverwriteDecision)) {
            // The send sequence minimised the window: the question needs it in front.
            showNormal();
            raise();
            activateWindow();
            OverwriteDecision = AskOverwrite(theFtp->CurrentFile(), this);
            showMinimized();
        }
        Value = OverwriteAnswer(OverwriteDecision);
        break;
    default:
        break;
    }
}

void TfrmSentToMain::theFtpFtpQuit()
{
    ui->FTPListView->RemoveAllRows();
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

bool TfrmSentToMain::FormCloseQuery()
{
    if (!theFtp->Busy())
        return true;
    if (QMessageBox::warning(this, windowTitle(), tr("Do you want to abort the current process ?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return false;
    if (theFtp->Connected()) {
        if (theFtp->Busy()) {
            theFtp->Abort();
            // The abort ends with the server's reply; QUIT is refused until then. A
            // server that does not answer gets a moment, not a hang.
            QDeadlineTimer deadline(2000);
            while (theFtp->Busy() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        theFtp->SetAsynchronous(true);
        theFtp->Quit();
    }
    ShowBusy();
    timQuit.start();
    return true;
}

void TfrmSentToMain::FormClose()
{
    closed_ = true;
    FilesToSend().reset();
    CloseSettings();
    folders_.reset();
    ShowReady();
    emit Closed();
}
