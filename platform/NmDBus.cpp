/*
 * Call sends a method call to NetworkManager and blocks the calling thread until a reply or the
 * timeout. GetProperty builds on it; its reply goes to PropertyValue for the value, or to
 * IsTimeout to tell silence from a refusal.
 */
#include "platform/NmDBus.h"

#include <QDBusError>
#include <QDBusVariant>

namespace nm {

QDBusMessage Call(const QDBusConnection& bus, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, timeoutMs);
}

QDBusMessage GetProperty(const QDBusConnection& bus, const QString& path, const QString& interface,
                         const QString& name, int timeoutMs)
{
    // The property's own interface travels as an argument, because the call itself is addressed to
    // the Properties interface.
    return Call(bus, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                {interface, name}, timeoutMs);
}

QVariant PropertyValue(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps the value in a D-Bus variant, which is removed here. An error or empty reply has
    // already returned an invalid QVariant.
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

bool IsTimeout(const QDBusMessage& reply)
{
    const QDBusError::ErrorType type = QDBusError(reply).type();
    return reply.type() == QDBusMessage::ErrorMessage &&
           (type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut);
}

}  // namespace nm
