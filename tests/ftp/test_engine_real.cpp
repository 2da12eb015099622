// Whole sessions against pyftpdlib and vsftpd on loopback: login, PWD, folder changes,
// keep-alive, data connections in both modes, QUIT.
#include "EngineHarness.h"

#include "tests/support/RealFtpServers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class EngineRealSession : public RealServerTest {
protected:
    bool LogIn(EngineHarness& h)
    {
        RealFtpServer& s = server();
        h.ftp.SetServer(s.host());
        h.ftp.Port = s.port();
        h.ftp.SetUsername(s.user());
        h.ftp.SetPassword(s.password());
        h.ftp.Connect();
        return WaitUntil([&] { return h.ftp.LoggedIn(); }, 10000);
    }
    // A refused change also ends with DirectoryChanged, so true means that the change is over and
    // not that it worked; callers check the folder or the log. Clearing the log first keeps the
    // event of an earlier change from ending the wait.
    bool ChangeTo(EngineHarness& h, const QString& path)
    {
        h.log.clear();
        h.ftp.ChangeDirectory(path);
        return h.WaitFor("event DirectoryChanged");
    }
    void QuitAndWait(EngineHarness& h)
    {
        h.log.clear();
        h.ftp.Quit();
        EXPECT_TRUE(h.WaitFor("event FtpReady", 10000)) << h.log.join('\n').toStdString();
        // The harness can log other notices too, such as fiSent; the filter keeps events, errors
        // and the disconnection, so that their order can be compared whatever the real server
        // said.
        const QStringList told = h.log.filter(QRegularExpression("^(event|error|info fiDisconnected)"));
        EXPECT_EQ(told, QStringList({"event FtpBusy", "info fiDisconnected Disconnected", "event FtpQuit", "event FtpReady"}));
        EXPECT_FALSE(h.ftp.Connected());
    }
};

TEST_P(EngineRealSession, LogsInChangesFoldersAndQuits)
{
    EngineHarness h;
    ASSERT_TRUE(LogIn(h)) << h.log.join('\n').toStdString();
    EXPECT_EQ(h.ftp.CurrentDirectory(), "/");
    EXPECT_EQ(h.ftp.ServerType(), ftpstUNIX);
    EXPECT_TRUE(h.Contains("info fiLoggedIn Logged in"));

    ASSERT_TRUE(ChangeTo(h, RealFtpServer::uploadPath() + "/"));
    EXPECT_EQ(h.ftp.CurrentDirectory(), RealFtpServer::uploadPath());
    EXPECT_TRUE(h.log.filter("error").isEmpty()) << h.log.join('\n').toStdString();

    // A folder that does not exist gives error 29 and leaves the current folder as it was; the
    // ".." that follows is therefore taken from the upload folder and ends at "/".
    ASSERT_TRUE(ChangeTo(h, QStringLiteral("/no-such-folder")));
    EXPECT_TRUE(h.Contains("error 29 Access denied or file not found"));
    EXPECT_EQ(h.ftp.CurrentDirectory(), RealFtpServer::uploadPath());

    ASSERT_TRUE(ChangeTo(h, QStringLiteral("..")));
    EXPECT_EQ(h.ftp.CurrentDirectory(), "/");

    QuitAndWait(h);
}

TEST_P(EngineRealSession, KeepAliveKeepsTheSessionUsable)
{
    // With true the harness also logs the commands sent, which the count of NOOP below needs.
    EngineHarness h(true);
    ASSERT_TRUE(LogIn(h));
    h.ftp.SetNoopInterval(1);
    EXPECT_TRUE(WaitUntil([&] { return h.log.filter("info fiSent NOOP").size() >= 2; }, 6000)) << h.log.join('\n').toStdString();
    EXPECT_TRUE(h.log.filter("error").isEmpty()) << h.log.join('\n').toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !h.ftp.Busy(); }));
    ASSERT_TRUE(ChangeTo(h, RealFtpServer::uploadPath()));
    EXPECT_EQ(h.ftp.CurrentDirectory(), RealFtpServer::uploadPath());
    QuitAndWait(h);
}

TEST_P(EngineRealSession, DataConnectionsInBothModes)
{
    // The file is made directly on the server's disk, so its name in the received data proves that
    // the listing came over the data connection.
    QFile marker(server().localPath(QStringLiteral("listed-by-the-engine.txt")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("x");
    marker.close();
    // In passive mode the client opens the data connection, in active mode the server does; a new
    // engine per mode gives each its own login and QUIT.
    for (const bool passive : {true, false}) {
        EngineHarness h;
        h.ftp.SetPassive(passive);
        ASSERT_TRUE(LogIn(h));
        ASSERT_TRUE(ChangeTo(h, RealFtpServer::uploadPath()));
        h.log.clear();
        h.ftp.StartTestListing();
        EXPECT_TRUE(h.WaitFor("event FtpReady", 10000)) << passive << h.log.join('\n').toStdString();
        EXPECT_TRUE(h.ftp.receivedData.contains("listed-by-the-engine.txt")) << passive << h.ftp.receivedData.constData();
        EXPECT_EQ(h.log.filter("info fiTransferDone").size(), 1) << passive;
        EXPECT_TRUE(h.log.filter("error").isEmpty()) << passive << h.log.join('\n').toStdString();
        QuitAndWait(h);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineRealSession, AllRealServers(), RealServerParamName);

}  // namespace
