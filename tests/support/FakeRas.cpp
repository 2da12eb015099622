/*
 * Plays the dial-up service from plain lists in memory, which a test fills and inspects directly.
 * A dial looks up its entry, applies the scripted outcome and may add a connection; after a
 * hang-up, status polls count that connection down until it is erased. Dials, hang-ups and status
 * polls are also recorded for the test to check. Background notifications come from one thread at
 * a time, which works on its own copies and is joined before it is replaced or the fake is
 * destroyed.
 */
#include "tests/support/FakeRas.h"

#include <algorithm>

// Destroying a std::thread that is still joinable terminates the process, so the thread is joined
// first.
TFakeRas::~TFakeRas()
{
    WaitForNotifier();
}

void TFakeRas::WaitForNotifier()
{
    if (notifier_.joinable())
        notifier_.join();
}

void TFakeRas::AddEntries(const QStringList& names)
{
    for (const QString& name : names)
        Entries.push_back({name, QStringLiteral("stored-user"), QStringLiteral("555-0100")});
}

// Handles count up from 100 and are not reused, so a handle that has died cannot come to mean a
// later connection.
HRASCONN TFakeRas::AddConnection(const QString& entryName)
{
    Connections.push_back({nextHandle_++, entryName});
    return Connections.back().Handle;
}

bool TFakeRas::IsActive(HRASCONN handle) const
{
    return std::any_of(Connections.begin(), Connections.end(),
                       [handle](const TFakeConnection& c) { return c.Handle == handle; });
}

const TFakeEntry* TFakeRas::FindEntry(const QString& name) const
{
    const auto found =
        std::find_if(Entries.begin(), Entries.end(), [&name](const TFakeEntry& e) { return e.Name == name; });
    return found == Entries.end() ? nullptr : &*found;
}

// The pointer goes into the Connections vector, so it is valid only until a connection is added or
// erased.
TFakeConnection* TFakeRas::FindConnection(HRASCONN handle)
{
    const auto found = std::find_if(Connections.begin(), Connections.end(),
                                    [handle](const TFakeConnection& c) { return c.Handle == handle; });
    return found == Connections.end() ? nullptr : &*found;
}

std::uint32_t TFakeRas::RasGetEntryDialParamsA(TRasDialParams& params, bool& passwordStored)
{
    const TFakeEntry* entry = FindEntry(params.EntryName);
    if (!entry)
        return RasErrorCannotFindPhonebookEntry;
    params.UserName = entry->UserName;
    params.PhoneNumber = entry->PhoneNumber;
    params.Password = QStringLiteral("stored-password");
    passwordStored = true;
    return RasSuccess;
}

// With a notifier the dial returns at once and the outcome's error means that it could not start;
// without one the error is the final result. The request is recorded before anything can fail, so
// refused dials are in Dials too.
std::uint32_t TFakeRas::RasDialA(const TRasDialParams& params, TRasDialFunc notifier, HRASCONN& handle)
{
    Dials.push_back(params);
    if (BeforeDial)
        BeforeDial();
    // Looked up after BeforeDial, so a hook that removes the entry makes this dial fail.
    if (!FindEntry(params.EntryName))
        return RasErrorCannotFindPhonebookEntry;
    // An entry without a script gets the default outcome: success, with no notifications.
    const auto scripted = Outcomes.find(params.EntryName);
    const TFakeDialOutcome outcome = scripted == Outcomes.end() ? TFakeDialOutcome{} : scripted->second;
    if (notifier) {
        if (outcome.Error != RasSuccess)
            return outcome.Error;
        handle = AddConnection(params.EntryName);
        // Assigning to a joinable std::thread terminates the process, so an earlier dial's thread
        // must finish first. The notifications are copied into the lambda because the local
        // outcome is gone once this method returns.
        WaitForNotifier();
        notifier_ = std::thread([notifier, notifications = outcome.Notifications] {
            for (const auto& [state, error] : notifications)
                notifier(WM_RASDIALEVENT, state, error);
        });
        return RasSuccess;
    }
    // A failed blocking dial may still leave a connection, in the authenticating state, which the
    // caller then has to hang up.
    if (outcome.Error == RasSuccess || outcome.LeavesHandle) {
        handle = AddConnection(params.EntryName);
        if (outcome.Error != RasSuccess)
            FindConnection(handle)->State = RASCS_Authenticate;
    }
    return outcome.Error;
}

std::uint32_t TFakeRas::RasEnumConnectionsA(std::vector<TRasConn>& buffer, std::uint32_t& count)
{
    // The count is set even when the buffer is too small, so the caller can enlarge it to that
    // size and ask again.
    count = std::uint32_t(Connections.size());
    if (Connections.size() > buffer.size())
        return RasErrorBufferTooSmall;
    for (std::size_t i = 0; i < Connections.size(); ++i)
        buffer[i] = {Connections[i].Handle, Connections[i].EntryName, QStringLiteral("modem"), QStringLiteral("fake0")};
    return RasSuccess;
}

std::uint32_t TFakeRas::RasEnumEntriesA(std::vector<TRasEntryName>& buffer, std::uint32_t& count)
{
    count = std::uint32_t(Entries.size());
    if (Entries.size() > buffer.size())
        return RasErrorBufferTooSmall;
    for (std::size_t i = 0; i < Entries.size(); ++i)
        buffer[i].EntryName = Entries[i].Name;
    return RasSuccess;
}

std::uint32_t TFakeRas::RasGetConnectStatusA(HRASCONN handle, TRasConnStatus& status)
{
    ++StatusCalls;
    TFakeConnection* connection = FindConnection(handle);
    if (!connection)
        return RasErrorInvalidHandle;
    // The count goes down only for a connection that was hung up. With PollsUntilGone at 3, three
    // polls answer RASCS_Disconnected and the fourth erases the connection and reports an invalid
    // handle; at 0 the first poll does so.
    if (connection->HungUp && connection->PollsUntilGone-- <= 0) {
        Connections.erase(Connections.begin() + (connection - Connections.data()));
        return RasErrorInvalidHandle;
    }
    status.ConnState = connection->HungUp ? RASCS_Disconnected : connection->State;
    status.Error = 0;
    status.DeviceType = QStringLiteral("modem");
    return RasSuccess;
}

QString FakeErrorText(std::uint32_t error)
{
    const QString shared = RasErrorText(error);
    return shared.isEmpty() ? QStringLiteral("Fake dial-up error %1, explained at some length so that the "
                                             "text is longer than the hundred characters of the buffer.")
                                  .arg(error)
                            : shared;
}

std::uint32_t TFakeRas::RasGetErrorStringA(std::uint32_t error, QString& text, int maxChars)
{
    // Cuts the text to the caller's limit; the fallback text is made long enough to exercise this.
    text = FakeErrorText(error).left(maxChars);
    return RasSuccess;
}

std::uint32_t TFakeRas::RasHangUpA(HRASCONN handle)
{
    HangUps.push_back(handle);
    TFakeConnection* connection = FindConnection(handle);
    // A second hang-up is refused even while the connection still answers status polls, and does
    // not restart its countdown.
    if (!connection || connection->HungUp)
        return RasErrorInvalidHandle;
    connection->HungUp = true;
    connection->PollsUntilGone = PollsAfterHangUp;
    return RasSuccess;
}

TFakeRas& InstallFakeRas()
{
    // std::function needs a callable that can be copied, which a lambda holding a unique_ptr is
    // not, so the unique_ptr sits inside a shared_ptr. Moving it out leaves the object where it
    // is, so the returned reference stays valid; a second call of the loader gets null.
    auto fake = std::make_shared<std::unique_ptr<TFakeRas>>(std::make_unique<TFakeRas>());
    TFakeRas& result = **fake;
    SetRasLoader([fake]() -> std::unique_ptr<TRasLibrary> { return std::move(*fake); });
    return result;
}

void InstallNoRas()
{
    SetRasLoader([] { return std::unique_ptr<TRasLibrary>(); });
}
