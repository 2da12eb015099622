// The session's flow is written as coroutines: a step that needs the server or the user
// says `co_await` and the session returns to the event loop; the answer resumes it from
// a later turn of the loop, never from inside the client's or a face's own call. So the
// flow reads top to bottom while nothing waits in a loop of its own.
//
// TTask<T> is a step that yields a T: it starts when it is awaited (or Launch()ed) and
// resumes its awaiter when it ends. The frames belong to the session: destroying the
// launched task destroys every step it awaits, and an answer that comes later finds its
// step gone and is dropped.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace session_task {

struct TPromiseBase {
    std::coroutine_handle<> continuation;
    std::function<void()> onEnd;  // a launched task: told when it is over
    std::exception_ptr failure;

    struct TFinal {
        bool await_ready() noexcept { return false; }
        template <typename TPromise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<TPromise> handle) noexcept
        {
            TPromiseBase& promise = handle.promise();
            if (promise.continuation)
                return promise.continuation;
            if (promise.onEnd)
                promise.onEnd();
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    std::suspend_always initial_suspend() noexcept { return {}; }
    TFinal final_suspend() noexcept { return {}; }
    void unhandled_exception() { failure = std::current_exception(); }
};

template <typename T>
struct TPromise : TPromiseBase {
    std::optional<T> value;
    void return_value(T result) { value = std::move(result); }
    T Take()
    {
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
};

template <>
struct TPromise<void> : TPromiseBase {
    void return_void() {}
    void Take()
    {
        if (failure)
            std::rethrow_exception(failure);
    }
};

}  // namespace session_task

template <typename T = void>
class [[nodiscard]] TTask {
public:
    struct promise_type : session_task::TPromise<T> {
        TTask get_return_object() { return TTask(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };

    TTask(TTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    TTask& operator=(TTask&& other) noexcept
    {
        if (this != &other) {
            if (handle_)
                handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    TTask(const TTask&) = delete;
    TTask& operator=(const TTask&) = delete;
    ~TTask()
    {
        if (handle_)
            handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().Take(); }

    // Starts a task that nobody awaits; ended is told (from inside its last step) when it
    // is over. The task object must outlive it.
    void Launch(std::function<void()> ended)
    {
        handle_.promise().onEnd = std::move(ended);
        handle_.resume();
    }
    bool Done() const { return !handle_ || handle_.done(); }
    // A launched task that ended: what it threw, if anything.
    void Rethrow() const
    {
        if (handle_ && handle_.promise().failure)
            std::rethrow_exception(handle_.promise().failure);
    }

private:
    explicit TTask(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

// Awaits a call that delivers its result through a function (a client's verb, a face's
// question): `co_await TResultOf<T>(context, [&](auto done) { client.List(done); })`.
// The step resumes in a later turn of the event loop of `context`, with the result, or
// with nullopt when deadlineMs passed first (-1: no deadline) or the call dropped its
// function without calling it. A result after that is dropped.
template <typename T>
class TResultOf {
public:
    using TCall = std::function<void(std::function<void(const T&)> done)>;
    TResultOf(QObject* context, TCall call, int deadlineMs = -1)
        : context_(context), call_(std::move(call)), deadlineMs_(deadlineMs)
    {
    }
    TResultOf(const TResultOf&) = delete;
    ~TResultOf()
    {
        if (state_)
            state_->waiting = {};  // the step is gone: a late result finds nobody
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        state_ = std::make_shared<TState>();
        state_->waiting = waiting;
        const std::weak_ptr<TState> weak = state_;
        QObject* context = context_;
        const auto settle = [weak, context](std::optional<T> value) {
            const std::shared_ptr<TState> state = weak.lock();
            if (!state || state->settled)
                return;
            state->settled = true;
            state->value = std::move(value);
            QMetaObject::invokeMethod(context, [weak] {
                if (const std::shared_ptr<TState> alive = weak.lock(); alive && alive->waiting)
                    std::exchange(alive->waiting, {}).resume();
            }, Qt::QueuedConnection);
        };
        // A function that is dropped unanswered (a client destroyed under its call)
        // settles the wait with nullopt.
        auto guard = std::shared_ptr<void>(nullptr, [settle](void*) { settle(std::nullopt); });
        if (deadlineMs_ >= 0)
            QTimer::singleShot(deadlineMs_, context, [settle] { settle(std::nullopt); });
        call_([settle, guard](const T& value) { settle(value); });
    }
    std::optional<T> await_resume() { return std::move(state_->value); }

private:
    struct TState {
        std::coroutine_handle<> waiting;
        bool settled = false;
        std::optional<T> value;
    };
    QObject* context_;
    TCall call_;
    int deadlineMs_;
    std::shared_ptr<TState> state_;
};

// Steps that wait until a condition of the session holds: the session calls Check()
// whenever something it shows may have changed (the clients' and connections' notices,
// its own phase), and a slow timer checks as well, so that a change nobody announced
// still ends a wait. `co_await waits.Until(condition, ms)` gives whether it holds (false:
// the deadline passed first; -1: no deadline).
class TConditionWaits {
public:
    explicit TConditionWaits(QObject* context);
    TConditionWaits(const TConditionWaits&) = delete;
    ~TConditionWaits();

    class TAwaiter;
    TAwaiter Until(std::function<bool()> condition, int deadlineMs = -1);
    void Check();

private:
    struct TWait {
        std::function<bool()> condition;
        std::coroutine_handle<> waiting;
        bool met = false;
    };
    void Resume(const std::shared_ptr<TWait>& wait, bool met);
    void Forget(const std::shared_ptr<TWait>& wait);

    QObject* context_;
    std::vector<std::shared_ptr<TWait>> waits_;
    QTimer poll_;
};

class TConditionWaits::TAwaiter {
public:
    TAwaiter(TConditionWaits& owner, std::function<bool()> condition, int deadlineMs)
        : owner_(owner), condition_(std::move(condition)), deadlineMs_(deadlineMs)
    {
    }
    TAwaiter(const TAwaiter&) = delete;
    ~TAwaiter()
    {
        if (wait_)
            owner_.Forget(wait_);
    }
    bool await_ready() const { return condition_(); }
    void await_suspend(std::coroutine_handle<> waiting);
    bool await_resume() const { return !wait_ || wait_->met; }

private:
    TConditionWaits& owner_;
    std::function<bool()> condition_;
    int deadlineMs_;
    std::shared_ptr<TWait> wait_;
};

// Awaits the next emission of a signal: `co_await Signalled(context, sender, &T::Signal, ms)`
// gives true when it came, nullopt when deadlineMs passed first. Check the state the
// signal announces before awaiting it: what was over before is not announced again.
template <typename Sender, typename Signal>
TResultOf<bool> Signalled(QObject* context, Sender* sender, Signal signal, int deadlineMs = -1)
{
    return TResultOf<bool>(context, [context, sender, signal, deadlineMs](std::function<void(const bool&)> done) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(sender, signal, context, [connection, done] {
            QObject::disconnect(*connection);
            done(true);
        });
        // A deadline that passed first leaves nothing connected.
        if (deadlineMs >= 0)
            QTimer::singleShot(deadlineMs, context, [connection] { QObject::disconnect(*connection); });
    }, deadlineMs);
}
