#include "session/SessionTask.h"

#include <algorithm>

namespace {

// How often the waits are checked when nothing announced a change.
constexpr int kPollMs = 100;

}  // namespace

TConditionWaits::TConditionWaits(QObject* context) : context_(context)
{
    poll_.setInterval(kPollMs);
    QObject::connect(&poll_, &QTimer::timeout, context, [this] { Check(); });
}

TConditionWaits::~TConditionWaits()
{
    for (const auto& wait : waits_)
        wait->waiting = {};
}

TConditionWaits::TAwaiter TConditionWaits::Until(std::function<bool()> condition, int deadlineMs)
{
    return TAwaiter(*this, std::move(condition), deadlineMs);
}

void TConditionWaits::TAwaiter::await_suspend(std::coroutine_handle<> waiting)
{
    wait_ = std::make_shared<TWait>();
    wait_->condition = condition_;
    wait_->waiting = waiting;
    owner_.waits_.push_back(wait_);
    if (!owner_.poll_.isActive())
        owner_.poll_.start();
    if (deadlineMs_ >= 0) {
        TConditionWaits* owner = &owner_;
        QTimer::singleShot(deadlineMs_, owner_.context_, [owner, weak = std::weak_ptr<TWait>(wait_)] {
            if (const std::shared_ptr<TWait> wait = weak.lock(); wait && wait->waiting)
                owner->Resume(wait, false);
        });
    }
}

// Called from inside other notices: the steps go on in a turn of their own.
void TConditionWaits::Check()
{
    std::vector<std::shared_ptr<TWait>> met;
    for (const auto& wait : waits_)
        if (wait->waiting && wait->condition())
            met.push_back(wait);
    for (const auto& wait : met)
        Resume(wait, true);
}

void TConditionWaits::Resume(const std::shared_ptr<TWait>& wait, bool met)
{
    Forget(wait);
    wait->met = met;
    std::coroutine_handle<> waiting = std::exchange(wait->waiting, {});
    QMetaObject::invokeMethod(context_, [waiting, weak = std::weak_ptr<TWait>(wait)] {
        // The step's frame holds the wait: gone with it, it is not resumed.
        if (!weak.expired())
            waiting.resume();
    }, Qt::QueuedConnection);
}

void TConditionWaits::Forget(const std::shared_ptr<TWait>& wait)
{
    std::erase(waits_, wait);
    if (waits_.empty())
        poll_.stop();
}
