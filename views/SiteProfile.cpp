#include "views/SiteProfile.h"

#include "platform/IniFile.h"
#include "platform/Keyring.h"
#include "support/ConnectionSettings.h"
#include "support/Errors.h"
#include "support/Scrambler.h"

namespace {

const QString kSection = QStringLiteral("HostInfo");

// The ordinal range of TMFtpServerType.
constexpr int kLastServerType = ftpstAS400;

TMFtpServerType ServerTypeOf(int value)
{
    const int ordinal = value & 0xFF;
    return ordinal <= kLastServerType ? static_cast<TMFtpServerType>(ordinal) : ftpstAutoDetect;
}

}  // namespace

TSiteProfile ReadSiteProfile(const QString& path, const TConnectionSettings& settings)
{
    const TIniFile ini(path);
    TSiteProfile p;
    p.Host = ini.ReadString(kSection, QStringLiteral("Host"), QString());
    p.DefaultDirectory = ini.ReadString(kSection, QStringLiteral("DefaultDirectory"), QString()).trimmed();
    p.DefaultFolder = ini.ReadString(kSection, QStringLiteral("DefaultFolder"), QString());
    p.Port = static_cast<quint16>(ini.ReadInteger(kSection, QStringLiteral("Port"), 21));
    p.Password = ini.ReadString(kSection, QStringLiteral("Password"), QString());
    p.Username = ini.ReadString(kSection, QStringLiteral("Username"), QString());
    p.EIP = ini.ReadBool(kSection, QStringLiteral("EIP"), false);
    p.PasswordInKeyring = ini.ReadString(kSection, QStringLiteral("PasswordStore"), QString())
                              .trimmed()
                              .compare(ProfileKeyringWord, Qt::CaseInsensitive) == 0;
    p.ServerType = ServerTypeOf(ini.ReadInteger(kSection, QStringLiteral("ServerType"), 0));
    p.ActiveOverrides = ini.ReadBool(kSection, QStringLiteral("ActiveOverrides"), false);
    p.OverridePassive = settings.Passive;
    if (p.ActiveOverrides) {
        p.OverrideProxy = ini.ReadBool(kSection, QStringLiteral("OverrideProxy"), false);
        p.OverridePassive = ini.ReadBool(kSection, QStringLiteral("OverridePassive"), settings.Passive);
        p.OverrideKeep = ini.ReadBool(kSection, QStringLiteral("OverrideKeep"), true);
    }
    return p;
}

void ApplySiteProfile(const TSiteProfile& profile, const TConnectionSettings& settings, TMFtp& engine,
                      QString& defaultDirectory)
{
    engine.SetServer(profile.Host);
    defaultDirectory = profile.DefaultDirectory;
    engine.SetInitialDirectory(profile.DefaultDirectory);
    engine.Port = profile.Port;
    if (profile.PasswordInKeyring) {
        engine.SetPassword(QString());
        // Without a user name there is no key yet: the login asks for both.
        if (!profile.Username.isEmpty()) {
            const TKeyringResult result = ReadKeyringPassword(SiteKeyringKey(profile.Host, profile.Port, profile.Username));
            if (result.Status == TKeyringStatus::Found)
                engine.SetPassword(result.Password);
            else
                qWarning("%s", qPrintable(result.Error + QStringLiteral("; the password is asked at login")));
        }
    } else {
        engine.SetPassword(profile.Password.isEmpty() ? QString() : UnscrambleFromHex(profile.Password));
    }
    engine.SetUsername(profile.Username);
    engine.SetNoopStyle(!profile.EIP);
    engine.SetServerType(profile.ServerType);

    engine.ApplyProxySettings();
    engine.SetPassive(settings.Passive);
    if (profile.ActiveOverrides) {
        if (profile.OverrideProxy) {
            engine.ForceProxySettings();
        } else {
            engine.SetProxyType(proxyNone);
            engine.SetProxyServer(settings.ProxyHost);
        }
        engine.SetPassive(profile.OverridePassive);
        engine.SetKeepOpen(profile.OverrideKeep);
    }
    engine.SetInitialDirectory(defaultDirectory);
    engine.SetTransferMode(AutoMode);
}

void AssignSiteProfile(const QString& path, TMFtp* engine, QString& profile, QString& defaultDirectory)
{
    if (path.isEmpty())
        return;
    if (engine == nullptr)
        throw EFtpError(QStringLiteral("No FTP client is assigned to the view."));
    if (engine->Connected())
        throw EFtpError(QStringLiteral("Already connected."));
    profile = path;
    const TConnectionSettings& settings = ConnectionSettings();
    ApplySiteProfile(ReadSiteProfile(path, settings), settings, *engine, defaultDirectory);
    engine->Connect();
}
