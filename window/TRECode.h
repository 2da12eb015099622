// A read-mostly text control with scroll notifications and a few line operations, the
// base of the session message log. Line numbers are zero-based lines of the text.
#pragma once

#include <QPlainTextEdit>

class TSRichEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TSRichEdit(QWidget* parent = nullptr);

    int LineCount() const;
    // The line that holds the caret (the start of the selection).
    int GetCaretLine() const;
    // How many whole lines fit in the client area; -1 while the control is hidden.
    int GetPageLineCapacity() const;
    // Lines shown from the first visible one, at most a page; 0 while hidden.
    int GetVisibleLineCount() const;
    int FirstVisibleLine() const;
    // Puts an empty selection at the start of line n (clamped to the text).
    void SetCaretLine(int n);
    // Scrolls so that line n (clamped) is the first visible line where the text allows.
    void ScrollToLine(int n);

signals:
    // After the user scrolled vertically or horizontally.
    void OnVScroll(QObject* sender);
    void OnHScroll(QObject* sender);

private:
    int ClampLine(int n) const;
};
