// Whole sessions over TLS against vsftpd (explicit and implicit, TLS required for login
// and data, session reuse required) and pyftpdlib (explicit, TLS required on control and
// data): uploads of every size byte for byte, resume, and listings, in both data modes.
#include "tests/support/RealFtpServers.h"
#include "tests/support/UploadTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// One row of the parameter table. The name becomes the suffix of the generated test names, so it
// must be unique and hold only letters, digits and underscores.
struct TlsServerCase {
    RealServerKind kind;
    RealServerTls tls;
    const char* name;
};

const TlsServerCase kTlsServers[] = {
    {RealServerKind::Vsftpd, RealServerTls::Explicit, "vsftpd_explicit"},
    {RealServerKind::Vsftpd, RealServerTls::Implicit, "vsftpd_implicit"},
    {RealServerKind::Pyftpdlib, RealServerTls::Explicit, "pyftpdlib_explicit"},
};

// Waits for a command to finish by running the Qt event loop, since the engine works through
// events. The caller reads events.ready into before ahead of the command; read afterwards, it
// could already include the event waited for, and the wait would run to its limit.
bool WaitForReady(TMFtp& ftp, EngineRecorder& events, int before, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!(events.ready > before && !ftp.Busy()) && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // Tests the condition again instead of the clock, so a ready event handled in the last pass
    // still counts.
    return events.ready > before && !ftp.Busy();
}

// Puts the recorded infos, then the errors, into one text for failure messages. The two groups are
// listed apart, so their order relative to each other is not shown.
std::string Told(const EngineRecorder& events)
{
    std::string text;
    for (const auto& [info, line] : events.infos)
        text += "  info " + std::to_string(info) + " " + line.trimmed().toStdString() + "\n";
    for (const auto& [error, line] : events.errors)
        text += "  error " + std::to_string(error) + " " + line.toStdString() + "\n";
    return text;
}

} // namespace

class TlsOnRealServer : public ::testing::TestWithParam<TlsServerCase> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so server() is not dereferenced
    // there after a failed start.
    void SetUp() override
    {
        server_ = std::make_unique<RealFtpServer>(GetParam().kind, GetParam().tls);
        ASSERT_TRUE(server_->start()) << server_->name().toStdString() << ": " << server_->error().toStdString();
    }
    RealFtpServer& server() { return *server_; }

private:
    std::unique_ptr<RealFtpServer> server_;
};

TEST_P(TlsOnRealServer, UploadsAndListsInBothModes)
{
    const qint64 sizes[] = {0, 1, (1 << 20) + 1};
    for (const bool passive : {true, false}) {
        RealUploadSession s(server(), passive);
        ASSERT_TRUE(s.ready()) << Told(s.events);
        ASSERT_TRUE(s.ftp.Encrypted());
        EXPECT_EQ(s.ftp.ServerCertificate().Fingerprint, server().fingerprint());
        // The log says how the session is protected, and that the user trusted it.
        EXPECT_EQ(s.events.count(fiSecured), 1);
        for (const auto& [info, text] : s.events.infos) {
            if (info == fiSecured)
                EXPECT_TRUE(text.contains("TLSv1.3") && text.contains("trusted by the user")) << text.toStdString();
            // Nothing of the login went out before the connection was secured.
            if (info == fiSent && text.startsWith("USER"))
                EXPECT_GT(s.events.count(fiSecured), 0);
        }
        for (const qint64 size : sizes) {
            const QString name = QString("%1-%2.bin").arg(passive ? "pasv" : "port").arg(size);
            const QString local = s.writeFile(name, PatternBytes(size, static_cast<int>(size)));
            s.events.errors.clear();
            ASSERT_TRUE(s.upload(local, name)) << name.toStdString();
            EXPECT_TRUE(s.events.errors.empty()) << name.toStdString() << ":\n" << Told(s.events);
            QString why;
            EXPECT_TRUE(SameFileContent(local, server().localPath(name), &why)) << name.toStdString() << ": " << why.toStdString();
        }
        const int before = s.events.ready;
        s.ftp.List();
        ASSERT_TRUE(WaitForReady(s.ftp, s.events, before)) << Told(s.events);
        EXPECT_TRUE(s.events.errors.empty()) << Told(s.events);
        QStringList listed;
        for (int i = 0; i < s.ftp.FileList()->Count(); ++i)
            listed << s.ftp.FileList()->At(i).FileName;
        for (const qint64 size : sizes)
            EXPECT_TRUE(listed.contains(QString("%1-%2.bin").arg(passive ? "pasv" : "port").arg(size)))
                << listed.join(", ").toStdString();
    }
}

TEST_P(TlsOnRealServer, ResumesAnUpload)
{
    RealUploadSession s(server(), true);
    ASSERT_TRUE(s.ready()) << Told(s.events);
    // pyftpdlib refuses the login's probe in ASCII mode but announces REST STREAM.
    ASSERT_TRUE(s.ftp.ResumeSupported()) << Told(s.events);
    const QByteArray whole = PatternBytes(300000, 5);
    ASSERT_TRUE(s.upload(s.writeFile("part.bin", whole.left(100000)), "target.bin"));
    s.events.overwriteAnswer = "Resume";
    ASSERT_TRUE(s.upload(s.writeFile("whole.bin", whole), "target.bin"));
    EXPECT_TRUE(s.events.errors.empty()) << Told(s.events);
    EXPECT_EQ(s.ftp.BytesTransferred(), whole.size() - 100000) << "only the missing part goes out";
    QFile stored(server().localPath("target.bin"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll() == whole);
}

// TLS 1.3 against vsftpd, which requires every data connection to resume the control
// connection's session and gives single-use tickets: the server's tickets arrive on each
// data connection while the client only writes, and a close that leaves them unread (or
// that sends no close_notify) resets the connection and loses the end of the file.
// Many files in a row, of a size that ends past a buffer boundary and of one far beyond
// the socket buffers, each must arrive whole.
TEST(TlsOnVsftpd, ManyUploadsUnderTls13AreWhole)
{
    RealFtpServer server(RealServerKind::Vsftpd, RealServerTls::Explicit);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    RealUploadSession s(server, true);
    ASSERT_TRUE(s.ready()) << Told(s.events);
    const auto secured = std::find_if(s.events.infos.begin(), s.events.infos.end(),
                                      [](const auto& info) { return info.first == fiSecured; });
    ASSERT_NE(secured, s.events.infos.end());
    EXPECT_TRUE(secured->second.contains("TLSv1.3")) << secured->second.toStdString();
    for (const qint64 size : {(qint64(1) << 20) + 1, qint64(20) << 20}) {
        const QString local = s.writeFile(QString("local-%1.bin").arg(size), PatternBytes(size, static_cast<int>(size % 251)));
        for (int i = 0; i < 20; ++i) {
            const QString name = QString("f%1-%2.bin").arg(size).arg(i);
            s.events.errors.clear();
            const int storedBefore = s.events.stored;
            ASSERT_TRUE(s.upload(local, name)) << name.toStdString() << ":\n" << Told(s.events);
            EXPECT_EQ(s.events.stored, storedBefore + 1) << name.toStdString();
            EXPECT_TRUE(s.events.errors.empty()) << name.toStdString() << ":\n" << Told(s.events);
            QString why;
            ASSERT_TRUE(SameFileContent(local, server.localPath(name), &why)) << name.toStdString() << ": " << why.toStdString();
        }
    }
}

// Runs each test once per table row, for example
// Servers/TlsOnRealServer.ResumesAnUpload/vsftpd_explicit.
INSTANTIATE_TEST_SUITE_P(Servers, TlsOnRealServer, ::testing::ValuesIn(kTlsServers),
                         [](const ::testing::TestParamInfo<TlsServerCase>& info) { return std::string(info.param.name); });
