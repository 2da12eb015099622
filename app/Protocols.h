// The protocols this program speaks: the client factory that the sessions use, set once
// at start-up before any session is made. It hands each profile to the factory of the
// protocol the profile names (Protocol=FTP, the default, or SFTP).
#pragma once

#include "remote/RemoteClient.h"
#include "sftp/SftpClientFactory.h"

class TProgramClientFactory : public TRemoteClientFactory {
public:
    std::unique_ptr<TRemoteClient> Make(const QString& profilePath) override;
    std::unique_ptr<TRemoteClient> MakeFurther(const QString& profilePath, const TLoginAnswers& login,
                                               const QString& folder) override;

    // The SFTP side, for what hooks into every SFTP client made (the askpass relay).
    TSftpClientFactory& Sftp() { return sftp_; }

private:
    TRemoteClientFactory& FactoryFor(const QString& profilePath);

    TSftpClientFactory sftp_;
};

// The program's factory, made on first use; UseProgramProtocols sets it for the sessions.
TProgramClientFactory& ProgramClientFactory();
void UseProgramProtocols();
