// The send session on its own, against a remote client of the test's making: what it
// asks of the client and in which order, and what it reports for each file, whatever
// protocol would stand behind the client. Every result comes from the event loop, as a
// real client's does.
#include "session/SendSession.h"
#include "tests/support/SessionWaits.h"
#include "session/CertificateTrust.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

namespace {

// A client that answers every verb from its script and writes down what it was asked.
class FakeClient : public TRemoteClient {
public:
    // The answers a client gives, fixed when it is made: the factory hands every client its own
    // copy, so changing the factory's script later does not reach clients already made, and a
    // store result used up on one connection is still there on another.
    struct Script {
        TRemoteResult login;
        QList<TRemoteEntry> listing;
        std::map<QString, TNameFacts> names;          // unknown names are absent
        std::map<QString, TStoreResult> stores;       // unnamed files are stored
        std::function<void(FakeClient&, const QString& name)> duringStore;  // e.g. Cancel
        bool canProbe = true;
        bool mayAsk = false;      // MayAskAtLogin
        bool longLogin = false;   // LoginOutlastsListing (as ssh's login)
        bool asksLogin = false;   // the first login asks a password before it ends
    };

    // number is 1 for the first connection and counts up for further ones. calls is shared by all
    // clients of a factory and is not owned, so it has to outlive them; one list gives one order
    // of calls over all connections.
    explicit FakeClient(Script script, QStringList* calls, int number)
        : script_(std::move(script)), calls_(calls), number_(number) {}

    TRemoteCapabilities Capabilities() const override
    {
        TRemoteCapabilities can;
        can.probeNames = script_.canProbe;
        can.resume = true;
        return can;
    }
    QString CurrentFolder() const override { return folder_; }
    bool Idle() const override { return !running_; }
    TConnectionState State() const override { return state_; }
    void SetQuestions(TRemoteQuestions questions) override { asked = std::move(questions); }
    bool MayAskAtLogin() const override { return script_.mayAsk; }
    bool LoginOutlastsListing() const override { return script_.longLogin; }
    TLoginAnswers LoginAnswers() const override { return {"user", "secret"}; }
    TRetrySettings RetrySettings() const override { return {true, 1, 0}; }
    QString Host() const override { return "fake.example.org"; }
    quint16 Port() const override { return 21; }

    // The state is LoggingIn until the answer arrives from the loop. The login either ends
    // straight away or, if the script wants a password, only after the question has been answered;
    // both ways run the same loggedIn, which holds its own copy of done because it may run long
    // after this call has returned.
    void Connect(TDone<TRemoteResult> done) override
    {
        Log("connect");
        state_ = TConnectionState::LoggingIn;
        const auto loggedIn = [this, done] {
            Answer(done, script_.login, [this] {
                // Only Failed loses the connection. A Refused login, such as a default folder that
                // cannot be entered, still leaves the client Ready, so the session has to judge
                // the outcome and not just the state.
                state_ = script_.login.outcome == TRemoteOutcome::Failed ? TConnectionState::Disconnected
                                                                         : TConnectionState::Ready;
                folder_ = "/up";
            });
        };
        // Further connections never ask, although their script copy carries the same flag; without
        // the number check each of them would raise its own question. With no Login handler set,
        // the login goes on without asking.
        if (!script_.asksLogin || number_ != 1 || !asked.Login)
            return loggedIn();
        // The client counts as busy while the question is open. The text of the answer is ignored,
        // so whatever password is given lets the scripted login result through.
        running_ = true;
        asked.Login({TLoginNeed::Password, Host(), "user", {}, {}}, [loggedIn](const QString&) { loggedIn(); });
    }
    // Used on the same client object after a broken connection, so what is left of its script
    // carries on. It succeeds whatever the script says and comes back in the folder it was given.
    void ConnectAgain(const QString& folder, TDone<TRemoteResult> done) override
    {
        Log("connect again " + folder);
        Answer(done, TRemoteResult{}, [this, folder] {
            state_ = TConnectionState::Ready;
            folder_ = folder;
        });
    }
    void Enter(const QString& folder, TDone<TRemoteResult> done) override
    {
        Log("enter " + folder);
        Answer(done, TRemoteResult{}, [this, folder] { folder_ = folder; });
    }
    void List(TDone<TRemoteListing> done) override
    {
        Log("list");
        Answer(done, TRemoteListing{{}, script_.listing, true, false});
    }
    void MakeFolder(const QString& name, TDone<TRemoteResult> done) override
    {
        Log("make " + name);
        Answer(done, TRemoteResult{});
    }
    // Gives one answer per name, in the order asked, so the caller can match facts to names by
    // position.
    void ProbeNames(const QStringList& names, TDone<QList<TNameFacts>> done) override
    {
        Log("probe " + names.join(','));
        QList<TNameFacts> facts;
        for (const QString& name : names) {
            const auto known = script_.names.find(name);
            facts.append(known != script_.names.end() ? known->second : TNameFacts{TNameFacts::TState::Absent, {}});
        }
        Answer(done, facts);
    }
    // The call is logged first, then the hook runs inside this call, and only then is the answer
    // queued. Something the hook posts to the loop therefore comes before the store's own answer,
    // which is what lets a test stop a file while it is under way.
    void Store(const TStoreRequest& request, TDone<TStoreResult> done) override
    {
        Log("store " + request.remoteName + (request.resumeOwnPart ? " (own part)" : "")
            + (request.onExisting == TOnExisting::Resume ? " (resume)" : ""));
        if (script_.duringStore)
            script_.duringStore(*this, request.remoteName);
        TStoreResult stored;
        stored.outcome = TStoreOutcome::Stored;
        stored.check = TStoreCheck::Passed;
        // A scripted result serves once. With b.bin scripted as failed, the first store of b.bin
        // reports the failure and the second finds no entry and reports Stored. The result is
        // copied before the entry is erased, since erasing ends the entry's life.
        if (const auto scripted = script_.stores.find(request.remoteName); scripted != script_.stores.end()) {
            stored = scripted->second;
            script_.stores.erase(scripted);  // sent again: stored
        }
        running_ = true;
        // Answered from the loop: an abort that comes first cancels it.
        QTimer::singleShot(0, this, [this, done, stored]() mutable {
            // The flag is looked at when the answer is due, not when the store begins, so an abort
            // in between replaces even a scripted result. It is not reset afterwards: later stores
            // on this client end as cancelled too.
            if (aborted_)
                stored = {TStoreOutcome::Cancelled, "cancelled"};
            // The written flag separates two kinds of failure. Without it the server merely turned
            // the file down and the connection stays Ready for the next one; with it the client is
            // Disconnected and must connect again.
            if (stored.outcome == TStoreOutcome::Failed && stored.written)
                state_ = TConnectionState::Disconnected;  // the connection went with it
            // Cleared before done is called, because the callback may ask for the next verb at
            // once and would otherwise find the client busy. Changed follows last, when that next
            // verb may already be running.
            running_ = false;
            done(stored);
            emit Changed();
        });
    }
    // Not logged, so a session that settles leaves no trace in the lists of expected calls.
    void Settle(TDone<TRemoteResult> done) override { Answer(done, TRemoteResult{}); }
    qint64 SentOfCurrentFile() const override { return 0; }
    // Only sets the mark. The store already queued still answers, as cancelled, so its done is
    // called exactly once; the other verbs do not look at the mark.
    void Abort() override
    {
        Log("abort");
        aborted_ = true;
    }
    // The state changes at once, but Ended comes from the loop, so a caller has to let events run
    // before it can see the session close.
    void Quit() override
    {
        Log("quit");
        state_ = TConnectionState::Disconnected;
        QTimer::singleShot(0, this, [this] { emit Ended("QUIT"); });
    }

private:
    // The first connection's calls stand bare and the others carry their number, as in "connect"
    // and "[2] connect". Lists for a single connection can so be written without prefixes, and a
    // pattern anchored at the start picks out the first connection.
    void Log(const QString& call) { *calls_ << (number_ > 1 ? QStringLiteral("[%1] ").arg(number_) : QString()) + call; }

    // The common path for every verb but Store: busy now, answered on a later turn of the loop.
    // before runs ahead of done so that the callback already sees the new state and folder. With
    // this as the timer's context, the answer is dropped if the client is destroyed first.
    template <typename T>
    void Answer(TDone<T> done, T result, std::function<void()> before = {})
    {
        running_ = true;
        QTimer::singleShot(0, this, [this, done, result, before] {
            if (before)
                before();
            running_ = false;
            done(result);
            emit Changed();
        });
    }

public:
    // Public so that a test can raise a question itself, as a server would in the middle of a
    // login or a store.
    TRemoteQuestions asked;  // what the session answers this client's questions with

private:
    Script script_;
    QStringList* calls_;
    int number_;
    bool running_ = false;
    bool aborted_ = false;
    TConnectionState state_ = TConnectionState::Disconnected;
    QString folder_;
};

// Holds the script for clients still to be made and the log they all write to. It must outlive the
// session and its clients, which is why the tests declare it ahead of the session. A test fills in
// the script before opening the session.
class FakeFactory : public TRemoteClientFactory {
public:
    FakeClient::Script script;
    QStringList calls;
    // Set only by a test whose script has to call back into the session, such as the one that
    // stops the run during a store.
    TSendSession* session = nullptr;

    std::unique_ptr<TRemoteClient> Make(const QString&) override
    {
        return std::make_unique<FakeClient>(script, &calls, 1);
    }
    std::unique_ptr<TRemoteClient> MakeFurther(const QString&, const TLoginAnswers&, const QString&) override
    {
        // The first further client gets number 2 and the next 3, because 1 belongs to the client
        // from Make.
        return std::make_unique<FakeClient>(script, &calls, ++further_ + 1);
    }

private:
    int further_ = 0;
};

// The file is closed when it goes out of scope at the return, so the content is on disk before the
// caller uses the path. A failed open marks the test as failed but does not end it.
QString WriteFile(const QTemporaryDir& folder, const QString& name, const QByteArray& content)
{
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
}

// One run of three files, a.bin, b.bin and c.bin. script changes the factory before the session
// opens, and outcomes holds one entry per file in that order.
struct TCase {
    const char* name;
    std::function<void(FakeFactory&)> script;
    TOverwriteDecision decision;  // for every existing target
    int connections;
    QStringList expectedCalls;    // empty: not compared (several connections)
    std::vector<std::pair<TFileOutcome, const char*>> outcomes;  // per file: outcome, part of the problem
};

// Plays each case through a whole session, from opening the profile to quitting, then compares the
// calls, the order of the reports and the result of each file.
TEST(SessionOverFakeClient, WhatTheSessionAsksAndWhatItReports)
{
    // The two failures differ in written: after this one the run goes on with c.bin on the same
    // connection, while the broken one costs the connection.
    const TStoreResult refused{TStoreOutcome::Failed, "553 Could not create file."};
    TStoreResult broken{TStoreOutcome::Failed, "the connection to the server closed"};
    broken.written = true;
    // Where a target exists the decision is one of the "All" kind, since no Overwrite handler is
    // set here to answer a question. In the broken case b.bin fails with written set, the client
    // drops to Disconnected, the session connects again to /up, lists once more and sends b.bin as
    // its own part; the used-up script entry now yields Stored, and c.bin follows.
    const TCase cases[] = {
        {"stored", [](FakeFactory&) {}, odOverwrite, 1,
         {"connect", "list", "probe a.bin,b.bin,c.bin", "store a.bin", "store b.bin", "store c.bin", "quit"},
         {{TFileOutcome::Stored, ""}, {TFileOutcome::Stored, ""}, {TFileOutcome::Stored, ""}}},
        {"skipped", [](FakeFactory& f) { f.script.names["b.bin"] = {TNameFacts::TState::Exists, 7}; }, odCancelAll, 1,
         {"connect", "list", "probe a.bin,b.bin,c.bin", "store a.bin", "store c.bin", "quit"},
         {{TFileOutcome::Stored, ""}, {TFileOutcome::Skipped, "skipped"}, {TFileOutcome::Stored, ""}}},
        {"resumed", [](FakeFactory& f) { f.script.names["b.bin"] = {TNameFacts::TState::Exists, 7}; }, odResumeAll, 1,
         {"connect", "list", "probe a.bin,b.bin,c.bin", "store a.bin", "store b.bin (resume)", "store c.bin", "quit"},
         {{TFileOutcome::Stored, ""}, {TFileOutcome::Stored, ""}, {TFileOutcome::Stored, ""}}},
        {"refused", [&](FakeFactory& f) { f.script.stores["b.bin"] = refused; }, odOverwriteAll, 1,
         {"connect", "list", "probe a.bin,b.bin,c.bin", "store a.bin", "store b.bin", "store c.bin", "quit"},
         {{TFileOutcome::Stored, ""}, {TFileOutcome::Failed, "553 Could not create file."}, {TFileOutcome::Stored, ""}}},
        {"cancelled",
         [](FakeFactory& f) {
             // The stop is posted, not called, so that it arrives while the store is waiting for
             // its answer. It runs ahead of that answer and aborts the client: a.bin stays Stored,
             // b.bin ends as Failed with "cancelled", and c.bin is reported as NotSent without a
             // store call.
             f.script.duringStore = [&f](FakeClient&, const QString& name) {
                 if (name == "b.bin")
                     QTimer::singleShot(0, [&f] { f.session->Stop(); });
             };
         },
         odOverwriteAll, 1, {"connect", "list", "probe a.bin,b.bin,c.bin", "store a.bin", "store b.bin", "abort", "quit"},
         {{TFileOutcome::Stored, ""}, {TFileOutcome::Failed, "cancelled"}, {TFileOutcome::NotSent, "cancelled"}}},
        {"broken, then sent again on a new connection", [&](FakeFactory& f) { f.script.stores["b.bin"] = broken; },
         odOverwriteAll, 1,
         {"connect", "list", "probe a.bin,b.bin,c.bin", "store a.bin", "store b.bin", "connect again /up", "list",
          "store b.bin (own part)", "store c.bin", "quit"},
         {{TFileOutcome::Stored, ""}, {TFileOutcome::Stored, ""}, {TFileOutcome::Stored, ""}}},
        {"several connections", [](FakeFactory&) {}, odOverwriteAll, 2, {},
         {{TFileOutcome::Stored, ""}, {TFileOutcome::Stored, ""}, {TFileOutcome::Stored, ""}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir local;
        // /up is also the folder the fake client reports after its login, and the expected calls
        // contain no "enter".
        const QString profile = WriteFile(local, "Fake.S2M", "[HostInfo]\r\nHost=fake.example.org\r\nDefaultDirectory=/up\r\n");
        QStringList arguments;
        for (const char* name : {"a.bin", "b.bin", "c.bin"})
            arguments << WriteFile(local, name, "content");
        FakeFactory factory;
        TSendSession session(nullptr, &factory);
        factory.session = &session;
        TSessionQuestions questions;
        // A number is given only while failed is 0; after a failed attempt the answer is empty, so
        // the test does not keep agreeing to new attempts.
        questions.ReconnectRun = [](int failed, TAnswerTo<std::optional<int>> answer) {
            answer(failed == 0 ? std::optional<int>(1) : std::nullopt);
        };
        session.SetQuestions(questions);
        // Must come before Open, because the client works on a copy of the script taken when it is
        // made.
        c.script(factory);
        // This setting is global and outlives the session, so each case sets its own and the test
        // puts odOverwrite back at the end.
        OverwriteDecision = c.decision;
        session.SetConnections(c.connections);
        session.SelectFiles(arguments);
        session.Open(profile);
        QString problem;
        ASSERT_TRUE(WaitUntilReady(session, &problem)) << problem.toStdString();
        QList<int> reported;
        QObject::connect(&session, &TSendSession::FileFinished, [&](int number, int, const TFileResult&) { reported << number; });
        const QList<TFileResult> results = SendAndWait(session);
        // The session is closed before the calls are compared, so that the final "quit" is in the
        // list.
        session.Quit();
        EXPECT_TRUE(WaitUntilClosed(session));
        // With two connections the order between them is not fixed, so only the number of stores
        // is checked: bare entries plus those marked [2] must come to three. One bare store and
        // two marked ones would pass as well as two and one.
        if (!c.expectedCalls.isEmpty())
            EXPECT_EQ(factory.calls, c.expectedCalls) << factory.calls.join(" | ").toStdString();
        else
            EXPECT_TRUE(factory.calls.filter("[2] store").size() + factory.calls.filter(QRegularExpression("^store")).size() == 3)
                << factory.calls.join(" | ").toStdString();
        // Files are numbered from 1 and reported in that order, whichever connection carried them
        // and even when a file was never sent.
        EXPECT_EQ(reported, (QList<int>{1, 2, 3}));
        ASSERT_EQ(results.size(), 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(results[i].outcome, c.outcomes[i].first) << results[i].problem.toStdString();
            EXPECT_TRUE(results[i].problem.contains(c.outcomes[i].second)) << results[i].problem.toStdString();
        }
    }
    OverwriteDecision = odOverwrite;
}

// A login that fails, or a default folder that cannot be entered, is said with the
// server's name and words; nothing is sent.
TEST(SessionOverFakeClient, LoginProblemsNameTheServer)
{
    // The expected text starts with the client's host and port, here fake.example.org:21. A Failed
    // login gets "the login failed:" put before the server's words, while a Refused one already
    // says what went wrong and is passed on as it is.
    const struct {
        const char* name;
        TRemoteResult login;
        const char* problem;
    } cases[] = {
        {"refused", {TRemoteOutcome::Failed, "530 Login incorrect."}, "fake.example.org:21: the login failed: 530 Login incorrect."},
        {"no folder", {TRemoteOutcome::Refused, "cannot change into the default folder '/up': 550 No such folder"},
         "fake.example.org:21: cannot change into the default folder '/up': 550 No such folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir local;
        const QString profile = WriteFile(local, "Fake.S2M", "[HostInfo]\r\nHost=fake.example.org\r\n");
        FakeFactory factory;
        factory.script.login = c.login;
        TSendSession session(nullptr, &factory);
        session.Open(profile);
        QString problem;
        EXPECT_FALSE(WaitUntilReady(session, &problem));
        EXPECT_EQ(problem, c.problem);
        EXPECT_TRUE(factory.calls.filter("store").isEmpty());
    }
}

}  // namespace

namespace {

// Start returns at once; a question about an existing target is answered a while later,
// and only then does the file go, on one connection and on several.
TEST(SessionOverFakeClient, SendReturnsAtOnceAndWaitsForALateAnswer)
{
    for (const int connections : {1, 2}) {
        SCOPED_TRACE(connections);
        QTemporaryDir local;
        const QString profile = WriteFile(local, "Fake.S2M", "[HostInfo]\r\nHost=fake.example.org\r\nDefaultDirectory=/up\r\n");
        const QStringList arguments{WriteFile(local, "a.bin", "content"), WriteFile(local, "b.bin", "content")};
        FakeFactory factory;
        // Only a.bin exists on the server, so one question is expected; b.bin is probed as absent.
        factory.script.names["a.bin"] = {TNameFacts::TState::Exists, 7};
        TSendSession session(nullptr, &factory);
        QStringList asked;
        TSessionQuestions questions;
        questions.Overwrite = [&](const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer) {
            asked << target.local.name;
            // The answer object is copied into the timer and called after the handler has
            // returned. The marker goes into the same log as the client's calls, which makes the
            // order of answer and store visible.
            QTimer::singleShot(150, [answer, &factory] {
                factory.calls << "answered";
                answer(odOverwrite);
            });
        };
        session.SetQuestions(questions);
        OverwriteDecision = odOverwrite;  // a single answer: the next target asks again
        session.SetConnections(connections);
        session.SelectFiles(arguments);
        session.Open(profile);
        QString problem;
        ASSERT_TRUE(WaitUntilReady(session, &problem)) << problem.toStdString();
        // Stays empty until the run has ended, which tells a run still going from one that ended
        // with no results.
        std::optional<QList<TFileResult>> results;
        QObject::connect(&session, &TSendSession::RunEnded, [&](const QList<TFileResult>& ended) { results = ended; });
        session.Send();
        EXPECT_FALSE(results.has_value());  // nothing was sent inside the call
        EXPECT_TRUE(session.Running());
        EXPECT_TRUE(QTest::qWaitFor([&] { return results.has_value(); }, 10000));
        EXPECT_EQ(asked, QStringList{"a.bin"});
        const qsizetype answered = factory.calls.indexOf("answered");
        // Either connection may take a.bin, so the pattern allows a prefix such as "[2] ". A
        // missing entry gives -1, which fails the comparison below just as a store that came too
        // early would.
        const qsizetype storedA = factory.calls.indexOf(QRegularExpression(R"(^(\[\d\] )?store a\.bin$)"));
        EXPECT_GE(answered, 0);
        EXPECT_GT(storedA, answered) << factory.calls.join(" | ").toStdString();
        ASSERT_TRUE(results);
        ASSERT_EQ(results->size(), 2);
        for (const TFileResult& result : *results)
            EXPECT_EQ(result.outcome, TFileOutcome::Stored) << result.problem.toStdString();
        session.Quit();
        EXPECT_TRUE(WaitUntilClosed(session));
    }
    OverwriteDecision = odOverwrite;
}

// The batch mode's further logins: with nothing to ask they go together with the first;
// where the first login may ask (ssh: a host key, a password), they wait until it has
// passed, every question answered, and then, where a login is long (ssh), log in while
// the first lists the folder and asks about the names, instead of after them (FTP: after
// them, as before). The user is asked once.
TEST(SessionOverFakeClient, FurtherLoginsStartOnceTheFirstHasPassed)
{
    // Each list is the exact start of the shared log. In the long login case with a password, "[2]
    // connect" must follow "answered" but precede "list"; in the short one it comes only after
    // "probe".
    const struct {
        const char* name;
        bool mayAsk;
        bool longLogin;
        bool asksLogin;
        QStringList start;  // the calls up to the first store
    } cases[] = {
        {"nothing to ask", false, false, false, {"connect", "[2] connect", "[3] connect", "list", "probe"}},
        {"may ask, asks nothing, long login", true, true, false, {"connect", "[2] connect", "[3] connect", "list", "probe"}},
        {"asks a password, long login", true, true, true,
         {"connect", "asked", "answered", "[2] connect", "[3] connect", "list", "probe"}},
        {"asks a password, short login (FTP): at the run", true, false, true,
         {"connect", "asked", "answered", "list", "probe", "[2] connect", "[3] connect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir local;
        const QString profile = WriteFile(local, "Fake.S2M", "[HostInfo]\r\nHost=fake.example.org\r\nDefaultDirectory=/up\r\n");
        QStringList arguments;
        for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
            arguments << WriteFile(local, name, "content");
        FakeFactory factory;
        factory.script.mayAsk = c.mayAsk;
        factory.script.longLogin = c.longLogin;
        factory.script.asksLogin = c.asksLogin;
        TSendSession session(nullptr, &factory);
        TSessionQuestions questions;
        // Both moments are written to the shared log, so a further login that started while the
        // user was still thinking would show up between "asked" and "answered".
        questions.Login = [&factory](const TLoginQuestion&, TAnswerTo<QString> answer) {
            factory.calls << "asked";
            QTimer::singleShot(100, [answer, &factory] {
                factory.calls << "answered";
                answer("secret");
            });
        };
        session.SetQuestions(questions);
        OverwriteDecision = odOverwrite;  // the names are asked about on the first connection
        session.SetConnections(3);
        session.SelectFiles(arguments);
        session.Open(profile);
        // Called right after Open and before the first login has passed; the loop has not run yet,
        // so the wait below covers all the logins that may start early.
        session.LogInTogether();
        QString problem;
        ASSERT_TRUE(WaitUntilReady(session, &problem)) << problem.toStdString();
        const QList<TFileResult> results = SendAndWait(session);
        session.Quit();
        EXPECT_TRUE(WaitUntilClosed(session));
        // Only as many calls as the case names are compared, since the stores that follow may
        // interleave differently on three connections. The probe's list of names is cut off to
        // keep the expected lists short.
        QStringList start = factory.calls.mid(0, c.start.size());
        start.replaceInStrings(QRegularExpression("^probe .*"), "probe");
        EXPECT_EQ(start.join(" | ").toStdString(), c.start.join(" | ").toStdString());
        EXPECT_EQ(factory.calls.count("asked"), c.asksLogin ? 1 : 0);
        // The pattern matches "connect" and "[2] connect" but not "connect again /up", so three
        // means one login for each connection.
        EXPECT_EQ(factory.calls.filter(QRegularExpression(R"(connect$)")).size(), 3);
        ASSERT_EQ(results.size(), 4);
        for (const TFileResult& result : results)
            EXPECT_EQ(result.outcome, TFileOutcome::Stored) << result.problem.toStdString();
    }
    OverwriteDecision = odOverwrite;
}

// A target that only the store found (the server told nothing of the name before): the
// question shows what the store learnt of it, its size and its time.
TEST(SessionOverFakeClient, TheStoresOwnFindingIsWhatTheQuestionShows)
{
    QTemporaryDir local;
    const QString profile = WriteFile(local, "Fake.S2M", "[HostInfo]\r\nHost=fake.example.org\r\nDefaultDirectory=/up\r\n");
    FakeFactory factory;
    // The probe leaves the name undecided, so the question has to come from the store itself.
    factory.script.names["x.bin"] = {TNameFacts::TState::Unknown, {}};
    // Runs inside Store and raises the Existing question the way a server's finding would. The
    // reply is ignored and the store ends as Stored in any case, because this test is only about
    // what the question shows.
    factory.script.duringStore = [](FakeClient& client, const QString& name) {
        client.asked.Existing(name, {TNameFacts::TState::Exists, 9, "2020-01-02 03:04:05"},
                              [](const std::optional<TOnExisting>&) {});
    };
    TSendSession session(nullptr, &factory);
    std::optional<TExistingTarget> asked;
    TSessionQuestions questions;
    questions.Overwrite = [&](const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer) {
        asked = target;
        answer(odOverwrite);
    };
    session.SetQuestions(questions);
    OverwriteDecision = odOverwrite;
    session.SelectFiles({WriteFile(local, "x.bin", "content")});
    session.Open(profile);
    QString problem;
    ASSERT_TRUE(WaitUntilReady(session, &problem)) << problem.toStdString();
    SendAndWait(session);
    ASSERT_TRUE(asked.has_value()) << factory.calls.join(" | ").toStdString();
    EXPECT_EQ(asked->local.name, "x.bin");
    // The local size is the seven bytes of "content"; the remote size of 9 can only have come from
    // the store's finding, so the two cannot be mixed up unnoticed.
    EXPECT_EQ(asked->local.size, 7);
    EXPECT_EQ(asked->remote.size, 9);
    EXPECT_EQ(asked->remote.modified, "2020-01-02 03:04:05");
    session.Quit();
    EXPECT_TRUE(WaitUntilClosed(session));
}

}  // namespace

namespace {

// "Trust always" keeps a certificate in the program's store; an SSH host key is ssh's to
// keep (known_hosts), so the program's store and its words about certificates stay out.
TEST(SessionOverFakeClient, TrustAlwaysKeepsCertificatesButLeavesHostKeysToSsh)
{
    // Trusted fingerprints are looked up by host and port. The host is the same in both cases, so
    // each has its own port and cannot find what the other stored.
    const struct {
        TServerIdentity::TKind kind;
        quint16 port;
        bool stored;
    } cases[] = {{TServerIdentity::TKind::Certificate, 2101, true}, {TServerIdentity::TKind::HostKey, 2202, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        QTemporaryDir local;
        const QString profile = WriteFile(local, "Fake.S2M", "[HostInfo]\r\nHost=fake.example.org\r\n");
        FakeFactory factory;
        TSendSession session(nullptr, &factory);
        TSessionQuestions questions;
        questions.Identity = [](const TServerIdentity&, TAnswerTo<TIdentityAnswer> answer) { answer(TIdentityAnswer::TrustAlways); };
        session.SetQuestions(questions);
        QStringList notices;
        QObject::connect(&session, &TSendSession::Notice, [&](const QString& text) { notices << text; });
        session.Open(profile);
        // The client is there as soon as Open returns, so the test need not wait for the login.
        // The cast holds because this session's factory makes nothing but FakeClient.
        auto* client = static_cast<FakeClient*>(session.Client());
        ASSERT_TRUE(client->asked.Identity);
        TServerIdentity identity;
        identity.kind = c.kind;
        identity.host = "fake.example.org";
        identity.port = c.port;
        // Thirty-two pairs joined by colons, "AB:AB:...", which gives 95 characters.
        identity.fingerprint = QStringList(32, "AB").join(':');
        std::optional<TIdentityAnswer> answer;
        client->asked.Identity(identity, [&](const TIdentityAnswer& given) { answer = given; });
        // The answer may come on a later turn of the loop, and the callback writes to a local
        // variable, so the test waits for it before reading.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, TIdentityAnswer::TrustAlways);
        EXPECT_EQ(TrustedFingerprint("fake.example.org", c.port), c.stored ? identity.fingerprint : QString()) << notices.join("\n").toStdString();
        // Checks both directions: a stored certificate must be mentioned in at least one notice,
        // and a host key must not bring up the word at all.
        EXPECT_EQ(notices.filter("certificate").isEmpty(), !c.stored) << notices.join("\n").toStdString();
    }
}

}  // namespace
