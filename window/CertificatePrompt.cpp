#include "window/CertificatePrompt.h"

#include "session/CertificateTrust.h"

#include <QPushButton>

TCertificateDialog::TCertificateDialog(const TCertificateQuestion& question, const QString& trustedBefore, QWidget* parent)
    : QMessageBox(parent)
{
    const bool changed = !trustedBefore.isEmpty();
    setWindowTitle(changed ? tr("Server certificate has changed") : tr("Server certificate not verified"));
    setIcon(changed ? QMessageBox::Critical : QMessageBox::Warning);
    setText(changed ? tr("The server %1 presents another certificate than the one you trusted before. "
                         "Someone may be listening in. Accept it only if you know why it changed.")
                          .arg(question.Host)
                    : tr("The certificate of %1 cannot be verified. Nothing has been sent to the server yet.")
                          .arg(question.Host));
    setInformativeText(CertificateDescription(question, trustedBefore));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    trustAlways_ = addButton(tr("Trust always"), QMessageBox::AcceptRole);
    trustOnce_ = addButton(tr("Trust once"), QMessageBox::AcceptRole);
    cancel_ = addButton(QMessageBox::Cancel);
    cancel_->setText(tr("Cancel"));
    setDefaultButton(static_cast<QPushButton*>(cancel_));
    setEscapeButton(cancel_);
}

TCertificateAnswer TCertificateDialog::Answer() const
{
    if (clickedButton() == trustAlways_)
        return TCertificateAnswer::TrustAlways;
    if (clickedButton() == trustOnce_)
        return TCertificateAnswer::TrustOnce;
    return TCertificateAnswer::Cancel;
}

TCertificateAnswer AskCertificateWithDialog(QWidget* parent, const TCertificateQuestion& question,
                                            const QString& trustedBefore)
{
    TCertificateDialog prompt(question, trustedBefore, parent);
    prompt.exec();
    return prompt.Answer();
}
