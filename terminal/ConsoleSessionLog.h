// The session log of the batch mode: what the message log of the Send-To window shows
// in its classic style (commands sent, replies, status texts, errors), as plain lines on
// standard error, and the progress line of the running upload on a terminal.
#pragma once

#include <QString>
#include <cstdio>

#include "terminal/TransferProgress.h"
#include "ftp/Ftp.h"
#include "ftp/FtpLogLines.h"

class TConsoleSessionLog {
public:
    // Listens to the engine from here on; terminal: whether out is a terminal (the
    // progress line is drawn only there).
    TConsoleSessionLog(TMFtp& engine, FILE* out, bool terminal);
    ~TConsoleSessionLog();
    TConsoleSessionLog(const TConsoleSessionLog&) = delete;
    TConsoleSessionLog& operator=(const TConsoleSessionLog&) = delete;

    // One line with the classic prefix of its kind (TMessageKind of the message log).
    void AddMessage(const QString& text, int kind);
    void AddMessage(const QString& text, TLogKind kind) { AddMessage(text, static_cast<int>(kind)); }
    // A line of the program's own (questions, the summary), after the progress line.
    void Say(const QString& text);

    TTransferProgress& Progress() { return progress_; }
    // Off: the engine's transfers leave the progress line alone (the host draws the
    // whole run's line in it instead).
    void SetFileProgress(bool shown) { fileProgress_ = shown; }

private:
    void Info(FtpInfo info, const QString& text);
    void Error(FtpError error, const QString& text);

    TMFtp& engine_;
    FILE* out_;
    TTransferProgress progress_;
    int infoSlot_ = -1;
    int errorSlot_ = -1;
    bool connectedShown_ = false;
    bool fileProgress_ = true;
};
