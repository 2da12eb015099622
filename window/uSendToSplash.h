// The small splash window that stays up, on top, from program start until the first
// remote listing has been shown.
#pragma once

#include <QDialog>

class TWaitPanel;

class TfrmSendToSplash : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSendToSplash(QWidget* parent = nullptr);

    TWaitPanel* rwBusy = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// True from the moment the splash window is created until it is taken down.
extern bool SplashShowing;

// Creates and shows the splash window and paints it at once.
void ShowSplash();
// Takes the splash window down; later calls do nothing.
void HideSplash();
// The splash window while it is up (tests look at it), else null.
TfrmSendToSplash* SplashWindow();
