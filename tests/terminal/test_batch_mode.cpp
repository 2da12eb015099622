// The batch mode as a script runs it: CVSendFiles --batch against the real servers on
// loopback. Wrong usage and failed sessions: the exit status, the message, nothing sent.
#include "tests/support/BatchFixture.h"

namespace {

TEST_P(BatchModeTest, SessionFailuresSendNothing)
{
    const QString file = Local("never.txt", "x");
    struct TCase {
        QString profile;
        QString message;
    };
    // Each names the server and what went wrong there in its words.
    const QString at = "127.0.0.1:" + QString::number(server.port()) + ": ";
    const TCase cases[] = {
        {MakeProfile("Unknown user.S2M", [](TProfileFields& f) { f.Username = "nobody-here"; }),
         at + "the login failed: 530 "},
        {MakeProfile("No folder.S2M", [](TProfileFields& f) { f.DefaultDirectory = "/no/such/folder"; }),
         at + "cannot change into the default folder '/no/such/folder'"},
        {MakeProfile("Closed port.S2M", [](TProfileFields& f) { f.Port = 1; }),
         "127.0.0.1:1: the login failed: Connection Refused"},
        // A name the resolver refuses without asking anyone.
        {MakeProfile("Unknown host.S2M", [](TProfileFields& f) { f.Host = "no..such-host"; }),
         "no..such-host:" + QString::number(server.port()) + ": the login failed: Address resolution error"},
        {scratch.path() + "/No such profile.S2M", "there is no profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const TProgramRun run = RunCVSendFiles({"--batch", c.profile, file});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.standardError.contains(c.message)) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains("0 of 1 files stored.")) << run.standardError.toStdString();
        EXPECT_FALSE(QFileInfo::exists(server.localPath("never.txt")));
    }
}

TEST(BatchMode, WrongUsageIsRefusedBeforeConnecting)
{
    const QString profile = "unused.S2M";
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"--batch", "--on-exists=maybe", profile, "f"}, "--on-exists takes ask, overwrite, resume or skip, not 'maybe'"},
        {{"--batch"}, "--batch needs a profile"},
        {{"--batch", "--colour", profile}, "Unknown option 'colour'"},
    };
    for (const auto& c : cases) {
        const TProgramRun run = RunCVSendFiles(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.standardError.contains(c.message)) << run.standardError.toStdString();
        EXPECT_FALSE(run.standardError.contains("SENT:"));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchModeTest, AllRealServers(), RealServerParamName);

}  // namespace
