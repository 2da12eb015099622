// The window's message log, the batch's log and a further connection's lines follow the
// same client around an engine: each shows the same lines (the window and the batch in the
// same classic form, the connection's lines with its number before them).
#include <QTextBlock>
#include <cstdio>
#include <gtest/gtest.h>

#include "ftp/FtpClient.h"
#include "session/ConnectionLog.h"
#include "terminal/ConsoleSessionLog.h"
#include "window/FtpMsg.h"

namespace {

class TNotifyingEngine : public TMFtp {
public:
    using TMFtp::NotifyInfo;
    void Error(const QString& text)
    {
        ErrorText = text;
        NotifyError(feCommandFailed);
    }
    void SetOperation(TFtpOperation operation) { FCurrentOperation = operation; }
};

QStringList WindowLines(const TMFtpMessenger& log)
{
    QStringList lines;
    for (QTextBlock block = log.document()->firstBlock(); block.isValid(); block = block.next())
        if (!block.text().isEmpty())
            lines.append(block.text());
    return lines;
}

QStringList FileLines(FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, static_cast<qsizetype>(got));
    return QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
}

struct TNotice {
    FtpInfo info;
    const char* text;
    TFtpOperation operation = opNone;
};

}  // namespace

TEST(SessionLogs, EveryLogShowsTheSameLinesForTheSameNotices)
{
    const TNotice notices[] = {
        {fiConnected, "127.0.0.1"},
        {fiReceived, "220-Welcome\r\n220 ready\r\n"},
        {fiSent, "USER anonymous"},
        {fiLoggedIn, "engine's own words"},
        {fiSent, "NOOP", opNoop},                     // keep-alive: no log shows it
        {fiReceived, "200 NOOP ok\r\n", opKeepAliveList},
        {fiSessionNote, "a.bin: checked, the server's copy has the local size (1 bytes)"},
        {fiSecured, "TLS 1.3"},
        {fiListingDataDropped, "a line of 70000 characters was left out"},
        {fiBusy, "Busy with another operation"},
        {fiProgress, "1234"},                         // drawn as progress, not a line
        {fiResolving, "example.org"},
        {fiDisconnected, "x"},
        {fiDisconnected, "x"},                        // only once after a "Connected to"
    };
    const QStringList expected = {
        "STATUS:     Connected to 127.0.0.1, waiting for welcome message",
        "            220-Welcome",
        "            220 ready",
        "SENT:       USER anonymous",
        "STATUS:     Login successful",
        "STATUS:     a.bin: checked, the server's copy has the local size (1 bytes)",
        "STATUS:     TLS 1.3",
        "STATUS:     a line of 70000 characters was left out",
        "STATUS:     Busy with another operation",
        "ERROR:      550 No such folder",
        "STATUS:     Disconnected",
    };

    // The window's log, the terminal and a further connection follow the client around
    // the engine: one mapping of its notices.
    auto owned = std::make_unique<TNotifyingEngine>();
    TNotifyingEngine& engine = *owned;
    engine.SetServer("127.0.0.1");
    TFtpClient client(std::move(owned), {});
    TMFtpMessenger window;
    window.SetClient(&client);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    TConsoleSessionLog console(out, false);
    console.Follow(client);
    QStringList further;
    TConnectionLog connection(client, 2, [&](const QString& text, int kind) {
        further << QStringLiteral("%1|%2").arg(kind).arg(text);
    });

    for (const TNotice& notice : notices) {
        engine.SetOperation(notice.operation);
        engine.NotifyInfo(notice.info, QString::fromUtf8(notice.text));
        if (notice.info == fiBusy) {
            engine.Error(QString());  // told without a text: the reply above says it
            engine.Error(QStringLiteral("550 No such folder"));
        }
    }

    EXPECT_EQ(WindowLines(window), expected);
    EXPECT_EQ(FileLines(out), expected);
    QStringList expectedFurther;
    for (const QString& line : expected) {
        const QString prefix = line.left(12);
        const int kind = prefix.startsWith("STATUS") ? mkStatus : prefix.startsWith("SENT") ? mkSent
                         : prefix.startsWith("ERROR") ? mkError : mkReply;
        expectedFurther << QStringLiteral("%1|[2] %2").arg(kind).arg(line.mid(12));
    }
    EXPECT_EQ(further, expectedFurther);
    window.SetClient(nullptr);
    std::fclose(out);
}
