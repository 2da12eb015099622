// Remote paths: the engine keeps every path in "/" form and converts it into the
// server's own form (VMS, MVS, HP 3000) just before it goes out, and back on the way in.
#include "ftp/Ftp.h"

namespace {

bool IsVms(TMFtpServerType type)
{
    return type == ftpstVmsMultinet || type == ftpstVmsUcx;
}

// Removes one trailing "/", then appends one when `add`; an empty result is "/".
QString TrailingSlash(const QString& text, bool add)
{
    // Just one slash goes: "a//" without `add` becomes "a/". The root "/" is emptied by the chop
    // and restored by the last line.
    QString result = text;
    if (result.endsWith(u'/'))
        result.chop(1);
    if (add)
        result += u'/';
    return result.isEmpty() ? QStringLiteral("/") : result;
}

QString WithoutLeadingSlash(const QString& path)
{
    return path.startsWith(u'/') ? path.mid(1) : path;
}

}  // namespace

// For VMS this undoes FromServerPath: "/DISK:[A]/B/C" loses its first slash, the folders after the
// bracket become ".B.C", and the "]" moves to the end, giving "DISK:[A.B.C]". A path without "]"
// goes out untouched, leading slash included.
QString TMFtp::ToServerPath(const QString& path)
{
    if (IsVms(FServerType)) {
        const QString p = WithoutLeadingSlash(path);
        const qsizetype bracket = p.indexOf(u']');
        if (bracket < 0)
            return path;
        QString tail = p.mid(bracket + 1);
        tail.replace(u'/', u'.');
        return p.left(bracket) + tail + u']';
    }
    if (FServerType == ftpstMVS) {
        if (!path.contains(u'/'))
            return path;
        QString result = path;
        result.replace(u'/', u'.');
        // The outer slashes have become dots by now and would be empty qualifiers: "/USER/DATA/"
        // gives "USER.DATA". The root "/" ends up empty.
        if (result.endsWith(u'.'))
            result.chop(1);
        if (result.startsWith(u'.'))
            result.remove(0, 1);
        return result;
    }
    if (FServerType == ftpstHP3000) {
        // A bare name is put behind the current folder: "FILE" in "/ACCT/GRP" becomes
        // "/ACCT/GRP/FILE". The result therefore depends on FCurrentDirectory being up to date.
        if (!path.contains(u'/'))
            return TrailingSlash(TrailingSlash(FCurrentDirectory, true) + path, false);
        return TrailingSlash(path, false);
    }
    return path;
}

QString TMFtp::FromServerPath(const QString& path) const
{
    if (IsVms(FServerType)) {
        const QString p = WithoutLeadingSlash(path);
        if (!p.contains(QLatin1String(":[")))
            return path;
        // Only the first folder stays in the brackets; deeper ones become "/" parts:
        // "DISK:[A.B.C]" turns into "/DISK:[A]/B/C". Without a dot there is one folder, and only
        // the slash is added in front.
        const qsizetype dot = p.indexOf(u'.');
        if (dot >= 0) {
            QString tail = p.mid(dot);
            tail.replace(u'.', u'/');
            tail.chop(1);  // the closing "]"
            return u'/' + p.left(dot) + u']' + tail;
        }
        return u'/' + p.left(p.size() - 1) + u']';
    }
    if (FServerType == ftpstMVS) {
        QString p = WithoutLeadingSlash(path);
        p.replace(u'.', u'/');
        const qsizetype slash = p.indexOf(u'/');
        // The first qualifier is dropped, since the bare CWD in SendCwd leads back to it:
        // "USER.A.B" becomes "/A/B". A single qualifier without a dot is kept.
        if (slash >= 0)
            p.remove(0, slash + 1);
        return u'/' + p;
    }
    return path;
}

void TMFtp::ReadPwdReply(const QString& line)
{
    // Such a line is passed over before the quotes are looked at, so the folder already known
    // stays.
    if (FServerType == ftpstHP3000 && line.toLower().contains(QLatin1String("current session")))
        return;
    const qsizetype quote = line.indexOf(u'"');
    if (quote < 0)
        return;
    QString text = line.mid(quote + 1, 999);
    const qsizetype end = text.indexOf(u'"');
    text = end < 0 ? QString() : text.left(end);
    // Done before the conversion, because FromServerPath and everything after it reckon with "/"
    // as the separator.
    text.replace(u'\\', u'/');
    FCurrentDirectory = FromServerPath(text);
}

QString TMFtp::RemoteFilePath(const QString& name)
{
    return FServerType == ftpstHP3000 ? ToServerPath(name) : name;
}

QString TMFtp::StripVmsVersion(const QString& name) const
{
    if (!IsVms(FServerType))
        return name;
    // Tested only on VMS, as ";" may be an ordinary character in names elsewhere. "A.TXT;3" gives
    // "A.TXT" here and "3" in ExtractVmsVersion.
    const qsizetype semicolon = name.indexOf(u';');
    return semicolon < 0 ? name : name.left(semicolon);
}

QString TMFtp::ExtractVmsVersion(const QString& name) const
{
    if (!IsVms(FServerType))
        return QString();
    const qsizetype semicolon = name.indexOf(u';');
    return semicolon < 0 ? QString() : name.mid(semicolon + 1);
}

// ---- Changing folders ----------------------------------------------------------------

void TMFtp::ChangeDirectory(const QString& path)
{
    if (!BeginOperation())
        return;
    FCurrentOperation = opChangeDir;
    const QString target = path.trimmed().isEmpty() ? QStringLiteral("/") : path;
    // The handlers end the operation, either OnCwdReply itself or OnPwdReply after it;
    // WaitWhileBusy waits for that.
    SendCwd(TrailingSlash(target, false), &TMFtp::OnCwdReply);
    WaitWhileBusy();
}

// MVS servers want a bare CWD (back to the login's qualifier) before an absolute path;
// both exchanges belong to the one operation, so the bare one goes first and its reply
// sends the converted one.
void TMFtp::SendCwd(const QString& slashPath, TReplyHandler continuation)
{
    const QString command = QStringLiteral("CWD ") + ToServerPath(slashPath);
    if (FServerType == ftpstMVS && slashPath.contains(u'/')) {
        // Both fields must be set before the bare CWD goes out, because OnMvsBareCwdReply takes
        // the second command and its handler from them.
        PendingCwdCommand = command;
        PendingCwdContinuation = continuation;
        SendCommand(QStringLiteral("CWD"), &TMFtp::OnMvsBareCwdReply);
        return;
    }
    SendCommand(command, continuation);
}

void TMFtp::OnMvsBareCwdReply(const QString& line)
{
    // Copied and cleared first, so that no old handler is left behind when the next command
    // starts.
    const TReplyHandler continuation = PendingCwdContinuation;
    PendingCwdContinuation = nullptr;
    // If the bare CWD is refused, the real one is never sent. The refusal goes to the waiting
    // handler, which judges it as if it answered the path itself.
    if (line.startsWith(u'2'))
        SendCommand(PendingCwdCommand, continuation);
    else if (continuation)
        (this->*continuation)(line);
}

void TMFtp::OnCwdReply(const QString& line)
{
    if (!line.startsWith(u'2')) {
        ErrorText = FtpErrorDefaultText(feAccessDenied);
        NotifyError(feAccessDenied);
        // Every outcome must either finish the operation or send another command whose handler
        // does; otherwise ChangeDirectory would keep waiting.
        FinishOperation();
    } else if (line.contains(u'"')) {
        // A quoted text in the reply already names the new folder, which saves the PWD exchange.
        ReadPwdReply(line);
        FinishOperation();
    } else {
        SendCommand(QStringLiteral("PWD"), &TMFtp::OnPwdReply);
    }
}

void TMFtp::OnPwdReply(const QString& line)
{
    // FCurrentDirectory changes only through ReadPwdReply, so a refused PWD leaves the earlier
    // text in place.
    if (line.startsWith(u'2'))
        ReadPwdReply(line);
    else
        NotifyError(feCommandFailed);
    FinishOperation();
}
