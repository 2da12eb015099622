// --batch: the uploads of the Send-To window without a window, for scripts and terminals.
#include <QCommandLineParser>
#include <QCoreApplication>

#include "terminal/BatchInterrupt.h"
#include "terminal/BatchSession.h"
#include "app/ConsoleText.h"
#include "app/ModeOptions.h"
#include "app/ModeRunners.h"
#include "ftp/TlsStream.h"
#include "support/Fingerprint.h"
#include "remote/SiteProfile.h"

namespace {

// With "ask" as the default, a command line without this option passes the same word check as one
// that names it, so RunBatch needs no case for its absence.
const QCommandLineOption kOnExists(QStringLiteral("on-exists"), {}, QStringLiteral("ask|overwrite|resume|skip"),
                                  QStringLiteral("ask"));
const QCommandLineOption kTrustCertificate(QStringLiteral("trust-certificate"), {}, QStringLiteral("FINGERPRINT"));
const QCommandLineOption kConnections(QStringLiteral("connections"), {}, QStringLiteral("N"));
const QCommandLineOption kTrustHostKey(QStringLiteral("trust-host-key"), {}, QStringLiteral("SHA256:FINGERPRINT"));

// Each value of a --trust-... option in the form the batch face compares, or nullopt after
// saying which value is no fingerprint.
std::optional<QStringList> Fingerprints(const QCommandLineParser& parser, const QCommandLineOption& option,
                                        QString (*normalize)(const QString&), const char* form)
{
    // An empty list is a success: it means the option was not given. Only nullopt means a bad
    // value, so callers must test the optional and not the size of the list.
    QStringList fingerprints;
    for (const QString& value : parser.values(option)) {
        const QString fingerprint = normalize(value);
        // Both normalizers are read the same way here: an empty result marks the value as no
        // fingerprint. The first bad value ends the check, so one usage error is printed even when
        // several are wrong.
        if (fingerprint.isEmpty()) {
            ReportUsageError(QStringLiteral("--%1 takes %2, not '%3'").arg(option.names().first(), QLatin1String(form), value));
            return std::nullopt;
        }
        fingerprints << fingerprint;
    }
    return fingerprints;
}

}  // namespace

QList<QCommandLineOption> BatchOptions()
{
    return {kOnExists, kTrustCertificate, kTrustHostKey, kConnections};
}

int RunBatch(int& argc, char** argv)
{
    // ParseModeArguments reads QCoreApplication::arguments(), so the application object has to
    // exist before it is called.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(BatchOptions());
    if (!ParseModeArguments(parser, QStringLiteral("batch")))
        return 2;
    const std::optional<TOnExists> decision = OnExistsFromWord(parser.value(kOnExists));
    if (!decision) {
        ReportUsageError(QStringLiteral("--on-exists takes ask, overwrite, resume or skip, not '%1'").arg(parser.value(kOnExists)));
        return 2;
    }
    const std::optional<QStringList> certificates = Fingerprints(
        parser, kTrustCertificate, NormalizeFingerprint, "a SHA-256 fingerprint (64 hexadecimal digits)");
    // Host keys are looked at only after the certificates passed, which keeps a second usage error
    // from following the first.
    const std::optional<QStringList> hostKeys = certificates ? Fingerprints(
        parser, kTrustHostKey, NormalizeHostKeyFingerprint, "an SSH host key's SHA256 fingerprint as ssh-keygen -lf prints it")
        : std::nullopt;
    if (!certificates || !hostKeys)
        return 2;
    // Stays empty without --connections, and SetConnections is then not called, so the session
    // keeps the count it has.
    std::optional<int> connectionCount;
    if (parser.isSet(kConnections)) {
        connectionCount = NumberValue(parser.value(kConnections), MinConnections, MaxConnections);
        if (!connectionCount) {
            ReportUsageError(QStringLiteral("--connections needs a number from %1 to %2, not '%3'")
                                 .arg(MinConnections).arg(MaxConnections).arg(parser.value(kConnections)));
            return 2;
        }
    }
    QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        ReportUsageError(QStringLiteral("--batch needs a profile (FILE.S2M) and the files to send"));
        return 2;
    }
    // Removing the profile from the list leaves just the files to send: "a.S2M x y" gives the
    // profile a.S2M and the files x and y.
    const QString profile = files.takeFirst();

    TBatchSession session(profile, files, *decision);
    session.SetTrustedCertificates(*certificates);
    session.SetTrustedHostKeys(*hostKeys);
    if (connectionCount)
        session.Session().SetConnections(*connectionCount);
    // Declared after the session, so it is destroyed first: its callback holds a reference to the
    // session and must not outlive it.
    const TBatchInterrupt interrupt([&session] { session.Session().Stop(); });
    const TBatchResult result = session.Run();

    // The summary goes to standard error like the session log. With three files and one refused it
    // reads "2 of 3 files stored.", followed by one line for the refused file with its reason.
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
    // Tested after the summary is printed but before the result, so an interrupted run reports its
    // own status and not 0 or 1.
    if (interrupt.Interrupted())
        return TBatchInterrupt::InterruptedStatus;
    return result.AllStored() ? 0 : 1;
}
