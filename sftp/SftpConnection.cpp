#include "sftp/SftpConnection.h"

#include "sftp/SshPrompts.h"

#include "platform/ChildStream.h"

#include <QMetaObject>
#include <QPointer>
#include <QtEndian>

#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// How long ssh may take to end after its input closed, then after SIGTERM.
constexpr int kEndWaitMs = 2000;
constexpr int kTermWaitMs = 1000;
// The last lines of ssh's standard error kept for the words of a failure.
constexpr int kLinesKept = 6;
// What is read from ssh's output at a time.
constexpr qsizetype kReadBytes = 256 * 1024;
// Written requests are dropped from the front of the queue once this many have gone.
constexpr qsizetype kCompactAt = 1024 * 1024;

}  // namespace

TSftpConnection::TSftpConnection(int replyTimeoutMs, QObject* parent) : QObject(parent)
{
    timeOut_.setSingleShot(true);
    timeOut_.setInterval(replyTimeoutMs);
    connect(&timeOut_, &QTimer::timeout, this, [this] {
        Fail(state_ == TState::Starting
                 ? QStringLiteral("the server did not start SFTP within %1 s").arg(timeOut_.interval() / 1000.0)
                 : QStringLiteral("the server stopped answering (nothing heard for %1 s)").arg(timeOut_.interval() / 1000.0));
    });
    endTimer_.setSingleShot(true);
    connect(&endTimer_, &QTimer::timeout, this, &TSftpConnection::EndProcess);
}

TSftpConnection::~TSftpConnection()
{
    readable_.reset();
    writable_.reset();
    ChildStream::Close(stream_);
    if (process_ && process_->state() != QProcess::NotRunning) {
        // Never a child left behind, even when the client goes first.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(kTermWaitMs);
    }
}

void TSftpConnection::Start(const TSshCommand& command, const QProcessEnvironment& environment)
{
    state_ = TState::Starting;
    problem_.clear();
    said_.clear();
    saidWhole_.clear();
    in_.clear();
    errorIn_.clear();
    out_.clear();
    outAt_ = 0;
    endInput_ = false;
    readable_.reset();
    writable_.reset();
    ChildStream::Close(stream_);
    process_ = std::make_unique<QProcess>();
    const ChildStream::Pair pair = ChildStream::Make();
    if (pair.ours == ChildStream::InvalidHandle) {
        Fail(QStringLiteral("%1 could not be started: no socket for its input (%2)")
                 .arg(command.program, QString::fromLocal8Bit(ChildStream::LastError())));
        return;
    }
    stream_ = pair.ours;
    process_->setProcessEnvironment(environment);
    process_->setProgram(command.program);
    process_->setArguments(command.arguments);
    // The child's input and output are the socket, set in the child below.
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    const int child = pair.child;
    process_->setChildProcessModifier([child] {
#ifdef Q_OS_UNIX
        // A session of its own: ssh finds no terminal to ask on, so every question goes
        // through SSH_ASKPASS (the faces), and a Ctrl-C meant for the program is not ssh's.
        ::setsid();
#endif
        ChildStream::BecomeStandardStreams(child);
    });
    readable_ = std::make_unique<QSocketNotifier>(stream_, QSocketNotifier::Read);
    writable_ = std::make_unique<QSocketNotifier>(stream_, QSocketNotifier::Write);
    writable_->setEnabled(false);
    connect(readable_.get(), &QSocketNotifier::activated, this, &TSftpConnection::ReadOutput);
    connect(writable_.get(), &QSocketNotifier::activated, this, [this] {
        const qint64 unsent = Unsent();
        Flush();
        if (Unsent() < unsent)
            emit Written();
    });
    connect(process_.get(), &QProcess::readyReadStandardError, this, &TSftpConnection::ReadErrors);
    connect(process_.get(), &QProcess::finished, this, &TSftpConnection::ProcessEnded);
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Fail(QStringLiteral("%1 could not be started: %2").arg(process_->program(), process_->errorString()));
    });
    process_->start();
    int childEnd = child;
    ChildStream::Close(childEnd);  // the child holds its own now
    // INIT goes out at once; VERSION says the subsystem stands.
    Queue(SftpPacket(TSftpType::Init, std::nullopt, TSftpOut().U32(3).Data()));
    Rearm();
}

// The packet joins the queue and as much of the queue as the socket takes goes now:
// no event-loop turn per request, no copy beyond the queue's.
void TSftpConnection::Queue(const QByteArray& packet)
{
    out_.append(packet);
    Flush();
}

void TSftpConnection::Flush()
{
    if (stream_ == ChildStream::InvalidHandle)
        return;
    const qsizetype waiting = out_.size() - outAt_;
    std::size_t written = 0;
    const ChildStream::TResult result =
        waiting > 0 ? ChildStream::WriteSome(stream_, out_.constData() + outAt_, std::size_t(waiting), written)
                    : ChildStream::TResult::Done;
    outAt_ += qsizetype(written);
    if (outAt_ == out_.size()) {
        out_.resize(0);  // the room stays for the next requests
        outAt_ = 0;
    } else if (outAt_ >= kCompactAt) {
        out_.remove(0, outAt_);
        outAt_ = 0;
    }
    if (writable_)
        writable_->setEnabled(result == ChildStream::TResult::WouldBlock);
    if (result == ChildStream::TResult::Done && endInput_)
        ChildStream::EndWriting(stream_);
    // ssh no longer reads: its end (and its words) follow from the process.
    if (result == ChildStream::TResult::Ended || result == ChildStream::TResult::Failed) {
        out_.clear();
        outAt_ = 0;
    }
}

// A request on a connection that is not open is answered with its problem, from the
// event loop.
bool TSftpConnection::RefusedClosed(TAnswered& answered)
{
    if (state_ == TState::Open)
        return false;
    const QString problem = problem_.isEmpty() ? QStringLiteral("the SFTP connection is not open") : problem_;
    QMetaObject::invokeMethod(this, [answered = std::move(answered), problem] { answered({std::nullopt, problem}); },
                              Qt::QueuedConnection);
    return true;
}

quint32 TSftpConnection::Send(TSftpType type, const QByteArray& payload, TAnswered answered)
{
    const quint32 id = nextId_++;
    if (RefusedClosed(answered))
        return id;
    owed_.insert(id, std::move(answered));
    Queue(SftpPacket(type, id, payload));
    Rearm();
    return id;
}

quint32 TSftpConnection::SendWrite(const QByteArray& handle, quint64 offset, QIODevice& file, quint32 length,
                                   TAnswered answered)
{
    // The data is read straight into the queue behind its header: the one copy of it.
    const QByteArray header = SftpWriteHeader(0, handle, offset, length);
    const qsizetype at = out_.size();
    out_.resize(at + header.size() + length);
    char* packet = out_.data() + at;
    std::memcpy(packet, header.constData(), size_t(header.size()));
    if (file.read(packet + header.size(), length) != qint64(length)) {
        out_.resize(at);
        return 0;
    }
    const quint32 id = nextId_++;
    qToBigEndian(id, packet + 5);
    if (RefusedClosed(answered)) {
        out_.resize(at);
        return id;
    }
    owed_.insert(id, std::move(answered));
    Flush();
    Rearm();
    return id;
}

void TSftpConnection::HoldTimeOut(bool held)
{
    held_ = held;
    Rearm();
}

// The clock runs while something is owed (VERSION included) and nothing is heard.
void TSftpConnection::Rearm()
{
    const bool waiting = state_ == TState::Starting || (state_ == TState::Open && !owed_.isEmpty());
    if (waiting && !held_)
        timeOut_.start();
    else
        timeOut_.stop();
}

QString TSftpConnection::WithSshWords(const QString& problem) const
{
    // A changed host key is told loudly, in OpenSSH's words, whatever else failed with it.
    if (const std::optional<QString> changed = ChangedHostKeyFailure(saidWhole_))
        return *changed;
    if (said_.isEmpty())
        return problem;
    return problem + QStringLiteral(" (ssh: ") + said_.join(QStringLiteral("; ")) + QLatin1Char(')');
}

void TSftpConnection::Fail(const QString& problem)
{
    if (state_ == TState::Failed || state_ == TState::Ended)
        return;
    const bool closing = state_ == TState::Closing;
    state_ = TState::Failed;
    timeOut_.stop();
    problem_ = WithSshWords(problem);
    QHash<quint32, TAnswered> owed = std::exchange(owed_, {});
    EndProcess();
    QPointer<TSftpConnection> alive(this);
    for (auto it = owed.begin(); it != owed.end() && alive; ++it)
        it.value()({std::nullopt, problem_});
    if (alive && !closing)
        emit Failed(problem_);
}

void TSftpConnection::ReadOutput()
{
    if (stream_ == ChildStream::InvalidHandle)
        return;
    for (;;) {
        const qsizetype at = in_.size();
        in_.resize(at + kReadBytes);
        std::size_t read = 0;
        const ChildStream::TResult result = ChildStream::ReadSome(stream_, in_.data() + at, size_t(kReadBytes), read);
        in_.resize(at + qsizetype(read));
        if (result == ChildStream::TResult::Done)
            continue;
        // The end of ssh's output (or a broken socket): the process's end tells the rest.
        if (result != ChildStream::TResult::WouldBlock && readable_)
            readable_->setEnabled(false);
        break;
    }
    QPointer<TSftpConnection> alive(this);
    while (alive && (state_ == TState::Starting || state_ == TState::Open || state_ == TState::Closing)) {
        qsizetype length = 0;
        const TSftpFrame frame = SftpFrameAt(in_, length);
        if (frame == TSftpFrame::NeedMore)
            break;
        if (frame == TSftpFrame::TooLong) {
            // Before VERSION this is most often a shell's greeting printed on the channel.
            if (state_ == TState::Starting)
                Fail(QStringLiteral("the server sent something other than SFTP before its version (\"%1\"): "
                                    "a login shell that prints text breaks SFTP")
                         .arg(QString::fromUtf8(in_.left(40)).simplified()));
            else
                Fail(QStringLiteral("the server sent a packet longer than %1 bytes").arg(kSftpMostPacket));
            return;
        }
        const QByteArray body = in_.mid(4, length - 4);
        in_.remove(0, length);
        QString problem;
        if (state_ == TState::Starting) {
            const auto version = ReadSftpVersion(body, problem);
            if (!version) {
                Fail(QStringLiteral("the server did not start SFTP: %1").arg(problem));
                return;
            }
            if (version->version < 3) {
                Fail(QStringLiteral("the server speaks SFTP version %1; version 3 is needed").arg(version->version));
                return;
            }
            version_ = *version;
            state_ = TState::Open;
            Rearm();
            emit Opened();
            continue;
        }
        const auto reply = ReadSftpReply(body, problem);
        if (!reply) {
            Fail(QStringLiteral("the server sent %1").arg(problem));
            return;
        }
        Deliver(*reply);
    }
    if (alive)
        Rearm();
}

void TSftpConnection::Deliver(const TSftpReply& reply)
{
    const auto it = owed_.find(reply.id);
    if (it == owed_.end()) {
        Fail(QStringLiteral("the server answered request %1, which was never sent or was answered before").arg(reply.id));
        return;
    }
    TAnswered answered = std::move(it.value());
    owed_.erase(it);
    answered({reply, {}});
}

void TSftpConnection::ReadErrors()
{
    if (!process_)
        return;
    errorIn_.append(process_->readAllStandardError());
    for (qsizetype end = errorIn_.indexOf('\n'); end >= 0; end = errorIn_.indexOf('\n')) {
        const QString line = QString::fromLocal8Bit(errorIn_.left(end)).trimmed();
        errorIn_.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        said_.append(line);
        if (saidWhole_.size() < 16 * 1024)
            saidWhole_ += line + u'\n';
        while (said_.size() > kLinesKept)
            said_.removeFirst();
        emit SshLine(line);
    }
    // A line that never ends must not grow without bound.
    if (errorIn_.size() > 4096)
        errorIn_.clear();
}

void TSftpConnection::ProcessEnded()
{
    ReadOutput();
    ReadErrors();
    if (!errorIn_.trimmed().isEmpty()) {
        errorIn_.append('\n');
        ReadErrors();
    }
    endTimer_.stop();
    readable_.reset();
    writable_.reset();
    ChildStream::Close(stream_);
    const TState was = state_;
    if (was == TState::Starting || was == TState::Open) {
        const QString how = process_->exitStatus() == QProcess::CrashExit
                                ? QStringLiteral("ssh was ended by a signal")
                                : QStringLiteral("ssh ended with exit status %1").arg(process_->exitCode());
        Fail(was == TState::Starting ? how + QStringLiteral(" before SFTP started") : how);
    }
    if (state_ == TState::Closing && !owed_.isEmpty())
        Fail(QStringLiteral("ssh ended"));
    state_ = TState::Ended;
    timeOut_.stop();
    emit Ended();
}

void TSftpConnection::Close()
{
    if (!process_ || state_ == TState::Ended)
        return;
    if (state_ != TState::Failed)
        state_ = TState::Closing;
    timeOut_.stop();
    if (process_->state() == QProcess::NotRunning) {
        // Ended before it started (or never started): Ended from the event loop.
        QMetaObject::invokeMethod(this, [this] {
            if (state_ != TState::Ended) {
                state_ = TState::Ended;
                emit Ended();
            }
        }, Qt::QueuedConnection);
        return;
    }
    if (endStep_ == 0) {
        // The requests still queued go first, then ssh reads the end of its input.
        endInput_ = true;
        Flush();
        endStep_ = 1;
        endTimer_.start(kEndWaitMs);
    }
}

// Closing the input did not end ssh (or the stream failed): SIGTERM by its id, then SIGKILL.
void TSftpConnection::EndProcess()
{
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    if (endStep_ <= 1) {
        out_.clear();
        outAt_ = 0;
        ChildStream::EndWriting(stream_);
        process_->terminate();
        endStep_ = 2;
        endTimer_.start(kTermWaitMs);
    } else {
        process_->kill();
    }
}
