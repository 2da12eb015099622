// One of the connections of a run that uploads on several at once: its engine (the
// session's own for the first, an engine of its own for the others), where it stands,
// and what it learnt about the file it sends. The engine stays one object per
// connection; what the connections share (the files, the questions) is the session's.
#pragma once

#include "session/FailureText.h"
#include "ftp/Ftp.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class TUploadConnection {
public:
    enum class TState {
        LoggingIn,  // connecting, logging in, entering the upload folder
        Entering,   // logged in elsewhere: changing into the upload folder
        Free,       // ready for the next file
        Sending,    // a file is on its way
        Gone,       // the login failed or the connection broke: it takes no more files
    };

    // changed: called on anything a wait may be waiting for.
    TUploadConnection(int number, TMFtp& engine, std::unique_ptr<TMFtp> owned, std::function<void()> changed);
    ~TUploadConnection();
    TUploadConnection(const TUploadConnection&) = delete;
    TUploadConnection& operator=(const TUploadConnection&) = delete;

    int Number() const { return number_; }
    TMFtp& Engine() const { return engine_; }
    bool OwnsEngine() const { return owned_ != nullptr; }
    TState State() const { return state_; }
    void SetState(TState state) { state_ = state; }

    // A file begins: what it learns is kept from here on. answer: what the existing-target
    // question of the engine gets for this file (decided before the file was handed out).
    void BeginFile(int index, const QString& answer);
    // The file goes again after its connection broke under it: the part on the server is
    // this run's, so it is resumed when the server holds at most `size` bytes of a binary
    // file, and overwritten otherwise.
    void BeginFileAgain(int index, qint64 size);
    int File() const { return file_; }
    void EndFile() { file_ = -1; }
    QString Answer() const;
    // STOR (or APPE) of the file went out: the server may hold a part of it.
    bool Written() const { return written_; }
    const QStringList& Errors() const { return errors_; }
    bool Stored() const { return stored_; }
    // Every error text since the connection was opened (the reason of a failed login),
    // each once.
    const QStringList& AllErrors() const { return allErrors_; }

private:
    int number_;
    TMFtp& engine_;
    std::unique_ptr<TMFtp> owned_;
    std::function<void()> changed_;
    TState state_ = TState::LoggingIn;
    int file_ = -1;
    QString answer_;
    QStringList errors_;
    QStringList allErrors_;
    bool stored_ = false;
    bool written_ = false;
    std::optional<qint64> resumeWithin_;
    TFailureText failureText_;
    int infoSlot_ = -1;
    int errorSlot_ = -1;
    QList<QPair<int, int>> eventSlots_;
};
