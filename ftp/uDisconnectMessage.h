// The question asked when the control connection broke: retry (with how many attempts)
// or give up. The engine asks through AskReconnect so that tests and hosts without a
// screen can give the answer themselves.
#pragma once

#include <QDialog>

#include <functional>

class QSpinBox;

class TfrmDisconnectMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDisconnectMessage(QWidget* parent = nullptr);
    int RetryCount() const;

private:
    QSpinBox* udRetries = nullptr;
};

struct TReconnectAnswer {
    bool Retry = false;
    int RetryCount = 5;
};

using TReconnectPrompt = std::function<TReconnectAnswer()>;

// Replaces the dialog (an empty prompt brings the dialog back).
void SetReconnectPrompt(TReconnectPrompt prompt);
// Shows the dialog modally, or asks the replacement.
TReconnectAnswer AskReconnect();
