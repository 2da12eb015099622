// Helper processes that tests start and stop themselves (D-Bus daemons and the
// services on them).
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// A test server started by `process` leads a session of its own, so that a signal to its
// group reaches its children too; and it dies with the test process, so a killed test
// never leaves a server behind.
inline void RunAsOwnSessionDyingWithTest(QProcess& process)
{
    process.setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
}

// Stops a process a test started: asked first, then killed.
inline void StopTestProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// Starts dbus-daemon with the arguments (a configuration) and returns the address it
// prints; empty, with error set, when it does not come up within ms.
inline QString StartTestBus(QProcess& daemon, const QStringList& arguments, int ms, QString& error)
{
    daemon.setProgram(QStringLiteral("dbus-daemon"));
    daemon.setArguments(arguments + QStringList{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    daemon.setProcessChannelMode(QProcess::SeparateChannels);
    daemon.start();
    if (!daemon.waitForStarted(ms)) {
        error = QStringLiteral("dbus-daemon does not start: %1").arg(daemon.errorString());
        return QString();
    }
    const QDeadlineTimer deadline(ms);
    while (!daemon.canReadLine() && !deadline.hasExpired() && daemon.state() == QProcess::Running)
        daemon.waitForReadyRead(100);
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    if (address.isEmpty())
        error = QStringLiteral("dbus-daemon gave no address: %1").arg(QString::fromUtf8(daemon.readAllStandardError()));
    return address;
}

// Starts one of python3-dbusmock's templates with the bus at `address` as the bus that
// `busVariable` names (DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS); it logs
// every call on its standard output, which nobody reads, and its errors to errorFile.
inline bool StartDbusmockTemplate(QProcess& mock, const QString& busVariable, const QString& address,
                                  const QString& templateName, const QString& errorFile, int ms)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(busVariable, address);
    mock.setProcessEnvironment(environment);
    mock.setStandardOutputFile(QProcess::nullDevice());
    mock.setStandardErrorFile(errorFile);
    mock.setProgram(QStringLiteral("/usr/bin/python3"));
    mock.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), templateName});
    mock.start();
    return mock.waitForStarted(ms);
}
