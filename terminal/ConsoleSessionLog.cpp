/*
 * Prints the log lines and notes of the followed clients and draws their transfers' progress on
 * the same stream. Both kinds of text end in Say, which clears the progress line before it prints.
 */
#include "terminal/ConsoleSessionLog.h"

#include "remote/LogLinePrefix.h"

TConsoleSessionLog::TConsoleSessionLog(FILE* out, bool terminal) : out_(out), progress_(out, terminal) {}

TConsoleSessionLog::~TConsoleSessionLog()
{
    // The lambdas hold this and were connected without a context object, so Qt would not drop them
    // with the log: a client that outlives it would call into a destroyed object.
    for (const QMetaObject::Connection& connection : std::as_const(followed_))
        QObject::disconnect(connection);
}

void TConsoleSessionLog::Follow(TRemoteClient& client)
{
    followed_ << QObject::connect(&client, &TRemoteClient::LogLine,
                                  [this](const TRemoteLogLine& line) { AddMessage(line.text, line.kind); });
    followed_ << QObject::connect(&client, &TRemoteClient::Note, [this](const QString& text) { Say(text); });
    followed_ << QObject::connect(&client, &TRemoteClient::TransferStarted,
                                  [this](const QString& name, qint64 size, qint64 startAt) {
                                      // Tested at each signal, so SetFileProgress also takes
                                      // effect for clients already followed.
                                      if (fileProgress_)
                                          progress_.Start(name, size, startAt);
                                  });
    followed_ << QObject::connect(&client, &TRemoteClient::TransferProgress, [this](qint64 done) {
        if (fileProgress_)
            progress_.Update(done);
    });
    followed_ << QObject::connect(&client, &TRemoteClient::TransferEnded, [this] {
        if (fileProgress_)
            progress_.Finish();
    });
}

void TConsoleSessionLog::AddMessage(const QString& text, int kind)
{
    // One message may give several lines, each printed by its own Say.
    for (const QString& line : ClassicLogLines(text, kind))
        Say(line);
}

void TConsoleSessionLog::Say(const QString& text)
{
    progress_.Clear();
    std::fprintf(out_, "%s\n", text.toUtf8().constData());
    std::fflush(out_);
}
