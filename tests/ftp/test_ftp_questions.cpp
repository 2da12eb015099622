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

// The secured login: the certificate is the scripted server's own, self-signed.
ScriptedFtpServer& SecuredLogin(ScriptedFtpServer& server)
{
    server.stepTimeout(10000).reply("220 Scripted").on("AUTH TLS", "234 Proceed").startTls();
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

// A client whose every question is answered as `when` says: the password "pw", the
// certificate trusted once, an existing target overwritten, a broken connection made
// again (once).
struct AskedClient {
    AskedClient(ScriptedFtpServer& server, TWhen when, const QString& password = QStringLiteral("pw"))
        : when(when)
    {
        auto engine = ScriptedEngine(server, password);
        engine->SetRetryInterval(0);  // a broken login is made again at once
        client = std::make_unique<TFtpClient>(std::move(engine), TFtpClientSetup{});
        TRemoteQuestions questions;
        questions.Login = [this](const TLoginQuestion& question, TAnswerTo<QString> answer) {
            Give(QStringLiteral("login"), answer, QStringLiteral("pw"));
            refusals << question.refused;
        };
        questions.Identity = [this](const TServerIdentity&, TAnswerTo<TIdentityAnswer> answer) {
            Give(QStringLiteral("identity"), answer, TIdentityAnswer::TrustOnce);
        };
        questions.Existing = [this](const QString& name, std::optional<qint64> size,
                                    TAnswerTo<std::optional<TOnExisting>> answer) {
            Give(QStringLiteral("existing %1 %2").arg(name).arg(size.value_or(-1)), answer,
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
            QTimer::singleShot(kLaterMs, give);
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
        {"the existing target inside a store",
         [](ScriptedFtpServer& s) {
             StoreUpToTheQuestion(Login(s))
                 .pasv()
                 .on("STOR a.bin", "150 Go ahead")
                 .openData()
                 .receiveData(kContent)
                 .reply("226 Stored")
                 .on("SIZE a.bin", "213 5000");
         },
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

}  // namespace
