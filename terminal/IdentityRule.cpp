/*
 * Decides whether a batch run accepts a server's certificate or host key, refuses it or asks.
 * BatchIdentityVerdict returns the step with the text for it; after Ask, TypedIdentityAnswer turns
 * the typed line into the answer. The wording for each kind comes from one table.
 */
#include "terminal/IdentityRule.h"

namespace {

struct TKindWords {
    TServerIdentity::TKind kind;
    const char* what;
    const char* option;
    const char* question;
    // Selects the list for this kind, so a fingerprint given for a certificate does not accept a
    // host key.
    QStringList TGivenFingerprints::*given;
};

constexpr TKindWords kKinds[] = {
    {TServerIdentity::TKind::Certificate, "certificate", "--trust-certificate",
     "Trust this certificate? [a]lways, [o]nce, [N]o: ", &TGivenFingerprints::certificates},
    {TServerIdentity::TKind::HostKey, "host key", "--trust-host-key", "Trust this host key? [a]lways, [N]o: ",
     &TGivenFingerprints::hostKeys},
};

const TKindWords& WordsFor(TServerIdentity::TKind kind)
{
    for (const TKindWords& words : kKinds) {
        if (words.kind == kind)
            return words;
    }
    return kKinds[0];
}

}  // namespace

TIdentityVerdict BatchIdentityVerdict(const TServerIdentity& identity, const TGivenFingerprints& given, bool terminal)
{
    const TKindWords& words = WordsFor(identity.kind);
    const QString option = QString::fromLatin1(words.option);
    const QString what = QString::fromLatin1(words.what);
    // Tested first, so that a changed identity passes when its new fingerprint was given.
    if ((given.*words.given).contains(identity.fingerprint))
        return {TIdentityStep::Accept, QStringLiteral("Accepted for this run: its fingerprint was given with %1.").arg(option), {}};
    // Comes before the terminal test: a changed identity is refused even when somebody could
    // answer.
    if (!identity.trustedBefore.isEmpty())
        return {TIdentityStep::Refuse,
                QStringLiteral("Refused: the server's %1 has changed. If the change is known to be right, give %2=SHA256:%3")
                    .arg(what, option, identity.fingerprint),
                {}};
    if (!terminal)
        return {TIdentityStep::Refuse,
                QStringLiteral("Refused: there is no terminal to ask; to accept it, give %1=SHA256:%2").arg(option, identity.fingerprint),
                {}};
    return {TIdentityStep::Ask, {}, QString::fromLatin1(words.question)};
}

TIdentityAnswer TypedIdentityAnswer(const TServerIdentity& identity, const QString& typed)
{
    // Only the first letter counts: " Always" gives TrustAlways, while an empty line falls through
    // to Cancel.
    const QString word = typed.trimmed().toLower();
    if (word.startsWith(u'a'))
        return TIdentityAnswer::TrustAlways;
    // A host key's question offers no "once", so "o" cancels there.
    if (word.startsWith(u'o') && identity.kind == TServerIdentity::TKind::Certificate)
        return TIdentityAnswer::TrustOnce;
    return TIdentityAnswer::Cancel;
}
