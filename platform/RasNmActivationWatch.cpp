/*
 * Turns NetworkManager's signals and polled states into RAS states that end with one final report.
 * Start arms a deadline and a poll timer and subscribes to StateChanged; signals and polls both go
 * through Take, which drops repeats and passes the end states to Finish, while the deadline calls
 * Finish directly. Finish stops all sources and has the object delete itself, so others should
 * hold it only by a guarded pointer.
 */
#include "platform/RasNmActivationWatch.h"

#include "platform/NmDBus.h"
#include "platform/Ras.h"

#include <QTimer>
#include <array>

namespace {

constexpr int kPollIntervalMs = 250;

struct TStateMapping {
    std::uint32_t NmState;
    int RasState;
};

constexpr std::array kStateMappings{
    TStateMapping{nm::Unknown, RASCS_OpenPort},
    TStateMapping{nm::Activating, RASCS_ConnectDevice},
    TStateMapping{nm::Activated, RASCS_Connected},
    TStateMapping{nm::Deactivating, RASCS_Disconnected},
    TStateMapping{nm::Deactivated, RASCS_Disconnected},
};

}  // namespace

TNmActivationWatch::TNmActivationWatch(const QDBusConnection& bus, const QString& activePath,
                                       int dialTimeoutMs, int callTimeoutMs, TReport report)
    : bus_(bus), activePath_(activePath), dialTimeoutMs_(dialTimeoutMs),
      callTimeoutMs_(callTimeoutMs), report_(std::move(report))
{
}

int TNmActivationWatch::RasStateOf(std::uint32_t nmState)
{
    for (const TStateMapping& mapping : kStateMappings)
        if (mapping.NmState == nmState)
            return mapping.RasState;
    return RASCS_OpenPort;
}

void TNmActivationWatch::Start()
{
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, &TNmActivationWatch::OnDeadline);
    deadline_->start(dialTimeoutMs_);
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &TNmActivationWatch::Poll);
    poll_->start(kPollIntervalMs);
    // Subscribe before the first look, so that no change between the two is missed.
    bus_.connect(nm::Service, activePath_, nm::ActiveInterface, QStringLiteral("StateChanged"), this,
                 SLOT(OnStateChanged(uint, uint)));
    Poll();
}

void TNmActivationWatch::OnStateChanged(uint state, uint reason)
{
    Take(state, reason);
}

void TNmActivationWatch::Poll()
{
    if (finished_)
        return;
    const QDBusMessage reply =
        nm::GetProperty(bus_, activePath_, nm::ActiveInterface, QStringLiteral("State"), callTimeoutMs_);
    if (nm::IsTimeout(reply))
        return;  // a slow answer is not a failure yet: the deadline decides
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // The active connection is gone without a word: it failed for a reason not told.
        Take(nm::Deactivated, 0);
        return;
    }
    // Once deactivated, the reason arrives only with the signal: give it a moment.
    const std::uint32_t state = nm::PropertyValue(reply).toUInt();
    // The first poll that sees the end only marks it. If no signal has brought the reason by the
    // next poll, about 250 ms later, the end is reported with reason 0.
    if (state != nm::Deactivated || deactivationSeen_)
        Take(state, 0);
    else
        deactivationSeen_ = true;
}

void TNmActivationWatch::OnDeadline()
{
    // Before the first report lastRasState_ is -1, which is not a RAS state.
    if (!finished_)
        Finish(lastRasState_ < 0 ? RASCS_OpenPort : lastRasState_, RasErrorRequestTimeout);
}

void TNmActivationWatch::Take(std::uint32_t nmState, std::uint32_t reason)
{
    if (finished_)
        return;
    const int rasState = RasStateOf(nmState);
    // Deactivating is not an end yet, although it maps to the same RAS state as Deactivated: the
    // reason is still to come.
    if (nmState == nm::Activated)
        Finish(rasState, 0);
    else if (nmState == nm::Deactivated)
        Finish(rasState, RasNetworkManagerReasonBase + reason);
    else if (rasState != lastRasState_) {
        lastRasState_ = rasState;
        report_(rasState, 0, false);
    }
}

void TNmActivationWatch::Finish(int rasState, std::uint32_t error)
{
    // Set before the report, so a signal or timer event that still arrives cannot report a second
    // time.
    finished_ = true;
    poll_->stop();
    deadline_->stop();
    bus_.disconnect(nm::Service, activePath_, nm::ActiveInterface, QStringLiteral("StateChanged"), this,
                    SLOT(OnStateChanged(uint, uint)));
    report_(rasState, error, true);
    // Deferred because a slot of this object is still running.
    deleteLater();
}
