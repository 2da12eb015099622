#include "platform/Ras.h"

#include "platform/RasNetworkManager.h"

#include <QCoreApplication>
#include <array>

namespace {

struct TRasErrorText {
    std::uint32_t Error;
    const char* Text;
};

constexpr std::array kRasErrorTexts{
    TRasErrorText{RasErrorInvalidHandle, "The connection handle is invalid."},
    TRasErrorText{RasErrorBufferTooSmall, "The buffer is too small for the list."},
    TRasErrorText{RasErrorCannotFindPhonebookEntry, "The phone-book entry does not exist."},
    TRasErrorText{RasErrorRequestTimeout, "The dial-up service did not answer in time."},
    TRasErrorText{RasErrorNoConnection, "The connection is not active."},
    TRasErrorText{RasErrorServiceRefused, "The dial-up service refused the request."},
};

struct TRasLibraryState {
    std::unique_ptr<TRasLibrary> Library;
    TRasLoader Loader = [] { return LoadNetworkManagerRas(); };
    bool CleanupRegistered = false;
};

TRasLibraryState& State()
{
    static TRasLibraryState state;
    return state;
}

}  // namespace

ERasProcNotFound::ERasProcNotFound(const QString& procName)
    : std::runtime_error(("Function " + procName + " not found!").toStdString()),
      message_("Function " + procName + " not found!")
{
}

TRasLibrary& GetRasProc(const QString& procName)
{
    TRasLibraryState& state = State();
    // Like a library that failed to load, a back end that is missing now is looked for again
    // on the next call: the service may have started meanwhile.
    if (!state.Library && state.Loader) {
        state.Library = state.Loader();
        // The back end may own D-Bus objects and threads: it goes with the application
        // object, not in the static destructors after it.
        if (state.Library && !state.CleanupRegistered && QCoreApplication::instance()) {
            qAddPostRoutine(UnloadRasLibrary);
            state.CleanupRegistered = true;
        }
    }
    if (!state.Library || !state.Library->Exports(procName))
        throw ERasProcNotFound(procName);
    return *state.Library;
}

void SetRasLoader(TRasLoader loader)
{
    UnloadRasLibrary();
    State().Loader = std::move(loader);
}

void UnloadRasLibrary()
{
    State().Library.reset();
}

QString RasErrorText(std::uint32_t error)
{
    for (const TRasErrorText& entry : kRasErrorTexts)
        if (entry.Error == error)
            return QString::fromUtf8(entry.Text);
    return {};
}
