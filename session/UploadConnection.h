// One of the connections of a run that uploads on several at once: its client (the
// session's own for the first, one of its own for the others), where it stands, and
// what came of the file it sends. What the connections share (the files, the questions)
// is the session's.
#pragma once

#include "remote/RemoteClient.h"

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
    TUploadConnection(int number, TRemoteClient& client, std::unique_ptr<TRemoteClient> owned, std::function<void()> changed);
    ~TUploadConnection();
    TUploadConnection(const TUploadConnection&) = delete;
    TUploadConnection& operator=(const TUploadConnection&) = delete;

    int Number() const { return number_; }
    TRemoteClient& Client() const { return client_; }
    bool OwnsClient() const { return owned_ != nullptr; }
    TState State() const { return state_; }
    void SetState(TState state) { state_ = state; }

    // The login of a further connection; its result is kept (LoginResult).
    void Connect();
    const std::optional<TRemoteResult>& LoginResult() const { return login_; }
    // Changes into the upload folder after a login that stands elsewhere.
    void Enter(const QString& folder);
    const std::optional<TRemoteResult>& EnterResult() const { return entered_; }

    // Sends a file (index in the run); its result is kept until EndFile.
    void Store(int index, const TStoreRequest& request);
    int File() const { return file_; }
    const std::optional<TStoreResult>& Result() const { return result_; }
    bool Resumed() const { return resume_; }
    void EndFile();

private:
    int number_;
    TRemoteClient& client_;
    std::unique_ptr<TRemoteClient> owned_;
    std::function<void()> changed_;
    TState state_ = TState::LoggingIn;
    int file_ = -1;
    bool resume_ = false;
    std::optional<TStoreResult> result_;
    std::optional<TRemoteResult> login_;
    std::optional<TRemoteResult> entered_;
    // The client may answer after this connection is gone: answers check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
