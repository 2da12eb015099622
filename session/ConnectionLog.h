// The lines of a further connection of a run for a face's session log: commands,
// replies, status texts and errors, each with "[number] " before it, handed to the
// face's own log (the window's message log, the batch mode's standard error).
#pragma once

#include "ftp/FtpLogLines.h"

#include <QString>
#include <functional>

class TConnectionLog {
public:
    using TSink = std::function<void(const QString& text, int kind)>;  // kind: TMessageKind
    TConnectionLog(TMFtp& engine, int number, TSink sink);
    ~TConnectionLog();
    TConnectionLog(const TConnectionLog&) = delete;
    TConnectionLog& operator=(const TConnectionLog&) = delete;

    TMFtp& Engine() const { return engine_; }

private:
    void Show(const std::optional<TLogLine>& line);

    TMFtp& engine_;
    QString prefix_;
    TSink sink_;
    int infoSlot_ = -1;
    int errorSlot_ = -1;
    bool connectedShown_ = false;
};
