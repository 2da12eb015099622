// The pieces of the reply machinery that need no socket: cutting received bytes into
// lines, telling final reply lines from the parts of a multi-line reply, reading a PASV
// reply. The engine drives them; the fuzz target and the tests call them directly.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A server may not make us hold more than this for one unfinished line or for one
// multi-line reply.
inline constexpr qsizetype MaxReplyBytes = qsizetype(1) << 20;

// Cuts a byte stream at carriage return + line feed. A lone line feed stays inside the
// line. Bytes after the last line end wait for the next chunk.
class TFtpLineSplitter {
public:
    // Appends the chunk and moves every complete line (without its line end) into
    // `lines`. Returns false when the unfinished rest has grown beyond MaxReplyBytes; the
    // rest is then dropped.
    bool Feed(const QByteArray& chunk, QList<QByteArray>& lines);
    void Clear() { rest_.clear(); }
    const QByteArray& Rest() const { return rest_; }

private:
    QByteArray rest_;
};

// The bytes with every control byte but tab, carriage return and line feed (a zero byte,
// an escape, DEL) written as "\xNN": shown, and read on past, instead of cutting the
// reply there or reaching the log and the terminal as they are.
QByteArray EscapeControlBytes(const QByteArray& bytes);

// Commands go out as UTF-8; a reply line that is no valid UTF-8 is read as Latin-1.
QString DecodeServerLine(const QByteArray& line);

enum class TReplyLineKind { Ignored, MultiLineStart, Final, Overflow };

// Multi-line replies: "123-" opens one, and only "123 " (same code, then a blank) ends it.
class TFtpReplyAssembler {
public:
    TReplyLineKind Classify(const QString& line);
    void Clear();
    bool Open() const { return open_; }
    const QString& Code() const { return code_; }

private:
    bool open_ = false;
    QString code_;
    qsizetype bytes_ = 0;
};

// The number formed by the first three characters of a reply; 0 when they are no number.
int ReplyValue(const QString& line);

// Reads "... (a,b,c,d,p1,p2) ..." into the announced address and port. False when the
// list cannot be read: no parentheses, not exactly six fields, a field that is no number
// from 0 to 255, or port 0.
bool ParsePasvReply(const QString& line, QString& address, quint16& port);

// Reads the port of an extended passive reply ("229 Entering Extended Passive Mode
// (|||6446|)"). False when it cannot be read: no parentheses, delimiters that differ,
// an address or protocol given, or a port that is no number from 1 to 65535.
bool ParseEpsvReply(const QString& line, quint16& port);
