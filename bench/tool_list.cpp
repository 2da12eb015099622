// Lists one remote folder through the engine and prints how long List took (from the
// call to OnListingDone), how many entries it gave and the peak memory of the process.
// Usage: tool_list host port user password folder [passive|active]
#include "ftp/Ftp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: tool_list host port user password folder [passive|active]\n");
        return 2;
    }
    TMFtp ftp;
    ftp.SetAutoRetry(false);
    ftp.SetServer(args[1]);
    ftp.Port = quint16(args[2].toUInt());
    ftp.SetUsername(args[3]);
    ftp.SetPassword(args[4]);
    ftp.SetPassive(args.size() < 7 || args[6] != "active");
    const QString folder = args[5];

    QElapsedTimer clock;
    qint64 listMs = -1;
    int failures = 0;
    ftp.OnFtpError = [&](TMFtp*, FtpError error, const QString& text) {
        std::fprintf(stderr, "error %d %s\n", int(error), qPrintable(text));
        ++failures;
    };
    ftp.OnLoggedIn = [&](TMFtp*) { QTimer::singleShot(0, [&] { ftp.ChangeDirectory(folder); }); };
    ftp.OnDirectoryChanged = [&](TMFtp*) {
        QTimer::singleShot(0, [&] {
            clock.start();
            ftp.List();
        });
    };
    ftp.OnListingDone = [&](TMFtp*) {
        listMs = clock.elapsed();
        app.exit(0);
    };
    QTimer::singleShot(600000, &app, [&] { app.exit(3); });
    ftp.Connect();
    const int code = app.exec();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("entries %d files %d folders %d list_ms %lld peak_rss_kb %ld\n",
                ftp.FileList()->Count() + ftp.DirectoryList()->Count(), ftp.FileList()->Count(),
                ftp.DirectoryList()->Count(), static_cast<long long>(listMs), usage.ru_maxrss);
    return code != 0 || failures ? 1 : 0;
}
