// How responsive the program stays while the engine uploads a large file: a 10 ms timer
// ticks in the same event loop during the whole upload, and the longest gap between two
// ticks is what a user would feel as a frozen window.
//
//   tool_window_responsiveness [SIZE_MIB]      (default 1024, that is 1 GiB)
//
// Starts its own pyftpdlib on a free loopback port with a temporary root, uploads one
// file of that size (sparse, so that the local disk is not the bottleneck) and prints
// "bytes=B seconds=S ticks=N longest_gap_ms=G ..." with the percentiles; exits 1 with a message
// when the server or the upload fails.
#include "ftp/Ftp.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

int Fail(const QString& text)
{
    std::fprintf(stderr, "tool_window_responsiveness: %s\n", qPrintable(text));
    return 1;
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool ServerAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 mib = app.arguments().size() > 1 ? app.arguments()[1].toLongLong() : 1024;
    if (mib <= 0)
        return Fail("bad size: " + app.arguments()[1]);

    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir(scratch.path()).mkpath("root/upload"))
        return Fail("no temporary folder");
    const QString localFile = scratch.path() + "/big.bin";
    {
        QFile file(localFile);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(mib * 1024 * 1024))
            return Fail("cannot make " + localFile);
    }

    const quint16 port = FreeLoopbackPort();
    const QString password = QString::number(QDateTime::currentMSecsSinceEpoch(), 36);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Debian's interpreter: the python3 on PATH may not see Debian's packages.
    server.start("/usr/bin/python3", {"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", QString::number(port),
                                      "-d", scratch.path() + "/root", "-u", "bench", "-P", password, "-w"});
    if (!server.waitForStarted(5000) || !WaitUntil([&] { return ServerAnswers(port); }, 10000))
        return Fail("pyftpdlib did not start: " + QString::fromLocal8Bit(server.readAll()));
    const auto stopServer = qScopeGuard([&] {
        server.terminate();
        server.waitForFinished(3000);
    });

    QWidget window;  // something on screen that the loop has to keep painting
    window.resize(400, 300);
    window.show();

    TMFtp ftp;
    QString lastError;
    int completions = 0;
    ftp.OnFtpError = [&](TMFtp*, FtpError, const QString& text) { lastError = text.isEmpty() ? "error" : text; };
    ftp.OnFtpReady = [&](TMFtp*) { ++completions; };
    ftp.SetAutoRetry(false);
    ftp.SetPassive(true);
    ftp.SetServer("127.0.0.1");
    ftp.Port = port;
    ftp.SetUsername("bench");
    ftp.SetPassword(password);
    ftp.Connect();
    if (!WaitUntil([&] { return ftp.LoggedIn() && !ftp.Busy(); }, 20000))
        return Fail("no login: " + lastError);
    int before = completions;
    ftp.ChangeDirectory("/upload");
    if (!WaitUntil([&] { return completions > before && !ftp.Busy(); }, 20000) || !lastError.isEmpty())
        return Fail("cannot change to /upload: " + lastError);

    // The timer fires from the same loop that the engine's waits run: every late tick is
    // a moment the window could not have been repainted or answered a click.
    std::vector<double> gaps;
    double longestAtMs = 0;  // where in the upload the longest gap ended
    QElapsedTimer tickClock;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        gaps.push_back(tickClock.nsecsElapsed() / 1e6);
        if (gaps.back() >= *std::max_element(gaps.begin(), gaps.end()))
            longestAtMs = clock.nsecsElapsed() / 1e6;
        tickClock.restart();
        window.update();
    });
    clock.start();
    tickClock.start();
    ticker.start();
    before = completions;
    ftp.Upload(localFile, "big.bin");  // returns when the upload is over (it waits inside)
    WaitUntil([&] { return completions > before && !ftp.Busy(); }, 3600 * 1000);
    ticker.stop();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!lastError.isEmpty())
        return Fail("upload failed: " + lastError);
    const qint64 stored = QFileInfo(scratch.path() + "/root/upload/big.bin").size();
    if (stored != mib * 1024 * 1024)
        return Fail(QString("the server holds %1 bytes").arg(stored));
    if (gaps.empty())
        return Fail("the timer never ticked");

    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    const auto over50 = std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap > 50; });
    std::printf("bytes=%lld seconds=%.3f ticks=%zu longest_gap_ms=%.1f (ending at %.0f ms) p99_gap_ms=%.1f "
                "median_gap_ms=%.1f gaps_over_50ms=%lld\n",
                static_cast<long long>(stored), seconds, gaps.size(), sorted.back(), longestAtMs, p99,
                sorted[sorted.size() / 2], static_cast<long long>(over50));
    ftp.Quit();
    WaitUntil([&] { return !ftp.Connected(); }, 5000);
    return 0;
}
