/*
 * Wraps Qt's event delivery in a try block, so that what an event handler throws reaches
 * HandleAppException together with the receiver.
 */
#include "app/SkifferApplication.h"

#include "app/AppExceptionHandler.h"

#include <stdexcept>

TSkifferApplication::TSkifferApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TSkifferApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        HandleAppException(receiver, error);
    } catch (...) {
        // The handler takes a std::exception, so a thrown value of another type is replaced by one
        // with a fixed text.
        HandleAppException(receiver, std::runtime_error("Unknown exception"));
    }
    return false;
}
