// Reply assembly and PASV reading without a socket.
#include "ftp/FtpReplies.h"

#include <gtest/gtest.h>

namespace {

// Feeds the chunks in order to one splitter and gathers the finished lines. The splitter carries
// an unfinished line from one chunk to the next, so callers need a new splitter for each case.
QList<QByteArray> FeedAll(TFtpLineSplitter& splitter, const QList<QByteArray>& chunks)
{
    QList<QByteArray> lines;
    for (const QByteArray& chunk : chunks)
        EXPECT_TRUE(splitter.Feed(chunk, lines));
    return lines;
}

TEST(ReplyLines, CutOnlyAtCarriageReturnLineFeed)
{
    struct Case {
        QList<QByteArray> chunks;
        QList<QByteArray> lines;
        QByteArray rest;
    };
    // A line end may itself be split: "ady\r" finishes nothing until "\n" arrives in the next
    // chunk. A lone line feed stays inside the line, and of "\r\r\n" just the last two bytes are
    // removed.
    const Case cases[] = {
        {{"220 ready\r\n"}, {"220 ready"}, ""},
        {{"220 re", "ady\r", "\n"}, {"220 ready"}, ""},
        {{"220 a\r\n230 b\r\n"}, {"220 a", "230 b"}, ""},
        {{"220 lone\nfeed\r\n"}, {"220 lone\nfeed"}, ""},
        {{"220 no end"}, {}, "220 no end"},
        {{"\r\n\r\n"}, {"", ""}, ""},
        {{"220 cr\r\r\n"}, {"220 cr\r"}, ""},
    };
    for (const Case& c : cases) {
        TFtpLineSplitter splitter;
        EXPECT_EQ(FeedAll(splitter, c.chunks), c.lines);
        EXPECT_EQ(splitter.Rest(), c.rest);
    }
}

TEST(ReplyLines, UnfinishedLineIsBounded)
{
    TFtpLineSplitter splitter;
    QList<QByteArray> lines;
    // Twenty blocks make 1,310,720 bytes without a line end, so the splitter's limit has to be
    // reached before the loop runs out.
    const QByteArray block(64 * 1024, 'x');
    bool fits = true;
    for (int i = 0; i < 20 && fits; ++i)
        fits = splitter.Feed(block, lines);
    EXPECT_FALSE(fits);
    // Refusing also drops what was gathered, and no partial line is handed out.
    EXPECT_TRUE(splitter.Rest().isEmpty());
    EXPECT_TRUE(lines.isEmpty());
}

TEST(ReplyLines, ControlBytesAreEscapedAndBadUtf8IsLatin1)
{
    EXPECT_EQ(EscapeControlBytes(QByteArray("220 a\0b\x1b[2J\x7f\tc\r\n", 16)), QByteArray("220 a\\x00b\\x1B[2J\\x7F\tc\r\n"));
    EXPECT_EQ(EscapeControlBytes("211 plain\r\n"), QByteArray("211 plain\r\n"));
    EXPECT_EQ(DecodeServerLine("257 \"/gr\xc3\xbc\xc3\x9f\""), QString::fromUtf8("257 \"/grüß\""));
    EXPECT_EQ(DecodeServerLine("257 \"/gr\xfc\""), QString::fromLatin1("257 \"/gr\xfc\""));
}

TEST(ReplyAssembly, MultiLineRepliesReachTheContinuationOnce)
{
    struct Case {
        QStringList lines;
        QStringList finals;
    };
    // An open reply ends at its own code followed by a space, so "530 not me" does not end a 230
    // reply. The code need not be numeric: "xyz-" opens a reply and therefore adds no final line,
    // while an empty line is dropped.
    const Case cases[] = {
        {{"220-Welcome", "220-to the server", "220 ready"}, {"220 ready"}},
        {{"230-hello", "530 not me", "230-still", "230 in"}, {"230 in"}},
        {{"220-open", "220-", "221 other", "220 done"}, {"220 done"}},
        {{"200 a", "", "200 b"}, {"200 a", "200 b"}},
        {{"abc", "12", "xyz-"}, {"abc", "12"}},
        {{"211-x", "211-y", "211 z", "200 next"}, {"211 z", "200 next"}},
    };
    for (const Case& c : cases) {
        // Whether a reply is open is state of the assembler, so each case starts with a new one.
        TFtpReplyAssembler assembler;
        QStringList finals;
        for (const QString& line : c.lines)
            if (assembler.Classify(line) == TReplyLineKind::Final)
                finals << line;
        EXPECT_EQ(finals, c.finals) << c.lines.join('|').toStdString();
    }
}

TEST(ReplyAssembly, MultiLineReplyIsBounded)
{
    TFtpReplyAssembler assembler;
    EXPECT_EQ(assembler.Classify("211-start"), TReplyLineKind::MultiLineStart);
    const QString filler(1000, u'x');
    TReplyLineKind kind = TReplyLineKind::Ignored;
    // Lines inside an open reply come back as Ignored. The loop offers up to 2,000,000 characters
    // and stops at the first other answer.
    for (int i = 0; i < 2000 && kind == TReplyLineKind::Ignored; ++i)
        kind = assembler.Classify(filler);
    EXPECT_EQ(kind, TReplyLineKind::Overflow);
    // Overflow closes the reply too, otherwise later lines would still be taken as part of it.
    EXPECT_FALSE(assembler.Open());
}

TEST(ReplyValue, FirstThreeCharacters)
{
    EXPECT_EQ(ReplyValue("200 ok"), 200);
    EXPECT_EQ(ReplyValue("550"), 550);
    // One character that is not a digit makes the whole value 0; the leading 5 is not kept.
    EXPECT_EQ(ReplyValue("5x0 bad"), 0);
    EXPECT_EQ(ReplyValue(""), 0);
    EXPECT_EQ(ReplyValue("abc"), 0);
}

TEST(PasvReply, ReadsSixNumbersOrRefuses)
{
    struct Case {
        QString line;
        bool ok;
        QString address;
        quint16 port;
    };
    // The port is the fifth number times 256 plus the sixth: 19 * 256 + 137 = 5001. Blanks around
    // the numbers are accepted, but both parentheses are required, each number must fit a byte,
    // and port 0 is refused.
    const Case cases[] = {
        {"227 Entering Passive Mode (10,1,2,3,19,137)", true, "10.1.2.3", 5001},
        {"227 Entering Passive Mode ( 127,0,0,1,4,1 ).", true, "127.0.0.1", 1025},
        {"227 =127,0,0,1,4,1", false, "", 0},
        {"227 (127,0,0,1,4)", false, "", 0},
        {"227 (127,0,0,1,4,1,7)", false, "", 0},
        {"227 (127,0,0,1,x,1)", false, "", 0},
        {"227 (127,0,0,1,256,1)", false, "", 0},
        {"227 (127,0,0,1,-1,1)", false, "", 0},
        {"227 (127,0,0,1,0,0)", false, "", 0},
        {"227 (127,0,0,1,4,1", false, "", 0},
        {"227 )127,0,0,1,4,1(", false, "", 0},
        {"227 ()", false, "", 0},
    };
    for (const Case& c : cases) {
        QString address;
        quint16 port = 0;
        EXPECT_EQ(ParsePasvReply(c.line, address, port), c.ok) << c.line.toStdString();
        // After a refusal the outputs are not checked, so callers should rely on the return value
        // first.
        if (c.ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(EpsvReply, ReadsThePortOrRefuses)
{
    struct Case {
        QString line;
        bool ok;
        quint16 port;
    };
    // The port must lie between 1 and 65535 and consist of digits alone, so "+80" is refused. The
    // twenty-digit number must not wrap round into the valid range.
    const Case cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", true, 6446},
        {"229 Extended (!!!1!)", true, 1},
        {"229 (|||65535|).", true, 65535},
        {"229 (|||65536|)", false, 0},
        {"229 (|||0|)", false, 0},
        {"229 (|||99999999999999999999|)", false, 0},
        {"229 (||||)", false, 0},
        {"229 (|!|6446|)", false, 0},  // different delimiters
        {"229 (|||6446!)", false, 0},
        {"229 (|2|::1|6446|)", false, 0},  // the address is not the server's to name
        {"229 (111611)", false, 0},        // a digit cannot be the delimiter
        {"229 (   6446 )", false, 0},
        {"229 (|||-1|)", false, 0},
        {"229 (|||+80|)", false, 0},
        {"229 |||6446|", false, 0},
        {"229 (|||6446|", false, 0},
        {"229 ()", false, 0},
    };
    for (const Case& c : cases) {
        quint16 port = 0;
        EXPECT_EQ(ParseEpsvReply(c.line, port), c.ok) << c.line.toStdString();
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.line.toStdString();
        }
    }
}

}  // namespace
