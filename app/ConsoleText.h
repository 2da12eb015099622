// Text output of the modes that run in a terminal: UTF-8 on standard output and
// standard error, and the one form of a usage error.
#pragma once

#include <QString>
#include <QTextStream>

QTextStream& StandardOutput();
QTextStream& StandardError();

// "CVSendFiles: <message>" and the hint to --help, on standard error.
void ReportUsageError(const QString& message);
// "CVSendFiles: <message>" on standard error.
void ReportError(const QString& message);
