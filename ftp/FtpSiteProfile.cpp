/*
 * Turns a stored site profile into settings of a TMFtp engine and starts its connection.
 * AssignSiteProfile checks the path and the engine, reads the profile, hands it to
 * ApplySiteProfile and then connects. ApplySiteProfile translates the profile's choices through
 * constant tables and sets the general connection settings before the profile's overrides, so that
 * the overrides win.
 */
#include "ftp/FtpSiteProfile.h"

#include "support/ConnectionSettings.h"
#include "support/Errors.h"
#include "support/Scrambler.h"

static_assert(LastServerType == ServerTypeCount - 1, "a profile names the engine's server families by ordinal");

namespace {

// Indexed by the profile's value.
constexpr TFtpSecurity kEngineSecurity[] = {TFtpSecurity::None, TFtpSecurity::Explicit, TFtpSecurity::Implicit};
constexpr TListCommand kEngineListCommand[] = {TListCommand::Auto, TListCommand::List, TListCommand::Mlsd};
constexpr TVerifyMode kEngineVerify[] = {TVerifyMode::Size, TVerifyMode::Hash, TVerifyMode::None};
constexpr TTlsMaxVersion kEngineTlsMaxVersion[] = {TTlsMaxVersion::Tls12, TTlsMaxVersion::Tls13};

}  // namespace

TFtpSecurity EngineSecurity(TProfileSecurity security)
{
    // The enum's value is the table index and is not range-checked, so a new choice needs its
    // entry at the same position.
    return kEngineSecurity[static_cast<int>(security)];
}

TListCommand EngineListCommand(TProfileListCommand command)
{
    return kEngineListCommand[static_cast<int>(command)];
}

TVerifyMode EngineVerify(TProfileVerify verify)
{
    return kEngineVerify[static_cast<int>(verify)];
}

TMFtpServerType EngineServerType(int ordinal)
{
    // Only the low byte counts: 258 gives 2 (ftpstUNIX), while 200, or -1 masked to 255, lies
    // beyond the last type, 24, and gives auto-detect.
    const int lowest = ordinal & 0xFF;
    return lowest <= LastServerType ? static_cast<TMFtpServerType>(lowest) : ftpstAutoDetect;
}

void ApplySiteProfile(const TSiteProfile& profile, const TConnectionSettings& settings, TMFtp& engine,
                      QString& defaultDirectory)
{
    engine.SetServer(profile.Host);
    defaultDirectory = profile.DefaultDirectory;
    engine.SetInitialDirectory(profile.DefaultDirectory);
    engine.Port = profile.Port;
    engine.SetSecurity(EngineSecurity(profile.Security));
    engine.SetTlsMaxVersion(kEngineTlsMaxVersion[static_cast<int>(profile.TlsMaxVersion)]);
    // A password in the keyring is fetched when the server asks for it (the session's
    // answer to niPassword), once the user name is known.
    engine.SetPassword(profile.Password.isEmpty() || profile.PasswordInKeyring ? QString()
                                                                               : UnscrambleFromHex(profile.Password));
    engine.SetUsername(profile.Username);
    // The flag goes in inverted: with EIP set, the NOOP style is off.
    engine.SetNoopStyle(!profile.EIP);
    engine.SetServerType(EngineServerType(profile.ServerType));
    engine.SetNameEncoding(profile.Encoding);
    engine.SetListCommand(EngineListCommand(profile.ListCommand));
    engine.SetKeepTimes(profile.KeepTimes);
    engine.SetVerify(EngineVerify(profile.Verify));

    engine.ApplyProxySettings();
    engine.SetPassive(settings.Passive);
    // The override keys count only while ActiveOverrides is set.
    if (profile.ActiveOverrides) {
        if (profile.OverrideProxy) {
            engine.ForceProxySettings();
        } else {
            engine.SetProxyType(proxyNone);
            engine.SetProxyServer(settings.ProxyHost);
        }
        // Without a value the general setting stays; a stored false still counts as a value and
        // turns passive mode off even when settings.Passive is true.
        engine.SetPassive(profile.OverridePassive.value_or(settings.Passive));
        engine.SetKeepOpen(profile.OverrideKeep);
    }
    engine.SetInitialDirectory(defaultDirectory);
    engine.SetTransferMode(AutoMode);
}

void AssignSiteProfile(const QString& path, TMFtp* engine, QString& profile, QString& defaultDirectory)
{
    // Tested before the engine, so an empty path passes quietly even with no engine assigned.
    if (path.isEmpty())
        return;
    if (engine == nullptr)
        throw EFtpError(QStringLiteral("No FTP client is assigned to the view."));
    if (engine->Connected())
        throw EFtpError(QStringLiteral("Already connected."));
    // Set before the read, so the new path stays in profile even when reading or applying throws.
    profile = path;
    ApplySiteProfile(ReadSiteProfile(path), ConnectionSettings(), *engine, defaultDirectory);
    engine->Connect();
}
