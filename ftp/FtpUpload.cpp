// Storing a local file on the server, with the overwrite, append or resume decision.
// (Being filled in: the steps below are placeholders that end the operation cleanly.)
#include "ftp/Ftp.h"

void TMFtp::Upload(const QString& localFile, const QString& remoteFile)
{
    FCurrentFile = localFile;
    if (!BeginOperation())
        return;
    FCurrentOperation = opUpload;
    FTheFile = localFile;
    RemoteName = RemoteFilePath(remoteFile);
    RestartOffset = 0;
    FinishOperation();
}

void TMFtp::OnUploadTypeReply(const QString&) {}
void TMFtp::OnSizeReply(const QString&) {}
void TMFtp::StartUploadDataConnection() {}
void TMFtp::InstallUploadHandlers() {}
void TMFtp::StorStep(const QString&) {}
void TMFtp::AppeStep(const QString&) {}
void TMFtp::RestStep(const QString&) {}
void TMFtp::OnRestReply(const QString&) {}
void TMFtp::UploadSender(TMSocket*) {}
void TMFtp::OnStorReply(const QString&) {}
