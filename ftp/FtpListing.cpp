// Listing the remote current directory into FileList and DirectoryList, and the
// keep-alive by an empty listing.
// (Being filled in: the steps below are placeholders that end the operation cleanly.)
#include "ftp/Ftp.h"

void TMFtp::List()
{
    if (FDoingCancel || !FLoggedIn)
        return;
}

void TMFtp::OnListTypeReply(const QString& line)
{
    PrepareDataConnection(line, &TMFtp::OnListDataReady);
}

void TMFtp::OnListDataReady(const QString&)
{
    FinishOperation();
}

void TMFtp::ListingReader(TMSocket*) {}

void TMFtp::OnListReply(const QString&)
{
    FinishOperation();
}

void TMFtp::ListingCompleted()
{
    FFileList->Assign(*NewFileList);
    FDirectoryList->Assign(*NewDirectoryList);
}

void TMFtp::OnKeepAliveTypeReply(const QString& line)
{
    PrepareDataConnection(line, &TMFtp::OnKeepAliveDataReady);
}

void TMFtp::OnKeepAliveDataReady(const QString&)
{
    FinishOperation();
}

void TMFtp::KeepAliveReader(TMSocket*) {}

void TMFtp::OnKeepAliveListReply(const QString&)
{
    FinishOperation();
}
