/*
 * Words an engine error for the user. Heard watches the notifications and remembers the latest
 * refusal; Of then takes the first source that has text, so the replies must have gone through
 * Heard before Of is asked.
 */
#include "ftp/FailureText.h"

#include <algorithm>
#include <iterator>

namespace {

// Words for the codes the engine reports without a text of its own.
constexpr struct {
    FtpError code;
    const char* text;
} kOwnWords[] = {
    {feInternalError, "an internal error of the FTP engine"},
    {feCommandFailed, "the server refused a command"},
    {feNoServer, "no server is named"},
    {feLocalFileError, "the local file cannot be opened"},
    {feLocalReadError, "the local file cannot be read"},
    {feNoRemoteFile, "the remote file was not found"},
    {feGreetingFailed, "the server refused the connection"},
    {feSessionClosed, "the connection to the server closed"},
    {feDataConnectionFailed, "the data connection failed"},
};

}  // namespace

QString JoinOnce(const QStringList& failures)
{
    QStringList once;
    for (qsizetype i = 0; i < failures.size(); ++i) {
        const QString& failure = failures[i];
        // Equal texts do not count here, or two copies of one failure would each drop the other;
        // once.contains keeps the first copy.
        const bool saidElsewhere = std::any_of(failures.cbegin(), failures.cend(), [&](const QString& other) {
            return &other != &failure && other != failure && other.contains(failure);
        });
        if (!saidElsewhere && !once.contains(failure))
            once << failure;
    }
    return once.join(QLatin1String("; "));
}

void TFailureText::Heard(FtpInfo info, const QString& text)
{
    if (info != fiReceived)
        return;
    // Any other received text, such as "226 Done", clears the stored refusal, so that a later
    // error is not blamed on it.
    const bool refusal = text.startsWith(u'4') || text.startsWith(u'5');
    lastRefusal_ = refusal ? text.trimmed() : QString();
}

QString TFailureText::Of(FtpError error, const QString& engineText) const
{
    // Text of nothing but blanks counts as none.
    if (!engineText.trimmed().isEmpty())
        return engineText.trimmed();
    if (!lastRefusal_.isEmpty())
        return lastRefusal_;
    if (const QString text = FtpErrorDefaultText(error); !text.isEmpty())
        return text;
    for (const auto& entry : kOwnWords)
        if (entry.code == error)
            return QString::fromLatin1(entry.text);
    // Names the bare number, so the answer is never empty.
    return QStringLiteral("error %1 of the FTP engine").arg(int(error));
}
