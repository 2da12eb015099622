// The SFTP clients of a session, made from a site profile: ssh's command for the site and
// what the profile says of checks, times and connections.
#pragma once

#include "remote/RemoteClient.h"
#include "sftp/SftpClient.h"

class TSftpClientFactory : public TRemoteClientFactory {
public:
    std::unique_ptr<TRemoteClient> Make(const QString& profilePath) override;
    std::unique_ptr<TRemoteClient> MakeFurther(const QString& profilePath, const TLoginAnswers& login,
                                               const QString& folder) override;

    // The setup of a client for the profile (tests and the relay adjust it before making one).
    static TSftpClientSetup SetupFor(const TSiteProfile& profile);
    // Called on every setup made, before its client is: the askpass relay hooks in here.
    std::function<void(TSftpClientSetup& setup)> adjust;
};
