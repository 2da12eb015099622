// The automatic dialling check made before a connection and offered again at shutdown.
#pragma once

class QWidget;
class QObject;

// Before a control connection is opened: when automatic dialling is on and no dial-up
// connection is active, offers to dial the configured entry. `notifyWindow` receives the
// dialling-starts/ends events; may be null.
void AutoDialConnect(QObject* notifyWindow, bool silent);
// At shutdown: offers to hang up a connection that AutoDialConnect established.
void AutoDialDisconnect(bool silent);
