/*
 * Passes one client's log lines to the sink while the object lives, split at line breaks, trimmed
 * and prefixed.
 */
#include "session/ConnectionLog.h"

TConnectionLog::TConnectionLog(TRemoteClient& client, int number, TSink sink)
    : client_(client), prefix_(QStringLiteral("[%1] ").arg(number)), sink_(std::move(sink))
{
    connection_ = QObject::connect(&client_, &TRemoteClient::LogLine, [this](const TRemoteLogLine& line) { Show(line); });
}

TConnectionLog::~TConnectionLog()
{
    // The connection has no receiver object that would end it, and its lambda holds this.
    QObject::disconnect(connection_);
}

void TConnectionLog::Show(const TRemoteLogLine& line)
{
    // A chunk may hold several reply lines: each gets the connection's number.
    for (const QString& part : line.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            sink_(prefix_ + part.trimmed(), static_cast<int>(line.kind));
}
