#include "app/ConnectionLog.h"

#include "views/FtpMsg.h"

TConnectionLog::TConnectionLog(TMFtp& engine, int number, TSink sink)
    : engine_(engine), prefix_(QStringLiteral("[%1] ").arg(number)), sink_(std::move(sink))
{
    infoSlot_ = engine_.AddInfoListener(
        [](void* data, TMFtp*, FtpInfo info, const QString& text) { static_cast<TConnectionLog*>(data)->Info(info, text); },
        this);
    errorSlot_ = engine_.AddErrorListener(
        [](void* data, TMFtp*, FtpError, const QString& text) {
            // Most errors come without a text (the server's reply above says it); the
            // number alone would make an empty error line.
            auto* self = static_cast<TConnectionLog*>(data);
            if (!text.trimmed().isEmpty())
                self->sink_(self->prefix_ + text.trimmed(), mkError);
        },
        this);
}

TConnectionLog::~TConnectionLog()
{
    // The listeners hold a bare pointer to this object, so they must be gone before it is; the
    // engine has to outlive the log.
    engine_.RemoveInfoListener(infoSlot_);
    engine_.RemoveErrorListener(errorSlot_);
}

void TConnectionLog::Info(FtpInfo info, const QString& text)
{
    if (engine_.CurrentOperation() == opNoop || engine_.CurrentOperation() == opKeepAliveList)
        return;
    const struct {
        FtpInfo info;
        int kind;
    } kinds[] = {
        {fiSent, mkSent},
        {fiReceived, mkReply},
        {fiResumeSupported, mkStatus},
        {fiResumeNotSupported, mkStatus},
        {fiSecured, mkStatus},
        {fiSessionNote, mkStatus},  // a stored file's check, a warning of the session
    };
    if (info == fiConnected) {
        sink_(prefix_ + TMFtpMessenger::ConnectedText(engine_.Server(), text), mkStatus);
        return;
    }
    if (info == fiLoggedIn) {
        sink_(prefix_ + QStringLiteral("Login successful"), mkStatus);
        return;
    }
    for (const auto& entry : kinds)
        if (entry.info == info) {
            // A chunk may hold several reply lines: each gets the connection's number.
            for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!line.trimmed().isEmpty())
                    sink_(prefix_ + line.trimmed(), entry.kind);
            return;
        }
}
