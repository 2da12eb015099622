/*
 * Turns QtKeychain's asynchronous jobs into plain calls that read, write or delete one password.
 * Each operation builds a job on the stack and hands it to RunJob, which spins a local event loop
 * until the job finishes or the deadline passes; the job's error then becomes a status or a
 * message. A read that finds nothing also asks the Secret Service whether its default collection
 * is locked. The deadline is one process-wide number shared by the three. Other events of the
 * calling thread are handled while a job runs, so a caller must expect to be re-entered.
 */
#include "platform/Keyring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

// Two minutes leave time to type the unlock password; SKIFFER_KEYRING_TIMEOUT_MS
// changes it (tests, where no one types).
int& TimeoutMs()
{
    // Evaluated once, on the first call; a missing, non-numeric, zero or negative variable gives
    // 120000.
    static int timeout = [] {
        bool ok = false;
        const int fromEnvironment = qEnvironmentVariableIntValue("SKIFFER_KEYRING_TIMEOUT_MS", &ok);
        return ok && fromEnvironment > 0 ? fromEnvironment : 120000;
    }();
    return timeout;
}

// Runs the job to its end; false when the deadline came first.
bool RunJob(QKeychain::Job& job)
{
    // The callers keep the job on their stack; with auto-delete on, QtKeychain would delete an
    // object that was never allocated with new.
    job.setAutoDelete(false);
    // Never the plain-text file QtKeychain can fall back to: the point is the keyring.
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(TimeoutMs());
    job.start();
    // A job may emit finished from within start(). Calling quit() on a loop that is not running
    // yet has no effect, so exec() would then sit there until the deadline.
    if (!finished)
        loop.exec();
    return finished;
}

QString ErrorText(const QKeychain::Job& job, const QString& what)
{
    const QString detail = job.errorString().trimmed();
    return detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
}

// A Secret Service whose default keyring is locked answers a lookup with "nothing
// found"; asked directly, it tells the two apart. False for any other keyring.
bool SecretServiceLocked()
{
    const QString service = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage alias = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                        QStringLiteral("org.freedesktop.Secret.Service"),
                                                        QStringLiteral("ReadAlias"));
    alias.setArguments({QStringLiteral("default")});
    // This call and the one below block without running the event loop, for up to 5 seconds
    // apiece, on top of the time RunJob has already taken.
    const QDBusMessage path = QDBusConnection::sessionBus().call(alias, QDBus::Block, 5000);
    const QString collection = path.arguments().value(0).value<QDBusObjectPath>().path();
    // The service answers "/" when no collection carries the alias; that, like an error reply,
    // counts as not locked.
    if (path.type() != QDBusMessage::ReplyMessage || collection.isEmpty() || collection == QLatin1String("/"))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(service, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    const QDBusMessage locked = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    return locked.type() == QDBusMessage::ReplyMessage && locked.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

}  // namespace

QString KeyringService()
{
    return QStringLiteral("Skiffer");
}

// The host is trimmed and lower-cased so that "Host " and "host" share one entry; the user name is
// kept as given. Passwords already stored are found by this exact text, so a change of format
// loses them.
QString SiteKeyringKey(const QString& host, int port, const QString& user, const QString& scheme)
{
    // The same text as a URL names the login, so the entry reads well in the
    // desktop's password manager.
    return QStringLiteral("%1://%2@%3:%4").arg(scheme, user, host.trimmed().toLower()).arg(port);
}

QString SettingsKeyringKey(const QString& valueName)
{
    // The prefix keeps these keys apart from site keys, which have "://" after the protocol.
    return QStringLiteral("settings/") + valueName;
}

TKeyringResult ReadKeyringPassword(const QString& key)
{
    QKeychain::ReadPasswordJob job(KeyringService());
    job.setKey(key);
    // Starts as Unavailable, so the branches for a timeout and for other errors need to set just
    // the text.
    TKeyringResult result;
    if (!RunJob(job)) {
        result.Error = QStringLiteral("the keyring did not answer");
        return result;
    }
    switch (job.error()) {
    case QKeychain::NoError:
        result.Status = TKeyringStatus::Found;
        result.Password = job.textData();
        break;
    case QKeychain::EntryNotFound:
        // The status stays Unavailable here, so that a caller does not take a locked keyring for a
        // missing password.
        if (SecretServiceLocked()) {
            result.Error = QStringLiteral("the keyring is locked");
            break;
        }
        result.Status = TKeyringStatus::NotFound;
        result.Error = QStringLiteral("the keyring holds no password for %1").arg(key);
        break;
    default:
        result.Error = ErrorText(job, QStringLiteral("the keyring cannot be read"));
        break;
    }
    return result;
}

bool WriteKeyringPassword(const QString& key, const QString& password, QString* error)
{
    QKeychain::WritePasswordJob job(KeyringService());
    job.setKey(key);
    job.setTextData(password);
    if (!RunJob(job)) {
        if (error)
            *error = QStringLiteral("the keyring did not answer");
        return false;
    }
    if (job.error() != QKeychain::NoError) {
        if (error)
            *error = ErrorText(job, QStringLiteral("the password could not be stored in the keyring"));
        return false;
    }
    return true;
}

bool DeleteKeyringPassword(const QString& key, QString* error)
{
    QKeychain::DeletePasswordJob job(KeyringService());
    job.setKey(key);
    if (!RunJob(job)) {
        if (error)
            *error = QStringLiteral("the keyring did not answer");
        return false;
    }
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        if (error)
            *error = ErrorText(job, QStringLiteral("the password could not be removed from the keyring"));
        return false;
    }
    return true;
}

void SetKeyringTimeout(int milliseconds)
{
    // TimeoutMs() reads the environment before it returns its reference, so a value set here
    // replaces the variable's; it counts from the next job on.
    TimeoutMs() = milliseconds;
}
