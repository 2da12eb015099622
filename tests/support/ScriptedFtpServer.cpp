/*
 * Plays the server side of an FTP session from a script built by the test. The step methods append
 * functions to steps_, and start() runs them in order on a separate thread, leaving the test's
 * thread to the client. Steps share a Context with the sockets, TLS state and unread control
 * bytes, and one that returns false ends the script. Log, errors, commands and data are kept under
 * mutex_ for the test to read. Further connections are chained servers on the same listener, each
 * started after the one before has accepted its client.
 */
#include "ScriptedFtpServer.h"
#include "Loopback.h"
#include "ScriptedTls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSliceMs = 20; // how often a blocked step looks at the stop request

// Makes bytes readable in logs and step names: "A\r\n" followed by byte 0xFF prints as A\r\n\xFF.
// The limit counts input bytes, not printed characters, and a longer input ends with its full
// size.
std::string Printable(const QByteArray& bytes, int limit = 200)
{
    std::string out;
    for (int i = 0; i < bytes.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    if (bytes.size() > limit)
        out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// Telnet commands (IAC and the byte after it) that an abort puts around ABOR.
QByteArray WithoutTelnet(const QByteArray& line)
{
    // Drops 0xFF and the byte after it, so FF F4 FF F2 "ABOR" becomes "ABOR". An 0xFF at the very
    // end is dropped alone.
    QByteArray out;
    for (int i = 0; i < line.size(); ++i) {
        if (static_cast<unsigned char>(line[i]) == 0xFF) {
            ++i;
            continue;
        }
        out += line[i];
    }
    return out;
}

// Takes the descriptor by reference and leaves -1 in it, so closing twice does nothing and later
// checks see that the connection is gone.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void ResetFd(int& fd)
{
    if (fd < 0)
        return;
    // Linger switched on with zero seconds makes close() send a reset instead of an orderly end,
    // and unsent bytes are thrown away.
    linger lin{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    CloseFd(fd);
}

} // namespace

// What one run of the script carries from step to step. The script's thread works on it, and the
// server destroys it only after joining that thread. A descriptor of -1 means that there is no
// such connection.
struct ScriptedFtpServer::Context {
    ScriptedFtpServer& server;
    int control = -1;
    QByteArray pending; // control bytes received and not yet consumed
    int dataListener = -1;
    int data = -1;
    // Chooses the branch in openData(): set by announcePassive(), cleared when a PORT command has
    // been read, so the latest announcement wins.
    bool passive = false;
    sockaddr_in activeAddress{};
    bool haveActive = false;
    std::unique_ptr<ScriptedTlsContext> tlsContext;  // made by the first TLS step
    std::unique_ptr<ScriptedTlsConnection> controlTls;
    std::unique_ptr<ScriptedTlsConnection> dataTls;

    explicit Context(ScriptedFtpServer& owner) : server(owner) {}
    ~Context()
    {
        closeControl();
        CloseFd(dataListener);
        closeData();
    }

    int timeout() const { return server.timeoutMs_; }

    // A connection ends with its TLS; nothing of it is sent (no close_notify).
    void closeControl()
    {
        // The TLS object works on this descriptor, so it goes first; a closed number may soon be
        // given to another socket.
        controlTls.reset();
        CloseFd(control);
    }
    void closeData()
    {
        dataTls.reset();
        CloseFd(data);
    }
    // Lets receive() and sendAll() serve plain and secured connections alike. The fd >= 0 test
    // keeps a closed connection's -1 from matching a member that is -1 too.
    ScriptedTlsConnection* tlsOf(int fd) const
    {
        if (fd >= 0 && fd == control)
            return controlTls.get();
        if (fd >= 0 && fd == data)
            return dataTls.get();
        return nullptr;
    }

    // Bytes read into buffer (> 0), 0 when the peer closed, -1 with the reason in *why.
    long receive(int fd, char* buffer, std::size_t size, int ms, std::string* why)
    {
        if (ScriptedTlsConnection* tls = tlsOf(fd)) {
            // One TLS read can need several waits on the socket. They share this clock, so
            // together they stay within ms.
            QElapsedTimer clock;
            clock.start();
            return tls->read(buffer, static_cast<int>(size), [&](int socket, short events) {
                return wait(socket, events, ms - static_cast<int>(clock.elapsed()));
            }, why);
        }
        // Callers compare the beginning of this text to tell a timeout from a broken connection,
        // so the words "nothing arrived" must stay in step with them.
        if (!wait(fd, POLLIN, ms)) {
            *why = "nothing arrived within " + std::to_string(ms) + " ms";
            return -1;
        }
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n < 0)
            *why = std::string("failed: ") + std::strerror(errno);
        return n;
    }

    // Secures the connection as the server of the handshake; "" when it stands.
    std::string startTls(int fd, bool resuming, std::unique_ptr<ScriptedTlsConnection>* into)
    {
        // Made once and kept for the whole run: a data handshake can resume the control
        // connection's session only if both draw on the same context.
        if (!tlsContext)
            tlsContext = std::make_unique<ScriptedTlsContext>();
        if (!tlsContext->error().empty())
            return tlsContext->error();
        if (fd < 0)
            return "no connection to secure";
        *into = std::make_unique<ScriptedTlsConnection>(resuming ? tlsContext->resuming() : tlsContext->forgetful(), fd);
        return (*into)->accept([this](int socket, short events) { return wait(socket, events, timeout()); });
    }

    // Waits until fd is ready for the events asked; false on timeout or stop request.
    bool wait(int fd, short events, int ms)
    {
        // Polls in short slices so that a stop request is noticed soon. With ms = 50 the polls
        // last about 20, 20 and 10 ms, then one of 0 ms ends the wait. Even ms = 0 polls once, so
        // bytes already there are seen. A hang-up also counts as ready, and the read that follows
        // finds out about it.
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (server.stop_)
                return false;
            pollfd p{fd, events, 0};
            const int left = ms - static_cast<int>(clock.elapsed());
            const int rc = ::poll(&p, 1, std::max(0, std::min(kSliceMs, left)));
            if (rc > 0)
                return true;
            if (left <= 0)
                return false;
        }
    }

    // Appends what the control connection has; "" on success, otherwise why not.
    std::string readMore(int ms)
    {
        if (control < 0)
            return "the control connection is closed";
        char buffer[65536];
        std::string why;
        const long n = receive(control, buffer, sizeof buffer, ms, &why);
        if (n == 0)
            return "the client closed the control connection";
        // A receive error "failed: ..." becomes "the control connection failed: ...".
        // expectClose(), drainUntilClose() and runScript() look for that beginning and treat it as
        // the client having gone.
        if (n < 0)
            return why.starts_with("nothing arrived") ? why : "the control connection " + why;
        pending.append(buffer, static_cast<int>(n));
        return {};
    }

    // Takes one command from pending and leaves the rest for later steps: "NOOP\r\nQU" yields
    // "NOOP" and keeps "QU". A line without CR before its LF is an error, though it has been taken
    // out. The time limit covers the whole line, however many reads it needs.
    std::string readLine(QByteArray* line)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const int end = pending.indexOf('\n');
            if (end >= 0) {
                *line = pending.left(end + 1);
                pending.remove(0, end + 1);
                if (!line->endsWith("\r\n"))
                    return "a command line ended with a lone LF: \"" + Printable(*line) + "\"";
                line->chop(2);
                return {};
            }
            const std::string why = readMore(std::max(0, timeout() - static_cast<int>(clock.elapsed())));
            if (!why.empty())
                return why + (pending.isEmpty() ? "" : " (unfinished line \"" + Printable(pending) + "\")");
        }
    }

    // Sends everything or records the failure itself, so that callers just return false. The name
    // in what is used for the messages alone.
    bool sendAll(int fd, const QByteArray& bytes, const char* what)
    {
        if (ScriptedTlsConnection* tls = tlsOf(fd)) {
            const std::string why = tls->write(bytes, [this](int socket, short events) {
                return wait(socket, events, timeout());
            });
            if (!why.empty())
                server.fail(std::string("sending on the ") + what + " connection: " + why);
            return why.empty();
        }
        qint64 done = 0;
        while (done < bytes.size()) {
            if (fd < 0 || !wait(fd, POLLOUT, timeout())) {
                server.fail(std::string("could not send on the ") + what + " connection (closed or not read)");
                return false;
            }
            // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // vanished client into an error here; SIGPIPE would end the whole test process.
            const ssize_t n = ::send(fd, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                server.fail(std::string("sending on the ") + what + " connection failed: " + std::strerror(errno));
                return false;
            }
            done += n;
        }
        return true;
    }

    // Stores the line in commands_ before the caller judges it, so a wrong command is listed too
    // and expectPort() can pick up the latest one. Telnet bytes are still in it.
    bool command(QByteArray* line, const std::string& expected)
    {
        const std::string why = readLine(line);
        if (!why.empty()) {
            server.fail("expected " + expected + ", but " + why);
            return false;
        }
        server.note("<- " + Printable(*line));
        std::lock_guard lock(server.mutex_);
        server.commands_.push_back(*line);
        return true;
    }

    bool acceptControl()
    {
        // A new connection starts with neither the old one's TLS nor its unread bytes; the data
        // connection is left as it is.
        closeControl();
        pending.clear();
        if (!wait(server.listener_, POLLIN, timeout())) {
            server.fail("the client did not open a control connection within " + std::to_string(timeout()) + " ms");
            return false;
        }
        control = ::accept4(server.listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (control < 0) {
            server.fail(std::string("accepting the control connection failed: ") + std::strerror(errno));
            return false;
        }
        const int on = 1;
        ::setsockopt(control, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on); // urgent bytes stay in the stream
        server.note("-- control connection accepted");
        return true;
    }

    // Appends to into until the client ends the connection, which is the normal end here. The time
    // limit applies to each read, not to the whole transfer, so a slow but steady client passes.
    bool readDataUntilClosed(QByteArray* into)
    {
        if (data < 0) {
            server.fail("no data connection is open to read from");
            return false;
        }
        char buffer[65536];
        for (;;) {
            std::string why;
            const long n = receive(data, buffer, sizeof buffer, timeout(), &why);
            if (n == 0)
                break;
            if (n < 0 && why.starts_with("nothing arrived")) {
                server.fail("the client neither sent nor closed the data connection within "
                    + std::to_string(timeout()) + " ms (" + std::to_string(into->size()) + " bytes so far)");
                return false;
            }
            if (n < 0) {
                server.fail("the data connection " + why);
                return false;
            }
            into->append(buffer, static_cast<int>(n));
        }
        // A TLS client ends its data with close_notify and waits for the server's answer:
        // the script's next step gives it (closeData), closes without one, or gives none.
        if (!dataTls)
            closeData();
        return true;
    }
};

ScriptedFtpServer::ScriptedFtpServer(Family family)
    : family_(family)
{
    // Opened here rather than in start(), so the port is known while the test is still building
    // the script.
    listener_ = ListenLoopback(&port_, 8, family == Family::V6);
    if (listener_ < 0)
        ADD_FAILURE() << "the scripted FTP server cannot listen on " << address().toStdString() << ": "
                      << std::strerror(errno);
}

// A further connection shares the first server's listener without owning it. It copies the timeout
// as it stands now; a later stepTimeout() on the first server does not reach it.
ScriptedFtpServer::ScriptedFtpServer(ScriptedFtpServer& first, int number)
    : family_(first.family_), listener_(first.listener_), ownsListener_(false), number_(number), port_(first.port_),
      timeoutMs_(first.timeoutMs_)
{
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    // Blocked waits look at this flag about every 20 ms, so the join below need not sit out a
    // step's full timeout.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // In chain order: a further script's thread may still start the one after it.
    for (auto& further : further_)
        further.reset();
    // The thread worked on the context until the join, and the further scripts used the listener
    // until they were destroyed, so both can go only now.
    context_.reset();
    if (ownsListener_)
        CloseFd(listener_);
    // Reached only if neither ok() nor report() was called. A script with steps that never came to
    // its end counts as a failure even without an error; a server without steps that no client
    // visited does not.
    if (!reported_ && (!errors_.empty() || (!steps_.empty() && !done_)))
        ADD_FAILURE() << report().toStdString();
}

// Steps ask for the limit while they run, so this holds for the whole script, including steps
// added earlier. Set it before start(), as the script's thread reads it without a lock.
ScriptedFtpServer& ScriptedFtpServer::stepTimeout(int ms)
{
    timeoutMs_ = ms;
    return *this;
}

// The description becomes part of the step's name in error messages. Steps have to be added before
// start(), because the script's thread walks steps_ without a lock.
ScriptedFtpServer& ScriptedFtpServer::add(std::string description, std::function<bool(Context&)> run)
{
    steps_.push_back(Step{std::move(description), std::move(run)});
    return *this;
}

// Lines are separated by a bare '\n' and each goes out with its own CRLF: "220-Hi\n220 Ready" is
// sent as two lines. The text should have no newline at its end, which would send an extra empty
// line.
ScriptedFtpServer& ScriptedFtpServer::reply(const QByteArray& lines)
{
    return add("reply \"" + Printable(lines) + "\"", [lines](Context& c) {
        for (const QByteArray& line : lines.split('\n')) {
            c.server.note("-> " + Printable(line));
            if (!c.sendAll(c.control, line + "\r\n", "control"))
                return false;
        }
        return true;
    });
}

// The comparison is exact, upper and lower case included, but is made without the line end and
// without Telnet bytes.
ScriptedFtpServer& ScriptedFtpServer::expect(const QByteArray& command)
{
    return expectMatching("command \"" + Printable(command) + "\"",
        [command](const QByteArray& line) { return line == command; });
}

ScriptedFtpServer& ScriptedFtpServer::on(const QByteArray& command, const QByteArray& replyLines)
{
    return expect(command).reply(replyLines);
}

ScriptedFtpServer& ScriptedFtpServer::expectPrefix(const QByteArray& prefix)
{
    return expectMatching("a command beginning \"" + Printable(prefix) + "\"",
        [prefix](const QByteArray& line) { return line.startsWith(prefix); });
}

ScriptedFtpServer& ScriptedFtpServer::expectMatching(const std::string& want, std::function<bool(const QByteArray&)> matches)
{
    return add("expect " + want, [want, matches](Context& c) {
        QByteArray line;
        if (!c.command(&line, want))
            return false;
        // The match ignores Telnet bytes, while the message below shows the line as received, so
        // stray ones can be seen there.
        if (!matches(WithoutTelnet(line))) {
            c.server.fail("expected " + want + ", received \"" + Printable(line) + "\"");
            return false;
        }
        return true;
    });
}

// Compares the bytes as they came, with Telnet codes and line ends, and does not enter them in
// commands_. Bytes beyond the expected length stay in pending for the next step.
ScriptedFtpServer& ScriptedFtpServer::expectRaw(const QByteArray& bytes)
{
    const std::string want = "the bytes \"" + Printable(bytes) + "\"";
    return add("expect " + want, [bytes, want](Context& c) {
        QElapsedTimer clock;
        clock.start();
        while (c.pending.size() < bytes.size()) {
            const std::string why = c.readMore(std::max(0, c.timeout() - static_cast<int>(clock.elapsed())));
            if (!why.empty()) {
                c.server.fail("expected " + want + ", but " + why + " (received \"" + Printable(c.pending) + "\")");
                return false;
            }
        }
        const QByteArray got = c.pending.left(bytes.size());
        c.pending.remove(0, bytes.size());
        c.server.note("<- " + Printable(got));
        if (got != bytes) {
            c.server.fail("expected " + want + ", received \"" + Printable(got) + "\"");
            return false;
        }
        return true;
    });
}

ScriptedFtpServer& ScriptedFtpServer::expectSilence(int ms)
{
    return add("expect no command for " + std::to_string(ms) + " ms", [ms](Context& c) {
        // An empty result from readMore() means that bytes came, which is the failure here. Any
        // other result passes, so a client that closes the connection counts as silent.
        if (!c.pending.isEmpty() || c.readMore(ms).empty() || !c.pending.isEmpty()) {
            c.server.fail("expected no command for " + std::to_string(ms) + " ms, received \""
                + Printable(c.pending) + "\"");
            return false;
        }
        return true;
    });
}

ScriptedFtpServer& ScriptedFtpServer::sendRaw(const QByteArray& bytes)
{
    return add("send raw \"" + Printable(bytes) + "\"", [bytes](Context& c) {
        c.server.note("-> raw " + Printable(bytes));
        return c.sendAll(c.control, bytes, "control");
    });
}

ScriptedFtpServer& ScriptedFtpServer::pause(int ms)
{
    return add("pause " + std::to_string(ms) + " ms", [ms](Context& c) {
        QElapsedTimer clock;
        clock.start();
        // Sleeps in slices, so that destroying the server does not have to wait for a long pause
        // to end.
        while (clock.elapsed() < ms && !c.server.stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(kSliceMs, ms - clock.elapsed())));
        return !c.server.stop_;
    });
}

ScriptedFtpServer& ScriptedFtpServer::closeControl()
{
    return endConnection(false, false);
}

ScriptedFtpServer& ScriptedFtpServer::resetControl()
{
    return endConnection(false, true);
}

// Shared by the four close and reset steps. A reset skips close_notify, so a TLS client sees its
// stream cut off without warning.
ScriptedFtpServer& ScriptedFtpServer::endConnection(bool data, bool reset)
{
    const std::string what = std::string(data ? "data" : "control") + " connection " + (reset ? "reset" : "closed");
    return add(what, [data, reset, what](Context& c) {
        c.server.note("-- " + what);
        int& fd = data ? c.data : c.control;
        std::unique_ptr<ScriptedTlsConnection>& tls = data ? c.dataTls : c.controlTls;
        if (tls && !reset)
            tls->shutdown();  // a TLS peer ends its stream with close_notify
        tls.reset();
        if (reset)
            ResetFd(fd);
        else
            CloseFd(fd);
        // With the data connection goes its passive listener, so the client cannot connect late to
        // an old port. With the control connection go unread bytes, which a later connection must
        // not inherit.
        if (data)
            CloseFd(c.dataListener);
        else
            c.pending.clear();
        return true;
    });
}

// Unread bytes fail the step, even those left by earlier steps, so each command must have been
// expected before. A connection broken by the client counts as closed.
ScriptedFtpServer& ScriptedFtpServer::expectClose()
{
    return add("expect the client to close the control connection", [](Context& c) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (!c.pending.isEmpty()) {
                c.server.fail("expected the client to close the control connection, received \""
                    + Printable(c.pending) + "\"");
                return false;
            }
            const std::string why = c.readMore(std::max(0, c.timeout() - static_cast<int>(clock.elapsed())));
            if (why == "the client closed the control connection" || why.starts_with("the control connection failed")) {
                c.server.note("-- the client closed the control connection");
                c.closeControl();
                return true;
            }
            if (!why.empty() && c.pending.isEmpty()) {
                c.server.fail("expected the client to close the control connection, but " + why);
                return false;
            }
        }
    });
}

ScriptedFtpServer& ScriptedFtpServer::drainUntilClose()
{
    return add("read anything until the client closes the control connection", [](Context& c) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const std::string why = c.readMore(std::max(0, c.timeout() - static_cast<int>(clock.elapsed())));
            if (why == "the client closed the control connection" || why.starts_with("the control connection failed")) {
                c.server.note("-- the client closed the control connection after " + std::to_string(c.pending.size())
                    + " more bytes");
                // Taken only after note(), which locks mutex_ itself. What is stored includes
                // bytes that were pending before this step, and an entry is added even when it is
                // empty.
                std::lock_guard lock(c.server.mutex_);
                c.server.received_.push_back(c.pending);
                c.pending.clear();
                c.closeControl();
                return true;
            }
            if (!why.empty()) {
                c.server.fail("expected the client to close the control connection, but " + why);
                return false;
            }
        }
    });
}

ScriptedFtpServer& ScriptedFtpServer::startTls()
{
    return add("TLS handshake on the control connection", [](Context& c) {
        // The handshake reads straight from the socket, so bytes already taken into pending would
        // be lost to it.
        if (!c.pending.isEmpty()) {
            c.server.fail("bytes came in clear text before the handshake: \"" + Printable(c.pending) + "\"");
            return false;
        }
        const std::string why = c.startTls(c.control, true, &c.controlTls);
        if (!why.empty()) {
            c.server.fail(why);
            return false;
        }
        c.server.note("-- control connection secured");
        return true;
    });
}

ScriptedFtpServer& ScriptedFtpServer::startDataTls(TlsReuse reuse)
{
    return add("TLS handshake on the data connection", [reuse](Context& c) {
        // The context that can resume sessions is used only when reuse is required; otherwise the
        // forgetful one serves the handshake. Required then checks the outcome, since a client may
        // still begin a new session.
        const std::string why = c.startTls(c.data, reuse == TlsReuse::Required, &c.dataTls);
        if (!why.empty()) {
            c.server.fail(why);
            return false;
        }
        const bool resumed = c.dataTls->resumed();
        c.server.note(std::string("-- data connection secured, ") + (resumed ? "session resumed" : "new session"));
        if (reuse == TlsReuse::Required && !resumed) {
            c.server.fail("the data connection did not resume the control connection's TLS session");
            return false;
        }
        return true;
    });
}

ScriptedFtpServer& ScriptedFtpServer::replyTruncatedAndClose(const QByteArray& lines)
{
    return add("reply \"" + Printable(lines) + "\" in a record cut in half, then close", [lines](Context& c) {
        if (!c.controlTls) {
            c.server.fail("the control connection is not secured");
            return false;
        }
        const QByteArray record = c.controlTls->sealWithoutSending(QByteArray(lines).replace("\n", "\r\n") + "\r\n");
        c.controlTls.reset();  // what is left of the record never goes out
        // With controlTls gone, tlsOf() finds nothing for this descriptor and sendAll() puts the
        // sealed bytes on the wire as they are. Of a 60-byte record 30 go out, so the client gets
        // a record that it can never complete.
        const bool sent = c.sendAll(c.control, record.left(record.size() / 2), "control");
        c.server.note("-> " + std::to_string(record.size() / 2) + " of the " + std::to_string(record.size())
            + " bytes of a record, then the end");
        CloseFd(c.control);
        return sent;
    });
}

// For a client that reconnects within the same script, usually after a step that closed the old
// connection; a connection with a script of its own comes from furtherConnection().
ScriptedFtpServer& ScriptedFtpServer::acceptControl()
{
    return add("accept a new control connection", [](Context& c) { return c.acceptControl(); });
}

// Adds a script to the end of the chain and returns it for its own steps. Call it on the first
// server each time, as that one's further_ holds the chain. The servers live behind pointers, so
// references returned earlier stay valid when the vector grows.
ScriptedFtpServer& ScriptedFtpServer::furtherConnection()
{
    ScriptedFtpServer* last = further_.empty() ? this : further_.back().get();
    further_.push_back(std::unique_ptr<ScriptedFtpServer>(new ScriptedFtpServer(*this, last->number_ + 1)));
    last->next_ = further_.back().get();
    return *last->next_;
}

// The condition is called on the script's thread about every 5 ms, so whatever it reads must allow
// for that. The wait ends with the step timeout.
ScriptedFtpServer& ScriptedFtpServer::waitUntil(std::function<bool()> condition, const std::string& what)
{
    return add("wait until " + what, [condition, what](Context& c) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (c.server.stop_ || clock.elapsed() > c.timeout()) {
                c.server.fail("waited " + std::to_string(c.timeout()) + " ms in vain until " + what);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        c.server.note("-- " + what);
        return true;
    });
}

// Runs the action on the script's thread, not the test's, and the next step waits until it
// returns.
ScriptedFtpServer& ScriptedFtpServer::call(std::function<void()> action)
{
    return add("run the test's action", [action](Context&) {
        action();
        return true;
    });
}

// Listens on a free loopback port for the passive data connection and sends the reply
// that `announce` makes from the port.
ScriptedFtpServer& ScriptedFtpServer::announcePassive(std::function<QByteArray(quint16)> announce)
{
    return add("announce a passive data port", [announce](Context& c) {
        CloseFd(c.dataListener);
        c.closeData();
        quint16 dataPort = 0;
        // Listening begins before the reply goes out, as the client may connect the moment it has
        // read the port.
        c.dataListener = ListenLoopback(&dataPort);
        if (c.dataListener < 0) {
            c.server.fail("cannot listen for the passive data connection");
            return false;
        }
        c.passive = true;
        const QByteArray line = announce(dataPort);
        c.server.note("-> " + Printable(line));
        return c.sendAll(c.control, line + "\r\n", "control");
    });
}

ScriptedFtpServer& ScriptedFtpServer::pasv(const QByteArray& addressFields)
{
    expect("PASV");
    return announcePasv(addressFields);
}

// The address fields are announced as given, with commas, while the listener itself stays on
// loopback, so a test can announce an address that does not match. The port is split into two
// bytes: 50000 becomes "195,80", since 195 * 256 + 80 = 50000.
ScriptedFtpServer& ScriptedFtpServer::announcePasv(const QByteArray& addressFields)
{
    return announcePassive([addressFields](quint16 dataPort) {
        return "227 Entering Passive Mode (" + addressFields + "," + QByteArray::number(dataPort / 256) + ","
            + QByteArray::number(dataPort % 256) + ").";
    });
}

// For a client that sends its transfer command without waiting for the PASV reply: both commands
// must arrive before the port is announced. holdMs delays the announcement further.
ScriptedFtpServer& ScriptedFtpServer::pasvWithCommandAhead(const QByteArray& command, int holdMs)
{
    expect("PASV");
    expect(command);
    if (holdMs > 0)
        pause(holdMs);
    return announcePasv();
}

// Every "PORT" in the pattern is replaced by the number, so "229 Ok (|||PORT|)" may go out as "229
// Ok (|||50000|)".
ScriptedFtpServer& ScriptedFtpServer::epsv(const QByteArray& replyPattern)
{
    expect("EPSV");
    return announcePassive([replyPattern](quint16 dataPort) {
        QByteArray line = replyPattern;
        return line.replace("PORT", QByteArray::number(dataPort));
    });
}

ScriptedFtpServer& ScriptedFtpServer::expectPort(const QByteArray& replyLines)
{
    expectPrefix("PORT ");
    add("read the active data address", [](Context& c) {
        // The step before has just recorded this command, so it is the last one; mid(5) cuts off
        // "PORT ".
        const QByteArray argument = WithoutTelnet(c.server.commands().back()).mid(5);
        const QList<QByteArray> fields = argument.split(',');
        bool good = fields.size() == 6;
        int value[6] = {};
        // good stops the loop at the first field that is no number from 0 to 255, and stays false
        // for the check below.
        for (int i = 0; good && i < 6; ++i) {
            value[i] = fields[i].toInt(&good);
            good = good && value[i] >= 0 && value[i] <= 255;
        }
        // Addresses outside 127.x.x.x are refused, so the script never connects to another
        // machine.
        if (!good || value[0] != 127) {
            c.server.fail("the PORT argument \"" + Printable(argument) + "\" is no loopback address and port");
            return false;
        }
        c.activeAddress = sockaddr_in{};
        c.activeAddress.sin_family = AF_INET;
        c.activeAddress.sin_addr.s_addr = htonl(quint32(value[0]) << 24 | value[1] << 16 | value[2] << 8 | value[3]);
        c.activeAddress.sin_port = htons(static_cast<quint16>(value[4] * 256 + value[5]));
        c.haveActive = true;
        c.passive = false;
        return true;
    });
    return reply(replyLines);
}

ScriptedFtpServer& ScriptedFtpServer::openData(const QByteArray& sourceAddress)
{
    return add("open the data connection", [sourceAddress](Context& c) {
        c.closeData();
        if (c.passive) {
            if (c.dataListener < 0 || !c.wait(c.dataListener, POLLIN, c.timeout())) {
                c.server.fail("the client did not connect to the passive data port within "
                    + std::to_string(c.timeout()) + " ms");
                return false;
            }
            c.data = ::accept4(c.dataListener, nullptr, nullptr, SOCK_CLOEXEC);
            // Each announced port takes one connection; the next transfer needs a new
            // announcement.
            CloseFd(c.dataListener);
            c.server.note("-- passive data connection accepted");
            return c.data >= 0;
        }
        if (!c.haveActive) {
            c.server.fail("no PORT command announced a data address");
            return false;
        }
        c.data = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!sourceAddress.isEmpty()) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, sourceAddress.constData(), &from.sin_addr);
            ::bind(c.data, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        if (::connect(c.data, reinterpret_cast<sockaddr*>(&c.activeAddress), sizeof c.activeAddress) != 0) {
            c.server.fail(std::string("cannot connect to the client's data port: ") + std::strerror(errno));
            CloseFd(c.data);
            return false;
        }
        c.server.note("-- active data connection opened");
        return true;
    });
}

// The connection stays open afterwards, so several calls can make up one file. The client sees the
// end of the file only when a later step closes the connection.
ScriptedFtpServer& ScriptedFtpServer::sendData(const QByteArray& bytes)
{
    return add("send data \"" + Printable(bytes, 40) + "\"", [bytes](Context& c) {
        c.server.note("=> " + Printable(bytes, 80));
        return c.sendAll(c.data, bytes, "data");
    });
}

ScriptedFtpServer& ScriptedFtpServer::receiveData(const QByteArray& expected)
{
    return add("receive data until closed", [expected](Context& c) {
        QByteArray got;
        if (!c.readDataUntilClosed(&got))
            return false;
        c.server.note("<= " + Printable(got, 80));
        {
            // Stored before the comparison, so received() has the data even when they are wrong.
            // The inner block frees the lock again, because fail() takes it too.
            std::lock_guard lock(c.server.mutex_);
            c.server.received_.push_back(got);
        }
        if (got == expected)
            return true;
        // Finds the first differing byte: "abcd" against "abXd" gives 2. If one is the beginning
        // of the other, it is the shorter length.
        qsizetype at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at])
            ++at;
        c.server.fail("the data differ from byte " + std::to_string(at) + ": expected " + std::to_string(expected.size())
            + " bytes \"" + Printable(expected.mid(at), 40) + "\", received " + std::to_string(got.size())
            + " bytes \"" + Printable(got.mid(at), 40) + "\"");
        return false;
    });
}

ScriptedFtpServer& ScriptedFtpServer::expectDataSilence(int ms)
{
    return add("expect nothing on the data connection for " + std::to_string(ms) + " ms", [ms](Context& c) {
        if (c.data < 0) {
            c.server.fail("no data connection is open to watch");
            return false;
        }
        // Looks at the socket without reading, so a close by the client fails the step just as
        // data would.
        if (c.wait(c.data, POLLIN, ms)) {
            c.server.fail("the client sent or closed on the data connection within " + std::to_string(ms) + " ms");
            return false;
        }
        return true;
    });
}

ScriptedFtpServer& ScriptedFtpServer::receiveAnyData()
{
    return add("receive data until closed", [](Context& c) {
        QByteArray got;
        if (!c.readDataUntilClosed(&got))
            return false;
        c.server.note("<= " + Printable(got, 80));
        std::lock_guard lock(c.server.mutex_);
        c.server.received_.push_back(got);
        return true;
    });
}

// Leaves the connection open, for tests that act in the middle of an upload. Each read is capped
// at what is still missing, so later bytes stay for the next step: for 100000 bytes, at most 65536
// at first and then only the remainder.
ScriptedFtpServer& ScriptedFtpServer::receiveDataBytes(qint64 count)
{
    return add("receive " + std::to_string(count) + " data bytes", [count](Context& c) {
        QByteArray got;
        char buffer[65536];
        while (got.size() < count) {
            std::string why;
            const long n = c.data < 0 ? -1 : c.receive(c.data, buffer, std::min<qint64>(sizeof buffer, count - got.size()), c.timeout(), &why);
            if (n < 0) {
                c.server.fail("expected " + std::to_string(count) + " data bytes, received " + std::to_string(got.size()));
                return false;
            }
            if (n == 0) {
                c.server.fail("the data connection ended after " + std::to_string(got.size()) + " of "
                    + std::to_string(count) + " bytes");
                return false;
            }
            got.append(buffer, static_cast<int>(n));
        }
        c.server.note("<= " + Printable(got, 80));
        std::lock_guard lock(c.server.mutex_);
        c.server.received_.push_back(got);
        return true;
    });
}

ScriptedFtpServer& ScriptedFtpServer::closeData()
{
    return endConnection(true, false);
}

ScriptedFtpServer& ScriptedFtpServer::resetData()
{
    return endConnection(true, true);
}

ScriptedFtpServer& ScriptedFtpServer::closeDataWithoutCloseNotify()
{
    return add("data connection closed without close_notify", [](Context& c) {
        c.server.note("-- data connection closed without close_notify");
        c.closeData();
        CloseFd(c.dataListener);
        return true;
    });
}

ScriptedFtpServer& ScriptedFtpServer::sendDataTickets(int count)
{
    return add("send " + std::to_string(count) + " session tickets on the data connection", [count](Context& c) {
        if (!c.dataTls) {
            c.server.fail("the data connection is not secured");
            return false;
        }
        const std::string why = c.dataTls->sendTickets(count, [&c](int socket, short events) {
            return c.wait(socket, events, c.timeout());
        });
        if (!why.empty()) {
            c.server.fail(why);
            return false;
        }
        c.server.note("-> " + std::to_string(count) + " session tickets");
        return true;
    });
}

// Passes at once, without waiting, when no passive port is open. The listener stays open, so a
// later openData() can still use it.
ScriptedFtpServer& ScriptedFtpServer::expectNoDataConnection(int ms)
{
    return add("expect no data connection for " + std::to_string(ms) + " ms", [ms](Context& c) {
        if (c.dataListener >= 0 && c.wait(c.dataListener, POLLIN, ms)) {
            c.server.fail("the client opened a data connection although none was expected");
            return false;
        }
        return true;
    });
}

// Does nothing without a listener or when already started. The context must exist before the
// thread, which uses it right away.
void ScriptedFtpServer::start()
{
    if (listener_ < 0 || thread_.joinable())
        return;
    context_ = std::make_unique<Context>(*this);
    thread_ = std::thread([this] { runScript(); });
}

void ScriptedFtpServer::runScript()
{
    Context& c = *context_;
    // The first control connection is taken before the first step, as any server does.
    setStep("before the first step (accept the control connection)");
    // The next script may start only after this accept: both wait on the same listener, and it
    // would be chance which of them got the first client.
    bool good = c.acceptControl();
    // The client's next connection is the next script's.
    if (good && next_)
        next_->start();
    for (std::size_t i = 0; good && i < steps_.size(); ++i) {
        setStep("step " + std::to_string(i + 1) + " (" + steps_[i].description + ")");
        good = steps_[i].run(c);
        // A step can end without an error of its own, as pause() does on a stop request; the log
        // then still shows where the script ended.
        if (!good && errorCount() == 0)
            fail("stopped");
    }
    setStep("after the end of the script");
    // After a failure everything is closed, so the client notices at once instead of waiting for
    // replies that will not come.
    if (!good) {
        c.closeControl();
        c.closeData();
        CloseFd(c.dataListener);
    }
    // Set before the watch below, so finished() does not have to wait until the client hangs up.
    done_ = true;
    // After the script every command is one too many; the client may still hang up.
    while (good && !stop_ && c.control >= 0) {
        const std::string why = c.readMore(kSliceMs);
        if (!c.pending.isEmpty()) {
            fail("unexpected command: \"" + Printable(c.pending) + "\"");
            c.closeControl();
        } else if (why == "the client closed the control connection" || why.starts_with("the control connection failed")) {
            c.closeControl();
        }
    }
}

// Takes mutex_ itself, so it must not be called with the lock held. The current step's name is put
// in front of the text in errors_.
void ScriptedFtpServer::fail(const std::string& text)
{
    std::lock_guard lock(mutex_);
    errors_.push_back(step_ + ": " + text);
    log_.push_back("!! " + text);
}

void ScriptedFtpServer::setStep(std::string step)
{
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
}

std::size_t ScriptedFtpServer::errorCount() const
{
    std::lock_guard lock(mutex_);
    return errors_.size();
}

void ScriptedFtpServer::note(const std::string& text)
{
    std::lock_guard lock(mutex_);
    log_.push_back(text);
}

// Handles the calling thread's Qt events while it waits, so a client living in that thread can go
// on talking to the script. On a timeout ok() is not called, so the destructor still reports the
// unfinished script.
bool ScriptedFtpServer::finished(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done_ && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
    return done_ && ok();
}

bool ScriptedFtpServer::ok() const
{
    std::lock_guard lock(mutex_);
    // The caller now knows the result and has to act on it; the destructor stays silent from here
    // on.
    reported_ = true;
    return errors_.empty();
}

QString ScriptedFtpServer::report() const
{
    std::lock_guard lock(mutex_);
    reported_ = true;
    std::string out = "Scripted FTP server on port " + std::to_string(port_)
        + (number_ > 1 ? " (the client's connection " + std::to_string(number_) + ")" : "") + ":\n";
    if (errors_.empty() && !done_)
        out += "  the script did not come to its end; waiting at " + step_ + "\n";
    for (const std::string& e : errors_)
        out += "  MISMATCH " + e + "\n";
    out += "Exchange (<- client, -> server, <= => data):\n";
    for (const std::string& line : log_)
        out += "  " + line + "\n";
    return QString::fromStdString(out);
}

// Returns a copy made under the lock, so it can be called while the script is still adding data.
// Entries come in the order of the steps that stored them.
std::vector<QByteArray> ScriptedFtpServer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

// Lines have no line end but may hold Telnet bytes, and a command that failed its check is among
// them.
std::vector<QByteArray> ScriptedFtpServer::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}
