// TMSocket against real loopback peers: the peer side is plain blocking POSIX code, so
// that every notification the socket gives comes from the kernel, as in production.
#include "ftp/FTPSock.h"
#include "tests/support/Loopback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryFile>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the event loop in slices of at most 20 ms until the condition holds or the time is up. The
// condition is evaluated again for the return value, so it must give the same answer when asked
// twice, and it must not consume what it tests for.
bool WaitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets events flow for a fixed time. It serves the checks that something does not happen, or not a
// second time, which WaitFor cannot show.
void Pump(int ms)
{
    QTest::qWait(ms);
}

// A blocking loopback listener for the peer side of a test.
class PeerListener {
public:
    // ListenLoopback writes the chosen port through the pointer while fd_ is being initialised.
    // That works because port_ is declared first; with the members swapped, its own initialiser
    // would set it back to 0 afterwards.
    PeerListener() : fd_(ListenLoopback(&port_, 4)) {}
    // Closes the listening descriptor only. Those returned by accept() belong to the caller.
    ~PeerListener() { ::close(fd_); }
    quint16 port() const { return port_; }
    // Blocks until a connection is there, so it may only be called once a connect has been
    // started.
    int accept() { return ::accept(fd_, nullptr, nullptr); }

private:
    quint16 port_ = 0;
    int fd_ = -1;
};

// With lingering on and a time of zero, close() drops the connection with a reset instead of an
// orderly end, so the other side sees an error and not an end of data.
void ResetAndClose(int fd)
{
    linger lin{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    ::close(fd);
}

// Records the order in which a socket's handlers fire.
struct EventLog {
    std::vector<std::string> events;
    int count(const std::string& name) const
    {
        return static_cast<int>(std::count(events.begin(), events.end(), name));
    }
    // Takes over all seven handlers. A test that wants one of its own, or none, has to set it
    // after this call.
    void attach(TMSocket& s)
    {
        s.OnResolved = [this](TMSocket*) { events.push_back("resolved"); };
        s.OnConnected = [this](TMSocket*) { events.push_back("connected"); };
        s.OnClosed = [this](TMSocket*) { events.push_back("closed"); };
        s.OnTimedOut = [this](TMSocket*) { events.push_back("timedout"); };
        s.OnReadReady = [this](TMSocket*) { events.push_back("read"); };
        s.OnWriteReady = [this](TMSocket*) { events.push_back("write"); };
        s.OnAcceptReady = [this](TMSocket*) { events.push_back("accept"); };
    }
};

// A TMSocket connected to a peer that the test drives by hand.
struct ConnectedPair {
    PeerListener listener;
    TMSocket socket;
    EventLog log;
    int peer = -1;

    // Leaves the log at exactly "connected", "write". Tests that count from zero clear it first.
    ConnectedPair()
    {
        // Handlers go in before StartConnect, so that no notification can arrive unrecorded.
        log.attach(socket);
        socket.SetAddress("127.0.0.1");
        socket.SetPort(listener.port());
        socket.CreateSocket();
        socket.StartConnect();
        // This can block in the same thread without the event loop: the kernel completes the
        // handshake with the listener's queue by itself.
        peer = listener.accept();
        // The result is not checked here, since a constructor cannot end the test; a missing
        // notification shows up in the test's own checks.
        WaitFor([&] { return log.count("write") == 1; });
    }
    ~ConnectedPair()
    {
        // Tests that close the peer themselves set it to -1, so the descriptor is not closed
        // twice. By then the number could belong to another socket.
        if (peer >= 0)
            ::close(peer);
    }
};

} // namespace

TEST(SocketServer, StoresTrimmedValueAsAddressOrName)
{
    struct Case {
        const char* value;
        const char* server;
        const char* address;
        const char* name;
    };
    // Exactly one of the two fields is filled and the other is emptied, which is why both hold old
    // values before the call.
    const Case cases[] = {
        {"  ftp.example.org  ", "ftp.example.org", "", "ftp.example.org"},
        {" 127.0.0.1 ", "127.0.0.1", "127.0.0.1", ""},
        {"3com.example", "3com.example", "3com.example", ""}, // a name with a digit first counts as an address
    };
    for (const Case& c : cases) {
        TMSocket s;
        s.HostAddress = "old-address";
        s.HostName = "old-name";
        s.SetServer(c.value);
        EXPECT_EQ(s.Server(), c.server) << c.value;
        EXPECT_EQ(s.HostAddress, c.address) << c.value;
        EXPECT_EQ(s.HostName, c.name) << c.value;
    }
    TMSocket s;
    s.HostAddress = "1.2.3.4";
    s.HostName = "kept";
    // Spaces alone trim to nothing, and an empty server leaves both fields as they were.
    s.SetServer("   ");
    EXPECT_EQ(s.HostAddress, "1.2.3.4");
    EXPECT_EQ(s.HostName, "kept");
}

TEST(SocketErrors, ErrnoMapsToWinsockNumbers)
{
    // Several errno values may share one number: EAGAIN and EINPROGRESS both become 10035 (would
    // block), EBADF and ENOTSOCK both 10038 (not a socket). Zero stays zero, so "no error"
    // survives the mapping.
    const std::pair<int, int> cases[] = {
        {0, 0}, {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
        {ECONNRESET, 10054}, {ECONNABORTED, 10053}, {EAGAIN, 10035}, {EINPROGRESS, 10035},
        {EBADF, 10038}, {ENOTSOCK, 10038}, {ENOTCONN, 10057}, {EMFILE, 10024}, {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050}, {EACCES, 10013}, {EINVAL, 10022}, {ENOBUFS, 10055}, {ENETRESET, 10052},
    };
    for (const auto& [errnoValue, winsock] : cases)
        EXPECT_EQ(SocketApi::WinsockError(errnoValue), winsock) << "errno " << errnoValue;
    // Unknown values stay traceable but never collide with a named Winsock error.
    EXPECT_EQ(SocketApi::WinsockError(EDOM), SocketApi::UnmappedBase + EDOM);
}

TEST(SocketAddress, DottedTextRoundTripsAndBadTextGivesNone)
{
    TMSocket s;
    s.SetAddress("192.168.10.7");
    EXPECT_EQ(s.GetAddressText(), "192.168.10.7");
    // The same socket still holds a good address, so this also shows that bad text replaces it and
    // does not leave it standing. The last text is refused for its long run of leading zeros,
    // although its value would be 1.2.3.4.
    for (const char* bad : {"ftp.example.org", "1.2.3", "", "0000000000000000000000000000001.2.3.4"}) {
        s.SetAddress(bad);
        EXPECT_EQ(s.GetAddressText(), "255.255.255.255") << bad;
    }
}

TEST(SocketAddress, IPv6AddressesAndServerForms)
{
    TMSocket s;
    // Brackets are dropped and zeros shortened, so 2001:0DB8:0000::0007 comes back as 2001:db8::7.
    // An IPv4 address in IPv6 form stays IPv6. A second "::", a missing bracket or an unknown
    // interface gives the IPv4 text for "none", with AddressIsV6 false.
    const struct {
        const char* given;
        const char* text;
        bool v6;
    } addresses[] = {
        {"::1", "::1", true},
        {"[2001:db8::7]", "2001:db8::7", true},
        {"2001:0DB8:0000::0007", "2001:db8::7", true},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1", true},
        {"2001:db8::7::1", "255.255.255.255", false},
        {"[::1", "255.255.255.255", false},
        {"fe80::1%no-such-interface", "255.255.255.255", false},
    };
    for (const auto& a : addresses) {
        s.SetAddress(a.given);
        EXPECT_EQ(s.GetAddressText(), a.text) << a.given;
        EXPECT_EQ(s.AddressIsV6(), a.v6) << a.given;
    }
    // fe80::1 begins with a letter and still counts as an address, so a leading digit is not the
    // only test SetServer makes.
    const struct {
        const char* server;
        const char* address;
        const char* name;
    } servers[] = {
        {"::1", "::1", ""},
        {" [2001:db8::7] ", "2001:db8::7", ""},
        {"fe80::1", "fe80::1", ""},
        {"192.0.2.7", "192.0.2.7", ""},
        {"ftp.example.org", "", "ftp.example.org"},
        {"[ftp.example.org]", "", "[ftp.example.org]"},  // no address: the lookup refuses it
    };
    for (const auto& c : servers) {
        s.SetServer(c.server);
        EXPECT_EQ(s.HostAddress, c.address) << c.server;
        EXPECT_EQ(s.HostName, c.name) << c.server;
    }
    // Brackets are added to a bare IPv6 address only; text that already has them, or an IPv4
    // address, passes unchanged, so the call may be repeated.
    EXPECT_EQ(BracketedAddress("2001:db8::7"), "[2001:db8::7]");
    EXPECT_EQ(BracketedAddress("[::1]"), "[::1]");
    EXPECT_EQ(BracketedAddress("192.0.2.7"), "192.0.2.7");
}

// Several addresses: one that refuses hands over to the next at once; one that never
// answers is passed by the next after the short delay, and the winner's address is the
// socket's.
TEST(SocketConnect, SeveralAddressesRaceAndTheFirstToAnswerWins)
{
    // A v4 listener, and the same port on ::1 with nobody there (refused).
    PeerListener v4;
    {
        TMSocket s;
        EventLog log;
        log.attach(s);
        // The entry that is no address is passed over, and the call succeeds because usable ones
        // remain.
        ASSERT_TRUE(s.SetAddresses({"::1", "not an address", "127.0.0.1"}));
        s.SetPort(v4.port());
        s.CreateSocket();
        s.StartConnect();
        // StartConnect reports no error at this point; that ::1 refuses must not show as long as
        // another address is left to try.
        EXPECT_EQ(s.LastSocketError, 0);
        ASSERT_TRUE(WaitFor([&] { return log.count("connected") == 1; }));
        Pump(50);
        // The refused attempt leaves no trace: the handlers see one connect, just as with a single
        // address.
        EXPECT_EQ(log.events, (std::vector<std::string>{"connected", "write"}));
        EXPECT_TRUE(s.SocketConnected());
        EXPECT_EQ(s.GetPeerAddressText(), "127.0.0.1");
        // This is the winner's address, not the first in the list.
        EXPECT_EQ(s.GetAddressText(), "127.0.0.1");
        const int peer = v4.accept();
        ASSERT_GE(peer, 0);
        // Data in this direction shows that the notifications are tied to the winning connection
        // and not to the one that was given up.
        ASSERT_EQ(::send(peer, "hi", 2, 0), 2);
        ASSERT_TRUE(WaitFor([&] { return log.count("read") == 1; }));
        char buffer[8];
        EXPECT_EQ(s.ReceiveData(buffer, sizeof buffer), 2);
        ::close(peer);
    }
    // ::1 with a full accept queue drops the connection request: it never answers; and
    // 127.0.0.1 answers on the same port number. Another program on this machine may hold
    // that number on 127.0.0.1: then another pair is taken.
    quint16 silentPort = 0;
    int silent = -1;
    int sameV4 = -1;
    std::vector<int> fillers;
    // sameV4 turns non-negative only once the port is held on both addresses, which ends the loop.
    // After twenty failures the assertion below it gives up.
    for (int attempt = 0; attempt < 20 && sameV4 < 0; ++attempt) {
        for (const int fd : fillers)
            ::close(fd);
        fillers.clear();
        if (silent >= 0)
            ::close(silent);
        // A queue length of 0 keeps room for hardly any waiting caller, and nobody ever accepts
        // here.
        silent = ListenLoopback(&silentPort, 0, true);
        ASSERT_GE(silent, 0);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(silentPort);
        // Bind fails when the number is taken on 127.0.0.1. The descriptor is then closed, and the
        // next round asks for a new port.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            continue;
        }
        sameV4 = fd;
        // Three callers are enough to fill the queue. They are non-blocking because the connects
        // that find it full would otherwise hang the test itself.
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in6 sa6{};
            sa6.sin6_family = AF_INET6;
            sa6.sin6_addr = in6addr_loopback;
            sa6.sin6_port = htons(silentPort);
            ::connect(filler, reinterpret_cast<sockaddr*>(&sa6), sizeof sa6);
            fillers.push_back(filler);
        }
    }
    // Gives the fillers time to occupy the queue before the socket under test knocks.
    Pump(100);
    ASSERT_GE(sameV4, 0) << "no port free on both ::1 and 127.0.0.1";
    TMSocket s;
    EventLog log;
    log.attach(s);
    ASSERT_TRUE(s.SetAddresses({"::1", "127.0.0.1"}));
    s.SetPort(silentPort);
    s.CreateSocket();
    s.StartConnect();
    // ::1 stays silent, so a connect within three seconds shows that the second address was tried
    // while the first was still pending.
    ASSERT_TRUE(WaitFor([&] { return log.count("connected") == 1; }, 3000));
    EXPECT_TRUE(s.SocketConnected());
    EXPECT_EQ(s.GetPeerAddressText(), "127.0.0.1");
    ::close(sameV4);
    for (const int fd : fillers)
        ::close(fd);
    ::close(silent);
}

TEST(SocketConnect, EveryAddressRefusingIsReportedOnceWithTheError)
{
    TMSocket s;
    EventLog log;
    log.attach(s);
    // Stays in scope for the whole test, as the port is needed until the connect has failed. A
    // port of 0 means that none was found.
    const TRefusingLoopbackPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    ASSERT_TRUE(s.SetAddresses({"::1", "127.0.0.1"}));
    s.SetPort(refusing.Port());
    s.CreateSocket();
    s.StartConnect();
    // A failed connect also arrives through OnConnected. Handlers have to look at LastSocketError
    // to tell it from a success.
    ASSERT_TRUE(WaitFor([&] { return log.count("connected") == 1; }));
    Pump(100);
    // Two addresses failed, yet there is one notice, and no "write" follows it.
    EXPECT_EQ(log.events, std::vector<std::string>{"connected"});
    EXPECT_EQ(s.LastSocketError, 10061);
    EXPECT_FALSE(s.SocketConnected());
}

TEST(SocketConnect, ConnectThenOneWriteReady)
{
    ConnectedPair pair;
    ASSERT_GE(pair.peer, 0);
    Pump(100);
    EXPECT_EQ(pair.log.events, (std::vector<std::string>{"connected", "write"}));
    EXPECT_TRUE(pair.socket.SocketConnected());
    EXPECT_EQ(pair.socket.LastSocketError, 0);
    // The time limit guards the connect only and must be off once the connection stands.
    EXPECT_FALSE(pair.socket.TimeLimitRunning());
    EXPECT_EQ(pair.socket.GetLocalAddressText(), "127.0.0.1");
    EXPECT_NE(pair.socket.GetLocalPort(), 0);
    EXPECT_EQ(pair.socket.GetPeerAddressText(), "127.0.0.1");
}

TEST(SocketConnect, RefusedConnectIsReportedOnceWithItsError)
{
    TMSocket s;
    EventLog log;
    log.attach(s);
    const TRefusingLoopbackPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    s.SetAddress("127.0.0.1");
    s.SetPort(refusing.Port());
    s.CreateSocket();
    s.StartConnect();
    ASSERT_TRUE(WaitFor([&] { return log.count("connected") == 1; }));
    Pump(100);
    // Neither "write" nor "closed" may follow a refused connect.
    EXPECT_EQ(log.events, std::vector<std::string>{"connected"});
    EXPECT_EQ(s.LastSocketError, 10061);
    EXPECT_FALSE(s.SocketConnected());
    EXPECT_FALSE(s.TimeLimitRunning());
}

TEST(SocketConnect, WithoutSocketNothingStarts)
{
    TMSocket s;
    s.StartConnect();
    // Without CreateSocket there is no handle, hence 10038, "not a socket". The error is set
    // directly, with no event.
    EXPECT_EQ(s.LastSocketError, 10038);
    EXPECT_EQ(s.SendData("x", 1), 0);
    EXPECT_EQ(s.LastSocketError, 10038);
}

TEST(SocketRead, ReadReadyWaitsForTheNextReceive)
{
    ConnectedPair pair;
    ASSERT_EQ(::send(pair.peer, "abc", 3, 0), 3);
    ASSERT_TRUE(WaitFor([&] { return pair.log.count("read") == 1; }));
    Pump(150); // a handler that did not read is not called again
    EXPECT_EQ(pair.log.count("read"), 1);

    char buffer[2];
    // Two of three bytes are taken. The receive arms the notification again, and the byte left
    // over triggers it at once.
    ASSERT_EQ(pair.socket.ReceiveData(buffer, 2), 2); // one byte still waits
    ASSERT_TRUE(WaitFor([&] { return pair.log.count("read") == 2; }));
    ASSERT_EQ(pair.socket.ReceiveData(buffer, 2), 1);
    Pump(150);
    EXPECT_EQ(pair.log.count("read"), 2); // nothing left: no further notification
    EXPECT_EQ(pair.log.count("closed"), 0);
}

TEST(SocketRead, ReceiveWithNothingWaitingReportsWouldBlockOnlyWhenAsked)
{
    ConnectedPair pair;
    char buffer[8];
    // A return of 0 alone does not say why there is no data. With ReportWouldBlock off the error
    // stays 0; with it on, 10035 tells that the call would have had to wait.
    EXPECT_EQ(pair.socket.ReceiveData(buffer, sizeof buffer), 0);
    EXPECT_EQ(pair.socket.LastSocketError, 0);
    pair.socket.ReportWouldBlock = true;
    EXPECT_EQ(pair.socket.ReceiveData(buffer, sizeof buffer), 0);
    EXPECT_EQ(pair.socket.LastSocketError, 10035);
}

TEST(SocketClose, PeerEndReadsRemainingDataThenCloses)
{
    ConnectedPair pair;
    std::string received;
    // Replaces the log's own handler, so it has to record "read" itself. With a buffer of 4 the
    // ten bytes come as 4, 4 and 2, and the next call ends the loop.
    pair.socket.OnReadReady = [&](TMSocket* s) {
        pair.log.events.push_back("read");
        char buffer[4];
        int n;
        while ((n = s->ReceiveData(buffer, sizeof buffer)) > 0)
            received.append(buffer, n);
    };
    ASSERT_EQ(::send(pair.peer, "last words", 10, 0), 10);
    ::close(pair.peer);
    pair.peer = -1;
    ASSERT_TRUE(WaitFor([&] { return pair.log.count("closed") == 1; }));
    EXPECT_EQ(received, "last words");
    EXPECT_EQ(pair.log.events.back(), "closed");
    EXPECT_EQ(pair.log.events[pair.log.events.size() - 2], "read"); // read once more before closing
    EXPECT_EQ(pair.socket.LastSocketError, 0);
    // The socket lets go of its handle by itself when the peer ends; no Disconnect is needed.
    EXPECT_EQ(pair.socket.Handle(), INVALID_SOCKET_HANDLE);
    EXPECT_FALSE(pair.socket.SocketConnected());
}

TEST(SocketClose, PeerResetClosesWithConnectionReset)
{
    ConnectedPair pair;
    // Compare the orderly close, which ends with error 0: a reset has to leave 10054 for the
    // handler to see.
    ResetAndClose(pair.peer);
    pair.peer = -1;
    ASSERT_TRUE(WaitFor([&] { return pair.log.count("closed") == 1; }));
    EXPECT_EQ(pair.socket.LastSocketError, 10054);
    EXPECT_EQ(pair.socket.Handle(), INVALID_SOCKET_HANDLE);
}

TEST(SocketClose, DisconnectFiresClosedOnceAndDropsWaitingEvents)
{
    ConnectedPair pair;
    // A notification already queued for the handle must not reach the handlers once the
    // handle is closed, even when the next socket gets the same handle number.
    const SocketHandle old = pair.socket.Handle();
    // Nothing runs the event loop before Disconnect, so this event is still waiting when its
    // handle is closed.
    QCoreApplication::postEvent(&pair.socket, new TSocketEvent(old, FD_READ_BIT, 0));
    pair.socket.Disconnect();
    pair.socket.Disconnect(); // no socket any more: nothing happens
    // The system hands out the lowest free descriptor, so the new socket may well get the old
    // number. Comparing handles would then let the stale event through; it has to be removed on
    // closing.
    pair.socket.CreateSocket();
    Pump(150);
    EXPECT_EQ(pair.log.count("closed"), 1);
    EXPECT_EQ(pair.log.count("read"), 0);
}

TEST(SocketClose, CloseWithoutConnectionOnlyTellsClosed)
{
    ConnectedPair pair;
    // A socket whose connect was never confirmed gets no last read before closing.
    TMSocket& s = pair.socket;
    // A made-up connect result with an error clears the connected state although the handle stays
    // open, which real traffic could hardly bring about here.
    QCoreApplication::postEvent(&s, new TSocketEvent(s.Handle(), FD_CONNECT_BIT, 10061));
    ASSERT_TRUE(WaitFor([&] { return !s.SocketConnected(); }));
    // Drops the entries from setting up and from the made-up connect, so that only the closing is
    // compared.
    pair.log.events.clear();
    QCoreApplication::postEvent(&s, new TSocketEvent(s.Handle(), FD_CLOSE_BIT, 0));
    ASSERT_TRUE(WaitFor([&] { return pair.log.count("closed") == 1; }));
    EXPECT_EQ(pair.log.events, std::vector<std::string>{"closed"});
}

TEST(SocketEvents, EventOfAnotherHandleHasNoEffect)
{
    ConnectedPair pair;
    pair.log.events.clear();
    // Any number other than the socket's own will do; no such descriptor has to exist.
    const SocketHandle other = pair.socket.Handle() + 100;
    // Each kind of event carries error 10054, so one that slipped through would show in
    // LastSocketError even if it called no handler.
    for (int bit : {FD_READ_BIT, FD_WRITE_BIT, FD_ACCEPT_BIT, FD_CONNECT_BIT, FD_CLOSE_BIT})
        QCoreApplication::postEvent(&pair.socket, new TSocketEvent(other, bit, 10054));
    Pump(100);
    EXPECT_TRUE(pair.log.events.empty());
    EXPECT_TRUE(pair.socket.SocketConnected());
    EXPECT_EQ(pair.socket.LastSocketError, 0);
}

TEST(SocketEvents, OwnerMessagesGoToEngineMessageHandler)
{
    TMSocket s;
    std::vector<int> seen;
    // SocketMessageType(n) lies n above QEvent::User; subtracting it gives the message number
    // back.
    s.OnEngineMessage = [&](QEvent* e) { seen.push_back(e->type() - QEvent::User); };
    QCoreApplication::postEvent(&s, new QEvent(SocketMessageType(0x084E)));
    QCoreApplication::postEvent(&s, new QEvent(SocketMessageType(0x0850)));
    Pump(50);
    EXPECT_EQ(seen, (std::vector<int>{0x084E, 0x0850}));
}

TEST(SocketWrite, WriteReadyOnlyAfterWouldBlock)
{
    ConnectedPair pair;
    pair.log.events.clear();
    // These sends fit into the kernel's buffer whole, so none of them comes near a would-block.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(pair.socket.SendData("0123456789", 10), 10);
    Pump(100);
    EXPECT_EQ(pair.log.count("write"), 0); // sends that went through arm nothing

    pair.socket.ReportWouldBlock = true;
    std::vector<char> chunk(65536, 'x');
    // Starts at 100 for the ten sends of ten bytes above. The peer has not read those either, and
    // the drain below has to count them.
    long long queued = 100;
    // The peer reads nothing, so the buffers fill up and SendData returns 0. The limit only keeps
    // the loop from running forever if that never happens.
    for (int i = 0; i < 100000; ++i) {
        const int n = pair.socket.SendData(chunk.data(), static_cast<int>(chunk.size()));
        if (n == 0)
            break;
        queued += n;
    }
    ASSERT_EQ(pair.socket.LastSocketError, 10035);

    std::vector<char> sink(1 << 20);
    long long drained = 0;
    // Reads exactly what was accepted for sending. Asking for more would block for good, since the
    // peer's recv waits.
    while (drained < queued) {
        const ssize_t n = ::recv(pair.peer, sink.data(), sink.size(), 0);
        ASSERT_GT(n, 0);
        drained += n;
    }
    ASSERT_TRUE(WaitFor([&] { return pair.log.count("write") == 1; }));
    Pump(100);
    EXPECT_EQ(pair.log.count("write"), 1); // one would-block, one notification
}

// A file sent by the kernel: every byte arrives in order, a full socket re-arms exactly one
// write-ready notice (as a would-block send does), the end of the file is told as such,
// and a peer that hung up is an error, not the end of the program.
TEST(SocketWrite, FileGoesStraightFromTheFileCache)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // 8 MiB is meant to be more than a loopback connection takes in while nobody reads, so that
    // the would-block case really comes up.
    QByteArray content(8 << 20, Qt::Uninitialized);
    // The pattern makes missing or swapped parts visible: byte 0 is 0, and byte 8 is 1048 >> 3 =
    // 131. The largest product is about 1.1 thousand million and still fits an int.
    for (int i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) >> 3);
    ASSERT_EQ(file.write(content), content.size());
    // SendFileData works on the descriptor and cannot see bytes still held in QFile's own buffer.
    ASSERT_TRUE(file.flush());

    ConnectedPair pair;
    pair.log.events.clear();
    pair.socket.ReportWouldBlock = true;
    // SendFileData moves this forward by what it has sent, so the remaining length is always the
    // size minus offset.
    qint64 offset = 0;
    SocketApi::FileSendResult result;
    do
        result = pair.socket.SendFileData(file.handle(), offset, content.size() - offset);
    while (result.outcome == SocketApi::FileSend::Sent && offset < content.size());
    ASSERT_EQ(result.outcome, SocketApi::FileSend::WouldBlock) << "8 MiB fit a loopback socket's buffer";
    EXPECT_EQ(pair.socket.LastSocketError, 10035);
    ASSERT_GT(offset, 0);

    QByteArray received;
    std::vector<char> sink(1 << 20);
    // The argument is a total, not an amount: drain(offset) reads until everything sent so far has
    // arrived.
    const auto drain = [&](qint64 upTo) {
        while (received.size() < upTo) {
            const ssize_t n = ::recv(pair.peer, sink.data(), sink.size(), 0);
            ASSERT_GT(n, 0);
            received.append(sink.data(), static_cast<qsizetype>(n));
        }
    };
    // Emptying the connection makes the socket writable again, which brings the single notice that
    // the would-block armed.
    drain(offset);
    ASSERT_TRUE(WaitFor([&] { return pair.log.count("write") == 1; }));
    // Sending and draining take turns in one thread. A would-block is fine here, because the drain
    // after it makes room for the next pass.
    while (offset < content.size()) {
        result = pair.socket.SendFileData(file.handle(), offset, content.size() - offset);
        ASSERT_TRUE(result.outcome == SocketApi::FileSend::Sent || result.outcome == SocketApi::FileSend::WouldBlock);
        drain(offset);
    }
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two 8 MiB arrays.
    EXPECT_TRUE(received == content);
    // The offset now equals the file's size, so there is nothing left to read; that is told apart
    // from a full socket.
    EXPECT_EQ(pair.socket.SendFileData(file.handle(), offset, 4096).outcome, SocketApi::FileSend::End);

    ResetAndClose(pair.peer);
    pair.peer = -1;
    offset = 0;
    // The reset may take a moment to reach the socket, so early sends may still succeed. The loop
    // allows a hundred tries with 5 ms between them.
    for (int i = 0; i < 100 && result.outcome != SocketApi::FileSend::SocketFailed; ++i) {
        result = pair.socket.SendFileData(file.handle(), offset, content.size());
        Pump(5);
    }
    EXPECT_EQ(result.outcome, SocketApi::FileSend::SocketFailed);
    EXPECT_NE(result.error, 0);
}

TEST(SocketWrite, UrgentByteArrivesOutOfBand)
{
    ConnectedPair pair;
    EXPECT_EQ(pair.socket.SendData("ab", 2), 2);
    EXPECT_EQ(pair.socket.SendUrgent("!", 1), 1);
    char mark = 0;
    bool got = false;
    // The urgent byte can be read only once, and WaitFor asks its condition again before
    // returning. Keeping the success in got prevents a second recv, which would fail. MSG_DONTWAIT
    // keeps the event loop turning until the byte arrives.
    ASSERT_TRUE(WaitFor([&] { return got = got || ::recv(pair.peer, &mark, 1, MSG_OOB | MSG_DONTWAIT) == 1; }));
    EXPECT_EQ(mark, '!');
}

TEST(SocketListen, AcceptIsReArmedByAcceptFrom)
{
    TMSocket listener;
    EventLog log;
    log.attach(listener);
    listener.SetAddress("127.0.0.1");
    // Port 0 lets the system choose a free one; GetLocalPort tells which after Listen.
    listener.SetPort(0);
    listener.CreateSocket();
    listener.Listen();
    ASSERT_EQ(listener.LastSocketError, 0);
    const quint16 port = listener.GetLocalPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(listener.GetLocalAddressText(), "127.0.0.1");

    // The kernel completes both connections in the listener's queue, so both callers are waiting
    // before anything is accepted.
    const int first = ConnectLoopback(port);
    const int second = ConnectLoopback(port);
    ASSERT_TRUE(WaitFor([&] { return log.count("accept") == 1; }));
    Pump(100);
    EXPECT_EQ(log.count("accept"), 1); // not again until accepted

    TMSocket data;
    EventLog dataLog;
    dataLog.attach(data);
    // Takes one caller into data and arms the listener again, which is what brings the notice for
    // the second one.
    data.AcceptFrom(listener);
    EXPECT_EQ(data.LastSocketError, 0);
    EXPECT_TRUE(data.SocketConnected());
    EXPECT_EQ(data.GetAddressText(), "127.0.0.1");
    ASSERT_TRUE(WaitFor([&] { return dataLog.count("write") == 1; })); // may send at once
    ASSERT_TRUE(WaitFor([&] { return log.count("accept") == 2; }));   // the second caller

    // Callers are taken in the order they came, so data belongs to the first.
    ASSERT_EQ(::send(first, "hi", 2, 0), 2);
    ASSERT_TRUE(WaitFor([&] { return dataLog.count("read") == 1; }));
    ::close(first);
    ::close(second);
}

TEST(SocketTimeLimit, FiresOnceWhenCountdownReachesZero)
{
    TMSocket s;
    EventLog log;
    log.attach(s);
    QElapsedTimer clock;
    clock.start();
    // The limit counts down in one-second ticks; a single tick would already end after about 1000
    // ms, below the 1500 asked for.
    s.StartTimeLimit(2);
    ASSERT_TRUE(WaitFor([&] { return log.count("timedout") == 1; }, 4000));
    EXPECT_GE(clock.elapsed(), 1500); // two ticks, not one
    // Long enough for one more tick, which must not fire the handler again.
    Pump(1200);
    EXPECT_EQ(log.count("timedout"), 1);
    EXPECT_TRUE(s.TimeLimitRunning()); // runs on until stopped, doing nothing
    // A limit of zero is the way to stop the countdown.
    s.StartTimeLimit(0);
    EXPECT_FALSE(s.TimeLimitRunning());
}

TEST(SocketTimeLimit, WithoutHandlerTheSocketClosesItself)
{
    ConnectedPair pair;
    // With no handler to decide, the expired limit closes the connection and reports it through
    // OnClosed.
    pair.socket.OnTimedOut = nullptr;
    pair.socket.StartTimeLimit(1);
    ASSERT_TRUE(WaitFor([&] { return pair.log.count("closed") == 1; }, 3000));
    EXPECT_EQ(pair.socket.Handle(), INVALID_SOCKET_HANDLE);
}

TEST(SocketLookup, ResolvesLocalhostToItsAddressesIPv6First)
{
    TMSocket s;
    EventLog log;
    log.attach(s);
    s.ResolveHost("localhost");
    EXPECT_EQ(s.LastSocketError, 0);
    // The lookup does not block: its result comes through the event loop, and the time limit
    // covers the wait.
    EXPECT_TRUE(s.LookupPending());
    EXPECT_TRUE(s.TimeLimitRunning());
    s.ResolveHost("localhost"); // ignored while one is pending
    ASSERT_TRUE(WaitFor([&] { return log.count("resolved") >= 1; }));
    // Time for a second result to turn up, in case the repeated call had started its own lookup.
    Pump(200);
    EXPECT_EQ(log.count("resolved"), 1);
    EXPECT_EQ(s.LastSocketError, 0);
    EXPECT_FALSE(s.TimeLimitRunning());
    // The result does not become the socket's address until this call.
    s.UseResolvedAddress();
    // IPv6 first when the name has both.
    const QStringList addresses = s.ResolvedAddressTexts();
    ASSERT_FALSE(addresses.isEmpty());
    EXPECT_EQ(s.GetAddressText(), addresses.first());
    EXPECT_TRUE(addresses.contains("127.0.0.1"));
    // Not every system gives localhost an IPv6 address, so the order is checked only where both
    // are there.
    if (addresses.contains("::1")) {
        EXPECT_EQ(addresses.first(), "::1");
    }
}

TEST(SocketLookup, DisconnectCancelsAndANewLookupStarts)
{
    TMSocket s;
    EventLog log;
    log.attach(s);
    s.ResolveHost("localhost");
    // Cancels the lookup along with its time limit. A result that still arrives must not reach the
    // handler.
    s.Disconnect();
    EXPECT_FALSE(s.LookupPending());
    EXPECT_FALSE(s.TimeLimitRunning());
    Pump(200);
    EXPECT_EQ(log.count("resolved"), 0);
    EXPECT_EQ(log.count("closed"), 0); // no socket: nothing to close
    // The cancelled lookup must not count as pending, or this call would be ignored like a
    // repeated one.
    s.ResolveHost("localhost");
    ASSERT_TRUE(WaitFor([&] { return log.count("resolved") == 1; }));
}

TEST(SocketLookup, OverlongNameIsRefusedAsNotFound)
{
    TMSocket s;
    // 300 characters exceed what DNS allows for a name, so it is refused within the call: 11001,
    // "host not found", is set without waiting for an event.
    s.ResolveHost(QString(300, 'a'));
    EXPECT_EQ(s.LastSocketError, 11001);
    EXPECT_FALSE(s.LookupPending());
}

TEST(SocketBuffers, SizesTheSystemReachesByItselfLeaveTheSocketAlone)
{
    // Linux grows TCP buffers on demand; fixing 32 KiB would cap a transfer's speed.
    TMSocket s;
    s.CreateSocket();
    int before = 0;
    socklen_t len = sizeof before;
    ::getsockopt(s.Handle(), SOL_SOCKET, SO_SNDBUF, &before, &len);
    // Linux reports twice the size that was set, so even a request that happened to match the
    // present value would show up as a change.
    for (int size : {1460, 100, 32768}) {
        SetSendBuffer(s.Handle(), size);
        SetReceiveBuffer(s.Handle(), size);
        int after = 0;
        ::getsockopt(s.Handle(), SOL_SOCKET, SO_SNDBUF, &after, &len);
        EXPECT_EQ(after, before) << size;
    }
}

TEST(SocketLifecycle, RecreateGivesAFreshHandleWithoutClosedEvent)
{
    TMSocket s;
    EventLog log;
    log.attach(s);
    s.CreateSocket();
    const SocketHandle first = s.Handle();
    ASSERT_NE(first, INVALID_SOCKET_HANDLE);
    s.CreateSocket(); // one exists: kept
    EXPECT_EQ(s.Handle(), first);
    s.RecreateSocket();
    // The system may give out the same number again, so only a valid handle is asked for, not a
    // different one.
    EXPECT_NE(s.Handle(), INVALID_SOCKET_HANDLE);
    // Replacing a socket is not the end of a connection, so OnClosed must stay silent.
    EXPECT_TRUE(log.events.empty());
}

TEST(SocketListen, CallerThatCameBeforeTheHandlerIsNotLost)
{
    // Some FTP servers connect as soon as PORT is accepted, before the engine's transfer
    // step has put its accept handler in place.
    TMSocket listener;
    listener.SetAddress("127.0.0.1");
    listener.SetPort(0);
    listener.CreateSocket();
    listener.Listen();
    // The connection is completed by the kernel alone, before any handler exists.
    const int caller = ConnectLoopback(listener.GetLocalPort());
    Pump(100); // the one FD_ACCEPT comes and finds no handler
    int accepts = 0;
    listener.OnAcceptReady = [&](TMSocket*) { ++accepts; };
    // The caller is still in the queue, so its notice can be given again now that someone listens.
    listener.RepeatPendingAccept();
    listener.RepeatPendingAccept(); // never a second notification for the same caller
    Pump(100);
    EXPECT_EQ(accepts, 1);
    ::close(caller);
}
