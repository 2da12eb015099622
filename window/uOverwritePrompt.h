// The prompt for an upload whose target already exists, and the decision that can be
// given once for every later existing target of the run.
#pragma once

#include "session/OverwriteDecision.h"
#include "session/SendSession.h"

#include <QDialog>

namespace Ui {
class frmOverwritePrompt;
}

class TfrmOverwritePrompt : public QDialog {
    Q_OBJECT
public:
    enum TResult { ResultCancel = QDialog::Rejected, ResultOk = QDialog::Accepted, ResultAll = 10,
                   ResultAbort = 11 };

    explicit TfrmOverwritePrompt(QWidget* parent = nullptr);
    ~TfrmOverwritePrompt() override;

    Ui::frmOverwritePrompt* ui;

    void WidenForTexts();
    // A radio button was chosen: its tag becomes the selection's.
    void cbxOverwriteClick(QObject* Sender);
};

class TOpenQuestions;

// Shows the prompt for an existing target (the names, and the sizes and times of both
// files) over parent among questions; the closing button and the selected action come
// through answer as a decision (Cancel, this file skipped, when the question is dismissed).
void AskOverwrite(TOpenQuestions& questions, const TExistingTarget& target, QWidget* parent,
                  TAnswerTo<TOverwriteDecision> answer);
// The decision for a closing result and a selection tag (1 overwrite, 2 resume, 3 cancel).
TOverwriteDecision DecisionFor(int result, int tag);
