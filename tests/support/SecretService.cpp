/*
 * Runs a private session bus in a scratch folder and, on request, gnome-keyring-daemon on it, then
 * asks that daemon over D-Bus about its login keyring. start() goes through startBus() first,
 * because the address stored there feeds environment(), the keyring process and the connection
 * that bus() hands out. The socket, the configuration, the keyring's home and its error log all
 * lie in scratch_. Startup steps that fail leave their reason in error_. stop() takes things down
 * in the opposite order and can be called again.
 */
#include "tests/support/SecretService.h"

#include "tests/support/TestProcesses.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

// Each wait gets this limit for itself, not all of them together: starting the bus, reading its
// address, starting the keyring, writing the password and waiting for the service.
constexpr int kStartMs = 20000;
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");

// A session bus that only routes: without <servicedir>, nothing is started on demand,
// so a keyring runs exactly when the test started one.
const char* const kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

SecretServiceFixture::~SecretServiceFixture()
{
    // The processes must end before the members go: scratch_ is declared first and so destroyed
    // last, which keeps the folder there while they shut down.
    stop();
}

QDBusConnection SecretServiceFixture::bus() const
{
    // Qt returns the connection already open under this name, so repeated calls share one
    // connection until stop() drops it.
    return QDBusConnection::connectToBus(address_, connectionName_);
}

QProcessEnvironment SecretServiceFixture::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    // The desktop is unknown: QtKeychain then takes the Secret Service.
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.remove(QStringLiteral("DESKTOP_SESSION"));
    environment.remove(QStringLiteral("KDE_FULL_SESSION"));
    return environment;
}

bool SecretServiceFixture::startBus()
{
    // QTemporaryDir makes its folder in its constructor, so a failure there can only be noticed
    // here.
    if (!scratch_.isValid()) {
        error_ = QStringLiteral("no scratch folder");
        return false;
    }
    const QString socket = scratch_.filePath(QStringLiteral("bus"));
    QFile config(scratch_.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write(QString::fromLatin1(kBusConfig).arg(socket).toUtf8()) < 0) {
        error_ = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // QFile buffers what is written. Closing flushes it, so that dbus-daemon finds the whole
    // configuration when it opens the file.
    config.close();
    address_ = StartTestBus(daemon_, {QStringLiteral("--config-file=") + config.fileName()}, kStartMs, error_);
    if (address_.isEmpty())
        return false;
    // The address holds the path in this object's scratch folder, so two fixtures in one process
    // get different connection names and do not end up on each other's bus.
    connectionName_ = QStringLiteral("test-secrets:") + address_;
    if (!bus().isConnected()) {
        error_ = QStringLiteral("cannot connect to the private bus %1").arg(address_);
        return false;
    }
    return true;
}

bool SecretServiceFixture::start()
{
    if (!startBus())
        return false;
    // Its own home: the login keyring is made new in there, with a password that
    // --unlock reads from standard input.
    const QString home = scratch_.filePath(QStringLiteral("home"));
    const QString runtime = scratch_.filePath(QStringLiteral("runtime"));
    // The runtime folder must belong to the user alone (mode 0700), as the XDG rules ask; the home
    // gets the same mode.
    for (const QString& folder : {home, runtime}) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Written with this-> because the local variable hides the method of the same name.
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    keyring_.setProcessEnvironment(environment);
    keyring_.setStandardOutputFile(QProcess::nullDevice());
    // A file rather than a pipe: nothing reads the output while the daemon runs, and the text can
    // still be quoted in error_ below.
    keyring_.setStandardErrorFile(scratch_.filePath(QStringLiteral("keyring.err")));
    keyring_.setProgram(QStringLiteral("gnome-keyring-daemon"));
    keyring_.setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                           QStringLiteral("--components=secrets")});
    keyring_.start();
    if (keyring_.waitForStarted(kStartMs)) {
        keyring_.write("test-login-password");
        // The end of input marks the end of the password, which has no newline. QProcess closes
        // the channel only once the pending bytes are out, so the wait may follow.
        keyring_.closeWriteChannel();
        // Nothing below returns to the event loop: hand the password over now.
        keyring_.waitForBytesWritten(kStartMs);
    }
    if (keyring_.state() != QProcess::Running || !waitForSecretService(kStartMs)) {
        QFile errors(scratch_.filePath(QStringLiteral("keyring.err")));
        errors.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("gnome-keyring-daemon does not come up: %1 %2")
                     .arg(keyring_.errorString(), QString::fromUtf8(errors.readAll()));
        return false;
    }
    return true;
}

bool SecretServiceFixture::waitForSecretService(int ms)
{
    const QDeadlineTimer deadline(ms);
    // A daemon that exits ends the wait early. A call begun just before the deadline may still
    // block for its own second, so the method can overrun ms by about that much.
    while (!deadline.hasExpired() && keyring_.state() == QProcess::Running) {
        // Up once the login keyring answers (the daemon takes the name first, then
        // opens the keyring).
        QDBusMessage get = QDBusMessage::createMethodCall(kSecrets, kLogin, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
        const QDBusMessage reply = bus().call(get, QDBus::Block, 1000);
        // The type is checked first because an error reply has no variant to read and would pass
        // for "not locked". Errors and a keyring still locked both lead to another try.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().value(0).value<QDBusVariant>().variant().toBool())
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool SecretServiceFixture::loginLocked()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kSecrets, kLogin, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    const QDBusMessage reply = bus().call(get, QDBus::Block, 5000);
    // Only a true value in the reply counts as locked; an error or a timeout reads as false.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

bool SecretServiceFixture::lockLogin()
{
    QDBusMessage lock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("Lock"));
    // Lock takes an array of object paths. The typed list gives the message that signature, which
    // a list of plain strings would not.
    lock.setArguments({QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLogin)})});
    const QDBusMessage reply = bus().call(lock, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error_ = reply.errorMessage();
        return false;
    }
    // A reply only shows that the call was handled, so the property is read again to see whether
    // the keyring is really locked.
    return loginLocked();
}

void SecretServiceFixture::stop()
{
    // The keyring goes first, while its bus still runs. A process that is not running is skipped,
    // so this also serves after a partial start.
    StopTestProcess(keyring_);
    StopTestProcess(daemon_);
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
}
