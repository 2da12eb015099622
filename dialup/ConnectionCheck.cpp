/*
 * Dials the configured dial-up entry when there is no connection, and can hang up again later.
 * AutoDialConnect runs in three steps: DialOffer decides whether to dial and words the question,
 * the installed hook answers it, and DialConfiguredEntry dials. AutoDialDisconnect acts only after
 * DialConfiguredEntry has recorded a success. All of them share one state object, set up on first
 * use and reset by FinalizeConnectionCheck.
 */
#include "dialup/ConnectionCheck.h"

#include "dialup/DialUp.h"
#include "support/ConnectionSettings.h"

#include <QCoreApplication>
#include <memory>

namespace {

struct TConnectionCheck {
    // True with an empty AutoDialer means that setting up was tried and dial-up is unavailable.
    bool Initialized = false;
    // Not cleared by FinalizeConnectionCheck, so that setting up again does not register the
    // routine twice.
    bool CleanupRegistered = false;
    std::unique_ptr<TDialUp> AutoDialer;
    bool DialedByProgram = false;
    TDialQuestion Question;
};

TConnectionCheck& Check()
{
    static TConnectionCheck check;
    return check;
}

// Registered once, in this order, before any of them is used.
struct TRegisteredEvents {
    QEvent::Type DialingStarts = QEvent::Type(QEvent::registerEventType());
    QEvent::Type DialingEnds = QEvent::Type(QEvent::registerEventType());
    QEvent::Type ShowProgress = QEvent::Type(QEvent::registerEventType());
    QEvent::Type HideProgress = QEvent::Type(QEvent::registerEventType());
};

const TRegisteredEvents& RegisteredEvents()
{
    // Every registration takes a new number, so the set is made once and kept; otherwise sender
    // and receiver would compare different types.
    static const TRegisteredEvents events;
    return events;
}

bool Ask(const QString& question)
{
    // Without a host to ask, nothing is dialled behind the user's back.
    const TDialQuestion hook = Check().Question;
    return hook && hook(question);
}

void Notify(QObject* notifyWindow, QEvent::Type type)
{
    if (!notifyWindow)
        return;
    QEvent event(type);
    // Sending, unlike posting, returns only after the window has handled the event, so the event
    // can live on the stack and the window knows of the dialling before Dial begins.
    QCoreApplication::sendEvent(notifyWindow, &event);
}

QString Quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

TDialUp* EnsureAutoDialer()
{
    InitializeConnectionCheck();
    return Check().AutoDialer.get();
}

}  // namespace

void InitializeConnectionCheck()
{
    TConnectionCheck& check = Check();
    if (check.Initialized)
        return;
    // Set before the attempt, so that a failure is not repeated on each later call.
    check.Initialized = true;
    RegisteredEvents();
    check.DialedByProgram = false;
    // Dial-up networking is optional: any failure to set it up just leaves it out, unseen.
    try {
        // The dialer is handed over only when it reports itself installed; otherwise it is
        // destroyed here and AutoDialer stays null, which callers must expect.
        auto dialer = std::make_unique<TDialUp>();
        if (dialer->Installed()) {
            dialer->SetLanguage(English);
            check.AutoDialer = std::move(dialer);
        }
    } catch (const std::exception&) {
    }
    if (!check.CleanupRegistered && QCoreApplication::instance()) {
        qAddPostRoutine(FinalizeConnectionCheck);
        check.CleanupRegistered = true;
    }
}

void FinalizeConnectionCheck()
{
    TConnectionCheck& check = Check();
    check.AutoDialer.reset();  // without hanging up
    check.DialedByProgram = false;
    // Lets the next use set everything up anew; the question hook is kept.
    check.Initialized = false;
}

TDialUp* AutoDialer()
{
    return EnsureAutoDialer();
}

bool DialedByProgram()
{
    return Check().DialedByProgram;
}

QEvent::Type HLV4_DialingStarts() { return RegisteredEvents().DialingStarts; }
QEvent::Type HLV4_DialingEnds() { return RegisteredEvents().DialingEnds; }
QEvent::Type HLV4_ShowProgress() { return RegisteredEvents().ShowProgress; }
QEvent::Type HLV4_HideProgress() { return RegisteredEvents().HideProgress; }

void SetDialQuestion(TDialQuestion question)
{
    Check().Question = std::move(question);
}

std::optional<QString> DialOffer()
{
    TDialUp* dialer = EnsureAutoDialer();
    const TConnectionSettings& settings = ConnectionSettings();
    if (!dialer || !dialer->Installed() || dialer->IsConnected() || !settings.AutoDial)
        return std::nullopt;
    // DialConfiguredEntry sets no mode of its own, yet reads IsConnected right after Dial, so
    // DialOffer has to come first.
    dialer->SetDialMode(dmSync);
    return QStringLiteral("You are not connected to the Internet.\r\rDo you want to connect to ") +
           Quoted(settings.DialEntry) + QStringLiteral(" ?");
}

void DialConfiguredEntry(QObject* notifyWindow)
{
    TDialUp* dialer = EnsureAutoDialer();
    if (!dialer)
        return;
    const TConnectionSettings& settings = ConnectionSettings();
    // A copy, so that the error below names the entry that was dialled even if an event handler
    // changes the settings meanwhile.
    const QString entry = settings.DialEntry;
    dialer->SetEntry(entry);
    dialer->SetUsername(settings.DialUser);
    dialer->SetPassword(settings.DialPass);
    Notify(notifyWindow, HLV4_DialingStarts());
    dialer->Dial();
    Notify(notifyWindow, HLV4_DialingEnds());
    // Checked after the end notification, so the window also hears the end of a dialling that
    // brought no connection. The exception leaves DialedByProgram unchanged.
    if (!dialer->IsConnected())
        throw EDialUpError(QStringLiteral("Unable to connect to ") + Quoted(entry) + QLatin1Char('.'));
    Check().DialedByProgram = true;
}

void AutoDialConnect(QObject* notifyWindow, bool silent)
{
    const std::optional<QString> question = DialOffer();
    // The silent flag skips only the question; the conditions in DialOffer still apply.
    if (!question || (!silent && !Ask(*question)))
        return;
    DialConfiguredEntry(notifyWindow);
}

void AutoDialDisconnect(bool silent)
{
    TConnectionCheck& check = Check();
    if (!check.DialedByProgram)
        return;
    // Reads the field directly, since hanging up is no reason to set dial-up up.
    TDialUp* dialer = check.AutoDialer.get();
    const TConnectionSettings& settings = ConnectionSettings();
    if (!dialer || !dialer->Installed() || !dialer->IsConnected() || !settings.AutoDial)
        return;
    // After a "no" DialedByProgram stays true, so a later call asks again.
    if (!silent &&
        !Ask(QStringLiteral("Do you want to close the connection to ") + Quoted(settings.DialEntry) +
             QStringLiteral(" ?")))
        return;
    if (silent)
        dialer->HangUpAll();
    else
        dialer->HangUp();
}
