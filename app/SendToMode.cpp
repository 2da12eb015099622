/*
 * Creates and removes the file managers' "Send to" entries from the command line. Both runners
 * accept the same options, check how many profiles were given and pass the work to InstallSendTo
 * or UninstallSendTo. The result comes back through Report, which prints it and turns it into the
 * exit code. A usage mistake ends with 2 before either function is called; otherwise 0 or 1
 * follows the result's ok flag.
 */
#include <QCoreApplication>

#include "app/ConsoleText.h"
#include "app/ModeRunners.h"
#include "desktop/SendToInstaller.h"

namespace {

const QCommandLineOption kFileManagersOption(
    QStringLiteral("file-managers"), QStringLiteral("only these file managers (comma-separated)"),
    QStringLiteral("LIST"));

QStringList FileManagers(const QCommandLineParser& parser)
{
    // "a,,b" gives a and b. Without the option the value is empty, and so is the list.
    return parser.value(kFileManagersOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

int Report(const TSendToResult& result)
{
    for (const QString& line : result.done)
        StandardOutput() << line << Qt::endl;
    // Errors are printed even when ok is set; the exit code depends on ok alone.
    for (const QString& line : result.errors)
        ReportError(line);
    return result.ok ? 0 : 1;
}

}  // namespace

QList<QCommandLineOption> SendToOptions()
{
    return {kFileManagersOption};
}

int RunInstallSendTo(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(SendToOptions());
    if (!ParseModeArguments(parser, QStringLiteral("install-send-to")))
        return 2;
    if (parser.positionalArguments().size() != 1) {
        ReportUsageError(QStringLiteral("--install-send-to needs exactly one profile (FILE.S2M)"));
        return 2;
    }
    // applicationFilePath needs the application object created above.
    return Report(InstallSendTo(parser.positionalArguments().first(), QCoreApplication::applicationFilePath(),
                                SendToPlacesFromEnvironment(), FileManagers(parser)));
}

int RunUninstallSendTo(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(SendToOptions());
    if (!ParseModeArguments(parser, QStringLiteral("uninstall-send-to")))
        return 2;
    const QStringList profiles = parser.positionalArguments();
    if (profiles.size() > 1) {
        ReportUsageError(QStringLiteral("--uninstall-send-to takes at most one profile"));
        return 2;
    }
    // No profile is passed on as nullopt, not as an empty name.
    const TSendToResult result = UninstallSendTo(
        profiles.isEmpty() ? std::nullopt : std::optional(profiles.first()), SendToPlacesFromEnvironment(),
        FileManagers(parser));
    // Success with nothing done would otherwise give no sign that nothing matched.
    if (result.ok && result.done.isEmpty())
        StandardOutput() << "No \"Send to\" entries of this program were found." << Qt::endl;
    return Report(result);
}
