// The progress line of the batch mode on a terminal: bytes done of the total, the
// speed and the time left, redrawn in place.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

// "name  1.2 MB of 4.5 MB (27%)  850 KB/s  0:04 left". done includes the part that a
// resumed upload did not send again; sentNow (what this run sent) and elapsedMs give
// the speed. total 0: the size is unknown, only the count is shown.
QString FormatProgressLine(const QString& name, qint64 done, qint64 total, qint64 sentNow, qint64 elapsedMs);

// "850 KB/s  0:04 left" (the time only while the total is known and not reached);
// empty before anything was sent.
QString FormatSpeedAndTimeLeft(qint64 done, qint64 total, qint64 sentNow, qint64 elapsedMs);

// 0 B, 999 B, 1.0 KB, 12.3 MB: binary units, one decimal from KB on.
QString FormatByteCount(qint64 bytes);

// "3 of 10 files": the name of a whole run's progress line.
QString RunFilesText(int filesDone, int files);

class TTransferProgress {
public:
    // out: the stream the line goes to; shown: false (no terminal) keeps it silent.
    TTransferProgress(FILE* out, bool shown) : out_(out), shown_(shown) {}

    void Start(const QString& name, qint64 total, qint64 startOffset);
    void Update(qint64 done);
    // A new name for the running line (a run's count of files), drawn with done.
    void Update(const QString& name, qint64 done);
    bool Running() const { return running_; }
    // Takes the line off the screen, so that other output starts on a clean line.
    void Clear();
    void Finish();

private:
    void Draw(qint64 done);

    FILE* out_;
    bool shown_;
    bool visible_ = false;
    bool running_ = false;
    QString name_;
    qint64 total_ = 0;
    qint64 startOffset_ = 0;
    qint64 lastDone_ = 0;
    QElapsedTimer started_;
    QElapsedTimer lastDrawn_;
};
