// Program entry of the Send-To program.
#include "app/CommandLineModes.h"
#include "app/Protocols.h"
#include "app/SkifferApplication.h"
#include "terminal/BatchInterrupt.h"
#include "window/uSendToSplash.h"
#include "window/uSentToMain.h"
#include "platform/FormatSettings.h"
#include "sftp/AskPassProgram.h"

int main(int argc, char** argv)
{
    // Started by ssh as its askpass: hand the prompt to the session and end, before
    // anything else of the program is set up.
    if (const auto status = RunAskPassMode(argc, argv))
        return *status;
    UseProgramProtocols();
    // The modes for terminals and scripts run before (and without) a window system.
    if (const auto status = RunCommandLineMode(argc, argv))
        return *status;

    TSkifferApplication app(argc, argv);
    // Dates and sizes follow the user's regional formats, read once before any window.
    FormatSettings() = TFormatSettings::FromSystemLocale();
    ShowSplash();
    QApplication::setApplicationDisplayName(QStringLiteral("Skiffer"));
    // The splash window may still be up when the main window closes: the window's
    // closing, not the last window, ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    TfrmSentToMain window(QCoreApplication::arguments());
    QObject::connect(&window, &TfrmSentToMain::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // SIGTERM or Ctrl-C stops the run cleanly, as Cancel does, and ends as an
    // interrupted command (130); a second signal ends the program at once.
    const TBatchInterrupt interrupt([&window] { window.Interrupt(); });
    window.show();
    // What the session found: 1 when a file was not stored or nothing could be sent.
    const int status = app.exec();
    if (interrupt.Interrupted())
        return TBatchInterrupt::InterruptedStatus;
    return status != 0 ? status : window.ExitStatus();
}
