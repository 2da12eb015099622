// The application object: an exception that escapes an event handler is handed to the
// application-wide handler instead of ending the program.
#pragma once

#include <QApplication>

class TSkifferApplication : public QApplication {
    Q_OBJECT
public:
    TSkifferApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
