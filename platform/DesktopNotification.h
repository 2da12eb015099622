// A notice on the desktop (the freedesktop notification service over the session bus),
// for a user whose eyes are on another window when something ends.
#pragma once

#include <QString>

// True when a notification service took the notice. Where none runs (no session bus, or
// no service on it) nothing is shown and the answer is false; the caller carries on.
// SKIFFER_NOTIFY_BUS, when set, is the address of the bus to use instead of the session's.
bool NotifyDesktop(const QString& summary, const QString& body);
