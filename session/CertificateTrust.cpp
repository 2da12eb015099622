#include "session/CertificateTrust.h"

#include "session/uAppOptions.h"
#include "platform/Registry.h"
#include "support/Errors.h"

#include "ftp/TlsStream.h"

namespace {

QString TrustKey()
{
    return SettingsKeyPath() + QStringLiteral("\\TrustedCertificates");
}

QString ValueName(const QString& host, quint16 port)
{
    return host.trimmed().toLower() + u':' + QString::number(port);
}

}  // namespace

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

QString CertificateDescription(const TCertificateQuestion& question, const QString& trustedBefore)
{
    const TCertificateInfo& c = question.Certificate;
    QString text = QStringLiteral("The certificate of %1:%2 cannot be verified: %3.\n").arg(question.Host).arg(question.Port).arg(c.Problem);
    if (!trustedBefore.isEmpty())
        text += QStringLiteral("IT IS NOT THE CERTIFICATE TRUSTED BEFORE for this server: someone may be in the middle.\n"
                               "  Trusted before: SHA256:%1\n").arg(trustedBefore);
    text += QStringLiteral("  Subject:     %1\n  Issuer:      %2\n  Valid from:  %3\n  Valid until: %4\n  Fingerprint: SHA256:%5")
                .arg(c.Subject, c.Issuer, c.ValidFrom, c.ValidUntil, c.Fingerprint);
    return text;
}
