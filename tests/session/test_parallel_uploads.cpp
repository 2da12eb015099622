// Several connections at once, against both real servers: every file of a run with a
// tree arrives, each connection's lines are told apart in the log and each one QUITs;
// existing targets are asked about one at a time and "All" holds for every connection;
// a server that allows fewer logins than asked; the run's progress over every
// connection; Cancel in the middle of the run.
#include "terminal/BatchSession.h"
#include "tests/support/BatchFixture.h"

#include <QRegularExpression>
#include <QTest>

namespace {

class ParallelUploads : public BatchModeTest {
protected:
    void SetUp() override {}  // the server starts in each case, some with a limit

    void Start(int maxConnections = 0)
    {
        ASSERT_TRUE(scratch.isValid());
        server.setMaxConnections(maxConnections);
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        profile = MakeProfile("Parallel.S2M", [](TProfileFields& fields) { fields.Connections = 4; });
    }

    QStringList ManyFiles(int count)
    {
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << Local(QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0')), RandomBytes(1000 + 37 * i));
        return files;
    }
};

TEST_P(ParallelUploads, EveryFileArrivesAndEveryConnectionQuits)
{
    Start();
    const QStringList files = ManyFiles(40);
    WriteAll(scratch.path() + "/tree/sub/deep.bin", "deep");
    WriteAll(scratch.path() + "/tree/top.bin", "top");
    QDir().mkpath(scratch.path() + "/tree/empty");
    const TProgramRun run = RunCVSendFiles(QStringList{"--batch", profile} + files + QStringList{scratch.path() + "/tree"});
    ASSERT_TRUE(run.finished);
    const QString& log = run.standardError;
    EXPECT_EQ(run.exitCode, 0) << log.toStdString();
    EXPECT_TRUE(log.contains("42 of 42 files stored.")) << log.toStdString();
    for (const QString& file : files)
        EXPECT_EQ(Remote(QFileInfo(file).fileName()), ReadAll(file)) << file.toStdString();
    EXPECT_EQ(Remote("tree/sub/deep.bin"), "deep");
    EXPECT_EQ(Remote("tree/top.bin"), "top");
    EXPECT_TRUE(QFileInfo(server.localPath("tree/empty")).isDir());
    // Four logins, four QUITs; the further connections' lines carry their number.
    EXPECT_EQ(log.count("SENT:       QUIT"), 1) << log.toStdString();
    for (const char* number : {"[2] ", "[3] ", "[4] "}) {
        EXPECT_TRUE(log.contains(QString(number) + "Login successful")) << number << "\n" << log.toStdString();
        EXPECT_TRUE(log.contains("SENT:       " + QString(number) + "QUIT")) << number;
        EXPECT_TRUE(log.contains(QString(number) + "STOR ")) << number << ": it took no file";
        // Its files' checks are logged as the first connection's are.
        EXPECT_TRUE(log.contains(QRegularExpression(QRegularExpression::escape(number)
                                                    + "\\S+: checked, the server's copy has the local size")))
            << number;
    }
}

TEST_P(ParallelUploads, ExistingTargetsAreAskedOneAtATimeAndAllHoldsForEveryConnection)
{
    Start();
    const QStringList files = ManyFiles(12);
    for (int i : {2, 5, 9, 11})
        Existing(QFileInfo(files[i]).fileName(), "old");
    TBatchSession batch(profile, files, TOnExists::Ask);
    int asked = 0;
    int open = 0;
    int mostOpen = 0;
    batch.SetTerminal({[] { return true; }, [&](const QString& question, bool) -> std::optional<QString> {
                           if (!question.contains("exists on the server"))
                               return QString();
                           ++asked;
                           mostOpen = std::max(mostOpen, ++open);
                           QTest::qWait(50);  // the other connections go on meanwhile
                           --open;
                           return asked == 1 ? QStringLiteral("s") : QStringLiteral("O");
                       }});
    const TBatchResult result = batch.Run();
    EXPECT_EQ(asked, 2);  // skip the first, then overwrite all
    EXPECT_EQ(mostOpen, 1);
    int stored = 0;
    for (const TBatchFileResult& file : result.files)
        stored += file.stored ? 1 : 0;
    EXPECT_EQ(stored, 11);
    EXPECT_EQ(Remote(QFileInfo(files[2]).fileName()), "old");
    for (int i : {5, 9, 11})
        EXPECT_EQ(Remote(QFileInfo(files[i]).fileName()), ReadAll(files[i])) << i;
}

TEST_P(ParallelUploads, ServerThatAllowsFewerLoginsGetsTheFilesOnThoseItAllows)
{
    // Three at most, four asked: the fourth login (or the third, while the server still
    // counts the start-up probe's connection) gets 421.
    Start(3);
    const QStringList files = ManyFiles(20);
    const TProgramRun run = RunCVSendFiles(QStringList{"--batch", profile} + files);
    ASSERT_TRUE(run.finished);
    const QString& log = run.standardError;
    EXPECT_TRUE(log.contains("421")) << log.toStdString();
    // The refused connection's errors carry no text of their own: no empty error lines.
    EXPECT_FALSE(log.contains(QRegularExpression("ERROR: +\\[\\d\\] *\n"))) << log.toStdString();
    // pyftpdlib counts the data connections against the same limit: there a file whose
    // data connection it refuses is reported by name; vsftpd limits only the logins.
    if (GetParam() == RealServerKind::Pyftpdlib) {
        EXPECT_EQ(log.count("not stored: "), 20 - log.section(" of 20 files stored.", 0, 0).section('\n', -1).toInt())
            << log.toStdString();
        return;
    }
    EXPECT_EQ(run.exitCode, 0) << log.toStdString();
    EXPECT_TRUE(log.contains("20 of 20 files stored.")) << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression("\\[[234]\\] no connection \\(.*\\): the files go on [123] connection")))
        << log.toStdString();
    for (const QString& file : files)
        EXPECT_EQ(Remote(QFileInfo(file).fileName()), ReadAll(file)) << file.toStdString();
}

// The run's progress adds up the files of every connection: one more file done at each
// end of a file, whichever connection sent it; the bytes never go back and never pass
// the total, and at the end they are the whole run's.
TEST_P(ParallelUploads, RunProgressCountsTheFilesOfEveryConnection)
{
    Start();
    const QStringList files = ManyFiles(24);
    qint64 total = 0;
    for (const QString& file : files)
        total += QFileInfo(file).size();
    TBatchSession batch(profile, files, TOnExists::Overwrite);
    batch.SetTerminal({[] { return false; }, [](const QString&, bool) { return std::optional<QString>(); }});
    TSendSession& session = batch.Session();
    QList<int> filesDone;
    qint64 lastBytes = 0;
    bool bytesWentBack = false;
    bool bytesPassedTotal = false;
    const auto look = [&] {
        const TRunProgress run = session.RunProgress();
        bytesWentBack = bytesWentBack || run.bytesDone < lastBytes;
        bytesPassedTotal = bytesPassedTotal || run.bytesDone > run.bytes;
        lastBytes = run.bytesDone;
    };
    QObject::connect(&session, &TSendSession::Changed, look);
    QObject::connect(&session, &TSendSession::FileFinished, [&](int, int, const TFileResult&) {
        look();
        filesDone << session.RunProgress().filesDone;
    });
    const TBatchResult result = batch.Run();
    ASSERT_TRUE(result.AllStored());
    QList<int> expected;
    for (int i = 1; i <= files.size(); ++i)
        expected << i;
    EXPECT_EQ(filesDone, expected);
    EXPECT_FALSE(bytesWentBack);
    EXPECT_FALSE(bytesPassedTotal);
    const TRunProgress end = session.RunProgress();
    EXPECT_EQ(end.files, files.size());
    EXPECT_EQ(end.filesDone, files.size());
    EXPECT_EQ(end.bytes, total);
    EXPECT_EQ(end.bytesDone, total);
}

TEST_P(ParallelUploads, CancelStopsEveryConnection)
{
    Start();
    const QStringList files = ManyFiles(60);
    TBatchSession batch(profile, files, TOnExists::Overwrite);
    batch.SetTerminal({[] { return false; }, [](const QString&, bool) { return std::optional<QString>(); }});
    int finished = 0;
    QObject::connect(&batch.Session(), &TSendSession::FileFinished, [&](int, int, const TFileResult&) {
        if (++finished == 5)
            batch.Session().Stop();
    });
    const TBatchResult result = batch.Run();
    ASSERT_EQ(result.files.size(), 60);
    int cancelled = 0;
    for (const TBatchFileResult& file : result.files) {
        if (file.stored)
            EXPECT_EQ(Remote(QFileInfo(file.argument).fileName()), ReadAll(file.argument));
        else
            cancelled += file.problem.contains("cancelled") ? 1 : 0;
    }
    EXPECT_GE(cancelled, 50);  // at most the four running ones end after the Stop
    EXPECT_EQ(batch.Session().Phase(), TSessionPhase::Ended);
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelUploads, AllRealServers(), RealServerParamName);

}  // namespace
