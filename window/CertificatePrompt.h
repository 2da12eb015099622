// The window's form of the certificate question: a dialog with the certificate's facts
// and "Trust always", "Trust once" and "Cancel" (the default). A certificate that is not
// the one trusted before for the server is shown as a warning, with both fingerprints.
#pragma once

#include "ftp/HostQuestions.h"

#include <QMessageBox>

class TCertificateDialog : public QMessageBox {
    Q_OBJECT
public:
    TCertificateDialog(const TCertificateQuestion& question, const QString& trustedBefore, QWidget* parent = nullptr);
    TCertificateAnswer Answer() const;

    QAbstractButton* TrustAlwaysButton() const { return trustAlways_; }
    QAbstractButton* TrustOnceButton() const { return trustOnce_; }
    QAbstractButton* CancelButton() const { return cancel_; }

private:
    QAbstractButton* trustAlways_ = nullptr;
    QAbstractButton* trustOnce_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
};

// Shows the dialog modally over `parent` and returns the user's choice.
TCertificateAnswer AskCertificateWithDialog(QWidget* parent, const TCertificateQuestion& question,
                                            const QString& trustedBefore);
