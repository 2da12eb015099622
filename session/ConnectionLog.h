// The lines of a further connection of a run for a face's session log: commands,
// replies, status texts and errors, each with "[number] " before it, handed to the
// face's own log (the window's message log, the batch mode's standard error).
#pragma once

#include "remote/RemoteClient.h"

#include <QString>
#include <functional>

class TConnectionLog {
public:
    using TSink = std::function<void(const QString& text, int kind)>;  // kind: TLogLineKind
    TConnectionLog(TRemoteClient& client, int number, TSink sink);
    ~TConnectionLog();
    TConnectionLog(const TConnectionLog&) = delete;
    TConnectionLog& operator=(const TConnectionLog&) = delete;

    TRemoteClient& Client() const { return client_; }

private:
    void Show(const TRemoteLogLine& line);

    TRemoteClient& client_;
    QString prefix_;
    TSink sink_;
    QMetaObject::Connection connection_;
};
