// The remote client over FTP against the scripted server: each verb's exchange, its one
// result value, handed over from the event loop and never inside the call.
#include "ftp/FtpClient.h"
#include "platform/FormatSettings.h"

#include "ClientRun.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/UploadTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

ScriptedFtpServer& Login(ScriptedFtpServer& server, const QByteArray& feat = "211-Features:\n SIZE\n211 End")
{
    return server.stepTimeout(10000)
        .reply("220 Scripted")
        .on("USER tester", "331 Password?")
        .on("PASS pw", "230 In")
        .on("REST 100", "350 Restarting at 100")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", feat)
        .on("PWD", "257 \"/\" is current");
}

// A client for the scripted server, and the results it handed over.
struct ClientUnderTest {
    // password: the profile's (empty: asked).
    explicit ClientUnderTest(ScriptedFtpServer& server, const QString& defaultFolder = {},
                             const QString& password = QStringLiteral("pw"))
    {
        client = std::make_unique<TFtpClient>(ScriptedEngine(server, password), TFtpClientSetup{defaultFolder, {}});
        TRemoteQuestions questions;
        questions.Login = [this](const TLoginQuestion& question, TAnswerTo<QString> answer) {
            ++loginsAsked;
            refusals << question.refused;
            if (question.need != TLoginNeed::Password)
                return answer(QString());
            answer(passwords.isEmpty() ? QStringLiteral("pw") : passwords.takeFirst());
        };
        // As the faces do: a connection that breaks is not made again here.
        questions.Reconnect = [](TAnswerTo<std::optional<int>> answer) { answer(std::nullopt); };
        client->SetQuestions(questions);
    }

    // Runs one verb to its result; the result never comes inside the call.
    template <typename T, typename Call>
    std::optional<T> run(Call call, int ms = 10000)
    {
        return RunToResult<T>(*client, call, ms);
    }

    std::optional<TRemoteResult> connect()
    {
        return run<TRemoteResult>([&](auto done) { client->Connect(done); });
    }

    std::unique_ptr<TFtpClient> client;
    int loginsAsked = 0;
    QStringList passwords;  // the answers to the password questions, in order ("pw" after them)
    QStringList refusals;   // what each question said the server refused
};

TEST(FtpClient, ConnectsAndEntersTheDefaultFolderOrSaysWhyNot)
{
    const struct {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        TRemoteOutcome outcome;
        const char* problem;
    } cases[] = {
        {"the folder entered", [](ScriptedFtpServer& s) { Login(s).on("CWD /up", "250 \"/up\" is current"); },
         TRemoteOutcome::Done, ""},
        {"the folder refused", [](ScriptedFtpServer& s) { Login(s).on("CWD /up", "550 No such folder"); },
         TRemoteOutcome::Refused, "cannot change into the default folder '/up'"},
        {"the password refused",
         [](ScriptedFtpServer& s) {
             s.reply("220 Scripted").on("USER tester", "331 Password?").on("PASS pw", "530 Login incorrect");
         },
         TRemoteOutcome::Failed, "530 Login incorrect"},
        {"the greeting refused", [](ScriptedFtpServer& s) { s.reply("421 Too many users, sorry").closeControl(); },
         TRemoteOutcome::Failed, "421 Too many users, sorry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        c.script(server);
        server.start();
        ClientUnderTest t(server, QStringLiteral("/up"));
        t.passwords = {QString()};  // a refused password is not given again
        const std::optional<TRemoteResult> result = t.connect();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, c.outcome) << result->problem.toStdString();
        EXPECT_TRUE(result->problem.contains(QString::fromUtf8(c.problem))) << result->problem.toStdString();
        EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
    }
}

// A password the server refuses (530 after PASS) is no broken connection: the user is
// asked again with the server's words, three times at the most, and the login goes again.
TEST(FtpClient, RefusedPasswordIsAskedAgain)
{
    const struct {
        const char* name;
        QStringList answers;
        int refusals;  // before the last answer
        TRemoteOutcome outcome;
    } cases[] = {
        {"right at the third try", {"bad1", "bad2", "pw"}, 2, TRemoteOutcome::Done},
        {"given up without an answer", {"bad1", ""}, 1, TRemoteOutcome::Failed},
        {"wrong four times", {"bad1", "bad2", "bad3", "bad4"}, 3, TRemoteOutcome::Failed},
        {"none in the profile: asked, refused, asked again", {"", "bad1", "pw"}, 2, TRemoteOutcome::Done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        server.stepTimeout(10000);
        const bool asked = c.answers.first().isEmpty();  // the profile has no password
        for (int i = asked ? 1 : 0; i < c.answers.size(); ++i) {
            if (c.answers[i].isEmpty())
                break;  // nobody answered: no new connection
            if (i > (asked ? 1 : 0))
                server.acceptControl();
            server.reply("220 Scripted").on("USER tester", "331 Password?");
            if (c.answers[i] == "pw") {
                server.on("PASS pw", "230 In").on("REST 100", "350 Restarting at 100").on("REST 0", "350 Restarting at 0");
                server.on("FEAT", "502 No").on("PWD", "257 \"/\" is current");
            } else {
                server.on("PASS " + c.answers[i].toUtf8(), "530 Login incorrect.").drainUntilClose();
            }
        }
        server.start();
        // The first password is the profile's; the others are the user's answers.
        ClientUnderTest t(server, {}, c.answers.first());
        t.passwords = c.answers.mid(1);
        if (asked)
            t.client->Engine().SetPassword(QString());  // the engine asks for it
        const std::optional<TRemoteResult> result = t.connect();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, c.outcome) << result->problem.toStdString();
        EXPECT_EQ(t.loginsAsked, c.refusals);
        // The first question of a profile without a password comes before any refusal.
        for (int i = asked ? 1 : 0; i < t.refusals.size(); ++i)
            EXPECT_EQ(t.refusals[i], "530 Login incorrect.");
        if (c.outcome != TRemoteOutcome::Done)
            EXPECT_TRUE(result->problem.contains("530")) << result->problem.toStdString();
        EXPECT_FALSE(result->problem.contains("broke"));
        EXPECT_TRUE(server.finished(10000)) << server.report().toStdString();
    }
}

TEST(FtpClient, NoServerListeningIsAFailedLogin)
{
    quint16 port = 0;
    {
        ScriptedFtpServer closed;  // its port is free again once it is gone
        port = closed.port();
    }
    auto engine = std::make_unique<TMFtp>();
    engine->SetServer(ScriptedFtpServer::host());
    engine->Port = port;
    engine->SetRetries(0);
    TFtpClient client(std::move(engine), {});
    std::optional<TRemoteResult> result;
    client.Connect([&](const TRemoteResult& value) { result = value; });
    ASSERT_TRUE(WaitForEngine([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result->outcome, TRemoteOutcome::Failed);
    EXPECT_FALSE(result->problem.isEmpty());
}

// The verbs of one run on one connection, in the order a run uses them: the listing, the
// probes, folders made and refused, two files whose first is checked with the second's
// commands, a refused store, and the last check sent alone.
TEST(FtpClient, OneRunOfVerbsEachWithItsOwnResult)
{
    const QByteArray content = PatternBytes(5000, 3);
    ScriptedFtpServer server;
    Login(server)
        .on("TYPE A", "200 Type A")
        .pasv()
        .on("LIST", "150 Here it comes")
        .openData()
        .sendData("-rw-r--r-- 1 u g 5000 Dec 01 10:00 a.bin\r\ndrwxr-xr-x 2 u g 4096 Dec 01 10:00 sub\r\n")
        .closeData()
        .reply("226 Done");
    server.expect("TYPE I").expect("SIZE a.bin").expect("SIZE new.bin").reply("200 Type I\n213 5000\n550 No such file");
    server.on("MKD made", "257 \"/made\" created").on("MKD no", "550 Permission denied");
    server.pasv().on("STOR a.bin", "150 Go ahead").openData().receiveData(content).reply("226 Stored");
    server.expect("SIZE a.bin").reply("213 5000");
    server.pasvWithCommandAhead("STOR new.bin").openData().reply("150 Go ahead").receiveData(content).reply("226 Stored");
    server.on("SIZE new.bin", "213 5000");
    server.pasv().on("STOR refused.bin", "553 Could not create file.");
    server.on("QUIT", "221 Bye").closeControl();
    server.start();
    QTemporaryDir folder;
    ClientUnderTest t(server);
    ASSERT_TRUE(t.connect()->ok());

    const std::optional<TRemoteListing> listing = t.run<TRemoteListing>([&](auto done) { t.client->List(done); });
    ASSERT_TRUE(listing && listing->result.ok()) << server.report().toStdString();
    EXPECT_TRUE(listing->whole);
    ASSERT_EQ(listing->entries.size(), 2);
    EXPECT_EQ(listing->entries[0].name, "sub");
    EXPECT_TRUE(listing->entries[0].folder);
    EXPECT_EQ(listing->entries[1].name, "a.bin");
    EXPECT_EQ(listing->entries[1].size, 5000);

    const auto probes =
        t.run<QList<TNameFacts>>([&](auto done) { t.client->ProbeNames({"a.bin", "new.bin"}, done); });
    ASSERT_TRUE(probes && probes->size() == 2) << server.report().toStdString();
    EXPECT_EQ((*probes)[0].state, TNameFacts::TState::Exists);
    EXPECT_EQ((*probes)[0].size, 5000);
    EXPECT_EQ((*probes)[1].state, TNameFacts::TState::Absent);

    const auto made = t.run<TRemoteResult>([&](auto done) { t.client->MakeFolder("made", done); });
    EXPECT_TRUE(made && made->ok()) << (made ? made->problem.toStdString() : "");
    const auto refused = t.run<TRemoteResult>([&](auto done) { t.client->MakeFolder("no", done); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->outcome, TRemoteOutcome::Refused);
    EXPECT_EQ(refused->problem, "550 Permission denied");

    // The first file's result waits for its check, which rides with the second file.
    TStoreRequest first{WriteFile(folder, "a.bin", content), "a.bin", TOnExisting::Overwrite, true,
                        {TNameFacts::TState::Exists, 5000}, true};
    std::optional<TStoreResult> firstResult;
    t.client->Store(first, [&](const TStoreResult& r) { firstResult = r; });
    ASSERT_TRUE(WaitForEngine([&] { return t.client->Idle(); }, 10000)) << server.report().toStdString();
    EXPECT_FALSE(firstResult) << "reported before its check was answered";
    TStoreRequest second{WriteFile(folder, "new.bin", content), "new.bin", TOnExisting::Overwrite, true,
                         {TNameFacts::TState::Absent, {}}, false};
    const auto secondResult = t.run<TStoreResult>([&](auto done) { t.client->Store(second, done); });
    ASSERT_TRUE(firstResult && secondResult) << server.report().toStdString();
    EXPECT_EQ(firstResult->outcome, TStoreOutcome::Stored) << firstResult->problem.toStdString();
    EXPECT_EQ(firstResult->check, TStoreCheck::Passed);
    EXPECT_EQ(secondResult->outcome, TStoreOutcome::Stored) << secondResult->problem.toStdString();

    TStoreRequest third{WriteFile(folder, "refused.bin", content), "refused.bin", TOnExisting::Overwrite, false, {}, false};
    const auto thirdResult = t.run<TStoreResult>([&](auto done) { t.client->Store(third, done); });
    ASSERT_TRUE(thirdResult);
    EXPECT_EQ(thirdResult->outcome, TStoreOutcome::Failed);
    EXPECT_FALSE(thirdResult->problem.isEmpty());

    bool ended = false;
    QObject::connect(t.client.get(), &TRemoteClient::Ended, [&] { ended = true; });
    t.client->Quit();
    EXPECT_TRUE(WaitForEngine([&] { return ended; }, 5000));
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
}

}  // namespace

// A listed time comes over as a value with the precision the server gave: MLSD the
// second, a LIST line with a time of day the minute (unless it gave seconds), one with a
// year the day; a time that cannot be read is none.
TEST(FtpClientListing, ListedTimesKeepThePrecisionGiven)
{
    const TFormatSettings saved = FormatSettings();
    FormatSettings() = TFormatSettings();  // dd/MM/yyyy HH:mm:ss
    struct Case {
        const char* text;
        bool mlsd;
        TTimePrecision precision;
        QDateTime when;
    };
    const QDate day(2026, 12, 16);
    const Case cases[] = {
        {"16/12/2026 10:43:00", false, TTimePrecision::Minute, QDateTime(day, QTime(10, 43), Qt::UTC)},
        {"16/12/2026 10:43:21", false, TTimePrecision::Second, QDateTime(day, QTime(10, 43, 21), Qt::UTC)},
        {"16/12/2026", false, TTimePrecision::Day, QDateTime(day, QTime(0, 0), Qt::UTC)},
        {"16/12/2026 10:43:00", true, TTimePrecision::Second, QDateTime(day, QTime(10, 43), Qt::UTC)},
        {"16/12/2026", true, TTimePrecision::Second, QDateTime(day, QTime(0, 0), Qt::UTC)},
        {"", false, TTimePrecision::None, QDateTime()},
        {"not a date", true, TTimePrecision::None, QDateTime()},
    };
    for (const Case& c : cases) {
        const auto [when, precision] = TFtpClient::ListedTime(c.text, c.mlsd);
        EXPECT_EQ(precision, c.precision) << c.text << (c.mlsd ? " (MLSD)" : "");
        EXPECT_EQ(when, c.when) << c.text;
    }
    FormatSettings() = saved;
}
