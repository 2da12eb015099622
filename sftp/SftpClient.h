// The remote client over SFTP (version 3, as OpenSSH serves it): OpenSSH's ssh is started
// as a child with the sftp subsystem and carries the connection, with the user's own
// configuration, agent, keys and known hosts; this client speaks SFTP over the child's
// standard input and output, asynchronously in the event loop. Writes and directory reads
// are pipelined. What ssh says on its standard error goes to the log and into the words
// of a failure.
#pragma once

#include "remote/RemoteClient.h"
#include "remote/SiteProfile.h"
#include "sftp/SftpConnection.h"
#include "sftp/SshCommand.h"

#include <QMap>
#include <QProcessEnvironment>

#include <functional>
#include <memory>

class TSftpClient;

struct TSftpClientSetup {
    TSshCommand command;          // made by SshCommandFor; a refused one fails Connect
    QString host;                 // as the profile names it, for messages
    quint16 port = 22;            // the profile's Port, else 22 (ssh's configuration may differ)
    QString defaultFolder;        // entered after the login; empty: the login's own folder
    TProfileVerify verify = TProfileVerify::Size;
    bool keepTimes = false;
    int connections = 1;
    TRetrySettings retry;
    // A request owed an answer for this long with nothing heard from the server fails the
    // connection.
    int replyTimeoutMs = 20000;
    // The environment the ssh child starts with, prepared at every start of ssh. The
    // askpass relay sets SSH_ASKPASS and its like here; the client's questions
    // (TSftpClient::Questions) are where a prompt goes.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::function<void(QProcessEnvironment& environment, TSftpClient& client)> prepareSsh;
    // What a first login went on with (further connections; the relay answers from it).
    TLoginAnswers login;
};

class TSftpClient : public TRemoteClient {
    Q_OBJECT
public:
    explicit TSftpClient(TSftpClientSetup setup, QObject* parent = nullptr);
    ~TSftpClient() override;

    TRemoteCapabilities Capabilities() const override;
    QString CurrentFolder() const override { return folder_; }
    bool Idle() const override;
    TConnectionState State() const override { return state_; }
    void SetQuestions(TRemoteQuestions questions) override { questions_ = std::move(questions); }
    bool MayAskAtLogin() const override;
    bool LoginOutlastsListing() const override { return true; }
    TLoginAnswers LoginAnswers() const override { return setup_.login; }
    TRetrySettings RetrySettings() const override { return setup_.retry; }
    QString Host() const override { return setup_.host; }
    quint16 Port() const override { return setup_.port; }

    void Connect(TDone<TRemoteResult> done) override;
    void ConnectAgain(const QString& folder, TDone<TRemoteResult> done) override;
    void Enter(const QString& folder, TDone<TRemoteResult> done) override;
    void List(TDone<TRemoteListing> done) override;
    void MakeFolder(const QString& name, TDone<TRemoteResult> done) override;
    void ProbeNames(const QStringList& names, TDone<QList<TNameFacts>> done) override;
    void Store(const TStoreRequest& request, TDone<TStoreResult> done) override;
    void Settle(TDone<TRemoteResult> done) override;
    qint64 SentOfCurrentFile() const override;
    void Abort() override;
    void Quit() override;

    // The questions the session set: where the askpass relay sends ssh's prompts.
    const TRemoteQuestions& Questions() const { return questions_; }
    // What the login went on with, as the relay learns it (a password the user typed).
    void SetLoginAnswers(const TLoginAnswers& answers) { setup_.login = answers; }
    const TSftpClientSetup& Setup() const { return setup_; }

    // The time-out for the server's answers waits while this holds (a prompt of ssh is up).
    void HoldTimeOut(bool held);

private:
    enum class TVerb { None, Connect, Enter, List, MakeFolder, Probe, Store };

    void BeginConnect(const QString& folder, TDone<TRemoteResult> done);
    void Opened();
    void AskLimits();
    void FindHome();
    void EnterFolder(const QString& folder, std::function<void(const TRemoteResult&, const QString&)> entered);
    void ListNext();
    void ListAnswered(int index, const TSftpAnswer& answer);
    void ListEnd(const TRemoteResult& result);
    void CloseHandleQuietly(const QByteArray& handle);
    void ConnectionEnded();
    void End(std::function<void()> deliver);
    QString PathOf(const QString& name) const;
    void Log(TLogLineKind kind, const QString& text) { emit LogLine({kind, text}); }

    TSftpClientSetup setup_;
    TRemoteQuestions questions_;
    TConnectionState state_ = TConnectionState::Disconnected;
    QString folder_;
    TVerb verb_ = TVerb::None;
    TDone<TRemoteResult> connectDone_;
    QString connectFolder_;
    // Counts the verbs ended: an answer to a request of a verb that Abort ended already
    // finds another number and is dropped.
    quint64 verbsEnded_ = 0;
    // Ends the running verb at once with its Cancelled result (Enter, List, MakeFolder,
    // ProbeNames: their requests owe nothing that must be waited for).
    std::function<void()> cancel_;
    bool aborting_ = false;
    bool quitAfter_ = false;  // Quit came while a verb ran
    bool ended_ = true;       // Ended was emitted for the last connection (or none was made)
    bool textNoted_ = false;
    std::unique_ptr<TSftpConnection> connection_;
    quint32 chunk_ = 32 * 1024;

    struct TListing {
        QByteArray handle;
        TRemoteListing listing;
        QMap<int, QList<TRemoteEntry>> parts;  // by the READDIR's order
        int sent = 0;
        int owed = 0;
        bool eof = false;
        bool closing = false;  // the handle's CLOSE went out
        QString problem;
        TDone<TRemoteListing> done;
    } list_;
    class TSftpUpload* upload_ = nullptr;
    qint64 lastSent_ = 0;  // what the last store sent of its file, once its upload is gone
};
