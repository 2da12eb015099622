// The one-line input prompt that answers the engine's questions for a user name or a
// password.
#pragma once

#include <QDialog>

namespace Ui {
class frmInputString;
}

class TfrmInputString : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInputString(QWidget* parent = nullptr);
    ~TfrmInputString() override;

    Ui::frmInputString* ui;
};

// Shows the prompt modally. Returns the answer as typed when the prompt closes with OK
// and the answer is not blank; otherwise an empty text.
QString AskInputString(QWidget* parent, const QString& caption, const QString& question,
                       bool password);
