// The Send-To window: lists the files to send, shows the remote folder of the profile's
// site with its session log, and uploads the files on "&Start".
#pragma once

#include "ftp/Ftp.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <memory>

class TCVNMFTP;
class TGlobalApplication;

namespace Ui {
class frmSentToMain;
}

// The full paths of the files to send, in argument order. Shared so that a send
// sequence still unwinding after the window closed keeps its own reference.
using TFilesToSend = std::shared_ptr<QStringList>;
TFilesToSend& FilesToSend();

class TfrmSentToMain : public QDialog {
    Q_OBJECT
public:
    // `arguments` as the program got them: 0 the program, 1 the profile, 2.. the files.
    explicit TfrmSentToMain(const QStringList& arguments, QWidget* parent = nullptr);
    ~TfrmSentToMain() override;

    Ui::frmSentToMain* ui;
    QTimer timQuit;
    TCVNMFTP* theFtp;  // owned by the window
    // What the taskbar shows while the window is minimised during a transfer.
    QString ApplicationHint;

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
    // The engine's events.
    void theFtpFtpBusy();
    void theFtpFtpReady();
    void theFtpAborted();
    void theFtpLoggedIn();
    void theFtpDirectoryChanged();
    void theFtpFtpInfo(FtpInfo info, const QString& addinfo);
    void theFtpFtpNeedInfo(TMFtpInfoNeeded need, QString& Value);
    void theFtpFtpQuit();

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

    std::unique_ptr<TGlobalApplication> folders_;
    QStringList arguments_;
    bool shown_ = false;
    bool closed_ = false;
};
