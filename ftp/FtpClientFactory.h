// The FTP clients of a session, made from a site profile: the engine set up as the
// Send-To program always sets it up, then the profile and the connection settings.
#pragma once

#include "remote/RemoteClient.h"

class TFtpClientFactory : public TRemoteClientFactory {
public:
    std::unique_ptr<TRemoteClient> Make(const QString& profilePath) override;
    std::unique_ptr<TRemoteClient> MakeFurther(const QString& profilePath, const TLoginAnswers& login,
                                               const QString& folder) override;
};
