// A batch run whose control connection is cut in the middle of an upload, against both
// real servers: a relay in front of the server's port cuts the first connection once,
// right after the server's 150 to STOR of the large file; the run connects again
// without asking, sends that file again and the rest, and everything arrives whole.
#include "ftp/CVNMFTP.h"
#include "terminal/BatchSession.h"
#include "tests/support/BatchFixture.h"
#include "tests/support/Loopback.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Relays each connection to the target port on loopback. The first connection is cut
// (both sides closed) once the client has sent `trigger` and the server's 150 after it
// has been passed on; later connections are relayed whole. Stops with the object.
class CuttingRelay {
public:
    CuttingRelay(quint16 target, QByteArray trigger) : target_(target), trigger_(std::move(trigger))
    {
        listener_ = ListenLoopback(&port_);
        if (listener_ >= 0)
            thread_ = std::thread([this] { Run(); });
    }
    ~CuttingRelay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const TPair& pair : pairs_) {
            ::close(pair.client);
            ::close(pair.server);
        }
        if (listener_ >= 0)
            ::close(listener_);
    }
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    bool Listening() const { return listener_ >= 0; }
    quint16 Port() const { return port_; }
    int Connections() const { return connections_; }
    bool Cut() const { return cut_; }

private:
    struct TPair {
        int client = -1;
        int server = -1;
        bool first = false;
        QByteArray fromClient;  // what the first connection's client sent, until the cut
        bool armed = false;     // the trigger went to the server: its reply is the last
    };

    void Run()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const TPair& pair : pairs_) {
                fds.push_back({pair.client, POLLIN, 0});
                fds.push_back({pair.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // The pairs polled: one that Accept adds now has no entry in this poll set.
            const std::size_t polled = pairs_.size();
            if (fds[0].revents & POLLIN)
                Accept();
            for (std::size_t i = 0; i < polled; ++i) {
                const short fromClient = fds[1 + 2 * i].revents;
                const short fromServer = fds[2 + 2 * i].revents;
                if ((fromClient && !Pass(pairs_[i], true)) || (fromServer && !Pass(pairs_[i], false))) {
                    ::close(pairs_[i].client);
                    ::close(pairs_[i].server);
                    pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
                    break;  // the poll set is stale now
                }
            }
        }
    }

    void Accept()
    {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        const int server = ConnectLoopback(target_);
        if (server < 0) {
            ::close(client);
            return;
        }
        pairs_.push_back({client, server, connections_.fetch_add(1) == 0, {}, false});
    }

    // Passes what came on one side to the other; false when the pair is over (a side
    // closed, or the cut).
    bool Pass(TPair& pair, bool fromClient)
    {
        char buffer[65536];
        const ssize_t got = ::recv(fromClient ? pair.client : pair.server, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        const int to = fromClient ? pair.server : pair.client;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        if (!pair.first || cut_)
            return true;
        if (fromClient) {
            pair.fromClient.append(buffer, got);
            pair.armed = pair.fromClient.contains(trigger_ + "\r\n");
            return true;
        }
        // The preliminary reply: the data connection stands and the file is on its way.
        if (!pair.armed || !(QByteArray("\n") + QByteArray(buffer, got)).contains("\n150 "))
            return true;
        cut_ = true;
        return false;
    }

    quint16 target_;
    QByteArray trigger_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::vector<TPair> pairs_;
    std::atomic<int> connections_{0};
    std::atomic<bool> cut_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_P(BatchModeTest, ControlConnectionCutDuringAnUploadIsMadeAgainAndTheRunGoesOn)
{
    CuttingRelay relay(server.port(), "STOR big.bin");
    ASSERT_TRUE(relay.Listening());
    const QString relayed = MakeProfile("Relayed.S2M", [&](TProfileFields& fields) { fields.Port = relay.Port(); });
    const QByteArray big = RandomBytes(32 * 1024 * 1024);
    const QStringList files{Local("first.bin", RandomBytes(5000)), Local("big.bin", big), Local("last.bin", RandomBytes(7000))};
    TBatchSession batch(relayed, files, TOnExists::Ask);
    batch.SetTerminal({[] { return false; }, [](const QString&, bool) { return std::optional<QString>(); }});
    batch.Session().SetRetryInterval(0);
    QStringList notices;
    QObject::connect(&batch.Session(), &TSendSession::Notice, [&](const QString& text) { notices << text; });
    const TBatchResult result = batch.Run();
    EXPECT_TRUE(relay.Cut());
    EXPECT_EQ(relay.Connections(), 2);
    EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString() << "\n" << notices.join('\n').toStdString();
    EXPECT_EQ(Remote("first.bin"), ReadAll(files[0]));
    EXPECT_TRUE(Remote("big.bin") == big) << Remote("big.bin").size() << " bytes on the server";
    EXPECT_EQ(Remote("last.bin"), ReadAll(files[2]));
    EXPECT_TRUE(notices.contains("Reconnecting (1/3).")) << notices.join('\n').toStdString();
    EXPECT_TRUE(notices.contains("big.bin: the connection broke while it was sent; it goes again"))
        << notices.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchModeTest, AllRealServers(), RealServerParamName);

}  // namespace
