#include "window/FtpMsg.h"

#include "remote/LogLinePrefix.h"
#include "platform/FormatSettings.h"

#include <QDateTime>
#include <QTextBlock>
#include <QTextCursor>

namespace {

struct TKindLook {
    int Kind;
    QRgb ClassicColor;
    QRgb MFtpColor;
};

constexpr QRgb kBlack = 0xff000000;
constexpr QRgb kGreen = 0xff008000;
constexpr QRgb kRed = 0xffff0000;
constexpr QRgb kBlue = 0xff0000ff;
constexpr QRgb kPurple = 0xff800080;

constexpr TKindLook kKindLooks[] = {
    {mkSent, kGreen, kBlue},
    {mkError, kRed, kRed},
    {mkException, kRed, kRed},
    {mkReply, kBlack, kGreen},
    {mkStatus, kBlue, kPurple},
};

const TKindLook* FindLook(int kind)
{
    for (const TKindLook& look : kKindLooks)
        if (look.Kind == kind)
            return &look;
    return nullptr;
}


bool IsBlankOrControl(QChar c)
{
    return c.unicode() <= 32;
}

QString TrimBlanksAndControls(const QString& text)
{
    qsizetype first = 0, last = text.size();
    while (first < last && IsBlankOrControl(text[first]))
        ++first;
    while (last > first && IsBlankOrControl(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

QString TimeStamp(const QDateTime& now)
{
    const TFormatSettings& formats = FormatSettings();
    QString stamp = now.date().toString(formats.ShortDateFormat);
    if (now.time() != QTime(0, 0))
        stamp += u' ' + now.time().toString(formats.LongTimeFormat);
    return stamp;
}

}  // namespace

TMFtpMessenger::TMFtpMessenger(QWidget* parent)
    : TSRichEdit(parent)
{
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    SetStyle(msgClassic);
}

TMFtpMessenger::~TMFtpMessenger()
{
    // The client may outlive the log: it must not call into a destroyed control.
    SetClient(nullptr);
}

void TMFtpMessenger::SetClient(TRemoteClient* client)
{
    if (client == client_)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(followed_))
        disconnect(connection);
    followed_.clear();
    client_ = client;
    if (!client)
        return;
    followed_ << connect(client, &TRemoteClient::LogLine, this,
                         [this](const TRemoteLogLine& line) { AddMessage(line.text, int(line.kind)); });
    followed_ << connect(client, &TRemoteClient::Note, this, [this](const QString& text) { AddMessage(text, mkStatus); });
}

void TMFtpMessenger::SetStyle(TMessengerStyle style)
{
    style_ = style;
    QFont face = font();
    if (style == msgClassic) {
        face.setFamily(QStringLiteral("Courier New"));
        face.setStyleHint(QFont::TypeWriter);
    } else {
        face.setFamily(QStringLiteral("MS Sans Serif"));
        face.setStyleHint(QFont::SansSerif);
    }
    setFont(face);
}

QString TMFtpMessenger::KindPrefix(TMessengerStyle style, int kind)
{
    return style == msgClassic ? LogLinePrefix(kind) : QString();
}

QColor TMFtpMessenger::KindColor(TMessengerStyle style, int kind)
{
    const TKindLook* look = FindLook(kind);
    if (!look)
        return QColor(kBlack);
    return QColor(style == msgClassic ? look->ClassicColor : look->MFtpColor);
}

QStringList TMFtpMessenger::FormLines(const QString& text, int kind) const
{
    switch (style_) {
    case msgClassic:
        return ClassicLogLines(text, kind);
    case msgMFtpTime:
        if (kind != mkReply)
            return {WithoutControlCharacters(u'[' + TimeStamp(QDateTime::currentDateTime()) + QStringLiteral("] ") + text)};
        [[fallthrough]];
    case msgMFtp:
    default: {
        QString unchanged = text;
        unchanged.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
        while (unchanged.endsWith(u'\n'))
            unchanged.chop(1);
        return {unchanged};
    }
    }
}

void TMFtpMessenger::AppendLine(const QString& line, const QColor& color)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(color);
    if (!document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(line, format);
}

void TMFtpMessenger::AddMessage(const QString& text, int kind)
{
    if (TrimBlanksAndControls(text).isEmpty())
        return;
    try {
        const QColor color = KindColor(style_, kind);
        const QStringList lines = FormLines(text, kind);
        for (const QString& line : lines)
            AppendLine(line, color);
        if (OnLineShown)
            OnLineShown(lines.join(u'\n'), kind);

        while (LineCount() > MaxLogLines) {
            QTextCursor first(document()->firstBlock());
            first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
            first.removeSelectedText();
        }
        SetCaretLine(LineCount() - 1);
        const int visible = GetVisibleLineCount();
        if (LineCount() > visible)
            ScrollToLine(LineCount() - visible);
    } catch (...) {
        // The log never reports errors of its own.
    }
}
