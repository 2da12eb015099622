// The batch mode's rule for a server identity that does not verify, for both kinds: a
// fingerprint given with the kind's own option accepts it, a changed one or one without a
// terminal is refused naming the option to give, otherwise the terminal is asked; a host
// key has no "once". And the host key fingerprints as a user types them.
#include "terminal/IdentityRule.h"
#include "support/Fingerprint.h"

#include <gtest/gtest.h>

namespace {

// Calls the identity functions directly, with no server and no program run, and compares their
// results with tables of cases. One path goes from an identity and the given fingerprints to a
// verdict, another from a typed answer to a decision, and the last from a typed host key
// fingerprint to its normal form. The two constants stand for the two notations: unpadded base64
// for a host key, colon-separated hex for a certificate.
const QString kKey = QStringLiteral("+ZlvfnRAUxC4+t5Orq7n6BB/VKhiKiHs9AoGbQMPrIw");
const QString kCertificate = QString(QStringLiteral("0A:")).repeated(31) + QStringLiteral("0A");

// A non-empty trustedBefore makes the identity a changed one; the default stands for a server not
// trusted before. The fingerprint follows the kind, so a row matches only if its given list holds
// the constant of that kind.
TServerIdentity Identity(TServerIdentity::TKind kind, QString trustedBefore = {})
{
    TServerIdentity identity;
    identity.kind = kind;
    identity.host = QStringLiteral("127.0.0.1");
    identity.port = 2222;
    identity.fingerprint = kind == TServerIdentity::TKind::HostKey ? kKey : kCertificate;
    identity.trustedBefore = std::move(trustedBefore);
    return identity;
}

TEST(BatchIdentityRule, EachKindIsAcceptedOnlyByItsOwnOption)
{
    using K = TServerIdentity::TKind;
    struct Case {
        const char* name;
        K kind;
        // The first list holds certificate fingerprints, the second host keys. The "given as" rows
        // put the right text in the wrong list and expect a refusal.
        TGivenFingerprints given;
        bool terminal;
        QString trustedBefore;
        TIdentityStep step;
        // Looked for as a part of the verdict's text; the empty string of the Ask rows matches any
        // text, so those rows rest on the step and the question.
        const char* said;
    };
    const Case cases[] = {
        {"key given", K::HostKey, {{}, {kKey}}, false, {}, TIdentityStep::Accept, "given with --trust-host-key"},
        {"key given as certificate", K::HostKey, {{kKey}, {}}, false, {}, TIdentityStep::Refuse,
         "no terminal to ask; to accept it, give --trust-host-key=SHA256:+ZlvfnRAUxC4"},
        {"key on a terminal", K::HostKey, {}, true, {}, TIdentityStep::Ask, ""},
        {"key changed", K::HostKey, {}, true, QStringLiteral("old"), TIdentityStep::Refuse, "host key has changed"},
        {"certificate given", K::Certificate, {{kCertificate}, {}}, false, {}, TIdentityStep::Accept,
         "given with --trust-certificate"},
        {"certificate given as key", K::Certificate, {{}, {kCertificate}}, false, {}, TIdentityStep::Refuse,
         "give --trust-certificate=SHA256:0A:"},
        {"certificate on a terminal", K::Certificate, {}, true, {}, TIdentityStep::Ask, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TIdentityVerdict verdict = BatchIdentityVerdict(Identity(c.kind, c.trustedBefore), c.given, c.terminal);
        EXPECT_EQ(verdict.step, c.step);
        EXPECT_TRUE(verdict.said.contains(QLatin1String(c.said))) << verdict.said.toStdString();
        // A question must be there exactly when the step is Ask.
        EXPECT_EQ(verdict.question.isEmpty(), c.step != TIdentityStep::Ask);
    }
    EXPECT_EQ(BatchIdentityVerdict(Identity(K::HostKey), {}, true).question, "Trust this host key? [a]lways, [N]o: ");
}

TEST(BatchIdentityRule, TypedAnswersAndAHostKeyHasNoOnce)
{
    using K = TServerIdentity::TKind;
    struct Case {
        K kind;
        const char* typed;
        TIdentityAnswer answer;
    };
    // Blanks around the answer and its case do not matter, and anything unknown cancels, even
    // "yes" or an empty line. "o" trusts once for a certificate but cancels for a host key.
    const Case cases[] = {
        {K::HostKey, "a", TIdentityAnswer::TrustAlways}, {K::HostKey, " Always\n", TIdentityAnswer::TrustAlways},
        {K::HostKey, "o", TIdentityAnswer::Cancel},      {K::HostKey, "", TIdentityAnswer::Cancel},
        {K::HostKey, "yes", TIdentityAnswer::Cancel},    {K::Certificate, "o", TIdentityAnswer::TrustOnce},
        {K::Certificate, "a", TIdentityAnswer::TrustAlways}, {K::Certificate, "n", TIdentityAnswer::Cancel},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypedIdentityAnswer(Identity(c.kind), QString::fromLatin1(c.typed)), c.answer) << c.typed;
}

TEST(HostKeyFingerprint, TypedWithOrWithoutItsLabel)
{
    // An empty normal form means the text was rejected. The key has 43 characters: left(42) is one
    // short, and adding "!" restores the length with a character base64 does not have. A trailing
    // "=" and blanks are dropped, and the label may be in lower case, but another label such as
    // "MD5:" is refused.
    const struct {
        QString typed;
        QString normal;
    } cases[] = {
        {"SHA256:" + kKey, kKey},
        {kKey, kKey},
        {" sha256:" + kKey + "= ", kKey},
        {kKey.left(42), {}},
        {kKey.left(42) + "!", {}},
        {"MD5:" + kKey, {}},
        {kCertificate, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeHostKeyFingerprint(c.typed), c.normal) << c.typed.toStdString();
}

}  // namespace
