#include "remote/LogLinePrefix.h"

#include "remote/RemoteTypes.h"

#include <QCoreApplication>

namespace {

// Translated in the message log's context, where they were first written.
constexpr struct {
    TLogLineKind kind;
    const char* prefix;  // null: blanks
} kClassicPrefixes[] = {
    {TLogLineKind::Sent, QT_TRANSLATE_NOOP("TMFtpMessenger", "SENT:       ")},
    {TLogLineKind::Error, QT_TRANSLATE_NOOP("TMFtpMessenger", "ERROR:      ")},
    {TLogLineKind::Exception, QT_TRANSLATE_NOOP("TMFtpMessenger", "Exception:  ")},
    {TLogLineKind::Reply, nullptr},
    {TLogLineKind::Status, QT_TRANSLATE_NOOP("TMFtpMessenger", "STATUS:     ")},
};

}  // namespace

QString LogLinePrefix(int kind)
{
    for (const auto& entry : kClassicPrefixes)
        if (static_cast<int>(entry.kind) == kind)
            return entry.prefix ? QCoreApplication::translate("TMFtpMessenger", entry.prefix) : QString(12, u' ');
    return {};
}
