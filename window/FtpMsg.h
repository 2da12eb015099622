// The session message log: a read-only coloured text view that follows one remote client
// and shows the commands sent, the replies, status texts and errors (the lines the client
// makes of its protocol's notices); at most MaxLogLines lines, always scrolled to the
// newest one.
#pragma once

#include "remote/RemoteClient.h"
#include "window/TRECode.h"

#include <QColor>
#include <QPointer>
#include <functional>

enum TMessengerStyle { msgClassic = 0, msgMFtp = 1, msgMFtpTime = 2 };
enum TMessageKind { mkSent = 0, mkError = 1, mkException = 2, mkReply = 3, mkStatus = 4 };
// A client's log lines come with these kinds.
static_assert(mkSent == int(TLogLineKind::Sent) && mkError == int(TLogLineKind::Error) && mkException == int(TLogLineKind::Exception)
              && mkReply == int(TLogLineKind::Reply) && mkStatus == int(TLogLineKind::Status));

inline constexpr int MaxLogLines = 300;

// Told after each line is written: the line as shown and its kind.
using TMessengerShownEvent = std::function<void(const QString& line, int kind)>;

class TMFtpMessenger : public TSRichEdit {
    Q_OBJECT
public:
    explicit TMFtpMessenger(QWidget* parent = nullptr);
    ~TMFtpMessenger() override;

    TRemoteClient* Client() const { return client_; }
    // Binds the log to a client (or none); it then shows the client's lines and notes.
    void SetClient(TRemoteClient* client);

    TMessengerStyle Style() const { return style_; }
    void SetStyle(TMessengerStyle style);

    // Appends one line of the given kind (any int: unknown kinds are black, no prefix).
    void AddMessage(const QString& text, int kind);

    // The prefix and colour a kind gets in a style.
    static QString KindPrefix(TMessengerStyle style, int kind);
    static QColor KindColor(TMessengerStyle style, int kind);

    TMessengerShownEvent OnLineShown;

private:
    QStringList FormLines(const QString& text, int kind) const;
    void AppendLine(const QString& line, const QColor& color);

    QPointer<TRemoteClient> client_;
    QList<QMetaObject::Connection> followed_;
    TMessengerStyle style_ = msgClassic;
};
