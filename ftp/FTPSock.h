// TMSocket: one asynchronous IPv4 or IPv6 stream socket that reports what happens on it through
// handler slots, always from the event loop of the thread that owns it.
//
// It reproduces Winsock's WSAAsyncSelect contract on top of non-blocking sockets and
// QSocketNotifier, because the engine above was written against that contract:
//  - FD_CONNECT comes once when a connect ends (successful or not), followed by one
//    FD_WRITE when it succeeded;
//  - FD_READ comes once and is armed again only by the next ReceiveData, so a handler
//    that returns without reading is not called again and again;
//  - FD_WRITE comes again only after a send reported "would block";
//  - FD_ACCEPT comes once and is armed again by AcceptFrom;
//  - FD_CLOSE comes when the peer's end of stream (error 0) or a reset (10054) is seen
//    after all data has been read;
//  - notifications are posted, never delivered from inside the call that caused them,
//    and those of a handle that has been closed meanwhile are dropped.
// StartTls puts TLS (ftp/TlsStream.h) between the socket and its owner with the same
// contract: while the handshake runs the owner hears nothing but its end (OnTlsDone);
// afterwards FD_READ means decrypted bytes are waiting, FD_WRITE that the stream takes
// more, FD_CLOSE that the stream ended (an error when it ended without close_notify).
// Closing sends close_notify without waiting for the socket.
// Errors are Winsock numbers (platform/SocketApi.h) kept in LastSocketError.
#pragma once

#include "platform/SocketApi.h"
#include "support/TextRoutines.h"

#include <QEvent>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;
class QHostInfo;
class TConnectRace;

using SocketHandle = SocketApi::Handle;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = SocketApi::InvalidHandle;

// Notification numbers. Each becomes a QEvent type (QEvent::User + number) posted to the
// socket object; numbers above WM_SOCKET_EVENT belong to the owner (OnEngineMessage).
inline constexpr int WM_SOCKET_RESOLVED = 0x084C;
inline constexpr int WM_SOCKET_EVENT = 0x084D;
constexpr QEvent::Type SocketMessageType(int number)
{
    return static_cast<QEvent::Type>(QEvent::User + number);
}

// Network event bits, as Winsock numbers them.
inline constexpr int FD_READ_BIT = 1;
inline constexpr int FD_WRITE_BIT = 2;
inline constexpr int FD_ACCEPT_BIT = 8;
inline constexpr int FD_CONNECT_BIT = 16;
inline constexpr int FD_CLOSE_BIT = 32;
// Ours, not Winsock's: the TLS handshake has ended (error 0 when it succeeded).
inline constexpr int FD_TLS_BIT = 0x1000;

// Error numbers of the TLS layer, beside Winsock's (TlsErrorText says more).
inline constexpr int TLS_ERROR_FAILED = SocketApi::UnmappedBase + 10000;

class TTlsClientContext;
class TTlsStream;

enum class TTlsState { Off, Handshaking, Established, Failed };

// A network event for one socket handle (the WM_SOCKET_EVENT message).
class TSocketEvent : public QEvent {
public:
    TSocketEvent(SocketHandle handle, int eventBit, int error)
        : QEvent(SocketMessageType(WM_SOCKET_EVENT)), handle(handle), eventBit(eventBit), error(error)
    {
    }
    SocketHandle handle;
    int eventBit;
    int error;
};

// The end of a host lookup (the WM_SOCKET_RESOLVED message).
class TSocketResolvedEvent : public QEvent {
public:
    TSocketResolvedEvent(int error, std::vector<SocketApi::Address> addresses)
        : QEvent(SocketMessageType(WM_SOCKET_RESOLVED)), error(error), addresses(std::move(addresses))
    {
    }
    int error;
    std::vector<SocketApi::Address> addresses;  // IPv6 and IPv4 alternating, IPv6 first
};


class TMSocket;
using TNotifyEvent = std::function<void(TMSocket* Sender)>;
using TEngineMessageEvent = std::function<void(QEvent* message)>;

class TMSocket : public QObject {
    Q_OBJECT
public:
    explicit TMSocket(QObject* parent = nullptr);
    // Closes a socket still open, silently (OnClosed is not fired).
    ~TMSocket() override;

    TMSocket(const TMSocket&) = delete;
    TMSocket& operator=(const TMSocket&) = delete;

    // Handler slots; an empty slot means nothing is done for that event.
    TEngineMessageEvent OnEngineMessage; // owner's messages, numbered above WM_SOCKET_EVENT
    TNotifyEvent OnResolved;
    TNotifyEvent OnConnected;   // FD_CONNECT, successful or not
    TNotifyEvent OnClosed;      // closed by the peer or by Disconnect
    TNotifyEvent OnTimedOut;    // the time limit ran out
    TNotifyEvent OnReadReady;   // FD_READ; also once before closing on FD_CLOSE
    TNotifyEvent OnWriteReady;  // FD_WRITE
    TNotifyEvent OnAcceptReady; // FD_ACCEPT
    TNotifyEvent OnTlsDone;     // the handshake ended; LastSocketError 0 when it succeeded

    // Settings and state that the owner reads and writes directly.
    int TimeOut = 20;        // seconds, for lookup and connection set-up
    int ReceiveSize = 32768; // bytes asked of one receive by the engine's readers
    int SendSize = 32768;    // bytes handed to one send by the upload writer
    QString HostAddress;     // the server as an address ("192.0.2.7", "2001:db8::7")
    QString HostName;        // the server as a name
    quint16 Port = 0;        // the port the owner connects to
    int LastSocketError = 0; // last Winsock error of this socket, 0 = none
    bool ReportWouldBlock = false; // false: WSAEWOULDBLOCK counts as no error

    SocketHandle Handle() const { return handle_; }
    bool SocketConnected() const { return socketConnected_; }
    bool LookupPending() const { return lookupId_ != -1; }
    bool TimeLimitRunning() const;

    QString Server() const { return server_; }
    // Trims the value; an IPv6 address (with or without brackets) or a value beginning
    // with a digit is an address, anything else a name.
    void SetServer(const QString& value);

    void CreateSocket();
    void RecreateSocket();
    // An IPv4 or IPv6 address; text that is neither gives 255.255.255.255.
    void SetAddress(const QString& addressText);
    bool AddressIsV6() const { return address_.v6; }
    // Several addresses of one host, tried by StartConnect as those of a lookup are;
    // texts that are no address are left out. False when none is left.
    bool SetAddresses(const QStringList& addressTexts);
    void SetPort(quint16 port);
    QString GetAddressText() const;
    // The first address of the last lookup; StartConnect then tries them all in turn.
    void UseResolvedAddress();
    // The addresses of the last lookup, in the order they are tried.
    QStringList ResolvedAddressTexts() const;
    void ResolveHost(const QString& hostName);
    void StartConnect();
    void Listen();
    void AcceptFrom(TMSocket& listener);
    int SendData(const void* data, int count);
    int SendUrgent(const void* data, int count);
    // Sends part of an open file straight from the system's file cache (see
    // SocketApi::SendFile). Plain connections only: over TLS the answer is Unsupported.
    // A socket that would block re-arms its write notification, as SendData does.
    SocketApi::FileSendResult SendFileData(int file, qint64& offset, qint64 count);
    int ReceiveData(void* buffer, int size);
    QString GetLocalAddressText();
    quint16 GetLocalPort();
    // The connected peer's address as text; empty when there is none.
    QString GetPeerAddressText();
    // A listening socket whose caller arrived before anyone was ready for FD_ACCEPT:
    // posts FD_ACCEPT again when a connection is waiting, so it is not lost.
    void RepeatPendingAccept();
    void StartTimeLimit(int seconds);

    // Starts the TLS handshake on the connected socket (control: its session is the one
    // data connections resume; otherwise this connection resumes it).
    void StartTls(TTlsClientContext& context, const QString& peerName, bool control);
    TTlsState TlsState() const { return tlsState_; }
    TTlsStream* Tls() const { return tls_.get(); }
    // Sends close_notify on an established TLS connection and keeps reading it: the
    // peer's close_notify, or the end of the stream, comes as FD_CLOSE. False while the
    // socket cannot take it: call again on the write-ready notice it then gives.
    bool SendCloseNotify();
    QString TlsErrorText() const { return tlsError_; }

    virtual void HostResolved();
    virtual void Disconnect();

protected:
    // Dispatches the socket layer's messages; an override must pass events it does not
    // handle itself to this one.
    void customEvent(QEvent* event) override;

private:
    void handleSocketEvent(const TSocketEvent& event);
    void handleResolved(const TSocketResolvedEvent& event);
    // The handle is of the address's family (a new one when it was not).
    void matchFamily();
    void raceFinished(SocketHandle handle, const SocketApi::Address& address, int error);
    void timerTick();
    void lookupFinished(const QHostInfo& info);

    // The event mask of WSAAsyncSelect: which notifications this handle gives.
    void selectEvents(int mask);
    void onReadable();
    void onWritable();
    void postEvent(int eventBit, int error);
    void armRead();
    void armWrite();
    // Drops the notifiers and the posted events of the current handle, then closes it.
    int closeHandle();
    int storedError(int error) const;
    int sendWith(const void* data, int count, bool urgent);
    int sendTls(const void* data, int count);
    int receiveTls(void* buffer, int size);
    void driveHandshake();
    void readableTls();
    void tlsFailed(const QString& text);

    SocketHandle handle_ = INVALID_SOCKET_HANDLE;
    bool socketConnected_ = false;
    SocketApi::Address address_;
    bool handleV6_ = false;
    std::vector<SocketApi::Address> resolved_;
    // UseResolvedAddress: every address of the lookup is tried when connecting.
    std::vector<SocketApi::Address> candidates_;
    TConnectRace* race_ = nullptr;
    QString server_;
    int lookupId_ = -1;
    int countdown_ = 0;
    QTimer* timer_ = nullptr;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    // Whether the read notifier's last report has been answered by a receive (Armed) or
    // not yet (Reported): see onReadable.
    enum class TReadWatch { Armed, Reported };
    TReadWatch readWatch_ = TReadWatch::Armed;
    int eventMask_ = 0;
    bool connecting_ = false;
    bool listening_ = false;
    bool acceptPosted_ = false; // an FD_ACCEPT waits in the queue
    std::unique_ptr<TTlsStream> tls_;
    TTlsState tlsState_ = TTlsState::Off;
    QString tlsError_;
    bool writeWantsRead_ = false; // a TLS write waits for the peer's bytes
    bool readWantsWrite_ = false; // a TLS read waits for the socket to take bytes
};

// Socket buffer sizes: from the size asked, halving down to 2048 until the system takes
// one; a size of 1460 or less sets nothing.
void SetReceiveBuffer(SocketHandle handle, int size);
void SetSendBuffer(SocketHandle handle, int size);
