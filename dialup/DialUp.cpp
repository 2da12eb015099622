#include "dialup/DialUp.h"

#include "dialup/DialUpStatusText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

namespace {

// The RAS lists are read into buffers of this many records.
constexpr std::size_t kListRoom = 100;

// One background dial at a time for the whole process: the notifier finds its component
// through this reference, and the lock guards it together with every component's mailbox.
struct TBackgroundDial {
    QMutex Lock;
    QWaitCondition MailboxFree;
    TDialUp* Dialer = nullptr;
};

TBackgroundDial& BackgroundDial()
{
    static TBackgroundDial dial;
    return dial;
}

}  // namespace

TDialUp::TDialUp(QObject* owner) : QObject(owner), asyncTimer_(new QTimer(this))
{
    asyncTimer_->setInterval(1);
    asyncTimer_->setSingleShot(true);
    connect(asyncTimer_, &QTimer::timeout, this, &TDialUp::DoAsyncEvent);
    GetDialUpAdapters();
    entries_.clear();
    GetEntries();
    installed_ = !entries_.isEmpty();
}

TDialUp::~TDialUp()
{
    // A notifier waiting for this component's mailbox must not wait for a dead one.
    TBackgroundDial& dial = BackgroundDial();
    QMutexLocker lock(&dial.Lock);
    if (dial.Dialer == this)
        dial.Dialer = nullptr;
    dial.MailboxFree.wakeAll();
}

void TDialUp::GetDialUpAdapters()
{
    // The dial-up adapter statistics of the Windows 95/98 registry have no counterpart here.
    duna_.clear();
}

std::uint32_t TDialUp::GetEntries()
{
    entries_.clear();
    std::vector<TRasEntryName> buffer(kListRoom);
    std::uint32_t count = 0;
    const std::uint32_t error = GetRasProc("RasEnumEntriesA").RasEnumEntriesA(buffer, count);
    if (error != RasSuccess)
        return error;
    for (std::uint32_t i = 0; i < count && i < buffer.size(); ++i) {
        entries_.append(buffer[i].EntryName);
        if (OnEntryGet)
            OnEntryGet(this, buffer[i].EntryName);
    }
    return RasSuccess;
}

std::uint32_t TDialUp::Dial()
{
    HangUp();

    TRasDialParams params;
    params.EntryName = entry_;
    bool passwordStored = false;
    std::uint32_t error = GetRasProc("RasGetEntryDialParamsA").RasGetEntryDialParamsA(params, passwordStored);
    if (error != RasSuccess) {
        if (OnError)
            OnError(this, int(error), QStringLiteral("GetEntryDialParams failed"));
        return error;
    }
    params.UserName = username_.left(UNLEN);
    params.Password = password_.left(PWLEN);
    connection_ = 0;

    if (dialMode_ == dmSync) {
        if (OnDialing)
            OnDialing(this);
        error = GetRasProc("RasDialA").RasDialA(params, nullptr, connection_);
        if (error == RasSuccess) {
            if (OnConnect)
                OnConnect(this);
        } else {
            // A half-open connection would otherwise hold the line.
            if (connection_ != 0) {
                HangUpConnection(connection_);
                connection_ = 0;
            }
            const QString text = ErrorText(error);
            if (OnNotConnected)
                OnNotConnected(this, int(error), text);
        }
        return error;
    }

    {
        TBackgroundDial& dial = BackgroundDial();
        QMutexLocker lock(&dial.Lock);
        dial.Dialer = this;
    }
    if (OnDialing)
        OnDialing(this);
    error = GetRasProc("RasDialA").RasDialA(params, RasDialNotifier, connection_);
    if (error != RasSuccess) {
        const QString text = ErrorText(error);
        if (OnError)
            OnError(this, int(error), text);
    }
    return error;
}

void RasDialNotifier(std::uint32_t message, int connState, std::uint32_t error)
{
    TBackgroundDial& dial = BackgroundDial();
    QMutexLocker lock(&dial.Lock);
    // One slot: wait until the window thread has taken the previous notification, so that
    // none is overwritten. A component destroyed meanwhile takes nothing more.
    while (dial.Dialer && dial.Dialer->mailbox_.Pending)
        dial.MailboxFree.wait(&dial.Lock);
    TDialUp* dialer = dial.Dialer;
    if (!dialer)
        return;
    dialer->mailbox_ = {true, message, connState, error};
    // Queued to the timer's own thread: starting a timer from this thread is not allowed.
    QMetaObject::invokeMethod(dialer->asyncTimer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void TDialUp::DoAsyncEvent()
{
    asyncTimer_->stop();
    TBackgroundDial& dial = BackgroundDial();
    TMailbox mail;
    {
        QMutexLocker lock(&dial.Lock);
        mail = mailbox_;
    }
    // Raised without the lock: the handler may take its time, the notifier keeps waiting.
    if (mail.Pending && OnAsyncEvent)
        OnAsyncEvent(this, mail.State, int(mail.Error), StatusText(mail.State, mail.Error));
    QMutexLocker lock(&dial.Lock);
    mailbox_.Pending = false;
    dial.MailboxFree.wakeAll();
}

std::uint32_t TDialUp::EnumConnections(std::vector<TRasConn>& connections, std::uint32_t& count)
{
    connections.assign(kListRoom, TRasConn{});
    count = 0;
    return GetRasProc("RasEnumConnectionsA").RasEnumConnectionsA(connections, count);
}

bool TDialUp::IsConnected()
{
    std::vector<TRasConn> connections;
    std::uint32_t count = 0;
    return EnumConnections(connections, count) == RasSuccess && count > 0;
}

std::uint32_t TDialUp::HangUp()
{
    // Nothing of our own to hang up: no call, so no error number from the service.
    if (connection_ == 0)
        return RasSuccess;
    const std::uint32_t result = HangUpConnection(connection_);
    connection_ = 0;
    return result;
}

void TDialUp::HangUpAll()
{
    std::vector<TRasConn> connections;
    std::uint32_t count = 0;
    if (EnumConnections(connections, count) != RasSuccess)
        return;
    for (std::uint32_t i = 0; i < count && i < connections.size(); ++i) {
        TRasConnStatus status;
        GetRasProc("RasGetConnectStatusA").RasGetConnectStatusA(connections[i].Handle, status);
        HangUpConnection(connections[i].Handle);
    }
}

std::uint32_t TDialUp::HangUpConnection(HRASCONN handle)
{
    const std::uint32_t result = GetRasProc("RasHangUpA").RasHangUpA(handle);
    if (result != RasSuccess)
        return result;
    // The line is free only when the service has forgotten the handle. A service that
    // never does is not waited for beyond the limit.
    TRasLibrary& ras = GetRasProc("RasGetConnectStatusA");
    const QDeadlineTimer deadline(HangUpWaitMs);
    TRasConnStatus status;
    while (ras.RasGetConnectStatusA(handle, status) != RasErrorInvalidHandle && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return result;
}

QString TDialUp::ErrorText(std::uint32_t error)
{
    QString text;
    GetRasProc("RasGetErrorStringA").RasGetErrorStringA(error, text, RasErrorStringMax);
    return text.left(RasErrorStringMax);
}

QString TDialUp::StatusText(int state, std::uint32_t error)
{
    if (error != 0)
        return ErrorText(error);
    return ConnStateText(state, language_);
}
