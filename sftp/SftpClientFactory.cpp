/*
 * Turns a site profile into an SFTP client that has not connected yet. The profile is read, a
 * setup is filled from it, the adjust hook may change that setup, and the client takes it over.
 * Both makers throw EConvertError with the profile's own words when it has a problem, before a
 * setup exists.
 */
#include "sftp/SftpClientFactory.h"

#include "sftp/AskPassSetUp.h"
#include "support/Errors.h"

TSftpClientSetup TSftpClientFactory::SetupFor(const TSiteProfile& profile)
{
    TSftpClientSetup setup;
    setup.command = SshCommandFor(profile, ProgramSshContext());
    setup.host = profile.Host.trimmed();
    setup.port = profile.PortNamed ? profile.Port : SshDefaultPort;
    setup.defaultFolder = profile.DefaultDirectory;
    setup.verify = profile.Verify;
    setup.keepTimes = profile.KeepTimes;
    setup.connections = profile.Connections;
    setup.login.user = profile.Username;
    // ssh's prompts (host key, password, passphrase) come to the faces, never to a terminal
    // of ssh's own.
    RelaySshQuestions(setup, profile);
    return setup;
}

std::unique_ptr<TRemoteClient> TSftpClientFactory::Make(const QString& profilePath)
{
    const TSiteProfile profile = ReadSiteProfile(profilePath);
    if (!profile.Problem.isEmpty())
        throw EConvertError(profile.Problem);
    TSftpClientSetup setup = SetupFor(profile);
    if (adjust)
        adjust(setup);
    return std::make_unique<TSftpClient>(std::move(setup));
}

std::unique_ptr<TRemoteClient> TSftpClientFactory::MakeFurther(const QString& profilePath, const TLoginAnswers& login,
                                                               const QString& folder)
{
    const TSiteProfile profile = ReadSiteProfile(profilePath);
    if (!profile.Problem.isEmpty())
        throw EConvertError(profile.Problem);
    TSftpClientSetup setup = SetupFor(profile);
    // Both lines replace what SetupFor took from the profile, so a further connection carries the
    // first login's answers and its own folder. They come before adjust, which thus sees the final
    // values.
    setup.login = login;
    setup.defaultFolder = folder;
    if (adjust)
        adjust(setup);
    return std::make_unique<TSftpClient>(std::move(setup));
}
