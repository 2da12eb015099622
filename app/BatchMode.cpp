// --batch: the uploads of the Send-To window without a window, for scripts and terminals.
#include <QCommandLineParser>
#include <QCoreApplication>

#include "terminal/BatchInterrupt.h"
#include "terminal/BatchSession.h"
#include "app/ConsoleText.h"
#include "app/ModeOptions.h"
#include "app/ModeRunners.h"
#include "ftp/TlsStream.h"
#include "remote/SiteProfile.h"

int RunBatch(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption onExists(QStringLiteral("on-exists"), {}, QStringLiteral("ask|overwrite|resume|skip"),
                                      QStringLiteral("ask"));
    parser.addOption(onExists);
    const QCommandLineOption trustCertificate(QStringLiteral("trust-certificate"), {}, QStringLiteral("FINGERPRINT"));
    parser.addOption(trustCertificate);
    const QCommandLineOption connections(QStringLiteral("connections"), {}, QStringLiteral("N"));
    parser.addOption(connections);
    if (!ParseModeArguments(parser, QStringLiteral("batch")))
        return 2;
    const std::optional<TOnExists> decision = OnExistsFromWord(parser.value(onExists));
    if (!decision) {
        ReportUsageError(QStringLiteral("--on-exists takes ask, overwrite, resume or skip, not '%1'").arg(parser.value(onExists)));
        return 2;
    }
    QStringList trusted;
    for (const QString& value : parser.values(trustCertificate)) {
        const QString fingerprint = NormalizeFingerprint(value);
        if (fingerprint.isEmpty()) {
            ReportUsageError(QStringLiteral("--trust-certificate takes a SHA-256 fingerprint (64 hexadecimal digits), not '%1'").arg(value));
            return 2;
        }
        trusted << fingerprint;
    }
    std::optional<int> connectionCount;
    if (parser.isSet(connections)) {
        connectionCount = NumberValue(parser.value(connections), MinConnections, MaxConnections);
        if (!connectionCount) {
            ReportUsageError(QStringLiteral("--connections needs a number from %1 to %2, not '%3'")
                                 .arg(MinConnections).arg(MaxConnections).arg(parser.value(connections)));
            return 2;
        }
    }
    QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        ReportUsageError(QStringLiteral("--batch needs a profile (FILE.S2M) and the files to send"));
        return 2;
    }
    const QString profile = files.takeFirst();

    TBatchSession session(profile, files, *decision);
    session.SetTrustedCertificates(trusted);
    if (connectionCount)
        session.Session().SetConnections(*connectionCount);
    const TBatchInterrupt interrupt([&session] { session.Session().Stop(); });
    const TBatchResult result = session.Run();

    QTextStream& out = StandardError();
    if (!result.sessionProblem.isEmpty())
        ReportError(result.sessionProblem);
    int stored = 0;
    for (const TBatchFileResult& file : result.files)
        stored += file.stored ? 1 : 0;
    out << QStringLiteral("%1 of %2 files stored.").arg(stored).arg(result.files.size()) << Qt::endl;
    for (const TBatchFileResult& file : result.files)
        if (!file.stored)
            out << QStringLiteral("  not stored: %1: %2").arg(file.argument, file.problem) << Qt::endl;
    return result.AllStored() ? 0 : 1;
}
