// The window's form of the server identity question: a dialog with the certificate's facts
// and "Trust always", "Trust once" and "Cancel" (the default); for an SSH host key "Trust
// always" and "Cancel" (the default) only. An identity that is not the one trusted before
// for the server is shown as a warning, with both fingerprints.
#pragma once

#include "remote/RemoteTypes.h"

#include <QMessageBox>

class TCertificateDialog : public QMessageBox {
    Q_OBJECT
public:
    explicit TCertificateDialog(const TServerIdentity& identity, QWidget* parent = nullptr);
    TIdentityAnswer Answer() const;

    QAbstractButton* TrustAlwaysButton() const { return trustAlways_; }
    QAbstractButton* TrustOnceButton() const { return trustOnce_; }  // none for a host key
    QAbstractButton* CancelButton() const { return cancel_; }

private:
    QAbstractButton* trustAlways_ = nullptr;
    QAbstractButton* trustOnce_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
};

class TOpenQuestions;

// Shows the dialog over `parent` among questions; the user's choice comes through answer
// (Cancel when the question is dismissed).
void AskIdentityWithDialog(TOpenQuestions& questions, QWidget* parent, const TServerIdentity& identity,
                           TAnswerTo<TIdentityAnswer> answer);
