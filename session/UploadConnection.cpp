#include "session/UploadConnection.h"

TUploadConnection::TUploadConnection(int number, TMFtp& engine, std::unique_ptr<TMFtp> owned,
                                     std::function<void()> changed)
    : number_(number), engine_(engine), owned_(std::move(owned)), changed_(std::move(changed))
{
    infoSlot_ = engine_.AddInfoListener(
        [](void* data, TMFtp*, FtpInfo info, const QString& text) {
            auto* self = static_cast<TUploadConnection*>(data);
            self->failureText_.Heard(info, text);
            if (info == fiSent && self->file_ >= 0
                && (text.startsWith(QLatin1String("STOR ")) || text.startsWith(QLatin1String("APPE "))))
                self->written_ = true;
            self->changed_();
        },
        this);
    errorSlot_ = engine_.AddErrorListener(
        [](void* data, TMFtp*, FtpError error, const QString& text) {
            auto* self = static_cast<TUploadConnection*>(data);
            const QString line = self->failureText_.Of(error, text);
            self->errors_ << line;
            if (!self->allErrors_.contains(line))
                self->allErrors_ << line;
            self->changed_();
        },
        this);
    for (const int index : {int(evFtpReady), int(evLoggedIn), int(evFileStored), int(evFtpQuit), int(evAborted),
                            int(evDirectoryChanged)}) {
        const int slot = engine_.AddEventListener(
            index,
            [index](void* data, TMFtp*) {
                auto* self = static_cast<TUploadConnection*>(data);
                if (index == evFileStored)
                    self->stored_ = true;
                self->changed_();
            },
            this);
        eventSlots_.append({index, slot});
    }
}

TUploadConnection::~TUploadConnection()
{
    engine_.RemoveInfoListener(infoSlot_);
    engine_.RemoveErrorListener(errorSlot_);
    for (const auto& [index, slot] : eventSlots_)
        engine_.RemoveEventListener(index, slot);
    if (owned_)
        owned_->OnFtpNeedInfo = nullptr;
}

void TUploadConnection::BeginFile(int index, const QString& answer)
{
    file_ = index;
    answer_ = answer;
    resumeWithin_.reset();
    errors_.clear();
    stored_ = false;
    written_ = false;
}

void TUploadConnection::BeginFileAgain(int index, qint64 size)
{
    BeginFile(index, {});
    resumeWithin_ = size;
}

QString TUploadConnection::Answer() const
{
    if (!resumeWithin_)
        return answer_;
    const std::optional<qint64> there = engine_.ExistingTargetSize();
    const bool resume = engine_.TransferMode() == BinaryTransfer && there && *there <= *resumeWithin_;
    return resume ? QStringLiteral("Resume") : QStringLiteral("Overwrite");
}
