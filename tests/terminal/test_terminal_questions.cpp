// The batch mode's questions on a terminal (here a pseudo-terminal whose other end the
// test types into): the answer is read as it comes, while the event loop goes on; echo
// is off for a password and back after; a terminal that closes, a question cancelled
// and one that cannot be asked each answer nullopt, once. A batch run keeps sending on
// its other connection while its existing-target question waits for the user.
#include "terminal/BatchSession.h"
#include "terminal/TerminalPrompt.h"
#include "session/OverwriteDecision.h"
#include "tests/support/BatchFixture.h"
#include "tests/support/ClosedWhileAsked.h"
#include "tests/support/UploadTestSupport.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo-terminal: the test holds the master side, the questions open the other.
class TPty {
public:
    TPty()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        device_ = QString::fromLocal8Bit(::ptsname(master_));
        // Held open by the test, so that the terminal's settings last between questions.
        slave_ = ::open(device_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~TPty()
    {
        CloseMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }
    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    QString device() const { return device_; }

    void Type(const QByteArray& bytes)
    {
        ASSERT_EQ(::write(master_, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    // Everything the terminal showed so far.
    QByteArray Shown()
    {
        char buffer[4096];
        for (ssize_t n; master_ >= 0 && (n = ::read(master_, buffer, sizeof buffer)) > 0;)
            shown_.append(buffer, n);
        return shown_;
    }
    bool Echoes() const
    {
        termios state {};
        return ::tcgetattr(slave_, &state) == 0 && (state.c_lflag & ECHO);
    }
    // The user's terminal goes away: the questions' side sees its end.
    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
        if (slave_ >= 0)
            ::close(slave_);
        slave_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    QString device_;
    QByteArray shown_;
};

struct TTicks {
    int count = 0;
    QTimer timer;
    TTicks()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++count; });
        timer.start(10);
    }
};

TEST(TerminalQuestion, AnsweredAsTypedWhileTheLoopRuns)
{
    struct Case {
        const char* name;
        bool echo;
        QByteArray typed;
        std::optional<QString> answer;
    };
    const Case cases[] = {
        {"a user name", true, "alice\n", "alice"},
        {"a password: not shown", false, "s3cret\r\n", "s3cret"},
        {"typed in two pieces", true, "bo", "bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPty pty;
        ASSERT_TRUE(pty.ok());
        TTicks ticks;
        std::vector<std::optional<QString>> answers;
        bool echoedWhileAsked = true;
        TTerminalQuestion question(pty.device(), "Name: ", c.echo,
                                   [&](const std::optional<QString>& line) { answers.push_back(line); });
        // The question is on the terminal at once, the answer not yet in.
        ASSERT_TRUE(WaitForEngine([&] { return pty.Shown().contains("Name: "); }, 10000));
        EXPECT_TRUE(answers.empty());
        int ticksWhenTyped = -1;
        QTimer::singleShot(300, [&] {
            echoedWhileAsked = pty.Echoes();
            ticksWhenTyped = ticks.count;
            pty.Type(c.typed);
            if (QByteArray(c.name).contains("pieces"))
                QTimer::singleShot(100, [&] { pty.Type("b\n"); });
        });
        ASSERT_TRUE(WaitForEngine([&] { return !answers.empty(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_GT(ticksWhenTyped, 10);  // timers kept firing while the question waited
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], c.answer);
        EXPECT_EQ(echoedWhileAsked, c.echo);
        EXPECT_TRUE(pty.Echoes());  // back on after the answer
        EXPECT_EQ(pty.Shown().contains("s3cret"), false);
        EXPECT_FALSE(question.Open());
    }
}

// Each way a question ends without a line: nullopt, once; a line typed after is not taken.
TEST(TerminalQuestion, EndedWithoutALineAnswersNoneOnce)
{
    struct Case {
        const char* name;
        std::function<void(TPty&, std::unique_ptr<TTerminalQuestion>&)> end;
    };
    const Case cases[] = {
        {"cancelled", [](TPty&, auto& question) { question->Cancel(); }},
        {"the question goes", [](TPty&, auto& question) { question.reset(); }},
        {"the terminal closes", [](TPty& pty, auto&) { pty.CloseMaster(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPty pty;
        ASSERT_TRUE(pty.ok());
        std::vector<std::optional<QString>> answers;
        auto question = std::make_unique<TTerminalQuestion>(
            pty.device(), "Password: ", false, [&](const std::optional<QString>& line) { answers.push_back(line); });
        ASSERT_TRUE(WaitForEngine([&] { return pty.Shown().contains("Password: "); }, 10000));
        pty.Type("half-typ");
        QTest::qWait(50);
        c.end(pty, question);
        ASSERT_TRUE(WaitForEngine([&] { return !answers.empty(); }, 10000));
        if (pty.ok()) {
            EXPECT_TRUE(pty.Echoes());
            pty.Type("ed\n");
        }
        QTest::qWait(100);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], std::nullopt);
    }
}

TEST(TerminalQuestion, NoTerminalAnswersNoneFromTheLoop)
{
    std::vector<std::optional<QString>> answers;
    TTerminalQuestion question("/nonexistent/tty", "Name: ", true,
                               [&](const std::optional<QString>& line) { answers.push_back(line); });
    EXPECT_TRUE(answers.empty());  // never inside the call that asks
    ASSERT_TRUE(WaitForEngine([&] { return !answers.empty(); }, 10000));
    EXPECT_EQ(answers, (std::vector<std::optional<QString>>{std::nullopt}));
    EXPECT_FALSE(HasTerminal("/nonexistent/tty"));
}

// Two questions at once go to the terminal one after the other; dismissing ends the one
// open and those waiting.
TEST(TerminalQuestions, OneAtATimeAndDismissEndsAll)
{
    TPty pty;
    ASSERT_TRUE(pty.ok());
    TTerminalQuestions questions(pty.device());
    QStringList got;
    const auto record = [&got](const char* which) {
        return [&got, which](const std::optional<QString>& line) {
            got.append(QString("%1=%2").arg(which, line.value_or("none")));
        };
    };
    questions.Ask("First? ", true, record("first"));
    questions.Ask("Second? ", true, record("second"));
    questions.Ask("Third? ", true, record("third"));
    ASSERT_TRUE(WaitForEngine([&] { return pty.Shown().contains("First? "); }, 10000));
    QTest::qWait(50);
    EXPECT_FALSE(pty.Shown().contains("Second? "));
    pty.Type("one\n");
    ASSERT_TRUE(WaitForEngine([&] { return pty.Shown().contains("Second? "); }, 10000));
    EXPECT_EQ(got, QStringList{"first=one"});
    questions.DismissAll();
    EXPECT_EQ(got, (QStringList{"first=one", "second=none", "third=none"}));
    QTest::qWait(50);
    EXPECT_FALSE(pty.Shown().contains("Third? "));
}

// The existing-target question of a run on two connections waits on the terminal while
// the other connection sends its file whole; the answer typed after that is taken.
TEST(BatchTerminal, TheRunGoesOnWhileAQuestionWaits)
{
    QTemporaryDir scratch;
    RealFtpServer server(RealServerKind::Pyftpdlib);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    TProfileFields fields = ProfileFieldsFor(server);
    const QString profile = scratch.path() + "/Two.S2M";
    QString error;
    ASSERT_TRUE(WriteProfileFields(profile, fields, &error)) << error.toStdString();
    const QByteArray big = RandomBytes(8 * 1024 * 1024);
    const QString bigPath = scratch.path() + "/big.bin";
    const QString existsPath = scratch.path() + "/exists.txt";
    WriteAll(bigPath, big);
    WriteAll(existsPath, "new\n");
    WriteAll(server.localPath("exists.txt"), "old\n");
    QFile::setPermissions(server.localPath("exists.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                              | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther);

    TPty pty;
    ASSERT_TRUE(pty.ok());
    TBatchSession batch(profile, {bigPath, existsPath}, TOnExists::Ask);
    batch.SetTerminal(TQuestionTerminal::Controlling(pty.device()));
    batch.Session().SetConnections(2);
    bool bigStoredWhileAsked = false;
    QTimer typist;
    typist.setInterval(20);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        if (!pty.Shown().contains("'exists.txt' exists on the server: [o]verwrite"))
            return;
        // The other connection's file arrives whole while the question waits.
        if (QFileInfo(server.localPath("big.bin")).size() != big.size())
            return;
        typist.stop();
        bigStoredWhileAsked = true;
        pty.Type("o\n");
    });
    typist.start();
    const TBatchResult result = batch.Run();
    EXPECT_TRUE(bigStoredWhileAsked);
    EXPECT_TRUE(result.AllStored()) << result.sessionProblem.toStdString();
    EXPECT_EQ(ReadAll(server.localPath("big.bin")), big);
    EXPECT_EQ(ReadAll(server.localPath("exists.txt")), "new\n");
    EXPECT_TRUE(pty.Echoes());
}

// The server ends the connection while the password is asked: the question of whether
// to connect again comes at once in its place (not after an answer to the password that
// nobody would hear), No, and the run ends with the login's failure.
TEST(BatchTerminal, ABrokenLoginReplacesItsOpenPasswordQuestion)
{
    TPty pty;
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> asked = false;
    ScriptedFtpServer server;
    ScriptClosedWhilePasswordAsked(server, asked);
    QTemporaryDir scratch;
    const QString profile = ProfileWithoutPassword(scratch.path(), server.port());
    WriteAll(scratch.path() + "/f.txt", "x");
    TBatchSession batch(profile, {scratch.path() + "/f.txt"}, TOnExists::Overwrite);
    batch.SetTerminal(TQuestionTerminal::Controlling(pty.device()));
    bool passwordEchoOff = false;
    QTimer typist;
    typist.setInterval(20);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        if (!asked && pty.Shown().contains("Password for tester@127.0.0.1: ")) {
            passwordEchoOff = !pty.Echoes();
            asked = true;
        }
        if (pty.Shown().contains("Connect again? [y/N] ")) {
            typist.stop();
            pty.Type("n\n");
        }
    });
    typist.start();
    const TBatchResult result = batch.Run();
    EXPECT_TRUE(passwordEchoOff);
    EXPECT_FALSE(typist.isActive()) << pty.Shown().toStdString();
    EXPECT_TRUE(result.sessionProblem.contains("the login failed")) << result.sessionProblem.toStdString();
    EXPECT_FALSE(result.AllStored());
    EXPECT_TRUE(pty.Echoes());
    EXPECT_TRUE(server.finished(5000)) << server.report().toStdString();
}

}  // namespace
