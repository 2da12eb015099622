#include "ftp/FtpReplies.h"

#include <QStringDecoder>
#include <QStringList>

bool TFtpLineSplitter::Feed(const QByteArray& chunk, QList<QByteArray>& lines)
{
    rest_.append(chunk);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = rest_.indexOf("\r\n", start);
        if (end < 0)
            break;
        lines.append(rest_.mid(start, end - start));
        start = end + 2;
    }
    rest_.remove(0, start);
    if (rest_.size() > MaxReplyBytes) {
        rest_.clear();
        return false;
    }
    return true;
}

QByteArray CutAtZeroByte(const QByteArray& chunk)
{
    const qsizetype zero = chunk.indexOf('\0');
    return zero < 0 ? chunk : chunk.left(zero);
}

QString DecodeServerLine(const QByteArray& line)
{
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

bool ParsePasvReply(const QString& line, QString& address, quint16& port)
{
    const qsizetype open = line.indexOf(u'(');
    if (open < 0)
        return false;
    const qsizetype close = line.indexOf(u')', open + 1);
    if (close < 0)
        return false;
    const QStringList fields = line.mid(open + 1, close - open - 1).trimmed().split(u',');
    if (fields.size() != 6)
        return false;
    int numbers[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        numbers[i] = fields[i].trimmed().toInt(&ok);
        if (!ok || numbers[i] < 0 || numbers[i] > 255)
            return false;
    }
    const int portNumber = numbers[4] * 256 + numbers[5];
    if (portNumber == 0)
        return false;
    address = QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]).arg(numbers[3]);
    port = static_cast<quint16>(portNumber);
    return true;
}
