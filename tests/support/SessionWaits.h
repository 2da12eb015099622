// A test drives the session from its own body: these wait for what the session tells
// through its signals, as a face would (the session itself never waits).
#pragma once

#include "session/SendSession.h"

#include <QTest>

#include <optional>

inline bool WaitUntilReady(TSendSession& session, QString* problem, int ms = 30000)
{
    (void)QTest::qWaitFor([&] { return session.Readiness(nullptr) != TSendSession::TReadiness::Pending; }, ms);
    return session.Readiness(problem) == TSendSession::TReadiness::Ready;
}

inline QList<TFileResult> SendAndWait(TSendSession& session, int ms = 60000)
{
    std::optional<QList<TFileResult>> results;
    const QMetaObject::Connection taken = QObject::connect(
        &session, &TSendSession::RunEnded, [&results](const QList<TFileResult>& ended) { results = ended; });
    session.Send();
    (void)QTest::qWaitFor([&] { return results.has_value(); }, ms);
    QObject::disconnect(taken);
    return results.value_or(QList<TFileResult>{});
}

inline bool WaitUntilClosed(TSendSession& session, int ms = 5000)
{
    return QTest::qWaitFor([&] { return session.ConnectionClosed(); }, ms);
}
