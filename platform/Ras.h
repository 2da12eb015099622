// The Remote Access Service as the dial-up component sees it: seven entry points, looked
// up at run time so that the program also starts where no dial-up service exists. The
// records carry RAS's fields as Unicode text instead of fixed ANSI buffers.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using HRASCONN = std::uintptr_t;  // 0: no connection

// The RAS error numbers this program meets. NetworkManager's own failure reasons are carried
// from RasNetworkManagerReasonBase on, so that they never collide with RAS's numbers.
enum TRasError : std::uint32_t {
    RasSuccess = 0,
    RasErrorInvalidHandle = 6,
    RasErrorBufferTooSmall = 603,
    RasErrorCannotFindPhonebookEntry = 623,
    RasErrorRequestTimeout = 638,
    RasErrorNoConnection = 668,
    RasErrorServiceRefused = 20099,  // the service answered with an error of its own
    RasNetworkManagerReasonBase = 20100,
};

// Connection states that the component names (the full list is in its status table).
enum TRasConnState : int {
    RASCS_OpenPort = 0,
    RASCS_ConnectDevice = 2,
    RASCS_Authenticate = 5,
    RASCS_Connected = 0x2000,
    RASCS_Disconnected = 0x2001,
};

constexpr std::uint32_t WM_RASDIALEVENT = 0xCCCD;
constexpr int RAS_MaxEntryName = 256;
constexpr int UNLEN = 256;
constexpr int PWLEN = 256;
constexpr int RasErrorStringMax = 100;

struct TRasDialParams {
    QString EntryName;
    QString PhoneNumber;
    QString CallbackNumber;
    QString UserName;
    QString Password;
    QString Domain;
};

struct TRasEntryName {
    QString EntryName;
};

struct TRasConn {
    HRASCONN Handle = 0;
    QString EntryName;
    QString DeviceType;
    QString DeviceName;
};

struct TRasConnStatus {
    int ConnState = RASCS_OpenPort;
    std::uint32_t Error = 0;
    QString DeviceType;
    QString DeviceName;
};

// Called with (message number, connection state, error) on a thread of the back end's own,
// never on the thread that dialled: the receiver may block until its window thread has
// taken the previous notification.
using TRasDialFunc = void (*)(std::uint32_t message, int connState, std::uint32_t error);

// One back end of the service. Lists are filled into the caller's buffer (its size is the
// room); when the buffer is too small, RasErrorBufferTooSmall is returned and `count` holds
// the number needed.
class TRasLibrary {
public:
    virtual ~TRasLibrary() = default;
    // False for an entry point this back end does not offer.
    virtual bool Exports(const QString& procName) const { return true; }

    virtual std::uint32_t RasDialA(const TRasDialParams& params, TRasDialFunc notifier,
                                   HRASCONN& handle) = 0;
    virtual std::uint32_t RasEnumConnectionsA(std::vector<TRasConn>& buffer, std::uint32_t& count) = 0;
    virtual std::uint32_t RasEnumEntriesA(std::vector<TRasEntryName>& buffer, std::uint32_t& count) = 0;
    virtual std::uint32_t RasGetConnectStatusA(HRASCONN handle, TRasConnStatus& status) = 0;
    virtual std::uint32_t RasGetErrorStringA(std::uint32_t error, QString& text, int maxChars) = 0;
    virtual std::uint32_t RasHangUpA(HRASCONN handle) = 0;
    // `params.EntryName` names the entry; the other fields are filled from the phone book.
    virtual std::uint32_t RasGetEntryDialParamsA(TRasDialParams& params, bool& passwordStored) = 0;
};

// "Function <name> not found!": no back end answers, or the one loaded lacks the entry point.
class ERasProcNotFound : public std::runtime_error {
public:
    explicit ERasProcNotFound(const QString& procName);
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// The loaded back end, provided that it offers `procName`; loads one on first use. Call it
// as GetRasProc("RasDialA").RasDialA(...). Throws ERasProcNotFound.
TRasLibrary& GetRasProc(const QString& procName);

// How a back end is found: the default asks NetworkManager; tests install a fake or none.
// Installing a loader unloads the current back end.
using TRasLoader = std::function<std::unique_ptr<TRasLibrary>()>;
void SetRasLoader(TRasLoader loader);
void UnloadRasLibrary();

// The text for an error number of the table shared by the back ends; empty when unknown.
QString RasErrorText(std::uint32_t error);
