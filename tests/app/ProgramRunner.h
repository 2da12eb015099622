// Runs the built CVSendFiles the way a script does: without a display, with extra
// environment variables and standard input.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// The exit code and the texts of one run. Check finished before exitCode: a run that hits the time
// limit is killed, and its code is then not one the program chose.
struct TProgramRun {
    bool finished = false;
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

inline TProgramRun RunCVSendFiles(const QStringList& arguments, const QMap<QString, QString>& environment = {},
                                  const QByteArray& input = {}, int timeoutMs = 60000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // The caller's variables go in last, so they replace inherited ones and can even put DISPLAY
    // back.
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(SKIFFER_BINARY_DIR "/app/CVSendFiles", arguments);
    process.write(input);
    // Ends the program's standard input after the given bytes, so a read there meets the end
    // instead of waiting until the time limit.
    process.closeWriteChannel();
    TProgramRun run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished)
        process.kill();
    run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    return run;
}
