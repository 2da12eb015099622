/*
 * Turns a masked folder listing into one blocking call.
 */
#include "ftp/CVNMFTP.h"

void TCVNMFTP::ListFolder(const QString& mask)
{
    // Neither this mode nor the mask is restored here afterwards.
    SetAsynchronous(false);
    SetFileMask(mask);
    List();
}
