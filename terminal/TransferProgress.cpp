#include "terminal/TransferProgress.h"

#include "session/ProgressText.h"

namespace {

// The line is redrawn at most this often: a fast upload notifies progress hundreds of
// times a second.
constexpr qint64 kRedrawIntervalMs = 200;

}  // namespace

void TTransferProgress::Start(const QString& name, qint64 total, qint64 startOffset)
{
    name_ = name;
    total_ = total;
    startOffset_ = startOffset;
    lastDone_ = startOffset;
    running_ = true;
    started_.start();
    lastDrawn_.invalidate();
    Draw(startOffset);
}

void TTransferProgress::Update(qint64 done)
{
    lastDone_ = done;
    if (running_ && (!lastDrawn_.isValid() || lastDrawn_.elapsed() >= kRedrawIntervalMs))
        Draw(done);
}

void TTransferProgress::Update(const QString& name, qint64 done)
{
    name_ = name;
    lastDrawn_.invalidate();  // a file more is worth a redraw at once
    Update(done);
}

void TTransferProgress::Draw(qint64 done)
{
    if (!shown_)
        return;
    const QByteArray line = FormatProgressLine(name_, done, total_, done - startOffset_, started_.elapsed()).toUtf8();
    // Carriage return, the line, and "erase to the end of the line" for a shorter redraw.
    std::fprintf(out_, "\r%s\033[K", line.constData());
    std::fflush(out_);
    visible_ = true;
    lastDrawn_.start();
}

void TTransferProgress::Clear()
{
    if (visible_) {
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
        visible_ = false;
        lastDrawn_.invalidate();
    }
}

void TTransferProgress::Finish()
{
    if (running_ && shown_) {
        Draw(lastDone_);
        std::fputs("\n", out_);
        std::fflush(out_);
    }
    visible_ = false;
    running_ = false;
}
