/*
 * Serves the RAS calls by blocking D-Bus calls to NetworkManager. Dialling looks up a profile by
 * its entry name, merges the credentials, starts the activation and hands it to a watch object on
 * a separate thread, which either calls the notifier or wakes the waiting caller. Handles are
 * numbers given out here for active connection paths, so status and hang-up accept only those that
 * dialling or enumerating returned. The handle table and the list of watches are used without a
 * lock, so these calls belong on one thread; the text of the last refusal has its own lock.
 */
#include "platform/RasNetworkManager.h"

#include "platform/NmDBus.h"
#include "platform/RasNmActivationWatch.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QWaitCondition>
#include <array>

namespace {

// The profile kinds that count as dial-up, the settings section that holds their user name
// and password (none for plain PPP), and the device type RAS would name.
struct TDialUpKind {
    const char* ConnectionType;
    const char* CredentialSection;
    const char* DeviceType;
};

// The first three kinds use one word for both type and section. Only the last has no section,
// which makes ApplyCredentials return early for it.
constexpr std::array kDialUpKinds{
    TDialUpKind{"gsm", "gsm", "modem"},
    TDialUpKind{"cdma", "cdma", "modem"},
    TDialUpKind{"pppoe", "pppoe", "pppoe"},
    TDialUpKind{"ppp", "", "modem"},
};

// The match is exact and case-sensitive. An empty type gives null, so a profile or connection
// whose type could not be read counts as not dial-up.
const TDialUpKind* DialUpKindOf(const QString& connectionType)
{
    for (const TDialUpKind& kind : kDialUpKinds)
        if (connectionType == QLatin1String(kind.ConnectionType))
            return &kind;
    return nullptr;
}

// NMActiveConnectionStateReason, in plain words.
constexpr std::array kReasonTexts{
    "NetworkManager gave no reason for the failure.",
    "NetworkManager gave no reason for the failure.",
    "The connection was closed by the user.",
    "The modem or network device was disconnected.",
    "The service providing the connection stopped.",
    "The connection's IP configuration was not valid.",
    "The connection attempt timed out.",
    "The service providing the connection did not start in time.",
    "The service providing the connection failed to start.",
    "No user name or password was available for the connection.",
    "The login was refused.",
    "The connection profile was deleted.",
    "A connection that this one depends on failed.",
    "The network device could not be created.",
    "The network device was removed.",
};

// Update2 flag: change the profile in NetworkManager's memory only, so that the password of
// this dial is never written to the profile on disk.
constexpr uint kUpdateInMemory = 0x2;

QStringList ObjectPaths(const QVariant& value)
{
    QStringList paths;
    QList<QDBusObjectPath> list;
    // The array may still be in its raw D-Bus form, which has to be read out with >>, or already
    // be a typed list. A variant that holds neither, such as an empty one, gives no paths.
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    else
        list = value.value<QList<QDBusObjectPath>>();
    for (const QDBusObjectPath& path : list)
        paths << path.path();
    return paths;
}

// An error reply or one without arguments gives an empty map instead of an error, so callers that
// care about a timeout must test the reply themselves.
TNmSettings SettingsOf(const QDBusMessage& reply)
{
    TNmSettings settings;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        reply.arguments().at(0).value<QDBusArgument>() >> settings;
    return settings;
}

QString BusAddress()
{
    return qEnvironmentVariable("SKIFFER_NM_BUS");
}

// Connections of our own to a private bus are named with this prefix and closed with the
// back end; the shared system bus connection stays.
const QString kPrivateBusPrefix = QStringLiteral("skiffer-nm:");

void ReleaseBus(QDBusConnection& bus)
{
    // The name is copied first because the next step replaces the connection. That step drops the
    // caller's reference: Qt closes a named connection only when no QDBusConnection object refers
    // to it any more.
    const QString name = bus.name();
    bus = QDBusConnection(QString());
    if (name.startsWith(kPrivateBusPrefix))
        QDBusConnection::disconnectFromBus(name);
}

}  // namespace

// Settings holds everything GetSettings returned, not just the dial-up part, because
// ApplyCredentials has to send the full set back. Kind points into the constant table above, so it
// needs no owner.
struct TNetworkManagerRas::TProfile {
    QString Path;
    QString Id;
    const TDialUpKind* Kind = nullptr;
    TNmSettings Settings;
};

TNetworkManagerRas::TNetworkManagerRas(const QDBusConnection& bus, TNetworkManagerRasOptions options)
    : bus_(bus), options_(options)
{
    // Must come before the first call: without the registration Qt can neither pack a TNmSettings
    // into a message nor unpack one.
    qDBusRegisterMetaType<TNmSettings>();
    watchThread_.setObjectName(QStringLiteral("NetworkManager dial watch"));
    // The thread runs a plain event loop, which the timers and D-Bus signals of the watches depend
    // on.
    watchThread_.start();
}

TNetworkManagerRas::~TNetworkManagerRas()
{
    watchThread_.quit();
    // A notifier may be waiting for a window thread that no longer consumes: bounded.
    if (!watchThread_.wait(5000)) {
        // terminate() only asks for the end, hence the second wait: destroying a QThread that
        // still runs aborts the program.
        watchThread_.terminate();
        watchThread_.wait();
    }
    // Watches that never finished belong to a stopped thread now: they go with the back end.
    for (const QPointer<QObject>& watch : watches_)
        delete watch.data();
    // Comes last because each watch holds a copy of the connection, which would keep a private one
    // open.
    ReleaseBus(bus_);
}

// Expects a message that is not a normal reply. A timeout gets its own code; anything else becomes
// RasErrorServiceRefused, with the service's text kept for RasGetErrorStringA, or the error name
// if there is no text. The lock allows that text to be fetched from another thread at the same
// time.
std::uint32_t TNetworkManagerRas::ErrorOf(const QDBusMessage& reply)
{
    if (nm::IsTimeout(reply))
        return RasErrorRequestTimeout;
    QMutexLocker lock(&lastErrorLock_);
    lastServiceError_ = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return RasErrorServiceRefused;
}

// Makes one call for the list and one more per profile, so the time limit applies to each call and
// not to the whole listing. Found profiles are appended to the vector.
std::uint32_t TNetworkManagerRas::ListDialUpProfiles(std::vector<TProfile>& profiles)
{
    const QDBusMessage list = nm::Call(bus_, nm::SettingsPath, nm::SettingsInterface,
                                       QStringLiteral("ListConnections"), {}, options_.CallTimeoutMs);
    if (list.type() != QDBusMessage::ReplyMessage)
        return ErrorOf(list);
    for (const QString& path : ObjectPaths(list.arguments().value(0))) {
        const QDBusMessage reply = nm::Call(bus_, path, nm::ConnectionInterface,
                                            QStringLiteral("GetSettings"), {}, options_.CallTimeoutMs);
        // Only a timeout ends the listing. Other errors fall through with empty settings, which
        // leave Kind null and drop the profile below.
        if (nm::IsTimeout(reply))
            return RasErrorRequestTimeout;
        // A profile deleted since the list was taken is simply no longer there.
        TProfile profile;
        profile.Settings = SettingsOf(reply);
        const QVariantMap connection = profile.Settings.value(QStringLiteral("connection"));
        profile.Kind = DialUpKindOf(connection.value(QStringLiteral("type")).toString());
        profile.Id = connection.value(QStringLiteral("id")).toString();
        profile.Path = path;
        if (profile.Kind && !profile.Id.isEmpty())
            profiles.push_back(std::move(profile));
    }
    return RasSuccess;
}

// Asks NetworkManager anew each time, so a profile renamed or deleted since the last call is
// noticed. The name must match exactly, and of several profiles with the same name the first in
// the list is taken.
std::uint32_t TNetworkManagerRas::FindProfile(const QString& entryName, TProfile& profile)
{
    std::vector<TProfile> profiles;
    if (const std::uint32_t error = ListDialUpProfiles(profiles))
        return error;
    for (TProfile& candidate : profiles)
        if (candidate.Id == entryName) {
            profile = std::move(candidate);
            return RasSuccess;
        }
    return RasErrorCannotFindPhonebookEntry;
}

std::uint32_t TNetworkManagerRas::RasEnumEntriesA(std::vector<TRasEntryName>& buffer, std::uint32_t& count)
{
    count = 0;
    std::vector<TProfile> profiles;
    if (const std::uint32_t error = ListDialUpProfiles(profiles))
        return error;
    // The count is set before the size check, so a caller can learn the size it needs. With three
    // profiles and a buffer of one, count becomes 3, the buffer stays untouched and
    // RasErrorBufferTooSmall is returned. Since profiles can be added between two calls, the
    // second call may ask for more again.
    count = std::uint32_t(profiles.size());
    if (profiles.size() > buffer.size())
        return RasErrorBufferTooSmall;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        buffer[i].EntryName = profiles[i].Id;
    return RasSuccess;
}

// EntryName is the input; the user name, number and password are overwritten on success and left
// alone on failure.
std::uint32_t TNetworkManagerRas::RasGetEntryDialParamsA(TRasDialParams& params, bool& passwordStored)
{
    passwordStored = false;  // secrets stay with NetworkManager and its agents
    TProfile profile;
    if (const std::uint32_t error = FindProfile(params.EntryName, profile))
        return error;
    // A section or key that the profile lacks reads as empty text, not as an error. A profile
    // without a number therefore gives an empty PhoneNumber.
    const QVariantMap section = profile.Settings.value(QLatin1String(profile.Kind->CredentialSection));
    params.UserName = section.value(QStringLiteral("username")).toString();
    params.PhoneNumber = section.value(QStringLiteral("number")).toString();
    params.Password.clear();
    return RasSuccess;
}

std::uint32_t TNetworkManagerRas::ApplyCredentials(const TProfile& profile, const TRasDialParams& params)
{
    const QString section = QLatin1String(profile.Kind->CredentialSection);
    if (section.isEmpty())
        return RasSuccess;
    // A copy of the full settings is changed, because Update2 replaces the profile's settings with
    // what it is given; sending only the credentials would lose the rest.
    TNmSettings settings = profile.Settings;
    // Creates the section if the profile has none yet.
    QVariantMap& credentials = settings[section];
    // An empty password leaves NetworkManager's own secret (which may live in an agent) in
    // place: there is no stored password here to compare with or to clear.
    if (credentials.value(QStringLiteral("username")).toString() == params.UserName && params.Password.isEmpty())
        return RasSuccess;
    credentials[QStringLiteral("username")] = params.UserName;
    if (!params.Password.isEmpty())
        credentials[QStringLiteral("password")] = params.Password;
    const QDBusMessage reply =
        nm::Call(bus_, profile.Path, nm::ConnectionInterface, QStringLiteral("Update2"),
                 {QVariant::fromValue(settings), kUpdateInMemory, QVariantMap()}, options_.CallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage ? RasSuccess : ErrorOf(reply);
}

// Until the activation has started, a failure leaves the handle at 0. After that the handle is
// valid even if the waiting form returns an error, so the caller can still hang up an attempt that
// timed out.
std::uint32_t TNetworkManagerRas::RasDialA(const TRasDialParams& params, TRasDialFunc notifier, HRASCONN& handle)
{
    handle = 0;
    TProfile profile;
    if (const std::uint32_t error = FindProfile(params.EntryName, profile))
        return error;
    if (const std::uint32_t error = ApplyCredentials(profile, params))
        return error;
    // An object path cannot be empty, so "/" is NetworkManager's way to say "none": it picks the
    // device itself.
    const QDBusObjectPath none(QStringLiteral("/"));
    const QDBusMessage reply = nm::Call(
        bus_, nm::ManagerPath, nm::ManagerInterface, QStringLiteral("ActivateConnection"),
        {QVariant::fromValue(QDBusObjectPath(profile.Path)), QVariant::fromValue(none), QVariant::fromValue(none)},
        options_.CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return ErrorOf(reply);
    const QString activePath = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // Set before the watch starts, since the notifier can be called on the watch thread before
    // this method returns.
    handle = HandleFor(activePath);
    if (notifier) {
        WatchInBackground(activePath, notifier);
        return RasSuccess;
    }
    return WaitForActivation(activePath);
}

// Turns the watch's reports into a blocking call. It must not run on the watch thread, for example
// from inside a notifier: it would block the very event loop that has to deliver the result.
std::uint32_t TNetworkManagerRas::WaitForActivation(const QString& activePath)
{
    struct TOutcome {
        QMutex Lock;
        QWaitCondition Done;
        bool Finished = false;
        std::uint32_t Error = 0;
    };
    // Shared with the callback, because the wait below may give up while the watch lives on and
    // reports later; a local object would be gone by then.
    auto outcome = std::make_shared<TOutcome>();
    auto* watch = new TNmActivationWatch(bus_, activePath, options_.DialTimeoutMs, options_.CallTimeoutMs,
                                         [outcome](int, std::uint32_t error, bool final) {
                                             if (!final)
                                                 return;
                                             QMutexLocker lock(&outcome->Lock);
                                             outcome->Finished = true;
                                             outcome->Error = error;
                                             outcome->Done.wakeAll();
                                         });
    StartWatch(watch);
    // The watch has its own deadline; this one only guards against a stuck watch thread.
    QDeadlineTimer deadline(options_.DialTimeoutMs + 2 * options_.CallTimeoutMs + 1000);
    QMutexLocker lock(&outcome->Lock);
    // The flag is tested before each wait, so a result that came before the lock was taken is not
    // missed and a wake-up without a result does not end the wait.
    while (!outcome->Finished)
        if (!outcome->Done.wait(&outcome->Lock, deadline))
            return RasErrorRequestTimeout;
    return outcome->Error;
}

// The notifier runs on the watch thread, so a slow one holds up all other activations being
// followed. It is not told which call is the last: it has to see that from a connected or
// disconnected state or a nonzero error.
void TNetworkManagerRas::WatchInBackground(const QString& activePath, TRasDialFunc notifier)
{
    auto* watch = new TNmActivationWatch(bus_, activePath, options_.DialTimeoutMs, options_.CallTimeoutMs,
                                         [notifier](int rasState, std::uint32_t error, bool) {
                                             notifier(WM_RASDIALEVENT, rasState, error);
                                         });
    StartWatch(watch);
}

void TNetworkManagerRas::StartWatch(TNmActivationWatch* watch)
{
    // Forgets the watches that have deleted themselves, so the list does not grow with each dial.
    std::erase_if(watches_, [](const QPointer<QObject>& w) { return w.isNull(); });
    watches_.emplace_back(watch);
    // Done before Start is queued, so that Start runs on the watch thread and creates its timers
    // there. The call goes by name, so Start has to remain a slot.
    watch->moveToThread(&watchThread_);
    QMetaObject::invokeMethod(watch, "Start", Qt::QueuedConnection);
}

// A path keeps its number, so a connection that was dialled and then enumerated has the same
// handle both times. Entries stay after the connection ends, which is why RasGetConnectStatusA
// checks the live list as well. Numbers start at 1, leaving 0 for "no connection".
HRASCONN TNetworkManagerRas::HandleFor(const QString& activePath)
{
    for (auto it = activePaths_.cbegin(); it != activePaths_.cend(); ++it)
        if (it.value() == activePath)
            return it.key();
    const HRASCONN handle = nextHandle_++;
    activePaths_.insert(handle, activePath);
    return handle;
}

std::uint32_t TNetworkManagerRas::ActiveConnectionPaths(QStringList& paths)
{
    const QDBusMessage reply = nm::GetProperty(bus_, nm::ManagerPath, nm::ManagerInterface,
                                               QStringLiteral("ActiveConnections"), options_.CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return ErrorOf(reply);
    paths = ObjectPaths(nm::PropertyValue(reply));
    return RasSuccess;
}

std::uint32_t TNetworkManagerRas::RasEnumConnectionsA(std::vector<TRasConn>& buffer, std::uint32_t& count)
{
    count = 0;
    QStringList paths;
    if (const std::uint32_t error = ActiveConnectionPaths(paths))
        return error;
    std::vector<TRasConn> connections;
    for (const QString& path : paths) {
        const QDBusMessage type =
            nm::GetProperty(bus_, path, nm::ActiveInterface, QStringLiteral("Type"), options_.CallTimeoutMs);
        // As in the profile listing, a timeout ends the enumeration, while another error leaves
        // the type empty and skips the connection.
        if (nm::IsTimeout(type))
            return RasErrorRequestTimeout;
        const TDialUpKind* kind = DialUpKindOf(nm::PropertyValue(type).toString());
        if (!kind)
            continue;  // wired, wireless, VPN...: not dial-up; also one that ended meanwhile
        TRasConn connection;
        // Handles are given out even if the buffer then proves too small; the repeated call gets
        // the same ones.
        connection.Handle = HandleFor(path);
        connection.EntryName = nm::PropertyValue(
            nm::GetProperty(bus_, path, nm::ActiveInterface, QStringLiteral("Id"), options_.CallTimeoutMs)).toString();
        connection.DeviceType = QLatin1String(kind->DeviceType);
        connections.push_back(connection);
    }
    count = std::uint32_t(connections.size());
    if (connections.size() > buffer.size())
        return RasErrorBufferTooSmall;
    std::copy(connections.begin(), connections.end(), buffer.begin());
    return RasSuccess;
}

std::uint32_t TNetworkManagerRas::RasGetConnectStatusA(HRASCONN handle, TRasConnStatus& status)
{
    const auto found = activePaths_.constFind(handle);
    if (found == activePaths_.cend())
        return RasErrorInvalidHandle;
    QStringList paths;
    if (const std::uint32_t error = ActiveConnectionPaths(paths))
        return error;
    // NetworkManager may keep the object a moment after it left the list: the list decides.
    if (!paths.contains(*found))
        return RasErrorInvalidHandle;
    const QDBusMessage state =
        nm::GetProperty(bus_, *found, nm::ActiveInterface, QStringLiteral("State"), options_.CallTimeoutMs);
    if (nm::IsTimeout(state))
        return RasErrorRequestTimeout;
    // The connection ended between reading the list and asking for its state.
    if (state.type() != QDBusMessage::ReplyMessage)
        return RasErrorInvalidHandle;
    status.ConnState = TNmActivationWatch::RasStateOf(nm::PropertyValue(state).toUInt());
    // This reports only the present state. Why an activation failed is told by the dial result or
    // the notifier.
    status.Error = 0;
    const QDBusMessage type =
        nm::GetProperty(bus_, *found, nm::ActiveInterface, QStringLiteral("Type"), options_.CallTimeoutMs);
    // If the type cannot be read, DeviceType keeps what the caller had in it.
    if (const TDialUpKind* kind = DialUpKindOf(nm::PropertyValue(type).toString()))
        status.DeviceType = QLatin1String(kind->DeviceType);
    return RasSuccess;
}

std::uint32_t TNetworkManagerRas::RasHangUpA(HRASCONN handle)
{
    const auto found = activePaths_.constFind(handle);
    if (found == activePaths_.cend())
        return RasErrorInvalidHandle;
    const QDBusMessage reply =
        nm::Call(bus_, nm::ManagerPath, nm::ManagerInterface, QStringLiteral("DeactivateConnection"),
                 {QVariant::fromValue(QDBusObjectPath(*found))}, options_.CallTimeoutMs);
    // Success means that NetworkManager accepted the request; the connection may take a moment to
    // leave the list.
    if (reply.type() == QDBusMessage::ReplyMessage)
        return RasSuccess;
    if (nm::IsTimeout(reply))
        return RasErrorRequestTimeout;
    // Already gone (ConnectionNotActive, UnknownObject): the handle no longer names anything.
    if (reply.errorName().endsWith(QLatin1String("ConnectionNotActive")) ||
        QDBusError(reply).type() == QDBusError::UnknownObject)
        return RasErrorInvalidHandle;
    return ErrorOf(reply);
}

std::uint32_t TNetworkManagerRas::RasGetErrorStringA(std::uint32_t error, QString& text, int maxChars)
{
    // The lower bound is tested first because the subtraction is unsigned and would wrap for
    // smaller codes. RasNetworkManagerReasonBase + 10, for example, gives "The login was refused."
    if (error >= RasNetworkManagerReasonBase && error - RasNetworkManagerReasonBase < kReasonTexts.size())
        text = NetworkManagerReasonText(error - RasNetworkManagerReasonBase);
    else if (error == RasErrorServiceRefused) {
        // This is the latest refusal of any call, so the text should be fetched before another
        // request is made.
        QMutexLocker lock(&lastErrorLock_);
        text = QStringLiteral("NetworkManager refused the request: %1").arg(lastServiceError_);
    } else
        text = RasErrorText(error);
    // Also catches reasons past the end of the table for which RasErrorText has no text.
    if (text.isEmpty())
        text = QStringLiteral("Unknown dial-up error %1.").arg(error);
    text.truncate(maxChars);
    return RasSuccess;
}

// The reason is the index into the table; one past its end gives an empty string, which the caller
// must handle.
QString NetworkManagerReasonText(std::uint32_t reason)
{
    return reason < kReasonTexts.size() ? QString::fromUtf8(kReasonTexts[reason]) : QString();
}

std::unique_ptr<TRasLibrary> LoadNetworkManagerRas(TNetworkManagerRasOptions options)
{
    const QString address = BusAddress();
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection::systemBus()
                              : QDBusConnection::connectToBus(address, kPrivateBusPrefix + address);
    if (!bus.isConnected()) {
        ReleaseBus(bus);
        return nullptr;
    }
    // Asked of the bus itself with a short limit: no NetworkManager must not cost a long wait.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner.setArguments({nm::Service});
    const QDBusMessage reply = bus.call(hasOwner, QDBus::Block, options.CallTimeoutMs);
    // The bus can answer while NetworkManager is not running; null then tells the caller that
    // there is no dial-up service.
    if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool()) {
        ReleaseBus(bus);
        return nullptr;
    }
    // From here on the back end releases the bus connection, in its destructor.
    return std::make_unique<TNetworkManagerRas>(bus, options);
}
