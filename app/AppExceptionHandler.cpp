/*
 * Sorts an escaped exception into one of two ways out. HandleAppException asks IsLoggedSilently,
 * which tries the type list first and the message text second; a match goes to AppendToErrorLog,
 * anything else to the function held by ShowError. Both ways take their text from
 * ExceptionMessage, so log and box word an error alike.
 */
#include "app/AppExceptionHandler.h"

#include "platform/FormatSettings.h"
#include "platform/ProgramFolders.h"
#include "support/Errors.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <any>
#include <functional>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <variant>

namespace {

// Matches derived types too: std::bad_any_cast passes the test for std::bad_cast. The pointer form
// of the cast gives null on a mismatch, where the reference form would throw.
template <typename T>
bool IsA(const std::exception& error)
{
    return dynamic_cast<const T*>(&error) != nullptr;
}

// The programming-fault kinds: our own and the standard library's range, arithmetic,
// cast and access errors.
constexpr bool (*kSilentKinds[])(const std::exception&) = {
    &IsA<EProgrammingFault>,
    &IsA<std::out_of_range>,
    &IsA<std::length_error>,
    &IsA<std::range_error>,
    &IsA<std::overflow_error>,
    &IsA<std::underflow_error>,
    &IsA<std::domain_error>,
    &IsA<std::bad_cast>,
    &IsA<std::bad_typeid>,
    &IsA<std::bad_variant_access>,
    &IsA<std::bad_optional_access>,
    &IsA<std::bad_function_call>,
};

// Hands out a reference to the one stored function, so SetShowErrorFunction can replace it. It
// must hold a callable, as HandleAppException calls it unchecked.
TShowErrorFunction& ShowError()
{
    static TShowErrorFunction show = [](const QString& message) {
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                              message);
    };
    return show;
}

}  // namespace

bool IsLoggedSilently(const std::exception& error)
{
    for (const auto isKind : kSilentKinds)
        if (isKind(error))
            return true;
    // Catches range errors of other types by their wording; "Index Out Of Bounds" matches after
    // lowering.
    return ExceptionMessage(error).toLower().contains(QLatin1String("out of bounds"));
}

QString ExceptionMessage(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const ESkifferError*>(&error))
        return ours->Message();
    return QString::fromLocal8Bit(error.what());
}

QString ErrorLogPath()
{
    // Only builds the path. If the Data folder is absent, opening the log fails and
    // AppendToErrorLog drops the entry.
    return QDir(ProgramFolder()).filePath(QStringLiteral("Data/Errors_S2.log"));
}

void AppendToErrorLog(const QString& logPath, const QString& message, const QDateTime& when)
{
    try {
        QFile log(logPath);
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const TFormatSettings& formats = FormatSettings();
        const QString stamp = when.toString(formats.ShortDateFormat + u' ' + formats.LongTimeFormat);
        // The file is not opened in text mode, so the CR LF written here reaches the disk
        // unchanged.
        log.write((stamp + QStringLiteral(": ") + message + QStringLiteral("\r\n")).toUtf8());
    } catch (...) {
    }
}

void HandleAppException(QObject*, const std::exception& error)
{
    if (IsLoggedSilently(error))
        AppendToErrorLog(ErrorLogPath(), ExceptionMessage(error), QDateTime::currentDateTime());
    else
        ShowError()(ExceptionMessage(error));
}

void SetShowErrorFunction(TShowErrorFunction show)
{
    ShowError() = std::move(show);
}
