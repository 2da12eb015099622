// NetworkManager's D-Bus names and the two kinds of bounded call the dial-up back end makes.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

// A connection profile's settings: section -> key -> value.
using TNmSettings = QMap<QString, QVariantMap>;
Q_DECLARE_METATYPE(TNmSettings)

namespace nm {

inline const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
inline const QString ManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString SettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
inline const QString SettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
inline const QString ConnectionInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
inline const QString ActiveInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");

// NMActiveConnectionState
enum TActiveState : std::uint32_t { Unknown = 0, Activating = 1, Activated = 2, Deactivating = 3, Deactivated = 4 };

// A blocking call that gives up after `timeoutMs`: the reply, or an error message.
QDBusMessage Call(const QDBusConnection& bus, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments, int timeoutMs);
// A property through org.freedesktop.DBus.Properties.Get; on success the reply's first
// argument is the unwrapped value.
QDBusMessage GetProperty(const QDBusConnection& bus, const QString& path, const QString& interface,
                         const QString& name, int timeoutMs);
// The value of a successful GetProperty reply.
QVariant PropertyValue(const QDBusMessage& reply);
bool IsTimeout(const QDBusMessage& reply);

}  // namespace nm
