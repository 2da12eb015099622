// The engine as the Send-To window uses it: counts of the last listing, the size of
// the file being sent, and one-call folder changes and listings.
#pragma once

#include "ftp/Ftp.h"

class TCVNMFTP : public TMFtp {
    Q_OBJECT

public:
    explicit TCVNMFTP(QObject* owner = nullptr) : TMFtp(owner) {}

    int FileCount() const { return FileList()->Count(); }
    int DirCount() const { return DirectoryList()->Count(); }
    // Set by the window from fiTransferStarted; the engine does not touch it.
    qint64 CurrentFileSize() const { return FCurrentFileSize; }
    void SetCurrentFileSize(qint64 value) { FCurrentFileSize = value; }

    void ChangeFolder(const QString& path) { ChangeDirectory(path); }
    // Lists synchronously (unless an operation runs, which keeps the engine as it is)
    // with the given file mask; returns when the listing has finished.
    void ListFolder(const QString& mask);

private:
    qint64 FCurrentFileSize = 0;
};
