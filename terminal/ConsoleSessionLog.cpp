#include "terminal/ConsoleSessionLog.h"

#include <QFileInfo>

#include "ftp/FtpLogLines.h"

namespace {

// Control characters would move the cursor or ring the bell on a terminal: a line from
// the server is shown with them removed, as the classic log does.
QString StripControlCharacters(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text)
        if (c.unicode() >= 32 && c.unicode() != 127)
            result += c;
    return result;
}

}  // namespace

TConsoleSessionLog::TConsoleSessionLog(TMFtp& engine, FILE* out, bool terminal)
    : engine_(engine), out_(out), progress_(out, terminal)
{
    infoSlot_ = engine_.AddInfoListener(
        [](void* data, TMFtp*, FtpInfo info, const QString& text) { static_cast<TConsoleSessionLog*>(data)->Info(info, text); },
        this);
    errorSlot_ = engine_.AddErrorListener(
        [](void* data, TMFtp*, FtpError error, const QString& text) { static_cast<TConsoleSessionLog*>(data)->Error(error, text); },
        this);
}

TConsoleSessionLog::~TConsoleSessionLog()
{
    if (infoSlot_ > 0)
        engine_.RemoveInfoListener(infoSlot_);
    if (errorSlot_ > 0)
        engine_.RemoveErrorListener(errorSlot_);
}

void TConsoleSessionLog::AddMessage(const QString& text, int kind)
{
    // A received chunk may hold several reply lines: each is a line of its own, the
    // later ones indented under the first one's prefix.
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    bool first = true;
    for (const QString& part : normalized.split(QLatin1Char('\n'))) {
        const QString line = StripControlCharacters(part);
        if (line.trimmed().isEmpty())
            continue;
        const QString prefix = first ? LogLinePrefix(kind) : QString(12, QLatin1Char(' '));
        Say(prefix + line);
        first = false;
    }
}

void TConsoleSessionLog::Say(const QString& text)
{
    progress_.Clear();
    std::fprintf(out_, "%s\n", text.toUtf8().constData());
    std::fflush(out_);
}

void TConsoleSessionLog::Info(FtpInfo info, const QString& text)
{
    if (FtpKeepAliveRunning(engine_))
        return;
    if (const std::optional<TLogLine> line = FtpNoticeLine(engine_, info, text, connectedShown_)) {
        AddMessage(line->text, static_cast<int>(line->kind));
        return;
    }
    if (!fileProgress_)
        return;
    switch (info) {
    case fiTransferStarted:
        progress_.Start(QFileInfo(engine_.TheFile()).fileName(), text.toLongLong(), engine_.ResumePosition());
        break;
    case fiProgress:
        progress_.Update(engine_.ResumePosition() + engine_.BytesTransferred());
        break;
    case fiTransferDone:
        progress_.Finish();
        break;
    default:
        break;
    }
}

void TConsoleSessionLog::Error(FtpError, const QString& text)
{
    if (const std::optional<TLogLine> line = FtpErrorLine(text))
        AddMessage(line->text, static_cast<int>(line->kind));
}
