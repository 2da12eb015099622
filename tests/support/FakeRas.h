// A dial-up service for tests: a phone book, active connections and scripted dial outcomes,
// with background notifications sent from a thread of its own as the real service does.
#pragma once

#include "platform/Ras.h"

#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

struct TFakeEntry {
    QString Name;
    QString UserName;
    QString PhoneNumber;
};

// How a dial of one entry ends.
struct TFakeDialOutcome {
    std::uint32_t Error = RasSuccess;  // of the dial (blocking) or of its start (background)
    bool LeavesHandle = false;         // a failed blocking dial leaves a half-open connection
    // Background: the notifications sent, in order, as (state, error).
    std::vector<std::pair<int, std::uint32_t>> Notifications;
};

struct TFakeConnection {
    HRASCONN Handle = 0;
    QString EntryName;
    int State = RASCS_Connected;
    bool HungUp = false;
    int PollsUntilGone = 0;  // status answers left after the hang-up before the handle dies
};

class TFakeRas : public TRasLibrary {
public:
    ~TFakeRas() override;

    std::vector<TFakeEntry> Entries;
    std::vector<TFakeConnection> Connections;
    std::map<QString, TFakeDialOutcome> Outcomes;  // by entry name; others connect
    QSet<QString> Missing;                         // entry points not offered
    int PollsAfterHangUp = 3;
    std::function<void()> BeforeDial;  // runs between reading the entry and dialling it

    // What was asked of the service.
    std::vector<TRasDialParams> Dials;
    std::vector<HRASCONN> HangUps;
    int StatusCalls = 0;

    void AddEntries(const QStringList& names);
    HRASCONN AddConnection(const QString& entryName);
    bool IsActive(HRASCONN handle) const;
    void WaitForNotifier();  // until the background notifications have all been handed over

    bool Exports(const QString& procName) const override { return !Missing.contains(procName); }
    std::uint32_t RasDialA(const TRasDialParams& params, TRasDialFunc notifier, HRASCONN& handle) override;
    std::uint32_t RasEnumConnectionsA(std::vector<TRasConn>& buffer, std::uint32_t& count) override;
    std::uint32_t RasEnumEntriesA(std::vector<TRasEntryName>& buffer, std::uint32_t& count) override;
    std::uint32_t RasGetConnectStatusA(HRASCONN handle, TRasConnStatus& status) override;
    std::uint32_t RasGetErrorStringA(std::uint32_t error, QString& text, int maxChars) override;
    std::uint32_t RasHangUpA(HRASCONN handle) override;
    std::uint32_t RasGetEntryDialParamsA(TRasDialParams& params, bool& passwordStored) override;

private:
    const TFakeEntry* FindEntry(const QString& name) const;
    TFakeConnection* FindConnection(HRASCONN handle);

    HRASCONN nextHandle_ = 100;
    std::thread notifier_;
};

// Makes a fresh fake the dial-up service of the process and returns it (owned by the
// service loader; valid until the next install or unload).
TFakeRas& InstallFakeRas();
// No dial-up service at all, as on a machine without one.
void InstallNoRas();
// An error text of the fake for numbers that the shared table does not know.
QString FakeErrorText(std::uint32_t error);
