// The real-server fixtures: each server starts, takes the login it announces and stores
// files through passive and active data connections where the tests will look for them.
#include "Loopback.h"
#include "RealFtpServers.h"

#include <QFile>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A minimal blocking FTP client, enough to prove the fixture's promises.
class BlockingClient {
public:
    explicit BlockingClient(quint16 port) : fd_(ConnectLoopback(port)) {}
    ~BlockingClient() { ::close(fd_); }

    // The final reply line of the server's answer.
    std::string reply()
    {
        // Lines of a multi-line reply such as "230-Welcome" have no space in fourth place and are
        // skipped; "230 Logged in" ends the reply. A closed connection gives an empty line, which
        // also ends the loop.
        for (;;) {
            std::string line;
            char c;
            while (::recv(fd_, &c, 1, 0) == 1 && c != '\n')
                line += c;
            if (line.size() < 4)
                return line;
            if (line[3] == ' ')
                return line;
        }
    }
    std::string command(const std::string& text)
    {
        const std::string line = text + "\r\n";
        ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
        // One reply is read for each command. STOR has two, so its preliminary one comes back here
        // and the final one needs a separate reply().
        return reply();
    }

private:
    int fd_;
};

// In FTP's stream mode, closing the data connection is what marks the end of the file, so the
// server completes the transfer only after this.
void SendAndClose(int fd, const std::string& bytes)
{
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class RealServerFixture : public RealServerTest {};

TEST_P(RealServerFixture, LogsInAndStoresThroughBothDataModes)
{
    RealFtpServer& s = server();
    BlockingClient ftp(s.port());
    EXPECT_EQ(ftp.reply().substr(0, 3), "220");
    EXPECT_EQ(ftp.command("USER " + s.user().toStdString()).substr(0, 3), "331");
    EXPECT_EQ(ftp.command("PASS " + s.password().toStdString()).substr(0, 3), "230");
    EXPECT_EQ(ftp.command("CWD " + RealFtpServer::uploadPath().toStdString()).substr(0, 3), "250");
    // Binary type, so that the server stores the bytes unchanged and the comparisons below hold
    // exactly.
    EXPECT_EQ(ftp.command("TYPE I").substr(0, 3), "200");

    // Passive.
    const std::string pasv = ftp.command("PASV");
    ASSERT_EQ(pasv.substr(0, 3), "227") << pasv;
    int h1, h2, h3, h4, p1, p2;
    // The reply gives the port as two bytes: 195,80 means 195 * 256 + 80 = 50000.
    ASSERT_EQ(std::sscanf(pasv.c_str() + pasv.find('(') + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2), 6);
    EXPECT_EQ(h1, 127);
    // The server listens since PASV, so the data connection can be made before STOR is sent.
    const int passive = ConnectLoopback(static_cast<quint16>(p1 * 256 + p2));
    ASSERT_GE(passive, 0);
    EXPECT_EQ(ftp.command("STOR passive.bin").substr(0, 1), "1"); // 125 or 150
    // The length is given because of the zero byte inside: without it the string would stop after
    // "pass".
    SendAndClose(passive, std::string("pass\0ive", 8));
    // The 226 says that the transfer is complete, so the file is read only after it.
    EXPECT_EQ(ftp.reply().substr(0, 3), "226");
    EXPECT_EQ(ReadFile(s.localPath("passive.bin")), QByteArray("pass\0ive", 8));

    // Active.
    quint16 port = 0;
    const int listener = ListenLoopback(&port, 1);
    ASSERT_GE(listener, 0);
    // The reverse of the PASV sum: port 50000 is sent as 195,80.
    EXPECT_EQ(ftp.command("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256)).substr(0, 3), "200");
    EXPECT_EQ(ftp.command("STOR active.bin").substr(0, 1), "1"); // 125 or 150
    // In active mode the server makes the connection, and does so for the STOR, so accept comes
    // after that command.
    const int active = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(active, 0);
    SendAndClose(active, "active");
    EXPECT_EQ(ftp.reply().substr(0, 3), "226");
    EXPECT_EQ(ReadFile(s.localPath("active.bin")), "active");

    // Resume and append, which the upload tests rely on.
    const std::string rest = ftp.command("REST 3");
    EXPECT_EQ(rest.substr(0, 3), "350") << rest;
    // The lambda sends PASV between REST and STOR, so the server has to keep the restart position
    // across it.
    const int resumed = ConnectLoopback([&] {
        const std::string r = ftp.command("PASV");
        std::sscanf(r.c_str() + r.find('(') + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2);
        return static_cast<quint16>(p1 * 256 + p2);
    }());
    EXPECT_EQ(ftp.command("STOR active.bin").substr(0, 1), "1"); // 125 or 150
    SendAndClose(resumed, "IVE!");
    EXPECT_EQ(ftp.reply().substr(0, 3), "226");
    // REST 3 keeps the first three bytes of "active", and "IVE!" is written from offset 3, which
    // makes "act" + "IVE!". A server that ignored the position would leave just "IVE!".
    EXPECT_EQ(ReadFile(s.localPath("active.bin")), "actIVE!");

    EXPECT_EQ(ftp.command("QUIT").substr(0, 3), "221");
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerFixture, AllRealServers(), RealServerParamName);
