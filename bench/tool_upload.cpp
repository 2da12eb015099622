// Uploads files with the engine alone (no window) and prints how long the transfers
// took, for bench/upload_vs_curl.sh.
//
//   tool_upload [--active] [--tls=explicit|implicit] HOST PORT USER PASSWORD REMOTE_FOLDER FILE...
//
// With --tls the server's certificate is accepted when it verifies or when its SHA-256
// fingerprint is the one in SKIFFER_BENCH_FINGERPRINT.
// SKIFFER_TRACE=1 prints every notification with its time on standard error.
// The password may also come from the environment variable SKIFFER_BENCH_PASSWORD when
// the argument is "-", so that it need not show in a process list. Prints one line
// "files=N bytes=B seconds=S" on success; exits 1 with a message otherwise.
#include "ftp/Ftp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QFileInfo>

#include <cstdio>

namespace {

bool WaitUntil(TMFtp& ftp, const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // processEvents with a time limit never sleeps (it polls, and its CPU would be
    // counted as the engine's): the wait sleeps until an event, and a timer wakes it.
    QTimer wake;
    wake.start(50);
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

int Fail(const QString& text)
{
    std::fprintf(stderr, "tool_upload: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool passive = true;
    TFtpSecurity security = TFtpSecurity::None;
    while (!args.isEmpty() && args.first().startsWith("--")) {
        const QString option = args.takeFirst();
        if (option == "--active")
            passive = false;
        else if (option == "--tls=explicit")
            security = TFtpSecurity::Explicit;
        else if (option == "--tls=implicit")
            security = TFtpSecurity::Implicit;
        else
            return Fail("unknown option " + option);
    }
    if (args.size() < 6)
        return Fail("usage: tool_upload [--active] [--tls=explicit|implicit] HOST PORT USER PASSWORD REMOTE_FOLDER FILE...");
    bool portOk = false;
    const uint port = args[1].toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return Fail("bad port: " + args[1]);

    TMFtp ftp;
    QString lastError;
    int completions = 0;
    ftp.OnFtpError = [&](TMFtp*, FtpError, const QString& text) { lastError = text.isEmpty() ? "error" : text; };
    ftp.OnFtpReady = [&](TMFtp*) { ++completions; };
    // SKIFFER_TRACE=1 shows every notification with its time, to find where time goes.
    QElapsedTimer traceClock;
    traceClock.start();
    if (qEnvironmentVariableIsSet("SKIFFER_TRACE")) {
        ftp.OnFtpInfo = [&](TMFtp*, FtpInfo info, const QString& text) {
            std::fprintf(stderr, "%9.3f ms  info %2d  %s\n", traceClock.nsecsElapsed() / 1e6, int(info), qPrintable(text.trimmed()));
        };
    }
    ftp.SetAutoRetry(false);
    ftp.SetSecurity(security);
    const QString trusted = NormalizeFingerprint(qEnvironmentVariable("SKIFFER_BENCH_FINGERPRINT"));
    ftp.SetCertificatePrompt([trusted](TMFtp*, const TCertificateQuestion& question,
                                       TEngineAnswer<TCertificateAnswer> answer) {
        answer(!trusted.isEmpty() && question.Certificate.Fingerprint == trusted ? TCertificateAnswer::TrustOnce
                                                                                 : TCertificateAnswer::Cancel);
    });
    ftp.SetPassive(passive);
    ftp.SetServer(args[0]);
    ftp.Port = static_cast<quint16>(port);
    ftp.SetUsername(args[2]);
    ftp.SetPassword(args[3] == "-" ? qEnvironmentVariable("SKIFFER_BENCH_PASSWORD") : args[3]);
    ftp.Connect();
    if (!WaitUntil(ftp, [&] { return ftp.LoggedIn() && !ftp.Busy(); }, 20000))
        return Fail("no login: " + lastError);
    int before = completions;
    ftp.ChangeDirectory(args[4]);
    if (!WaitUntil(ftp, [&] { return completions > before && !ftp.Busy(); }, 20000) || !lastError.isEmpty())
        return Fail("cannot change to " + args[4] + ": " + lastError);

    QElapsedTimer clock;
    clock.start();
    qint64 bytes = 0;
    const QStringList files = args.mid(5);
    for (const QString& file : files) {
        before = completions;
        ftp.Upload(file, QFileInfo(file).fileName());
        if (!WaitUntil(ftp, [&] { return completions > before && !ftp.Busy(); }, 3600 * 1000) || !lastError.isEmpty())
            return Fail("upload of " + file + " failed: " + lastError);
        bytes += QFileInfo(file).size();
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("files=%lld bytes=%lld seconds=%.3f\n", static_cast<long long>(files.size()),
        static_cast<long long>(bytes), seconds);
    before = completions;
    ftp.Quit();
    WaitUntil(ftp, [&] { return !ftp.Connected() || completions > before; }, 5000);
    return 0;
}
