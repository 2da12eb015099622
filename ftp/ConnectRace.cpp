/*
 * Runs overlapping connects on the event loop, pairing each pending socket with a write notifier.
 * Start, the stagger timer and a failed attempt lead to StartNext, which takes addresses in order
 * through next_. A notifier that fires leads to AttemptEnded, which reads the socket's error to
 * tell success from failure. Results go out through Finish, which ends the race before it calls
 * back.
 */
#include "ftp/ConnectRace.h"

#include <QSocketNotifier>

#include <memory>

TConnectRace::TConnectRace(std::vector<SocketApi::Address> addresses, TFinished finished, QObject* parent)
    : QObject(parent), addresses_(std::move(addresses)), finished_(std::move(finished))
{
    stagger_.setSingleShot(true);
    connect(&stagger_, &QTimer::timeout, this, &TConnectRace::StartNext);
}

TConnectRace::~TConnectRace()
{
    for (auto& attempt : running_)
        Close(*attempt);
}

void TConnectRace::Start()
{
    // The callback can run before this returns, when the list is empty or no address gets as far
    // as waiting.
    StartNext();
}

void TConnectRace::Cancel()
{
    // Never reset, so a cancelled race cannot be started again.
    done_ = true;
    stagger_.stop();
    for (auto& attempt : running_)
        Close(*attempt);
    running_.clear();
}

void TConnectRace::StartNext()
{
    // An address that fails at once (no route, no such family here) hands over to the
    // next one without waiting.
    while (!done_ && next_ < addresses_.size()) {
        auto attempt = std::make_unique<Attempt>();
        attempt->address = addresses_[next_++];
        attempt->handle = SocketApi::CreateStream(attempt->address.v6);
        if (attempt->handle == SocketApi::InvalidHandle) {
            lastError_ = SocketApi::LastError();
            continue;
        }
        const int error = SocketApi::Connect(attempt->handle, attempt->address);
        // An immediate success also waits for the notifier, so both cases end in AttemptEnded.
        if (error != 0 && error != SocketApi::Error::WouldBlock) {
            lastError_ = error;
            SocketApi::Close(attempt->handle);
            continue;
        }
        attempt->notifier = new QSocketNotifier(attempt->handle, QSocketNotifier::Write, this);
        // Stays valid when running_ grows, since the vector moves only the owning pointers.
        Attempt* raw = attempt.get();
        connect(attempt->notifier, &QSocketNotifier::activated, this, [this, raw] { AttemptEnded(raw); });
        running_.push_back(std::move(attempt));
        if (next_ < addresses_.size())
            stagger_.start(StaggerMs);
        return;
    }
    // While an earlier attempt is pending nothing is reported; its failure comes back here with no
    // addresses left.
    if (!done_ && running_.empty())
        Finish(SocketApi::InvalidHandle, {}, lastError_);
}

void TConnectRace::AttemptEnded(Attempt* attempt)
{
    attempt->notifier->setEnabled(false);
    const int error = SocketApi::PendingError(attempt->handle);
    if (error == 0) {
        // Copied out because Finish destroys the attempts before it uses these values.
        const SocketApi::Handle handle = attempt->handle;
        const SocketApi::Address address = attempt->address;
        attempt->notifier->deleteLater();  // it is the sender of this call
        attempt->notifier = nullptr;
        attempt->handle = SocketApi::InvalidHandle;  // now the caller's
        Finish(handle, address, 0);
        return;
    }
    lastError_ = error;
    Close(*attempt);
    std::erase_if(running_, [attempt](const std::unique_ptr<Attempt>& a) { return a.get() == attempt; });
    // A failure after 100 ms starts the next address then, not at 250 ms.
    stagger_.stop();
    StartNext();
}

void TConnectRace::Close(Attempt& attempt)
{
    if (attempt.notifier) {
        attempt.notifier->setEnabled(false);
        attempt.notifier->deleteLater();  // it may be the sender of the running call
    }
    attempt.notifier = nullptr;
    if (attempt.handle != SocketApi::InvalidHandle)
        SocketApi::Close(attempt.handle);
    attempt.handle = SocketApi::InvalidHandle;
}

void TConnectRace::Finish(SocketApi::Handle handle, const SocketApi::Address& address, int error)
{
    Cancel();
    // The owner lets go of this race from inside the call (deleteLater): nothing is
    // touched after it.
    const TFinished finished = finished_;
    finished(handle, address, error);
}
