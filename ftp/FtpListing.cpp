// Listing the remote current directory into FileList and DirectoryList (from the
// directory cache, or with TYPE A, a data connection and LIST), and the keep-alive by an
// empty listing. The steps read top to bottom in the order of the exchange.
#include "ftp/Ftp.h"

#include "cache/FtpCache.h"
#include "ftp/ListingClassifier.h"
#include "ftp/MlsdParse.h"
#include "platform/ProgramFolders.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace {

// A short VMS line held back to be joined with the next one: VMS servers wrap long
// names onto a line of their own. Program-wide, like the classifier's MVS state.
QString& PendingVmsText()
{
    static QString text;
    return text;
}

constexpr int VmsWrappedLineLimit = 50;
constexpr int WouldBlock = 10035;
constexpr int NotASocket = 10038;
const QByteArray LineEnd = QByteArrayLiteral("\r\n");

// The clock that the dates of listing lines are read against, asked at most once a
// second: the local time costs more to ask for than a line costs to read, and the date
// texts already read stay valid while it stands still.
QDateTime ListingClock()
{
    thread_local QElapsedTimer age;
    thread_local QDateTime now;
    constexpr qint64 RefreshMs = 1000;
    if (!age.isValid() || age.elapsed() >= RefreshMs) {
        now = QDateTime::currentDateTime();
        age.start();
    }
    return now;
}

bool IsVmsType(TMFtpServerType type) { return type == ftpstVmsMultinet || type == ftpstVmsUcx; }

// A VMS name without its version (";3") and the version alone, as StripVmsVersion and
// ExtractVmsVersion give them; other servers' names have no version.
QStringView WithoutVmsVersion(QStringView name, bool vms)
{
    const qsizetype semicolon = vms ? name.indexOf(u';') : -1;
    return semicolon < 0 ? name : name.first(semicolon);
}

QStringView VmsVersion(QStringView name, bool vms)
{
    const qsizetype semicolon = vms ? name.indexOf(u';') : -1;
    return semicolon < 0 ? QStringView() : name.sliced(semicolon + 1);
}

// Whether a VMS text may be the start of an entry that goes on in the next line: a
// short text (not a header or the totals), or a name with its version alone however
// long (the server wrapped the rest of its columns onto the next line).
bool IsWrappedVmsStart(const QString& joined)
{
    if (joined.contains(u":[") || joined.contains(u"total of", Qt::CaseInsensitive))
        return false;
    const QString trimmed = TrimText(joined);
    const bool loneName = trimmed.contains(u';') && !trimmed.contains(u' ');
    return loneName || joined.size() <= VmsWrappedLineLimit;
}

// Nothing but blanks and control characters: what TrimText would leave empty.
bool IsBlank(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 32; });
}

}  // namespace

QString TMFtp::ListingFile()
{
    return ProgramFolder() + QStringLiteral("/Temp/Listing.txt");
}

// ---- Starting a listing -------------------------------------------------------------

void TMFtp::List()
{
    if (FDoingCancel || !FLoggedIn)
        return;
    if (FBusy) {
        BeginOperation();  // reports "Already busy"; the running operation goes on
        return;
    }
    FCurrentOperation = opList;
    CloseListingFile();  // a listing that failed may have left it open
    QFile::remove(ListingFile());

    if (FCache) {
        const QString dirs = DirCacheFileName(Server(), FUsername, FCurrentDirectory, true, Port);
        const QString files = DirCacheFileName(Server(), FUsername, FCurrentDirectory, false, Port);
        const bool dirsRead = LoadDirCache(dirs, *FDirectoryList, FCacheExpire);
        if (dirsRead && LoadDirCache(files, *FFileList, FCacheExpire)) {
            ListedFromCache = true;
            FinishOperation();
            return;
        }
    }
    if (!BeginOperation())
        return;
    FCurrentOperation = opList;
    ListedFromCache = false;
    BeginTransfer(TTransferKind::Listing);
    UseType(QStringLiteral("A"), &TMFtp::ListingTypeInForce, true);
    WaitWhileBusy();
}

// ---- Setting up the data connection -------------------------------------------------

// A listing's TYPE must be accepted before its data connection is prepared.
void TMFtp::ListingTypeInForce()
{
    const bool keepAlive = Transfer.Kind == TTransferKind::KeepAliveListing;
    PrepareDataConnection(keepAlive ? &TMFtp::SendKeepAliveListCommand : &TMFtp::SendListCommand);
}

void TMFtp::InstallListingHandlers(void (TMFtp::*reader)(TMSocket*))
{
    FDataSocket->OnReadReady = [this, reader](TMSocket* socket) {
        RestartDataTimer();  // data moves
        (this->*reader)(socket);
    };
    FDataSocket->OnClosed = [this](TMSocket* socket) { ListingDataClosed(socket); };
    FDataSocket->OnWriteReady = nullptr;
    const TNotifyEvent established = [this](TMSocket* socket) { DataConnectedForListing(socket); };
    if (FPassive) {
        FDataSocket->OnConnected = established;
    } else {
        FListenSocket->OnAcceptReady = established;
        // Some servers connect as soon as PORT is accepted, before this step had a handler.
        if (!FDataSocket->SocketConnected())
            FListenSocket->RepeatPendingAccept();
    }
}

// MLSD gives exact types, sizes and times; a file mask needs LIST, which takes one.
bool TMFtp::UseMlsd() const
{
    if (MlsdRefused || !FFileMask.isEmpty())
        return false;
    switch (FListCommand) {
    case TListCommand::Mlsd: return true;
    case TListCommand::List: return false;
    case TListCommand::Auto: return FFeatures.Has(QStringLiteral("MLST"));
    }
    return false;
}

void TMFtp::SendListCommand()
{
    InstallListingHandlers(&TMFtp::ListingReader);
    NewFileList->Clear();
    NewDirectoryList->Clear();
    UnreadLines = 0;
    ListingExtent = TListingExtent::Whole;
    ListingSaidFailed = false;
    MvsListKind() = 0;
    PendingVmsText().clear();
    Transfer.Mlsd = UseMlsd();
    SendTransferCommand(Transfer.Mlsd ? QStringLiteral("MLSD") : TrimText(QStringLiteral("LIST ") + FFileMask),
                        &TMFtp::OnListReply);
    NotifyInfo(fiListingStarted);
}

// ---- Reading ------------------------------------------------------------------------

TListingRead TMFtp::ReceiveListingLines()
{
    QByteArray chunk(FDataSocket->ReceiveSize, Qt::Uninitialized);
    const int got = FDataSocket->ReceiveData(chunk.data(), int(chunk.size()));
    const int error = FDataSocket->LastSocketError;
    if (got <= 0) {
        if (error != 0 && error != WouldBlock && !TransferAborting() && error != NotASocket)
            CloseWithError(feDataConnectionFailed);
        return {};
    }
    TListingRead read;
    qsizetype length = got;
    const qsizetype zero = QByteArrayView(chunk.data(), got).indexOf('\0');
    if (zero >= 0)
        length = zero;  // a zero byte ends the chunk
    if (length == 0 && zero < 0)
        return {};
    FBytesTransferred += length;
    // Lines are handled only after the whole read is cut: handling one may run a nested
    // event loop that reads again.
    read.Text.reserve(length + length / 16 + 2);
    ListingLineRest.Feed(
        QByteArrayView(chunk.data(), length),
        [&](QByteArrayView line) {
            // Copied by hand: two library appends per line cost more than the copying.
            const qsizetype start = read.Text.size();
            read.Lines.append({TListingLine::lkLine, start, line.size()});
            read.Text.resize(start + line.size() + LineEnd.size());
            char* out = std::copy_n(line.data(), line.size(), read.Text.data() + start);
            std::copy_n(LineEnd.data(), LineEnd.size(), out);
        },
        [&](qint64 dropped) { read.Lines.append({TListingLine::lkTooLong, 0, dropped}); });
    if (zero >= 0 && got - zero > 1)
        read.Lines.append({TListingLine::lkAfterZeroByte, 0, got - zero - 1});
    return read;
}

void TMFtp::WriteListingFile(const QByteArray& text)
{
    if (!ListingOut) {
        // Unbuffered: whatever was read is in the file at once, as a reader expects.
        ListingOut = std::make_unique<QFile>(ListingFile());
        if (!ListingOut->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            ListingOut.reset();  // tried again with the next read
            return;
        }
    }
    ListingOut->write(text);
}

void TMFtp::CloseListingFile()
{
    ListingOut.reset();
}

void TMFtp::ReportDroppedListingData(const TListingLine& dropped)
{
    const QString text =
        dropped.Kind == TListingLine::lkTooLong
            ? tr("A listing line of %1 bytes was dropped: lines longer than %2 bytes are not read.")
                  .arg(dropped.Length)
                  .arg(TListingLineReader::MaxLineBytes)
            : tr("%1 bytes of listing data after a zero byte were dropped.").arg(dropped.Length);
    NotifyInfo(fiListingDataDropped, text);
}

void TMFtp::ListingReader(TMSocket*)
{
    const TListingRead read = ReceiveListingLines();
    if (read.Lines.isEmpty())
        return;
    if (ListingBoundReached()) {
        CutListingOff();
        return;
    }
    // The listing file gets the same lines in the same order, in one write per read.
    if (!read.Text.isEmpty())
        WriteListingFile(read.Text);
    // A read of plain ASCII lines (nearly every listing's) is decoded in one piece, and
    // its lines are read as views of that text.
    const QString text = NameCodec.DecodesAsLatin1(read.Text) ? QString::fromLatin1(read.Text) : QString();
    const QDateTime now = ListingClock();
    // Asked once a read: no one's handler runs while no one listens, so no one can
    // start listening in the middle of the read.
    const bool listened = InfoListened();
    for (const TListingLine& line : read.Lines) {
        if (line.Kind != TListingLine::lkLine) {
            ReportDroppedListingData(line);
        } else if (ListingBoundReached()) {
            CutListingOff();
            return;
        } else if (!text.isNull()) {
            HandleListingLine(QStringView(text).sliced(line.Start, line.Length), now, listened);
        } else {
            HandleListingLine(DecodeListingLine(read.LineAt(line)), now, listened);
        }
    }
}

void TMFtp::SetListingBounds(int entries, qint64 bytes)
{
    ListingEntryBound = std::clamp(entries, 1, MaxListingEntries);
    ListingByteBound = std::clamp<qint64>(bytes, 1, MaxListingBytes);
}

bool TMFtp::ListingBoundReached() const
{
    return FBytesTransferred > ListingByteBound ||
           qint64(NewFileList->Count()) + NewDirectoryList->Count() >= ListingEntryBound;
}

void TMFtp::CutListingOff()
{
    ListingExtent = TListingExtent::CutOff;
    ++UnreadLines;  // the rest of the folder
    qint64 dropped = 0;
    ListingLineRest.TakeRest(dropped);  // a line begun is not read either
    NotifyInfo(fiListingDataDropped,
               tr("The listing was cut off after %1 entries and %2 MiB: listings beyond %3 entries or %4 MiB are not "
                  "read further, so this folder is shown incomplete.")
                   .arg(qint64(NewFileList->Count()) + NewDirectoryList->Count())
                   .arg(double(FBytesTransferred) / (1 << 20), 0, 'f', 1)
                   .arg(ListingEntryBound)
                   .arg(double(ListingByteBound) / (1 << 20)));
    ElapsedTime = TransferClock.isValid() ? TransferClock.elapsed() : 0;
    ResetDataSockets();
    NotifyInfo(fiListingReceived);
    NotifyInfo(fiTransferDone);
    DataSideEnded();
}

bool TMFtp::InfoListened() const
{
    return OnFtpInfo || std::any_of(InfoListeners.cbegin(), InfoListeners.cend(),
                                    [](const InfoSlot& slot) { return bool(slot.handler); });
}

void TMFtp::HandleListingLine(QStringView received, const QDateTime& now, bool listened)
{
    // The text of a line is made only for someone who reads it.
    if (listened)
        NotifyInfo(fiProgress, received.toString());
    if (Transfer.Mlsd) {
        const QString line = received.toString();
        const TListingLineResult entry = ParseMlsdLine(line);
        if (entry.Success)
            AddListingEntry(TListingEntry::Of(entry), listened);
        else if (MlsdLineUnread(line))
            ++UnreadLines;
        return;
    }
    const bool vms = IsVmsType(FServerType);
    QString line;
    if (vms) {
        const QString joined = PendingVmsText() + u' ' + received.toString();
        if (IsWrappedVmsStart(joined)) {
            PendingVmsText() = joined;
            return;
        }
        line = TrimText(joined);
    }
    try {
        // Nearly every line of nearly every listing: its entry is added straight from
        // the line, without a string for each value.
        TListingEntry quick;
        if (!vms && ReadUnixStyleEntry(FServerType, received, now, quick)) {
            AddListingEntry(quick, listened);
        } else {
            if (!vms)
                line = received.toString();
            const TListingLineResult entry = ParseListingLine(FServerType, line, now);
            if (entry.Success)
                AddListingEntry(TListingEntry::Of(entry), listened);
            else if (!IsBlank(line) && !line.startsWith(QLatin1String("total "), Qt::CaseInsensitive))
                ++UnreadLines;
        }
    } catch (const std::exception&) {
        ++UnreadLines;
        return;  // the line is dropped; a held-back VMS text stays for the next one
    }
    PendingVmsText().clear();
}

void TMFtp::AddListingEntry(const TListingEntry& entry, bool listened)
{
    QStringView name = entry.Name;
    if (name.endsWith(u'/'))
        name.chop(1);
    const bool vms = IsVmsType(FServerType);
    if (entry.IsDirectory) {
        if (name == u"." || name == u"..")
            return;
        QString dataSet;
        if (FServerType == ftpstMVS) {
            // A data set name keeps only its first qualifier: the level it opens.
            dataSet = name.toString();
            dataSet.replace(u'.', u'/');
            const qsizetype slash = dataSet.indexOf(u'/');
            if (slash > 0)
                dataSet.truncate(slash);
            name = dataSet;
        }
        const QStringView key = WithoutVmsVersion(name, vms);
        if (IsBlank(key) ||
            !NewDirectoryList->AddIfNew(key, entry.Attributes.isEmpty() ? QStringView(u"d") : entry.Attributes,
                                        entry.Date, entry.Size, entry.Link, QStringView(), VmsVersion(name, vms)))
            return;
        if (listened)
            NotifyInfo(fiItemFound, QStringLiteral("Folder"));
        return;
    }
    if (IsBlank(name) ||
        !NewFileList->AddIfNew(WithoutVmsVersion(name, vms), entry.Attributes.isEmpty() ? QStringView(u"-") : entry.Attributes,
                               entry.Date, entry.Size, entry.Link, QStringView(), VmsVersion(name, vms)))
        return;
    if (listened)
        NotifyInfo(fiItemFound, QStringLiteral("File"));
}

// ---- Reply to LIST ------------------------------------------------------------------

bool TMFtp::TakeListReply(const QString& line)
{
    if (line.startsWith(u'1'))
        return true;  // also one that comes late, after the final reply
    if (line.startsWith(u'2')) {
        // "226 Transfer done (but failed to open directory)": confirmed, but not whole.
        if (line.contains(QLatin1String("fail"), Qt::CaseInsensitive))
            ListingSaidFailed = true;
        if (Transfer.State != TTransferState::WaitingForDataEnd)
            FinalReplyArrived();
        return true;
    }
    ResetDataSockets();
    return false;
}

void TMFtp::OnListReply(const QString& line)
{
    if (LastListingCutOff() && !line.startsWith(u'1')) {
        // This program closed the data connection at the listing bound: whatever the
        // server says of the broken transfer ends the listing with what was read.
        FinalReplyArrived();
        return;
    }
    if (TakeListReply(line))
        return;
    // A server that does not know MLSD after all (or refuses it) is listed with LIST
    // from now on; this listing starts again with a new data connection.
    constexpr int kNotUnderstood[] = {500, 501, 502, 504};
    if (Transfer.Mlsd && std::find(std::begin(kNotUnderstood), std::end(kNotUnderstood), ReplyValue(line)) != std::end(kNotUnderstood)) {
        MlsdRefused = true;
        DataTimer->stop();
        NotifyInfo(fiSessionNote, tr("The server refused MLSD: listings use LIST for the rest of this session"));
        PrepareDataConnection(&TMFtp::SendListCommand);
        return;
    }
    // MVS servers answer a level that holds no data sets with "550 ": a whole, empty
    // listing, with nothing to wait for on the data connection.
    if (FServerType == ftpstMVS && line.startsWith(QStringLiteral("550 "))) {
        SetTransferState(TTransferState::WaitingForReply);
        FinalReplyArrived();
        return;
    }
    ErrorText = tr("Access denied or file not found");
    NotifyError(feAccessDenied);
    CompleteTransfer();
}

// ---- Completion ---------------------------------------------------------------------

void TMFtp::ListingCompleted()
{
    // A server that does not end its last line still listed that entry.
    qint64 dropped = 0;
    const QByteArray last = Transfer.State == TTransferState::Done ? ListingLineRest.TakeRest(dropped) : QByteArray();
    if (dropped > 0)
        ReportDroppedListingData({TListingLine::lkTooLong, 0, dropped});
    if (!last.isEmpty()) {
        WriteListingFile(last + LineEnd);
        HandleListingLine(DecodeListingLine(last), ListingClock(), InfoListened());
    }
    CloseListingFile();
    FFileList->Assign(*NewFileList);
    FDirectoryList->Assign(*NewDirectoryList);
    // The cache holds whole listings only.
    if (FFileMask.isEmpty() && OperationOk && Transfer.State == TTransferState::Done && !LastListingCutOff())
        SaveListingToCache();
}

void TMFtp::SaveListingToCache()
{
    SaveDirCache(DirCacheFileName(Server(), FUsername, FCurrentDirectory, true, Port), *FDirectoryList);
    SaveDirCache(DirCacheFileName(Server(), FUsername, FCurrentDirectory, false, Port), *FFileList);
}

// ---- Keep-alive listing -------------------------------------------------------------

void TMFtp::SendKeepAliveListCommand()
{
    InstallListingHandlers(&TMFtp::KeepAliveReader);
    SendTransferCommand(QStringLiteral("LIST *.nomatch.*") + FFileMask, &TMFtp::OnKeepAliveListReply);
}

void TMFtp::KeepAliveReader(TMSocket*)
{
    const TListingRead read = ReceiveListingLines();
    for (const TListingLine& line : read.Lines) {
        if (line.Kind == TListingLine::lkLine)
            NotifyInfo(fiProgress, DecodeListingLine(read.LineAt(line)));
    }
}

void TMFtp::OnKeepAliveListReply(const QString& line)
{
    if (TakeListReply(line))
        return;
    ErrorText = tr("Access denied or file not found");
    NotifyError(feAccessDenied);
    CompleteTransfer();
}
