#include "window/TRECode.h"

#include <QScrollBar>
#include <QTextBlock>

TSRichEdit::TSRichEdit(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // The scroll bars report the user's action before they move; the notification must
    // come after the control has scrolled, so it is queued.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { emit OnVScroll(this); }, Qt::QueuedConnection);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { emit OnHScroll(this); }, Qt::QueuedConnection);
}

int TSRichEdit::LineCount() const
{
    return document()->blockCount();
}

int TSRichEdit::ClampLine(int n) const
{
    return qBound(0, n, qMax(0, LineCount() - 1));
}

int TSRichEdit::GetCaretLine() const
{
    return document()->findBlock(textCursor().selectionStart()).blockNumber();
}

int TSRichEdit::GetPageLineCapacity() const
{
    if (!isVisible())
        return -1;
    const int lineHeight = fontMetrics().height();
    return lineHeight > 0 ? viewport()->height() / lineHeight : 0;
}

int TSRichEdit::GetVisibleLineCount() const
{
    if (!isVisible())
        return 0;
    return qMin(LineCount() - FirstVisibleLine(), GetPageLineCapacity());
}

int TSRichEdit::FirstVisibleLine() const
{
    // A plain text control scrolls by whole blocks: the scroll value is the first line.
    return verticalScrollBar()->value();
}

void TSRichEdit::SetCaretLine(int n)
{
    QTextCursor cursor(document()->findBlockByNumber(ClampLine(n)));
    setTextCursor(cursor);
}

void TSRichEdit::ScrollToLine(int n)
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + (ClampLine(n) - FirstVisibleLine()));
}
