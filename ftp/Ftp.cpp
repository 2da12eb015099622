// The engine's vocabulary, properties, listener tables and life cycle.
#include "ftp/Ftp.h"

#include <QFile>
#include <QTimer>

namespace {

struct InfoText {
    FtpInfo code;
    const char* text;
};

struct ErrorText {
    FtpError code;
    const char* text;
};

// The literals stay untranslated here: QT_TRANSLATE_NOOP only marks them for extraction, and the
// lookup translates them at each call. A code without a row has no default text.
constexpr InfoText kInfoTexts[] = {
    {fiDisconnected, QT_TRANSLATE_NOOP("TMFtp", "Not connected to server")},
    {fiSent, QT_TRANSLATE_NOOP("TMFtp", "PASS ***************")},
    {fiBusy, QT_TRANSLATE_NOOP("TMFtp", "Already busy")},
    {fiLoggedIn, QT_TRANSLATE_NOOP("TMFtp", "Logged in")},
    {fiResumeNotSupported, QT_TRANSLATE_NOOP("TMFtp", "This site cannot resume broken downloads/uploads")},
};

constexpr ErrorText kErrorTexts[] = {
    {feNetworkDown, QT_TRANSLATE_NOOP("TMFtp", "Network is down")},
    {feInvalidAddress, QT_TRANSLATE_NOOP("TMFtp", "Invalid address specified")},
    {feWinsockError, QT_TRANSLATE_NOOP("TMFtp", "General Winsock Error")},
    {feConnectionAborted, QT_TRANSLATE_NOOP("TMFtp", "Connection aborted due to timeout or other failure")},
    {feConnectionReset, QT_TRANSLATE_NOOP("TMFtp", "Connection reset by peer")},
    {feTimedOut, QT_TRANSLATE_NOOP("TMFtp", "Connection timed out")},
    {feOutOfSockets, QT_TRANSLATE_NOOP("TMFtp", "Out of sockets")},
    {feNetworkUnreachable, QT_TRANSLATE_NOOP("TMFtp", "Network unreachable")},
    {feAddressNotAvailable, QT_TRANSLATE_NOOP("TMFtp", "Address not available")},
    {feConnectionRefused, QT_TRANSLATE_NOOP("TMFtp", "Connection Refused")},
    {feResolveFailed, QT_TRANSLATE_NOOP("TMFtp", "Address resolution error")},
    {feHostUnreachable, QT_TRANSLATE_NOOP("TMFtp", "Host unreachable")},
    {feResumeFailed, QT_TRANSLATE_NOOP("TMFtp", "Failed to resume upload of file")},
    {feAccessDenied, QT_TRANSLATE_NOOP("TMFtp", "Access denied or file not found")},
    {feStoredCopyDiffers, QT_TRANSLATE_NOOP("TMFtp", "Stored, but the server's copy differs")},
};

}  // namespace

// Searches the table from the top and translates the first match, so a language installed later
// takes effect at the next call. A code without a row, such as fiConnected, gives a null string.
QString FtpInfoDefaultText(FtpInfo info)
{
    for (const InfoText& entry : kInfoTexts)
        if (entry.code == info)
            return QCoreApplication::translate("TMFtp", entry.text);
    return QString();
}

QString FtpErrorDefaultText(FtpError error)
{
    for (const ErrorText& entry : kErrorTexts)
        if (entry.code == error)
            return QCoreApplication::translate("TMFtp", entry.text);
    return QString();
}

// The timers have no QObject parent: the unique_ptr members alone own them. The lambdas connected
// below capture this, which is also the context object of their connections.
TMFtp::TMFtp(QObject* owner)
    : TMSocket(owner),
      ReplyTimer(std::make_unique<QTimer>()),
      KeepAliveTimer(std::make_unique<QTimer>()),
      FDataSocket(std::make_unique<TMSocket>()),
      FListenSocket(std::make_unique<TMSocket>()),
      DataTimer(std::make_unique<QTimer>()),
      FFileList(std::make_unique<TMFtpFileInfoList>()),
      FDirectoryList(std::make_unique<TMFtpFileInfoList>()),
      NewFileList(std::make_unique<TMFtpFileInfoList>()),
      NewDirectoryList(std::make_unique<TMFtpFileInfoList>())
{
    Port = 21;

    // Only the interval is set, 120 * 1000 = 120000 ms by default; nothing starts the timer here.
    KeepAliveTimer->setInterval(static_cast<int>(FNoopIntervalMs));
    QObject::connect(KeepAliveTimer.get(), &QTimer::timeout, this, [this] { KeepAliveTimerFired(); });
    // Single shot: each start gives at most one timeout, whereas the keep-alive timer goes on
    // repeating until it is stopped.
    ReplyTimer->setSingleShot(true);
    QObject::connect(ReplyTimer.get(), &QTimer::timeout, this, [this] { ControlTimedOut(); });
    DataTimer->setSingleShot(true);
    QObject::connect(DataTimer.get(), &QTimer::timeout, this, [this] { DataTimerFired(); });

    OnEngineMessage = [this](QEvent* message) { EngineMessage(message); };
    OnConnected = [this](TMSocket*) { ControlConnected(); };
    OnClosed = [this](TMSocket*) { ControlClosed(); };
    OnReadReady = [this](TMSocket*) { ControlReadReady(); };
    // Shares its handler with ReplyTimer, so a timeout told by the socket and a missing reply end
    // in the same place.
    OnTimedOut = [this](TMSocket*) { ControlTimedOut(); };
}

TMFtp::~TMFtp()
{
    // The closing we cause here is no broken connection, and nobody may be told about it.
    SetSessionState(TSessionState::Destroying);
    KeepAliveTimer->stop();
    ReplyTimer->stop();
    DataTimer->stop();
    FListenSocket.reset();
    FDataSocket.reset();
    // Must come before Disconnect, or the closing could still call ControlClosed on an object that
    // is being destroyed.
    OnClosed = nullptr;
    TMSocket::Disconnect();
    FreeTransferStream();
}

void TMFtp::SetAsynchronous(bool value)
{
    // A refused change is silent; a caller that must know reads Asynchronous() back.
    if (!FBusy)
        FAsynchronous = value;
}

void TMFtp::SetNoopInterval(quint16 seconds)
{
    // Kept in milliseconds, as QTimer wants it: 90 seconds become 90000, and NoopInterval()
    // divides back to 90. The largest argument, 65535, gives 65535000, which fits 32 bits but not
    // 16.
    FNoopIntervalMs = quint32(seconds) * 1000;
    RestartKeepAliveTimer();
}

qint64 TMFtp::ResumePosition() const
{
    // Transfer serves listings too, so its offset counts only while an upload is the current
    // operation. An upload from the first byte also gives 0.
    return FCurrentOperation == opUpload ? Transfer.RestartOffset : 0;
}

// ---- Listener tables ----------------------------------------------------------------

namespace {

template <typename Table, typename Handler>
int OccupyFirstFreeSlot(Table& table, const Handler& handler, void* data)
{
    // A slot counts as free when its handler is empty, so an empty handler stored here would leave
    // its slot looking free.
    if (!handler)
        return -1;
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i].handler) {
            table[i].handler = handler;
            table[i].data = data;
            // Slot numbers start at 1: index 0 is returned as slot 1. A number holds until its
            // slot is emptied; the next registration may then get the same one.
            return static_cast<int>(i) + 1;
        }
    }
    return -1;
}

template <typename Table>
void EmptySlot(Table& table, int slot)
{
    // Numbers outside the table are ignored, including the -1 of a failed registration. Slot 3
    // empties table[2], and the others keep their numbers.
    if (slot >= 1 && slot <= static_cast<int>(table.size()))
        table[slot - 1] = {};
}

bool ValidEventIndex(int eventIndex)
{
    // Event indices start at 1 and the arrays at 0, hence the "- 1" wherever EventListeners is
    // indexed. EventCount must stay at least as large as the highest TMFtpEventIndex, now 16.
    return eventIndex >= 1 && eventIndex <= TMFtp::EventCount;
}

}  // namespace

int TMFtp::AddInfoListener(const TMFtpInfoListener& handler, void* data)
{
    return OccupyFirstFreeSlot(InfoListeners, handler, data);
}

int TMFtp::AddErrorListener(const TMFtpErrorListener& handler, void* data)
{
    return OccupyFirstFreeSlot(ErrorListeners, handler, data);
}

int TMFtp::AddEventListener(int eventIndex, const TMFtpEventListener& handler, void* data)
{
    if (!ValidEventIndex(eventIndex))
        return -1;
    return OccupyFirstFreeSlot(EventListeners[eventIndex - 1], handler, data);
}

void TMFtp::RemoveInfoListener(int slot)
{
    EmptySlot(InfoListeners, slot);
}

void TMFtp::RemoveErrorListener(int slot)
{
    EmptySlot(ErrorListeners, slot);
}

void TMFtp::RemoveEventListener(int eventIndex, int slot)
{
    if (ValidEventIndex(eventIndex))
        EmptySlot(EventListeners[eventIndex - 1], slot);
}

// A listener may remove itself (or others) while it is called: each slot is copied
// before the call so that emptying it does not destroy the running handler.
void TMFtp::FireListeners(int eventIndex)
{
    if (!ValidEventIndex(eventIndex))
        return;
    // Calls go in slot order, not in order of registration. A listener added during the round is
    // still called in it if its slot lies ahead.
    for (int i = 0; i < ListenerSlots; ++i) {
        const EventSlot slot = EventListeners[eventIndex - 1][i];
        if (slot.handler)
            slot.handler(slot.data, this);
    }
}

void TMFtp::FireEvent(int eventIndex, const TMFtpNotifyEvent& handler)
{
    // The published handler runs before the listeners, from a copy, so it may reassign itself
    // while it runs.
    if (handler) {
        const TMFtpNotifyEvent copy = handler;
        copy(this);
    }
    FireListeners(eventIndex);
}

void TMFtp::NotifyInfo(FtpInfo info, const QString& text)
{
    if (Session == TSessionState::Reconnecting || Session == TSessionState::Destroying)
        return;
    // Tests for null, not for empty: a caller that passes "" keeps its empty text, while the
    // omitted argument brings the default.
    QString addinfo = text.isNull() ? FtpInfoDefaultText(info) : text;
    // Replaces the whole line before anyone is called, so the password of a sent PASS command
    // reaches neither OnFtpInfo nor the listeners.
    if (info == fiSent && addinfo.startsWith(QLatin1String("PASS ")))
        addinfo = FtpInfoDefaultText(fiSent);
    if (OnFtpInfo) {
        const TMFtpInfoEvent copy = OnFtpInfo;
        copy(this, info, addinfo);
    }
    // Called for every listing line: the empty slots are passed over without a copy.
    for (int i = 0; i < ListenerSlots; ++i) {
        if (!InfoListeners[i].handler)
            continue;
        const InfoSlot slot = InfoListeners[i];
        if (slot.handler)
            slot.handler(slot.data, this, info, addinfo);
    }
}

// The transfer keeps its first error, FLastError the latest: feTimedOut followed by
// feConnectionReset leaves the former in Transfer.Error and the latter in FLastError. While muted,
// FLastError and OperationOk stay as they were.
void TMFtp::NotifyError(FtpError error)
{
    // Whatever goes wrong while a transfer runs makes it a failed one, told or not.
    if (TransferRunning() && Transfer.Error == feNone)
        Transfer.Error = error;
    if (Session == TSessionState::Reconnecting || Session == TSessionState::Destroying) {
        ErrorText.clear();  // a muted failure must not lend its text to a later one
        return;
    }
    // Set before anyone is called, so a handler that asks LastError() already sees this error.
    OperationOk = false;
    FLastError = error;
    // A handler may cause another NotifyError, which clears ErrorText; the copy keeps the same
    // words for the listeners still to be called.
    const QString text = ErrorText;
    if (OnFtpError) {
        const TMFtpErrorEvent copy = OnFtpError;
        copy(this, error, text);
    }
    for (int i = 0; i < ListenerSlots; ++i) {
        const ErrorSlot slot = ErrorListeners[i];
        if (slot.handler)
            slot.handler(slot.data, this, error, text);
    }
    ErrorText.clear();
}
