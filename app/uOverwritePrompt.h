// The prompt for an upload whose target already exists, and the decision that can be
// given once for every later existing target of the run.
#pragma once

#include <QDialog>

namespace Ui {
class frmOverwritePrompt;
}

enum TOverwriteDecision {
    odCancel = 0,        // skip this file
    odCancelAll = 1,     // skip this and every later existing target
    odOverwrite = 2,
    odResume = 3,
    odOverwriteAll = 4,
    odResumeAll = 5,
};

// The last answer, kept for the rest of the run; starts with a value that asks.
extern TOverwriteDecision OverwriteDecision;

// True while the decision still asks at the next existing target.
bool OverwriteDecisionAsks(TOverwriteDecision decision);
// The answer the upload understands: "Overwrite", "Resume" or "Cancel".
QString OverwriteAnswer(TOverwriteDecision decision);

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

// Shows the prompt for the local file being uploaded and turns the closing button and
// the selected action into a decision.
TOverwriteDecision AskOverwrite(const QString& localPath, QWidget* parent = nullptr);
// The decision for a closing result and a selection tag (1 overwrite, 2 resume, 3 cancel).
TOverwriteDecision DecisionFor(int result, int tag);
