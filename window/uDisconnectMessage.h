// The window's form of the reconnection question: retry (with how many attempts) or
// give up, asked when the session's connection broke.
#pragma once

#include "remote/RemoteTypes.h"

#include <QDialog>
#include <optional>

class QSpinBox;

class TfrmDisconnectMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDisconnectMessage(QWidget* parent = nullptr);
    int RetryCount() const;

private:
    QSpinBox* udRetries = nullptr;
};

class TOpenQuestions;

// Shows the dialog over `parent` among questions: the number of attempts for Retry, or
// nullopt for Cancel (also when the question is dismissed).
void AskReconnectWithDialog(TOpenQuestions& questions, QWidget* parent, TAnswerTo<std::optional<int>> answer);
