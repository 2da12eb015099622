// Connecting to a host with several addresses: the first is tried at once, each next one
// after a short delay (or as soon as the one before it failed), while the earlier
// attempts go on; the first that connects wins and the others are closed. This is what
// current clients do so that a host whose IPv6 address does not answer is still reached
// quickly over IPv4.
#pragma once

#include "platform/SocketApi.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class QSocketNotifier;

class TConnectRace : public QObject {
    Q_OBJECT
public:
    // The delay before the next address is tried while the earlier ones still run.
    static constexpr int StaggerMs = 250;

    // Called once: the connected handle (now the caller's) and its address, or
    // InvalidHandle and the error of the last attempt.
    using TFinished = std::function<void(SocketApi::Handle handle, const SocketApi::Address& address, int error)>;

    TConnectRace(std::vector<SocketApi::Address> addresses, TFinished finished, QObject* parent = nullptr);
    // Closes every attempt still running.
    ~TConnectRace() override;

    void Start();
    // Closes every attempt; the race ends without a call.
    void Cancel();

private:
    struct Attempt {
        SocketApi::Handle handle = SocketApi::InvalidHandle;
        SocketApi::Address address;
        QSocketNotifier* notifier = nullptr;
    };
    void StartNext();
    void AttemptEnded(Attempt* attempt);
    void Close(Attempt& attempt);
    void Finish(SocketApi::Handle handle, const SocketApi::Address& address, int error);

    std::vector<SocketApi::Address> addresses_;
    std::size_t next_ = 0;
    std::vector<std::unique_ptr<Attempt>> running_;
    QTimer stagger_;
    TFinished finished_;
    int lastError_ = SocketApi::Error::HostUnreachable;
    bool done_ = false;
};
