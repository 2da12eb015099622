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

// Polls for the next modal window whose class inherits `className` (any modal window
// when empty) and calls `answer` with it, once. Gives up after `timeoutMs`.
inline void AnswerNextModal(const char* className, std::function<void(QWidget*)> answer,
                            int timeoutMs = 10000)
{
    auto* poll = new QTimer(qApp);
    const QDeadlineTimer deadline(timeoutMs);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, className, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && (!className || !*className || modal->inherits(className))) {
            poll->stop();
            poll->deleteLater();
            answer(modal);
            return;
        }
        if (deadline.hasExpired()) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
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

// The child widget of that name (a test failure when there is none).
template <typename T>
T* Child(QObject* parent, const char* name)
{
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}
