// Existing targets over SFTP, answered by the face's question a while after it came up
// (not by a decision given beforehand), against OpenSSH's sftp-server: the question shows
// the local and the remote size and time, and the store resumes, overwrites or keeps the
// target as answered, byte for byte. Both places that ask: the session, from what the
// server said of the name before the store, and the store itself, from its own STAT.
#include "session/OverwriteDecision.h"
#include "session/SendSession.h"
#include "sftp/SftpClient.h"
#include "sftp/SftpClientFactory.h"
#include "tests/support/SessionWaits.h"
#include "tests/support/SftpServers.h"

#include <QRandomGenerator>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

void WriteAll(const QString& path, const QByteArray& data, const QDateTime& modified)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    ASSERT_TRUE(f.flush());  // a write after the time would set it to now
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Random(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(gen.generate() & 0xff);
    return data;
}

// Three targets that exist, one for each answer; what the server holds after it.
struct TTarget {
    QString name;
    TOverwriteDecision answer;
    QByteArray local;
    QByteArray remote;
    QByteArray after;
};

class SftpExistingTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SftpServerFixture::Present());
        const QByteArray whole = Random(700 * 1024 + 5);
        const QByteArray other = Random(90 * 1024 + 1).toBase64();
        targets = {
            {QStringLiteral("resume.bin"), odResume, whole, whole.left(300 * 1024), whole},
            {QStringLiteral("over write.bin"), odOverwrite, other, "an older copy", other},
            {QStringLiteral("keep.txt"), odCancel, "mine\n", "theirs, kept\n", "theirs, kept\n"},
        };
        for (int i = 0; i < targets.size(); ++i) {
            WriteAll(server.Local(QStringLiteral("files/") + targets[i].name), targets[i].local, LocalTime(i));
            WriteAll(server.Remote(QStringLiteral("up/") + targets[i].name), targets[i].remote, RemoteTime(i).addDays(i == 2 ? -30 : 0));
        }
    }
    static QDateTime LocalTime(int i) { return QDateTime::fromSecsSinceEpoch(1700000000 + i * 3600); }
    static QDateTime RemoteTime(int i) { return QDateTime::fromSecsSinceEpoch(1600000000 + i * 60); }
    const TTarget* Named(const QString& name) const
    {
        for (const TTarget& t : targets)
            if (t.name == name)
                return &t;
        return nullptr;
    }
    void ExpectServerHoldsWhatWasAnswered()
    {
        for (const TTarget& t : targets)
            EXPECT_TRUE(ReadAll(server.Remote(QStringLiteral("up/") + t.name)) == t.after) << t.name.toStdString();
    }

    SftpServerFixture server;
    QList<TTarget> targets;
};

TEST_F(SftpExistingTargets, TheSessionsQuestionShowsBothSidesAndTheStoreDoesWhatIsAnswered)
{
    const QString profile = server.Local(QStringLiteral("site.S2M"));
    WriteAll(profile, "[HostInfo]\nProtocol=SFTP\nHost=example.org\nDefaultDirectory=up\n", QDateTime::currentDateTime());
    qputenv("SKIFFER_SSH", server.Program().toLocal8Bit());
    TSftpClientFactory factory;
    factory.adjust = [this](TSftpClientSetup& setup) { server.AddTo(setup.environment); };
    TSendSession session(nullptr, &factory);
    QStringList log;
    QObject::connect(&session, &TSendSession::ClientMade, [&log](TRemoteClient* client) {
        QObject::connect(client, &TRemoteClient::LogLine, [&log](const TRemoteLogLine& line) { log << line.text; });
    });
    std::map<QString, TExistingTarget> asked;
    TSessionQuestions questions;
    questions.Overwrite = [&](const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer) {
        asked[target.local.name] = target;
        const TTarget* t = Named(target.local.name);
        const TOverwriteDecision decision = t ? t->answer : odCancel;
        QTimer::singleShot(100, [answer, decision] { answer(decision); });
    };
    session.SetQuestions(questions);
    OverwriteDecision = odOverwrite;  // asks at every existing target
    QStringList arguments;
    for (const TTarget& t : targets)
        arguments << server.Local(QStringLiteral("files/") + t.name);
    session.SelectFiles(arguments);
    session.Open(profile);
    QString problem;
    ASSERT_TRUE(WaitUntilReady(session, &problem)) << problem.toStdString();
    // The login's listing is older than the target that is kept: the question shows what
    // the server holds when the file goes, its size and its time together.
    targets[2].remote = targets[2].after = "theirs, written since the listing\n";
    WriteAll(server.Remote(QStringLiteral("up/keep.txt")), targets[2].remote, RemoteTime(2));
    const QList<TFileResult> results = SendAndWait(session);
    qunsetenv("SKIFFER_SSH");
    ASSERT_EQ(results.size(), targets.size());
    for (const TFileResult& r : results) {
        const TTarget* t = Named(r.file.name);
        ASSERT_TRUE(t);
        EXPECT_EQ(r.outcome, t->answer == odCancel ? TFileOutcome::Skipped : TFileOutcome::Stored)
            << r.file.name.toStdString() << ": " << r.problem.toStdString();
    }
    ExpectServerHoldsWhatWasAnswered();
    EXPECT_TRUE(log.contains("OPEN " + server.Remote("up/resume.bin") + " (write from 307200)")) << log.join('\n').toStdString();

    ASSERT_EQ(asked.size(), size_t(targets.size()));
    for (int i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i].name.toStdString());
        const TExistingTarget& target = asked[targets[i].name];
        EXPECT_EQ(target.local.size, targets[i].local.size());
        EXPECT_EQ(target.local.modified, LocalTime(i));
        EXPECT_EQ(target.remote.size, targets[i].remote.size());
        EXPECT_EQ(target.remote.modified, RemoteTime(i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    session.Quit();
    EXPECT_TRUE(WaitUntilClosed(session, 10000));
}

// The store asks for itself where the session had nothing to go on (what the server said
// of the name before, or a decision): its STAT finds the target, with its size and time,
// which the question shows.
TEST_F(SftpExistingTargets, TheStoresOwnQuestionShowsTheTargetAndTheStoreDoesWhatIsAnswered)
{
    TSftpClientSetup setup;
    setup.command.program = server.Program();
    setup.command.arguments = {QStringLiteral("-s"), QStringLiteral("--"), QStringLiteral("host"), QStringLiteral("sftp")};
    setup.host = QStringLiteral("host");
    setup.defaultFolder = QStringLiteral("up");
    server.AddTo(setup.environment);
    TSftpClient client(std::move(setup));
    struct TAsked {
        QString name;
        TNameFacts target;
    };
    QList<TAsked> asked;
    TRemoteQuestions questions;
    questions.Existing = [&](const QString& name, const TNameFacts& target, TAnswerTo<std::optional<TOnExisting>> answer) {
        asked.append({name, target});
        const TTarget* t = Named(name);
        const std::optional<TOnExisting> how = t ? OnExistingOf(t->answer) : std::nullopt;
        QTimer::singleShot(100, [answer, how] { answer(how); });
    };
    client.SetQuestions(questions);
    std::optional<TRemoteResult> connected;
    client.Connect([&](const TRemoteResult& r) { connected = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.has_value(); }, 10000));
    ASSERT_TRUE(connected->ok()) << connected->problem.toStdString();
    for (int i = 0; i < targets.size(); ++i) {
        const TTarget& t = targets[i];
        SCOPED_TRACE(t.name.toStdString());
        TStoreRequest request;
        request.localPath = server.Local(QStringLiteral("files/") + t.name);
        request.remoteName = t.name;  // nothing known of the target, nothing decided
        std::optional<TStoreResult> stored;
        client.Store(request, [&](const TStoreResult& r) { stored = r; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 20000));
        EXPECT_EQ(stored->outcome, t.answer == odCancel ? TStoreOutcome::Skipped : TStoreOutcome::Stored)
            << stored->problem.toStdString();
        EXPECT_EQ(stored->existing, t.remote.size());
        EXPECT_EQ(stored->resumed, t.answer == odResume);
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked.last().name, t.name);
        EXPECT_EQ(asked.last().target.state, TNameFacts::TState::Exists);
        EXPECT_EQ(asked.last().target.size, t.remote.size());
        EXPECT_EQ(asked.last().target.modified,
                  RemoteTime(i).addDays(i == 2 ? -30 : 0).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    EXPECT_EQ(asked.size(), targets.size());
    ExpectServerHoldsWhatWasAnswered();
    std::optional<QString> ended;
    QObject::connect(&client, &TRemoteClient::Ended, [&](const QString& why) { ended = why; });
    client.Quit();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 10000));
}

}  // namespace
