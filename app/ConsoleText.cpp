/*
 * Gives the terminal modes one shared text stream each for standard output and standard error,
 * built on first use, and flushes every error line as it is written.
 */
#include "app/ConsoleText.h"

#include <cstdio>

#include "app/ProgramInfo.h"

QTextStream& StandardOutput()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& StandardError()
{
    static QTextStream stream(stderr);
    return stream;
}

void ReportError(const QString& message)
{
    StandardError() << ProgramName << ": " << message << Qt::endl;
}

void ReportUsageError(const QString& message)
{
    ReportError(message);
    StandardError() << "Try '" << ProgramName << " --help' for more information." << Qt::endl;
}
