#include "terminal/ConsoleSessionLog.h"


#include "remote/LogLinePrefix.h"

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

TConsoleSessionLog::TConsoleSessionLog(FILE* out, bool terminal) : out_(out), progress_(out, terminal) {}

TConsoleSessionLog::~TConsoleSessionLog()
{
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
