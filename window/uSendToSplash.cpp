#include "window/uSendToSplash.h"

#include "window/WaitPanel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

bool SplashShowing = false;

namespace {
QPointer<TfrmSendToSplash> theSplash;
}

TfrmSendToSplash::TfrmSendToSplash(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmSendToSplash"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(191, 62);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Raised);
    bevel->setGeometry(rect());

    auto* label = new QLabel(tr("Opening FTP location..."), this);
    label->setObjectName(QStringLiteral("lblOpening"));
    label->setGeometry(7, 15, 181, 23);
    label->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(16);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(0);
    shadow->setColor(QColor(128, 128, 128));
    label->setGraphicsEffect(shadow);

    rwBusy = new TWaitPanel(this);
    rwBusy->setObjectName(QStringLiteral("rwBusy"));
    rwBusy->setGeometry(2, 62 - 12 - 2, 191 - 4, 12);
}

void TfrmSendToSplash::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    rwBusy->SetActive(true);
}

void TfrmSendToSplash::closeEvent(QCloseEvent* event)
{
    rwBusy->SetActive(false);
    event->accept();
}

void ShowSplash()
{
    SplashShowing = true;
    theSplash = new TfrmSendToSplash;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        theSplash->move(screen->availableGeometry().center() - theSplash->rect().center());
    theSplash->show();
    theSplash->repaint();
    QCoreApplication::processEvents();
}

void HideSplash()
{
    if (!SplashShowing)
        return;
    SplashShowing = false;
    if (!theSplash)
        return;
    theSplash->rwBusy->SetActive(false);
    theSplash->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    theSplash->hide();
    theSplash->close();  // deletes itself
    theSplash = nullptr;
}

TfrmSendToSplash* SplashWindow()
{
    return theSplash;
}
