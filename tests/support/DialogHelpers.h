// Answering modal windows from a test: the answer runs from the event loop as soon as
// a modal window of the wanted class is up, the way a user would press its buttons.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The expectation that a modal window comes up and gets answered. A window that never
// comes up fails the test: when the time is up, and at the latest when the expectation
// goes out of scope (which also stops looking for it).
class TModalAnswer {
public:
    TModalAnswer() = default;
    TModalAnswer(TModalAnswer&&) = default;
    TModalAnswer& operator=(TModalAnswer&& other)
    {
        Settle();
        state_ = std::move(other.state_);
        return *this;
    }
    ~TModalAnswer() { Settle(); }
    bool Answered() const { return state_ && state_->answered; }

    struct State {
        std::string className;
        int timeoutMs = 0;
        bool answered = false;
        bool reported = false;
        QPointer<QTimer> poll;
        void Report()
        {
            if (answered || reported)
                return;
            reported = true;
            ADD_FAILURE() << "no modal window " << (className.empty() ? "(any)" : className) << " came up within "
                          << timeoutMs << " ms";
        }
    };
    explicit TModalAnswer(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    void Settle()
    {
        if (!state_)
            return;
        if (state_->poll)
            state_->poll->deleteLater();
        state_->Report();
        state_.reset();
    }
    std::shared_ptr<State> state_;
};

// Polls for the next modal window whose class inherits `className` (any modal window
// when empty) and calls `answer` with it, once.
[[nodiscard]] inline TModalAnswer AnswerNextModal(const char* className, std::function<void(QWidget*)> answer,
                                                  int timeoutMs = 10000)
{
    auto state = std::make_shared<TModalAnswer::State>();
    state->className = className ? className : "";
    state->timeoutMs = timeoutMs;
    auto* poll = new QTimer(qApp);
    state->poll = poll;
    const QDeadlineTimer deadline(timeoutMs);
    poll->setInterval(10);
    std::weak_ptr<TModalAnswer::State> weak = state;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, weak, answer] {
        const std::shared_ptr<TModalAnswer::State> state = weak.lock();
        if (!state) {
            poll->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && (state->className.empty() || modal->inherits(state->className.c_str()))) {
            poll->stop();
            poll->deleteLater();
            state->answered = true;
            answer(modal);
            return;
        }
        if (deadline.hasExpired()) {
            poll->stop();
            poll->deleteLater();
            state->Report();
        }
    });
    poll->start();
    return TModalAnswer(state);
}

// Waits until `done` holds or the time is up; processes events meanwhile.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Asks an asynchronous question (ask gets the function its answer comes through) and
// waits, the event loop running, until the answer is in or the time is up (nullopt).
template <typename T, typename Ask>
std::optional<T> AwaitAnswer(Ask ask, int timeoutMs = 15000)
{
    auto got = std::make_shared<std::optional<T>>();
    ask([got](const T& answer) { *got = answer; });
    WaitFor([&] { return got->has_value(); }, timeoutMs);
    return *got;
}

// The child widget of that name (a test failure when there is none).
template <typename T>
T* Child(QObject* parent, const char* name)
{
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}
