/*
 * Keeps the fingerprints a user has decided to trust, one value for each host and port under a
 * subkey of the program's settings, and words the question about an identity that does not verify.
 * Storing and looking up build the value's name with the same helper, so a stored fingerprint is
 * found again.
 */
#include "session/CertificateTrust.h"

#include "session/uAppOptions.h"
#include "platform/Registry.h"
#include "support/Errors.h"
#include "support/Fingerprint.h"


namespace {

QString TrustKey()
{
    return SettingsKeyPath() + QStringLiteral("\\TrustedCertificates");
}

// Trims and lower-cases the host, so "Example.org " with port 990 gives "example.org:990". The
// port is part of the name: trust given on one port does not extend to another.
QString ValueName(const QString& host, quint16 port)
{
    return host.trimmed().toLower() + u':' + QString::number(port);
}

}  // namespace

// An empty result means that nothing is trusted yet; a key that does not open and a value that
// cannot be read end the same way, so a failed lookup never counts as trust.
QString TrustedFingerprint(const QString& host, quint16 port)
{
    TRegistry reg(TRegistryRoot::CurrentUser);
    if (!reg.OpenKeyReadOnly(TrustKey()))
        return {};
    try {
        // A value that is no fingerprint trusts nothing.
        return NormalizeFingerprint(reg.ReadString(ValueName(host, port)));
    } catch (const ERegistryError&) {
        return {};
    }
}

// `error` may be null and is set only when the result is false. The fingerprint is written as
// given; it is normalized when it is read back.
bool StoreTrustedFingerprint(const QString& host, quint16 port, const QString& fingerprint, QString* error)
{
    try {
        TRegistry reg(TRegistryRoot::CurrentUser);
        if (!reg.OpenKey(TrustKey(), true)) {
            if (error)
                *error = QStringLiteral("the settings store %1 cannot be written").arg(TRegistry::StoreFile(TRegistryRoot::CurrentUser));
            return false;
        }
        reg.WriteString(ValueName(host, port), fingerprint);
        reg.CloseKey();
        return true;
    } catch (const ERegistryError& failure) {
        if (error)
            *error = failure.Message();
        return false;
    }
}

QString IdentityDescription(const TServerIdentity& identity)
{
    const QString what = identity.kind == TServerIdentity::TKind::Certificate ? QStringLiteral("certificate")
                                                                                : QStringLiteral("host key");
    QString text = QStringLiteral("The %1 of %2:%3 cannot be verified: %4.\n")
                       .arg(what, identity.host)
                       .arg(identity.port)
                       .arg(identity.problem);
    // Added only when another fingerprint is on record for the server, which sets a changed
    // identity apart from one seen for the first time.
    if (!identity.trustedBefore.isEmpty())
        text += QStringLiteral("IT IS NOT THE %1 TRUSTED BEFORE for this server: someone may be in the middle.\n"
                               "  Trusted before: SHA256:%2\n")
                    .arg(what.toUpper(), identity.trustedBefore);
    // The values line up after the longest label.
    const auto line = [](const QString& label, const QString& value) {
        // A negative width pads on the right: "Subject:" gets four blanks, while "Fingerprint:"
        // fills the 12 columns exactly. A longer label is not cut but pushes its value to the
        // right.
        return QStringLiteral("  %1 %2\n").arg(label + u':', -12).arg(value);
    };
    for (const auto& [label, value] : identity.facts)
        text += line(label, value);
    text += line(QStringLiteral("Fingerprint"), QStringLiteral("SHA256:") + identity.fingerprint);
    // Drops the line break that the fingerprint line, always the last one, has just added.
    text.chop(1);
    return text;
}
