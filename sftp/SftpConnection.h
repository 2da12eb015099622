// One SFTP connection: the ssh child and the packets over its pipes. It starts ssh,
// exchanges INIT and VERSION, numbers the requests and hands each reply to the function
// given with its request, from the event loop. Any fault of the stream (a packet too
// long, a reply to an id never sent, garbage before VERSION, ssh ending, a server that
// stops answering) fails the connection once: every request still owed gets a failure,
// ssh is ended, and Failed says why in words that include what ssh said on its standard
// error.
#pragma once

#include "sftp/SftpPacket.h"
#include "sftp/SshCommand.h"

#include <QHash>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

// A request's outcome: the reply, or the connection's failure (reply unset).
struct TSftpAnswer {
    std::optional<TSftpReply> reply;
    QString problem;  // when there is no reply
    bool ok() const { return reply.has_value(); }
};

class TSftpConnection : public QObject {
    Q_OBJECT
public:
    enum class TState { Idle, Starting, Open, Failed, Closing, Ended };
    using TAnswered = std::function<void(const TSftpAnswer& answer)>;

    explicit TSftpConnection(int replyTimeoutMs, QObject* parent = nullptr);
    ~TSftpConnection() override;

    TState State() const { return state_; }
    // Starts ssh and sends INIT; Opened or Failed follows.
    void Start(const TSshCommand& command, const QProcessEnvironment& environment);
    const TSftpVersion& Version() const { return version_; }
    // Sends a request; `answered` is called once from the event loop.
    quint32 Send(TSftpType type, const QByteArray& payload, TAnswered answered);
    // A WRITE of `length` bytes read from `file` at its position straight into the
    // packet (the one copy of the data); 0 when the file could not give them.
    quint32 SendWrite(const QByteArray& handle, quint64 offset, QIODevice& file, quint32 length, TAnswered answered);
    int Owed() const { return int(owed_.size()); }
    qint64 Unsent() const { return out_.size() - outAt_; }
    // The time-out waits while this holds (a question to the user is up).
    void HoldTimeOut(bool held);
    // Closes ssh's input, then ends ssh by its id if it has not ended after a bounded wait.
    void Close();
    QString Problem() const { return problem_; }
    // What ssh said on its standard error lately, one line per entry.
    const QStringList& SshSaid() const { return said_; }

signals:
    void Opened();
    void Failed(const QString& problem);
    void SshLine(const QString& line);
    void Ended();
    // Requests that had to wait went to ssh (room for more): from the event loop, never
    // inside a call that sends.
    void Written();

private:
    void Fail(const QString& problem);
    bool RefusedClosed(TAnswered& answered);
    void Queue(const QByteArray& packet);
    void Flush();
    void ReadOutput();
    void ReadErrors();
    void ProcessEnded();
    void Deliver(const TSftpReply& reply);
    void Rearm();
    void EndProcess();
    QString WithSshWords(const QString& problem) const;

    std::unique_ptr<QProcess> process_;
    // ssh's standard input and output: one local socket of ours (platform/ChildStream).
    int stream_ = -1;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    // Requests not yet taken by the socket, from outAt_ on; its room is kept for the next.
    QByteArray out_;
    qsizetype outAt_ = 0;
    bool endInput_ = false;  // ssh's input ends once out_ is written
    TState state_ = TState::Idle;
    QByteArray in_;
    QByteArray errorIn_;
    QStringList said_;
    QString saidWhole_;  // all of it, bounded: a changed host key's warning is long
    TSftpVersion version_;
    quint32 nextId_ = 1;
    QHash<quint32, TAnswered> owed_;
    QTimer timeOut_;
    QTimer endTimer_;
    int endStep_ = 0;
    bool held_ = false;
    QString problem_;
};
