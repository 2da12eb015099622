// The session message log: a read-only coloured text view that follows one engine and
// shows the commands sent, the replies, status texts and errors; at most MaxLogLines lines,
// always scrolled to the newest one.
#pragma once

#include "ftp/Ftp.h"
#include "ftp/FtpLogLines.h"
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

// Asked before a notification is written (with an empty message) and after each line is
// written (with code 0 and the line). Setting Show to false in the first call hides it.
using TMessengerShowEvent = std::function<void(QObject* Sender, FtpInfo info, bool& Show, const QString& sMessage)>;
using TMessengerShowEventE = std::function<void(QObject* Sender, FtpError error, bool& Show, const QString& sMessage)>;

class TMFtpMessenger : public TSRichEdit {
    Q_OBJECT
public:
    explicit TMFtpMessenger(QWidget* parent = nullptr);
    ~TMFtpMessenger() override;

    TMFtp* Client() const { return client_; }
    // Binds the log to an engine (or none); it then follows the engine by itself.
    void SetClient(TMFtp* client);

    TMessengerStyle Style() const { return style_; }
    void SetStyle(TMessengerStyle style);

    // Appends one line of the given kind (any int: unknown kinds are black, no prefix).
    void AddMessage(const QString& text, int kind);

    // The prefix and colour a kind gets in a style.
    static QString KindPrefix(TMessengerStyle style, int kind);
    static QColor KindColor(TMessengerStyle style, int kind);

    // The engine's notifications (the listeners registered with the client).
    void HandleInfo(FtpInfo info, const QString& addinfo);
    void HandleError(FtpError error, const QString& addinfo);
    // The "Connected to ..." text for the engine's Server and the numeric address.
    static QString ConnectedText(const QString& server, const QString& address);

    bool ConnectedShown() const { return connectedShown_; }

    TMessengerShowEvent OnMessageShow;
    TMessengerShowEventE OnErrorShow;

private:
    QStringList FormLines(const QString& text, int kind) const;
    void AppendLine(const QString& line, const QColor& color);
    void FireShowEvent(int kind, const QString& line);

    QPointer<TMFtp> client_;
    int infoSlot_ = -1;
    int errorSlot_ = -1;
    TMessengerStyle style_ = msgClassic;
    bool connectedShown_ = false;
};
