// Runs the built CVSendFiles the way a script does: without a display, without a
// controlling terminal (so that nothing can wait for a person at the keyboard), with
// extra environment variables and standard input; or on a pseudo-terminal of its own,
// with the input typed into it.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "desktop/SendToQuoting.h"

struct TProgramRun {
    bool finished = false;
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

inline TProgramRun RunProcess(const QString& program, const QStringList& arguments,
                              const QMap<QString, QString>& environment, const QByteArray& input, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    TProgramRun run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished)
        process.kill();
    process.waitForFinished(5000);
    run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline QString ProgramUnderTest()
{
    return QStringLiteral(SKIFFER_BINARY_DIR "/app/CVSendFiles");
}

inline TProgramRun RunCVSendFiles(const QStringList& arguments, const QMap<QString, QString>& environment = {},
                                  const QByteArray& input = {}, int timeoutMs = 120000)
{
    // setsid: a new session has no controlling terminal, as under cron or CI.
    return RunProcess(QStringLiteral("setsid"), QStringList{QStringLiteral("-w"), ProgramUnderTest()} + arguments,
                      environment, input, timeoutMs);
}

// One exchange on the terminal: wait until the screen shows waitFor (counted from the
// end of the previous one), then type.
struct TTerminalStep {
    QString waitFor;
    QByteArray type;
};

// On a pseudo-terminal of its own (script(1)), answering like a person: each answer is
// typed only once its question is on the screen. After the last step the keyboard input
// ends. standardOutput holds the whole screen (standard output, standard error, echo).
inline TProgramRun RunCVSendFilesOnTerminal(const QStringList& arguments, const QList<TTerminalStep>& steps,
                                            int timeoutMs = 120000)
{
    QString command = ShellQuote(ProgramUnderTest());
    for (const QString& argument : arguments)
        command += QLatin1Char(' ') + ShellQuote(argument);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    TProgramRun run;
    QByteArray screen;
    qsizetype seen = 0;
    for (const TTerminalStep& step : steps) {
        const QByteArray wanted = step.waitFor.toUtf8();
        while (screen.indexOf(wanted, seen) < 0 && process.state() != QProcess::NotRunning
               && process.waitForReadyRead(timeoutMs))
            screen += process.readAll();
        const qsizetype at = screen.indexOf(wanted, seen);
        if (at < 0)
            break;
        seen = at + wanted.size();
        process.write(step.type);
    }
    process.closeWriteChannel();
    // waitForFinished is false for a process that ended already, during the dialogue.
    run.finished = process.waitForFinished(timeoutMs) || process.state() == QProcess::NotRunning;
    if (!run.finished)
        process.kill();
    process.waitForFinished(5000);
    screen += process.readAll();
    run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(screen);
    return run;
}
