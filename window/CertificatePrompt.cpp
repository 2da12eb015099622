#include "window/CertificatePrompt.h"

#include "session/CertificateTrust.h"
#include "window/OpenQuestions.h"

#include <QPushButton>

TCertificateDialog::TCertificateDialog(const TServerIdentity& identity, QWidget* parent) : QMessageBox(parent)
{
    const bool changed = !identity.trustedBefore.isEmpty();
    setWindowTitle(changed ? tr("Server certificate has changed") : tr("Server certificate not verified"));
    setIcon(changed ? QMessageBox::Critical : QMessageBox::Warning);
    setText(changed ? tr("The server %1 presents another certificate than the one you trusted before. "
                         "Someone may be listening in. Accept it only if you know why it changed.")
                          .arg(identity.host)
                    : tr("The certificate of %1 cannot be verified. Nothing has been sent to the server yet.")
                          .arg(identity.host));
    setInformativeText(IdentityDescription(identity));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    trustAlways_ = addButton(tr("Trust always"), QMessageBox::AcceptRole);
    trustOnce_ = addButton(tr("Trust once"), QMessageBox::AcceptRole);
    cancel_ = addButton(QMessageBox::Cancel);
    cancel_->setText(tr("Cancel"));
    setDefaultButton(static_cast<QPushButton*>(cancel_));
    setEscapeButton(cancel_);
}

TIdentityAnswer TCertificateDialog::Answer() const
{
    if (clickedButton() == trustAlways_)
        return TIdentityAnswer::TrustAlways;
    if (clickedButton() == trustOnce_)
        return TIdentityAnswer::TrustOnce;
    return TIdentityAnswer::Cancel;
}

void AskIdentityWithDialog(TOpenQuestions& questions, QWidget* parent, const TServerIdentity& identity,
                           TAnswerTo<TIdentityAnswer> answer)
{
    auto* prompt = new TCertificateDialog(identity, parent);
    questions.Ask<TIdentityAnswer>(
        prompt, [prompt](int) { return prompt->Answer(); }, TIdentityAnswer::Cancel, std::move(answer));
}
