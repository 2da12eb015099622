/*
 * Brings up a private bus with a notification service and lets a test read back the Notify calls
 * it received. start() runs startBus(), launches the template and waits for the service name.
 * notifications() then asks the template for its call log over the connection that bus() finds by
 * connectionName_, so it needs a successful start() first.
 */
#include "tests/support/NotificationMock.h"

#include "tests/support/TestProcesses.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace {

constexpr int kStartMs = 15000;
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

NotificationMock::~NotificationMock()
{
    // The variable goes first, so that nothing looks it up and finds a bus that is being stopped.
    qunsetenv("SKIFFER_NOTIFY_BUS");
    StopTestProcess(mock_);
    StopTestProcess(daemon_);
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
    // The program's own connection to this bus goes with it.
    QDBusConnection::disconnectFromBus(QStringLiteral("skiffer-notify:") + address_);
}

bool NotificationMock::startBus()
{
    address_ = StartTestBus(daemon_, {QStringLiteral("--session")}, kStartMs, error_);
    if (address_.isEmpty())
        return false;
    // QtDBus keeps connections by name. The address in it keeps two mocks in one test process
    // apart.
    connectionName_ = QStringLiteral("test-notify:") + address_;
    qputenv("SKIFFER_NOTIFY_BUS", address_.toUtf8());
    if (!bus().isConnected()) {
        error_ = QStringLiteral("cannot connect to the private bus %1").arg(address_);
        return false;
    }
    return true;
}

bool NotificationMock::start()
{
    if (!startBus())
        return false;
    // The clock starts before the launch, so the time spent there counts against the same 15
    // seconds.
    const QDeadlineTimer deadline(kStartMs);
    if (StartDbusmockTemplate(mock_, QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_,
                              QStringLiteral("notification_daemon"), scratch_.filePath(QStringLiteral("dbusmock.err")),
                              kStartMs))
        while (!deadline.hasExpired() && mock_.state() == QProcess::Running) {
            // A running process may not have claimed its name yet, and a Notify sent before that
            // would find no service.
            if (bus().interface()->isServiceRegistered(kService))
                return true;
            QThread::msleep(50);
        }
    QFile errors(scratch_.filePath(QStringLiteral("dbusmock.err")));
    errors.open(QIODevice::ReadOnly);
    error_ = QStringLiteral("python3-dbusmock's notification daemon does not come up: %1")
                 .arg(QString::fromUtf8(errors.readAll()));
    return false;
}

QDBusConnection NotificationMock::bus() const
{
    return QDBusConnection::connectToBus(address_, connectionName_);
}

// Returns an empty list when the call fails, just as when nothing was notified.
QList<QVariantList> NotificationMock::notifications()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                      QStringLiteral("GetMethodCalls"));
    ask.setArguments({QStringLiteral("Notify")});
    const QDBusMessage reply = bus().call(ask, QDBus::Block, 10000);
    QList<QVariantList> calls;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return calls;
    // The const matters: on a non-const QDBusArgument, beginStructure() and endStructure() are the
    // overloads for writing.
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong when = 0;
        QVariantList arguments;
        list.beginStructure();
        // Each log entry is a time followed by the arguments. The time is read only to get past
        // it.
        list >> when >> arguments;
        list.endStructure();
        calls.append(arguments);
    }
    list.endArray();
    return calls;
}
