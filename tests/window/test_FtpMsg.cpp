// The session message log: line forms, prefixes and colours per style, the line cap,
// scrolling, and following a client's lines (an FTP client's, around an engine whose
// notifications the test raises).
#include "window/FtpMsg.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpLogLines.h"
#include "platform/FormatSettings.h"

#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <gtest/gtest.h>
#include <memory>

namespace {

// An engine whose notifications the test raises directly.
class TNotifyingEngine : public TMFtp {
public:
    using TMFtp::NotifyInfo;
    // Stores the text before raising the error, because the base call takes only the error kind
    // and a listener may read ErrorText while it is being notified. The default text is what the
    // expected error line in FollowsTheClientsLines ends with.
    void NotifyError(FtpError error, const QString& text = "Connection timed out")
    {
        ErrorText = text;
        TMFtp::NotifyError(error);
    }
    // Sets the engine's current operation without any traffic, so a test can raise notifications
    // as if they came in the middle of a keep-alive.
    void SetOperation(TFtpOperation operation) { FCurrentOperation = operation; }
};

// A client around a notifying engine, which the test keeps a hand on.
struct TNotifyingClient {
    TNotifyingClient()
    {
        // The raw pointer has to be taken before the move, since `owned` is null afterwards. From
        // then on the client owns the engine.
        auto owned = std::make_unique<TNotifyingEngine>();
        engine = owned.get();
        client = std::make_unique<TFtpClient>(std::move(owned), TFtpClientSetup{});
    }
    // Not owned: it is valid only as long as `client` lives.
    TNotifyingEngine* engine;
    std::unique_ptr<TFtpClient> client;
};

// Reads the log back from its document, one string per text block, prefixes included.
QStringList Lines(const TMFtpMessenger& log)
{
    QStringList lines;
    for (QTextBlock block = log.document()->firstBlock(); block.isValid(); block = block.next())
        lines.append(block.text());
    // An empty QTextDocument still has one empty block, so a single empty string means that
    // nothing was written. A log holding exactly one blank line would read the same.
    if (lines == QStringList{QString()})
        return {};
    return lines;
}

// Takes a zero-based line and returns the colour of its first fragment only. The line must exist
// and have text, as an empty block has no fragment to ask.
QColor LineColor(const TMFtpMessenger& log, int line)
{
    const QTextBlock block = log.document()->findBlockByNumber(line);
    return block.begin().fragment().charFormat().foreground().color();
}

}  // namespace

TEST(FtpMessenger, ClassicPrefixesAndColours)
{
    struct Case {
        int kind;
        QString line;
        QColor color;
    };
    // Each classic prefix fills twelve columns ("SENT:" and seven blanks, "Exception:" and two),
    // and a reply gets twelve blanks, so the texts line up. Kind 9 gets no prefix at all and black
    // text.
    const Case cases[] = {
        {mkSent, "SENT:       USER anonymous", QColor(0, 128, 0)},
        {mkError, "ERROR:      USER anonymous", QColor(255, 0, 0)},
        {mkException, "Exception:  USER anonymous", QColor(255, 0, 0)},
        {mkReply, "            USER anonymous", QColor(0, 0, 0)},
        {mkStatus, "STATUS:     USER anonymous", QColor(0, 0, 255)},
        {9, "USER anonymous", QColor(0, 0, 0)},
    };
    TMFtpMessenger log;
    // Every text ends in a line break that must not become a line of its own: six messages have to
    // give six lines. No style is set, so this also fixes classic as the style a new log starts
    // with.
    for (const Case& c : cases)
        log.AddMessage("USER anonymous\r\n", c.kind);
    ASSERT_EQ(Lines(log).size(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        EXPECT_EQ(Lines(log)[i], cases[i].line);
        EXPECT_EQ(LineColor(log, i), cases[i].color) << i;
    }
    EXPECT_EQ(log.font().family(), "Courier New");
}

TEST(FtpMessenger, OtherStylesHaveNoPrefixAndTheirOwnColours)
{
    // The format settings are shared by the whole process. They are put back before the first
    // assertion, because a failing ASSERT leaves the test at once and would otherwise leave the
    // changed formats to later tests.
    const TFormatSettings saved = FormatSettings();
    FormatSettings().ShortDateFormat = "dd/MM/yyyy";
    FormatSettings().LongTimeFormat = "HH:mm:ss";
    TMFtpMessenger log;
    log.SetStyle(msgMFtp);
    log.AddMessage("PWD", mkSent);
    log.AddMessage("257 \"/\"\r\n", mkReply);
    log.AddMessage("Login successful", mkStatus);
    log.SetStyle(msgMFtpTime);
    log.AddMessage("CWD pub", mkSent);
    log.AddMessage("250 ok\r\n", mkReply);
    FormatSettings() = saved;

    const QStringList lines = Lines(log);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "PWD");
    EXPECT_EQ(lines[1], "257 \"/\"");
    EXPECT_EQ(lines[2], "Login successful");
    // The time part is optional in the pattern, so both "[05/03/2024] CWD pub" and "[05/03/2024
    // 14:07:09] CWD pub" would pass.
    EXPECT_TRUE(QRegularExpression(R"(^\[\d\d/\d\d/\d{4}( \d\d:\d\d:\d\d)?\] CWD pub$)").match(lines[3]).hasMatch())
        << lines[3].toStdString();
    EXPECT_EQ(lines[4], "250 ok");  // replies carry no time stamp
    EXPECT_EQ(LineColor(log, 0), QColor(0, 0, 255));
    EXPECT_EQ(LineColor(log, 1), QColor(0, 128, 0));
    EXPECT_EQ(LineColor(log, 2), QColor(128, 0, 128));
    EXPECT_EQ(LineColor(log, 3), QColor(0, 0, 255));
    EXPECT_EQ(log.font().family(), "MS Sans Serif");
}

TEST(FtpMessenger, ClassicSplitsMultiLineTextsUnderTheFirstPrefix)
{
    TMFtpMessenger log;
    log.AddMessage("230-Welcome\r\n230-to the\r\n230 server\r\n", mkReply);
    // LF and a lone CR both break the line, while the tab and DEL are dropped without a blank in
    // their place: "second\tpart" becomes "secondpart" and "thi\x7frd" becomes "third". Only the
    // first of the three lines carries "STATUS:", the others are indented by twelve blanks.
    log.AddMessage("first\nsecond\tpart\rthi\x7frd", mkStatus);  // DEL is a control character too
    EXPECT_EQ(Lines(log), (QStringList{
                              "            230-Welcome",
                              "            230-to the",
                              "            230 server",
                              "STATUS:     first",
                              "            secondpart",
                              "            third",
                          }));
}

TEST(FtpMessenger, BlankTextsWriteNothingAndFireNothing)
{
    TMFtpMessenger log;
    int calls = 0;
    log.OnLineShown = [&](const QString&, int) { ++calls; };
    // Blanks, line breaks and control characters alone count as no text, whatever the kind.
    // Otherwise a bare "SENT:" or "ERROR:" would be left standing in the log.
    for (const char* blank : {"", "   ", "\r\n", " \t\x01 "})
        for (int kind : {mkSent, mkError, mkReply})
            log.AddMessage(blank, kind);
    EXPECT_TRUE(Lines(log).isEmpty());
    EXPECT_EQ(calls, 0);
}

TEST(FtpMessenger, KeepsAtMost300LinesAndShowsTheNewest)
{
    TMFtpMessenger log;
    // Kept low so that 300 lines cannot fit and the scrolling checked below really takes place.
    log.resize(300, 77);
    log.show();
    // One line more than the log keeps: "1" is dropped and "2" to "301" remain. The numbers are
    // trimmed before comparing because replies are indented.
    for (int i = 1; i <= 301; ++i)
        log.AddMessage(QString::number(i), mkReply);
    QStringList lines = Lines(log);
    ASSERT_EQ(lines.size(), MaxLogLines);
    EXPECT_EQ(lines.first().trimmed(), "2");
    EXPECT_EQ(lines.last().trimmed(), "301");

    log.verticalScrollBar()->setValue(0);  // the user scrolled away
    log.AddMessage("302", mkReply);
    // First visible line plus visible lines equals the line count only when the last line sits at
    // the bottom edge, so a new message has to undo the user's scrolling. The caret line counts
    // from zero, hence the minus one below.
    EXPECT_EQ(log.FirstVisibleLine() + log.GetVisibleLineCount(), log.LineCount());
    EXPECT_EQ(log.GetCaretLine(), log.LineCount() - 1);
}

TEST(FtpMessenger, ConnectedTextForms)
{
    struct Case {
        QString server, address, text;
    };
    // A server equal to its address is named once; if they differ, the address follows in
    // brackets, with a blank before the comma. The last case shows that the comparison minds upper
    // and lower case: the same host name in other letters counts as different.
    const Case cases[] = {
        {"", "", "Connected to specified server, waiting for welcome message"},
        {"", "10.0.0.1", "Connected to 10.0.0.1, waiting for welcome message"},
        {"10.0.0.1", "10.0.0.1", "Connected to 10.0.0.1, waiting for welcome message"},
        {"ftp.example.org", "", "Connected to ftp.example.org, waiting for welcome message"},
        {"ftp.example.org", "10.0.0.1",
         "Connected to ftp.example.org (ip: 10.0.0.1) , waiting for welcome message"},
        {"FTP.example.org", "ftp.example.org",
         "Connected to FTP.example.org (ip: ftp.example.org) , waiting for welcome message"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpConnectedText(c.server, c.address), c.text);
}

TEST(FtpMessenger, FollowsTheClientsLines)
{
    TNotifyingClient notifying;
    TNotifyingEngine& engine = *notifying.engine;
    // The server must be known before the notifications: the connected line and the network error
    // are both built with it. No port is set, and the error line shows 21.
    engine.SetServer("127.0.0.1");
    TMFtpMessenger log;
    log.SetClient(notifying.client.get());
    engine.NotifyInfo(fiConnected, "127.0.0.1");
    engine.NotifyInfo(fiReceived, "220 ready\r\n");
    engine.NotifyInfo(fiSent, "USER anonymous");
    // The log does not take this text over: it writes "Login successful", just as "x" below
    // becomes "Disconnected". The resume text, by contrast, appears as it was passed.
    engine.NotifyInfo(fiLoggedIn, "engine's own text");
    engine.NotifyInfo(fiResumeSupported, "Resume supported");
    engine.NotifyInfo(fiProgress, "1234");  // not shown
    engine.NotifyError(feTimedOut);
    engine.NotifyInfo(fiDisconnected, "x");
    engine.NotifyInfo(fiDisconnected, "x");  // a second one writes nothing
    emit notifying.client->Note("a note of the client's own");
    const QStringList lines = Lines(log);
    // Ten events give eight lines, since the progress and the second disconnect write none.
    ASSERT_EQ(lines.size(), 8) << lines.join("\n").toStdString();
    EXPECT_EQ(lines[0], "STATUS:     Connected to 127.0.0.1, waiting for welcome message");
    EXPECT_EQ(lines[1], "            220 ready");
    EXPECT_EQ(lines[2], "SENT:       USER anonymous");
    EXPECT_EQ(lines[3], "STATUS:     Login successful");
    EXPECT_EQ(LineColor(log, 3), QColor(0, 0, 255));
    EXPECT_EQ(lines[4], "STATUS:     Resume supported");
    EXPECT_EQ(lines[5], "ERROR:      127.0.0.1:21: Connection timed out");  // a network failure names the server
    EXPECT_EQ(LineColor(log, 5), QColor(255, 0, 0));
    EXPECT_EQ(lines[6], "STATUS:     Disconnected");
    EXPECT_EQ(lines[7], "STATUS:     a note of the client's own");
}

// A request refused because the engine is busy (a double-click during an upload) is
// shown, so that the user knows why nothing happened.
TEST(FtpMessenger, RefusalAsBusyIsShown)
{
    TNotifyingClient notifying;
    TMFtpMessenger log;
    log.SetClient(notifying.client.get());
    // The text comes from the default for this kind, so the check below covers both that wording
    // and the log showing it.
    notifying.engine->NotifyInfo(fiBusy, FtpInfoDefaultText(fiBusy));
    EXPECT_EQ(Lines(log), QStringList{"STATUS:     Already busy"});
}

TEST(FtpMessenger, KeepAliveExchangesAreMuted)
{
    TNotifyingClient notifying;
    TNotifyingEngine& engine = *notifying.engine;
    TMFtpMessenger log;
    log.SetClient(notifying.client.get());
    int shown = 0;
    log.OnLineShown = [&](const QString&, int) { ++shown; };
    engine.NotifyInfo(fiConnected, "127.0.0.1");
    // The connect line is shown as usual, so muting is measured from this count on and not from
    // zero.
    const int afterConnect = shown;
    for (TFtpOperation keepAlive : {opNoop, opKeepAliveList}) {
        engine.SetOperation(keepAlive);
        engine.NotifyInfo(fiSent, "NOOP");
        engine.NotifyInfo(fiReceived, "200 ok\r\n");
        engine.NotifyInfo(fiDisconnected, "");  // right after a NOOP: no line either
    }
    EXPECT_EQ(shown, afterConnect);
    EXPECT_EQ(Lines(log).size(), 1);
    // The operation is still opKeepAliveList here, so the error comes through while the exchange
    // around it is muted.
    engine.NotifyError(feConnectionReset);  // errors are shown during keep-alive too
    EXPECT_EQ(Lines(log).size(), 2);
}

TEST(FtpMessenger, ShownHandlerSeesEachLineWithItsKind)
{
    TNotifyingClient notifying;
    TMFtpMessenger log;
    log.SetClient(notifying.client.get());
    QList<std::pair<int, QString>> seen;
    log.OnLineShown = [&](const QString& line, int kind) { seen.append({kind, line}); };
    // A reply of two lines reaches the handler in one call, its lines joined by a line feed and
    // already prefixed. Hence three calls, although the log shows four lines.
    notifying.engine->NotifyInfo(fiReceived, "220-a\r\n220 b\r\n");
    notifying.engine->NotifyInfo(fiSent, "PWD");
    notifying.engine->NotifyError(feTimedOut);
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0], std::make_pair(int(mkReply), QString("            220-a\n            220 b")));
    EXPECT_EQ(seen[1], std::make_pair(int(mkSent), QString("SENT:       PWD")));
    EXPECT_EQ(seen[2].first, int(mkError));
}

TEST(FtpMessenger, BindingOutlivesEitherSide)
{
    TNotifyingClient first;
    {
        TMFtpMessenger log;
        log.SetClient(first.client.get());
        log.SetClient(first.client.get());  // the same client again: no second binding
        first.engine->NotifyInfo(fiSent, "PWD");
        EXPECT_EQ(Lines(log).size(), 1);
    }
    first.engine->NotifyInfo(fiSent, "PWD");  // the log is gone: nothing may call it

    auto log = std::make_unique<TMFtpMessenger>();
    log->SetClient(first.client.get());
    TNotifyingClient other;
    // Changing clients has to undo the first binding: of the two commands sent below, only the new
    // client's may appear.
    log->SetClient(other.client.get());
    first.engine->NotifyInfo(fiSent, "old client");
    other.engine->NotifyInfo(fiSent, "new client");
    EXPECT_EQ(Lines(*log), QStringList{"SENT:       new client"});

    // The client goes first: the log forgets it and does not touch it when it goes.
    auto shortLived = std::make_unique<TNotifyingClient>();
    log->SetClient(shortLived->client.get());
    shortLived.reset();
    EXPECT_EQ(log->Client(), nullptr);
    log.reset();
}
