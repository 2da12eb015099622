/*
 * Puts up an always-on-top splash, keeps it out of the way of modal windows and takes it down.
 * ShowSplash creates the window and an event filter on the application, which hides the splash
 * when a modal window shows and brings it back after the last one hides. HideSplash clears
 * SplashShowing and deletes the filter before it closes the window, so that nothing shows the
 * splash again. Both objects are held by guarded pointers, which turn null when the object is
 * destroyed.
 */
#include "window/uSendToSplash.h"

#include "window/WaitPanel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

bool SplashShowing = false;

namespace {

QPointer<TfrmSendToSplash> theSplash;

// The splash stays on top of everything, so a question asked while it is up (a password,
// a certificate, a broken connection) would sit under it: the splash steps aside while
// any modal window is up and comes back when the last one goes.
class TSplashAside : public QObject {
public:
    using QObject::QObject;

    // Sees the events of the whole application, hence the cheap type test first; it only watches,
    // and returns false so that each event still reaches its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // The splash's own show and hide pass through here too and must not count as a question.
        if (!widget || !widget->isWindow() || !widget->isModal() || widget == theSplash)
            return false;
        // A window destroyed while still listed leaves a null pointer, which would keep the list
        // from becoming empty and the splash from coming back.
        questions_.removeAll(QPointer<QWidget>());
        if (event->type() == QEvent::Show) {
            if (!questions_.contains(widget))
                questions_.append(widget);
            if (theSplash)
                theSplash->hide();
        } else {
            questions_.removeAll(widget);
            // With two questions up, closing one leaves the other listed and the splash hidden.
            if (questions_.isEmpty() && SplashShowing && theSplash)
                theSplash->show();
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> questions_;
};

QPointer<TSplashAside> theAside;

}  // namespace

TfrmSendToSplash::TfrmSendToSplash(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmSendToSplash"));
    setAttribute(Qt::WA_DeleteOnClose);
    const QString text = tr("Opening FTP location...");
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(16);
    // Where Arial is missing its stand-in may be wider: the splash grows with the text
    // (and its one-pixel shadow) instead of cutting it off.
    const QFontMetrics metrics(font);
    const int labelWidth = qMax(181, metrics.horizontalAdvance(text) + 8);
    const int labelHeight = qMax(23, metrics.height() + 2);
    // The smallest label, 181 by 23, gives a window of 191 by 62; a label 30 high gives 15 + 30 +
    // 24 = 69, so the bar stays clear below it.
    const int width = labelWidth + 10;
    const int height = qMax(62, 15 + labelHeight + 24);
    setFixedSize(width, height);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Raised);
    bevel->setGeometry(rect());

    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("lblOpening"));
    label->setGeometry(7, 15, labelWidth, labelHeight);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(0);
    shadow->setColor(QColor(128, 128, 128));
    label->setGraphicsEffect(shadow);

    rwBusy = new TWaitPanel(this);
    rwBusy->setObjectName(QStringLiteral("rwBusy"));
    // Placed from the bottom edge: at height 62 the bar starts at 48 and ends 2 pixels above the
    // edge.
    rwBusy->setGeometry(2, height - 12 - 2, width - 4, 12);
}

void TfrmSendToSplash::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Also runs when the splash comes back after a question; the bar is still active then, and
    // SetActive ignores the repeat.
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
    if (!theAside) {
        theAside = new TSplashAside(qApp);
        qApp->installEventFilter(theAside);
    }
    theSplash->show();
    // Draws without waiting for the event loop. The call after it handles whatever events are
    // pending, so other handlers may run before ShowSplash returns.
    theSplash->repaint();
    QCoreApplication::processEvents();
}

void HideSplash()
{
    if (!SplashShowing)
        return;
    SplashShowing = false;
    // A destroyed filter object drops out of the application's filters by itself.
    delete theAside;  // no longer watching for questions
    if (!theSplash)
        return;
    theSplash->rwBusy->SetActive(false);
    theSplash->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    theSplash->hide();
    theSplash->close();  // deletes itself
    // Closing only schedules the deletion for the event loop; clearing the pointer makes
    // SplashWindow return null at once.
    theSplash = nullptr;
}

TfrmSendToSplash* SplashWindow()
{
    return theSplash;
}
