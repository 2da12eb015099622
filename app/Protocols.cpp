#include "app/Protocols.h"

#include "ftp/FtpClientFactory.h"
#include "remote/ClientFactory.h"

void UseProgramProtocols()
{
    static TFtpClientFactory ftp;
    SetClientFactory(&ftp);
}
