// Batch uploads against the real servers on loopback: what arrives on the server, the
// exit status, the session log and the summary; existing targets by --on-exists and by
// the answers typed on a terminal, and a terminal that closes while asking.
#include "tests/support/AbortChecks.h"
#include "tests/support/BatchFixture.h"

#include <QFileInfo>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <sys/stat.h>

namespace {

TEST_P(BatchModeTest, UploadsEveryFileLogsTheSessionAndExitsZero)
{
    const QByteArray binary = RandomBytes(200000);
    const QString files[] = {Local("plain.txt", "line one\nline two\n"), Local("with blank ü.bin", binary),
                             Local("it's \"quoted\".dat", RandomBytes(40000))};
    const TProgramRun run = RunCVSendFiles({"--batch", profile, files[0], files[1], files[2]});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(Remote("plain.txt"), "line one\nline two\n");
    EXPECT_EQ(Remote("with blank ü.bin"), binary);
    EXPECT_EQ(Remote("it's \"quoted\".dat"), ReadAll(files[2]));

    const QString& log = run.standardError;
    for (const char* expected : {"STATUS:     Connected to 127.0.0.1", "STATUS:     Login successful", "SENT:       USER ",
                                 "SENT:       CWD /upload", "SENT:       STOR with blank ü.bin", "SENT:       QUIT",
                                 "3 of 3 files stored."})
        EXPECT_TRUE(log.contains(QString::fromUtf8(expected))) << expected << "\n" << log.toStdString();
    EXPECT_FALSE(log.contains(server.password())) << "the password must not appear in the log";
    EXPECT_FALSE(log.contains("\033[K")) << "no progress line without a terminal";
    EXPECT_TRUE(run.standardOutput.isEmpty());
}

TEST_P(BatchModeTest, FilesThatCannotBeSentAreListedAndTheOthersStillGo)
{
    QDir().mkpath(scratch.path() + "/a folder");
    const QString good = Local("good.bin", RandomBytes(5000));
    const QString empty = Local("empty.txt", {});
    const QString pipe = scratch.path() + "/a pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString dangling = scratch.path() + "/dangling";
    ASSERT_TRUE(QFile::link(scratch.path() + "/gone", dangling));
    // A named pipe is refused before anything opens it: opening it would block the run.
    const TProgramRun run = RunCVSendFiles(
        {"--batch", profile, scratch.path() + "/missing.txt", scratch.path() + "/a folder", pipe, dangling, empty, good});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Remote("good.bin"), ReadAll(good));
    EXPECT_TRUE(QFileInfo(server.localPath("empty.txt")).isFile());  // empty files are sent too
    EXPECT_EQ(QFileInfo(server.localPath("empty.txt")).size(), 0);
    const QString& log = run.standardError;
    // The empty folder is made on the server; it holds no file to count.
    EXPECT_TRUE(QFileInfo(server.localPath("a folder")).isDir());
    EXPECT_TRUE(log.contains("2 of 5 files stored.")) << log.toStdString();
    for (const QString& expected : {scratch.path() + "/missing.txt: no such file", pipe + ": is a named pipe",
                                    dangling + ": is a link to nothing"})
        EXPECT_TRUE(log.contains("not stored: " + expected)) << expected.toStdString() << "\n" << log.toStdString();
    EXPECT_FALSE(log.contains("not stored: " + empty));
}

TEST_P(BatchModeTest, ExistingTargetsFollowOnExists)
{
    struct TCase {
        const char* option;  // nullptr: the default (ask), here without a terminal
        QByteArray remote, local, expected;
        int exitCode;
        const char* message;
    };
    const TCase cases[] = {
        {"--on-exists=overwrite", "old old old", "new", "new", 0, "1 of 1 files stored."},
        {"--on-exists=skip", "old old old", "new", "old old old", 1, "exists on the server: skipped"},
        {"--on-exists=resume", "12345", "1234567890", "1234567890", 0, "1 of 1 files stored."},
        {nullptr, "old", "new content", "old", 1, "there is no terminal to ask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "default");
        Existing("target.bin", c.remote);
        QStringList arguments{"--batch", profile, Local("target.bin", c.local)};
        if (c.option)
            arguments.insert(1, c.option);
        const TProgramRun run = RunCVSendFiles(arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
        EXPECT_EQ(Remote("target.bin"), c.expected);
        EXPECT_TRUE(run.standardError.contains(c.message)) << run.standardError.toStdString();
    }
}

TEST_P(BatchModeTest, TerminalAnswersTheQuestions)
{
    const QString anonymous = MakeProfile("Ask me.S2M", [](TProfileFields& f) {
        f.Username.clear();
        f.Password = QString();
    });
    Existing("a.bin", "old a");
    Existing("b.bin", "old b");
    Existing("c.bin", "old c");
    const QString a = Local("a.bin", "new a"), b = Local("b.bin", "new b"), c = Local("c.bin", "new c");
    // User name, password (not echoed), then: a wrong letter, skip a.bin, overwrite all later ones.
    const QString question = "exists on the server: [o]verwrite";
    const TProgramRun run = RunCVSendFilesOnTerminal(
        {"--batch", anonymous, a, b, c},
        {{"User name for 127.0.0.1: ", server.user().toUtf8() + "\n"},
         {"Password for " + server.user() + "@127.0.0.1: ", server.password().toUtf8() + "\n"},
         {question, "x\n"}, {question, "s\n"}, {question, "O\n"}});
    ASSERT_TRUE(run.finished);
    const QString& screen = run.standardOutput;
    EXPECT_EQ(run.exitCode, 1) << screen.toStdString();  // a.bin was skipped
    EXPECT_TRUE(screen.contains("User name for 127.0.0.1: ")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("Password for " + server.user() + "@127.0.0.1: "));
    EXPECT_FALSE(screen.contains(server.password())) << "the password was echoed";
    EXPECT_EQ(screen.count(question), 3);  // again after "x", none for c.bin
    // What the choice is about: both sizes (and times) before the question.
    EXPECT_TRUE(screen.contains("this file:     5 bytes, modified ")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("on the server: 5 bytes, modified ")) << screen.toStdString();
    EXPECT_EQ(Remote("a.bin"), "old a");
    EXPECT_EQ(Remote("b.bin"), "new b");
    EXPECT_EQ(Remote("c.bin"), "new c");
    EXPECT_TRUE(screen.contains("2 of 3 files stored."));
}

TEST_P(BatchModeTest, TerminalThatClosesWhileAskingSkipsCleanly)
{
    Existing("a.bin", "old a");
    Existing("b.bin", "old b");
    const QString a = Local("a.bin", "new a"), b = Local("b.bin", "new b"), fresh = Local("fresh.bin", "fresh");
    // Nothing typed: the terminal's input ends at the first question.
    const TProgramRun run = RunCVSendFilesOnTerminal({"--batch", profile, a, b, fresh}, {{"[o]verwrite", {}}});
    ASSERT_TRUE(run.finished);
    const QString& screen = run.standardOutput;
    EXPECT_EQ(run.exitCode, 1) << screen.toStdString();
    EXPECT_EQ(Remote("a.bin"), "old a");
    EXPECT_EQ(Remote("b.bin"), "old b");
    EXPECT_EQ(Remote("fresh.bin"), "fresh");
    EXPECT_EQ(screen.count("exists on the server: [o]verwrite"), 1);
    EXPECT_TRUE(screen.contains("the terminal closed before an answer came")) << screen.toStdString();
}

// vsftpd hides names beginning with a dot from its listings, and a folder its login may
// write but not read lists nothing ("226 Transfer done (but failed to open directory)"):
// the files there are kept under --on-exists=skip all the same, on one connection and on
// four.
TEST_P(BatchModeTest, SkipKeepsTargetsThatTheListingDoesNotShow)
{
    struct TCase {
        const char* name;
        bool writeOnly;
        const char* connections;
    };
    const TCase cases[] = {
        {"hidden, one connection", false, "--connections=1"},
        {"hidden, four connections", false, "--connections=4"},
        {"write-only folder, one connection", true, "--connections=1"},
        {"write-only folder, four connections", true, "--connections=4"},
    };
    const QFile::Permissions readable = QFileInfo(server.uploadFolder()).permissions();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : QDir(server.uploadFolder()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(server.localPath(name));
        Existing(".htaccess", "old rules");
        Existing("kept.bin", "old kept");
        QFile::setPermissions(server.uploadFolder(), c.writeOnly ? readable & ~(QFile::ReadOwner | QFile::ReadGroup
                                                                                | QFile::ReadOther | QFile::ReadUser)
                                                                 : readable);
        const TProgramRun run = RunCVSendFiles({"--batch", "--on-exists=skip", c.connections, profile,
                                                Local(".htaccess", "new rules"), Local("kept.bin", "new kept"),
                                                Local("new.bin", "new"), Local("new2.bin", "new2")});
        QFile::setPermissions(server.uploadFolder(), readable);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1) << run.standardError.toStdString();  // two skipped
        EXPECT_EQ(Remote(".htaccess"), "old rules") << run.standardError.toStdString();
        EXPECT_EQ(Remote("kept.bin"), "old kept");
        EXPECT_EQ(Remote("new.bin"), "new");
        EXPECT_EQ(Remote("new2.bin"), "new2");
        EXPECT_TRUE(run.standardError.contains("2 of 4 files stored.")) << run.standardError.toStdString();
        EXPECT_EQ(run.standardError.count("exists on the server: skipped"), 4) << run.standardError.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchModeTest, AllRealServers(), RealServerParamName);

// Ctrl-C during an upload to pyftpdlib: the transfer is aborted, its reply and the one
// to ABOR come in, then QUIT goes out, the file is reported as not stored and as partial
// (with how much of it the server may hold), and the program ends as an interrupted
// command does (130).
TEST(BatchInterrupt, InterruptAbortsTheTransferAndQuitsAfterItsReplies)
{
    RealFtpServer server(RealServerKind::Pyftpdlib);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QTemporaryDir scratch;
    const QString profile = scratch.path() + "/Interrupted.S2M";
    QString error;
    ASSERT_TRUE(WriteProfileFields(profile, ProfileFieldsFor(server), &error)) << error.toStdString();
    const QString big = scratch.path() + "/big.bin";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(4LL * 1024 * 1024 * 1024));  // sparse: no disk space needed
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.start(ProgramUnderTest(), {"--batch", "--on-exists=overwrite", profile, big});
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(server.localPath("big.bin")).size() < 1024 * 1024 && clock.elapsed() < 60000
           && process.state() == QProcess::Running)
        process.waitForFinished(20);
    ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
    ASSERT_GE(QFileInfo(server.localPath("big.bin")).size(), 1024 * 1024);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString log = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(process.exitCode(), 130) << log.toStdString();
    ExpectAbortRepliesBeforeQuit(log);
    EXPECT_TRUE(log.contains("0 of 1 files stored.")) << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression("not stored: .*big.bin: not sent: the run was cancelled; partial: the "
                                                "server may hold its first [0-9,]+ of 4,294,967,296 bytes")))
        << log.toStdString();
}

}  // namespace
