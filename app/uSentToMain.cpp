#include "app/uSentToMain.h"

#include "app/uSendToSplash.h"
#include "ui_uSentToMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>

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

// The profile's file name without its four-character extension (".S2M").
QString ProfileTitle(const QString& path)
{
    const QString name = path.mid(qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1);
    return name.left(qMax<qsizetype>(0, name.size() - 4));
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

    timQuit.setInterval(500);
    connect(&timQuit, &QTimer::timeout, this, &TfrmSentToMain::timQuitTimer);
    connect(ui->btnStart, &QPushButton::clicked, this, &TfrmSentToMain::btnStartClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmSentToMain::btnCloseClick);
    FormCreate();
}

TfrmSentToMain::~TfrmSentToMain()
{
    delete ui;
}

QString TfrmSentToMain::Argument(int index) const
{
    return arguments_.value(index);
}

void TfrmSentToMain::FormCreate()
{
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
    setWindowTitle(tr("Send-To ") + u'"' + ProfileTitle(Argument(1)) + u'"');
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
    return true;
}

void TfrmSentToMain::FormClose()
{
    closed_ = true;
    FilesToSend().reset();
    emit Closed();
}
