/*
 * Starts a client's login, folder change and file transfers, and keeps each answer until a waiting
 * step reads it. Answers are stored before changed_ is called, so a condition checked from there
 * already sees them.
 */
#include "session/UploadConnection.h"

TUploadConnection::TUploadConnection(int number, TRemoteClient& client, std::unique_ptr<TRemoteClient> owned,
                                     std::function<void()> changed)
    : number_(number), client_(client), owned_(std::move(owned)), changed_(std::move(changed))
{
    QObject::connect(&client_, &TRemoteClient::Changed, &client_, [alive = alive_, this] {
        if (*alive)
            changed_();
    });
    QObject::connect(&client_, &TRemoteClient::Ended, &client_, [alive = alive_, this] {
        if (*alive)
            changed_();
    });
}

// Runs before owned_ is destroyed, so notices from a dying client, or from one that outlives this
// object, find their shared flag false.
TUploadConnection::~TUploadConnection()
{
    *alive_ = false;
}

void TUploadConnection::Connect()
{
    client_.Connect([alive = alive_, this](const TRemoteResult& result) {
        if (!*alive)
            return;
        login_ = result;
        changed_();
    });
}

void TUploadConnection::Enter(const QString& folder)
{
    entered_.reset();
    client_.Enter(folder, [alive = alive_, this](const TRemoteResult& result) {
        if (!*alive)
            return;
        entered_ = result;
        changed_();
    });
}

void TUploadConnection::Store(int index, const TStoreRequest& request)
{
    file_ = index;
    resume_ = request.onExisting == TOnExisting::Resume;
    result_.reset();
    client_.Store(request, [alive = alive_, this, index](const TStoreResult& result) {
        // With file 3 sent, its answer is dropped once EndFile sets file_ to -1 or Store moves to
        // 4.
        if (!*alive || file_ != index)
            return;
        result_ = result;
        changed_();
    });
}

void TUploadConnection::EndFile()
{
    file_ = -1;
    result_.reset();
}
