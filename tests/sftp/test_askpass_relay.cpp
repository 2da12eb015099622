// The relay of ssh's questions: the prompts it tells apart, the askpass program started as
// ssh starts it (a real process), the token and the private folder it insists on, answers
// that come late or never.
#include "sftp/AskPassProgram.h"
#include "sftp/AskPassRelay.h"
#include "sftp/AskPassWire.h"
#include "sftp/SshPrompts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kHostKeyPrompt = QStringLiteral(
    "The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\n"
    "ED25519 key fingerprint is SHA256:Xk3bq0WmZkT4wVb6mJ0m5Y9yq4c2Jm7sSxY0a1b2c3d.\n"
    "This key is not known by any other names.\n"
    "Are you sure you want to continue connecting (yes/no/[fingerprint])? ");

// One row of the table: a prompt and what has to be read from it. An empty string means that the
// prompt does not give that part.
struct TPromptCase {
    const char* prompt;
    TSshPromptKind kind;
    const char* user;
    const char* host;
    quint16 port;
    const char* keyFile;
};

TEST(SshPrompts, EachPromptIsToldApart)
{
    const TPromptCase cases[] = {
        {"alice@example.org's password: ", TSshPromptKind::Password, "alice", "example.org", 0, ""},
        {"example.org's password:", TSshPromptKind::Password, "", "example.org", 0, ""},
        {"(bob@127.0.0.1) Password: ", TSshPromptKind::Password, "bob", "127.0.0.1", 0, ""},
        {"Enter passphrase for key '/home/a/.ssh/id_ed25519': ", TSshPromptKind::Passphrase, "", "", 0,
         "/home/a/.ssh/id_ed25519"},
        {"Enter passphrase for '/tmp/my key': ", TSshPromptKind::Passphrase, "", "", 0, "/tmp/my key"},
        // Keyboard-interactive (PAM): ssh's "(user@host) " and the server's words.
        {"(bob@host) Verification code: ", TSshPromptKind::Challenge, "bob", "host", 0, ""},
        {"(bob@host) One-time password (OATH) for `bob': ", TSshPromptKind::Challenge, "bob", "host", 0, ""},
        {"(bob@host) New password: ", TSshPromptKind::Challenge, "bob", "host", 0, ""},
        {"(bob@host) Password for bob@EXAMPLE.ORG: ", TSshPromptKind::Challenge, "bob", "host", 0, ""},
        {"(bob@corp.example@files.example.org) Password: ", TSshPromptKind::Password, "bob@corp.example",
         "files.example.org", 0, ""},
        {"(bob@host) password:", TSshPromptKind::Challenge, "bob", "host", 0, ""},
        {"Confirm user presence for key ED25519-SK SHA256:abc", TSshPromptKind::Other, "", "", 0, ""},
        // A password prompt inside other words is not one.
        {"Warning: alice@x's password: is what we want", TSshPromptKind::Other, "", "", 0, ""},
    };
    for (const TPromptCase& c : cases) {
        // Puts the prompt into the message of a failed check, since the line number is the same
        // for every row.
        SCOPED_TRACE(c.prompt);
        const TSshPrompt prompt = ClassifySshPrompt(QString::fromUtf8(c.prompt));
        EXPECT_EQ(prompt.kind, c.kind);
        EXPECT_EQ(prompt.user, QString::fromUtf8(c.user));
        EXPECT_EQ(prompt.host, QString::fromUtf8(c.host));
        EXPECT_EQ(prompt.keyFile, QString::fromUtf8(c.keyFile));
        // The words shown to the user are the prompt without the space at its end, though the
        // classification gets it untrimmed.
        EXPECT_EQ(prompt.words, QString::fromUtf8(c.prompt).trimmed());
    }
}

TEST(SshPrompts, AnUnknownHostKeyGivesTheHostKeyQuestion)
{
    const TSshPrompt bracketed = ClassifySshPrompt(kHostKeyPrompt);
    ASSERT_EQ(bracketed.kind, TSshPromptKind::HostKey);
    EXPECT_EQ(bracketed.host, "127.0.0.1");
    EXPECT_EQ(bracketed.port, 2222);
    EXPECT_EQ(bracketed.keyType, "ED25519");
    EXPECT_EQ(bracketed.fingerprint, "Xk3bq0WmZkT4wVb6mJ0m5Y9yq4c2Jm7sSxY0a1b2c3d");

    // Without brackets the port is 22. The address in parentheses is not taken as the host, and
    // the shorter "(yes/no)?" ending is recognised as well.
    const TSshPrompt plain = ClassifySshPrompt(QStringLiteral(
        "The authenticity of host 'files.example.org (192.0.2.7)' can't be established.\n"
        "ECDSA key fingerprint is SHA256:AbC+/9=.\nAre you sure you want to continue connecting (yes/no)? "));
    ASSERT_EQ(plain.kind, TSshPromptKind::HostKey);
    EXPECT_EQ(plain.host, "files.example.org");
    EXPECT_EQ(plain.port, 22);
    EXPECT_EQ(plain.keyType, "ECDSA");

    // The host as the user named it (an alias of ~/.ssh/config) is the one shown.
    const TServerIdentity named = HostKeyIdentity(bracketed, QStringLiteral("myserver"), 0);
    EXPECT_EQ(named.kind, TServerIdentity::TKind::HostKey);
    EXPECT_EQ(named.host, "myserver");
    // The port passed in was 0, meaning none was named, so the one from ssh's prompt is used.
    EXPECT_EQ(named.port, 2222);
    EXPECT_EQ(named.fingerprint, bracketed.fingerprint);
    // The single fact is the key's type.
    ASSERT_EQ(named.facts.size(), 1);
    EXPECT_EQ(named.facts[0].second, "ED25519");
}

TEST(SshPrompts, AChangedHostKeyIsRefusedWithTheWarningTheKeyOfferedAndTheOldLine)
{
    QTemporaryDir home;
    const QString known = home.filePath(QStringLiteral("known_hosts"));
    QFile file(known);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("other.example ssh-ed25519 AAAAother\n[127.0.0.1]:2222 ssh-ed25519 AAAAoldkey\n");
    file.close();
    // One arg call fills both places of %1, as ssh names the file once as advice and once as
    // "file:2".
    const QString err = QStringLiteral(
        "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
        "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
        "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
        "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
        "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\n"
        "It is also possible that a host key has just been changed.\n"
        "The fingerprint for the ED25519 key sent by the remote host is\n"
        "SHA256:NewNewNew123.\n"
        "Please contact your system administrator.\n"
        "Add correct host key in %1 to get rid of this message.\n"
        "Offending ED25519 key in %1:2\n"
        "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\n"
        "Host key verification failed.\n").arg(known);
    const std::optional<QString> failure = ChangedHostKeyFailure(err);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains("REMOTE HOST IDENTIFICATION HAS CHANGED")) << failure->toStdString();
    EXPECT_TRUE(failure->contains("IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!"));
    EXPECT_TRUE(failure->contains("The ED25519 key offered: SHA256:NewNewNew123"));
    EXPECT_TRUE(failure->contains(known + " line 2:\n  [127.0.0.1]:2222 ssh-ed25519 AAAAoldkey"));
    EXPECT_FALSE(failure->contains("@@@"));
    // An ordinary refused login gives no value, so a caller can tell it from a changed key.
    EXPECT_FALSE(ChangedHostKeyFailure(QStringLiteral("Permission denied (publickey,password).\n")));
}

TEST(AskPassWire, RequestsAreReadWholeOrRefused)
{
    // The request is the token, the prompt's length and the prompt, parted by line ends:
    // "tok\n8\na\nprompt". Because the length is counted, the prompt may contain line ends of its
    // own.
    const std::string whole = EncodeAskPassRequest({"tok", "a\nprompt"});
    TAskPassRequest request;
    ASSERT_EQ(ParseAskPassRequest(whole, request), TAskPassParse::Complete);
    EXPECT_EQ(request.token, "tok");
    EXPECT_EQ(request.prompt, "a\nprompt");
    // A socket may deliver a request in pieces, so each shorter beginning, the empty one included,
    // has to mean "read on" and not "refuse".
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_EQ(ParseAskPassRequest(whole.substr(0, cut), request), TAskPassParse::Incomplete) << cut;
    // In order: no token, a length that is no number, a negative one, one byte more than
    // announced, a length too large to accept, a token that never ends and a length that never
    // ends. The last two have no closing line end; taken as incomplete, they would keep the reader
    // gathering bytes without limit.
    const std::string malformed[] = {
        "\n3\nabc", "tok\nx\nabc", "tok\n-1\n", "tok\n3\nabcd", "tok\n99999999\n", std::string(200, 't'),
        "tok\n" + std::string(20, '1'),
    };
    for (const std::string& bytes : malformed)
        EXPECT_EQ(ParseAskPassRequest(bytes, request), TAskPassParse::Malformed) << bytes;
}

// ssh's side: the program started with the prompt and the relay's variables.
class AskPassRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        AskPassProgram() = QStringLiteral(SKIFFER_PROGRAM);
        relay = std::make_unique<TAskPassRelay>(site);
        ASSERT_TRUE(relay->Start().ok());
        // Tests that change `questions` afterwards call SetQuestions again, so the relay does not
        // have to notice changes by itself.
        relay->SetQuestions(questions);
    }
    void TearDown() override
    {
        // Runs while the relay still exists. The wait keeps a QProcess from being destroyed with
        // its program still running.
        for (auto& process : processes) {
            process->kill();
            process->waitForFinished();
        }
    }

    // The socket path and token of the earlier relay end with it, and so do spies on it, so a test
    // calls this before it starts an askpass program or makes a spy.
    void Restart(TAskPassRelay::TSite newSite)
    {
        site = std::move(newSite);
        relay = std::make_unique<TAskPassRelay>(site);
        ASSERT_TRUE(relay->Start().ok());
        relay->SetQuestions(questions);
    }

    // Every login question is noted in `asked` and answered "typed1", "typed2"...
    void AnswerTyped(QList<TLoginQuestion>& asked)
    {
        questions.Login = [&asked](const TLoginQuestion& question, TAnswerTo<QString> answer) {
            asked << question;
            // The question was added just before, so the first answer is already "typed1".
            answer(QStringLiteral("typed%1").arg(asked.size()));
        };
        relay->SetQuestions(questions);
    }

    // Only starts the program; the caller waits with Ended. `change` runs after the relay's
    // variables are in, so it can replace them. The returned pointer stays valid until the fixture
    // goes, because the list holds owning pointers and its growth does not move the processes.
    QProcess* StartAskPass(const QString& prompt, const std::function<void(QProcessEnvironment&)>& change = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        relay->AddTo(environment);
        if (change)
            change(environment);
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        // As ssh does it: the program named by SSH_ASKPASS, with the prompt as its only argument.
        process->start(environment.value(QStringLiteral("SSH_ASKPASS")), {prompt});
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // Waits (in the event loop, so the relay answers) for the process to end.
    static bool Ended(QProcess* process)
    {
        // A process that has already ended will not signal again, so waiting for it would run into
        // the time-out.
        if (process->state() == QProcess::NotRunning)
            return true;
        QSignalSpy finished(process, &QProcess::finished);
        return finished.wait(20000);
    }

    // No password is set, so by default a password prompt goes to the user.
    TAskPassRelay::TSite site {QStringLiteral("files.example.org"), 2222, QStringLiteral("alice"), QString()};
    TRemoteQuestions questions;
    std::unique_ptr<TAskPassRelay> relay;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(AskPassRelay, ThePasswordAskedGoesBackToTheAskPassProgramEvenWhenItComesLate)
{
    QList<TLoginQuestion> asked;
    questions.Login = [&](const TLoginQuestion& question, TAnswerTo<QString> answer) {
        asked << question;
        // The handler returns at once and the answer comes 300 ms later, through a copy held by
        // the timer; the relay has to keep the askpass program waiting until then.
        QTimer::singleShot(300, [answer] { answer(QStringLiteral("s3cret")); });
    };
    relay->SetQuestions(questions);
    QSignalSpy waiting(relay.get(), &TAskPassRelay::Waiting);
    QProcess* askpass = StartAskPass(QStringLiteral("alice@files.example.org's password: "));
    ASSERT_TRUE(Ended(askpass));
    // The question was up meanwhile: the client holds its time-out for the server.
    ASSERT_EQ(waiting.size(), 2);
    // First true when the question goes up, then false when it is answered.
    EXPECT_TRUE(waiting[0][0].toBool());
    EXPECT_FALSE(waiting[1][0].toBool());
    EXPECT_EQ(askpass->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(askpass->exitCode(), 0) << askpass->readAllStandardError().toStdString();
    // The answer is printed as one line, and ssh takes what stands before the line end.
    EXPECT_EQ(askpass->readAllStandardOutput(), "s3cret\n");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].need, TLoginNeed::Password);
    EXPECT_EQ(asked[0].user, "alice");
    EXPECT_EQ(asked[0].host, "files.example.org");
    EXPECT_EQ(asked[0].prompt, "alice@files.example.org's password:");
    EXPECT_TRUE(asked[0].refused.isEmpty());
    EXPECT_EQ(relay->LastPassword(), "s3cret");

    // A passphrase is asked with ssh's words; Cancel (no answer) ends the program with 1.
    questions.Login = [&](const TLoginQuestion& question, TAnswerTo<QString> answer) {
        asked << question;
        answer(QString());
    };
    relay->SetQuestions(questions);
    askpass = StartAskPass(QStringLiteral("Enter passphrase for key '/k/id_ed25519': "));
    ASSERT_TRUE(Ended(askpass));
    EXPECT_EQ(askpass->exitCode(), 1);
    // Nothing at all is printed on Cancel: with exit code 1 ssh sees that no answer was given, and
    // an empty line cannot pass for an empty passphrase.
    EXPECT_TRUE(askpass->readAllStandardOutput().isEmpty());
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].prompt, "Enter passphrase for key '/k/id_ed25519':");
}

TEST_F(AskPassRelay, TheProfilesPasswordAnswersFirstARefusedOneIsAskedThreeTimesAtMost)
{
    Restart({QStringLiteral("h"), 22, QStringLiteral("alice"), QStringLiteral("fromprofile")});
    QList<TLoginQuestion> asked;
    AnswerTyped(asked);
    const QString prompt = QStringLiteral("alice@h's password: ");
    // ssh repeats its prompt when a password was refused. The first start is answered by the
    // profile, the next three by the user, and the fifth is not asked any more: no output and exit
    // code 1.
    const QByteArray expected[] = {"fromprofile\n", "typed1\n", "typed2\n", "typed3\n", ""};
    for (const QByteArray& answer : expected) {
        QProcess* askpass = StartAskPass(prompt);
        ASSERT_TRUE(Ended(askpass));
        EXPECT_EQ(askpass->readAllStandardOutput(), answer);
        EXPECT_EQ(askpass->exitCode(), answer.isEmpty() ? 1 : 0);
    }
    ASSERT_EQ(asked.size(), 3);
    // Even the first question carries the refusal, since the profile's password was tried and
    // turned down before it.
    for (const TLoginQuestion& question : asked)
        EXPECT_EQ(question.refused, "Permission denied");
}

TEST_F(AskPassRelay, KeyboardInteractiveChallengesAreAskedInSshsWordsNeverAnsweredByTheProfile)
{
    Restart({QStringLiteral("h"), 22, QStringLiteral("alice"), QStringLiteral("fromprofile")});
    QList<TLoginQuestion> asked;
    AnswerTyped(asked);
    // Made after Restart, which replaced the relay.
    QSignalSpy given(relay.get(), &TAskPassRelay::PasswordGiven);
    // A code before the password (a PAM stack may ask it first), the password, then the
    // code again: the server refused the first.
    const struct {
        const char* prompt;
        QByteArray answer;
    } steps[] = {
        {"(alice@h) Verification code: ", "typed1\n"},
        {"(alice@h) Password: ", "fromprofile\n"},
        {"(alice@h) Verification code: ", "typed2\n"},
        {"(alice@h) One-time password (OATH) for `alice': ", "typed3\n"},
    };
    // A refusal is recognised by the same words coming again. The second "Verification code"
    // therefore counts as refused, while the "One-time password" prompt is new and counts as a
    // first try.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.prompt);
        QProcess* askpass = StartAskPass(QString::fromUtf8(step.prompt));
        ASSERT_TRUE(Ended(askpass));
        EXPECT_EQ(askpass->readAllStandardOutput(), step.answer);
    }
    // Four prompts but three questions: the profile answered "Password: " itself, so asked[1] is
    // the repeated code and asked[2] the one-time password.
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0].prompt, "(alice@h) Verification code:");
    EXPECT_EQ(asked[0].user, "alice");
    EXPECT_EQ(asked[0].need, TLoginNeed::Password);
    EXPECT_TRUE(asked[0].refused.isEmpty());
    EXPECT_EQ(asked[1].refused, "Permission denied");
    EXPECT_EQ(asked[2].prompt, "(alice@h) One-time password (OATH) for `alice':");
    EXPECT_TRUE(asked[2].refused.isEmpty());
    // Only the profile's password counts as the login's password (for further connections).
    ASSERT_EQ(given.size(), 1);
    EXPECT_EQ(given[0][0].toString(), "fromprofile");
    EXPECT_EQ(relay->LastPassword(), "fromprofile");

    // A prompt given no answer (Cancel, or no terminal) is not put to the user again when
    // ssh asks it once more; other words still are.
    questions.Login = [&](const TLoginQuestion& question, TAnswerTo<QString> answer) {
        asked << question;
        answer(QString());
    };
    relay->SetQuestions(questions);
    // Three starts bring the total from 3 to only 5 questions: the second "Token" ends with 1
    // without being shown. "Verification code" was answered earlier, not cancelled, so it is still
    // put to the user.
    for (const char* prompt : {"(alice@h) Token: ", "(alice@h) Token: ", "(alice@h) Verification code: "}) {
        QProcess* askpass = StartAskPass(QString::fromUtf8(prompt));
        ASSERT_TRUE(Ended(askpass));
        EXPECT_EQ(askpass->exitCode(), 1);
    }
    ASSERT_EQ(asked.size(), 5);
    EXPECT_EQ(asked[3].prompt, "(alice@h) Token:");
    EXPECT_EQ(asked[4].prompt, "(alice@h) Verification code:");
}

TEST_F(AskPassRelay, APasswordInTheKeyringIsReadOnlyWhenThePromptComes)
{
    int reads = 0;
    TAskPassRelay::TSite keyring {QStringLiteral("h"), 22, QStringLiteral("alice"), {}, [&] {
                                      ++reads;
                                      return QStringLiteral("fromkeyring");
                                  }};
    Restart(keyring);
    // Starting the relay must not touch the keyring, since a login by key may never need the
    // password.
    EXPECT_EQ(reads, 0);
    QSignalSpy given(relay.get(), &TAskPassRelay::PasswordGiven);
    QProcess* askpass = StartAskPass(QStringLiteral("alice@h's password: "));
    ASSERT_TRUE(Ended(askpass));
    EXPECT_EQ(askpass->readAllStandardOutput(), "fromkeyring\n");
    EXPECT_EQ(reads, 1);
    // A password from the keyring is announced just like one kept in the profile.
    ASSERT_EQ(given.size(), 1);
    EXPECT_EQ(given[0][0].toString(), "fromkeyring");
}

TEST_F(AskPassRelay, TheHostKeyIsTheIdentityQuestionTrustAnswersYesCancelNo)
{
    QList<TServerIdentity> shown;
    // Captured by reference, so changing it below changes the handler's answer without another
    // SetQuestions.
    TIdentityAnswer next = TIdentityAnswer::TrustAlways;
    questions.Identity = [&](const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer) {
        shown << identity;
        answer(next);
    };
    relay->SetQuestions(questions);
    QProcess* askpass = StartAskPass(kHostKeyPrompt);
    ASSERT_TRUE(Ended(askpass));
    EXPECT_EQ(askpass->readAllStandardOutput(), "yes\n");
    EXPECT_FALSE(relay->HostKeyRefused());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].kind, TServerIdentity::TKind::HostKey);
    EXPECT_EQ(shown[0].host, "files.example.org");
    EXPECT_EQ(shown[0].port, 2222);
    EXPECT_EQ(shown[0].fingerprint, "Xk3bq0WmZkT4wVb6mJ0m5Y9yq4c2Jm7sSxY0a1b2c3d");

    next = TIdentityAnswer::Cancel;
    askpass = StartAskPass(kHostKeyPrompt);
    ASSERT_TRUE(Ended(askpass));
    // Refusing a host key is an answer ssh understands, so "no" is printed with exit code 0. This
    // differs from a cancelled password, where nothing is printed and the code is 1.
    EXPECT_EQ(askpass->readAllStandardOutput(), "no\n");
    EXPECT_EQ(askpass->exitCode(), 0);
    EXPECT_TRUE(relay->HostKeyRefused());
}

TEST_F(AskPassRelay, AWrongTokenOrAFolderOpenToOthersIsRefusedAndNothingIsAsked)
{
    int asked = 0;
    questions.Login = [&](const TLoginQuestion&, TAnswerTo<QString> answer) {
        ++asked;
        // Would appear in the program's output if a refused request were answered after all.
        answer(QStringLiteral("never"));
    };
    relay->SetQuestions(questions);
    QSignalSpy refused(relay.get(), &TAskPassRelay::Refused);
    const QString prompt = QStringLiteral("alice@h's password: ");

    // The replacement goes in after the relay's own token, so the program reaches the right socket
    // with the wrong token and it is the relay that refuses.
    QProcess* askpass = StartAskPass(prompt, [](QProcessEnvironment& environment) {
        environment.insert(QString::fromLatin1(kAskPassTokenVariable), QStringLiteral("0123456789abcdef"));
    });
    ASSERT_TRUE(Ended(askpass));
    EXPECT_EQ(askpass->exitCode(), 1);
    EXPECT_TRUE(askpass->readAllStandardOutput().isEmpty());
    EXPECT_EQ(refused.size(), 1);

    // The askpass side will not give a prompt to a socket in a folder others can enter.
    const QString folder = QFileInfo(relay->SocketPath()).path();
    // The token is right this time; the folder's mode alone must stop the askpass program.
    ASSERT_EQ(chmod(folder.toLocal8Bit().constData(), 0755), 0);
    askpass = StartAskPass(prompt);
    ASSERT_TRUE(Ended(askpass));
    EXPECT_EQ(askpass->exitCode(), 1);
    EXPECT_TRUE(askpass->readAllStandardError().contains("not 0700")) << "the refusal names the reason";
    // Put back before the next step, so that the link is the only thing left to refuse.
    ASSERT_EQ(chmod(folder.toLocal8Bit().constData(), 0700), 0);

    // Nor to a socket path that is a link into another folder.
    QTemporaryDir other;
    const QString link = other.filePath(QStringLiteral("s"));
    ASSERT_TRUE(QFile::link(relay->SocketPath(), link));
    // The link's own folder is private too, so a check of that folder's mode alone would let this
    // path through.
    ASSERT_EQ(chmod(other.path().toLocal8Bit().constData(), 0700), 0);
    askpass = StartAskPass(prompt, [&](QProcessEnvironment& environment) {
        environment.insert(QString::fromLatin1(kAskPassSocketVariable), link);
    });
    ASSERT_TRUE(Ended(askpass));
    EXPECT_EQ(askpass->exitCode(), 1);
    // One count for all three attempts: none of them reached the user.
    EXPECT_EQ(asked, 0);
}

TEST_F(AskPassRelay, TheFolderIsPrivateAndGoesWithTheRelay)
{
    const QString folder = QFileInfo(relay->SocketPath()).path();
    struct stat st {};
    // lstat looks at the folder itself and would not follow a link put in its place.
    ASSERT_EQ(lstat(folder.toLocal8Bit().constData(), &st), 0);
    // The mask covers the set-user-ID, set-group-ID and sticky bits too, so the mode has to be
    // exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(PrivateFolderProblem(relay->SocketPath().toStdString()).empty());
    // Starts empty, so the values checked below can only come from the relay.
    QProcessEnvironment environment;
    relay->AddTo(environment);
    // With "force" ssh uses the askpass program even when it has a terminal to ask on.
    EXPECT_EQ(environment.value("SSH_ASKPASS_REQUIRE"), "force");
    EXPECT_EQ(environment.value("SSH_ASKPASS"), SKIFFER_PROGRAM);
    EXPECT_GE(environment.value(kAskPassTokenVariable).size(), 64);
    relay.reset();
    // The whole folder has to go, not only the socket in it.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(AskPassRelay, AnAskPassProgramStillWaitingEndsWithOneWhenTheSessionGoes)
{
    TAnswerTo<QString> kept;
    bool asked = false;
    questions.Login = [&](const TLoginQuestion&, TAnswerTo<QString> answer) {
        asked = true;
        // Keeping the answer without calling it leaves the question open and the askpass program
        // waiting.
        kept = answer;
    };
    relay->SetQuestions(questions);
    QProcess* askpass = StartAskPass(QStringLiteral("alice@h's password: "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, 20000));
    EXPECT_EQ(askpass->state(), QProcess::Running);
    // The relay goes with a question still open. The program must then end by itself, or ssh would
    // wait for it forever, and the kept answer must stay callable without a relay behind it.
    relay.reset();
    ASSERT_TRUE(Ended(askpass));
    EXPECT_EQ(askpass->exitCode(), 1);
    EXPECT_TRUE(askpass->readAllStandardOutput().isEmpty());
    kept(QStringLiteral("too late"));  // the face answers after all: nobody hears it
}

TEST_F(AskPassRelay, AnAnswerAfterTheAskPassProgramWasKilledIsDropped)
{
    TAnswerTo<QString> kept;
    questions.Login = [&](const TLoginQuestion&, TAnswerTo<QString> answer) { kept = answer; };
    relay->SetQuestions(questions);
    QProcess* askpass = StartAskPass(QStringLiteral("alice@h's password: "));
    // `kept` is empty until the handler runs, so it also tells when the question has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(kept); }, 20000));
    askpass->kill();
    ASSERT_TRUE(Ended(askpass));
    // Gives the event loop time to tell the relay that the connection is gone before the answer is
    // given.
    QTest::qWait(50);
    kept(QStringLiteral("late"));
    // The relay still serves the next prompt.
    questions.Login = [](const TLoginQuestion&, TAnswerTo<QString> answer) { answer(QStringLiteral("next")); };
    relay->SetQuestions(questions);
    askpass = StartAskPass(QStringLiteral("alice@h's password: "));
    ASSERT_TRUE(Ended(askpass));
    // Shows that neither the lost connection nor the late answer disturbed the relay, and that
    // "late" did not end up in the next program's output.
    EXPECT_EQ(askpass->readAllStandardOutput(), "next\n");
}

TEST(AskPassMode, OnlyTheRelaysVariablesAndOnePromptMakeTheAskPassMode)
{
    // The variables may be set where the tests run, so they are cleared to begin from a known
    // state.
    qunsetenv(kAskPassSocketVariable);
    qunsetenv(kAskPassTokenVariable);
    char program[] = "CVSendFiles";
    char prompt[] = "x's password: ";
    char* argv[] = {program, prompt, nullptr};
    // A false result means that this is not an askpass start. The conditions are added one at a
    // time: first neither variable, then the socket without a token, then both variables but no
    // prompt.
    EXPECT_FALSE(RunAskPassMode(2, argv));
    qputenv(kAskPassSocketVariable, "/nonexistent/s");
    EXPECT_FALSE(RunAskPassMode(2, argv));
    qputenv(kAskPassTokenVariable, "t");
    EXPECT_FALSE(RunAskPassMode(1, argv));
    EXPECT_EQ(RunAskPassMode(2, argv), 1);  // no private folder there: refused
    // The environment belongs to the whole test program; left set, these values would pass to
    // programs started by later tests.
    qunsetenv(kAskPassSocketVariable);
    qunsetenv(kAskPassTokenVariable);
}

}  // namespace
