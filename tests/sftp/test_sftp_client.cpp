// The SFTP client against OpenSSH's sftp-server: every verb as the session calls it.
#include "sftp/SftpClient.h"
#include "tests/support/SftpServers.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Each test gets its own server fixture and folders. The clients are locals of the test bodies, so
// they are gone before the log_ and notes_ their handlers write to.
class SftpClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a machine without sftp-server
    // shows a plain failure here instead of a row of failed logins.
    void SetUp() override { ASSERT_TRUE(SftpServerFixture::Present()); }

    // Builds a client that has not connected yet. Its handlers are attached before it is handed
    // out, so the lines and notes of the login are collected as well.
    std::unique_ptr<TSftpClient> Client(const QString& defaultFolder = {}, TProfileVerify verify = TProfileVerify::Size,
                                        bool keepTimes = false)
    {
        TSftpClientSetup setup;
        setup.command.program = server_.Program();
        // The arguments are those ssh takes for a subsystem: -s asks for one, and -- ends the
        // options, so that what follows is read as the host even if it began with a dash.
        setup.command.arguments = {QStringLiteral("-s"), QStringLiteral("--"), QStringLiteral("host"), QStringLiteral("sftp")};
        setup.host = QStringLiteral("host");
        setup.defaultFolder = defaultFolder;
        setup.verify = verify;
        setup.keepTimes = keepTimes;
        server_.AddTo(setup.environment);
        // setup is moved from here, so whatever a client needs has to be set above this line.
        auto client = std::make_unique<TSftpClient>(std::move(setup));
        QObject::connect(client.get(), &TRemoteClient::LogLine, [this](const TRemoteLogLine& line) { log_ << line.text; });
        QObject::connect(client.get(), &TRemoteClient::Note, [this](const QString& text) { notes_ << text; });
        return client;
    }

    // Calls a verb and waits for its one result; a result inside the call is a fault.
    template <typename T, typename Call>
    T Wait(TRemoteClient& client, Call call, int ms = 20000)
    {
        std::optional<T> result;
        int results = 0;
        // True only while the verb's own call runs. A callback made in that time trips the check
        // in the handler, because callers must be able to rely on the result coming later, from
        // the event loop.
        bool inside = true;
        // A loop of its own rather than qWaitFor, whose naps between turns would set the
        // pace of a pipelined upload.
        QEventLoop loop;
        // The time limit only ends the loop. result is then still empty, the expectation below
        // reports it, and the caller gets a default T to go on with.
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        call([&](const T& value) {
            EXPECT_FALSE(inside) << "a result inside the call";
            result = value;
            ++results;
            loop.quit();
        });
        inside = false;
        // A quit sent before exec has no effect on it, so a result that came too early would
        // otherwise leave the loop running until the time limit.
        if (!result)
            loop.exec();
        EXPECT_TRUE(result.has_value());
        // One more turn of the event loop gives a second result that is already queued the chance
        // to arrive, and the count below then shows it.
        QTest::qWait(0);
        EXPECT_EQ(results, 1);
        // By the time a result has been delivered the client must be ready for the next verb,
        // since the tests call one straight after another.
        EXPECT_TRUE(client.Idle());
        return result.value_or(T{});
    }

    TRemoteResult Connect(TRemoteClient& c)
    {
        return Wait<TRemoteResult>(c, [&](auto done) { c.Connect(done); });
    }

    // Opening with WriteOnly empties the file first, so tests also use this to replace a server
    // copy with a shorter or longer one.
    void WriteFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A file that cannot be opened reads as empty. The callers compare with contents or sizes that
    // are not zero, so a missing file still fails them.
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The seed is fixed, so a given size yields the same bytes on each run. Random contents also
    // show a block written at the wrong offset, which a repeated byte would hide.
    static QByteArray Random(qsizetype size)
    {
        QByteArray data(size, Qt::Uninitialized);
        QRandomGenerator gen(42);
        for (qsizetype i = 0; i < size; ++i)
            data[i] = char(gen.generate() & 0xff);
        return data;
    }
    // A file long enough to be cut in the middle, on the local side.
    QByteArray Huge()
    {
        // 64 MiB, or 67108864 bytes: far more than is sent by the first progress signal, where the
        // tests cancel the upload or kill the server.
        const QByteArray data = Random(64 * 1024 * 1024);
        WriteFile(server_.Local(QStringLiteral("huge.bin")), data);
        return data;
    }
    // Names the file that Huge writes, so Huge has to run before the request is stored.
    TStoreRequest HugeRequest() const
    {
        TStoreRequest request;
        request.localPath = server_.Local(QStringLiteral("huge.bin"));
        request.remoteName = QStringLiteral("huge.bin");
        request.onExisting = TOnExisting::Overwrite;
        return request;
    }
    bool WaitEnded(TRemoteClient& client, QString* reason = nullptr)
    {
        bool ended = false;
        // Connected before Quit, so that an end reported from inside Quit is seen as well.
        QObject::connect(&client, &TRemoteClient::Ended, [&](const QString& why) {
            ended = true;
            if (reason)
                *reason = why;
        });
        client.Quit();
        return QTest::qWaitFor([&] { return ended; }, 10000);
    }
    // Waits until none of the processes the fixture knows of is running. Ending a child takes a
    // moment after the client has reported its end, hence the polling instead of a single look.
    bool NoServerLeft()
    {
        return QTest::qWaitFor([&] {
            for (qint64 pid : server_.Servers())
                if (SftpServerFixture::Running(pid))
                    return false;
            return true;
        }, 10000);
    }

    SftpServerFixture server_;
    QStringList log_;
    QStringList notes_;
};

TEST_F(SftpClientTest, ConnectsEntersListsMakesFoldersAndProbes)
{
    QDir(server_.Root()).mkpath(QStringLiteral("in/sub"));
    WriteFile(server_.Remote(QStringLiteral("in/a.txt")), "hello");
    // Owner read and write plus group read is mode 0640, which the listing below has to show as
    // -rw-r-----.
    QFile(server_.Remote(QStringLiteral("in/a.txt"))).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // A time of whole seconds, because that is all SFTP version 3 carries. The listing can then
    // match it exactly and gives its precision as Second.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1600000000);
    {
        QFile f(server_.Remote(QStringLiteral("in/a.txt")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    auto client = Client(QStringLiteral("in"));
    const TRemoteResult connected = Connect(*client);
    ASSERT_TRUE(connected.ok()) << connected.problem.toStdString();
    EXPECT_EQ(client->State(), TConnectionState::Ready);
    // The server names its folder with links resolved, so the local path has to be made canonical
    // too. Otherwise a temporary folder reached through a link would fail the comparison.
    EXPECT_EQ(client->CurrentFolder(), QFileInfo(server_.Remote(QStringLiteral("in"))).canonicalFilePath());

    const TRemoteListing listing = Wait<TRemoteListing>(*client, [&](auto done) { client->List(done); });
    ASSERT_TRUE(listing.result.ok()) << listing.result.problem.toStdString();
    EXPECT_TRUE(listing.whole);
    // Only a.txt and sub: the entries for the folder itself and its parent must not come through.
    ASSERT_EQ(listing.entries.size(), 2);
    // A server lists a folder in whatever order the file system gives, so entries are told apart
    // by name and not by position.
    for (const TRemoteEntry& e : listing.entries) {
        if (e.name == QLatin1String("a.txt")) {
            EXPECT_FALSE(e.folder);
            EXPECT_EQ(e.size, 5);
            EXPECT_EQ(e.attributes, QStringLiteral("-rw-r-----"));
            EXPECT_EQ(e.modifiedAt, when);
            EXPECT_EQ(e.precision, TTimePrecision::Second);
        } else {
            EXPECT_EQ(e.name, QStringLiteral("sub"));
            EXPECT_TRUE(e.folder);
            // A folder's size stays empty instead of being 0 or the size of its directory record,
            // so that nobody takes it for the size of its contents.
            EXPECT_FALSE(e.size.has_value());
            EXPECT_TRUE(e.attributes.startsWith(QLatin1Char('d')));
        }
    }

    EXPECT_TRUE(Wait<TRemoteResult>(*client, [&](auto done) { client->MakeFolder(QStringLiteral("new"), done); }).ok());
    EXPECT_TRUE(QFileInfo(server_.Remote(QStringLiteral("in/new"))).isDir());
    // The folder exists by now, so the server says no. That is Refused and not Failed: the request
    // was answered, and the same connection serves the calls that follow.
    const TRemoteResult again = Wait<TRemoteResult>(*client, [&](auto done) { client->MakeFolder(QStringLiteral("new"), done); });
    EXPECT_EQ(again.outcome, TRemoteOutcome::Refused);
    EXPECT_FALSE(again.problem.isEmpty());

    // The facts come back in the order of the names asked. A name that is not there is an answer
    // like the others, Absent, and does not end the probe for the names behind it.
    const QList<TNameFacts> facts = Wait<QList<TNameFacts>>(*client, [&](auto done) {
        client->ProbeNames({QStringLiteral("a.txt"), QStringLiteral("missing"), QStringLiteral("new")}, done);
    });
    ASSERT_EQ(facts.size(), 3);
    EXPECT_EQ(facts[0].state, TNameFacts::TState::Exists);
    EXPECT_EQ(facts[0].size, 5);
    EXPECT_EQ(facts[1].state, TNameFacts::TState::Absent);
    EXPECT_EQ(facts[2].state, TNameFacts::TState::Exists);

    const QString in = client->CurrentFolder();
    EXPECT_TRUE(Wait<TRemoteResult>(*client, [&](auto done) { client->Enter(QStringLiteral("sub"), done); }).ok());
    EXPECT_EQ(client->CurrentFolder(), in + QStringLiteral("/sub"));
    EXPECT_TRUE(Wait<TRemoteResult>(*client, [&](auto done) { client->Enter(QStringLiteral(".."), done); }).ok());
    // Going up has to give the resolved path again, not a path that ends in "/sub/..".
    EXPECT_EQ(client->CurrentFolder(), in);
    // One name is a file and the other does not exist. In both cases the current folder must stay
    // as it was, since later relative names are resolved against it.
    for (const char* refused : {"a.txt", "nowhere"}) {
        const TRemoteResult r = Wait<TRemoteResult>(*client, [&](auto done) { client->Enter(QString::fromLatin1(refused), done); });
        EXPECT_EQ(r.outcome, TRemoteOutcome::Refused) << refused;
        EXPECT_EQ(client->CurrentFolder(), in) << refused;
    }
    EXPECT_TRUE(WaitEnded(*client));
    EXPECT_TRUE(NoServerLeft());
}

TEST_F(SftpClientTest, ADefaultFolderThatIsNotThereIsRefusedAndTheLoginStands)
{
    auto client = Client(QStringLiteral("no/such"));
    const TRemoteResult connected = Connect(*client);
    EXPECT_EQ(connected.outcome, TRemoteOutcome::Refused);
    // Only the client's own beginning is compared, because the reason after the colon can be the
    // server's wording.
    EXPECT_TRUE(connected.problem.startsWith(QStringLiteral("cannot change into the default folder 'no/such': ")))
        << connected.problem.toStdString();
    // The login itself worked, so the caller may go on in the folder the server put it in.
    EXPECT_EQ(client->State(), TConnectionState::Ready);
    EXPECT_TRUE(WaitEnded(*client));
}

TEST_F(SftpClientTest, StoresOverwritesResumesKeepsTimesAndChecksTheSize)
{
    // The 17 bytes past 3 MiB make the last write a short one.
    const QByteArray data = Random(3 * 1024 * 1024 + 17);
    const QString local = server_.Local(QStringLiteral("big.bin"));
    WriteFile(local, data);
    // Set after the contents are written, because writing would move the modification time to now.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1500000000);
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    auto client = Client({}, TProfileVerify::Size, true);
    ASSERT_TRUE(Connect(*client).ok());
    QList<qint64> progress;
    qint64 startedSize = -1;
    int ended = 0;
    QObject::connect(client.get(), &TRemoteClient::TransferStarted, [&](const QString&, qint64 size, qint64) { startedSize = size; });
    QObject::connect(client.get(), &TRemoteClient::TransferProgress, [&](qint64 done) { progress << done; });
    QObject::connect(client.get(), &TRemoteClient::TransferEnded, [&] { ++ended; });

    TStoreRequest request;
    request.localPath = local;
    request.remoteName = QStringLiteral("big.bin");
    request.onExisting = TOnExisting::Overwrite;
    request.targetMatters = false;
    const TStoreResult stored = Wait<TStoreResult>(*client, [&](auto done) { client->Store(request, done); });
    EXPECT_EQ(stored.outcome, TStoreOutcome::Stored) << stored.problem.toStdString();
    EXPECT_EQ(stored.check, TStoreCheck::Passed);
    EXPECT_EQ(stored.sent, data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two buffers of 3 MiB, as
    // EXPECT_EQ would.
    EXPECT_TRUE(ReadFile(server_.Remote(QStringLiteral("big.bin"))) == data);
    EXPECT_EQ(QFileInfo(server_.Remote(QStringLiteral("big.bin"))).lastModified(), when);
    EXPECT_EQ(startedSize, data.size());
    EXPECT_EQ(ended, 1);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), data.size());
    // OpenSSH allows writes of 255 KiB and they go as large: one progress step for each,
    // a quarter of the 64 KiB writes' steps, fewer still than 32 KiB writes would give.
    EXPECT_LE(progress.size(), (data.size() + 261119) / 261120 + 1);
    // The file has 3145745 bytes. Divided by 261120 and rounded up that is 13 writes, so the bound
    // above is 14 steps; divided by 65536 it is 48, and the count must stay below that.
    EXPECT_LT(progress.size(), data.size() / 65536);

    // A third of the file on the server: the rest goes after it.
    WriteFile(server_.Remote(QStringLiteral("big.bin")), data.left(1024 * 1024));
    // 1048576 bytes are there already, so 2097169 are left to send. Comparing the whole copy
    // afterwards shows that they were put at the right offset.
    request.onExisting = TOnExisting::Resume;
    request.targetMatters = true;
    const TStoreResult resumed = Wait<TStoreResult>(*client, [&](auto done) { client->Store(request, done); });
    EXPECT_EQ(resumed.outcome, TStoreOutcome::Stored) << resumed.problem.toStdString();
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(resumed.existing, 1024 * 1024);
    EXPECT_TRUE(ReadFile(server_.Remote(QStringLiteral("big.bin"))) == data);

    // Not decided and nobody to ask: the target is kept.
    request.onExisting.reset();
    const TStoreResult kept = Wait<TStoreResult>(*client, [&](auto done) { client->Store(request, done); });
    EXPECT_EQ(kept.outcome, TStoreOutcome::Skipped);
    EXPECT_EQ(kept.existing, data.size());

    // A server copy longer than the file cannot be resumed, and is left as it was.
    WriteFile(server_.Remote(QStringLiteral("big.bin")), data + "more");
    request.onExisting = TOnExisting::Resume;
    const TStoreResult longer = Wait<TStoreResult>(*client, [&](auto done) { client->Store(request, done); });
    // There is no rest to send when the server has four bytes more than the local file. The size
    // below shows that the copy was neither cut nor written over.
    EXPECT_EQ(longer.outcome, TStoreOutcome::Failed);
    EXPECT_EQ(ReadFile(server_.Remote(QStringLiteral("big.bin"))).size(), data.size() + 4);
    EXPECT_TRUE(WaitEnded(*client));
    EXPECT_TRUE(NoServerLeft());
}

TEST_F(SftpClientTest, AFileTheServerCannotOpenFailsWithItsWordsUnwritten)
{
    const QString local = server_.Local(QStringLiteral("t.txt"));
    WriteFile(local, "text\n");
    auto client = Client({}, TProfileVerify::Size, true);
    ASSERT_TRUE(Connect(*client).ok());
    TStoreRequest request;
    request.localPath = local;
    // The parent folders do not exist, so the server already refuses the open.
    request.remoteName = QStringLiteral("no/such/folder/t.txt");
    request.onExisting = TOnExisting::Overwrite;
    const TStoreResult refused = Wait<TStoreResult>(*client, [&](auto done) { client->Store(request, done); });
    EXPECT_EQ(refused.outcome, TStoreOutcome::Failed);
    EXPECT_TRUE(refused.problem.contains(QStringLiteral("No such file"))) << refused.problem.toStdString();
    // Tells the caller that nothing was put on the server, so there is no partial file to resume
    // or remove.
    EXPECT_FALSE(refused.written);
    EXPECT_TRUE(WaitEnded(*client));
}

TEST_F(SftpClientTest, CancelStopsSendingClosesTheHandleAndQuitLeavesNoChild)
{
    const QByteArray data = Huge();
    auto client = Client();
    ASSERT_TRUE(Connect(*client).ok());
    bool aborted = false;
    QObject::connect(client.get(), &TRemoteClient::TransferProgress, [&](qint64) {
        // Progress can be signalled again for writes that were under way when Cancel came, so the
        // flag keeps it to one Abort. The call comes from inside the client's own signal, which it
        // has to bear.
        if (!aborted) {
            aborted = true;
            client->Abort();
        }
    });
    TStoreRequest request = HugeRequest();
    const TStoreResult cancelled = Wait<TStoreResult>(*client, [&](auto done) { client->Store(request, done); });
    EXPECT_EQ(cancelled.outcome, TStoreOutcome::Cancelled);
    // Part of the file did reach the server, unlike with a refused open, and the next line shows
    // that it is not the whole.
    EXPECT_TRUE(cancelled.written);
    EXPECT_LT(QFileInfo(server_.Remote(QStringLiteral("huge.bin"))).size(), data.size());
    // The connection still stands after the cancelled file.
    EXPECT_TRUE(Wait<TRemoteResult>(*client, [&](auto done) { client->MakeFolder(QStringLiteral("after"), done); }).ok());
    EXPECT_TRUE(WaitEnded(*client));
    EXPECT_EQ(client->State(), TConnectionState::Disconnected);
    EXPECT_TRUE(NoServerLeft());
}

TEST_F(SftpClientTest, AServerKilledMidFileFailsTheFileAndEndsTheConnection)
{
    const QByteArray data = Huge();
    auto client = Client();
    ASSERT_TRUE(Connect(*client).ok());
    QString reason;
    bool ended = false;
    QObject::connect(client.get(), &TRemoteClient::Ended, [&](const QString& why) {
        ended = true;
        reason = why;
    });
    bool killed = false;
    QObject::connect(client.get(), &TRemoteClient::TransferProgress, [&](qint64) {
        if (!killed) {
            killed = true;
            // SIGKILL leaves the server no chance to answer or close anything, so the client
            // learns of it only through the end of its child process.
            for (qint64 pid : server_.Servers())
                ::kill(pid_t(pid), SIGKILL);
        }
    });
    TStoreRequest request = HugeRequest();
    const TStoreResult broken = Wait<TStoreResult>(*client, [&](auto done) { client->Store(request, done); });
    EXPECT_EQ(broken.outcome, TStoreOutcome::Failed);
    // What the client runs is ssh as far as it knows, so the problem speaks of ssh.
    EXPECT_TRUE(broken.problem.contains(QStringLiteral("ssh"))) << broken.problem.toStdString();
    EXPECT_LT(broken.sent, data.size());
    // The file's result may come before the connection's end is reported, so the end is waited for
    // separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    EXPECT_EQ(client->State(), TConnectionState::Disconnected);

    // Connected again, the file is resumed from what the server holds.
    const TRemoteResult again = Wait<TRemoteResult>(*client, [&](auto done) { client->ConnectAgain(QString(), done); });
    ASSERT_TRUE(again.ok()) << again.problem.toStdString();
    // onExisting still says Overwrite. This flag is what lets the part left by the broken upload
    // be continued.
    request.resumeOwnPart = true;
    // Most of 64 MiB may still have to go, hence a minute instead of the usual 20 seconds.
    const TStoreResult resumed = Wait<TStoreResult>(*client, [&](auto done) { client->Store(request, done); }, 60000);
    EXPECT_EQ(resumed.outcome, TStoreOutcome::Stored) << resumed.problem.toStdString();
    EXPECT_TRUE(ReadFile(server_.Remote(QStringLiteral("huge.bin"))) == data);
    EXPECT_TRUE(WaitEnded(*client));
    EXPECT_TRUE(NoServerLeft());
}

TEST_F(SftpClientTest, AMissingSshFailsTheLoginWithItsWords)
{
    TSftpClientSetup setup;
    // A path in the test's own folder where nothing was put, so the start is sure to fail whatever
    // is installed on the machine.
    setup.command.program = server_.Local(QStringLiteral("no-such-ssh"));
    auto client = std::make_unique<TSftpClient>(std::move(setup));
    const TRemoteResult r = Connect(*client);
    EXPECT_EQ(r.outcome, TRemoteOutcome::Failed);
    EXPECT_TRUE(r.problem.contains(QStringLiteral("no-such-ssh"))) << r.problem.toStdString();
    EXPECT_EQ(client->State(), TConnectionState::Disconnected);
}

}  // namespace
