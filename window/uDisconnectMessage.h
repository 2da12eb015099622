// The window's form of the reconnection question: retry (with how many attempts) or
// give up. The window hands AskReconnectWithDialog to its engine as the reconnect prompt.
#pragma once

#include "ftp/HostQuestions.h"

#include <QDialog>

class QSpinBox;

class TfrmDisconnectMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDisconnectMessage(QWidget* parent = nullptr);
    int RetryCount() const;

private:
    QSpinBox* udRetries = nullptr;
};

// Shows the dialog modally over `parent` and returns the user's choice.
TReconnectAnswer AskReconnectWithDialog(QWidget* parent);
