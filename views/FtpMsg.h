// The session message log: a read-only coloured text view that follows one engine and
// shows the commands sent, the replies, status texts and errors; at most MaxLogLines lines,
// always scrolled to the newest one.
#pragma once

#include "views/TRECode.h"

#include <QColor>
#include <functional>

enum TMessengerStyle { msgClassic = 0, msgMFtp = 1, msgMFtpTime = 2 };
enum TMessageKind { mkSent = 0, mkError = 1, mkException = 2, mkReply = 3, mkStatus = 4 };

inline constexpr int MaxLogLines = 300;

class TMFtpMessenger : public TSRichEdit {
    Q_OBJECT
public:
    explicit TMFtpMessenger(QWidget* parent = nullptr);
    ~TMFtpMessenger() override;

    TMessengerStyle Style() const { return style_; }
    void SetStyle(TMessengerStyle style);

    // Appends one line of the given kind (any int: unknown kinds are black, no prefix).
    void AddMessage(const QString& text, int kind);

    // The prefix and colour a kind gets in a style.
    static QString KindPrefix(TMessengerStyle style, int kind);
    static QColor KindColor(TMessengerStyle style, int kind);

private:
    QStringList FormLines(const QString& text, int kind) const;
    void AppendLine(const QString& line, const QColor& color);
    void FireShowEvent(int kind, const QString& line);

    TMessengerStyle style_ = msgClassic;
};
