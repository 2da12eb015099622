// ScriptedFtpServer: an FTP server that plays one exchange written by a test, checks
// every command the client sends against it and reports any difference.
//
// Usage:
//   ScriptedFtpServer server;                      // listens on 127.0.0.1, free port
//   server.reply("220 Ready")                      // greeting
//         .on("USER anonymous", "331 Password?")   // expect exactly this line, answer
//         .on("PASS guest", "230 In")
//         .pasv()                                  // expect PASV, listen, announce it
//         .on("LIST", "150 Here it comes")
//         .openData().sendData("a.txt\r\n").closeData()
//         .reply("226 Done")
//         .expectClose();                          // the client hangs up
//   server.start();
//   engine.Connect("127.0.0.1", server.port()) ...
//   EXPECT_TRUE(server.finished(5000)) << server.report();
//
// A multi-line reply is one text with "\n" between lines; each line goes out with CR LF.
// sendRaw() sends bytes exactly as given (no line end, zero bytes, lone LF, huge text).
// Active mode: expectPort() expects "PORT h1,h2,h3,h4,p1,p2", answers 200 and remembers the
// address; openData() then connects there. In passive mode openData() accepts the
// client's connection on the port that pasv() announced. receiveData() reads the data
// connection until the client closes it and compares the bytes.
//
// The server runs in its own thread with blocking, time-limited socket calls, so it
// keeps to its script while the client under test runs nested event loops. The steps
// run in order; the first mismatch (or a step that times out) stops the script and
// closes the connections. After the last step any further command is a mismatch too.
// finished() waits for the end of the script while processing the caller's events; the
// destructor stops the server and adds a test failure with the report for every
// mismatch that a test did not already check with ok().
//
// A client with several connections at once: furtherConnection() adds the script of the
// next control connection on the same port. Each script takes its connection only after
// the one before it has taken its own, so the client's second connection meets the
// first further script, its third the second, and so on. Scripts that must wait for each
// other (a reply held until another connection got its command) use waitUntil().
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedFtpServer {
public:
    enum class Family { V4, V6 };
    // Listens on 127.0.0.1, or on ::1 for V6 (the data steps stay IPv4-only).
    explicit ScriptedFtpServer(Family family = Family::V4);
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    quint16 port() const { return port_; }
    static QString host() { return QStringLiteral("127.0.0.1"); }
    // The address it listens on.
    QString address() const { return family_ == Family::V6 ? QStringLiteral("::1") : host(); }

    // How long a step waits for the client (a command, a connection, the end of data).
    ScriptedFtpServer& stepTimeout(int ms);

    // --- control connection
    ScriptedFtpServer& reply(const QByteArray& lines);
    ScriptedFtpServer& expect(const QByteArray& command);
    ScriptedFtpServer& on(const QByteArray& command, const QByteArray& replyLines);
    // A command that starts with the prefix (for arguments the test cannot know).
    ScriptedFtpServer& expectPrefix(const QByteArray& prefix);
    // The next bytes exactly as sent, Telnet bytes and line end included.
    ScriptedFtpServer& expectRaw(const QByteArray& bytes);
    // No command may arrive during this time.
    ScriptedFtpServer& expectSilence(int ms);
    ScriptedFtpServer& sendRaw(const QByteArray& bytes);
    ScriptedFtpServer& pause(int ms);
    ScriptedFtpServer& closeControl();
    ScriptedFtpServer& resetControl();
    // The client closes the control connection (no more commands before that).
    ScriptedFtpServer& expectClose();
    // Reads whatever comes (a TLS handshake, say) until the client closes the control
    // connection; the bytes are kept as one entry of received().
    ScriptedFtpServer& drainUntilClose();
    // TLS: the server's side of the handshake on the control connection (after the reply
    // to AUTH TLS, or first of all for implicit TLS); from here on the control connection
    // speaks through TLS until it closes. The certificate is self-signed.
    ScriptedFtpServer& startTls();
    // The same on the open data connection. Required: the handshake must resume the
    // control connection's session (the step fails otherwise). Refused: this server
    // remembers no session, so the client gets a new one.
    enum class TlsReuse { Required, Refused };
    ScriptedFtpServer& startDataTls(TlsReuse reuse = TlsReuse::Required);
    // Sends the reply in a TLS record of which only the first half goes out, then closes
    // the control connection.
    ScriptedFtpServer& replyTruncatedAndClose(const QByteArray& lines);
    // Takes the client's next control connection (after the earlier one has closed).
    ScriptedFtpServer& acceptControl();
    // Runs arbitrary code in the server thread (for a test's own bookkeeping).
    ScriptedFtpServer& call(std::function<void()> action);
    // Waits, up to the step timeout, until the condition holds (another connection's
    // script has come so far); the client hears nothing meanwhile.
    ScriptedFtpServer& waitUntil(std::function<bool()> condition, const std::string& what);

    // The script of the client's next control connection on this port (see above). It
    // is owned by this server, started by the chain and stopped with this server; check
    // it with its own finished() and report().
    ScriptedFtpServer& furtherConnection();

    // --- data connections
    // Expects PASV, listens on a free loopback port and announces it; the address fields
    // of the reply can be given to announce another host.
    ScriptedFtpServer& pasv(const QByteArray& addressFields = "127,0,0,1");
    // Expects PASV and then the command that must follow it before any reply (a client
    // that sends them as a pair), and only then (holdMs later) announces the port.
    ScriptedFtpServer& pasvWithCommandAhead(const QByteArray& command, int holdMs = 0);
    // Announces a passive port for a PASV already read with expect() (commands that came
    // together are answered in their order).
    ScriptedFtpServer& announcePasv(const QByteArray& addressFields = "127,0,0,1");
    // Expects EPSV, listens on a free loopback port and answers with the pattern, its
    // "PORT" replaced by the port number.
    ScriptedFtpServer& epsv(const QByteArray& replyPattern = "229 Entering Extended Passive Mode (|||PORT|)");
    // Expects "PORT ..." naming a loopback address, answers the reply given.
    ScriptedFtpServer& expectPort(const QByteArray& replyLines = "200 PORT command successful.");
    // Passive: accepts the client's connection. Active: connects to the announced port,
    // from the given loopback source address when one is named.
    ScriptedFtpServer& openData(const QByteArray& sourceAddress = {});
    ScriptedFtpServer& sendData(const QByteArray& bytes);
    // Reads until the client closes the data connection, then compares. Over TLS it reads
    // until the client's close_notify and leaves the connection open for the next step.
    ScriptedFtpServer& receiveData(const QByteArray& expected);
    // Reads until the client closes, keeping the bytes for received().
    ScriptedFtpServer& receiveAnyData();
    // Reads exactly this many bytes (the client keeps the connection open).
    ScriptedFtpServer& receiveDataBytes(qint64 count);
    // Nothing (neither a byte nor the close) arrives on the open data connection for ms.
    ScriptedFtpServer& expectDataSilence(int ms);
    ScriptedFtpServer& closeData();
    ScriptedFtpServer& resetData();
    // TLS: ends the data connection without close_notify (as a server that just closes).
    ScriptedFtpServer& closeDataWithoutCloseNotify();
    // TLS 1.3: sends this many new session tickets on the data connection now (servers
    // send them after the handshake, while the client may only write).
    ScriptedFtpServer& sendDataTickets(int count);
    // The client does not connect to the passive port within the time given.
    ScriptedFtpServer& expectNoDataConnection(int ms);

    void start();
    // Waits for the end of the script (or its failure), processing the caller's events.
    bool finished(int ms = 10000);
    bool ok() const;
    // The exchange so far and every mismatch, readable in a test's failure message.
    QString report() const;
    // Bytes received on the data connections, one entry per receive step.
    std::vector<QByteArray> received() const;
    // Commands received, in order, without line ends.
    std::vector<QByteArray> commands() const;

private:
    struct Context;
    struct Step {
        std::string description;
        std::function<bool(Context&)> run;
    };
    ScriptedFtpServer& add(std::string description, std::function<bool(Context&)> run);
    ScriptedFtpServer& endConnection(bool data, bool reset);
    ScriptedFtpServer& announcePassive(std::function<QByteArray(quint16)> announce);
    ScriptedFtpServer& expectMatching(const std::string& want, std::function<bool(const QByteArray&)> matches);
    void runScript();
    void fail(const std::string& text);
    void note(const std::string& text);
    void setStep(std::string step);
    std::size_t errorCount() const;

    ScriptedFtpServer(ScriptedFtpServer& first, int number);

    Family family_ = Family::V4;
    int listener_ = -1;
    bool ownsListener_ = true;
    int number_ = 1;  // which of the client's connections this script plays
    ScriptedFtpServer* next_ = nullptr;  // the script that takes the connection after this one's
    std::vector<std::unique_ptr<ScriptedFtpServer>> further_;  // owned by the first only
    quint16 port_ = 0;
    int timeoutMs_ = 10000;
    std::vector<Step> steps_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::string> errors_;
    std::vector<QByteArray> received_;
    std::vector<QByteArray> commands_;
    mutable bool reported_ = false;
    std::string step_ = "the start"; // where the script is, for the report
    std::unique_ptr<Context> context_;
};
