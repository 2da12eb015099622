// Ctrl-C (SIGINT) or SIGTERM during --batch or while the window runs: the run is stopped
// the way Cancel stops it in the window (no further file, the running transfer aborted, its replies awaited, QUIT)
// instead of the program ending in the middle of a command. A second signal ends the
// program at once.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

class TBatchInterrupt : public QObject {
    Q_OBJECT
public:
    // stop: called on the event loop once a signal has come (never inside the handler).
    explicit TBatchInterrupt(std::function<void()> stop);
    ~TBatchInterrupt() override;

    // A signal stopped the run: the program ends with the status an interrupted command
    // has (130).
    bool Interrupted() const { return interrupted_; }
    static constexpr int InterruptedStatus = 130;

private:
    std::function<void()> stop_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool interrupted_ = false;
};
