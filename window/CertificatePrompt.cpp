/*
 * Asks the user whether to trust a server's identity and turns the clicked button into an answer.
 * The kind of identity selects a set of words, and an earlier trusted identity selects the changed
 * wording and the critical icon. AskIdentityWithDialog hands the dialog to the open questions
 * together with a function that reads its answer, and Cancel as the answer for a dismissed
 * question.
 */
#include "window/CertificatePrompt.h"

#include "session/CertificateTrust.h"
#include "window/OpenQuestions.h"

#include <QPushButton>

namespace {

// The words of the question for each kind of identity. An SSH host key has no "Trust
// once": ssh keeps every key it is told to accept in the known hosts file.
struct TIdentityWords {
    const char* title;
    const char* changedTitle;
    const char* text;
    const char* changedText;
    bool trustOnce;
};

// The macro only marks these texts for translation; the lookup happens through tr() in the
// dialog's constructor. The context therefore has to stay the dialog's class name, or the
// translations are not found.
constexpr TIdentityWords kCertificateWords {
    QT_TRANSLATE_NOOP("TCertificateDialog", "Server certificate not verified"),
    QT_TRANSLATE_NOOP("TCertificateDialog", "Server certificate has changed"),
    QT_TRANSLATE_NOOP("TCertificateDialog", "The certificate of %1 cannot be verified. Nothing has been sent to the server yet."),
    QT_TRANSLATE_NOOP("TCertificateDialog", "The server %1 presents another certificate than the one you trusted before. "
                                            "Someone may be listening in. Accept it only if you know why it changed."),
    true};
constexpr TIdentityWords kHostKeyWords {
    QT_TRANSLATE_NOOP("TCertificateDialog", "Unknown SSH host key"),
    QT_TRANSLATE_NOOP("TCertificateDialog", "SSH host key has changed"),
    QT_TRANSLATE_NOOP("TCertificateDialog", "The SSH host key of %1 is not known yet. Compare its fingerprint with the one "
                                            "the server's administrator gives. Nothing has been sent to the server yet."),
    QT_TRANSLATE_NOOP("TCertificateDialog", "The server %1 presents another host key than the one you trusted before. "
                                            "Someone may be listening in. Accept it only if you know why it changed."),
    false};

const TIdentityWords& WordsFor(TServerIdentity::TKind kind)
{
    return kind == TServerIdentity::TKind::HostKey ? kHostKeyWords : kCertificateWords;
}

}  // namespace

TCertificateDialog::TCertificateDialog(const TServerIdentity& identity, QWidget* parent) : QMessageBox(parent)
{
    const TIdentityWords& words = WordsFor(identity.kind);
    const bool changed = !identity.trustedBefore.isEmpty();
    setWindowTitle(tr(changed ? words.changedTitle : words.title));
    setIcon(changed ? QMessageBox::Critical : QMessageBox::Warning);
    setText(tr(changed ? words.changedText : words.text).arg(identity.host));
    setInformativeText(IdentityDescription(identity));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    trustAlways_ = addButton(tr("Trust always"), QMessageBox::AcceptRole);
    // For a host key trustOnce_ stays null, which Answer has to allow for.
    if (words.trustOnce)
        trustOnce_ = addButton(tr("Trust once"), QMessageBox::AcceptRole);
    cancel_ = addButton(QMessageBox::Cancel);
    cancel_->setText(tr("Cancel"));
    // The cast holds because addButton with a standard button creates a QPushButton; the member
    // keeps it as its base class.
    setDefaultButton(static_cast<QPushButton*>(cancel_));
    setEscapeButton(cancel_);
}

TIdentityAnswer TCertificateDialog::Answer() const
{
    if (clickedButton() == trustAlways_)
        return TIdentityAnswer::TrustAlways;
    // The null test matters: clickedButton() is null when no button was clicked, and without the
    // test a host key dialog would compare null with null and answer TrustOnce.
    if (trustOnce_ && clickedButton() == trustOnce_)
        return TIdentityAnswer::TrustOnce;
    return TIdentityAnswer::Cancel;
}

void AskIdentityWithDialog(TOpenQuestions& questions, QWidget* parent, const TServerIdentity& identity,
                           TAnswerTo<TIdentityAnswer> answer)
{
    auto* prompt = new TCertificateDialog(identity, parent);
    // The dialog's result number is ignored, since Answer goes by the clicked button.
    questions.Ask<TIdentityAnswer>(
        prompt, [prompt](int) { return prompt->Answer(); }, TIdentityAnswer::Cancel, std::move(answer));
}
