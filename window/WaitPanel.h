// A slim animated busy bar: a block in the second colour slides along a bar in the
// first colour while the panel is active; an inactive panel is a plain bar.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

class TWaitPanel : public QWidget {
    Q_OBJECT
public:
    explicit TWaitPanel(QWidget* parent = nullptr);

    bool Active() const { return timer_.isActive(); }
    void SetActive(bool active);

    QColor FirstColor;   // the bar
    QColor SecondColor;  // the sliding block

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int position_ = 0;
};
