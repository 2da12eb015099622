// Times connect + login (with PWD) + QUIT with the engine, the way a session starts and
// ends, repeated: tool_login HOST PORT USER PASSWORD COUNT. Prints the total in ms.
#include "ftp/Ftp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

// Runs COUNT sessions one after another, each with a fresh engine. Returns 2 for a wrong argument
// count and 1 when a session does not end.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: tool_login HOST PORT USER PASSWORD COUNT\n");
        return 2;
    }
    const QStringList args = app.arguments();
    const int count = args[5].toInt();
    // One clock spans all sessions, so engine construction and teardown count too.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        TMFtp ftp;
        ftp.SetServer(args[1]);
        ftp.Port = static_cast<quint16>(args[2].toUInt());
        ftp.SetUsername(args[3]);
        ftp.SetPassword(args[4]);
        ftp.SetAutoRetry(false);
        bool failed = false;
        bool done = false;
        // The handlers capture this pass's flags by reference and are set before Connect, so no
        // event is missed.
        ftp.OnFtpError = [&](TMFtp*, FtpError error, const QString& text) {
            std::fprintf(stderr, "error %d %s\n", int(error), qPrintable(text));
            failed = true;
        };
        // Login leads straight to QUIT, whose event sets done and ends the wait below.
        ftp.OnLoggedIn = [](TMFtp* sender) { sender->Quit(); };
        ftp.OnFtpQuit = [&](TMFtp*) { done = true; };
        ftp.Connect();
        QElapsedTimer limit;
        limit.start();
        // The engine needs the event loop to progress; each session gets at most 10 seconds.
        while (!done && !failed && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        // The first session without a QUIT stops the run, so a total is printed only when every
        // session ended.
        if (!done) {
            std::fprintf(stderr, "session %d did not end\n", i + 1);
            return 1;
        }
    }
    std::printf("%lld\n", static_cast<long long>(clock.elapsed()));
    return 0;
}
