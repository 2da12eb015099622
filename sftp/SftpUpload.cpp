#include "sftp/SftpUpload.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

namespace {

// Many writes in flight keep the link busy; their data in flight stays bounded.
constexpr int kMostWritesInFlight = 64;
constexpr int kFewestWritesInFlight = 4;
constexpr qint64 kMostBytesInFlight = 8 * 1024 * 1024;
// Of them, what ssh has not taken yet waits in our memory: no more is read from the disk
// until it has gone, so a slow link holds this much, not all that is in flight.
constexpr qint64 kMostUnsent = 1024 * 1024;

}  // namespace

TSftpUpload::TSftpUpload(TSftpConnection& connection, TSftpUploadSetup setup, const TStoreRequest& request,
                         const QString& remotePath, QObject* parent)
    : QObject(parent), connection_(connection), setup_(std::move(setup)), request_(request), path_(remotePath)
{
}

void TSftpUpload::Start(std::function<void(const TStoreResult& result)> done)
{
    done_ = std::move(done);
    file_.setFileName(request_.localPath);
    if (!file_.open(QIODevice::ReadOnly)) {
        Fail(TStoreOutcome::Failed, QStringLiteral("cannot read the local file %1: %2").arg(request_.localPath, file_.errorString()));
        return;
    }
    size_ = file_.size();
    connect(&connection_, &TSftpConnection::Written, this, &TSftpUpload::Pump);
    Look();
}

QString TSftpUpload::Refusal(const TSftpAnswer& answer) const
{
    if (!answer.ok())
        return answer.problem;
    if (answer.reply->type == quint8(TSftpType::Status))
        return answer.reply->StatusText();
    return QStringLiteral("the server answered %1").arg(SftpTypeName(answer.reply->type));
}

// Every request of the file goes through here: counted, so that the result waits for the
// last answer (none reaches an upload that is gone), and numbered, so that an answer is
// known to come after the answers to everything sent before it.
void TSftpUpload::Ask(TSftpType type, const QByteArray& payload, TAnswer answered)
{
    const int number = asked_++;
    connection_.Send(type, payload, [this, number, answered = std::move(answered)](const TSftpAnswer& answer) {
        const bool inOrder = answered_++ == number;
        answered(answer, inOrder);
        if (step_ == TStep::Done)
            Deliver();
    });
}

// The target is looked at only where its answer matters: a question, a resume, a skip.
void TSftpUpload::Look()
{
    const TNameFacts& known = request_.target;
    const bool needSize = request_.resumeOwnPart || request_.onExisting == TOnExisting::Resume;
    const bool mustDecide = !request_.onExisting && request_.targetMatters;
    if (known.state == TNameFacts::TState::Absent && (needSize || mustDecide)) {
        Decide(std::nullopt);
        return;
    }
    if (known.state == TNameFacts::TState::Exists && known.size && (needSize || mustDecide)) {
        result_.existing = known.size;
        existingTime_ = known.modified;
        Decide(known.size);
        return;
    }
    if (!needSize && !mustDecide) {
        Open(request_.onExisting.value_or(TOnExisting::Overwrite), std::nullopt);
        return;
    }
    step_ = TStep::Looking;
    emit Log(TLogLineKind::Sent, QStringLiteral("STAT %1").arg(path_));
    Ask(TSftpType::Stat, TSftpOut().Text(path_).Data(), [this](const TSftpAnswer& answer, bool) {
        if (aborted_) {
            Fail(TStoreOutcome::Cancelled, QStringLiteral("cancelled"));
            return;
        }
        if (!answer.ok()) {
            Fail(TStoreOutcome::Failed, answer.problem);
            return;
        }
        const TSftpReply& reply = *answer.reply;
        if (reply.IsStatus(TSftpStatus::NoSuchFile)) {
            emit Log(TLogLineKind::Reply, QStringLiteral("STATUS No such file"));
            Decide(std::nullopt);
            return;
        }
        if (reply.type != quint8(TSftpType::Attrs)) {
            Fail(TStoreOutcome::Failed, QStringLiteral("the target %1 cannot be looked at: %2").arg(path_, Refusal(answer)));
            return;
        }
        if (reply.attributes.IsFolder()) {
            Fail(TStoreOutcome::Failed, QStringLiteral("%1 is a folder on the server").arg(path_));
            return;
        }
        const qint64 size = reply.attributes.size ? qint64(*reply.attributes.size) : 0;
        emit Log(TLogLineKind::Reply, QStringLiteral("ATTRS size %1").arg(size));
        result_.existing = size;
        if (reply.attributes.mtime)
            existingTime_ = SftpTimeText(*reply.attributes.mtime);
        Decide(size);
    });
}

// existingSize: the target's size, nullopt when there is none.
void TSftpUpload::Decide(std::optional<qint64> existingSize)
{
    if (!existingSize) {
        Open(TOnExisting::Overwrite, std::nullopt);
        return;
    }
    if (request_.resumeOwnPart) {
        Open(*existingSize <= size_ ? TOnExisting::Resume : TOnExisting::Overwrite, existingSize);
        return;
    }
    if (request_.onExisting) {
        Open(*request_.onExisting, existingSize);
        return;
    }
    if (!request_.targetMatters) {
        Open(TOnExisting::Overwrite, existingSize);
        return;
    }
    step_ = TStep::Asking;
    if (!setup_.existing) {
        result_.outcome = TStoreOutcome::Skipped;
        Finish();
        return;
    }
    QPointer<TSftpUpload> self(this);
    const TNameFacts target{TNameFacts::TState::Exists, existingSize, existingTime_};
    setup_.existing(request_.remoteName, target, [self, existingSize](const std::optional<TOnExisting>& answer) {
        if (!self || self->step_ != TStep::Asking)
            return;  // cancelled meanwhile: the answer changes nothing
        if (!answer) {
            self->result_.outcome = TStoreOutcome::Skipped;
            self->Finish();
            return;
        }
        self->Open(*answer, existingSize);
    });
}

void TSftpUpload::Open(TOnExisting how, std::optional<qint64> existingSize)
{
    if (aborted_) {
        Fail(TStoreOutcome::Cancelled, QStringLiteral("cancelled"));
        return;
    }
    quint32 flags = SftpOpen::Write | SftpOpen::Create | SftpOpen::Truncate;
    startAt_ = 0;
    if (how == TOnExisting::Resume && existingSize) {
        if (*existingSize > size_) {
            Fail(TStoreOutcome::Failed, QStringLiteral("the server's copy (%1 bytes) is longer than the local file (%2 bytes): "
                                                       "it cannot be resumed")
                                            .arg(*existingSize)
                                            .arg(size_));
            return;
        }
        // The server's part is kept and the rest written after it.
        flags = SftpOpen::Write;
        startAt_ = *existingSize;
        result_.resumed = true;
    }
    step_ = TStep::Opening;
    emit Log(TLogLineKind::Sent, QStringLiteral("OPEN %1 (%2)")
                                     .arg(path_, flags & SftpOpen::Truncate ? QStringLiteral("create, truncate")
                                                                            : QStringLiteral("write from %1").arg(startAt_)));
    const QByteArray payload = TSftpOut().Text(path_).U32(flags).Attributes({}).Data();
    Ask(TSftpType::Open, payload, [this](const TSftpAnswer& answer, bool) {
        if (answer.ok() && answer.reply->type == quint8(TSftpType::Handle)) {
            handle_ = answer.reply->handle;
            result_.written = true;
            emit Log(TLogLineKind::Reply, QStringLiteral("HANDLE"));
            if (aborted_) {
                CloseHandle();
                return;
            }
            if (!file_.seek(startAt_)) {
                failure_ = QStringLiteral("cannot read the local file %1 from byte %2").arg(request_.localPath).arg(startAt_);
                CloseHandle();
                return;
            }
            step_ = TStep::Writing;
            emit Started(request_.remoteName, size_, startAt_);
            Pump();
            return;
        }
        if (aborted_ && answer.ok()) {
            Fail(TStoreOutcome::Cancelled, QStringLiteral("cancelled"));
            return;
        }
        Fail(TStoreOutcome::Failed, QStringLiteral("the server would not open %1 for writing: %2").arg(path_, Refusal(answer)));
    });
}

void TSftpUpload::Pump()
{
    if (step_ != TStep::Writing)
        return;
    const qint64 toSend = size_ - startAt_;
    const int most = int(std::clamp<qint64>(kMostBytesInFlight / std::max<quint32>(setup_.chunk, 1), kFewestWritesInFlight,
                                            kMostWritesInFlight));
    while (!aborted_ && failure_.isEmpty() && inFlight_ < most && queued_ < toSend && connection_.Unsent() < kMostUnsent) {
        const quint32 length = quint32(std::min<qint64>(setup_.chunk, toSend - queued_));
        // Writes may be answered in any order among themselves: they are counted, not numbered.
        const qint64 offset = startAt_ + queued_;
        const quint32 id = connection_.SendWrite(handle_, quint64(offset), file_, length,
                                                 [this, offset, length](const TSftpAnswer& answer) {
            ++answered_;
            WriteAnswered(answer, offset, length);
            if (step_ == TStep::Done)
                Deliver();
        });
        if (id == 0) {
            failure_ = QStringLiteral("reading the local file %1 failed: %2").arg(request_.localPath, file_.errorString());
            break;
        }
        ++asked_;
        queued_ += length;
        ++inFlight_;
    }
    if (!aborted_ && failure_.isEmpty() && queued_ >= toSend) {
        SendTail();
        return;
    }
    if (inFlight_ == 0 && (aborted_ || !failure_.isEmpty()))
        CloseHandle();
}

void TSftpUpload::WriteAnswered(const TSftpAnswer& answer, qint64 offset, quint32 length)
{
    --inFlight_;
    if (step_ == TStep::Done)
        return;
    if (!answer.ok()) {
        // The connection is gone: what the server holds is not known to be whole.
        Fail(TStoreOutcome::Failed, answer.problem);
        return;
    }
    if (answer.reply->IsStatus(TSftpStatus::Ok)) {
        acknowledged_ += length;
        emit Progress(Sent());
        if (startAt_ + acknowledged_ == size_)
            emit DataEnded();
    } else {
        if (failure_.isEmpty())
            failure_ = QStringLiteral("the server refused to write %1: %2").arg(path_, Refusal(answer));
        firstRefused_ = std::min(firstRefused_.value_or(offset), offset);
    }
    if (step_ == TStep::Writing)
        Pump();
}

// The last write is on its way: what follows it goes at once, behind it. The server works
// through a file's requests in the order they came, so each is answered after the writes
// before it have been done, and the answers are judged in that order: a refused write still
// fails the file when its CLOSE is answered; the SETSTAT and the STAT then apply to the
// closed file. An answer that overtakes one sent before it leaves the copy unjudgeable.
void TSftpUpload::SendTail()
{
    handleEnd_ = THandleEnd::ClosedAfterData;
    if (size_ == startAt_)
        emit DataEnded();  // nothing to write
    step_ = setup_.fsync ? TStep::Syncing : TStep::Closing;
    const QByteArray handle = TSftpOut().Bytes(handle_).Data();
    if (setup_.fsync)
        Ask(TSftpType::Extended, TSftpOut().Text(QStringLiteral("fsync@openssh.com")).Data() + handle,
            [this](const TSftpAnswer& answer, bool inOrder) { SyncAnswered(answer, inOrder); });
    emit Log(TLogLineKind::Sent, QStringLiteral("CLOSE %1").arg(path_));
    Ask(TSftpType::Close, handle, [this](const TSftpAnswer& answer, bool inOrder) { CloseAnswered(answer, inOrder); });
    if (setup_.keepTimes) {
        const QDateTime modified = QFileInfo(request_.localPath).lastModified();
        TSftpAttributes times;
        times.atime = times.mtime = quint32(std::max<qint64>(0, modified.toSecsSinceEpoch()));
        emit Log(TLogLineKind::Sent, QStringLiteral("SETSTAT %1 (modification time)").arg(path_));
        Ask(TSftpType::Setstat, TSftpOut().Text(path_).Attributes(times).Data(),
            [this](const TSftpAnswer& answer, bool inOrder) { TimeAnswered(answer, inOrder); });
    }
    // The size goes with the rest; a checksum of the server's is asked once the file is closed.
    const bool hashed = setup_.verify == TProfileVerify::Hash && SftpChecksumOffered(connection_.Version());
    statInTail_ = setup_.verify != TProfileVerify::None && !hashed;
    if (setup_.verify == TProfileVerify::Hash && !hashed)
        checkWhy_ = QStringLiteral("the server offers no checksum");
    if (statInTail_) {
        emit Log(TLogLineKind::Sent, QStringLiteral("STAT %1").arg(path_));
        Ask(TSftpType::Stat, TSftpOut().Text(path_).Data(),
            [this](const TSftpAnswer& answer, bool inOrder) { CheckAnswered(answer, inOrder); });
    }
}

// An answer that came before those of requests sent ahead of it: the server did not take
// the file's requests in order, so neither this answer nor the copy can be judged.
bool TSftpUpload::JudgedOutOfOrder(bool inOrder, const char* request)
{
    if (inOrder)
        return false;
    Fail(TStoreOutcome::Failed, QStringLiteral("the server answered the %1 of %2 before the requests sent ahead of it: "
                                               "the copy cannot be judged")
                                    .arg(QLatin1String(request), path_));
    return true;
}

void TSftpUpload::SyncAnswered(const TSftpAnswer& answer, bool inOrder)
{
    if (step_ == TStep::Done)
        return;
    if (!answer.ok()) {
        Fail(TStoreOutcome::Failed, answer.problem);
        return;
    }
    if (JudgedOutOfOrder(inOrder, "fsync"))
        return;
    if (!answer.reply->IsStatus(TSftpStatus::Ok))
        emit Warning(QStringLiteral("the server could not make %1 durable: %2").arg(path_, Refusal(answer)));
    step_ = TStep::Closing;
}

// Writes in flight behind a refused one may have been done: the server's copy would then
// have its full size with a gap in it, and a later resume would take it for whole. It is cut
// where the first refused write began, so that only confirmed bytes are left. The file's
// result waits for the answer.
void TSftpUpload::CutAtRefusedWrite()
{
    if (!firstRefused_ || connection_.State() != TSftpConnection::TState::Open)
        return;
    const qint64 at = *firstRefused_;
    TSftpAttributes cut;
    cut.size = quint64(at);
    emit Log(TLogLineKind::Sent, QStringLiteral("SETSTAT %1 (size %2)").arg(path_).arg(at));
    Ask(TSftpType::Setstat, TSftpOut().Text(path_).Attributes(cut).Data(), [this, at](const TSftpAnswer& answer, bool) {
        if (answer.ok() && answer.reply->IsStatus(TSftpStatus::Ok)) {
            emit Log(TLogLineKind::Reply, QStringLiteral("STATUS %1").arg(answer.reply->StatusText()));
            return;
        }
        emit Warning(QStringLiteral("%1 on the server may have a gap at byte %2 (it could not be cut there: %3): "
                                    "send it again whole, do not resume it")
                         .arg(path_)
                         .arg(at)
                         .arg(Refusal(answer)));
    });
}

// The handle is closed without the rest: a cancel, a refused write or a local read that
// failed before the last write went.
void TSftpUpload::CloseHandle()
{
    if (handleEnd_ != THandleEnd::Open)
        return;
    handleEnd_ = THandleEnd::ClosedEarly;
    step_ = TStep::Closing;
    emit Log(TLogLineKind::Sent, QStringLiteral("CLOSE %1").arg(path_));
    Ask(TSftpType::Close, TSftpOut().Bytes(handle_).Data(),
        [this](const TSftpAnswer& answer, bool inOrder) { CloseAnswered(answer, inOrder); });
}

void TSftpUpload::CloseAnswered(const TSftpAnswer& answer, bool inOrder)
{
    if (step_ == TStep::Done)
        return;
    if (!answer.ok()) {
        Fail(TStoreOutcome::Failed, answer.problem);
        return;
    }
    emit Log(TLogLineKind::Reply, QStringLiteral("STATUS %1").arg(answer.reply->StatusText()));
    if (aborted_) {
        Fail(TStoreOutcome::Cancelled, QStringLiteral("cancelled"));
        return;
    }
    if (JudgedOutOfOrder(inOrder, "CLOSE"))
        return;
    if (!failure_.isEmpty()) {
        CutAtRefusedWrite();
        Fail(TStoreOutcome::Failed, failure_);
        return;
    }
    if (!answer.reply->IsStatus(TSftpStatus::Ok)) {
        Fail(TStoreOutcome::Failed, QStringLiteral("the server could not close %1: %2").arg(path_, Refusal(answer)));
        return;
    }
    if (handleEnd_ != THandleEnd::ClosedAfterData) {
        // Closed early for a cause that is gone: nothing says the file is whole.
        Fail(TStoreOutcome::Failed, QStringLiteral("%1 was closed before it was written").arg(path_));
        return;
    }
    // Every write confirmed and the handle closed: the file is stored.
    result_.outcome = TStoreOutcome::Stored;
    if (setup_.keepTimes)
        step_ = TStep::KeepingTime;
    else
        Check();
}

// An answer after the CLOSE's: true when the file is judged already, or when the
// connection went before the answers this one waits for (the CLOSE's above all).
bool TSftpUpload::Settled(const TSftpAnswer& answer, TStep awaited)
{
    if (step_ == TStep::Done)
        return true;
    if (answer.ok() || step_ == awaited)
        return false;
    Fail(TStoreOutcome::Failed, answer.problem);
    return true;
}

void TSftpUpload::TimeAnswered(const TSftpAnswer& answer, bool inOrder)
{
    if (Settled(answer, TStep::KeepingTime))
        return;
    if (!answer.ok()) {
        // Stored and closed: only the time and the check are lost with the connection.
        if (setup_.verify != TProfileVerify::None)
            return Unchecked(answer.problem);
        result_.check = TStoreCheck::NotAsked;
        result_.problem = answer.problem;
        Finish();
        return;
    }
    if (JudgedOutOfOrder(inOrder, "SETSTAT"))
        return;
    if (!answer.reply->IsStatus(TSftpStatus::Ok))
        emit Warning(QStringLiteral("the modification time of %1 could not be kept: %2").arg(path_, Refusal(answer)));
    Check();
}

// After the CLOSE (and the SETSTAT): nothing more to ask, the STAT's answer still to come,
// or the server's checksum of the closed file.
void TSftpUpload::Check()
{
    step_ = TStep::Checking;
    if (setup_.verify == TProfileVerify::None)
        return Finish();
    if (statInTail_)
        return;
    const std::optional<TSftpChecksumOffer> offer = SftpChecksumOffered(connection_.Version());
    if (!offer)
        return CheckSize(QStringLiteral("the server offers no checksum"));
    checksum_ = new TSftpChecksum(connection_, *offer, path_, request_.remoteName, request_.localPath, this);
    connect(checksum_, &TSftpChecksum::Log, this, &TSftpUpload::Log);
    checksum_->Start([this](const TSftpChecksumVerdict& verdict) { Checked(verdict); });
}

void TSftpUpload::Checked(const TSftpChecksumVerdict& verdict)
{
    using TState = TSftpChecksumVerdict::TState;
    constexpr TStoreCheck kChecks[] = {TStoreCheck::Passed, TStoreCheck::Differs, TStoreCheck::NotAsked, TStoreCheck::Lost};
    if (verdict.state == TState::FellBack) {
        emit Log(TLogLineKind::Status, QStringLiteral("%1: checked by its size, since %2").arg(request_.remoteName, verdict.text));
        return CheckSize(verdict.text);
    }
    if (verdict.state == TState::Lost)
        return Unchecked(verdict.text);
    result_.check = kChecks[int(verdict.state)];
    result_.checkText = verdict.text;
    if (verdict.state == TState::Passed)
        emit Log(TLogLineKind::Status, verdict.text);
    if (verdict.state == TState::Differs) {
        result_.outcome = TStoreOutcome::Failed;
        result_.problem = verdict.text;
    }
    Finish();
}

// `why`: why a checksum gave way to the size.
void TSftpUpload::CheckSize(const QString& why)
{
    checkWhy_ = why;
    emit Log(TLogLineKind::Sent, QStringLiteral("STAT %1").arg(path_));
    Ask(TSftpType::Stat, TSftpOut().Text(path_).Data(),
        [this](const TSftpAnswer& answer, bool inOrder) { CheckAnswered(answer, inOrder); });
}

void TSftpUpload::CheckAnswered(const TSftpAnswer& answer, bool inOrder)
{
    if (Settled(answer, TStep::Checking))
        return;
    if (answer.ok() && JudgedOutOfOrder(inOrder, "STAT"))
        return;
    const QString how = checkWhy_.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(checkWhy_);
    if (!answer.ok())
        return Unchecked(answer.problem);
    if (answer.reply->type == quint8(TSftpType::Attrs) && answer.reply->attributes.size) {
        const qint64 held = qint64(*answer.reply->attributes.size);
        emit Log(TLogLineKind::Reply, QStringLiteral("ATTRS size %1").arg(held));
        if (held == size_) {
            result_.check = TStoreCheck::Passed;
            result_.checkText = QStringLiteral("size %1 verified%2").arg(held).arg(how);
        } else {
            result_.check = TStoreCheck::Differs;
            result_.outcome = TStoreOutcome::Failed;
            result_.problem = QStringLiteral("the server holds %1 bytes of %2, the local file has %3")
                                  .arg(held)
                                  .arg(request_.remoteName)
                                  .arg(size_);
            result_.checkText = result_.problem;
        }
    } else {
        result_.check = TStoreCheck::Refused;
        result_.checkText = QStringLiteral("the server did not tell the size: %1").arg(Refusal(answer));
    }
    Finish();
}

// The server confirmed the whole file, but the check the profile asks for could not be
// made: the file is not confirmed, as on FTP, and says why.
void TSftpUpload::Unchecked(const QString& why)
{
    result_.check = TStoreCheck::Lost;
    result_.checkText = QStringLiteral("%1: stored, but not checked: %2").arg(request_.remoteName, why);
    emit Warning(result_.checkText);
    result_.outcome = TStoreOutcome::Failed;
    result_.problem = QStringLiteral("stored but not verified (%1)").arg(result_.checkText);
    Finish();
}

void TSftpUpload::Abort()
{
    if (aborted_ || step_ == TStep::Done)
        return;
    aborted_ = true;
    switch (step_) {
    case TStep::Asking:
        Fail(TStoreOutcome::Cancelled, QStringLiteral("cancelled"));
        break;
    case TStep::Writing:
        // The server works through its requests in order: the CLOSE is answered after the
        // writes in flight, and nothing more is sent.
        CloseHandle();
        break;
    case TStep::Checking:
        if (checksum_)
            checksum_->Abort();  // the local hash need not be finished
        break;
    default:
        break;  // the answer under way ends it
    }
}

void TSftpUpload::Fail(TStoreOutcome outcome, const QString& problem)
{
    if (step_ == TStep::Done)
        return;
    if (!handle_.isEmpty() && handleEnd_ == THandleEnd::Open && connection_.State() == TSftpConnection::TState::Open) {
        handleEnd_ = THandleEnd::ClosedEarly;
        connection_.Send(TSftpType::Close, TSftpOut().Bytes(handle_).Data(), [](const TSftpAnswer&) {});
    }
    result_.outcome = outcome;
    result_.problem = problem;
    Finish();
}

void TSftpUpload::Finish()
{
    if (step_ == TStep::Done)
        return;
    step_ = TStep::Done;
    result_.sent = Sent();
    if (result_.outcome == TStoreOutcome::Stored)
        result_.sent = size_;
    Deliver();
}

// The result goes once every request of the file has been answered.
void TSftpUpload::Deliver()
{
    if (answered_ < asked_)
        return;
    auto done = std::exchange(done_, {});
    if (!done)
        return;
    QMetaObject::invokeMethod(this, [done = std::move(done), result = result_] { done(result); }, Qt::QueuedConnection);
}
