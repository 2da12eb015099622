// The scripted server itself, driven by a plain blocking client: it must pass a correct
// exchange in both data modes and report every kind of deviation readably.
#include "Loopback.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A blocking control connection. It owns the socket: fd_ is the open descriptor, or -1 when there
// is none to close.
class Client {
public:
    explicit Client(quint16 port) : fd_(ConnectLoopback(port, 5)) {}
    ~Client()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // whole test program. A failed ASSERT leaves only this method; the calling test goes on.
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    std::string line()
    {
        std::string out;
        char c;
        // Reads one byte at a time so that nothing after the line feed is taken from the socket;
        // the next call or bytes() finds it there. The line keeps its CR LF. If the server closes
        // first, the caller gets what has come so far, possibly an empty string.
        while (::recv(fd_, &c, 1, 0) == 1) {
            out += c;
            if (c == '\n')
                break;
        }
        return out;
    }
    // Waits until count bytes are there or the connection ends, since one recv() may deliver just
    // a part. The result is then cut to the bytes received.
    std::string bytes(std::size_t count)
    {
        std::string out(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::recv(fd_, out.data() + got, count - got, 0);
            if (n <= 0)
                break;
            got += n;
        }
        out.resize(got);
        return out;
    }
    void close()
    {
        ::close(fd_);
        // Keeps the destructor from closing the same number again, which may belong to another
        // socket by then.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Takes the data port from a 227 reply, which must hold six numbers after the parenthesis. The
// last two are the high and low byte: "(127,0,0,1,195,80)" gives 195 * 256 + 80 = 50000.
quint16 PasvPort(const std::string& reply)
{
    const auto open = reply.find('(');
    int h1, h2, h3, h4, p1, p2;
    std::sscanf(reply.c_str() + open + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2);
    return static_cast<quint16>(p1 * 256 + p2);
}

// Returns only once the peer has closed its side or recv() fails, so the script must close the
// data connection for a listing to end.
std::string ReadAll(int fd)
{
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        out.append(buffer, n);
    return out;
}

} // namespace

TEST(ScriptedServer, PassiveListingExchange)
{
    ScriptedFtpServer server;
    // The line feed inside this one reply goes out as two lines, each with CR LF, so the client
    // below calls line() twice for it.
    server.reply("220-Welcome\n220 Ready")
        .on("USER anonymous", "331 Password please")
        .pasv()
        .on("LIST", "150 Listing")
        .openData()
        .sendData("a.txt\r\nb.txt\r\n")
        .closeData()
        .reply("226 Done")
        .on("QUIT", "221 Bye")
        .expectClose();
    server.start();

    Client client(server.port());
    EXPECT_EQ(client.line(), "220-Welcome\r\n");
    EXPECT_EQ(client.line(), "220 Ready\r\n");
    client.send("USER anonymous\r\n");
    EXPECT_EQ(client.line(), "331 Password please\r\n");
    client.send("PASV\r\n");
    const std::string pasv = client.line();
    // rfind() with position 0 tests for a prefix. The two port numbers after it are left out of
    // the comparison and are read by PasvPort().
    EXPECT_EQ(pasv.rfind("227 Entering Passive Mode (127,0,0,1,", 0), 0u) << pasv;
    const int data = ConnectLoopback(PasvPort(pasv));
    ASSERT_GE(data, 0);
    client.send("LIST\r\n");
    EXPECT_EQ(client.line(), "150 Listing\r\n");
    EXPECT_EQ(ReadAll(data), "a.txt\r\nb.txt\r\n");
    ::close(data);
    EXPECT_EQ(client.line(), "226 Done\r\n");
    client.send("QUIT\r\n");
    EXPECT_EQ(client.line(), "221 Bye\r\n");
    // The script ends with expectClose(), so the client has to hang up before the server can be
    // asked whether it finished.
    client.close();

    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    EXPECT_EQ(server.commands(), (std::vector<QByteArray>{"USER anonymous", "PASV", "LIST", "QUIT"}));
}

TEST(ScriptedServer, ActiveUploadExchange)
{
    ScriptedFtpServer server;
    // The length is given because the payload starts with a zero byte; taken as a C string it
    // would be empty. 1 + 7 characters make 8.
    server.reply("220 Ready").expectPort().on("STOR up.bin", "150 Go").openData().receiveData(QByteArray("\0payload", 8)).reply("226 Stored");
    server.start();

    // The client's listening data socket, announced by PORT.
    quint16 port = 0;
    const int listener = ListenLoopback(&port, 1);
    ASSERT_GE(listener, 0);

    Client client(server.port());
    EXPECT_EQ(client.line(), "220 Ready\r\n");
    // The port travels as high and low byte: 50000 is sent as 195,80.
    client.send("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) + "\r\n");
    EXPECT_EQ(client.line(), "200 PORT command successful.\r\n");
    client.send("STOR up.bin\r\n");
    EXPECT_EQ(client.line(), "150 Go\r\n");
    // In active mode the server is the one that connects: openData() calls the port announced by
    // PORT, and accept() waits for that.
    const int data = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(data, 0);
    ::send(data, "\0payload", 8, 0);
    ::close(data);
    ::close(listener);
    EXPECT_EQ(client.line(), "226 Stored\r\n");

    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0], QByteArray("\0payload", 8));
}

// Each case pairs a script with a client that breaks it in one way, and names a piece of text that
// the report must contain.
TEST(ScriptedServer, ReportsEveryKindOfDeviation)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        std::function<void(Client&)> client;
        const char* reportMentions;
    };
    const Case cases[] = {
        {"wrong command", [](ScriptedFtpServer& s) { s.on("USER a", "331 ok"); },
            [](Client& c) { c.send("USER b\r\n"); }, "received \"USER b\""},
        {"lone line feed", [](ScriptedFtpServer& s) { s.expect("NOOP"); },
            [](Client& c) { c.send("NOOP\n"); }, "lone LF"},
        {"missing command", [](ScriptedFtpServer& s) { s.stepTimeout(300).expect("PWD"); },
            [](Client&) {}, "nothing arrived within"},
        {"closed early", [](ScriptedFtpServer& s) { s.expect("PWD"); },
            [](Client& c) { c.close(); }, "the client closed the control connection"},
        {"command too many", [](ScriptedFtpServer& s) { s.on("NOOP", "200 ok"); },
            [](Client& c) { c.send("NOOP\r\n"); c.line(); c.send("SYST\r\n"); }, "unexpected command: \"SYST\\r\\n\""},
        {"wrong data", [](ScriptedFtpServer& s) { s.pasv().openData().receiveData("abc"); },
            [](Client& c) {
                c.send("PASV\r\n");
                // Reading the 227 reply here also yields the port. The bytes sent, "abd", part
                // from the expected "abc" at index 2, counted from 0.
                const int data = ConnectLoopback(PasvPort(c.line()));
                ::send(data, "abd", 3, 0);
                ::close(data);
            },
            "the data differ from byte 2"},
        {"silence broken", [](ScriptedFtpServer& s) { s.expectSilence(500); },
            [](Client& c) { c.send("NOOP\r\n"); }, "expected no command"},
    };
    for (const Case& test : cases) {
        ScriptedFtpServer server;
        test.script(server);
        server.start();
        Client client(server.port());
        test.client(client);
        // The result is not checked: a script can be complete before the surplus command arrives.
        // The loop below therefore polls ok() for up to 50 * 20 ms, about one second.
        server.finished(3000);
        // A deviation after the script (a command too many) comes in a moment later.
        for (int i = 0; i < 50 && server.ok(); ++i)
            ::usleep(20000);
        EXPECT_FALSE(server.ok()) << test.name;
        const std::string report = server.report().toStdString();
        EXPECT_NE(report.find(test.reportMentions), std::string::npos) << test.name << "\n" << report;
    }
}

TEST(ScriptedServer, TelnetBytesAroundAbortAreToldApart)
{
    ScriptedFtpServer server;
    // Only the first two bytes are named as raw input. The pair FF F2 that the client sends next
    // is not in the script, and ABOR must still be recognised behind it.
    server.reply("220 Ready").expectRaw("\xFF\xF4").expect("ABOR").reply("226 Aborted");
    server.start();
    Client client(server.port());
    EXPECT_EQ(client.line(), "220 Ready\r\n");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the A
    // and B of ABOR would become part of \xF2.
    client.send("\xFF\xF4\xFF\xF2" "ABOR\r\n");
    EXPECT_EQ(client.line(), "226 Aborted\r\n");
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
}

TEST(ScriptedServer, RawBytesGoOutUnchanged)
{
    ScriptedFtpServer server;
    // The explicit length of 23 carries the text past its zero byte.
    const QByteArray raw("220 partial\0line\nno end", 23);
    server.sendRaw(raw).pause(100).closeControl();
    server.start();
    Client client(server.port());
    // Asks for more than the 23 bytes sent, so added bytes would show up; closeControl() ends the
    // wait.
    EXPECT_EQ(client.bytes(100), std::string(raw.constData(), raw.size()));
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
}
