// How transfers end, against the scripted server: a transfer completes once, when both
// its data connection has closed and its final reply has come; only a file the server
// confirmed whole is reported stored; servers that break the rules leave the engine in a
// defined state (an error, the operation finished, the session usable).
#include "EngineHarness.h"

#include "support/Errors.h"
#include "tests/support/UploadTestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr QByteArray::size_type kMiB = 1 << 20;

void UploadPrelude(ScriptedFtpServer& server, const QByteArray& remote, bool passive = true)
{
    server.on("TYPE I", "200 Type set to I").on("SIZE " + remote, "550 No such file");
    if (passive)
        server.pasv();
    else
        server.expectPort();
}

// The session is still usable: a command goes out and its answer comes back.
void ExpectSessionGoesOn(TMFtp& ftp, const std::string& label)
{
    ftp.SetAsynchronous(false);
    EXPECT_NO_THROW(ftp.Quote(QStringLiteral("NOOP"))) << label;
    EXPECT_EQ(ftp.LastValue(), 200) << label;
    ftp.SetAsynchronous(true);
}

// A second Start, a double-click on a folder, a listing asked for while a file goes out:
// each is refused as busy, and the file still goes out whole and is stored.
TEST(TransferEnd, RefusedClaimsLeaveTheRunningUploadAlone)
{
    ScriptedUploadSession s;
    const QByteArray content = PatternBytes(8 * kMiB, 3);
    UploadPrelude(s.server, "big.bin");
    s.server.on("STOR big.bin", "150 ok")
        .openData()
        .receiveDataBytes(kMiB)
        .pause(300)  // the sender meets a full socket meanwhile
        .receiveData(content.mid(kMiB))
        .reply("226 Transfer complete")
        .on("NOOP", "200 ok");
    ASSERT_TRUE(s.login());
    const QString local = s.writeFile("big.bin", content);
    const QString other = s.writeFile("other.bin", "x");
    int claims = 0;
    s.ftp.AddInfoListener(
        [&](void*, TMFtp* sender, FtpInfo info, const QString&) {
            if (info != fiProgress || claims > 0)
                return;
            ++claims;
            sender->ChangeDirectory(QStringLiteral("/elsewhere"));
            sender->List();
            sender->Upload(other, QStringLiteral("other.bin"));
        },
        nullptr);
    ASSERT_TRUE(s.upload(local, "big.bin"));
    EXPECT_EQ(claims, 1);
    EXPECT_EQ(s.events.count(fiBusy), 3);
    EXPECT_EQ(s.events.stored, 1);
    EXPECT_TRUE(s.events.errors.empty());
    EXPECT_EQ(s.ftp.BytesTransferred(), content.size());
    EXPECT_EQ(s.ftp.CurrentFile(), local);
    ExpectSessionGoesOn(s.ftp, "after the upload");
    EXPECT_TRUE(s.server.finished(10000)) << s.server.report().toStdString();
}

// The server may take its time to confirm a file it has received: longer than the time
// limit of a command is still a confirmation.
TEST(TransferEnd, LateConfirmationAfterTheLastByteStillStores)
{
    ScriptedUploadSession s;
    s.ftp.TimeOut = 2;
    const QByteArray content = PatternBytes(300000);
    UploadPrelude(s.server, "slow.bin");
    s.server.on("STOR slow.bin", "150 ok").openData().receiveData(content).pause(4000).reply("226 Finally");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("slow.bin", content), "slow.bin", 20000));
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 1);
    EXPECT_TRUE(s.events.errors.empty()) << s.events.errors.front().second.toStdString();
    EXPECT_TRUE(s.ftp.Connected());
}

// OnFileStored means the server confirmed the whole file; every other end is an error.
TEST(TransferEnd, OnlyAWholeConfirmedFileIsStored)
{
    const QByteArray content = PatternBytes(200000);
    struct Case {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        FtpError error;
        const char* overwriteAnswer = "";
        bool passive = true;
    };
    const Case cases[] = {
        {"STOR refused",
         [](ScriptedFtpServer& srv) { UploadPrelude(srv, "f.bin"); srv.on("STOR f.bin", "553 Not allowed"); },
         feAccessDenied},
        {"negative final reply",
         [&](ScriptedFtpServer& srv) {
             UploadPrelude(srv, "f.bin");
             srv.on("STOR f.bin", "150 ok").openData().receiveData(content).reply("451 Local error");
         },
         feAccessDenied},
        // In active mode the data connection can only come from the server, which here
        // never opens it: the confirmation surely comes before the data.
        {"confirmed before the data",
         [](ScriptedFtpServer& srv) {
             UploadPrelude(srv, "f.bin", false);
             srv.on("STOR f.bin", "226 Stored already");
         },
         feDataConnectionFailed, "", false},
        {"restart refused",
         [](ScriptedFtpServer& srv) {
             srv.on("TYPE I", "200 ok").on("SIZE f.bin", "213 1000").pasv().on("REST 1000", "502 No");
         },
         feResumeFailed, "Resume"},
        {"larger target cannot be resumed",
         [](ScriptedFtpServer& srv) { srv.on("TYPE I", "200 ok").on("SIZE f.bin", "213 999999"); },
         feResumeFailed, "Resume"},
    };
    for (const Case& c : cases) {
        ScriptedUploadSession s;
        s.events.overwriteAnswer = c.overwriteAnswer;
        c.script(s.server);
        s.server.on("NOOP", "200 ok");
        ASSERT_TRUE(s.login(c.passive));
        ASSERT_TRUE(s.upload(s.writeFile("f.bin", content), "f.bin")) << c.name;
        QTest::qWait(100);  // a late event would show now
        EXPECT_EQ(s.events.stored, 0) << c.name;
        EXPECT_TRUE(s.events.hasError(c.error)) << c.name;
        EXPECT_FALSE(s.ftp.Busy()) << c.name;
        EXPECT_EQ(s.ftp.TransferState(), TTransferState::Failed) << c.name;
        ExpectSessionGoesOn(s.ftp, c.name);
        EXPECT_TRUE(s.server.finished(5000)) << c.name << "\n" << s.server.report().toStdString();
    }
}

// Listings from servers that break the rules of the data connection. Each ends once, in
// a defined state, and the session goes on.
TEST(TransferEnd, ListingsFromServersThatBreakTheRules)
{
    const QByteArray line = "-rw-r--r-- 1 o g 5 Jan 1 2001 a.txt\r\n";
    struct Case {
        const char* name;
        bool passive;
        std::function<void(ScriptedFtpServer&)> script;
        const char* error;  // the error's text, empty for none
        int files;          // entries in FileList afterwards
    };
    const Case cases[] = {
        {"confirmed without a data connection", false,
         [](ScriptedFtpServer& srv) { srv.expectPort().on("LIST", "226 Nothing to send"); },
         "The server's data connection did not come", 0},
        {"data connection that never sends", true,
         [](ScriptedFtpServer& srv) {
             srv.pasv().on("LIST", "150 ok").openData().receiveData("").reply("426 Connection closed");
         },
         "Nothing moved on the data connection for 2 seconds", 0},
        {"data connection that never closes", true,
         [&](ScriptedFtpServer& srv) {
             srv.pasv().on("LIST", "150 ok").openData().sendData(line).reply("226 ok").receiveData("");
         },
         "The data connection did not end after the server's reply", 1},
        {"final reply before the data", true,
         [&](ScriptedFtpServer& srv) {
             srv.pasv().on("LIST", "150 ok").reply("226 ok").openData().sendData(line).closeData();
         },
         "", 1},
        {"two final replies", true,
         [&](ScriptedFtpServer& srv) {
             srv.pasv().on("LIST", "150 ok").openData().sendData(line).closeData().reply("226 ok\n226 ok again");
         },
         "", 1},
        {"preliminary reply after the final one", true,
         [&](ScriptedFtpServer& srv) {
             srv.pasv().on("LIST", "226 ok").reply("150 late").openData().sendData(line).closeData();
         },
         "", 1},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server;
        StandardLogin(server).on("TYPE A", "200 ok");
        c.script(server);
        server.on("NOOP", "200 ok");
        server.start();
        EngineHarness h;
        h.ftp.TimeOut = 2;
        h.ftp.SetPassive(c.passive);
        ASSERT_TRUE(h.LoginAndWait(server)) << c.name;
        h.log.clear();
        h.ftp.List();
        ASSERT_TRUE(h.WaitFor("event ListingDone", 15000)) << c.name << "\n" << h.log.join('\n').toStdString();
        QTest::qWait(200);  // a second completion would show now
        EXPECT_EQ(h.log.filter("event ListingDone").size(), 1) << c.name;
        const QStringList errors = h.log.filter(QRegularExpression("^error"));
        if (*c.error) {
            EXPECT_TRUE(errors.contains(QStringLiteral("error 27 ") + c.error))
                << c.name << "\n" << errors.join('\n').toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty()) << c.name << "\n" << errors.join('\n').toStdString();
        }
        EXPECT_EQ(h.ftp.FileList()->Count(), c.files) << c.name;
        ExpectSessionGoesOn(h.ftp, c.name);
        EXPECT_TRUE(server.finished(5000)) << c.name << "\n" << server.report().toStdString();
    }
}

// With SKIFFER_TRACE=1 every state change of the session and of a transfer is printed,
// time-stamped, on standard error.
TEST(TransferEnd, TraceShowsEveryStateChange)
{
    ScriptedFtpServer server;
    OneFileListing(StandardLogin(server));
    server.start();
    qputenv("SKIFFER_TRACE", "1");
    testing::internal::CaptureStderr();
    {
        EngineHarness h;
        h.ftp.SetPassive(true);
        if (h.LoginAndWait(server)) {
            h.ftp.List();
            h.WaitFor("event ListingDone");
        }
    }
    const QString trace = QString::fromStdString(testing::internal::GetCapturedStderr());
    qunsetenv("SKIFFER_TRACE");
    EXPECT_TRUE(server.finished(3000)) << server.report().toStdString();
    const QStringList expected = {
        "session: Disconnected -> Connecting", "session: Connecting -> LoggingIn", "session: LoggingIn -> Ready",
        "listing: Idle -> Type",               "listing: Type -> OpeningData",     "listing: OpeningData -> Commanded",
        "listing: Commanded -> Receiving",     "-> Done",                          "session: Ready -> Destroying",
    };
    qsizetype from = 0;
    for (const QString& change : expected) {
        const qsizetype at = trace.indexOf(change, from);
        EXPECT_GE(at, 0) << change.toStdString() << " missing or out of order in\n" << trace.toStdString();
        if (at >= 0)
            from = at;
    }
    static const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d skiffer (session|listing): \\w+ -> \\w+$"));
    for (const QString& l : trace.split(u'\n', Qt::SkipEmptyParts)) {
        if (l.contains(QLatin1String("skiffer "))) {
            EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
        }
    }
}

}  // namespace
