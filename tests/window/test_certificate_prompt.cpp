// The window's certificate question: the facts of the certificate on the dialog, its
// three buttons and what each answers (pressed as a user would, on the modal dialog),
// Cancel as the default, and the warning with both fingerprints for a changed one.
#include "window/CertificatePrompt.h"
#include "window/OpenQuestions.h"
#include "tests/support/DialogHelpers.h"

#include <QAbstractButton>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Builds the same identity on each call, so a test can call it again for the expected fingerprint.
// A non-empty trustedBefore turns it into the changed-certificate case.
TServerIdentity Question(const QString& trustedBefore = {})
{
    TServerIdentity q;
    q.host = QStringLiteral("ftp.example.org");
    q.port = 21;
    q.facts = {{"Subject", "CN=ftp.example.org"},
               {"Issuer", "CN=Someone"},
               {"Valid from", "Dec 16 00:00:00 2026 GMT"},
               {"Valid until", "Dec 18 00:00:00 2026 GMT"}};
    // 31 copies of "0A:" and a last "0A" without a colon make 32 byte pairs, the length of a
    // SHA-256 digest.
    q.fingerprint = QString(QStringLiteral("0A:")).repeated(31) + QStringLiteral("0A");
    q.problem = QStringLiteral("self-signed certificate");
    q.trustedBefore = trustedBefore;
    return q;
}

TEST(CertificatePrompt, EachButtonGivesItsAnswer)
{
    struct Case {
        // A pointer to the getter lets the table name a button before any dialog exists. It is
        // bound to the live dialog only inside the handler.
        QAbstractButton* (TCertificateDialog::*button)() const;
        TIdentityAnswer answer;
    };
    const Case cases[] = {
        {&TCertificateDialog::TrustAlwaysButton, TIdentityAnswer::TrustAlways},
        {&TCertificateDialog::TrustOnceButton, TIdentityAnswer::TrustOnce},
        {&TCertificateDialog::CancelButton, TIdentityAnswer::Cancel},
    };
    for (const Case& c : cases) {
        QString shown;
        // The handler is set up before the question is asked, because the click has to happen
        // while the modal dialog is open. It captures by reference, so shown and c must outlive
        // the question.
        auto pressed = AnswerNextModal("TCertificateDialog", [&](QWidget* window) {
            auto* dialog = static_cast<TCertificateDialog*>(window);
            // The texts are copied out here so that the checks below need not touch the dialog
            // after its answer.
            shown = dialog->text() + dialog->informativeText();
            EXPECT_EQ(static_cast<QAbstractButton*>(dialog->defaultButton()), dialog->CancelButton());
            (dialog->*c.button)()->click();
        });
        TOpenQuestions questions;
        EXPECT_EQ(AwaitAnswer<TIdentityAnswer>([&](TAnswerTo<TIdentityAnswer> answer) {
                      AskIdentityWithDialog(questions, nullptr, Question(), answer);
                  }),
                  c.answer);
        EXPECT_TRUE(pressed.Answered());
        // If the handler never ran, shown is still empty and each of these checks fails too. The
        // date is matched without its "GMT", so the zone suffix is not pinned.
        for (const char* fact : {"ftp.example.org", "CN=Someone", "Dec 18 00:00:00 2026", "self-signed certificate"})
            EXPECT_TRUE(shown.contains(QLatin1String(fact))) << fact;
        EXPECT_TRUE(shown.contains("SHA256:" + Question().fingerprint));
    }
}

TEST(CertificatePrompt, ChangedCertificateWarnsWithBothFingerprints)
{
    // Shares no byte pair with the fingerprint from Question(), so one displayed fingerprint
    // cannot satisfy both checks below.
    const QString old = QString(QStringLiteral("FF:")).repeated(31) + QStringLiteral("FF");
    // Never opened: the icon and texts must be complete once the constructor returns, so no modal
    // handler is needed.
    TCertificateDialog dialog(Question(old));
    EXPECT_EQ(dialog.icon(), QMessageBox::Critical);
    const QString shown = dialog.text() + dialog.informativeText();
    EXPECT_TRUE(shown.contains("another certificate than the one you trusted before"));
    EXPECT_TRUE(shown.contains("SHA256:" + old));
    EXPECT_TRUE(shown.contains("SHA256:" + Question().fingerprint));
}

} // namespace

namespace {

// An SSH host key: its facts and fingerprint, "Trust always" and Cancel (the default),
// and no "Trust once" (ssh keeps every key it accepts).
TEST(CertificatePrompt, AHostKeyOffersTrustAlwaysAndCancelOnly)
{
    TServerIdentity key;
    key.kind = TServerIdentity::TKind::HostKey;
    key.host = QStringLiteral("127.0.0.1");
    key.port = 2222;
    // Held without the "SHA256:" prefix, which the dialog text is expected to add.
    key.fingerprint = QStringLiteral("+ZlvfnRAUxC4+t5Orq7n6BB/VKhiKiHs9AoGbQMPrIw");
    key.problem = QStringLiteral("the host is not in the known hosts");
    key.facts = {{QStringLiteral("Key type"), QStringLiteral("ED25519")}};
    // A flag is enough here, as only two buttons can be pressed.
    const struct {
        bool trust;
        TIdentityAnswer answer;
    } cases[] = {{true, TIdentityAnswer::TrustAlways}, {false, TIdentityAnswer::Cancel}};
    for (const auto& c : cases) {
        QString shown;
        QString title;
        auto pressed = AnswerNextModal("TCertificateDialog", [&](QWidget* window) {
            auto* dialog = static_cast<TCertificateDialog*>(window);
            shown = dialog->text() + dialog->informativeText();
            title = dialog->windowTitle();
            // The getter returns null for a host key, so a caller must not click it unchecked.
            EXPECT_EQ(dialog->TrustOnceButton(), nullptr);
            EXPECT_EQ(dialog->buttons().size(), 2);
            EXPECT_EQ(static_cast<QAbstractButton*>(dialog->defaultButton()), dialog->CancelButton());
            (c.trust ? dialog->TrustAlwaysButton() : dialog->CancelButton())->click();
        });
        TOpenQuestions questions;
        EXPECT_EQ(AwaitAnswer<TIdentityAnswer>([&](TAnswerTo<TIdentityAnswer> answer) {
                      AskIdentityWithDialog(questions, nullptr, key, answer);
                  }),
                  c.answer);
        EXPECT_TRUE(pressed.Answered());
        EXPECT_EQ(title, "Unknown SSH host key");
        for (const QString& fact : {QStringLiteral("host key of 127.0.0.1:2222"), QStringLiteral("ED25519"),
                                    QStringLiteral("SHA256:") + key.fingerprint, QStringLiteral("not known yet")})
            EXPECT_TRUE(shown.contains(fact)) << fact.toStdString() << "\n" << shown.toStdString();
        // Guards against certificate wording leaking into the host key question. The match is
        // case-sensitive and covers the two texts, not the title.
        EXPECT_FALSE(shown.contains("certificate"));
    }
}

}  // namespace
