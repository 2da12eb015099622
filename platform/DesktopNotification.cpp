#include "platform/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A service that is there answers at once; one that hangs must not hold up the window.
constexpr int kAnswerMs = 1500;
// Shown until the user dismisses it or the server's default ends it (-1).
constexpr int kServerDefaultTimeout = -1;

QDBusConnection NotificationBus()
{
    const QString address = qEnvironmentVariable("SKIFFER_NOTIFY_BUS");
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("skiffer-notify:") + address);
}

}  // namespace

bool NotifyDesktop(const QString& summary, const QString& body)
{
    QDBusConnection bus = NotificationBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    notify.setArguments({QStringLiteral("Skiffer"), uint(0), QStringLiteral("document-send"), summary, body,
                         QStringList(), QVariantMap(), kServerDefaultTimeout});
    const QDBusMessage reply = bus.call(notify, QDBus::Block, kAnswerMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}
