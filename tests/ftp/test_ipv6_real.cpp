// Whole sessions over IPv6 against pyftpdlib and vsftpd listening on ::1: the data
// connections use EPSV (passive) and EPRT (active), uploads arrive byte for byte and the
// listing shows them.
#include "tests/support/RealFtpServers.h"
#include "tests/support/UploadTestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Holds one server of the parameter's kind for each test, bound to IPv6, and owns it until the
// fixture is destroyed.
class Ipv6OnRealServer : public ::testing::TestWithParam<RealServerKind> {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<RealFtpServer>(GetParam(), RealServerFamily::IPv6);
        // A fatal failure here keeps googletest from running the test body, so server() is not
        // used on a server that did not start.
        ASSERT_TRUE(server_->start()) << server_->name().toStdString() << ": " << server_->error().toStdString();
    }
    RealFtpServer& server() { return *server_; }

private:
    std::unique_ptr<RealFtpServer> server_;
};

// Matches only the start of a sent command, so a part that changes from run to run, such as a
// port, can be left out of the prefix.
bool WasSent(const EngineRecorder& events, const QString& prefix)
{
    return std::any_of(events.infos.begin(), events.infos.end(),
                       [&](const auto& info) { return info.first == fiSent && info.second.startsWith(prefix); });
}

TEST_P(Ipv6OnRealServer, UploadsAndListsInBothModes)
{
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        RealUploadSession s(server(), passive);
        ASSERT_TRUE(s.ready());
        EXPECT_EQ(s.ftp.HostAddress, "::1");
        // Both rounds upload to the same server, so each needs its own name; otherwise the file
        // from the passive round could satisfy the active round's listing check.
        const QString name = passive ? "over-epsv.bin" : "over-eprt.bin";
        const QString local = s.writeFile(name, PatternBytes(200000, passive ? 1 : 2));
        ASSERT_TRUE(s.upload(local, name));
        EXPECT_TRUE(s.events.errors.empty()) << s.events.errors.front().second.toStdString();
        QString why;
        EXPECT_TRUE(SameFileContent(local, server().localPath(name), &why)) << why.toStdString();
        // In EPRT the 2 stands for IPv6, followed by the address and then the port, which varies
        // and is not compared.
        EXPECT_TRUE(WasSent(s.events, passive ? "EPSV" : "EPRT |2|::1|"));
        EXPECT_FALSE(WasSent(s.events, "PASV"));
        EXPECT_FALSE(WasSent(s.events, "PORT "));

        // Counted before List, so that the ready event left over from the upload cannot end the
        // wait.
        const int before = s.events.ready;
        s.ftp.List();
        ASSERT_TRUE(WaitForEngine([&] { return s.events.ready > before && !s.ftp.Busy(); }, 15000));
        EXPECT_NE(s.ftp.FileList()->IndexOf(name), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Ipv6OnRealServer, AllRealServers(), RealServerParamName);

}  // namespace
