// After the server has confirmed a stored file: the check of its copy against the local
// file (SIZE, or a checksum by HASH or XSHA256, XSHA1, XMD5, XCRC) and keeping the file's
// modification time (MFMT). The check is chosen when the upload begins, so that a
// checksum is computed from the bytes as they go out. A copy that differs is an error
// for that file, which then does not count as stored; a time that cannot be kept is a
// warning only.
#include "ftp/Ftp.h"

#include "ftp/StreamHash.h"

#include <QFileInfo>
#include <QTimer>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

// The checksum commands other than HASH, in order of preference.
constexpr struct {
    const char* command;
    THashAlgorithm algorithm;
} kChecksumCommands[] = {
    {"XSHA256", THashAlgorithm::Sha256},
    {"XSHA1", THashAlgorithm::Sha1},
    {"XMD5", THashAlgorithm::Md5},
    {"XCRC", THashAlgorithm::Crc32},
};

// HASH's algorithms, in order of preference.
constexpr THashAlgorithm kHashPreference[] = {THashAlgorithm::Sha256, THashAlgorithm::Sha1, THashAlgorithm::Md5};

// The number of hexadecimal digits of each algorithm's value.
int HexDigits(THashAlgorithm algorithm)
{
    switch (algorithm) {
    case THashAlgorithm::Sha256: return 64;
    case THashAlgorithm::Sha1: return 40;
    case THashAlgorithm::Md5: return 32;
    case THashAlgorithm::Crc32: return 8;
    }
    return 0;
}

bool IsHex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    return hex.match(text).hasMatch();
}

// The server's value in a checksum reply, lower case; empty when the reply holds none
// of the algorithm. HASH: "213 SHA-256 0-49 9f86d0... name"; the X commands: "250 9f86d0..."
// (some add the name or put the value last).
QString ValueFromReply(const QString& line, const QString& command, THashAlgorithm algorithm)
{
    const QStringList words = line.mid(4).split(u' ', Qt::SkipEmptyParts);
    if (command == u"HASH") {
        if (words.size() < 3 || HashAlgorithmFromName(words[0]) != algorithm)
            return {};
        const QString value = words[2];
        return IsHex(value) && value.size() == HexDigits(algorithm) ? value.toLower() : QString();
    }
    for (const QString& word : words) {
        if (!IsHex(word))
            continue;
        // CRC-32 values come without their leading zeros from some servers.
        if (algorithm == THashAlgorithm::Crc32 && word.size() <= 8)
            return word.toLower().rightJustified(8, u'0');
        if (word.size() == HexDigits(algorithm))
            return word.toLower();
    }
    return {};
}

QString DiffersText(const QString& name, const QString& detail)
{
    return TMFtp::tr("%1: stored, but the server's copy differs (%2)").arg(name, detail);
}

// What the server's reply to SIZE says of a stored file that should have `expected`
// bytes: Passed or Unchecked with the note for the log, or Differs with the error.
TLateCheckOutcome JudgeSizeReply(const QString& name, qint64 expected, const QString& line)
{
    using TState = TLateCheckOutcome::TState;
    if (!line.startsWith(u'2'))
        return {TState::Unchecked, name, TMFtp::tr("%1: not checked, the server refused SIZE: %2").arg(name, line)};
    bool ok = false;
    const qint64 size = line.mid(4).trimmed().toLongLong(&ok);
    if (!ok || size < 0)
        return {TState::Differs, name, DiffersText(name, TMFtp::tr("the server's SIZE reply \"%1\" is no size").arg(line))};
    if (size != expected)
        return {TState::Differs, name,
                DiffersText(name, TMFtp::tr("it has %1 bytes, the local file %2").arg(size).arg(expected))};
    return {TState::Passed, name,
            TMFtp::tr("%1: checked, the server's copy has the local size (%2 bytes)").arg(name).arg(size)};
}

}  // namespace

void TMFtp::NoteOnce(const QString& text)
{
    if (SessionNotes.contains(text))
        return;
    SessionNotes << text;
    NotifyInfo(fiSessionNote, text);
}

void TMFtp::ChooseStoredCheck()
{
    Transfer.Check = TTransfer::TCheck::None;
    Transfer.Hash.reset();
    if (FVerify == TVerifyMode::None)
        return;
    if (Transfer.AsciiFile) {
        Transfer.Check = TTransfer::TCheck::Text;
        return;
    }
    Transfer.Check = TTransfer::TCheck::Size;
    if (FVerify != TVerifyMode::Hash)
        return;
    if (FFeatures.Has(QStringLiteral("HASH"))) {
        // "SHA-256*;SHA-1;MD5": the starred one is the server's current choice.
        QStringList offered;
        QString current;
        for (const QString& entry : FFeatures.Parameters(QStringLiteral("HASH")).split(u';', Qt::SkipEmptyParts)) {
            QString name = entry.trimmed();
            const bool starred = name.endsWith(u'*');
            if (starred)
                name.chop(1);
            offered << name.toUpper();
            if (starred)
                current = name.toUpper();
        }
        for (const THashAlgorithm algorithm : kHashPreference) {
            const QString name = HashAlgorithmName(algorithm);
            if (!offered.contains(name))
                continue;
            Transfer.Check = TTransfer::TCheck::Hash;
            Transfer.HashCommand = QStringLiteral("HASH");
            Transfer.HashNeedsOpts = current != name;
            Transfer.Hash = std::make_shared<TStreamHash>(algorithm);
            return;
        }
    }
    for (const auto& entry : kChecksumCommands) {
        if (!FFeatures.Has(QLatin1String(entry.command)))
            continue;
        Transfer.Check = TTransfer::TCheck::Hash;
        Transfer.HashCommand = QLatin1String(entry.command);
        Transfer.Hash = std::make_shared<TStreamHash>(entry.algorithm);
        return;
    }
    NoteOnce(tr("The server offers no checksum command: stored files are checked by their size"));
}

void TMFtp::CheckStoredFile()
{
    switch (Transfer.Check) {
    case TTransfer::TCheck::None:
        KeepModificationTime();
        return;
    case TTransfer::TCheck::Text:
        NotifyInfo(fiSessionNote, tr("%1: sent as text, so its copy is not checked").arg(Transfer.RemoteName));
        KeepModificationTime();
        return;
    case TTransfer::TCheck::Size:
        StartSizeCheck();
        return;
    case TTransfer::TCheck::Hash:
        // Only a checksum of the whole file compares with the server's: a resumed file's
        // covers the part that was there (read from the local file) and the part sent.
        if (Transfer.Appended || Transfer.HashedBytes != Transfer.LocalSize) {
            StartSizeCheck(tr("only part of it was sent"));
            return;
        }
        SendHashCommand();
        return;
    }
}

// `why` tells why a checksum gave way to the size.
void TMFtp::StartSizeCheck(const QString& why)
{
    Transfer.Check = TTransfer::TCheck::Size;
    if (!why.isEmpty())
        NotifyInfo(fiSessionNote, tr("%1: checked by its size, since %2").arg(Transfer.RemoteName, why));
    if (!FFeatures.Has(QStringLiteral("SIZE")) || !SizeSupported) {
        NoteOnce(tr("The server does not announce SIZE: stored files are not checked"));
        KeepModificationTime();
        return;
    }
    if (Transfer.CheckLater && why.isEmpty() && !FKeepTimes) {
        // Stored as far as the server said; the check goes out with the next command.
        LateSizeCheck = {{TLateCheckOutcome::TState::Waiting, Transfer.RemoteName, {}}, ExpectedStoredSize()};
        FinishOperation();
        return;
    }
    SendCommand(QStringLiteral("SIZE ") + Transfer.RemoteName, &TMFtp::OnVerifySizeReply);
}

qint64 TMFtp::ExpectedStoredSize() const
{
    return (Transfer.Appended ? Transfer.RemoteSize : 0) + Transfer.LocalSize;
}

void TMFtp::OnVerifySizeReply(const QString& line)
{
    const TLateCheckOutcome verdict = JudgeSizeReply(Transfer.RemoteName, ExpectedStoredSize(), line);
    if (verdict.State == TLateCheckOutcome::TState::Differs) {
        SetTransferState(TTransferState::Failed);  // not counted as stored
        ErrorText = verdict.Text;
        NotifyError(feStoredCopyDiffers);
        FinishOperation();
        return;
    }
    NotifyInfo(fiSessionNote, verdict.Text);
    KeepModificationTime();
}

// ---- The size check that goes out with the next command ----------------------------
// The server answers commands in order: SIZE written in front of the next command is
// answered before it, and asks nothing of the stored file that SIZE right after the 226
// would not. What the engine does next (another file, a folder, QUIT) goes out in the
// same write, so the check costs no round trip of its own.

std::optional<qint64> TMFtp::ExistingTargetSize() const
{
    if (Transfer.Kind != TTransferKind::Upload || Transfer.RemoteSize <= 0)
        return std::nullopt;
    return Transfer.RemoteSize;
}

TLateCheckOutcome TMFtp::TakeLateCheck()
{
    // A check on its way keeps its place: its reply must still be read as its own.
    if (LateSizeCheck.Outcome.State == TLateCheckOutcome::TState::Waiting && LateSizeCheck.Written)
        return LateSizeCheck.Outcome;
    return std::exchange(LateSizeCheck, TLateSizeCheck{}).Outcome;
}

void TMFtp::CheckNow()
{
    if (LateSizeCheck.Outcome.State != TLateCheckOutcome::TState::Waiting || LateSizeCheck.Written)
        return;
    if (!BeginOperation())
        return;
    FCurrentOperation = opNone;
    LateSizeCheck.Written = true;
    LateSizeCheck.Alone = true;
    SendCommand(QStringLiteral("SIZE ") + LateSizeCheck.Outcome.RemoteName, &TMFtp::OnLateCheckAloneReply);
    WaitWhileBusy();
}

void TMFtp::OnLateCheckAloneReply(const QString& line)
{
    JudgeLateCheck(line);
    FinishOperation();
}

// The reply that answers the check written in front of another command; false for a
// reply to anything else.
bool TMFtp::TakeLateCheckReply(const QString& line)
{
    if (LateSizeCheck.Outcome.State != TLateCheckOutcome::TState::Waiting || !LateSizeCheck.Written ||
        LateSizeCheck.Alone)
        return false;
    ReplyLines.clear();
    if (ReplyTimer->isActive())
        StartReplyTimer();  // the reply the engine waits for is still to come
    if (!line.startsWith(u'1'))  // a preliminary reply answers nothing yet
        JudgeLateCheck(line);
    return true;
}

void TMFtp::JudgeLateCheck(const QString& line)
{
    LateSizeCheck.Outcome = JudgeSizeReply(LateSizeCheck.Outcome.RemoteName, LateSizeCheck.Expected, line);
    NotifyInfo(fiSessionNote, LateSizeCheck.Outcome.Text);
}

// The connection the check was to go out on is gone: the server confirmed the file, but
// whether its copy is whole is not known.
void TMFtp::LoseLateCheck(const QString& why)
{
    if (LateSizeCheck.Outcome.State != TLateCheckOutcome::TState::Waiting)
        return;
    LateSizeCheck.Outcome.State = TLateCheckOutcome::TState::Lost;
    LateSizeCheck.Outcome.Text = tr("%1: stored, but not checked: %2").arg(LateSizeCheck.Outcome.RemoteName, why);
    NotifyInfo(fiSessionNote, LateSizeCheck.Outcome.Text);
}

void TMFtp::SendHashCommand()
{
    if (Transfer.HashNeedsOpts) {
        SendCommand(QStringLiteral("OPTS HASH ") + HashAlgorithmName(Transfer.Hash->Algorithm()), &TMFtp::OnOptsHashReply);
        return;
    }
    SendCommand(Transfer.HashCommand + u' ' + Transfer.RemoteName, &TMFtp::OnHashReply);
}

void TMFtp::OnOptsHashReply(const QString& line)
{
    if (!line.startsWith(u'2')) {
        StartSizeCheck(tr("the server refused the checksum algorithm"));
        return;
    }
    Transfer.HashNeedsOpts = false;
    SendHashCommand();
}

void TMFtp::OnHashReply(const QString& line)
{
    if (!line.startsWith(u'2')) {
        StartSizeCheck(tr("the server refused %1").arg(Transfer.HashCommand));
        return;
    }
    const THashAlgorithm algorithm = Transfer.Hash->Algorithm();
    const QString theirs = ValueFromReply(line, Transfer.HashCommand, algorithm);
    if (theirs.isEmpty()) {
        StartSizeCheck(tr("the server's %1 reply cannot be read").arg(Transfer.HashCommand));
        return;
    }
    const QString ours = Transfer.Hash->Hex();
    if (theirs != ours) {
        StoredCopyDiffers(tr("its %1 is %2, the local file's %3").arg(HashAlgorithmName(algorithm), theirs, ours));
        return;
    }
    NotifyInfo(fiSessionNote, tr("%1: checked, the server's copy has the local %2 checksum")
                                  .arg(Transfer.RemoteName, HashAlgorithmName(algorithm)));
    KeepModificationTime();
}

void TMFtp::StoredCopyDiffers(const QString& detail)
{
    SetTransferState(TTransferState::Failed);  // not counted as stored
    ErrorText = DiffersText(Transfer.RemoteName, detail);
    NotifyError(feStoredCopyDiffers);
    FinishOperation();
}

void TMFtp::KeepModificationTime()
{
    if (!FKeepTimes) {
        FinishOperation();
        return;
    }
    if (!FFeatures.Has(QStringLiteral("MFMT"))) {
        NoteOnce(tr("This server cannot keep modification times (it does not announce MFMT)"));
        FinishOperation();
        return;
    }
    const QDateTime modified = QFileInfo(Transfer.LocalPath).lastModified().toUTC();
    if (!modified.isValid()) {
        NotifyInfo(fiSessionNote, tr("%1: the local modification time cannot be read").arg(Transfer.RemoteName));
        FinishOperation();
        return;
    }
    SendCommand(QStringLiteral("MFMT %1 %2").arg(modified.toString(QStringLiteral("yyyyMMddHHmmss")), Transfer.RemoteName),
                &TMFtp::OnMfmtReply);
}

// A refused MFMT leaves the file stored: it only keeps its server-side time.
void TMFtp::OnMfmtReply(const QString& line)
{
    if (!line.startsWith(u'2'))
        NotifyInfo(fiSessionNote, tr("Warning: %1 keeps the server's modification time: %2").arg(Transfer.RemoteName, line));
    FinishOperation();
}
