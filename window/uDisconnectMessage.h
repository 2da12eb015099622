// The window's form of the reconnection question: retry (with how many attempts) or
// give up, asked when the session's connection broke.
#pragma once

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

// Shows the dialog modally over `parent`: the attempts to make, or nullopt to give up.
std::optional<int> AskReconnectWithDialog(QWidget* parent);
