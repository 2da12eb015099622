/*
 * Runs a private bus with the NetworkManager template on it, then creates profiles and reads back
 * what client code did to them. startBus() comes first: it fills address_ and connectionName_,
 * from which bus() gets the connection that the calls go through. start() then launches the
 * template, waits until its name has an owner and adds a device. addProfile() returns an object
 * path, which profileSection() and lastUpdateFlags() take. A failed start leaves its reason in
 * error_.
 */
#include "tests/support/NetworkManagerMock.h"

#include "platform/NmDBus.h"
#include "tests/support/TestProcesses.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

namespace {

constexpr int kStartMs = 15000;
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

}  // namespace

NetworkManagerMock::~NetworkManagerMock()
{
    stop();
}

bool NetworkManagerMock::startBus()
{
    // QtDBus must know TNmSettings before addProfile() can send one as a call argument.
    qDBusRegisterMetaType<TNmSettings>();
    address_ = StartTestBus(daemon_, {QStringLiteral("--session")}, kStartMs, error_);
    if (address_.isEmpty())
        return false;
    connectionName_ = QStringLiteral("test-mock:") + address_;
    qputenv("SKIFFER_NM_BUS", address_.toUtf8());
    if (!bus().isConnected()) {
        error_ = QStringLiteral("cannot connect to the private bus %1").arg(address_);
        return false;
    }
    return true;
}

bool NetworkManagerMock::start()
{
    if (!startBus())
        return false;
    // The template gets the private address as its system bus, though the daemon runs with the
    // session configuration. A launched process may not own its name yet, hence the second wait,
    // which has 15 seconds of its own.
    if (!StartDbusmockTemplate(mock_, QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_,
                               QStringLiteral("networkmanager"), scratch_.filePath(QStringLiteral("dbusmock.err")),
                               kStartMs)
        || !waitForName(kStartMs)) {
        QFile errors(scratch_.filePath(QStringLiteral("dbusmock.err")));
        errors.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("python3-dbusmock's NetworkManager does not come up: %1")
                     .arg(QString::fromUtf8(errors.readAll()));
        return false;
    }
    // The stand-in's deactivation walks the devices: it needs one.
    mockCall(QStringLiteral("/org/freedesktop"), QStringLiteral("AddEthernetDevice"),
             {QStringLiteral("mock_Modem"), QStringLiteral("ttyUSB0"), 30});
    return true;
}

// Polls until the service name has an owner, and gives up early once the template's process has
// ended. The question goes to the bus daemon, which can answer before the template is ready. One
// call may block for a second, so the wait can run a little past ms.
bool NetworkManagerMock::waitForName(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && mock_.state() == QProcess::Running) {
        QDBusMessage hasOwner = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        hasOwner.setArguments({nm::Service});
        const QDBusMessage reply = bus().call(hasOwner, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool())
            return true;
        QThread::msleep(50);
    }
    return false;
}

void NetworkManagerMock::stop()
{
    // The template goes before the bus it is connected to. Clearing connectionName_ below lets the
    // destructor repeat this after an explicit stop() without a second disconnect.
    StopTestProcess(mock_);
    StopTestProcess(daemon_);
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
}

QDBusConnection NetworkManagerMock::bus() const
{
    // The first call opens the connection; later ones find the same one by its name.
    return QDBusConnection::connectToBus(address_, connectionName_);
}

QDBusMessage NetworkManagerMock::call(const QString& path, const QString& interface, const QString& method,
                                      const QVariantList& arguments)
{
    return nm::Call(bus(), path, interface, method, arguments, 10000);
}

QDBusMessage NetworkManagerMock::mockCall(const QString& path, const QString& method, const QVariantList& arguments)
{
    return call(path, kMockInterface, method, arguments);
}

void NetworkManagerMock::addMethod(const QString& path, const QString& interface, const QString& name,
                                   const QString& inSignature, const QString& outSignature, const QString& code)
{
    mockCall(path, QStringLiteral("AddMethod"), {interface, name, inSignature, outSignature, code});
}

void NetworkManagerMock::emitSignal(const QString& path, const QString& interface, const QString& name,
                                    const QString& signature, const QVariantList& arguments)
{
    mockCall(path, QStringLiteral("EmitSignal"), {interface, name, signature, QVariant::fromValue(arguments)});
}

// With id "Office", type "gsm" and user "alice" the profile gets a "connection" section and a
// "gsm" section holding username "alice" and the number. Without a user name only "connection" is
// sent.
QString NetworkManagerMock::addProfile(const QString& id, const QString& type, const QString& userName)
{
    TNmSettings settings;
    settings[QStringLiteral("connection")] = {{QStringLiteral("id"), id}, {QStringLiteral("type"), type}};
    if (!userName.isEmpty())
        settings[type] = {{QStringLiteral("username"), userName}, {QStringLiteral("number"), QStringLiteral("*99#")}};
    const QDBusMessage reply =
        call(nm::SettingsPath, nm::SettingsInterface, QStringLiteral("AddConnection"), {QVariant::fromValue(settings)});
    const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // This Update2 applies the new settings and keeps the flags on the profile's object, where
    // LastUpdateFlags below finds them: after a call with flags 2, lastUpdateFlags() returns 2.
    addMethod(path, nm::ConnectionInterface, QStringLiteral("Update2"), QStringLiteral("a{sa{sv}}ua{sv}"),
              QStringLiteral("a{sv}"),
              QStringLiteral("self.ConnectionUpdate(self, args[0])\nself.update2_flags = args[1]\nret = {}"));
    addMethod(path, kMockInterface, QStringLiteral("LastUpdateFlags"), QString(), QStringLiteral("u"),
              QStringLiteral("ret = getattr(self, 'update2_flags', 0)"));
    return path;
}

// An empty map means that the call failed or that the profile has no such section.
QVariantMap NetworkManagerMock::profileSection(const QString& profilePath, const QString& section)
{
    const QDBusMessage reply = call(profilePath, nm::ConnectionInterface, QStringLiteral("GetSettings"));
    TNmSettings settings;
    if (reply.type() == QDBusMessage::ReplyMessage)
        reply.arguments().value(0).value<QDBusArgument>() >> settings;
    return settings.value(section);
}

// Returns 0 before the first Update2, and also when the reply holds no number.
uint NetworkManagerMock::lastUpdateFlags(const QString& profilePath)
{
    return mockCall(profilePath, QStringLiteral("LastUpdateFlags"), {}).arguments().value(0).toUInt();
}

QStringList NetworkManagerMock::activeConnections()
{
    QStringList paths;
    const QDBusMessage reply =
        nm::GetProperty(bus(), nm::ManagerPath, nm::ManagerInterface, QStringLiteral("ActiveConnections"), 10000);
    QList<QDBusObjectPath> list;
    nm::PropertyValue(reply).value<QDBusArgument>() >> list;
    for (const QDBusObjectPath& path : list)
        paths << path.path();
    return paths;
}
