// The one seam between the send session and a file-transfer protocol. The session knows
// only this: it connects and logs in, enters and lists folders, asks whether names exist,
// makes folders and stores files, and gets exactly one result value for each call. An FTP
// client (ftp/) implements it over the engine; an SFTP client implements it over OpenSSH.
//
// Every verb returns at once; its result comes later, once, through the function given
// with the call, from the event loop (never from inside the call). A client does one
// thing at a time: a verb is called only while Idle() holds. Questions for the user go up
// through TRemoteQuestions; nothing here opens a window.
#pragma once

#include "remote/RemoteTypes.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TRemoteClient : public QObject {
    Q_OBJECT
public:
    explicit TRemoteClient(QObject* parent = nullptr) : QObject(parent) {}
    ~TRemoteClient() override = default;

    template <typename T>
    using TDone = std::function<void(const T& result)>;

    // What this protocol and this server can do; complete once the login succeeded.
    virtual TRemoteCapabilities Capabilities() const = 0;
    // Where the client stands: the folder it is in ("" before the login).
    virtual QString CurrentFolder() const = 0;
    // No verb is running (the next one may be called).
    virtual bool Idle() const = 0;
    virtual TConnectionState State() const = 0;

    virtual void SetQuestions(TRemoteQuestions questions) = 0;
    // The login may have to ask the user something (no user name or password in the
    // profile, or a server identity to check): the further connections of a run then
    // wait for the first login's answers.
    virtual bool MayAskAtLogin() const = 0;
    // A login takes much longer than the listing that follows it (ssh: a process, a key
    // exchange): where the first login may ask, the further connections of a run then log
    // in as soon as it has passed, while it lists, rather than after its listing.
    virtual bool LoginOutlastsListing() const { return false; }
    // What the login went on with (after Connect).
    virtual TLoginAnswers LoginAnswers() const = 0;
    // What the site's settings say of a connection that breaks.
    virtual TRetrySettings RetrySettings() const = 0;
    // The host as the user named it and the port, for messages.
    virtual QString Host() const = 0;
    virtual quint16 Port() const = 0;

    // Connects and logs in, then enters the profile's default folder when it names one
    // (a refused folder is a failed result with the server's words).
    virtual void Connect(TDone<TRemoteResult> done) = 0;
    // The connection broke: connects and logs in again, with the answers the first
    // login got, and enters `folder` (a full remote path).
    virtual void ConnectAgain(const QString& folder, TDone<TRemoteResult> done) = 0;
    // Enters a folder: a remote path, absolute or from the current folder (".." for the
    // parent).
    virtual void Enter(const QString& folder, TDone<TRemoteResult> done) = 0;
    // Lists the current folder.
    virtual void List(TDone<TRemoteListing> done) = 0;
    // Makes a folder (a name inside the current folder).
    virtual void MakeFolder(const QString& name, TDone<TRemoteResult> done) = 0;
    // Asks the server whether each name of the current folder exists, in one go where
    // the protocol allows; one answer per name, in order. A client that cannot ask
    // (Capabilities().probeNames false) answers Unknown for each.
    virtual void ProbeNames(const QStringList& names, TDone<QList<TNameFacts>> done) = 0;
    // Stores one local file in the current folder.
    virtual void Store(const TStoreRequest& request, TDone<TStoreResult> done) = 0;
    // Delivers what a stored file's check still owes (a check that rides with the next
    // command goes out alone now). Called when no store follows at once.
    virtual void Settle(TDone<TRemoteResult> done) = 0;
    // What the running store has sent of its file so far, a resumed start included.
    virtual qint64 SentOfCurrentFile() const = 0;

    // Ends the running verb as soon as the protocol allows; its result still comes
    // (cancelled). Then Quit goes out once the client is free.
    virtual void Abort() = 0;
    // Logs out and closes; Ended follows.
    virtual void Quit() = 0;

signals:
    // A line of the exchange with the server for the session log (the faces decide how
    // it looks).
    void LogLine(const TRemoteLogLine& line);
    // A note of the client's own for the session log, as the session's notices are
    // shown (a check that could not be made, a password the keyring did not have).
    void Note(const QString& text);
    // The connection is gone (QUIT answered, closed by either side): no verb may follow.
    void Ended(const QString& reason);
    // Something a face shows has changed (progress of a store, the state).
    void Changed();
    // The data of a store: it begins (size: the local file's, startAt: where a resume
    // goes on), has come so far (done counts from the file's start), is all sent.
    void TransferStarted(const QString& name, qint64 size, qint64 startAt);
    void TransferProgress(qint64 done);
    void TransferEnded();
};

// Makes the clients of a session from a site profile. The session asks for its first
// client and for the further connections of a run on several; it never knows which
// protocol they speak.
class TRemoteClientFactory {
public:
    virtual ~TRemoteClientFactory() = default;
    // The client of the session's first connection, not yet connected. Throws with the
    // reason when the profile cannot be used (a password that is not hexadecimal).
    virtual std::unique_ptr<TRemoteClient> Make(const QString& profilePath) = 0;
    // A further connection to the same site: it logs in with what the first login went
    // on with and enters `folder` ("" for the login's own).
    virtual std::unique_ptr<TRemoteClient> MakeFurther(const QString& profilePath, const TLoginAnswers& login,
                                                       const QString& folder) = 0;
};
