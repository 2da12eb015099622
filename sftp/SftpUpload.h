// One file stored over an SFTP connection: the target looked at (STAT) where it matters,
// opened to overwrite or to go on from its size, the data written in many pipelined
// WRITEs read from disk once, made durable (fsync@openssh.com where offered), closed, its
// time kept (SETSTAT) and its size (STAT) or the server's checksum of it checked as the
// profile asks. One result value at
// the end, from the event loop; nothing is reported stored that the server did not
// confirm whole.
#pragma once

#include "remote/RemoteTypes.h"
#include "remote/SiteProfile.h"
#include "sftp/SftpChecksum.h"
#include "sftp/SftpConnection.h"

#include <QFile>
#include <QObject>
#include <QPointer>

#include <functional>

struct TSftpUploadSetup {
    TProfileVerify verify = TProfileVerify::Size;
    bool keepTimes = false;
    quint32 chunk = 32 * 1024;  // bytes per WRITE
    bool fsync = false;         // the server offers fsync@openssh.com
    // A target found where the session had not decided (unset: kept).
    decltype(TRemoteQuestions::Existing) existing;
};

class TSftpUpload : public QObject {
    Q_OBJECT
public:
    enum class TStep { Looking, Asking, Opening, Writing, Syncing, Closing, KeepingTime, Checking, Done };

    TSftpUpload(TSftpConnection& connection, TSftpUploadSetup setup, const TStoreRequest& request,
                const QString& remotePath, QObject* parent = nullptr);
    // Starts; `done` gets the one result.
    void Start(std::function<void(const TStoreResult& result)> done);
    void Abort();
    TStep Step() const { return step_; }
    qint64 Sent() const { return startAt_ + acknowledged_; }

signals:
    void Started(const QString& name, qint64 size, qint64 startAt);
    void Progress(qint64 done);
    void DataEnded();
    void Log(TLogLineKind kind, const QString& text);
    void Warning(const QString& text);

private:
    // A request's answer, and whether everything sent before it was answered first.
    using TAnswer = std::function<void(const TSftpAnswer& answer, bool inOrder)>;
    void Ask(TSftpType type, const QByteArray& payload, TAnswer answered);
    void Look();
    void Decide(std::optional<qint64> existingSize);
    void Open(TOnExisting how, std::optional<qint64> existingSize);
    void Pump();
    void WriteAnswered(const TSftpAnswer& answer, qint64 offset, quint32 length);
    void CutAtRefusedWrite();
    void SendTail();
    void SyncAnswered(const TSftpAnswer& answer, bool inOrder);
    void CloseHandle();
    void CloseAnswered(const TSftpAnswer& answer, bool inOrder);
    bool Settled(const TSftpAnswer& answer, TStep awaited);
    void TimeAnswered(const TSftpAnswer& answer, bool inOrder);
    void Check();
    void Checked(const TSftpChecksumVerdict& verdict);
    void CheckSize(const QString& why);
    void Unchecked(const QString& why);
    void CheckAnswered(const TSftpAnswer& answer, bool inOrder);
    bool JudgedOutOfOrder(bool inOrder, const char* request);
    void Fail(TStoreOutcome outcome, const QString& problem);
    void Finish();
    void Deliver();
    QString Refusal(const TSftpAnswer& answer) const;

    TSftpConnection& connection_;
    TSftpUploadSetup setup_;
    TStoreRequest request_;
    QString path_;
    QFile file_;
    qint64 size_ = 0;
    TStep step_ = TStep::Looking;
    std::function<void(const TStoreResult&)> done_;
    TStoreResult result_;
    QByteArray handle_;
    qint64 startAt_ = 0;
    qint64 queued_ = 0;        // bytes handed to WRITEs (from startAt_)
    qint64 acknowledged_ = 0;  // bytes the server confirmed
    int inFlight_ = 0;
    int asked_ = 0;     // requests sent for this file
    int answered_ = 0;  // of them answered
    bool aborted_ = false;
    // How the handle's CLOSE went: after the last write, with fsync, SETSTAT and (for the
    // size) STAT behind it; or early (Cancel, a refused write, a local read that failed).
    enum class THandleEnd { Open, ClosedAfterData, ClosedEarly } handleEnd_ = THandleEnd::Open;
    bool statInTail_ = false;               // the size's STAT went behind the CLOSE
    QPointer<TSftpChecksum> checksum_;      // Verify=Hash with the server's checksum
    QString checkWhy_;                      // why the size is checked where a checksum was asked for
    QString existingTime_;                  // the target's time, when the server told it
    QString failure_;                       // a write refused: the file fails once the handle is closed
    std::optional<qint64> firstRefused_;    // where the first write the server refused began
};
