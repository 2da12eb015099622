/*
 * Turns a signal into a call on the event loop: the handler writes a byte into a pipe, the
 * notifier wakes on it and calls stop_ once. The pipe belongs to the whole process, so a second
 * object alive at the same time stays idle.
 */
#include "terminal/BatchInterrupt.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
int gPipe[2] = {-1, -1};

// Only what a signal handler may do: one byte into the pipe, and the default back.
void NoteSignal(int signal)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    ::signal(signal, SIG_DFL);
}

}  // namespace

TBatchInterrupt::TBatchInterrupt(std::function<void()> stop) : stop_(std::move(stop))
{
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // The pipe is non-blocking, so the read that finds it empty returns -1 and ends the loop.
        while (::read(gPipe[0], &byte, 1) > 0) {
        }
        if (interrupted_)
            return;
        interrupted_ = true;
        stop_();
    });
    for (const int signal : kSignals)
        ::signal(signal, &NoteSignal);
}

TBatchInterrupt::~TBatchInterrupt()
{
    if (!notifier_)
        return;
    // The handlers go first: one running later would write to a closed descriptor.
    for (const int signal : kSignals)
        ::signal(signal, SIG_DFL);
    notifier_.reset();
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}
