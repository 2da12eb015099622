// The FTP engine behind a Send-To window's session, for tests that wait on what only the
// engine shows (an operation under way, its bytes). The window itself never sees it.
#pragma once

#include "ftp/FtpClient.h"
#include "session/SendSession.h"
#include "window/uSentToMain.h"

inline TMFtp* EngineOf(const TfrmSentToMain& window)
{
    auto* ftp = qobject_cast<TFtpClient*>(window.Session() ? window.Session()->Client() : nullptr);
    return ftp ? &ftp->Engine() : nullptr;
}
