// The client's questions answered later, as a face that shows a window answers them:
// the engine waits where it stands and goes on with the answer exactly as with one given
// at once (the same exchange, the same result). A question still open when the client is
// aborted or destroyed, or when the server ends the connection, ends cleanly, and an
// answer that comes after changes nothing.
#include "ftp/FtpClient.h"

#include "ClientRun.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/UploadTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Some time after the question, as a user who reads it first.
constexpr int kLaterMs = 100;

enum class TWhen {
    AtOnce,  // inside the question
    Later,   // from a timer, kLaterMs after the question
    Held,    // when the test gives it (heldAnswer)
};

const char* WhenName(TWhen when)
{
    static constexpr const char* kNames[] = {"at once", "later", "held"};
    return kNames[static_cast<int>(when)];
}

const QByteArray kContent = PatternBytes(5000, 7);

ScriptedFtpServer& LoginAfterPassword(ScriptedFtpServer& server)
{
    return server.on("PASS pw", "230 In")
        .on("REST 100", "350 Restarting at 100")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", "211-Features:\n SIZE\n211 End")
        .on("PWD", "257 \"/\" is current");
}

ScriptedFtpServer& Login(ScriptedFtpServer& server)
{
    return LoginAfterPassword(server.stepTimeout(10000).reply("220 Scripted").on("USER tester", "331 Password?"));
}

// The secured login: the certificate is the scripted server's own, self-signed. Implicit
// TLS greets inside TLS, while the certificate is still being asked about.
ScriptedFtpServer& SecuredLogin(ScriptedFtpServer& server, TFtpSecurity security = TFtpSecurity::Explicit)
{
    server.stepTimeout(10000);
    if (security == TFtpSecurity::Implicit)
        server.startTls().reply("220 Scripted");
    else
        server.reply("220 Scripted").on("AUTH TLS", "234 Proceed").startTls();
    return server.on("USER tester", "331 Password?")
        .on("PASS pw", "230 In")
        .on("PBSZ 0", "200 PBSZ=0")
        .on("PROT P", "200 Protection set to Private")
        .on("REST 100", "350 Restarting at 100")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", "502 No")
        .on("PWD", "257 \"/\" is current");
}

// A store of a.bin whose target exists (SIZE finds it), up to the question.
ScriptedFtpServer& StoreUpToTheQuestion(ScriptedFtpServer& server)
{
    return server.on("TYPE I", "200 Type I").on("SIZE a.bin", "213 3000");
}

// The same store overwriting the target, to its size check.
ScriptedFtpServer& StoreOverwriting(ScriptedFtpServer& server)
{
    return StoreUpToTheQuestion(server)
        .pasv()
        .on("STOR a.bin", "150 Go ahead")
        .openData()
        .receiveData(kContent)
        .reply("226 Stored")
        .on("SIZE a.bin", "213 5000");
}

// A client whose every question is answered as `when` says: the password "pw", the
// certificate trusted once, an existing target overwritten, a broken connection made
// again (once).
struct AskedClient {
    // retryLogin: a login that breaks is asked about (else it fails).
    AskedClient(ScriptedFtpServer& server, TWhen when, const QString& password = QStringLiteral("pw"),
                bool retryLogin = true)
        : when(when)
    {
        auto engine = ScriptedEngine(server, password);
        engine->SetRetryInterval(0);  // a broken login is made again at once
        TFtpClientSetup setup;
        setup.retryLogin = retryLogin;
        client = std::make_unique<TFtpClient>(std::move(engine), setup);
        TRemoteQuestions questions;
        questions.Login = [this](const TLoginQuestion& question, TAnswerTo<QString> answer) {
            Give(QStringLiteral("login"), answer, QStringLiteral("pw"));
            refusals << question.refused;
        };
        questions.Identity = [this](const TServerIdentity&, TAnswerTo<TIdentityAnswer> answer) {
            Give(QStringLiteral("identity"), answer, TIdentityAnswer::TrustOnce);
        };
        questions.Existing = [this](const QString& name, const TNameFacts& target,
                                    TAnswerTo<std::optional<TOnExisting>> answer) {
            Give(QStringLiteral("existing %1 %2").arg(name).arg(target.size.value_or(-1)), answer,
                 std::optional<TOnExisting>(TOnExisting::Overwrite));
        };
        questions.Reconnect = [this](TAnswerTo<std::optional<int>> answer) {
            Give(QStringLiteral("reconnect"), answer, std::optional<int>(1));
        };
        client->SetQuestions(questions);
    }

    template <typename T>
    void Give(const QString& question, TAnswerTo<T> answer, T value)
    {
        asked << question;
        const std::function<void()> give = [answer, value] { answer(value); };
        switch (when) {
        case TWhen::AtOnce:
            give();
            break;
        case TWhen::Later:
            QTimer::singleShot(laterMs, give);
            break;
        case TWhen::Held:
            heldAnswer = give;
            break;
        }
    }

    template <typename T, typename Call>
    std::optional<T> run(Call call, int ms = 15000)
    {
        return RunToResult<T>(*client, call, ms);
    }

    std::optional<TRemoteResult> connect()
    {
        return run<TRemoteResult>([&](auto done) { client->Connect(done); });
    }

    std::optional<TStoreResult> store(const QString& localPath)
    {
        TStoreRequest request;
        request.localPath = localPath;
        request.remoteName = QStringLiteral("a.bin");
        return run<TStoreResult>([&](auto done) { client->Store(request, done); });
    }

    TWhen when;
    int laterMs = kLaterMs;
    std::unique_ptr<TFtpClient> client;
    QStringList asked;
    QStringList refusals;
    std::function<void()> heldAnswer;  // the last question's answer, while held
};

// Each question of the engine and of the client, answered at once and later: the same
// exchange (the script), the same result, the same questions.
TEST(FtpClientQuestions, AnswerThatComesLaterGoesOnAsOneAtOnce)
{
    const struct {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        QString password;  // the profile's; empty: asked
        TFtpSecurity security;
        bool store;
        QStringList asked;
    } cases[] = {
        {"the password", [](ScriptedFtpServer& s) { Login(s); }, {}, TFtpSecurity::None, false, {"login"}},
        {"a refused password, asked again",
         [](ScriptedFtpServer& s) {
             s.stepTimeout(10000).reply("220 Scripted").on("USER tester", "331 Password?");
             s.on("PASS bad", "530 Login incorrect.").drainUntilClose().acceptControl();
             Login(s);
         },
         "bad", TFtpSecurity::None, false, {"login"}},
        {"the certificate", [](ScriptedFtpServer& s) { SecuredLogin(s); }, "pw", TFtpSecurity::Explicit, false,
         {"identity"}},
        {"the certificate of a server that greets inside TLS",
         [](ScriptedFtpServer& s) { SecuredLogin(s, TFtpSecurity::Implicit); }, "pw", TFtpSecurity::Implicit, false,
         {"identity"}},
        {"the existing target inside a store",
         [](ScriptedFtpServer& s) { StoreOverwriting(Login(s)); },
         "pw", TFtpSecurity::None, true, {"existing a.bin 3000"}},
        {"the connection broken at the login",
         [](ScriptedFtpServer& s) {
             s.stepTimeout(10000).reply("220 Scripted").on("USER tester", "331 Password?").closeControl();
             s.acceptControl();
             Login(s);
         },
         "pw", TFtpSecurity::None, false, {"reconnect"}},
    };
    QTemporaryDir folder;
    const QString local = WriteFile(folder, QStringLiteral("a.bin"), kContent);
    for (const auto& c : cases) {
        std::optional<TRemoteResult> connected[2];
        std::optional<TStoreResult> stored[2];
        for (const TWhen when : {TWhen::AtOnce, TWhen::Later}) {
            SCOPED_TRACE(std::string(c.name) + ", " + WhenName(when));
            const int i = static_cast<int>(when);
            ScriptedFtpServer server;
            c.script(server);
            server.start();
            AskedClient t(server, when, c.password);
            t.client->Engine().SetSecurity(c.security);
            connected[i] = t.connect();
            ASSERT_TRUE(connected[i]) << server.report().toStdString();
            EXPECT_TRUE(connected[i]->ok()) << connected[i]->problem.toStdString() << server.report().toStdString();
            if (c.store) {
                stored[i] = t.store(local);
                ASSERT_TRUE(stored[i]) << server.report().toStdString();
                EXPECT_EQ(stored[i]->outcome, TStoreOutcome::Stored) << stored[i]->problem.toStdString();
            }
            EXPECT_EQ(t.asked, c.asked);
            EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
        }
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connected[0] && connected[1]);
        EXPECT_EQ(connected[0]->outcome, connected[1]->outcome);
        EXPECT_EQ(connected[0]->problem, connected[1]->problem);
        if (c.store) {
            ASSERT_TRUE(stored[0] && stored[1]);
            EXPECT_EQ(stored[0]->outcome, stored[1]->outcome);
            EXPECT_EQ(stored[0]->check, stored[1]->check);
            EXPECT_EQ(stored[0]->existing, stored[1]->existing);
            EXPECT_EQ(stored[0]->sent, stored[1]->sent);
        }
    }
}

// The engine times the server's replies, and no reply is due while the user is asked: a
// user who takes longer than the reply limit still gets the login and the store.
// A login that broke is made again after the profile's wait, or while its connection is
// still being made: the attempt under way is waited for, not taken for the end of the
// login because the error of the broken one was told and no connection stands yet.
TEST(FtpClientQuestions, BrokenLoginMadeAgainAfterAWaitIsWaitedFor)
{
    ScriptedFtpServer server;
    server.stepTimeout(10000).reply("220 Scripted").on("USER tester", "331 Password?").closeControl();
    server.acceptControl();
    Login(server);
    server.start();
    AskedClient t(server, TWhen::AtOnce);
    t.client->Engine().SetRetryInterval(1);
    const auto connected = t.connect();
    ASSERT_TRUE(connected) << server.report().toStdString();
    EXPECT_TRUE(connected->ok()) << connected->problem.toStdString() << server.report().toStdString();
    EXPECT_EQ(t.asked, QStringList{QStringLiteral("reconnect")});
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
}

TEST(FtpClientQuestions, UserWhoTakesLongerThanTheReplyLimitIsWaitedFor)
{
    ScriptedFtpServer server;
    StoreOverwriting(Login(server));
    server.start();
    QTemporaryDir folder;
    AskedClient t(server, TWhen::Later, QString());
    t.client->Engine().TimeOut = 1;
    t.laterMs = 1500;
    const std::optional<TRemoteResult> connected = t.connect();
    ASSERT_TRUE(connected && connected->ok()) << server.report().toStdString();
    const std::optional<TStoreResult> stored = t.store(WriteFile(folder, QStringLiteral("a.bin"), kContent));
    ASSERT_TRUE(stored) << server.report().toStdString();
    EXPECT_EQ(stored->outcome, TStoreOutcome::Stored) << stored->problem.toStdString();
    EXPECT_EQ(t.asked, QStringList({"login", "existing a.bin 3000"}));
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
}

// What the server has seen when each question is held, for the cases below.
struct HeldQuestion {
    const char* name;
    std::function<void(ScriptedFtpServer&)> upToTheQuestion;
    QString password;
    TFtpSecurity security;
    bool store;
    const char* asked;
    bool connectionStands;  // while the user is asked (not so once it broke, or was refused)
};

const HeldQuestion kHeldQuestions[] = {
    {"the password",
     [](ScriptedFtpServer& s) { s.stepTimeout(10000).reply("220 Scripted").on("USER tester", "331 Password?"); },
     {}, TFtpSecurity::None, false, "login", true},
    {"a refused password, asked again",
     [](ScriptedFtpServer& s) {
         s.stepTimeout(10000).reply("220 Scripted").on("USER tester", "331 Password?");
         s.on("PASS bad", "530 Login incorrect.");
     },
     "bad", TFtpSecurity::None, false, "login", false},
    {"the certificate",
     [](ScriptedFtpServer& s) { s.stepTimeout(10000).reply("220 Scripted").on("AUTH TLS", "234 Proceed").startTls(); },
     "pw", TFtpSecurity::Explicit, false, "identity", true},
    {"the existing target inside a store", [](ScriptedFtpServer& s) { StoreUpToTheQuestion(Login(s)); }, "pw",
     TFtpSecurity::None, true, "existing a.bin 3000", true},
    {"the connection broken at the login",
     [](ScriptedFtpServer& s) {
         s.stepTimeout(10000).reply("220 Scripted").on("USER tester", "331 Password?").closeControl();
     },
     "pw", TFtpSecurity::None, false, "reconnect", false},
};

// Starts the call that asks (the login, or the store after it) and waits until the
// question is asked and held; the call's result, when it comes, goes to *problem (empty
// when it succeeded) and counts in *results.
void StartUpToTheQuestion(AskedClient& t, const HeldQuestion& c, QTemporaryDir& folder,
                          std::optional<QString>* problem, int* results)
{
    t.client->Engine().SetSecurity(c.security);
    if (c.store) {
        t.when = TWhen::AtOnce;
        ASSERT_TRUE(t.connect() && t.client->State() == TConnectionState::Ready);
        t.when = TWhen::Held;
        TStoreRequest request;
        request.localPath = WriteFile(folder, QStringLiteral("a.bin"), kContent);
        request.remoteName = QStringLiteral("a.bin");
        t.client->Store(request, [=](const TStoreResult& r) {
            ++*results;
            *problem = r.outcome == TStoreOutcome::Stored ? QString() : r.problem.isEmpty() ? QStringLiteral("?") : r.problem;
        });
    } else {
        t.client->Connect([=](const TRemoteResult& r) {
            ++*results;
            *problem = r.ok() ? QString() : r.problem.isEmpty() ? QStringLiteral("?") : r.problem;
        });
    }
    ASSERT_TRUE(WaitForEngine([&] { return bool(t.heldAnswer); }, 10000));
    EXPECT_EQ(t.asked.last(), c.asked);
}

// A question still open when the run is cancelled (Abort) or the client goes: the call
// ends at once, nothing more goes to the server, and the answer that comes after is
// ignored.
TEST(FtpClientQuestions, QuestionOpenWhenTheClientIsAbortedOrDestroyed)
{
    for (const HeldQuestion& c : kHeldQuestions) {
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (destroy ? ", destroyed" : ", aborted"));
            ScriptedFtpServer server;
            c.upToTheQuestion(server);
            // Nothing more but the end of the connection (a cancelled store keeps it, and
            // sends no ABOR: nothing was out at the server).
            if (c.connectionStands && (destroy || !c.store))
                server.drainUntilClose();
            server.start();
            QTemporaryDir folder;
            AskedClient t(server, TWhen::Held, c.password);
            std::optional<QString> problem;
            int results = 0;
            StartUpToTheQuestion(t, c, folder, &problem, &results);
            const std::function<void()> late = t.heldAnswer;
            ASSERT_TRUE(late);
            if (destroy) {
                t.client.reset();
            } else {
                t.client->Abort();
                ASSERT_TRUE(WaitForEngine([&] { return results == 1 && t.client->Idle(); }, 10000))
                    << server.report().toStdString();
                EXPECT_EQ(problem.value_or(QString()), "cancelled");
                EXPECT_EQ(t.client->Engine().OpenQuestion(), TEngineQuestion::None);
            }
            late();  // too late: changes nothing
            EXPECT_TRUE(server.finished(10000)) << server.report().toStdString();
            const qsizetype asked = t.asked.size();
            QTest::qWait(200);  // a late answer taken would have begun a new exchange by now
            EXPECT_EQ(t.asked.size(), asked);
            EXPECT_EQ(results, destroy ? 0 : 1);
            if (t.client) {
                // A cancelled store leaves the connection standing; a cancelled login none,
                // and no new one.
                EXPECT_TRUE(t.client->Idle());
                EXPECT_EQ(t.client->State(), c.store ? TConnectionState::Ready : TConnectionState::Disconnected);
                EXPECT_NE(t.client->Engine().TransferState(), TTransferState::Sending);
            }
        }
    }
}

// The server ends the connection while the user is asked (an idle control connection
// dropped): the call fails with words, at once, and nothing waits for the answer.
TEST(FtpClientQuestions, ServerThatEndsTheConnectionWhileTheUserIsAskedFailsTheCall)
{
    for (const HeldQuestion& c : kHeldQuestions) {
        if (!c.connectionStands)
            continue;
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        c.upToTheQuestion(server);
        server.pause(100).reply("421 Timeout.").closeControl();
        server.start();
        QTemporaryDir folder;
        AskedClient t(server, TWhen::Held, c.password, false);
        std::optional<QString> problem;
        int results = 0;
        StartUpToTheQuestion(t, c, folder, &problem, &results);
        ASSERT_TRUE(WaitForEngine([&] { return results == 1 && t.client->Idle(); }, 10000)) << server.report().toStdString();
        ASSERT_TRUE(problem);
        EXPECT_FALSE(problem->isEmpty());
        EXPECT_TRUE(problem->contains("closed by the server")) << problem->toStdString();
        // Its words, unless they came before the certificate was accepted (not read as a reply).
        if (c.security == TFtpSecurity::None)
            EXPECT_TRUE(problem->contains("421 Timeout.")) << problem->toStdString();
        EXPECT_EQ(t.client->Engine().OpenQuestion(), TEngineQuestion::None);
        t.heldAnswer();  // too late: changes nothing
        EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    }
}

}  // namespace
