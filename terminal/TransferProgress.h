// The progress line of the batch mode on a terminal: bytes done of the total, the
// speed and the time left (session/ProgressText, as the window says them), redrawn in place.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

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
