/*
 * Builds FTP clients from a stored site profile. A new engine first gets fixed defaults, then the
 * profile and connection settings are applied over them, and last come the values that must win
 * whatever the profile says. The finished engine moves into the client together with a setup that
 * tells it how to log in. Each call builds its own engine, so clients made here share no engine.
 */
#include "ftp/FtpClientFactory.h"

#include "ftp/CVNMFTP.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpSiteProfile.h"
#include "platform/Keyring.h"
#include "support/ConnectionSettings.h"

namespace {

// The engine as the Send-To program sets it up; the profile changes some of it.
std::unique_ptr<TCVNMFTP> NewEngine()
{
    auto engine = std::make_unique<TCVNMFTP>();
    engine->SetAsynchronous(true);
    engine->SetNoopInterval(120);
    engine->SetKeepOpen(true);
    engine->SetNoopStyle(true);
    engine->SetSetInitialDirOnLogin(false);
    engine->SetAutoRetry(true);
    engine->SetUsername(QStringLiteral("anonymous"));
    engine->SetRetries(3);
    engine->SetRetryInterval(15);
    engine->SetServerType(ftpstAutoDetect);
    engine->SetCache(false);
    engine->SetCacheExpire(7);
    engine->SetTransferMode(BinaryTransfer);
    engine->SetProxyType(proxyNone);
    engine->SetProxyPort(21);
    engine->SetPassive(false);
    engine->SetStampUpload(false);
    engine->SetCurrentFileSize(0);
    return engine;
}

}  // namespace

std::unique_ptr<TRemoteClient> TFtpClientFactory::Make(const QString& profilePath)
{
    std::unique_ptr<TCVNMFTP> engine = NewEngine();
    const TSiteProfile profile = ReadSiteProfile(profilePath);
    TFtpClientSetup setup;
    ApplySiteProfile(profile, ConnectionSettings(), *engine, setup.defaultFolder);
    // Set after the profile, so it replaces both the binary default and any mode the profile
    // chose.
    engine->SetTransferMode(AutoMode);
    if (profile.PasswordInKeyring) {
        // Keyed by the host, port and user the engine logs in with when the server asks.
        const TMFtp* asking = engine.get();
        // The raw pointer stays good after the engine moves into the client, since moving a
        // unique_ptr leaves the object where it is; the callback must not run once the engine is
        // destroyed. Server, port and user are read at each call, so later changes to them count.
        setup.storedPassword = [asking] {
            const TKeyringResult result =
                ReadKeyringPassword(SiteKeyringKey(asking->Server(), asking->Port, asking->Username()));
            // Any other status gives no password plus the error text, which keeps a missing
            // password distinct from an empty one.
            if (result.Status == TKeyringStatus::Found)
                return TStoredPassword{result.Password, {}};
            return TStoredPassword{std::nullopt, result.Error};
        };
    }
    return std::make_unique<TFtpClient>(std::move(engine), std::move(setup));
}

std::unique_ptr<TRemoteClient> TFtpClientFactory::MakeFurther(const QString& profilePath, const TLoginAnswers& login,
                                                              const QString& folder)
{
    std::unique_ptr<TCVNMFTP> engine = NewEngine();
    QString unused;
    ApplySiteProfile(ReadSiteProfile(profilePath), ConnectionSettings(), *engine, unused);
    // Must follow the profile, whose own user and password would otherwise overwrite these
    // answers.
    engine->SetUsername(login.user);
    engine->SetPassword(login.password);
    // The folder is entered as part of the login.
    engine->SetInitialDirectory(folder);
    // A folder of only blanks, such as two spaces, trims to empty and turns the step off.
    engine->SetSetInitialDirOnLogin(!folder.trimmed().isEmpty());
    TFtpClientSetup setup;
    setup.retryLogin = false;
    return std::make_unique<TFtpClient>(std::move(engine), std::move(setup));
}
