// The one-line input prompt that answers the engine's questions for a user name or a
// password.
#pragma once

#include "remote/RemoteTypes.h"

#include <QDialog>

class TOpenQuestions;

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

// Shows the prompt over parent among questions. The answer is the text as typed when the
// prompt closes with OK and the text is not blank; otherwise an empty text.
void AskInputString(TOpenQuestions& questions, QWidget* parent, const QString& caption, const QString& question,
                    bool password, TAnswerTo<QString> answer);
