// A desktop notification service for tests: a private D-Bus daemon and python3-dbusmock's
// notification daemon on it, both started here and stopped when the object goes. The
// program finds the bus through SKIFFER_NOTIFY_BUS, which startBus() sets and the
// destructor clears.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

class NotificationMock {
public:
    NotificationMock() = default;
    ~NotificationMock();
    NotificationMock(const NotificationMock&) = delete;
    NotificationMock& operator=(const NotificationMock&) = delete;

    // The bus alone, with no notification service on it.
    bool startBus();
    // The bus and the service; false with error() when either cannot start.
    bool start();
    QString error() const { return error_; }

    // The arguments of every Notify the service received, oldest first.
    QList<QVariantList> notifications();

private:
    QDBusConnection bus() const;

    QProcess daemon_;
    QProcess mock_;
    QTemporaryDir scratch_;
    QString address_;
    QString connectionName_;
    QString error_;
};
