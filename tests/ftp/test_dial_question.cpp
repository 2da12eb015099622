// The dialling question before a connection, over the fake dial-up service: asked from
// the event loop through the client's questions and answered later, as a face that shows
// a window answers it. Yes dials and goes on to the login; No connects without a dial,
// exactly as a connection that offered none. A question still open when the client is
// aborted or destroyed ends cleanly, and an answer that comes after dials nothing.
#include "ftp/FtpClient.h"

#include "ClientRun.h"
#include "dialup/ConnectionCheck.h"
#include "support/ConnectionSettings.h"
#include "tests/support/FakeRas.h"
#include "tests/support/Loopback.h"
#include "tests/support/OfficeDialling.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/UploadTestSupport.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

const QString kConnectQuestion =
    QStringLiteral("You are not connected to the Internet.\r\rDo you want to connect to \"Office\" ?");

class DialQuestion : public ::testing::Test {
protected:
    void SetUp() override { fake = &StartOfficeDialling(); }
    void TearDown() override { EndOfficeDialling(); }

    // A client whose dial question is recorded and answered by `answer` (which may keep
    // the answer for later).
    std::unique_ptr<TFtpClient> Client(std::unique_ptr<TMFtp> engine,
                                       std::function<void(TAnswerTo<bool>)> answer)
    {
        auto client = std::make_unique<TFtpClient>(std::move(engine), TFtpClientSetup{});
        TRemoteQuestions questions;
        questions.Dial = [this, answer](const QString& question, TAnswerTo<bool> to) {
            asked << question;
            answer(std::move(to));
        };
        client->SetQuestions(questions);
        return client;
    }

    TFakeRas* fake = nullptr;
    QStringList asked;
};

std::unique_ptr<TMFtp> ClosedPortEngine(quint16 port)
{
    auto engine = std::make_unique<TMFtp>();
    engine->SetServer(ScriptedFtpServer::host());
    engine->Port = port;
    engine->SetUsername(QStringLiteral("tester"));
    engine->SetPassword(QStringLiteral("pw"));
    engine->TimeOut = 5;
    return engine;
}

std::optional<TRemoteResult> ConnectToResult(TFtpClient& client)
{
    return RunToResult<TRemoteResult>(client, [&](auto done) { client.Connect(done); }, 15000);
}

// Yes, given 100 ms after the question: the entry is dialled with the profile's
// credentials, then the login goes on as if the line had been up.
TEST_F(DialQuestion, YesGivenLaterDialsAndLogsIn)
{
    ScriptedFtpServer server;
    server.stepTimeout(10000)
        .reply("220 Scripted")
        .on("USER tester", "331 Password?")
        .on("PASS pw", "230 In")
        .on("REST 100", "350 Restarting at 100")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", "211-Features:\n SIZE\n211 End")
        .on("PWD", "257 \"/\" is current");
    server.start();
    auto client = Client(ScriptedEngine(server, QStringLiteral("pw")), [](TAnswerTo<bool> answer) {
        QTimer::singleShot(100, [answer] { answer(true); });
    });
    const std::optional<TRemoteResult> connected = ConnectToResult(*client);
    ASSERT_TRUE(connected) << server.report().toStdString();
    EXPECT_TRUE(connected->ok()) << connected->problem.toStdString() << server.report().toStdString();
    EXPECT_EQ(asked, QStringList{kConnectQuestion});
    ASSERT_EQ(fake->Dials.size(), 1u);
    EXPECT_EQ(fake->Dials[0].EntryName, "Office");
    EXPECT_EQ(fake->Dials[0].UserName, "alice");
    EXPECT_TRUE(DialedByProgram());
    EXPECT_EQ(client->Engine().OpenQuestion(), TEngineQuestion::None);
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
}

// No, given later: nothing is dialled and the connection is tried all the same; where
// it cannot be made, the login fails in the very words of a login that offered no dial.
TEST_F(DialQuestion, NoGivenLaterFailsTheLoginAsWithoutTheQuestion)
{
    const quint16 closed = FreeLoopbackPort();
    auto client = Client(ClosedPortEngine(closed), [](TAnswerTo<bool> answer) {
        QTimer::singleShot(100, [answer] { answer(false); });
    });
    const std::optional<TRemoteResult> refused = ConnectToResult(*client);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(asked, QStringList{kConnectQuestion});
    EXPECT_TRUE(fake->Dials.empty());
    EXPECT_FALSE(DialedByProgram());

    ConnectionSettings().AutoDial = false;
    auto plain = Client(ClosedPortEngine(closed), [](TAnswerTo<bool> answer) { answer(true); });
    const std::optional<TRemoteResult> alone = ConnectToResult(*plain);
    ASSERT_TRUE(alone);
    EXPECT_EQ(asked.size(), 1) << "no dial is offered with automatic dialling off";
    EXPECT_EQ(refused->outcome, alone->outcome);
    EXPECT_EQ(refused->problem, alone->problem);
    EXPECT_FALSE(refused->problem.isEmpty());
}

// A dial that brings no line up is no reason not to try the connection: the login goes
// on and ends as the server (or its absence) says.
TEST_F(DialQuestion, DialThatFailsStillTriesTheConnection)
{
    fake->Outcomes["Office"].Error = 691;
    const quint16 closed = FreeLoopbackPort();
    auto client = Client(ClosedPortEngine(closed), [](TAnswerTo<bool> answer) { answer(true); });
    const std::optional<TRemoteResult> refused = ConnectToResult(*client);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(fake->Dials.size(), 1u);
    EXPECT_FALSE(DialedByProgram());
}

// The question still open when the login is cancelled or the client goes: the call ends
// (cancelled) or nothing more happens at all, and the answer that comes after, a yes,
// dials nothing and connects nowhere.
TEST_F(DialQuestion, QuestionOpenWhenTheClientIsAbortedOrDestroyed)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "aborted");
        asked.clear();
        TAnswerTo<bool> held;
        auto client = Client(ClosedPortEngine(FreeLoopbackPort()), [&held](TAnswerTo<bool> answer) { held = answer; });
        std::optional<TRemoteResult> result;
        int results = 0;
        client->Connect([&](const TRemoteResult& r) {
            result = r;
            ++results;
        });
        EXPECT_TRUE(asked.isEmpty()) << "asked inside the call";
        ASSERT_TRUE(WaitForEngine([&] { return bool(held); }, 10000));
        EXPECT_EQ(client->Engine().OpenQuestion(), TEngineQuestion::Dial);
        if (destroy) {
            client.reset();
        } else {
            client->Abort();
            ASSERT_TRUE(WaitForEngine([&] { return results == 1 && client->Idle(); }, 10000));
            EXPECT_EQ(result->problem, "cancelled");
            EXPECT_EQ(client->Engine().OpenQuestion(), TEngineQuestion::None);
        }
        held(true);  // too late: changes nothing
        QTest::qWait(200);  // a late answer taken would have dialled and connected by now
        EXPECT_TRUE(fake->Dials.empty());
        EXPECT_EQ(asked.size(), 1);
        EXPECT_EQ(results, destroy ? 0 : 1);
        if (client)
            EXPECT_EQ(client->State(), TConnectionState::Disconnected);
    }
}

}  // namespace
