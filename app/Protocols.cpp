#include "app/Protocols.h"

#include "ftp/FtpClientFactory.h"
#include "remote/ClientFactory.h"
#include "remote/SiteProfile.h"
#include "support/Errors.h"

namespace {

TFtpClientFactory& FtpFactory()
{
    static TFtpClientFactory ftp;
    return ftp;
}

}  // namespace

// The profile is read here only for its protocol; the factory chosen reads the rest and
// throws what it throws today for a profile it cannot use. A Protocol that names no
// protocol is refused before either: guessing would send the site's password the wrong way.
TRemoteClientFactory& TProgramClientFactory::FactoryFor(const QString& profilePath)
{
    const TSiteProfile profile = ReadSiteProfile(profilePath);
    if (!profile.Problem.isEmpty())
        throw EConvertError(profile.Problem);
    if (profile.Protocol == TProtocol::Sftp)
        return sftp_;
    return FtpFactory();
}

std::unique_ptr<TRemoteClient> TProgramClientFactory::Make(const QString& profilePath)
{
    return FactoryFor(profilePath).Make(profilePath);
}

std::unique_ptr<TRemoteClient> TProgramClientFactory::MakeFurther(const QString& profilePath,
                                                                  const TLoginAnswers& login, const QString& folder)
{
    return FactoryFor(profilePath).MakeFurther(profilePath, login, folder);
}

TProgramClientFactory& ProgramClientFactory()
{
    static TProgramClientFactory factory;
    return factory;
}

void UseProgramProtocols()
{
    SetClientFactory(&ProgramClientFactory());
}
