// The SFTP client's exchanges, request by request, against a scripted server standing in
// for ssh: what it sends, and how it takes hostile or broken answers (a shell's banner, a
// packet too long, a reply to an id never sent, names no file can have, a server that
// stops answering, ssh ending mid-file, refusals and a copy of another size).
#include "sftp/SftpClient.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>

namespace {

const QString ServerScript = QStringLiteral(SKIFFER_SOURCE_DIR "/tests/support/scripted_sftp_server.py");

// INIT, VERSION (with fsync, no limits: writes of 32 KiB), the current folder.
const char* const Hello = "expect INIT\n"
                          "send VERSION 3 fsync@openssh.com=1\n"
                          "expect REALPATH .\n"
                          "send NAME /home/u\n";

// Kinds are kept as text so that the tables can name the outcomes of logins and of stores in the
// same way. A call that never answered gets the kind "none", which matches no row.
struct Outcome {
    QString kind;  // "Done", "Refused", "Failed", "Cancelled", "Stored", "Skipped"
    QString words;
};

// Ties one script to one client, with the script, the server's log and the local file in a folder
// of their own. Tests that need another setup copy this client's and start a second client, which
// then plays the same script and writes the same log.
class Scripted {
public:
    // Writes the script and prepares the client, but starts nothing: the server process comes with
    // Connect. The script file is closed first, since another process will read it. keepTimes is
    // on, so a store asks for a SETSTAT unless the test turns it off.
    explicit Scripted(const QByteArray& script, int replyTimeoutMs = 5000)
    {
        QFile f(dir_.filePath(QStringLiteral("script")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script);
        f.close();
        TSftpClientSetup setup;
        setup.command.program = ServerScript;
        setup.command.arguments = {QStringLiteral("-s"), QStringLiteral("--"), QStringLiteral("h"), QStringLiteral("sftp")};
        setup.environment.insert(QStringLiteral("SKIFFER_TEST_SFTP_SCRIPT"), f.fileName());
        setup.environment.insert(QStringLiteral("SKIFFER_TEST_SFTP_LOG"), dir_.filePath(QStringLiteral("log")));
        setup.replyTimeoutMs = replyTimeoutMs;
        setup.keepTimes = true;
        client_ = std::make_unique<TSftpClient>(std::move(setup));
        QObject::connect(client_.get(), &TRemoteClient::Note, [this](const QString& t) { notes_ << t; });
    }
    TSftpClient& Client() { return *client_; }
    // The name is the same on each call, so a later call replaces the file. The data is on disk
    // once f goes out of scope, before the caller has the path.
    QString Local(const QByteArray& data)
    {
        const QString path = dir_.filePath(QStringLiteral("local.bin"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }
    // The requests the server read, one line each.
    QStringList Requests() const
    {
        // Read afresh on each call, so tests can poll it while the server is still running. Before
        // the server has made its log the list is empty.
        QFile f(dir_.filePath(QStringLiteral("log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The log ends in a newline, and without SkipEmptyParts that would add an empty entry and
        // put comparisons and counts off by one.
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Runs the event loop until the callback comes, and returns empty after 15 seconds. T has to
    // be given at the call: a generic lambda only converts to the std::function parameter when
    // nothing is left to deduce. The client is not touched here, so it also serves clients made
    // outside this class.
    template <typename T>
    std::optional<T> Wait(std::function<void(std::function<void(const T&)>)> call)
    {
        std::optional<T> result;
        QEventLoop loop;
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        call([&](const T& value) {
            result = value;
            loop.quit();
        });
        // A result delivered inside the call has already sent its quit, which a loop not yet
        // running ignores. Starting the loop then would wait out the whole limit.
        if (!result)
            loop.exec();
        return result;
    }
    QStringList notes_;

private:
    // Declared before the client so that it is destroyed after it: the script and the log stay in
    // place while the client is being taken down.
    QTemporaryDir dir_;
    std::unique_ptr<TSftpClient> client_;
};

// The enum's value is the index, so the names have to stand in the order of TRemoteOutcome's
// values. A value added or moved there needs the same change here.
QString KindOf(TRemoteOutcome o)
{
    constexpr const char* names[] = {"Done", "Refused", "Failed", "Cancelled"};
    return QLatin1String(names[int(o)]);
}

// Indexed in the same way, but by TStoreOutcome, where a store has Skipped in the second place.
QString KindOf(TStoreOutcome o)
{
    constexpr const char* names[] = {"Stored", "Skipped", "Failed", "Cancelled"};
    return QLatin1String(names[int(o)]);
}

// A login that never answers becomes the kind "none", so the comparison in the test fails with
// readable text and no empty optional is dereferenced.
Outcome Connect(Scripted& s)
{
    const auto r = s.Wait<TRemoteResult>([&](auto done) { s.Client().Connect(done); });
    return r ? Outcome{KindOf(r->outcome), r->problem} : Outcome{QStringLiteral("none"), {}};
}

// Each script breaks the login at one point, and the words show that the client names the right
// cause. The banner's first four bytes would be a huge packet length, yet the user must hear that
// it is not SFTP. In the packet that is too short, the length 7 is right for 1 + 4 + 2 bytes; only
// the fields inside ask for more. "ssh: ssh:" is no slip: ssh's own line starts with its name.
TEST(SftpProtocol, LoginFaults)
{
    const struct {
        const char* name;
        QByteArray script;
        const char* kind;
        const char* words;
    } cases[] = {
        {"a shell's banner before VERSION", "expect INIT\ntext 'Welcome to the host!\\n'\nhang\n", "Failed",
         "something other than SFTP before its version"},
        {"ssh ends before VERSION, saying why", "stderr 'ssh: connect to host h port 22: Connection refused'\nexit 255\n",
         "Failed", "ssh ended with exit status 255 before SFTP started (ssh: ssh: connect to host h port 22: Connection refused)"},
        {"version 2", "expect INIT\nsend VERSION 2\nhang\n", "Failed", "version 3 is needed"},
        {"a reply to an id never sent", "expect INIT\nsend VERSION 3\nexpect REALPATH .\nsend-id 77 NAME /x\nhang\n", "Failed",
         "request 77, which was never sent"},
        {"a packet too long", "expect INIT\nsend VERSION 3\nexpect REALPATH .\nraw 00100000 68\nhang\n", "Failed",
         "a packet longer than"},
        {"a packet shorter than its fields", "expect INIT\nsend VERSION 3\nexpect REALPATH .\nraw 00000007 68 00000001 0000\nhang\n",
         "Failed", "ends before its fields do"},
        {"REALPATH refused", "expect INIT\nsend VERSION 3\nexpect REALPATH .\nsend STATUS 3 'no home'\nhang\n", "Failed",
         "the server did not name its current folder: no home"},
        {"the default folder is a file",
         QByteArray(Hello) + "expect REALPATH /home/u/in\nsend NAME /home/u/in\nexpect STAT /home/u/in\nsend ATTRS 5 100644\nhang\n",
         "Refused", "cannot change into the default folder 'in': /home/u/in is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s(c.script);
        Outcome o;
        // Scripted offers no way to set a default folder, so this case copies the setup, the
        // script's path included, and runs a client of its own. The one inside s is never
        // connected, and the script is played once.
        if (QByteArray(c.name).startsWith("the default folder")) {
            // The default folder comes with the setup.
            o = [&] {
                TSftpClientSetup setup = s.Client().Setup();
                setup.defaultFolder = QStringLiteral("in");
                // Lives only inside this lambda. The outcome is copied into strings before the
                // client and its server process go.
                TSftpClient client(setup);
                const auto r = s.Wait<TRemoteResult>([&](auto done) { client.Connect(done); });
                return r ? Outcome{KindOf(r->outcome), r->problem} : Outcome{QStringLiteral("none"), {}};
            }();
        } else {
            o = Connect(s);
        }
        EXPECT_EQ(o.kind, QLatin1String(c.kind));
        EXPECT_TRUE(o.words.contains(QLatin1String(c.words))) << o.words.toStdString();
    }
}

TEST(SftpProtocol, ListingsFromTheAttributesAndNamesNoFileCanHave)
{
    // The server reads three READDIRs before it answers the first, so a client that waited for
    // each answer before asking again would stall here.
    const QByteArray list = QByteArray(Hello) + "expect OPENDIR /home/u\nsend HANDLE d1\n"
                                                "expect READDIR d1\nexpect READDIR d1\nexpect READDIR d1\n";
    {
        // An entry is written as name, size, octal mode and time. The first NAME and the second
        // each bring one more READDIR, the first STATUS 1 brings none, and the last two are
        // answered the same way: 3 + 2 = 5 requests for two packets of names.
        Scripted s(list + "send NAME .:0:40755:0 a.txt:5:100640:1600000000 sub::40700:1600000000\n"
                          "send NAME link:9:120777:1600000000\nsend STATUS 1\n"
                          // Each NAME brought one more READDIR: three stay in flight.
                          "expect READDIR d1\nexpect READDIR d1\nsend STATUS 1\nsend STATUS 1\nexpect CLOSE d1\nsend STATUS 0\n");
        ASSERT_EQ(Connect(s).kind, QStringLiteral("Done"));
        const auto l = s.Wait<TRemoteListing>([&](auto done) { s.Client().List(done); });
        ASSERT_TRUE(l && l->result.ok()) << (l ? l->result.problem.toStdString() : "no result");
        EXPECT_TRUE(l->whole);
        // Four names were sent, and the one for the folder itself is left out.
        ASSERT_EQ(l->entries.size(), 3);
        EXPECT_EQ(l->entries[0].name, QStringLiteral("a.txt"));
        EXPECT_EQ(l->entries[0].attributes, QStringLiteral("-rw-r-----"));
        EXPECT_EQ(l->entries[0].size, 5);
        EXPECT_EQ(l->entries[0].modifiedAt.toSecsSinceEpoch(), 1600000000);
        EXPECT_TRUE(l->entries[1].folder);
        EXPECT_EQ(l->entries[1].attributes, QStringLiteral("drwx------"));
        EXPECT_EQ(l->entries[2].attributes, QStringLiteral("lrwxrwxrwx"));
        // The mode 120777 is that of the link itself, so it is listed as a link and not as a
        // folder, whatever it points to.
        EXPECT_FALSE(l->entries[2].folder);
        EXPECT_EQ(s.Requests(), (QStringList{"INIT", "REALPATH .", "OPENDIR /home/u", "READDIR d1", "READDIR d1",
                                             "READDIR d1", "READDIR d1", "READDIR d1", "CLOSE d1"}));
    }
    // A slash would let a name point into another folder, and a null byte would end it early
    // wherever it is handed on as a C string. The backslash is doubled so that the escape reaches
    // the script, which turns it into the byte.
    for (const char* bad : {"a/b:1:100644:0", "'a\\x00b:1:100644:0'"}) {
        SCOPED_TRACE(bad);
        // After the bad name the script expects no further READDIR: the two still owed are
        // answered, and then the handle has to be closed. The good entry beside it does not save
        // the listing, which fails as a whole.
        Scripted s(list + "send NAME ok:1:100644:0 " + bad + "\nsend STATUS 1\nsend STATUS 1\nexpect CLOSE d1\nsend STATUS 0\nhang\n");
        ASSERT_EQ(Connect(s).kind, QStringLiteral("Done"));
        const auto l = s.Wait<TRemoteListing>([&](auto done) { s.Client().List(done); });
        ASSERT_TRUE(l.has_value());
        EXPECT_EQ(l->result.outcome, TRemoteOutcome::Failed);
        EXPECT_FALSE(l->whole);
        EXPECT_TRUE(l->result.problem.contains(QStringLiteral("cannot be a file's"))) << l->result.problem.toStdString();
        // The connection stands.
        EXPECT_EQ(s.Client().State(), TConnectionState::Ready);
    }
}

TEST(SftpProtocol, AServerThatStopsAnsweringFailsTheCall)
{
    // The server reads the MKDIR and then keeps silent. With a limit of 300 ms the client's own
    // timer has to end the call, long before the 15 seconds after which Wait gives up.
    Scripted s(QByteArray(Hello) + "expect MKDIR /home/u/new\nhang\n", 300);
    ASSERT_EQ(Connect(s).kind, QStringLiteral("Done"));
    const auto r = s.Wait<TRemoteResult>([&](auto done) { s.Client().MakeFolder(QStringLiteral("new"), done); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->outcome, TRemoteOutcome::Failed);
    EXPECT_TRUE(r->problem.contains(QStringLiteral("stopped answering"))) << r->problem.toStdString();
}

TEST(SftpProtocol, StoreExchangesAndTheirFaults)
{
    // Once the handle is there, the writes and all that follows them go at once (ids 3 on:
    // WRITE, fsync, CLOSE, SETSTAT, STAT); the server answers them in order.
    const QByteArray open = QByteArray(Hello) + "expect OPEN /home/u/f.bin\nsend HANDLE f1\nexpect WRITE f1\n";
    // The server reads five requests before its first answer, so a client that waited between them
    // would stall. Ids 1 and 2 went to REALPATH and OPEN, which makes the WRITE 3, the fsync 4,
    // the CLOSE 5, the SETSTAT 6 and the STAT 7.
    const QByteArray burst = open + "expect EXTENDED fsync@openssh.com\nexpect CLOSE f1\nexpect SETSTAT /home/u/f.bin\n"
                                    "expect STAT /home/u/f.bin\n";
    const QStringList all = {"INIT", "REALPATH .", "OPEN /home/u/f.bin", "WRITE f1", "EXTENDED fsync@openssh.com", "CLOSE f1",
                             "SETSTAT /home/u/f.bin", "STAT /home/u/f.bin"};
    // For 100000 bytes: three writes of 32768 make 98304, and a fourth takes the remaining 1696.
    const QByteArray fourWrites = QByteArray(Hello) + "expect OPEN /home/u/f.bin\nsend HANDLE f1\n"
                                  "expect WRITE f1\nexpect WRITE f1\nexpect WRITE f1\nexpect WRITE f1\n"
                                  "expect EXTENDED\nexpect CLOSE f1\nexpect SETSTAT\nexpect STAT\n";
    // What a refusal means does not depend on the answers behind it: a write or a close that was
    // refused fails the file even when STAT then gives the full size. When only the check is lost
    // the data was closed whole, but the result is still Failed, with the check as Lost. An empty
    // list of requests leaves the log unchecked.
    const struct {
        const char* name;
        QByteArray script;
        const char* kind;
        const char* words;  // in the problem, or in a note for a stored file
        QStringList requests;
        // Empty where the row names no check. A file that was not stored is still held to the rule
        // that its check did not pass.
        std::optional<TStoreCheck> check = std::nullopt;
        int size = 5;         // bytes of the local file (32 KiB per write)
        bool cancel = false;  // Abort at the first progress
    } cases[] = {
        {"stored, synced, time kept, size checked",
         burst + "send STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend ATTRS 5\n", "Stored", "", all,
         TStoreCheck::Passed},
        {"a refused time is a warning",
         burst + "send STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend STATUS 3 'not yours'\nsend ATTRS 5\n", "Stored",
         "could not be kept: not yours", all, TStoreCheck::Passed},
        {"a copy of another size", burst + "send STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend ATTRS 3\n",
         "Failed", "the server holds 3 bytes", all},
        {"a write refused while its CLOSE is in flight",
         burst + "send STATUS 4 'disk full'\nsend STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend ATTRS 5\nhang\n", "Failed",
         "disk full", all},
        // The writes behind the refused one were done: the copy has its full size and a
        // gap, so it is cut where the gap begins (the second write, at 32 KiB).
        {"a write refused in the middle, the ones after it done",
         fourWrites + "send STATUS 0\nsend STATUS 4 'quota'\nsend STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend STATUS 0\n"
                      "send STATUS 0\nsend ATTRS 100000\nexpect SETSTAT /home/u/f.bin\nfields s u32 u64\nsend STATUS 0\nhang\n",
         "Failed", "refused to write /home/u/f.bin: quota",
         {"INIT", "REALPATH .", "OPEN /home/u/f.bin", "WRITE f1", "WRITE f1", "WRITE f1", "WRITE f1", "EXTENDED fsync@openssh.com",
          "CLOSE f1", "SETSTAT /home/u/f.bin", "STAT /home/u/f.bin", "SETSTAT /home/u/f.bin", "FIELDS /home/u/f.bin 1 32768"},
         std::nullopt, 100000},
        {"a refused close, though the size matches",
         burst + "send STATUS 0\nsend STATUS 0\nsend STATUS 4 'quota'\nsend STATUS 0\nsend ATTRS 5\nhang\n", "Failed",
         "could not close /home/u/f.bin: quota", all},
        {"ssh ends mid-file", open + "stderr 'Connection to h closed by remote host.'\nexit 255\n", "Failed",
         "exit status 255 (ssh: Connection to h closed by remote host.)", {}},
        // The writes still queued for it go nowhere: the file fails with ssh's words.
        {"ssh ends while a large file is written", open + "stderr 'Connection reset'\nexit 255\n", "Failed",
         "exit status 255 (ssh: Connection reset)", {}, std::nullopt, 3 * 1024 * 1024},
        {"the connection ends with the CLOSE owed",
         burst + "send STATUS 0\nsend STATUS 0\nstderr 'Broken pipe'\nexit 255\n", "Failed", "exit status 255", all},
        // Closed whole, but the check asked for was not made: not confirmed.
        {"the connection ends with only the check owed",
         burst + "send STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend STATUS 0\nexit 255\n", "Failed",
         "stored but not verified (f.bin: stored, but not checked: ssh ended", all, TStoreCheck::Lost},
        {"a CLOSE answered before its write",
         burst + "send-id 5 STATUS 0\nsend-id 3 STATUS 0\nsend-id 4 STATUS 0\nsend-id 6 STATUS 0\nsend-id 7 ATTRS 5\nhang\n",
         "Failed", "answered the CLOSE of /home/u/f.bin before the requests sent ahead of it", all},
        {"Cancel while the burst is answered",
         fourWrites + "send STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend STATUS 0\nsend STATUS 0\n"
                      "send STATUS 0\nsend ATTRS 100000\nhang\n",
         "Cancelled", "cancelled",
         {"INIT", "REALPATH .", "OPEN /home/u/f.bin", "WRITE f1", "WRITE f1", "WRITE f1", "WRITE f1", "EXTENDED fsync@openssh.com",
          "CLOSE f1", "SETSTAT /home/u/f.bin", "STAT /home/u/f.bin"},
         std::nullopt, 100000, true},
        {"a refused open", QByteArray(Hello) + "expect OPEN /home/u/f.bin\nsend STATUS 3 'Permission denied'\nhang\n", "Failed",
         "would not open /home/u/f.bin for writing: Permission denied", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s(c.script);
        ASSERT_EQ(Connect(s).kind, QStringLiteral("Done"));
        TStoreRequest request;
        // Five bytes stand for the word hello and its one write; other sizes are filled with x,
        // since only the number of writes matters there.
        request.localPath = s.Local(c.size == 5 ? QByteArray("hello") : QByteArray(c.size, 'x'));
        request.remoteName = QStringLiteral("f.bin");
        request.onExisting = TOnExisting::Overwrite;
        request.targetMatters = false;
        // The first progress comes with the first answered write, when the whole burst has been
        // sent already. Single-shot, because the later answers may bring more progress and Abort
        // is to be called once.
        if (c.cancel)
            QObject::connect(&s.Client(), &TRemoteClient::TransferProgress, &s.Client(), [&s] { s.Client().Abort(); },
                             Qt::SingleShotConnection);
        const auto r = s.Wait<TStoreResult>([&](auto done) { s.Client().Store(request, done); });
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(KindOf(r->outcome), QLatin1String(c.kind)) << r->problem.toStdString();
        // A stored file has no problem to report, so its warnings are looked for in the notes. The
        // rows without words match any text.
        const QString words = r->outcome == TStoreOutcome::Stored ? s.notes_.join(QLatin1Char('|')) : r->problem;
        EXPECT_TRUE(words.contains(QLatin1String(c.words))) << words.toStdString();
        // The STAT's answer may well give the right size, as with the refused close, but a result
        // that is not Stored must never carry a passed check.
        if (r->outcome != TStoreOutcome::Stored)
            EXPECT_NE(r->check, TStoreCheck::Passed);
        if (c.check)
            EXPECT_EQ(r->check, *c.check);
        // Compared as a whole, so an extra request, a missing one or a changed order each fail the
        // case.
        if (!c.requests.isEmpty())
            EXPECT_EQ(s.Requests(), c.requests);
    }
}

}  // namespace

namespace {

// Hex text, because the script writes the raw bytes of a digest as x: followed by hex.
QByteArray HexOf(const QByteArray& data, QCryptographicHash::Algorithm algorithm)
{
    return QCryptographicHash::hash(data, algorithm).toHex();
}

// Verify=Hash with the server's check-file: its hash of the whole file against the local
// one; a refusal or a reply that cannot be read gives way to the size, saying why.
TEST(SftpProtocol, HashChecksWithTheServersCheckFile)
{
    const QByteArray sha256 = HexOf("hello", QCryptographicHash::Sha256);
    // The fallback: a STAT answered with 5, the size of "hello". Rows that end with it expect the
    // client to ask for the size after the hash has come to nothing.
    const QByteArray sizeCheck = "expect STAT /home/u/f.bin\nsend ATTRS 5\n";
    // Only a readable hash in an algorithm that was asked for can decide the check, and then a
    // different value fails the file. A refusal, a digest of 2 bytes, a length of 99 with nothing
    // behind it or an unasked algorithm all lead to the size instead. A control character in the
    // server's name for its algorithm is shown as a question mark. With the connection lost or the
    // run cancelled there is no fallback: the check is Lost.
    const struct {
        const char* name;
        const char* announced;  // VERSION's extensions
        QByteArray replies;     // after the check's request
        const char* kind;
        TStoreCheck check;
        QString words;          // in the problem, the check's text or the log
        const char* asked;      // the algorithms asked for; nullptr: no check-file request
        bool cancel = false;    // Cancel once the check is asked
    } cases[] = {
        {"the SHA-256 matches", "check-file=sha256,sha1,md5", "send EXTENDED_REPLY s:check-file s:sha256 x:" + sha256 + "\n",
         "Stored", TStoreCheck::Passed, "f.bin: checked, the server's copy has the local SHA-256 checksum", "sha256,sha1,md5"},
        {"the server lists MD5 and SHA-1", "check-file=MD5,sha1,crc32",
         "send EXTENDED_REPLY s:check-file s:sha1 x:" + HexOf("hello", QCryptographicHash::Sha1) + "\n", "Stored",
         TStoreCheck::Passed, "the local SHA-1 checksum", "sha1,md5"},
        {"announced by the request's name, the server chooses MD5", "check-file-name=1",
         "send EXTENDED_REPLY s:check-file s:md5 x:" + HexOf("hello", QCryptographicHash::Md5) + "\n", "Stored",
         TStoreCheck::Passed, "the local MD5 checksum", "sha256,sha1,md5"},
        {"another hash", "check-file=sha256",
         "send EXTENDED_REPLY s:check-file s:sha256 x:" + HexOf("hellO", QCryptographicHash::Sha256) + "\n", "Failed",
         TStoreCheck::Differs,
         "f.bin: stored, but the server's copy differs (its SHA-256 is " + HexOf("hellO", QCryptographicHash::Sha256)
             + ", the local file's " + sha256 + ")",
         "sha256"},
        {"refused", "check-file=sha256", "send STATUS 8\n" + sizeCheck, "Stored", TStoreCheck::Passed,
         "size 5 verified (the server refused check-file-name: Operation unsupported)", "sha256"},
        {"refused, and the size differs", "check-file=sha256", "send STATUS 4 'no hashes here'\nexpect STAT\nsend ATTRS 3\n",
         "Failed", TStoreCheck::Differs, "the server holds 3 bytes", "sha256"},
        {"a hash of the wrong length", "check-file=sha256", "send EXTENDED_REPLY s:check-file s:sha256 x:00ff\n" + sizeCheck,
         "Stored", TStoreCheck::Passed, "f.bin: checked by its size, since the server's SHA-256 checksum has 2 bytes instead of 32",
         "sha256"},
        {"fields cut short", "check-file=sha256", "send EXTENDED_REPLY s:check-file u32:99\n" + sizeCheck, "Stored",
         TStoreCheck::Passed, "the server's check-file-name reply ends before its fields do", "sha256"},
        {"another algorithm than asked for", "check-file=sha256",
         "send EXTENDED_REPLY s:check-file s:md5 x:" + HexOf("hello", QCryptographicHash::Md5) + "\n" + sizeCheck, "Stored",
         TStoreCheck::Passed, "the server's checksum is in MD5, which was not asked for", "sha256"},
        {"an algorithm not known here", "check-file=sha256", "send EXTENDED_REPLY s:check-file s:whirl\x01pool x:00\n" + sizeCheck,
         "Stored", TStoreCheck::Passed, "the server's checksum is in \"whirl?pool\", an algorithm not known here", "sha256"},
        {"another reply", "check-file=sha256", "send ATTRS 5\n" + sizeCheck, "Stored", TStoreCheck::Passed,
         "the server answered check-file-name with ATTRS", "sha256"},
        {"ssh ends before the answer", "check-file=sha256", "exit 255\n", "Failed", TStoreCheck::Lost,
         "stored but not verified (f.bin: stored, but not checked: ssh ended",
         "sha256"},
        {"Cancel while the server hashes", "check-file=sha256", "", "Failed", TStoreCheck::Lost,
         "f.bin: stored, but not checked: the run was cancelled", "sha256", true},
        {"no checksum offered", "limits-none@example.org=1", sizeCheck, "Stored", TStoreCheck::Passed,
         "size 5 verified (the server offers no checksum)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Here the answers follow each request in turn. The VERSION announces no fsync and times
        // are not kept, so the CLOSE comes straight after the WRITE and the check is next.
        QByteArray script = QByteArray("expect INIT\nsend VERSION 3 ") + c.announced
                            + "\nexpect REALPATH .\nsend NAME /home/u\n"
                              "expect OPEN /home/u/f.bin\nsend HANDLE f1\nexpect WRITE f1\nsend STATUS 0\n"
                              "expect CLOSE f1\nsend STATUS 0\n";
        // The fields line makes the server take the request apart and log its values. The types
        // are three strings, two 64-bit numbers and a 32-bit one, and the log line is compared
        // further down.
        if (c.asked)
            script += "expect EXTENDED check-file-name\nfields s s s u64 u64 u32\n";
        Scripted s(script + c.replies + "hang\n");
        // The copied setup still points to the script and log of s, so s.Requests() shows what
        // this second client sent. The first one is never connected.
        TSftpClientSetup setup = s.Client().Setup();
        setup.verify = TProfileVerify::Hash;
        // Off, because the script has no answer for a SETSTAT.
        setup.keepTimes = false;
        TSftpClient client(setup);
        QStringList log;
        QObject::connect(&client, &TRemoteClient::LogLine, [&](const TRemoteLogLine& line) {
            if (line.kind == TLogLineKind::Status)
                log << line.text;
            // The line is logged while the client is busy sending the request. Putting Abort off
            // to the next turn of the event loop cancels a check that is already waiting, and the
            // timer dies with the client if that goes first.
            if (c.cancel && line.kind == TLogLineKind::Sent && line.text.startsWith(QStringLiteral("EXTENDED check-file-name")))
                QTimer::singleShot(0, &client, [&client] { client.Abort(); });
        });
        const auto connected = s.Wait<TRemoteResult>([&](auto done) { client.Connect(done); });
        ASSERT_TRUE(connected && connected->ok());
        TStoreRequest request;
        request.localPath = s.Local("hello");
        request.remoteName = QStringLiteral("f.bin");
        request.onExisting = TOnExisting::Overwrite;
        request.targetMatters = false;
        const auto r = s.Wait<TStoreResult>([&](auto done) { client.Store(request, done); });
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(KindOf(r->outcome), QLatin1String(c.kind)) << r->problem.toStdString();
        EXPECT_EQ(r->check, c.check) << r->checkText.toStdString();
        // The words may be in the problem, in the check's text or in the status lines, depending
        // on the outcome. Joining the three lets one column of the table cover them.
        const QString words = r->problem + u'|' + r->checkText + u'|' + log.join(u'|');
        EXPECT_TRUE(words.contains(c.words)) << words.toStdString();
        // The request as the server read it: its name, the path, the algorithms in the order of
        // preference, and the three numbers, which have to be 0. For SHA-256 alone it ends in
        // "sha256 0 0 0".
        const QString asked = c.asked ? QStringLiteral("FIELDS check-file-name /home/u/f.bin %1 0 0 0").arg(QLatin1String(c.asked))
                                      : QString();
        // A result that came before the server read the request (Cancel) leaves it to log it.
        if (c.asked)
            QTest::qWaitFor([&] { return s.Requests().contains(asked); }, 5000);
        const QStringList requests = s.Requests();
        EXPECT_EQ(requests.contains(asked), c.asked != nullptr) << requests.join(u'|').toStdString();
        // Wider than the line above: where no checksum is offered, nothing that mentions
        // check-file may have been sent in any form.
        EXPECT_EQ(requests.join(u'|').contains(QStringLiteral("check-file")), c.asked != nullptr);
        // A hash that answers is the check: no size is asked after it.
        if (!words.contains(QStringLiteral("by its size")) && !words.contains(QStringLiteral("size 5")) && c.asked
            && r->check != TStoreCheck::Lost) {
            // A size asked for in addition would cost a round trip and could contradict a stronger
            // check. Lost checks are left out of this, as are those that fell back to the size.
            EXPECT_FALSE(requests.contains(QStringLiteral("STAT /home/u/f.bin"))) << requests.join(u'|').toStdString();
        }
    }
}

}  // namespace

namespace {

// Cancel while a request of Enter, List, MakeFolder or ProbeNames is owed: the verb ends
// at once as cancelled, whether the server answers late or never. An answer that comes
// after it is dropped (a folder handle it brings is closed), the connection stands for the
// next verb, and Quit ends ssh.
TEST(SftpProtocol, CancelWhileARequestIsOwed)
{
    using TStart = std::function<void(Scripted&, std::function<void(const QString&)>)>;
    // Wraps a callback for text into one that takes any verb's result, so that verbs with
    // different result types fit into one table. A listing adds "|whole" if it is complete, and
    // ProbeNames gives the number of facts and how many of them are known.
    const auto outcome = [](auto done) {
        // done is captured by copy, because the result comes after the function that started the
        // verb has returned.
        return [done](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            // The branches have to be chosen at compile time: the three result types have
            // different members, and the branches not taken would not compile.
            if constexpr (std::is_same_v<T, TRemoteResult>)
                done(KindOf(r.outcome) + u'|' + r.problem);
            else if constexpr (std::is_same_v<T, TRemoteListing>)
                done(KindOf(r.result.outcome) + u'|' + r.result.problem + (r.whole ? "|whole" : ""));
            else
                done(QStringLiteral("facts|%1|%2").arg(r.size()).arg(std::count_if(r.begin(), r.end(), [](const TNameFacts& f) {
                    // A cancelled probe has to give "facts|2|0": an entry for both names and
                    // neither of them known, even though the server has already sent its answer
                    // for the first.
                    return f.state != TNameFacts::TState::Unknown;
                })));
        };
    };
    // After the owed requests: what the server reads and answers once the next verb (entering
    // "x") asked, that verb's own requests included.
    const QByteArray entered = "send NAME /home/u/x\nexpect STAT /home/u/x\nsend ATTRS 0 40755\n";
    // In most rows the late script first reads the next verb's REALPATH and only then answers the
    // cancelled request. The stale answer thus arrives while another request is waiting, and only
    // its id tells them apart. Taken for the new one, the late NAME /home/u/in would lead into the
    // wrong folder. The listing with READDIRs owed differs: its handle is known, so the CLOSE must
    // come before the REALPATH, and four answers are then still due, three for READDIR and one for
    // CLOSE.
    const struct {
        const char* name;
        TStart start;
        QByteArray owed;     // the requests read (and answered) when Cancel comes
        const char* result;  // what the verb ends with
        QByteArray late;
    } cases[] = {
        {"Enter", [&](Scripted& s, auto done) { s.Client().Enter(QStringLiteral("in"), outcome(done)); },
         "expect REALPATH /home/u/in\n", "Cancelled|cancelled", "expect REALPATH /home/u/x\nsend NAME /home/u/in\n" + entered},
        {"Enter, its STAT owed", [&](Scripted& s, auto done) { s.Client().Enter(QStringLiteral("in"), outcome(done)); },
         "expect REALPATH /home/u/in\nsend NAME /home/u/in\nexpect STAT /home/u/in\n", "Cancelled|cancelled",
         "expect REALPATH /home/u/x\nsend ATTRS 0 40755\n" + entered},
        {"MakeFolder", [&](Scripted& s, auto done) { s.Client().MakeFolder(QStringLiteral("new"), outcome(done)); },
         "expect MKDIR /home/u/new\n", "Cancelled|cancelled", "expect REALPATH /home/u/x\nsend STATUS 0\n" + entered},
        {"ProbeNames", [&](Scripted& s, auto done) {
             // Both LSTATs are sent without waiting, so Cancel finds the first answered and the
             // second owed.
             s.Client().ProbeNames({QStringLiteral("a"), QStringLiteral("b")}, outcome(done));
         },
         "expect LSTAT /home/u/a\nexpect LSTAT /home/u/b\nsend ATTRS 5\n", "facts|2|0",
         "expect REALPATH /home/u/x\nsend STATUS 2 'no such file'\n" + entered},
        {"List, OPENDIR owed", [&](Scripted& s, auto done) { s.Client().List(outcome(done)); },
         "expect OPENDIR /home/u\n", "Cancelled|cancelled",
         // The handle that comes late is closed.
         "expect REALPATH /home/u/x\nsend HANDLE d1\nexpect CLOSE d1\nsend NAME /home/u/x\nsend STATUS 0\n"
         "expect STAT /home/u/x\nsend ATTRS 0 40755\n"},
        {"List, READDIR owed", [&](Scripted& s, auto done) { s.Client().List(outcome(done)); },
         "expect OPENDIR /home/u\nsend HANDLE d1\nexpect READDIR d1\nexpect READDIR d1\nexpect READDIR d1\n"
         "send NAME a:1:100644:0\nexpect READDIR d1\n",
         "Cancelled|cancelled",
         // Its handle is closed at once.
         "expect CLOSE d1\nexpect REALPATH /home/u/x\nsend STATUS 1\nsend STATUS 1\nsend STATUS 1\nsend STATUS 0\n" + entered},
    };
    for (const auto& c : cases) {
        for (const bool late : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (late ? ", answered late" : ", never answered"));
            // No time-out comes into it: Cancel alone ends the verb.
            const QByteArray script = QByteArray(Hello) + c.owed;
            // The reply limit of 60 seconds lies far beyond the waits below, so a verb that ended
            // by time-out instead of by Cancel would fail the test.
            Scripted s(late ? script + c.late : script, 60000);
            ASSERT_EQ(Connect(s).kind, QStringLiteral("Done"));
            std::optional<QString> result;
            c.start(s, [&](const QString& r) { result = r; });
            // The script without its late part has one "expect " for each request the server must
            // have read. For the first row these are INIT and REALPATH from Hello and one more
            // REALPATH, so 3.
            const int read = int(script.count("expect "));
            // Cancel may come only when the server has read these requests. Sooner, they might not
            // have been sent yet, and the case would test something else.
            ASSERT_TRUE(QTest::qWaitFor([&] { return s.Requests().size() == read; }, 10000))
                << s.Requests().join(", ").toStdString();
            s.Client().Abort();
            // Abort must not call back directly: the result comes from the event loop, as it does
            // for a verb that runs to its end.
            EXPECT_FALSE(result.has_value()) << "delivered inside Abort";
            ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
            EXPECT_EQ(*result, QLatin1String(c.result));
            // The client is free at once although the server still owes an answer, and the
            // connection is not given up for it.
            EXPECT_TRUE(s.Client().Idle());
            EXPECT_EQ(s.Client().State(), TConnectionState::Ready);
            if (late) {
                // Only asked in the late round, because the other script has no answers for it.
                // While this verb runs, the stale answer comes in and has to be dropped.
                const auto entered = s.Wait<TRemoteResult>([&](auto done) { s.Client().Enter(QStringLiteral("x"), done); });
                ASSERT_TRUE(entered.has_value());
                EXPECT_TRUE(entered->ok()) << entered->problem.toStdString() << " " << s.Requests().join(", ").toStdString();
                // Shows that the new verb took its own answer and that the late one did not move
                // the current folder afterwards.
                EXPECT_EQ(s.Client().CurrentFolder(), QStringLiteral("/home/u/x"));
                EXPECT_EQ(*result, QLatin1String(c.result)) << "delivered twice";
            }
            std::optional<QString> ended;
            // Connected before Quit, so an end reported from inside it is not missed.
            QObject::connect(&s.Client(), &TRemoteClient::Ended, [&](const QString& why) { ended = why; });
            s.Client().Quit();
            ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 10000));
            EXPECT_EQ(s.Client().State(), TConnectionState::Disconnected);
            // The log also tells how the script went. Neither an early end of the input nor a
            // request other than the expected one may appear, which covers the CLOSE of a late
            // handle: had the client not sent it, the next request would have met the wrong line.
            EXPECT_FALSE(s.Requests().contains(QStringLiteral("EOF"))) << "ssh's input ended before the script was played";
            EXPECT_FALSE(s.Requests().join(' ').contains(QStringLiteral("MISMATCH"))) << s.Requests().join(", ").toStdString();
        }
    }
}

}  // namespace
