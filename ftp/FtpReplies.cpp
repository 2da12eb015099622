/*
 * Takes received bytes to reply lines and reads single values out of them. The splitter yields raw
 * lines, DecodeServerLine makes them text, and that text is what the assembler and the parsers
 * take. State lives in two places: the unfinished tail between chunks, and the code and size of an
 * open multi-line reply between lines. Both are dropped once they pass MaxReplyBytes.
 */
#include "ftp/FtpReplies.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <optional>

bool TFtpLineSplitter::Feed(const QByteArray& chunk, QList<QByteArray>& lines)
{
    rest_.append(chunk);
    qsizetype start = 0;
    for (;;) {
        // A chunk may end between "\r" and "\n"; the "\r" then stays in rest_ and the pair is
        // found after the next append.
        const qsizetype end = rest_.indexOf("\r\n", start);
        if (end < 0)
            break;
        lines.append(rest_.mid(start, end - start));
        start = end + 2;
    }
    rest_.remove(0, start);
    // Checked after the complete lines are cut out, so a large chunk of short lines passes; lines
    // already appended stay in `lines` even on false.
    if (rest_.size() > MaxReplyBytes) {
        rest_.clear();
        return false;
    }
    return true;
}

QByteArray EscapeControlBytes(const QByteArray& bytes)
{
    const auto isControl = [](char c) {
        // Where char is signed, bytes from 0x80 up would compare as below 0x20, and UTF-8 text
        // would be escaped.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F;
    };
    if (std::none_of(bytes.cbegin(), bytes.cend(), isControl))
        return bytes;
    QByteArray escaped;
    escaped.reserve(bytes.size() + 16);
    for (const char c : bytes) {
        if (!isControl(c)) {
            escaped += c;
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        escaped += "\\x";
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0xF];
    }
    return escaped;
}

QString DecodeServerLine(const QByteArray& line)
{
    // Stateless makes a sequence cut off at the end of the line an error instead of input held for
    // a later call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(line);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(line);
}

TReplyLineKind TFtpReplyAssembler::Classify(const QString& line)
{
    if (line.isEmpty())
        return TReplyLineKind::Ignored;
    if (open_) {
        bytes_ += line.size();
        if (bytes_ > MaxReplyBytes) {
            Clear();
            return TReplyLineKind::Overflow;
        }
        // After "230-Hello", neither "230-more" nor "226 Done" ends the reply; "230 Done" does.
        // The size test keeps at(3) in range.
        if (line.size() < 4 || line.at(3) != u' ' || line.left(3) != code_)
            return TReplyLineKind::Ignored;
        Clear();
        return TReplyLineKind::Final;
    }
    if (line.size() >= 4 && line.at(3) == u'-') {
        open_ = true;
        code_ = line.left(3);
        bytes_ = line.size();
        return TReplyLineKind::MultiLineStart;
    }
    return TReplyLineKind::Final;
}

void TFtpReplyAssembler::Clear()
{
    open_ = false;
    code_.clear();
    bytes_ = 0;
}

int ReplyValue(const QString& line)
{
    bool ok = false;
    const int value = line.left(3).trimmed().toInt(&ok);
    return ok ? value : 0;
}

namespace {

// The text between the first '(' and the ')' after it; nullopt when there is none.
std::optional<QString> TextInParentheses(const QString& line)
{
    const qsizetype open = line.indexOf(u'(');
    const qsizetype close = open < 0 ? -1 : line.indexOf(u')', open + 1);
    if (close < 0)
        return std::nullopt;
    return line.mid(open + 1, close - open - 1);
}

}  // namespace

bool ParsePasvReply(const QString& line, QString& address, quint16& port)
{
    const std::optional<QString> inside = TextInParentheses(line);
    if (!inside)
        return false;
    const QStringList fields = inside->trimmed().split(u',');
    if (fields.size() != 6)
        return false;
    int numbers[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        numbers[i] = fields[i].trimmed().toInt(&ok);
        if (!ok || numbers[i] < 0 || numbers[i] > 255)
            return false;
    }
    // Fields 19,137 give 19 * 256 + 137 = 5001; the most, 255,255, is 65535 and fits quint16.
    const int portNumber = numbers[4] * 256 + numbers[5];
    if (portNumber == 0)
        return false;
    address = QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]).arg(numbers[3]);
    port = static_cast<quint16>(portNumber);
    return true;
}

bool ParseEpsvReply(const QString& line, quint16& port)
{
    // "(|||6446|)": any printable character may stand for '|', but the same one
    // throughout; the address and protocol fields must stay empty.
    const QString inside = TextInParentheses(line).value_or(QString());
    if (inside.size() < 5)
        return false;
    const QChar delimiter = inside.front();
    // A digit as delimiter could not be told from the port.
    if (delimiter.unicode() < 33 || delimiter.unicode() > 126 || delimiter.isDigit())
        return false;
    if (inside.at(1) != delimiter || inside.at(2) != delimiter || inside.back() != delimiter)
        return false;
    // For "|||6446|" (size 8) this takes 4 characters from index 3: "6446".
    const QString digits = inside.mid(3, inside.size() - 4);
    // isDigit also accepts digits of other scripts, hence the limit to ASCII; five digits cannot
    // overflow toInt.
    if (digits.isEmpty() || digits.size() > 5 || !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return false;
    const int number = digits.toInt();
    if (number < 1 || number > 65535)
        return false;
    port = static_cast<quint16>(number);
    return true;
}
