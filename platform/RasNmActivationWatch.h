// Follows one NetworkManager activation from the watch thread: StateChanged signals carry
// the state and the reason, and a slow poll of the State property covers a signal that was
// missed or an object that vanished. Every wait is bounded by the dial time limit.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QTimer;

class TNmActivationWatch : public QObject {
    Q_OBJECT
public:
    // Called on the watch thread each time the connection state changes, in RAS terms;
    // `final` is true exactly once, on the last call (up, failed or timed out).
    using TReport = std::function<void(int rasState, std::uint32_t error, bool final)>;

    TNmActivationWatch(const QDBusConnection& bus, const QString& activePath, int dialTimeoutMs,
                       int callTimeoutMs, TReport report);

    // The RAS state for a NetworkManager active-connection state.
    static int RasStateOf(std::uint32_t nmState);

public slots:
    void Start();  // runs on the watch thread

private slots:
    void OnStateChanged(uint state, uint reason);
    void Poll();
    void OnDeadline();

private:
    void Take(std::uint32_t nmState, std::uint32_t reason);
    void Finish(int rasState, std::uint32_t error);

    QDBusConnection bus_;
    QString activePath_;
    int dialTimeoutMs_;
    int callTimeoutMs_;
    TReport report_;
    QTimer* poll_ = nullptr;
    QTimer* deadline_ = nullptr;
    int lastRasState_ = -1;
    bool finished_ = false;
    bool deactivationSeen_ = false;  // by a poll, still waiting for the signal's reason
};
