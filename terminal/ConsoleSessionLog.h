// The session log of the batch mode: what the message log of the Send-To window shows
// in its classic style (commands sent, replies, status texts, errors), as plain lines on
// standard error, and the progress line of the running upload on a terminal.
#pragma once

#include <QString>
#include <cstdio>

#include "remote/RemoteClient.h"
#include "terminal/TransferProgress.h"

#include <QMetaObject>

class TConsoleSessionLog {
public:
    // terminal: whether out is a terminal (the progress line is drawn only there).
    TConsoleSessionLog(FILE* out, bool terminal);
    ~TConsoleSessionLog();
    TConsoleSessionLog(const TConsoleSessionLog&) = delete;
    TConsoleSessionLog& operator=(const TConsoleSessionLog&) = delete;

    // Shows the client's lines and its transfers' progress from here on.
    void Follow(TRemoteClient& client);

    // One line with the classic prefix of its kind (TMessageKind of the message log).
    void AddMessage(const QString& text, int kind);
    void AddMessage(const QString& text, TLogLineKind kind) { AddMessage(text, static_cast<int>(kind)); }
    // A line of the program's own (questions, the summary), after the progress line.
    void Say(const QString& text);

    TTransferProgress& Progress() { return progress_; }
    // Off: the client's transfers leave the progress line alone (the host draws the
    // whole run's line in it instead).
    void SetFileProgress(bool shown) { fileProgress_ = shown; }

private:
    FILE* out_;
    TTransferProgress progress_;
    QList<QMetaObject::Connection> followed_;
    bool fileProgress_ = true;
};
