// The application-wide exception handler: programming faults go silently into the error
// log "Data/Errors_S2.log" of the program folder, everything else is shown to the user.
#pragma once

#include <QDateTime>
#include <QString>
#include <exception>
#include <functional>

class QObject;

// True for the kinds that are logged rather than shown.
bool IsLoggedSilently(const std::exception& error);

// The text a user sees for the exception.
QString ExceptionMessage(const std::exception& error);

// Path of the error log inside the program folder.
QString ErrorLogPath();

// Appends one line "<short date> <long time>: <message>" ended by CR LF. Any failure is
// swallowed: the log must never become a second source of errors.
void AppendToErrorLog(const QString& logPath, const QString& message, const QDateTime& when);

// Logs or shows the exception. `sender` is the object whose event raised it.
void HandleAppException(QObject* sender, const std::exception& error);

// How a shown exception reaches the user: a modal error box by default. Tests replace it.
using TShowErrorFunction = std::function<void(const QString& message)>;
void SetShowErrorFunction(TShowErrorFunction show);
