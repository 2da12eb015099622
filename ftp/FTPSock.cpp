#include "ftp/FTPSock.h"

#include "ftp/ConnectRace.h"
#include "ftp/TlsStream.h"

#include <QCoreApplication>
#include <QtEndian>
#include <QHostAddress>
#include <QHostInfo>
#include <QStringList>
#include <QThread>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace {

// For a socket that is connecting; the connect bit also lets armWrite watch for the end of the
// connect.
constexpr int kAsyncReadMask = FD_READ_BIT | FD_WRITE_BIT | FD_CONNECT_BIT | FD_CLOSE_BIT; // 0x33
// For an accepted socket, which has no connect left to report.
constexpr int kConnectedMask = FD_READ_BIT | FD_WRITE_BIT | FD_CLOSE_BIT;                  // 0x23
// The longest address text: an IPv6 address with an interface name after it.
constexpr int kMaxAddressText = 63;
// The longest name the resolver accepts; longer ones can never resolve.
constexpr int kMaxHostName = 253;
// SetBuffer stops trying once the size has fallen to this value or below.
constexpr int kSmallestBuffer = 1460;

// Failures that end a connection attempt (reported by FD_CONNECT), as opposed to
// failures of the call itself (a bad address, no socket).
constexpr int kConnectOutcomes[] = {
    SocketApi::Error::ConnectionRefused, SocketApi::Error::TimedOut,
    SocketApi::Error::NetworkUnreachable, SocketApi::Error::HostUnreachable,
    SocketApi::Error::ConnectionReset,
};

// Lets StartConnect tell an attempt that ended at once, which it posts as FD_CONNECT, from a
// failed call, which it leaves in LastSocketError.
bool IsConnectOutcome(int error)
{
    return std::find(std::begin(kConnectOutcomes), std::end(kConnectOutcomes), error) != std::end(kConnectOutcomes);
}

// The address of text that is no address: 255.255.255.255, as inet_addr gives.
SocketApi::Address NoAddress()
{
    // All ones reads the same in either byte order, so no conversion is needed.
    return SocketApi::AddressFromV4(0xFFFFFFFFu);
}

// IPv6 and IPv4 addresses alternating, IPv6 first, each family in the lookup's order.
std::vector<SocketApi::Address> InterleavedFamilies(const QList<QHostAddress>& found)
{
    std::vector<SocketApi::Address> v6, v4, result;
    for (const QHostAddress& a : found) {
        // Going through text gives the same address form that SetAddress and SetAddresses build;
        // an entry that does not parse is skipped.
        const auto parsed = SocketApi::ParseAddress(a.toString().toStdString());
        if (!parsed)
            continue;
        std::vector<SocketApi::Address>& family = parsed->v6 ? v6 : v4;
        // A lookup may repeat an address; the linear search drops the repeat and keeps the order
        // of the first finds.
        if (std::find(family.begin(), family.end(), *parsed) == family.end())
            family.push_back(*parsed);
    }
    // When one family runs out, the rest of the other follows: IPv6 A, B, C with IPv4 x gives A,
    // x, B, C.
    for (std::size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
        if (i < v6.size())
            result.push_back(v6[i]);
        if (i < v4.size())
            result.push_back(v4[i]);
    }
    return result;
}

// How long a closed TLS connection may linger to finish its close.
constexpr int kTlsLingerMs = 5000;

// Finishes the close of a TLS connection without blocking and without a reset: it sends
// the close_notify once the socket takes it, ends the sending direction, and keeps
// reading (and dropping) until the peer closes too. A peer that still writes after our
// close (TLS 1.3 servers send session tickets late) would otherwise get a reset, and a
// reset makes the peer's system drop data it has received but not yet read: the end
// of an upload. The socket it came from is free at once. A close still lingering when the
// program ends is cut there: the application object owns every closer of its thread.
class TTlsCloser : public QObject {
public:
    // Takes over both the stream and the handle. The write notifier starts enabled, so a
    // close_notify that could not be sent yet is retried as soon as the socket has room.
    TTlsCloser(std::unique_ptr<TTlsStream> stream, SocketHandle handle, bool closeNotifySent)
        : QObject(ApplicationInThisThread()), stream_(std::move(stream)), handle_(handle),
          writable_(handle, QSocketNotifier::Write, this),
          readable_(handle, QSocketNotifier::Read, this)
    {
        // While RetryClose returns false the notifier stays enabled and the next writable moment
        // tries again.
        connect(&writable_, &QSocketNotifier::activated, this, [this] {
            if (stream_->RetryClose())
                endSending();
        });
        connect(&readable_, &QSocketNotifier::activated, this, [this] { drain(); });
        // This bounds the whole close, sending included. With the closer as context, the timer
        // does nothing once the closer is gone.
        QTimer::singleShot(kTlsLingerMs, this, [this] { finish(); });
        // A new notifier starts enabled. Reading has to wait for endSending, because drain takes
        // raw bytes off the socket while the TLS stream may still be in use.
        readable_.setEnabled(false);
        // Must follow the line above: endSending enables the read notifier, and the reverse order
        // would switch it off again.
        if (closeNotifySent)
            endSending();
    }
    // Reached with an open handle when the parent deletes the closer early; after finish it does
    // nothing.
    ~TTlsCloser() override { closeNow(); }

private:
    // A QObject's parent must live in the same thread. In another thread, or without an
    // application object, the closer has no parent and deletes itself through finish.
    static QObject* ApplicationInThisThread()
    {
        QCoreApplication* app = QCoreApplication::instance();
        return app && app->thread() == QThread::currentThread() ? app : nullptr;
    }
    // Runs once close_notify is out. The stream is dropped first, since from here on the socket is
    // handled raw: the sending side ends and incoming bytes are thrown away.
    void endSending()
    {
        writable_.setEnabled(false);
        stream_.reset();
        SocketApi::ShutdownSend(handle_);
        readable_.setEnabled(true);
    }
    void drain()
    {
        char scratch[16384];
        int error = 0;
        long got = 0;
        // Empties the socket completely; the bytes are dropped. Leaving them unread at the close
        // is what would provoke a reset.
        while ((got = SocketApi::Receive(handle_, scratch, sizeof scratch, &error)) > 0) {
        }
        // Zero means the peer has closed too. Would-block just ends this round, and the notifier,
        // still enabled, calls again when more arrives.
        if (got == 0 || error != SocketApi::Error::WouldBlock)
            finish();
    }
    // Both drain and the timer may get here, so the handle check lets the first one win.
    // deleteLater is needed because the call comes from a signal of the closer's own notifier or
    // from its timer.
    void finish()
    {
        if (handle_ == INVALID_SOCKET_HANDLE)
            return;
        closeNow();
        deleteLater();
    }
    void closeNow()
    {
        if (handle_ == INVALID_SOCKET_HANDLE)
            return;
        // The notifiers stop before the close: the system may give the number to a new socket at
        // once, and they would then watch a stranger.
        writable_.setEnabled(false);
        readable_.setEnabled(false);
        stream_.reset();
        SocketApi::Close(handle_);
        handle_ = INVALID_SOCKET_HANDLE;
    }
    // Null once the sending side has ended.
    std::unique_ptr<TTlsStream> stream_;
    // Owned by the closer; the invalid value marks that it has been closed.
    SocketHandle handle_;
    QSocketNotifier writable_;
    QSocketNotifier readable_;
};

} // namespace

TMSocket::TMSocket(QObject* parent)
    : QObject(parent), timer_(new QTimer(this))
{
    // One tick a second, so countdown_ counts seconds.
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &TMSocket::timerTick);
}

// A lookup still running is left to finish: Qt delivers nothing to a receiver that is
// gone. (Aborting it instead leaks the slot object in Qt 6.4.)
TMSocket::~TMSocket()
{
    // closeHandle is used instead of Disconnect because that one would call OnClosed on an owner
    // that may be going away itself.
    if (handle_ != INVALID_SOCKET_HANDLE)
        closeHandle();
}

bool TMSocket::TimeLimitRunning() const
{
    return timer_->isActive();
}

void TMSocket::SetServer(const QString& value)
{
    // A blank value empties server_ alone; HostAddress and HostName keep what they held.
    server_ = value.trimmed();
    if (server_.isEmpty())
        return;
    const auto literal = SocketApi::ParseAddress(server_.toStdString());
    if (literal && literal->v6) {
        HostAddress = QString::fromStdString(SocketApi::AddressText(*literal));
        // Keeps an interface name as it was typed, without the brackets: "[fe80::1%eth0]" becomes
        // "fe80::1%eth0".
        if (server_.contains(u'%'))
            HostAddress = server_.mid(server_.startsWith(u'[') ? 1 : 0).remove(u']');
        // One of HostAddress and HostName is filled and the other cleared, so the owner can tell
        // by the empty one whether a lookup is needed.
        HostName.clear();
    } else if (server_.at(0) >= u'0' && server_.at(0) <= u'9') {
        HostAddress = server_;
        HostName.clear();
    } else {
        HostName = server_;
        HostAddress.clear();
    }
}

void TMSocket::CreateSocket()
{
    // An open handle is kept, whatever its family; matchFamily replaces it later if the address
    // calls for the other one.
    if (handle_ != INVALID_SOCKET_HANDLE) {
        LastSocketError = 0;
        return;
    }
    // The family comes from address_, so setting the address first spares a second socket.
    handle_ = SocketApi::CreateStream(address_.v6);
    handleV6_ = address_.v6;
    LastSocketError = handle_ == INVALID_SOCKET_HANDLE ? SocketApi::LastError() : 0;
}

void TMSocket::matchFamily()
{
    // Without a handle nothing is created here; the callers treat that as an error. When the
    // family differs, CreateSocket may fail and leave no handle, so callers must check handle_
    // again afterwards.
    if (handle_ == INVALID_SOCKET_HANDLE || handleV6_ == address_.v6)
        return;
    closeHandle();
    CreateSocket();
}

void TMSocket::RecreateSocket()
{
    // Unlike CreateSocket this gives a fresh handle even if one is open, and the old one closes
    // without OnClosed.
    if (handle_ != INVALID_SOCKET_HANDLE)
        closeHandle();
    socketConnected_ = false;
    CreateSocket();
}

void TMSocket::SetAddress(const QString& addressText)
{
    const auto parsed = addressText.size() > kMaxAddressText ? std::nullopt
                                                             : SocketApi::ParseAddress(addressText.toStdString());
    // The port lives inside the address, so it is saved and put back; SetPort and SetAddress can
    // therefore come in either order.
    const quint16 port = address_.port;
    address_ = parsed.value_or(NoAddress());
    address_.port = port;
    // Otherwise StartConnect would race the addresses of an earlier SetAddresses or
    // UseResolvedAddress and ignore this one.
    candidates_.clear();
}

bool TMSocket::SetAddresses(const QStringList& addressTexts)
{
    // Collected aside first, so that a list without a usable address leaves the current address
    // and candidates untouched.
    std::vector<SocketApi::Address> addresses;
    for (const QString& text : addressTexts)
        if (const auto parsed = SocketApi::ParseAddress(text.toStdString()))
            addresses.push_back(*parsed);
    if (addresses.empty())
        return false;
    const quint16 port = address_.port;
    // The first address also becomes the current one: it decides the socket's family and is what
    // GetAddressText shows. With a single candidate, StartConnect uses it directly.
    address_ = addresses.front();
    address_.port = port;
    candidates_ = std::move(addresses);
    return true;
}

void TMSocket::SetPort(quint16 port)
{
    // Kept in network byte order, as the socket calls expect: port 21 is stored as the bytes 0x00,
    // 0x15.
    address_.port = qToBigEndian(port);
}

QString TMSocket::GetAddressText() const
{
    return QString::fromStdString(SocketApi::AddressText(address_));
}

void TMSocket::UseResolvedAddress()
{
    if (resolved_.empty())
        return;
    const quint16 port = address_.port;
    address_ = resolved_.front();
    address_.port = port;
    candidates_ = resolved_;
}

QStringList TMSocket::ResolvedAddressTexts() const
{
    QStringList texts;
    for (const SocketApi::Address& a : resolved_)
        texts << QString::fromStdString(SocketApi::AddressText(a));
    return texts;
}

void TMSocket::ResolveHost(const QString& hostName)
{
    // One lookup at a time: a second call is ignored, even for another name, until the first has
    // ended or Disconnect has given it up.
    if (lookupId_ != -1)
        return;
    // This failure is told by LastSocketError alone; HostResolved is not called, so the caller has
    // to check after the call.
    if (hostName.isEmpty() || hostName.size() > kMaxHostName) {
        LastSocketError = SocketApi::Error::HostNotFound;
        return;
    }
    lookupId_ = QHostInfo::lookupHost(hostName, this, &TMSocket::lookupFinished);
    LastSocketError = 0;
    StartTimeLimit(TimeOut);
}

void TMSocket::lookupFinished(const QHostInfo& info)
{
    // Disconnect sets lookupId_ to -1 and a newer lookup has another id, so a late answer matches
    // neither.
    if (info.lookupId() != lookupId_)
        return; // a lookup cancelled by Disconnect
    int error = SocketApi::Error::None;
    std::vector<SocketApi::Address> addresses;
    switch (info.error()) {
    case QHostInfo::NoError:
        addresses = InterleavedFamilies(info.addresses());
        // The lookup succeeded but gave nothing that could be parsed, which the owner sees as an
        // error and not as an empty list.
        if (addresses.empty())
            error = SocketApi::Error::NoData;
        break;
    case QHostInfo::HostNotFound:
        error = SocketApi::Error::HostNotFound;
        break;
    default:
        error = SocketApi::Error::TryAgain;
        break;
    }
    handleResolved(TSocketResolvedEvent(error, std::move(addresses)));
}

void TMSocket::handleResolved(const TSocketResolvedEvent& event)
{
    StartTimeLimit(0);
    LastSocketError = event.error;
    // Replaced on success alone: after a failed lookup resolved_ still holds the previous answer,
    // so the owner must look at LastSocketError before UseResolvedAddress.
    if (event.error == 0)
        resolved_ = event.addresses;
    // Cleared before the handler runs, so that the handler can start another lookup at once.
    lookupId_ = -1;
    HostResolved();
}

void TMSocket::HostResolved()
{
    if (OnResolved)
        OnResolved(this);
}

void TMSocket::StartConnect()
{
    if (handle_ == INVALID_SOCKET_HANDLE) {
        LastSocketError = SocketApi::Error::NotASocket;
        return;
    }
    matchFamily();
    // matchFamily had to replace the handle and could not; CreateSocket has left the error in
    // LastSocketError.
    if (handle_ == INVALID_SOCKET_HANDLE)
        return;
    connecting_ = true; // reading waits until the connect has ended
    selectEvents(kAsyncReadMask);
    if (candidates_.size() > 1) {
        // Several addresses: they race, and the winner's handle becomes this socket's.
        std::vector<SocketApi::Address> addresses = candidates_;
        // The candidates carry no port of their own, and SetPort changes address_ alone, so the
        // port is copied in at the last moment.
        for (SocketApi::Address& a : addresses)
            a.port = address_.port;
        if (race_) {
            race_->Cancel();
            race_->deleteLater();
        }
        // The handle from CreateSocket stays open during the race though it connects nowhere: it
        // shows that the socket is still wanted and is swapped for the winner's in raceFinished.
        race_ = new TConnectRace(std::move(addresses), [this](SocketHandle handle, const SocketApi::Address& address,
                                                              int error) { raceFinished(handle, address, error); },
                                 this);
        race_->Start();
        LastSocketError = 0;
        StartTimeLimit(TimeOut);
        return;
    }
    int error = SocketApi::Connect(handle_, address_);
    if (error == 0 || error == SocketApi::Error::WouldBlock) {
        // Success or not, the end of the connect is told by FD_CONNECT from the loop.
        armWrite();
        error = SocketApi::Error::WouldBlock;
    } else if (IsConnectOutcome(error)) {
        // A local peer can refuse at once; Winsock still tells that through FD_CONNECT.
        connecting_ = false;
        // No notifier will report this, so the event is posted by hand. To the caller it looks
        // like a connect still under way.
        postEvent(FD_CONNECT_BIT, error);
        error = SocketApi::Error::WouldBlock;
    } else {
        connecting_ = false;
    }
    // Would-block becomes 0 here unless ReportWouldBlock is set, and the time limit starts on 0
    // alone.
    LastSocketError = storedError(error);
    if (LastSocketError == 0)
        StartTimeLimit(TimeOut);
}

void TMSocket::raceFinished(SocketHandle handle, const SocketApi::Address& address, int error)
{
    race_->deleteLater();  // the race is still running the call that brought us here
    // Cleared before closeHandle below, which would otherwise cancel the race that is calling.
    race_ = nullptr;
    if (handle_ == INVALID_SOCKET_HANDLE) {
        if (handle != INVALID_SOCKET_HANDLE)
            SocketApi::Close(handle);  // disconnected meanwhile
        return;
    }
    if (handle == INVALID_SOCKET_HANDLE) {
        connecting_ = false;
        // The handle from CreateSocket is still open and travels with the event, so
        // handleSocketEvent accepts it.
        postEvent(FD_CONNECT_BIT, error);
        return;
    }
    // Removes the old handle with its notifiers, mask and posted events. It has to come before the
    // winner is stored, or the winner itself would be closed.
    closeHandle();
    handle_ = handle;
    handleV6_ = address.v6;
    address_ = address;
    selectEvents(kAsyncReadMask);
    // The winner is already connected, so onWritable will not report it; both events are posted
    // here, the connect first, as the contract orders them.
    postEvent(FD_CONNECT_BIT, 0);
    postEvent(FD_WRITE_BIT, 0);
}

void TMSocket::Listen()
{
    matchFamily();
    if (handle_ == INVALID_SOCKET_HANDLE) {
        LastSocketError = SocketApi::Error::NotASocket;
        return;
    }
    LastSocketError = SocketApi::Bind(handle_, address_);
    if (LastSocketError != 0)
        return;
    // Set before the notifier can fire, as onReadable uses it to tell a waiting caller from
    // waiting data.
    listening_ = true;
    selectEvents(FD_ACCEPT_BIT);
    // Two is the queue length asked for callers not yet accepted.
    LastSocketError = SocketApi::Listen(handle_, 2);
    if (LastSocketError == 0)
        armRead();
}

void TMSocket::AcceptFrom(TMSocket& listener)
{
    if (handle_ != INVALID_SOCKET_HANDLE)
        closeHandle();
    socketConnected_ = false;
    if (listener.handle_ == INVALID_SOCKET_HANDLE) {
        LastSocketError = SocketApi::Error::NotASocket;
        return;
    }
    int error = 0;
    // The caller's address lands in address_, replacing what SetAddress had stored, and its family
    // is recorded with the handle.
    handle_ = SocketApi::Accept(listener.handle_, &address_, &error);
    handleV6_ = address_.v6;
    listener.armRead(); // FD_ACCEPT again for the next caller
    LastSocketError = error;
    if (error != 0)
        return;
    // Set by hand, since an accepted socket gets no FD_CONNECT; StartTls and the last read on
    // FD_CLOSE depend on it.
    socketConnected_ = true;
    selectEvents(kConnectedMask);
    // Winsock tells a freshly accepted socket that it may send.
    postEvent(FD_WRITE_BIT, 0);
}

int TMSocket::SendData(const void* data, int count)
{
    return sendWith(data, count, false);
}

int TMSocket::SendUrgent(const void* data, int count)
{
    return sendWith(data, count, true);
}

// Returns the bytes taken. With ReportWouldBlock off, 0 bytes and LastSocketError 0 means wait for
// OnWriteReady. A partial send, say 1000 of 32768, does not arm the write notifier, so the owner
// must go on sending the rest until a call takes nothing.
int TMSocket::sendWith(const void* data, int count, bool urgent)
{
    if (handle_ == INVALID_SOCKET_HANDLE) {
        LastSocketError = SocketApi::Error::NotASocket;
        return 0;
    }
    if (count <= 0)
        return 0;
    if (tlsState_ != TTlsState::Off)
        return sendTls(data, count); // no urgent data inside TLS
    int error = 0;
    const long sent = SocketApi::Send(handle_, data, static_cast<std::size_t>(count), urgent, &error);
    if (sent > 0) {
        LastSocketError = 0;
        return static_cast<int>(sent);
    }
    if (sent == 0)
        return 0;
    if (error == SocketApi::Error::WouldBlock)
        armWrite();
    LastSocketError = storedError(error);
    return 0;
}

SocketApi::FileSendResult TMSocket::SendFileData(int file, qint64& offset, qint64 count)
{
    using SocketApi::FileSend;
    if (handle_ == INVALID_SOCKET_HANDLE) {
        LastSocketError = SocketApi::Error::NotASocket;
        return {FileSend::SocketFailed, 0, LastSocketError};
    }
    // Unsupported is no socket error: LastSocketError stays as it was and the caller has to send
    // the bytes another way, such as SendData.
    if (tlsState_ != TTlsState::Off || count <= 0)
        return {FileSend::Unsupported, 0, SocketApi::Error::None};
    // qint64 and std::int64_t can be different types of the same size, so the reference cannot be
    // passed on directly.
    std::int64_t at = offset;
    const SocketApi::FileSendResult result = SocketApi::SendFile(handle_, file, at, static_cast<std::size_t>(count));
    // Copied back whatever the outcome, so the caller's offset follows what SendFile reports.
    offset = at;
    switch (result.outcome) {
    case FileSend::Sent:
        LastSocketError = 0;
        break;
    case FileSend::WouldBlock:
        armWrite();
        LastSocketError = storedError(result.error);
        break;
    case FileSend::SocketFailed:
        LastSocketError = result.error;
        break;
    // Other outcomes do not concern the socket; the caller finds them in the result, not in
    // LastSocketError.
    default:
        break;
    }
    return result;
}

int TMSocket::ReceiveData(void* buffer, int size)
{
    if (handle_ == INVALID_SOCKET_HANDLE) {
        LastSocketError = SocketApi::Error::NotASocket;
        return 0;
    }
    if (size <= 0)
        return 0;
    if (tlsState_ != TTlsState::Off)
        return receiveTls(buffer, size);
    int error = 0;
    const long got = SocketApi::Receive(handle_, buffer, static_cast<std::size_t>(size), &error);
    armRead(); // a receive call enables the next FD_READ, as Winsock does
    if (got > 0) {
        LastSocketError = 0;
        return static_cast<int>(got);
    }
    // An end of stream (0) sets no error here. The notifier armed above fires again, and
    // onReadable then posts FD_CLOSE.
    if (got < 0)
        LastSocketError = storedError(error);
    return 0;
}

QString TMSocket::GetLocalAddressText()
{
    if (handle_ == INVALID_SOCKET_HANDLE)
        return {};
    SocketApi::Address local;
    // Asking overwrites LastSocketError, with 0 on success; an earlier error must be read before.
    LastSocketError = SocketApi::LocalAddress(handle_, &local);
    if (LastSocketError != 0)
        return {};
    return QString::fromStdString(SocketApi::AddressText(local));
}

quint16 TMSocket::GetLocalPort()
{
    if (handle_ == INVALID_SOCKET_HANDLE)
        return 0;
    SocketApi::Address local;
    LastSocketError = SocketApi::LocalAddress(handle_, &local);
    if (LastSocketError != 0)
        return 0;
    // Back to the host's byte order, the reverse of SetPort.
    return qFromBigEndian(local.port);
}

QString TMSocket::GetPeerAddressText()
{
    if (handle_ == INVALID_SOCKET_HANDLE)
        return {};
    SocketApi::Address peer;
    // Leaves LastSocketError alone, unlike the getters for the local side.
    if (SocketApi::PeerAddress(handle_, &peer) != 0)
        return {};
    return QString::fromStdString(SocketApi::AddressText(peer));
}

void TMSocket::RepeatPendingAccept()
{
    // Only when the one FD_ACCEPT has come and gone unanswered: never a second one.
    if (!listening_ || acceptPosted_ || !readNotifier_ || readNotifier_->isEnabled())
        return;
    if (SocketApi::Readable(handle_)) {
        // Marks the event as queued, so a second call before it is delivered posts nothing.
        acceptPosted_ = true;
        postEvent(FD_ACCEPT_BIT, 0);
    }
}

// Replaces a limit already running; 0 or less just stops it.
void TMSocket::StartTimeLimit(int seconds)
{
    timer_->stop();
    if (seconds > 0) {
        countdown_ = seconds;
        timer_->start();
    }
}

void TMSocket::timerTick()
{
    // The timer runs on until stopped; only the tick that reaches zero acts.
    if (--countdown_ != 0)
        return;
    // The timer is still running here. A limit of 2 counts 1, 0 and acts, then goes on to -1, -2
    // without acting, so a handler that wants another limit must call StartTimeLimit.
    if (OnTimedOut)
        OnTimedOut(this);
    else
        Disconnect();
}

void TMSocket::Disconnect()
{
    // The lookup runs on, and lookupFinished drops its answer by its id; aborting it
    // would leak its slot object in Qt 6.4.
    lookupId_ = -1;
    if (race_) {
        race_->Cancel();
        race_->deleteLater();
        race_ = nullptr;
    }
    StartTimeLimit(0);
    // Without a handle OnClosed is not called, so giving up a lookup this way is silent.
    if (handle_ == INVALID_SOCKET_HANDLE)
        return;
    // The result of the close replaces the earlier error, so an owner that needs the reason must
    // read it before calling Disconnect.
    LastSocketError = closeHandle();
    socketConnected_ = false;
    if (OnClosed)
        OnClosed(this);
}

void TMSocket::customEvent(QEvent* event)
{
    const int type = event->type();
    // Numbers above WM_SOCKET_EVENT go to the owner untouched, so the socket's own messages must
    // stay at or below it.
    if (type > SocketMessageType(WM_SOCKET_EVENT)) {
        if (OnEngineMessage)
            OnEngineMessage(event);
    } else if (type == SocketMessageType(WM_SOCKET_EVENT)) {
        // The cast trusts the type number: nothing but a TSocketEvent may be posted under it.
        handleSocketEvent(static_cast<const TSocketEvent&>(*event));
    } else if (type == SocketMessageType(WM_SOCKET_RESOLVED)) {
        handleResolved(static_cast<const TSocketResolvedEvent&>(*event));
    } else {
        QObject::customEvent(event);
    }
}

void TMSocket::handleSocketEvent(const TSocketEvent& event)
{
    if (event.handle != handle_ || handle_ == INVALID_SOCKET_HANDLE)
        return; // an event of a handle closed meanwhile
    // Set before the slot is called, because the slots get no error argument and read it from
    // here.
    LastSocketError = event.error;
    switch (event.eventBit) {
    case FD_READ_BIT:
        // A notice from before the handshake (the stream is not there yet), or one that
        // came after TLS failed (FD_TLS or FD_CLOSE tells the owner).
        if (tlsState_ == TTlsState::Handshaking || tlsState_ == TTlsState::Failed)
            break;
        if (OnReadReady)
            OnReadReady(this);
        // Comes after the handler, so a limit started inside OnReadReady is stopped as well.
        StartTimeLimit(0);
        break;
    case FD_WRITE_BIT:
        if (tlsState_ == TTlsState::Handshaking || tlsState_ == TTlsState::Failed)
            break;
        if (OnWriteReady)
            OnWriteReady(this);
        break;
    case FD_ACCEPT_BIT:
        // Cleared before the handler, so that RepeatPendingAccept can post again if the handler
        // does not accept.
        acceptPosted_ = false;
        if (OnAcceptReady)
            OnAcceptReady(this);
        break;
    case FD_TLS_BIT:
        StartTimeLimit(0);
        if (OnTlsDone)
            OnTlsDone(this);
        break;
    case FD_CONNECT_BIT:
        // A failed connect ends here too: OnConnected is called with the error in LastSocketError,
        // and the handle stays open until the owner closes it.
        socketConnected_ = event.error == 0;
        // Stopped before the handler, unlike FD_READ, so OnConnected can start a limit of its own.
        StartTimeLimit(0);
        if (OnConnected)
            OnConnected(this);
        break;
    case FD_CLOSE_BIT:
        // The last chance to fetch data that arrived ahead of the close; after closeHandle it
        // would be lost.
        if (socketConnected_ && OnReadReady) {
            OnReadReady(this);
            if (handle_ != event.handle)
                return; // the reader closed the socket itself and has told so
        }
        // Its result is dropped on purpose of order: LastSocketError goes on telling why the
        // connection ended.
        closeHandle();
        socketConnected_ = false;
        if (OnClosed)
            OnClosed(this);
        break;
    default:
        break;
    }
}

void TMSocket::selectEvents(int mask)
{
    eventMask_ = mask;
    if (!readNotifier_) {
        readWatch_ = TReadWatch::Armed;
        readNotifier_ = new QSocketNotifier(handle_, QSocketNotifier::Read, this);
        readNotifier_->setEnabled(false);
        connect(readNotifier_, &QSocketNotifier::activated, this, &TMSocket::onReadable);
    }
    if (!writeNotifier_) {
        writeNotifier_ = new QSocketNotifier(handle_, QSocketNotifier::Write, this);
        writeNotifier_->setEnabled(false);
        connect(writeNotifier_, &QSocketNotifier::activated, this, &TMSocket::onWritable);
    }
    if (!connecting_)
        armRead();
}

void TMSocket::armRead()
{
    if (readNotifier_ && handle_ != INVALID_SOCKET_HANDLE && !connecting_
        && (eventMask_ & (FD_READ_BIT | FD_CLOSE_BIT | FD_ACCEPT_BIT))) {
        readWatch_ = TReadWatch::Armed;
        readNotifier_->setEnabled(true);  // nothing to do when it is on already
    }
}

void TMSocket::armWrite()
{
    // The connect bit counts because the end of a connect shows as the socket becoming writable.
    if (writeNotifier_ && handle_ != INVALID_SOCKET_HANDLE && (eventMask_ & (FD_WRITE_BIT | FD_CONNECT_BIT)))
        writeNotifier_->setEnabled(true);
}

void TMSocket::onReadable()
{
    // Notifiers are level-triggered: each readiness is reported once and the next waits
    // for a receive to arm it again. Switching the notifier off and on would wake the
    // event loop twice more per read (the loop wakes whenever its set of sockets
    // changes), so it stays on after a report, and only a second readiness before the
    // receive (the reader has not read yet) switches it off.
    if (listening_ || readWatch_ == TReadWatch::Reported) {
        readNotifier_->setEnabled(false);
        if (!listening_)
            return;
    }
    readWatch_ = TReadWatch::Reported;
    if (listening_) {
        acceptPosted_ = true;
        postEvent(FD_ACCEPT_BIT, 0);
        return;
    }
    if (tlsState_ != TTlsState::Off) {
        readableTls();
        return;
    }
    int error = 0;
    const long waiting = SocketApi::Peek(handle_, &error);
    if (waiting > 0) {
        if (eventMask_ & FD_READ_BIT)
            postEvent(FD_READ_BIT, 0);
    } else if (waiting == 0) {
        postEvent(FD_CLOSE_BIT, 0);
    } else if (error == SocketApi::Error::WouldBlock) {
        armRead();
    } else {
        postEvent(FD_CLOSE_BIT, error);
    }
}

void TMSocket::onWritable()
{
    writeNotifier_->setEnabled(false);
    if (connecting_) {
        // Must be cleared before armRead below, which refuses to work during a connect.
        connecting_ = false;
        // Writable means that the connect has ended, not how; the outcome has to be asked from the
        // socket.
        const int error = SocketApi::PendingError(handle_);
        postEvent(FD_CONNECT_BIT, error);
        if (error == 0) {
            postEvent(FD_WRITE_BIT, 0);
            armRead();
        }
        return;
    }
    if (tlsState_ == TTlsState::Handshaking) {
        driveHandshake();
        return;
    }
    // A TLS read had stopped because the stream needed to send. Now it can, so the owner is told
    // to read again, and gets FD_WRITE as well.
    if (readWantsWrite_) {
        readWantsWrite_ = false;
        postEvent(FD_READ_BIT, 0);
    }
    if (eventMask_ & FD_WRITE_BIT)
        postEvent(FD_WRITE_BIT, 0);
}

// The event keeps the handle of this moment, which lets handleSocketEvent drop it if the socket
// has changed by then. Qt owns and deletes the event.
void TMSocket::postEvent(int eventBit, int error)
{
    QCoreApplication::postEvent(this, new TSocketEvent(handle_, eventBit, error));
}

// Returns the error of the close, or 0 when a TTlsCloser takes over. socketConnected_ is left to
// the callers, who must also be sure that a handle is open.
int TMSocket::closeHandle()
{
    if (race_) {
        race_->Cancel();
        race_->deleteLater();
        race_ = nullptr;
    }
    for (QSocketNotifier** notifier : {&readNotifier_, &writeNotifier_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            // Deleting at once works because the notifier slots just post events. If owner slots
            // ran straight from a notifier's signal, a Disconnect there would delete the notifier
            // in mid-signal.
            delete *notifier;
            *notifier = nullptr;
        }
    }
    // The handle check in handleSocketEvent is not enough: the system may give the next socket the
    // same number, and an old event would then pass as a new one.
    QCoreApplication::removePostedEvents(this, SocketMessageType(WM_SOCKET_EVENT));
    int error = 0;
    // A handshake that is unfinished or failed has no session to end politely, so its socket is
    // closed directly.
    if (tls_ && tlsState_ == TTlsState::Established) {
        const bool sent = tls_->Close();
        // Stream and handle both pass to the closer, which deletes itself; this object must not
        // touch the handle again and simply forgets it below.
        new TTlsCloser(std::move(tls_), handle_, sent); // it closes the handle when done
    } else {
        error = SocketApi::Close(handle_);
    }
    tls_.reset();
    tlsState_ = TTlsState::Off;
    writeWantsRead_ = false;
    readWantsWrite_ = false;
    handle_ = INVALID_SOCKET_HANDLE;
    eventMask_ = 0;
    connecting_ = false;
    listening_ = false;
    acceptPosted_ = false;
    return error;
}

// ---- TLS --------------------------------------------------------------------------------

void TMSocket::StartTls(TTlsClientContext& context, const QString& peerName, bool control)
{
    tlsError_.clear();
    if (handle_ == INVALID_SOCKET_HANDLE || !socketConnected_) {
        tlsState_ = TTlsState::Failed;
        tlsError_ = tr("no connection to secure");
        postEvent(FD_TLS_BIT, TLS_ERROR_FAILED);
        return;
    }
    tls_ = std::make_unique<TTlsStream>(context, handle_, peerName, control);
    tlsState_ = TTlsState::Handshaking;
    // The owner's own timers watch the handshake, as they watch any reply.
    driveHandshake();
}

bool TMSocket::SendCloseNotify()
{
    if (!tls_ || tlsState_ != TTlsState::Established)
        return true;
    const bool sent = tls_->SendCloseNotify();
    if (sent)
        armRead();
    else
        armWrite();
    return sent;
}

// Takes the handshake one step. WantRead and WantWrite arm the matching notifier, and readableTls
// or onWritable come back here until it is done or has failed.
void TMSocket::driveHandshake()
{
    switch (tls_->Handshake()) {
    case TTlsResult::Done:
        tlsState_ = TTlsState::Established;
        // Posted ahead of the write and read events, so the owner hears that TLS stands before it
        // is asked to use it.
        postEvent(FD_TLS_BIT, 0);
        // As after a connect: the owner may send, and may read what came with the handshake.
        postEvent(FD_WRITE_BIT, 0);
        if (tls_->Pending())
            postEvent(FD_READ_BIT, 0);
        armRead();
        break;
    case TTlsResult::WantRead:
        armRead();
        break;
    case TTlsResult::WantWrite:
        armWrite();
        break;
    default:
        tlsFailed(tls_->ErrorText());
        postEvent(FD_TLS_BIT, TLS_ERROR_FAILED);
        break;
    }
}

void TMSocket::tlsFailed(const QString& text)
{
    tlsState_ = TTlsState::Failed;
    tlsError_ = text.isEmpty() ? tr("TLS failed") : text;
}

void TMSocket::readableTls()
{
    if (tlsState_ == TTlsState::Handshaking) {
        driveHandshake();
        return;
    }
    if (tlsState_ != TTlsState::Established) {
        postEvent(FD_CLOSE_BIT, TLS_ERROR_FAILED);
        return;
    }
    // A TLS write had stopped for want of the peer's bytes. They are here, so the owner is told to
    // send again; the same bytes may hold data too, hence the Peek that follows.
    if (writeWantsRead_) {
        writeWantsRead_ = false;
        postEvent(FD_WRITE_BIT, 0);
    }
    switch (tls_->Peek()) {
    case TTlsResult::Done:
        if (eventMask_ & FD_READ_BIT)
            postEvent(FD_READ_BIT, 0);
        break;
    // Bytes came, but no data the owner could read yet, such as part of a record; wait for more
    // without an event.
    case TTlsResult::WantRead:
        armRead();
        break;
    case TTlsResult::WantWrite:
        // Makes onWritable post FD_READ once the socket takes bytes.
        readWantsWrite_ = true;
        armWrite();
        break;
    case TTlsResult::Closed:
        postEvent(FD_CLOSE_BIT, 0);
        break;
    case TTlsResult::Truncated:
        // The stream ended without close_notify. The text is kept and FD_CLOSE carries an error,
        // yet the state stays Established, unlike after Failed.
        tlsError_ = tls_->ErrorText();
        postEvent(FD_CLOSE_BIT, SocketApi::Error::NotConnected);
        break;
    case TTlsResult::Failed:
        tlsFailed(tls_->ErrorText());
        postEvent(FD_CLOSE_BIT, TLS_ERROR_FAILED);
        break;
    }
}

int TMSocket::sendTls(const void* data, int count)
{
    if (tlsState_ != TTlsState::Established) {
        // Nothing goes out in clear text while (or after) TLS is being set up.
        LastSocketError = tlsState_ == TTlsState::Handshaking ? storedError(SocketApi::Error::WouldBlock)
                                                              : TLS_ERROR_FAILED;
        return 0;
    }
    TTlsResult result = TTlsResult::Done;
    const int sent = tls_->Write(data, count, &result);
    switch (result) {
    case TTlsResult::Done:
        LastSocketError = 0;
        return sent;
    case TTlsResult::WantWrite:
        armWrite();
        LastSocketError = storedError(SocketApi::Error::WouldBlock);
        return 0;
    case TTlsResult::WantRead:
        // Arming the write notifier would not help here: the socket may well be writable. The flag
        // makes readableTls post FD_WRITE when bytes arrive.
        writeWantsRead_ = true;
        armRead();
        LastSocketError = storedError(SocketApi::Error::WouldBlock);
        return 0;
    case TTlsResult::Closed:
    case TTlsResult::Truncated:
        LastSocketError = SocketApi::Error::ConnectionReset;
        return 0;
    case TTlsResult::Failed:
        // In the Failed state handleSocketEvent holds back read and write events, and further
        // sends return this same error.
        tlsFailed(tls_->ErrorText());
        LastSocketError = TLS_ERROR_FAILED;
        return 0;
    }
    return 0;
}

int TMSocket::receiveTls(void* buffer, int size)
{
    if (tlsState_ != TTlsState::Established) {
        LastSocketError = tlsState_ == TTlsState::Handshaking ? storedError(SocketApi::Error::WouldBlock)
                                                              : TLS_ERROR_FAILED;
        return 0;
    }
    TTlsResult result = TTlsResult::Done;
    const int got = tls_->Read(buffer, size, &result);
    // Armed before the result is known, as in the plain receive, so that later bytes are announced
    // whatever this read gave.
    armRead();
    switch (result) {
    case TTlsResult::Done:
        // Decrypted bytes the socket will not announce again: ask for the next read.
        if (tls_->Pending())
            postEvent(FD_READ_BIT, 0);
        LastSocketError = 0;
        return got;
    case TTlsResult::WantRead:
        LastSocketError = storedError(SocketApi::Error::WouldBlock);
        return 0;
    case TTlsResult::WantWrite:
        // Reading resumes when the socket can send: onWritable sees the flag and posts FD_READ.
        readWantsWrite_ = true;
        armWrite();
        LastSocketError = storedError(SocketApi::Error::WouldBlock);
        return 0;
    case TTlsResult::Closed:
        // The peer may keep its end open after close_notify: the end is told now.
        LastSocketError = 0;
        postEvent(FD_CLOSE_BIT, 0);
        return 0;
    case TTlsResult::Truncated:
        tlsError_ = tls_->ErrorText();
        LastSocketError = SocketApi::Error::NotConnected;
        return 0;
    case TTlsResult::Failed:
        tlsFailed(tls_->ErrorText());
        LastSocketError = TLS_ERROR_FAILED;
        return 0;
    }
    return 0;
}

// By default would-block is stored as 0, so the owner sees no bytes and no error; other errors
// pass unchanged.
int TMSocket::storedError(int error) const
{
    return error == SocketApi::Error::WouldBlock && !ReportWouldBlock ? 0 : error;
}

namespace {

using BufferSetter = int (*)(SocketHandle, int);

// Asked for 10000 it tries 10000, 5000 and 2500, then gives up silently at 1250 and leaves the
// system's own size in place.
void SetBuffer(BufferSetter set, SocketHandle handle, int size)
{
    while (size > kSmallestBuffer) {
        // Zero means that the system took the size.
        if (set(handle, size) == 0)
            return;
        size /= 2;
    }
}

} // namespace

void SetReceiveBuffer(SocketHandle handle, int size)
{
    SetBuffer(SocketApi::SetReceiveBufferSize, handle, size);
}

void SetSendBuffer(SocketHandle handle, int size)
{
    SetBuffer(SocketApi::SetSendBufferSize, handle, size);
}
