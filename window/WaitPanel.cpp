/*
 * Animates the busy bar from a timer: each tick advances one offset and asks for a repaint, and
 * painting derives the block's place from that offset.
 */
#include "window/WaitPanel.h"

#include <QPainter>

namespace {
constexpr int kStepMs = 40;
constexpr int kStepPixels = 4;
}  // namespace

TWaitPanel::TWaitPanel(QWidget* parent)
    : QWidget(parent),
      FirstColor(palette().color(QPalette::Button)),
      SecondColor(palette().color(QPalette::Dark))
{
    timer_.setInterval(kStepMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // At width 300 the offset wraps at 401, so the 100-pixel block enters from beyond the left
        // edge and leaves fully at the right; the 1 keeps the divisor above zero at width 0.
        position_ = (position_ + kStepPixels) % (width() + width() / 3 + 1);
        update();
    });
}

void TWaitPanel::SetActive(bool active)
{
    if (active == Active())
        return;
    if (active)
        timer_.start();
    else
        timer_.stop();
    position_ = 0;
    update();
}

void TWaitPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), FirstColor);
    if (!Active())
        return;
    const int block = qMax(8, width() / 3);
    painter.fillRect(QRect(position_ - block, 1, block, height() - 2), SecondColor);
}
