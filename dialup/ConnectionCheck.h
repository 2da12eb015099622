// The automatic dialling check made before a connection and offered again at shutdown.
#pragma once

#include "support/Errors.h"

#include <QEvent>
#include <QString>
#include <functional>
#include <optional>

class QObject;
class TDialUp;

// Before a control connection is opened: when automatic dialling is on and no dial-up
// connection is active, offers to dial the configured entry. `notifyWindow` receives the
// dialling-starts/ends events; may be null. Throws EDialUpError when dialling ends without
// a connection.
void AutoDialConnect(QObject* notifyWindow, bool silent);
// The same check in two halves, for a host that asks from its event loop and answers
// later: the question to ask when a dial is offered (nothing when none is needed), then,
// after a yes, the dial of the configured entry (throws EDialUpError as above).
std::optional<QString> DialOffer();
void DialConfiguredEntry(QObject* notifyWindow);
// At shutdown: offers to hang up a connection that AutoDialConnect established.
void AutoDialDisconnect(bool silent);

// "Unable to connect to ..." after a dial that brought no connection up.
class EDialUpError : public ESkifferError { using ESkifferError::ESkifferError; };

// The process-wide state of the check. It is set up on first use (or by the program at
// start-up through InitializeConnectionCheck) and released with the application object.
TDialUp* AutoDialer();  // null when dial-up networking is unusable here
bool DialedByProgram();
void InitializeConnectionCheck();
void FinalizeConnectionCheck();

// The registered event types, sent synchronously (parameters none) to the notify window
// around a dial; the progress pair is registered for the suite and not sent here.
QEvent::Type HLV4_DialingStarts();
QEvent::Type HLV4_DialingEnds();
QEvent::Type HLV4_ShowProgress();
QEvent::Type HLV4_HideProgress();

// The Yes/No questions of the check, asked of the host: the window asks with a message
// box, the batch mode on the terminal, tests answer themselves. Unset, the answer is No.
// The lines of a question are separated by bare carriage returns.
using TDialQuestion = std::function<bool(const QString& question)>;
void SetDialQuestion(TDialQuestion question);
