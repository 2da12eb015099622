// The send session over the SFTP client, as the program runs it for an SFTP profile: a
// folder tree and single files uploaded to OpenSSH's sftp-server, on one connection and
// on several, compared file by file.
#include "session/OverwriteDecision.h"
#include "session/SendSession.h"
#include "sftp/SftpClientFactory.h"
#include "tests/support/SessionWaits.h"
#include "tests/support/SftpServers.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <map>

namespace {

// Uploads a small local tree through a TSendSession whose factory runs the fixture's program as
// ssh, then reads both sides back from disk. TreeContents turns each side into a map from relative
// path to bytes, so one comparison catches missing, altered and surplus files. The test parameter
// goes into the profile and SetConnections, and comes back as the expected number of server
// processes. SKIFFER_SSH and OverwriteDecision are state outside the session and are set before it
// opens.
void WriteAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Hidden files are asked for explicitly, or .htaccess would drop out of both sides unnoticed.
// Folders give no entry, so an empty one needs its own check, and a file that can't be opened is
// left out rather than listed as empty.
std::map<QString, QByteArray> TreeContents(const QString& root)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            files[QDir(root).relativeFilePath(path)] = f.readAll();
    }
    return files;
}

class SftpSessionTest : public ::testing::TestWithParam<int> {};

TEST_P(SftpSessionTest, AFolderTreeArrivesFileByFile)
{
    ASSERT_TRUE(SftpServerFixture::Present());
    SftpServerFixture server;
    QTemporaryDir local;
    const QString top = local.path() + QStringLiteral("/site");
    WriteAll(top + QStringLiteral("/index.html"), "<html>\n");
    WriteAll(top + QStringLiteral("/with blank #1 ü.txt"), "u");
    // 716800 bytes, too much for a single SFTP write, so the file has to arrive in several pieces
    // and in the right order.
    WriteAll(top + QStringLiteral("/img/deep/pic.bin"), QByteArray(700 * 1024, 'p'));
    WriteAll(top + QStringLiteral("/.htaccess"), "deny\n");
    QDir().mkpath(top + QStringLiteral("/empty"));
    WriteAll(local.path() + QStringLiteral("/single.txt"), "single");
    // The upload folder exists, and so does a file the run must not replace.
    QDir(server.Root()).mkpath(QStringLiteral("up/site"));
    WriteAll(server.Remote(QStringLiteral("up/site/.htaccess")), "theirs\n");

    const QString profile = local.path() + QStringLiteral("/site.S2M");
    WriteAll(profile, QStringLiteral("[HostInfo]\nProtocol=SFTP\nHost=example.org\nDefaultDirectory=up\nConnections=%1\n")
                          .arg(GetParam())
                          .toUtf8());
    qputenv("SKIFFER_SSH", server.Program().toLocal8Bit());
    TSftpClientFactory factory;
    // The hook keeps a reference to server, which is declared earlier and therefore outlives the
    // factory.
    factory.adjust = [&server](TSftpClientSetup& setup) { server.AddTo(setup.environment); };

    TSendSession session(nullptr, &factory);
    OverwriteDecision = odCancelAll;  // existing targets are kept
    session.SetConnections(GetParam());
    session.SelectFiles({local.path() + QStringLiteral("/single.txt"), top + QStringLiteral("/")});
    session.Open(profile);
    QString problem;
    ASSERT_TRUE(WaitUntilReady(session, &problem)) << problem.toStdString();
    const QList<TFileResult> results = SendAndWait(session);
    qunsetenv("SKIFFER_SSH");
    // Three files in the tree besides .htaccess, .htaccess itself and single.txt make five; the
    // empty folder has no result of its own.
    ASSERT_EQ(results.size(), 5);
    int stored = 0;
    for (const TFileResult& r : results) {
        if (r.file.name == QLatin1String(".htaccess"))
            EXPECT_EQ(r.outcome, TFileOutcome::Skipped) << r.problem.toStdString();
        else if (r.outcome == TFileOutcome::Stored)
            ++stored;
        else
            ADD_FAILURE() << r.file.argument.toStdString() << ": " << r.problem.toStdString();
    }
    EXPECT_EQ(stored, 4);

    // The local tree is the model, except that .htaccess must still hold the server's text.
    std::map<QString, QByteArray> expected = TreeContents(top);
    expected[QStringLiteral(".htaccess")] = "theirs\n";
    EXPECT_EQ(TreeContents(server.Remote(QStringLiteral("up/site"))), expected);
    EXPECT_TRUE(QFileInfo(server.Remote(QStringLiteral("up/site/empty"))).isDir());
    EXPECT_EQ(TreeContents(server.Remote(QStringLiteral("up")))[QStringLiteral("single.txt")], "single");

    session.Quit();
    EXPECT_TRUE(WaitUntilClosed(session, 10000));
    // The server processes may outlast the session's close by a moment, so their end is polled
    // for.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (qint64 pid : server.Servers())
            if (SftpServerFixture::Running(pid))
                return false;
        return true;
    }, 10000));
    // One server process for each connection: a run with 3 must have started three, no more and no
    // fewer.
    EXPECT_EQ(server.Servers().size(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Connections, SftpSessionTest, ::testing::Values(1, 3));

}  // namespace
