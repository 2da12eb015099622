#include "session/ConnectionLog.h"


TConnectionLog::TConnectionLog(TMFtp& engine, int number, TSink sink)
    : engine_(engine), prefix_(QStringLiteral("[%1] ").arg(number)), sink_(std::move(sink))
{
    infoSlot_ = engine_.AddInfoListener(
        [](void* data, TMFtp*, FtpInfo info, const QString& text) {
            auto* self = static_cast<TConnectionLog*>(data);
            self->Show(FtpNoticeLine(self->engine_, info, text, self->connectedShown_));
        },
        this);
    errorSlot_ = engine_.AddErrorListener(
        [](void* data, TMFtp*, FtpError, const QString& text) { static_cast<TConnectionLog*>(data)->Show(FtpErrorLine(text)); },
        this);
}

TConnectionLog::~TConnectionLog()
{
    engine_.RemoveInfoListener(infoSlot_);
    engine_.RemoveErrorListener(errorSlot_);
}

void TConnectionLog::Show(const std::optional<TLogLine>& line)
{
    if (!line)
        return;
    // A chunk may hold several reply lines: each gets the connection's number.
    for (const QString& part : line->text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            sink_(prefix_ + part.trimmed(), static_cast<int>(line->kind));
}
