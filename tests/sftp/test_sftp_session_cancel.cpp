// Cancel in the middle of a run over SFTP, while the server owes the answer to a folder's
// MKDIR, to entering it, to its listing or to the probes of its names (the scripted server
// never answers): every file is reported as not sent because the run was cancelled,
// nothing more goes to the server, and the session ends with ssh.
#include "session/OverwriteDecision.h"
#include "session/SendSession.h"
#include "sftp/SftpClientFactory.h"
#include "tests/support/SessionWaits.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Stops one run per case at a point where the server stays silent, then cancels it. A script is
// text made of expect and send lines: LoginListing gives the common start, and each case adds
// lines that end in an expect with no send after it, which is where the run stalls. Expected
// derives the request list from the same text. The log is held against that list twice, by length
// before Stop to know that the stall is reached, and in full after the close to show that nothing
// followed.
const QString ServerScript = QStringLiteral(SKIFFER_SOURCE_DIR "/tests/support/scripted_sftp_server.py");

// The three READDIR lines stand before any answer because the client sends them without waiting.
// Each needs its own reply: with subShown the first gets the name and draws a fourth READDIR, so
// three end-of-file statuses (1) remain to be sent in both variants.
QByteArray LoginListing(bool subShown)
{
    return QByteArray("expect INIT\nsend VERSION 3 fsync@openssh.com=1\nexpect REALPATH .\nsend NAME /home/u\n"
                      "expect OPENDIR /home/u\nsend HANDLE d0\nexpect READDIR d0\nexpect READDIR d0\nexpect READDIR d0\n")
           + (subShown ? "send NAME sub::40755:0\nexpect READDIR d0\n" : "")
           + "send STATUS 1\nsend STATUS 1\nsend STATUS 1\nexpect CLOSE d0\nsend STATUS 0\n";
}

// Keeps what follows the seven characters of "expect ", so "expect MKDIR /home/u/sub" becomes
// "MKDIR /home/u/sub", the form the log is compared in. The send lines are dropped.
QStringList Expected(const QByteArray& script)
{
    QStringList requests;
    for (const QByteArray& line : script.split('\n'))
        if (line.startsWith("expect "))
            requests << QString::fromUtf8(line.mid(7));
    return requests;
}

TEST(SftpSessionCancel, EveryFileIsCancelledWhateverTheServerOwes)
{
    // The pieces build on each other: entering and listing end in an open request, while entered
    // and listed add the replies that let the client go on to the next step.
    const QByteArray entering = "expect REALPATH /home/u/sub\n";
    const QByteArray entered = entering + "send NAME /home/u/sub\nexpect STAT /home/u/sub\nsend ATTRS 0 40755\n";
    const QByteArray listing = "expect OPENDIR /home/u/sub\n";
    const QByteArray listed = listing + "send HANDLE d1\nexpect READDIR d1\nexpect READDIR d1\nexpect READDIR d1\n"
                                        "send STATUS 1\nsend STATUS 1\nsend STATUS 1\nexpect CLOSE d1\nsend STATUS 0\n";
    // subShown must fit the script: the folder has to be absent from the login's listing for MKDIR
    // to be sent, and present for it to be entered straight away.
    const struct {
        const char* owed;
        QByteArray script;  // after the login's listing
        bool subShown;
    } cases[] = {
        {"MKDIR", "expect MKDIR /home/u/sub\n", false},
        {"REALPATH of the folder entered", entering, true},
        {"OPENDIR of its listing", entered + listing, true},
        {"LSTAT of its names", entered + listed + "expect LSTAT /home/u/sub/b.txt\nexpect LSTAT /home/u/sub/c.txt\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owed);
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("files/sub"));
        for (const char* name : {"files/sub/b.txt", "files/sub/c.txt"}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("data\n");
        }
        const QByteArray script = LoginListing(c.subShown) + c.script;
        QFile s(dir.filePath("script"));
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(script);
        // Closing writes out the buffered text, so the server process finds the whole script when
        // it starts.
        s.close();
        const QString log = dir.filePath("log");
        QFile profile(dir.filePath("site.S2M"));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write("[HostInfo]\nProtocol=SFTP\nHost=example.org\n");
        profile.close();

        qputenv("SKIFFER_SSH", ServerScript.toLocal8Bit());
        TSftpClientFactory factory;
        factory.adjust = [&](TSftpClientSetup& setup) {
            setup.environment.insert(QStringLiteral("SKIFFER_TEST_SFTP_SCRIPT"), s.fileName());
            setup.environment.insert(QStringLiteral("SKIFFER_TEST_SFTP_LOG"), log);
            setup.replyTimeoutMs = 60000;  // Cancel alone ends the wait
        };
        TSendSession session(nullptr, &factory);
        QStringList notices;
        QObject::connect(&session, &TSendSession::Notice, [&](const QString& text) { notices << text; });
        OverwriteDecision = odOverwrite;  // asks: the targets matter
        session.SelectFiles({dir.filePath("files/sub") + u'/'});
        session.Open(profile.fileName());
        QString problem;
        ASSERT_TRUE(WaitUntilReady(session, &problem)) << problem.toStdString();
        // Connected before Send so that the end of the run can't be missed. The optional tells a
        // run that has not ended from one that ended with an empty list.
        std::optional<QList<TFileResult>> results;
        QObject::connect(&session, &TSendSession::RunEnded, [&](const QList<TFileResult>& r) { results = r; });
        session.Send();
        // Reads the log afresh on each call, since another process is writing it. A log that does
        // not exist yet counts as no requests.
        const auto requests = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
        };
        // Stop must not come before the last expected request is out, or the case would cancel at
        // an earlier step. For MKDIR that means eight requests: INIT, REALPATH, OPENDIR, three
        // READDIR, CLOSE and MKDIR.
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests().size() == Expected(script).size(); }, 10000))
            << requests().join(", ").toStdString();
        session.Stop();
        // Five seconds is far below the reply timeout of 60, so a timeout can't pass for the
        // cancel.
        ASSERT_TRUE(QTest::qWaitFor([&] { return results.has_value(); }, 5000));
        qunsetenv("SKIFFER_SSH");
        ASSERT_EQ(results->size(), 2);
        for (const TFileResult& r : *results) {
            EXPECT_EQ(r.outcome, TFileOutcome::NotSent) << r.file.name.toStdString();
            EXPECT_EQ(r.problem, NotSentCancelled) << r.file.name.toStdString();
        }
        // Quit is not called here: the session has to close as a result of Stop.
        EXPECT_TRUE(WaitUntilClosed(session, 10000));
        // Nothing went out after Cancel (ssh's input closed: the script read to its end).
        EXPECT_EQ(requests(), Expected(script));
        // A probe left unanswered by the cancel must not bring up this notice.
        EXPECT_TRUE(notices.filter(QStringLiteral("SIZE nor MLST")).isEmpty()) << notices.join('|').toStdString();
    }
}

}  // namespace
